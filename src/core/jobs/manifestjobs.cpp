// "Ciência", routine 6 and "Consultar Situação".

#include "common/messagetext.h"
#include "jobs/clientfactory.h"
#include "jobs/jobs.h"
#include "jobs/jobsupport.h"
#include "manifest/situacao.h"
#include "sefaz/webserviceclient.h"

#include <QSet>

using namespace Qt::StringLiterals;

namespace jobs {

namespace {

// Each key problem becomes one ItemProblem, in the same order and with duplicates kept.
QList<ItemProblem> problemsOf(const QList<manifest::KeyProblem> &problems)
{
    QList<ItemProblem> out;
    for (const manifest::KeyProblem &p : problems)
        out.append({p.chave, p.message});
    return out;
}

// Distinct keys are counted, so a key with several problems counts once. For example, problems on
// keys A, A and B give 2.
int keysWith(const QList<manifest::KeyProblem> &problems)
{
    QSet<QString> keys;
    for (const manifest::KeyProblem &p : problems)
        keys.insert(p.chave);
    return int(keys.size());
}

// A command over the selection that did not end: refused before it started (an alert), stopped
// by the user, or failed.
Outcome outcomeOf(const manifest::CommandError &error, const common::Progress &progress)
{
    // NothingSelected becomes a skip and FolderMissing an alert. Only Failed falls through to the
    // cancellation check below.
    switch (error.code) {
    case manifest::CommandError::Code::NothingSelected:
        return Outcome::skipped(error.message);
    case manifest::CommandError::Code::FolderMissing:
        return Outcome::failure(error.message, Notice::Alert);
    case manifest::CommandError::Code::Failed:
        break;
    }
    // A failure that happens after the user cancelled is reported as an interruption rather than
    // as an error.
    return progress.isCancelled() ? Outcome::interrupted(error.message)
                                  : Outcome::failure(error.message);
}

// processed is every key handled, while failed counts keys with at least one problem. With three
// problems on two keys, failed is 2 and problems holds three entries.
Outcome cienciaOutcome(const manifest::CienciaSummary &summary, const QString &message)
{
    Outcome outcome = Outcome::done(message);
    outcome.processed = summary.chaves;
    outcome.problems = problemsOf(summary.problemas);
    outcome.failed = keysWith(summary.problemas);
    outcome.details = CienciaDetails{summary};
    return outcome;
}

} // namespace

static Outcome manifestCienciaClaimed(JobEnvironment &env,
                                      const companies::FilialKey &key,
                                      const QList<manifest::SelectedKey> &rows,
                                      const common::Progress &caller)
{
    // The progress is derived from the caller's. Its cancellation state is read later to tell an
    // interruption from a failure.
    const common::Progress progress = env.progress(caller);
    if (rows.isEmpty())
        return Outcome::skipped(u"Nenhum documento selecionado."_s);
    auto opened = detail::openBranch(env, key);
    if (!opened)
        return Outcome::failure(opened.error());
    auto &[db, filing, branch] = *opened;

    auto client = env.clients().make(sefaz::Family::NFe);
    manifest::CienciaOptions options;
    options.filing = filing;
    options.clock = &env.clock();
    // The filing context and clock reach ManifestarCiencia through options. Per-key problems come
    // back in the summary rather than as an error.
    auto summary
        = manifest::ManifestarCiencia(db, *client, env.clients(), branch, rows, options, progress);
    if (!summary)
        return outcomeOf(summary.error(), progress);
    // Each problem becomes a "key: message" detail line, added to the summary's message.
    QStringList lines;
    for (const manifest::KeyProblem &p : summary->problemas)
        lines << p.chave + u": "_s + p.message;
    return cienciaOutcome(*summary, common::withDetail(summary->message, lines));
}

static Outcome automaticCienciaClaimed(JobEnvironment &env,
                                       const companies::FilialKey &key,
                                       const common::Progress &caller,
                                       int runCode)
{
    const common::Progress progress = env.progress(caller);
    // Refusals that happen before the routine ran go through finishRun, so the scheduled run is
    // still closed with a failure status.
    const auto refuse = [&](const QString &message) {
        return detail::finishRun(env, runCode, Outcome::failure(message));
    };
    auto opened = detail::openBranch(env, key);
    if (!opened)
        return refuse(opened.error());
    auto &[db, filing, branch] = *opened;

    auto client = env.clients().make(sefaz::Family::NFe);
    manifest::CienciaOptions options;
    options.filing = filing;
    options.clock = &env.clock();
    options.runCode = runCode;
    // The routine leaves its own texts on the run.
    const manifest::RotinaResultado result
        = manifest::ExecutarCienciaAutomatica(db, *client, env.clients(), branch, options, progress);
    // Failures after the routine ran do not go through finishRun, since options.runCode let the
    // routine write to the run. Cancellation turns such a failure into an interruption.
    if (!result.ok())
        return progress.isCancelled() ? Outcome::interrupted(result.message)
                                      : Outcome::failure(result.message);
    // A successful result without a summary is a skip, not a done outcome with zero keys.
    if (!result.summary)
        return Outcome::skipped(result.message); // no certificate: nothing was asked
    const manifest::CienciaSummary &summary = *result.summary;
    // The counts, and then each problem, are written to progress one line each, before the outcome
    // is built.
    progress.say(u"Chaves pendentes: %1; eventos registrados: %2; rejeitados: %3; downloads: %4."_s
                     .arg(summary.chaves)
                     .arg(summary.eventosRegistrados)
                     .arg(summary.eventosRejeitados)
                     .arg(summary.downloadsRealizados));
    for (const manifest::KeyProblem &problem : summary.problemas)
        progress.say(problem.chave + u": "_s + problem.message);
    return cienciaOutcome(summary, result.message);
}

// The window's Ciência and routine 6 work on the same keys with the same certificate: one claim.
Outcome manifestCiencia(JobEnvironment &env,
                        const companies::FilialKey &key,
                        const QList<manifest::SelectedKey> &rows,
                        const common::Progress &caller)
{
    // Checked before exclusively(), so an empty selection returns without taking the routine's
    // claim.
    if (rows.isEmpty())
        return Outcome::skipped(u"Nenhum documento selecionado."_s);
    // The window's command has no scheduled run, so it claims ROUTINE_CIENCIA for the branch with
    // NO_RUN.
    return exclusively(env,
                       ROUTINE_CIENCIA,
                       key,
                       scheduler::NO_RUN,
                       caller,
                       [&](const common::Progress &progress) {
                           return manifestCienciaClaimed(env, key, rows, progress);
                       });
}

Outcome automaticCiencia(JobEnvironment &env,
                         const companies::FilialKey &key,
                         const common::Progress &caller,
                         int runCode)
{
    // runCode goes both to the claim and to the routine, which uses it for its refusals and its
    // own texts on the run.
    return exclusively(env, ROUTINE_CIENCIA, key, runCode, caller, [&](const common::Progress &p) {
        return automaticCienciaClaimed(env, key, p, runCode);
    });
}

Outcome querySituation(JobEnvironment &env,
                       const companies::FilialKey &key,
                       const QStringList &keys,
                       const QString &serial,
                       const common::Progress &caller)
{
    const common::Progress progress = env.progress(caller);
    if (keys.isEmpty())
        return Outcome::skipped(u"Nenhum documento selecionado."_s);
    auto opened = detail::openBranch(env, key);
    if (!opened)
        return Outcome::failure(opened.error());
    auto &[db, filing, branch] = *opened;
    // A different serial switches the branch to that certificate and drops the stored password
    // before any query is made.
    detail::useCertificate(branch, serial);

    // Clients for both NFe and CTe are made and passed together to ConsultarSituacao.
    auto nfe = env.clients().make(sefaz::Family::NFe);
    auto cte = env.clients().make(sefaz::Family::CTe);
    auto summary
        = manifest::ConsultarSituacao(db, *nfe, *cte, env.clients(), branch, keys, progress);
    if (!summary)
        return outcomeOf(summary.error(), progress);
    Outcome outcome = Outcome::done(summary->message);
    // processed counts the results returned, not the keys asked for.
    outcome.processed = int(summary->resultados.size());
    outcome.details = SituationDetails{summary->resultados};
    return outcome;
}

} // namespace jobs
