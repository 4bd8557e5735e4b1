#pragma once

#include "common/result.h"

#include <QByteArray>
#include <QString>

namespace common {

// Writes the whole file atomically (temporary file + rename), creating missing parent folders.
[[nodiscard]] Result<> writeFileAtomic(const QString &path, const QByteArray &content);

// Reads a whole file, refusing anything larger than `maxBytes`.
[[nodiscard]] Result<QByteArray> readFile(const QString &path, qint64 maxBytes = 256 * 1024 * 1024);

} // namespace common
