#pragma once

#include <QString>

namespace common {

// The text between the first `open` found at or after `start` (1-based, as the ERP counts) and
// the next `close`; empty when either mark is missing.
QString TextoEntreTags(const QString &text,
                       const QString &open,
                       const QString &close,
                       int start = 1);

// The text of an XML element as written between its tags, with its character references
// (&amp; &lt; &gt; &quot; &apos; &#n; &#xn;) turned back into characters.
QString xmlUnescape(const QString &text);

// True when `text` is exactly `length` ASCII digits.
bool isDigits(const QString &text, qsizetype length = -1);

// Cut to a column of `size` characters, never through the middle of a surrogate pair.
QString cutToColumn(const QString &text, qsizetype size);

} // namespace common
