#pragma once

#include "common/progress.h"
#include "common/result.h"

#include <QString>

namespace config {

// "/CL": deletes every file (not the folders) in <base>/Temp_Nrv/Sql and then in <base>/Temp_Nrv.
// Returns how many files went.
[[nodiscard]] Result<int> LimparPastasTemporarias(const QString &baseDir,
                                                  const common::Progress &progress = {});

} // namespace config
