// The claim every routine's work runs inside.

#include "common/logger.h"
#include "jobs/jobs.h"
#include "jobs/jobsupport.h"
#include "scheduler/runclaim.h"

using namespace Qt::StringLiterals;

namespace jobs {

Outcome exclusively(JobEnvironment &env,
                    const QString &claimKey,
                    const QString &busyMessage,
                    int runCode,
                    const common::Progress &progress,
                    const std::function<Outcome(const common::Progress &)> &work)
{
    if (!env.database() || scheduler::RunClaim::heldHere(claimKey))
        return work(progress);

    auto attempt = scheduler::RunClaim::acquire(env.database()->params(),
                                                claimKey,
                                                {.runCode = runCode});
    if (!attempt) {
        Outcome outcome = Outcome::failure(attempt.error());
        env.log().GravarLog(attempt.error());
        detail::recordRun(env, runCode, outcome, attempt.error());
        return outcome;
    }
    if (attempt->busy) {
        Outcome outcome = Outcome::skipped(busyMessage + u": "_s + attempt->busy->describe()
                                           + u"."_s);
        env.log().GravarLog(outcome.message);
        detail::recordRun(env, runCode, outcome, outcome.message);
        return outcome;
    }
    const scheduler::RunClaim &claim = *attempt->claim;
    common::Progress guarded = progress;
    guarded.cancelled = [&claim, caller = progress.cancelled] {
        return claim.lost() || (caller && caller());
    };
    return work(guarded);
}

Outcome exclusively(JobEnvironment &env,
                    int routineCode,
                    const companies::FilialKey &branch,
                    int runCode,
                    const common::Progress &progress,
                    const std::function<Outcome(const common::Progress &)> &work)
{
    return exclusively(env,
                       scheduler::routineClaimKey(routineCode, branch),
                       u"Rotina %1 já em execução para a filial %2-%3"_s.arg(routineCode)
                           .arg(branch.codigoEmpresa)
                           .arg(branch.codigo),
                       runCode,
                       progress,
                       work);
}

} // namespace jobs
