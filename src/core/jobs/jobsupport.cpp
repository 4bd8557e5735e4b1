/*
 * Shared steps for the job entries. database() refuses a job when the environment has no database.
 * filing() returns where documents are filed, and makes the default XML root when no folder is
 * configured. loadBranch() rereads the branch row and turns it into a Branch. openBranch() runs
 * these three in that order and returns one BranchContext, so a job stops with the error of
 * whichever step failed. recordRun() and finishRun() close a scheduled run: finishRun() records
 * the run first, then logs a failure under the routine's prefix.
 */
#include "jobs/jobsupport.h"

#include "common/logger.h"
#include "common/textutil.h"
#include "companies/registry.h"
#include "jobs/branchselection.h"

#include <QDir>

using namespace Qt::StringLiterals;

namespace jobs::detail {

Result<db::Database *> database(JobEnvironment &env)
{
    // A null database pointer becomes this fixed message, so callers never receive a null pointer
    // inside a successful Result.
    if (!env.database())
        return fail(u"Banco de dados não conectado."_s);
    return env.database();
}

distribution::FilingContext filing(JobEnvironment &env)
{
    const distribution::FilingContext filing = env.filing();
    // When Pasta is set, nothing is created and the configured folder is left as it is. mkpath
    // also makes missing parents and succeeds on an existing folder, so calling it for every job
    // only costs a check.
    if (!env.settings().isSet(config::Key::Pasta))
        QDir().mkpath(filing.xmlRoot);
    return filing;
}

Result<companies::Branch> loadBranch(db::Database &db,
                                     const companies::FilialKey &key,
                                     const distribution::FilingContext &filing)
{
    // The row is read again for each job, so changes made to the branch since startup are seen.
    auto row = companies::RecarregarFilial(db, key);
    if (!row)
        return fail(row.error());
    // The branch's folder depends on the filing root and layout, so both are passed to the
    // selection.
    auto branch = jobs::SelecionarEmpresa(*row, filing.xmlRoot, filing.layout);
    if (!branch)
        return fail(branch.error());
    // A password kept with the branch opens its certificate instead of the one kept at import.
    branch->senha = row->senhaCertificado;
    return branch;
}

Result<BranchContext> openBranch(JobEnvironment &env, const companies::FilialKey &key)
{
    auto db = database(env);
    if (!db)
        return fail(db.error());
    distribution::FilingContext where = filing(env);
    auto branch = loadBranch(**db, key, where);
    if (!branch)
        return fail(branch.error());
    // The context keeps a reference to the database the pointer names, so it must not be used
    // after that database goes away.
    return BranchContext{**db, std::move(where), std::move(*branch)};
}

void useCertificate(companies::Branch &branch, const QString &serial)
{
    // Example: serial "  ABC " with branch serial "XYZ" switches to "ABC" and clears senha. "ABC"
    // when the branch already has "ABC", or a serial of only blanks, leaves both serial and
    // password unchanged.
    if (const QString other = serial.trimmed(); !other.isEmpty() && other != branch.serial) {
        branch.serial = other;
        branch.senha.clear();
    }
}

QString describe(const companies::Branch &branch)
{
    return u"%1-%2 %3 (CNPJ %4)"_s.arg(branch.empresa)
        .arg(branch.filial)
        .arg(branch.nome, branch.cnpj);
}

void recordRun(JobEnvironment &env, int runCode, const Outcome &outcome, const QString &message)
{
    // NO_RUN marks a job with no scheduled run. Without a database there is nowhere to write
    // either, so both cases return without logging.
    if (runCode == scheduler::NO_RUN || !env.database())
        return;
    // The message is cut to MESSAGE_COLUMN_SIZE so that a long text fits the run's message column.
    auto recorded
        = scheduler::AtualizarRotinaAgendada(*env.database(),
                                             runCode,
                                             outcome.runStatus(),
                                             common::cutToColumn(message,
                                                                 scheduler::MESSAGE_COLUMN_SIZE),
                                             false);
    if (!recorded)
        env.log().GravarLog(recorded.error());
}

Outcome finishRun(JobEnvironment &env, int runCode, Outcome outcome, const QString &errorPrefix)
{
    recordRun(env, runCode, outcome, outcome.message);
    // The extra line is written only for a failed scheduled run with a prefix. For example, prefix
    // "Erro " and run 12 give "Erro 12\r" followed by the message.
    if (!outcome.ok() && runCode != scheduler::NO_RUN && !errorPrefix.isEmpty())
        env.log().GravarLog(errorPrefix + QString::number(runCode) + u"\r"_s + outcome.message);
    return outcome;
}

} // namespace jobs::detail
