#pragma once

#include "common/result.h"

#include <QString>

namespace db {
class Database;
}

namespace config {

// The address the ERP uses to reach the DataSnap server: "http://" + host + ":" + port +
// "/datasnap/REST/TServerMethods1/". Errors are the texts the user is shown.
[[nodiscard]] Result<QString> montarEnderecoDataSnap(const QString &host, const QString &portaHttp);

// Stores that address in TABCONFIGEMPRESA4.HOSTDATASNAP and commits.
[[nodiscard]] Result<> GravarHostDataSnap(db::Database &db,
                                          const QString &host,
                                          const QString &portaHttp);

} // namespace config
