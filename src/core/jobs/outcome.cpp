/*
 * Builds job outcomes with fixed status and notice pairs, where skipped and interrupted outcomes
 * always carry an alert, and maps an outcome to a scheduled run's status, a process exit code and
 * a message broken into lines.
 */
#include "jobs/outcome.h"

using namespace Qt::StringLiterals;

namespace jobs {

QString ItemProblem::line() const
{
    return item.isEmpty() ? message : item + u": "_s + message;
}

Outcome Outcome::done(const QString &message, Notice notice)
{
    return Outcome{.status = Status::Done, .message = message, .notice = notice};
}

Outcome Outcome::skipped(const QString &message)
{
    return Outcome{.status = Status::Skipped, .message = message, .notice = Notice::Alert};
}

Outcome Outcome::failure(const QString &message, Notice notice)
{
    return Outcome{.status = Status::Failed, .message = message, .notice = notice};
}

Outcome Outcome::interrupted(const QString &message)
{
    return Outcome{.status = Status::Interrupted, .message = message, .notice = Notice::Alert};
}

scheduler::RunStatus Outcome::runStatus() const
{
    // Skipped counts as ok, so a skipped job leaves the run Finalizado, while a failed or
    // interrupted one leaves it Erro.
    return ok() ? scheduler::Finalizado : scheduler::Erro;
}

int Outcome::exitCode() const
{
    return ok() ? 0 : 1;
}

QString Outcome::plainText() const
{
    // Works on a copy, so the stored message keeps its marks; e.g. "Feito@S2 itens\r" becomes
    // "Feito\n2 itens\n".
    return QString(message).replace(u"@S"_s, u"\n"_s).replace(u'\r', u'\n');
}

} // namespace jobs
