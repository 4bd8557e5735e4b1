#pragma once

#include "common/progress.h"
#include "common/result.h"
#include "companies/branch.h"
#include "jobs/environment.h"
#include "jobs/outcome.h"

#include <QList>

#include <functional>

namespace db {
class Database;
}

namespace jobs {

// The establishments the unattended run serves, in order: each branch's key, CNPJ and state, and
// as its serial the establishment's certificate (CHAVECERTIFICADO).
[[nodiscard]] Result<QList<companies::Branch>> listarEstabelecimentos(db::Database &db);

// The work done for one establishment: the last 15 days' query, then the XML download.
using EstablishmentWork
    = std::function<Outcome(JobEnvironment &, const companies::Branch &, const common::Progress &)>;

// The establishment's work: "Cons. últimos 15 dias" with its certificate, then the download of
// every key of the branch still without its XML (routine 2).
Outcome serveEstablishment(JobEnvironment &env,
                           const companies::Branch &establishment,
                           const common::Progress &progress);

// The "/AUT" run: each establishment in order, one failure never stopping the rest. Failed when
// one of them failed; not started (AutomaticRunDetails::started false) without a database or
// when the list cannot be read.
Outcome runAutomatic(JobEnvironment &env,
                     const common::Progress &progress = {},
                     const EstablishmentWork &work = serveEstablishment);

enum ExitCode : int {
    ExitOk = 0,        // every establishment succeeded
    ExitFailed = 1,    // at least one failed (the others were still served)
    ExitNotStarted = 2 // no configuration, no database, or the list could not be read
};
// The "/AUT" exit code of its outcome.
int automaticExitCode(const Outcome &outcome);

} // namespace jobs
