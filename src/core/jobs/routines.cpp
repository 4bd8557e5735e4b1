// The routines of the catalogue, by code: what the headless command and the executor run.

#include "jobs/jobs.h"
#include "jobs/jobsupport.h"
#include "scheduler/agenda.h"
#include "scheduler/routinecatalog.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace jobs {

bool routineAvailable(int routineCode)
{
    return routineCode >= 1 && routineCode <= 8;
}

// The routine's work, inside its claim.
static Outcome runRoutineClaimed(JobEnvironment &env,
                                 int routineCode,
                                 const companies::FilialKey &branch,
                                 int runCode,
                                 const common::Progress &progress)
{
    switch (routineCode) {
    case 1:
        return queryDistribution(env, branch, distribution::Service::NFe, progress, runCode);
    case 2:
        return downloadDocuments(env, branch, progress, runCode);
    case 3:
        return uploadDocumentsProgram(env, branch, progress, runCode);
    case 4:
        return syncMonitoredFolders(env, branch, progress, runCode);
    case 5:
        return uploadPendingToFtp(env, branch, progress, runCode);
    case 6:
        return automaticCiencia(env, branch, progress, runCode);
    case 7:
        return sefazRsRoutine(env, branch, progress, runCode);
    case 8:
        return queryDistribution(env, branch, distribution::Service::CTe, progress, runCode);
    default:
        break;
    }
    const QList<scheduler::RoutineInfo> &catalogue = scheduler::rotinasPadrao();
    const bool known = std::any_of(catalogue.begin(), catalogue.end(), [&](const auto &routine) {
        return routine.codigo == routineCode;
    });
    Outcome outcome = Outcome::failure(known ? u"Rotina %1 ainda não disponível."_s.arg(routineCode)
                                             : u"Rotina desconhecida: %1"_s.arg(routineCode));
    detail::recordRun(env, runCode, outcome, outcome.message);
    return outcome;
}

Outcome runRoutine(JobEnvironment &env,
                   int routineCode,
                   const companies::FilialKey &branch,
                   int runCode,
                   const common::Progress &progress)
{
    // Every code, implemented or not, runs inside the claim of its routine and branch: a routine
    // added here is covered without doing anything.
    Outcome outcome
        = exclusively(env, routineCode, branch, runCode, progress, [&](const common::Progress &p) {
              return runRoutineClaimed(env, routineCode, branch, runCode, p);
          });
    // Stopped by whoever started it (SIGTERM, SIGINT): what the current answer filed is committed
    // and the rest waits for the next run, which the scheduled run says instead of ending as done.
    if (runCode != scheduler::NO_RUN && progress.isCancelled())
        detail::recordRun(env,
                          runCode,
                          Outcome::interrupted(outcome.message),
                          scheduler::interruptedRunMessage(
                              u"parada pedida; os itens já arquivados foram gravados."_s));
    return outcome;
}

} // namespace jobs
