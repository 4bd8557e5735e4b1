/*
 * Converts between Windows-1252 bytes and QString, using a table for 0x80..0x9F and the same value
 * elsewhere. It decodes text as UTF-8 when the bytes validate, and as Windows-1252 otherwise.
 */
#include "common/encoding.h"

#include <QStringDecoder>

#include <array>

namespace common {

namespace {

// 0x80..0x9F, where Windows-1252 differs from Latin-1. Zero marks the five unassigned bytes,
// which Windows maps to the C1 control of the same value.
constexpr std::array<char16_t, 32> HIGH_CONTROLS = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

char16_t windows1252ToUnicode(unsigned char byte)
{
    if (byte >= 0x80 && byte <= 0x9F) {
        // For example, 0x80 maps through index 0 to U+20AC, while 0x81 hits a zero entry and stays
        // U+0081.
        const char16_t mapped = HIGH_CONTROLS[byte - 0x80];
        return mapped != 0 ? mapped : char16_t(byte);
    }
    return char16_t(byte);
}

} // namespace

bool isValidUtf8(const QByteArray &bytes)
{
    // Stateless makes an incomplete sequence at the end count as an error, while empty input
    // counts as valid.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    (void) decoder.decode(bytes);
    return !decoder.hasError();
}

QString fromWindows1252(const QByteArray &bytes)
{
    QString text;
    text.reserve(bytes.size());
    for (const char c : bytes)
        text.append(QChar(windows1252ToUnicode(static_cast<unsigned char>(c))));
    return text;
}

QByteArray toWindows1252(const QString &text, bool *lossless)
{
    QByteArray out;
    out.reserve(text.size());
    bool ok = true;
    for (const QChar ch : text) {
        const char16_t u = ch.unicode();
        // ASCII and U+00A0..U+00FF encode as the same byte value without a table lookup.
        if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) {
            out.append(static_cast<char>(u));
            continue;
        }
        char found = 0;
        // A linear search runs over the 32 table entries and treats zero entries as their own C1
        // value, so U+0081 round-trips to 0x81.
        for (std::size_t i = 0; i < HIGH_CONTROLS.size(); ++i) {
            const char16_t mapped = HIGH_CONTROLS[i] != 0 ? HIGH_CONTROLS[i] : char16_t(0x80 + i);
            if (mapped == u) {
                found = static_cast<char>(0x80 + i);
                break;
            }
        }
        // A value that is never found becomes '?', and so does each half of a surrogate pair, so
        // one character beyond U+FFFF yields two '?'.
        if (found == 0) {
            ok = false;
            found = '?';
        }
        out.append(found);
    }
    if (lossless)
        *lossless = ok;
    return out;
}

QString decodeUtf8OrWindows1252(const QByteArray &bytes, TextEncoding *detected)
{
    QByteArray body = bytes;
    // The UTF-8 BOM is dropped only for the UTF-8 attempt; the fallback decodes the bytes as
    // given.
    if (body.startsWith("\xEF\xBB\xBF"))
        body.remove(0, 3);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(body);
    if (!decoder.hasError()) {
        if (detected)
            *detected = TextEncoding::Utf8;
        return text;
    }
    if (detected)
        *detected = TextEncoding::Windows1252;
    return fromWindows1252(bytes);
}

} // namespace common
