#pragma once

#include <QString>

namespace common {

// The text between the first `open` found at or after `start` (1-based, as the ERP counts) and
// the next `close`; empty when either mark is missing.
QString TextoEntreTags(const QString &text,
                       const QString &open,
                       const QString &close,
                       int start = 1);

// True when `text` is exactly `length` ASCII digits.
bool isDigits(const QString &text, qsizetype length = -1);

} // namespace common
