#pragma once

#include "common/result.h"

#include <QStringList>

namespace platform {

// Makes the content and the names of the given files durable, at the cost of as few disk
// flushes as the system allows: on Linux one syncfs() per file system the files live on, instead
// of one flush per file.
[[nodiscard]] Result<> syncToDisk(const QStringList &paths);

} // namespace platform
