/*
 * Runs the automatic routine over each establishment listed in TABESTABELECIMENTOREADXML that has
 * a matching TABFILIAL row, one after another, through the given work or serveEstablishment. A
 * failed establishment is counted and the loop goes on, while an interruption or cancel ends the
 * whole run at once. automaticExitCode turns the outcome into an exit code and keeps a run that
 * never started apart from one that failed.
 */
#include "jobs/automaticrun.h"

#include "db/database.h"

using namespace Qt::StringLiterals;

namespace jobs {

namespace {

// E.g. company 1, branch 2 gives "1-2 (CNPJ …)" followed by the branch's CNPJ; used in progress
// lines and problem names.
QString nome(const companies::Branch &e)
{
    return u"%1-%2 (CNPJ %3)"_s.arg(e.empresa).arg(e.filial).arg(e.cnpj);
}

// A failure marked started = false, which automaticExitCode maps to ExitNotStarted.
Outcome notStarted(const QString &message)
{
    Outcome outcome = Outcome::failure(message);
    outcome.details = AutomaticRunDetails{.started = false};
    return outcome;
}

} // namespace

// The inner join drops establishments with no matching branch; serial comes from CHAVECERTIFICADO.
Result<QList<companies::Branch>> listarEstabelecimentos(db::Database &db)
{
    auto rows = db.query(u"SELECT EST.*, F.CNPJ, F.UF\r\n"
                         "FROM TABESTABELECIMENTOREADXML EST\r\n"
                         "INNER JOIN TABFILIAL F ON (F.CODIGOEMPRESA = EST.CODIGOEMPRESA AND "
                         "F.CODIGO = EST.CODIGOFILIAL)\r\n"
                         "WHERE 1 = 1"_s);
    if (!rows)
        return fail(u"Erro ao ler a lista de estabelecimentos:\r"_s + rows.error());
    QList<companies::Branch> list;
    for (int row = 0; row < rows->size(); ++row) {
        companies::Branch e;
        e.empresa = rows->value(row, u"CODIGOEMPRESA"_s).toInt();
        e.filial = rows->value(row, u"CODIGOFILIAL"_s).toInt();
        e.serial = rows->text(row, u"CHAVECERTIFICADO"_s);
        e.cnpj = rows->text(row, u"CNPJ"_s);
        e.uf = rows->text(row, u"UF"_s);
        list.append(e);
    }
    return list;
}

Outcome runAutomatic(JobEnvironment &env,
                     const common::Progress &caller,
                     const EstablishmentWork &work)
{
    const common::Progress progress = env.progress(caller);
    if (!env.database()) {
        const QString message
            = u"Rotina automática não iniciada: sem conexão com o banco de dados."_s;
        progress.say(message);
        return notStarted(message);
    }
    auto list = listarEstabelecimentos(*env.database());
    if (!list) {
        const QString message = u"Rotina automática não iniciada: "_s + list.error();
        progress.say(message);
        return notStarted(message);
    }
    progress.say(u"Rotina automática: %1 estabelecimento(s)"_s.arg(list->size()));
    Outcome outcome;
    for (const companies::Branch &e : *list) {
        progress.say(u"Rotina automática: estabelecimento "_s + nome(e));
        // Each establishment gets the caller's progress, not the derived one. processed counts
        // every establishment attempted, including one that ends the run.
        const Outcome done = work ? work(env, e, caller) : serveEstablishment(env, e, caller);
        ++outcome.processed;
        // An interruption or cancel returns at once, leaving the rest unserved. The status is
        // Interrupted even when earlier establishments failed.
        if (done.status == Status::Interrupted || progress.isCancelled()) {
            outcome.problems.append({nome(e), done.message});
            outcome.message = u"Rotina automática interrompida no estabelecimento "_s + nome(e);
            progress.say(outcome.message);
            outcome.status = Status::Interrupted;
            outcome.notice = Notice::Alert;
            outcome.details = AutomaticRunDetails{.started = true,
                                                  .establishments = int(list->size())};
            return outcome;
        }
        if (!done.ok()) {
            ++outcome.failed;
            outcome.problems.append({nome(e), done.message});
            progress.say(u"Rotina automática: estabelecimento "_s + nome(e) + u": "_s
                         + done.message);
        }
    }
    outcome.message
        = u"Rotina automática concluída: %1 com erro de %2"_s.arg(outcome.failed).arg(list->size());
    progress.say(outcome.message);
    // Any failed establishment makes the run Failed with an error notice. An empty list ends Done,
    // reading "0 com erro de 0".
    outcome.status = outcome.failed == 0 ? Status::Done : Status::Failed;
    outcome.notice = outcome.failed == 0 ? Notice::Information : Notice::Error;
    outcome.details = AutomaticRunDetails{.started = true, .establishments = int(list->size())};
    return outcome;
}

int automaticExitCode(const Outcome &outcome)
{
    // An outcome without AutomaticRunDetails is judged by ok() alone.
    const auto *details = outcome.detail<AutomaticRunDetails>();
    if (details && !details->started)
        return ExitNotStarted;
    return outcome.ok() ? ExitOk : ExitFailed;
}

} // namespace jobs
