#pragma once

#include "common/result.h"

#include <QList>
#include <QString>

#include <functional>

namespace common {
class ActivityLog;
}
namespace db {
class Database;
}

namespace shell {

// One row of the establishments the unattended run serves.
struct Estabelecimento
{
    QString idMaster;
    int codigoEmpresa = 0;
    int codigoFilial = 0;
    QString chaveCertificado;
    QString cnpj;
    QString uf;
};

[[nodiscard]] Result<QList<Estabelecimento>> listarEstabelecimentos(db::Database &db);

// The work done for one establishment: the last 15 days' query, then the XML download.
using ProcessarEstabelecimento = std::function<Result<>(const Estabelecimento &)>;

// Stand-in until those commands exist: says so, and counts as a failure (nothing was done).
Result<> rotinaIndisponivel(const Estabelecimento &estabelecimento);

enum ExitCode : int {
    ExitOk = 0,        // every establishment succeeded
    ExitFailed = 1,    // at least one failed (the others were still served)
    ExitNotStarted = 2 // no configuration, no database, or the list could not be read
};

// The "/AUT" run: each establishment in order, one failure never stopping the rest. `database`
// is null when start-up could not connect.
int ExecutarRotinaAutomatica(db::Database *database,
                             common::ActivityLog &log,
                             const ProcessarEstabelecimento &processar);

} // namespace shell
