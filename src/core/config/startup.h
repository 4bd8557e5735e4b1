#pragma once

#include "common/progress.h"
#include "common/result.h"
#include "common/supportlogs.h"

#include <functional>

namespace db {
class Database;
}

namespace config {

// Raises the key generators to the largest key in use, so new rows never collide with rows
// written by another program or an older run. A generator is never moved backwards. Each
// failure is said on `progress` and the others are still aligned.
[[nodiscard]] Result<> AlinharGenerators(db::Database &db, const common::Progress &progress = {});

// Where the error log takes its name, size limit and time from once a database is connected:
// the ERP's configuration (NomeArquivoLogErro, TamanhoArquivoLogErro) and the server's clock.
// `attachment` is asked at each write (null while there is none: the defaults).
common::ErrorLog::Source erpErrorLogSource(std::function<db::Database *()> attachment);

} // namespace config
