#pragma once

#include <QByteArray>
#include <QString>

namespace common {

enum class TextEncoding { Utf8, Windows1252 };

// Files written by Windows programs (Config.ini edited in Notepad, SPED files, key lists) come in
// Windows-1252 as often as in UTF-8. Bytes that are valid UTF-8 are read as such; anything else
// is read as Windows-1252, which maps every byte to some character, so nothing is lost.
QString decodeUtf8OrWindows1252(const QByteArray &bytes, TextEncoding *detected = nullptr);

bool isValidUtf8(const QByteArray &bytes);
QString fromWindows1252(const QByteArray &bytes);
// Characters Windows-1252 cannot hold become '?'; `lossless` tells whether that happened.
QByteArray toWindows1252(const QString &text, bool *lossless = nullptr);

} // namespace common
