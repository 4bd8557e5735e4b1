#pragma once

#include <QByteArray>
#include <QString>

namespace common {

// Windows-1252, the ERP's 8-bit character set (database columns, old Config.ini files).
QString fromCp1252(const QByteArray &bytes);
// Characters outside the set become '?'.
QByteArray toCp1252(const QString &text);

// True when `bytes` are valid UTF-8.
bool isValidUtf8(const QByteArray &bytes);

} // namespace common
