#pragma once

#include "common/result.h"
#include "companies/branch.h"

#include <QList>
#include <QString>

#include <functional>

namespace common {
class Logger;
}
namespace db {
class Database;
}

namespace shell {

// The establishments the unattended run serves, in order: each branch's key, CNPJ and state, and
// as its serial the establishment's certificate (CHAVECERTIFICADO).
[[nodiscard]] Result<QList<companies::Branch>> listarEstabelecimentos(db::Database &db);

// The work done for one establishment: the last 15 days' query, then the XML download.
using ProcessarEstabelecimento = std::function<Result<>(const companies::Branch &)>;

// Stand-in until those commands exist: says so, and counts as a failure (nothing was done).
Result<> rotinaIndisponivel(const companies::Branch &estabelecimento);

enum ExitCode : int {
    ExitOk = 0,        // every establishment succeeded
    ExitFailed = 1,    // at least one failed (the others were still served)
    ExitNotStarted = 2 // no configuration, no database, or the list could not be read
};

// The "/AUT" run: each establishment in order, one failure never stopping the rest. `database`
// is null when start-up could not connect.
int ExecutarRotinaAutomatica(db::Database *database,
                             common::Logger &log,
                             const ProcessarEstabelecimento &processar);

} // namespace shell
