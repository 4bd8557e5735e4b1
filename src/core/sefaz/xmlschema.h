#pragma once

#include "common/result.h"

#include <QByteArray>
#include <QString>

namespace sefaz {

// Validates a document against an XSD file (its includes and imports are read from beside it).
// The error lists the first problems with their lines.
[[nodiscard]] Result<> validateXml(const QByteArray &xml, const QString &xsdPath);

} // namespace sefaz
