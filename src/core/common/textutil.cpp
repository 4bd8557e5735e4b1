/*
 * Small stateless helpers for text from the ERP: taking text between two marks, turning XML
 * character references back into characters, checking digit strings, and cutting to a column width
 * without splitting a surrogate pair.
 */
#include "common/textutil.h"

namespace common {

// start is 1-based, so start 1 searches from index 0, and 0 or a negative start also searches from
// 0 through qMax. For "<a>x</a>" with "<a>" and "</a>": from 0, begin 3, end 4, which gives "x".
QString TextoEntreTags(const QString &text, const QString &open, const QString &close, int start)
{
    const qsizetype from = text.indexOf(open, qMax(0, start - 1));
    if (from < 0)
        return {};
    const qsizetype begin = from + open.size();
    const qsizetype end = text.indexOf(close, begin);
    if (end < 0)
        return {};
    return text.mid(begin, end - begin);
}

QString xmlUnescape(const QString &text)
{
    // Text without '&' is returned as it is, with no copy built.
    if (!text.contains(u'&'))
        return text;
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const qsizetype end = c == u'&' ? text.indexOf(u';', i) : -1;
        // An '&' with no ';' within the next 10 characters is copied literally, so a stray
        // ampersand cannot swallow later text. "&amp;" has end - i = 4.
        if (end < 0 || end - i > 10) {
            out += c;
            continue;
        }
        const QStringView name = QStringView(text).mid(i + 1, end - i - 1);
        QChar decoded;
        if (name == u"amp")
            decoded = u'&';
        else if (name == u"lt")
            decoded = u'<';
        else if (name == u"gt")
            decoded = u'>';
        else if (name == u"quot")
            decoded = u'"';
        else if (name == u"apos")
            decoded = u'\'';
        else if (name.startsWith(u'#')) {
            bool ok = false;
            const uint code = name.startsWith(u"#x") || name.startsWith(u"#X")
                                  ? name.mid(2).toUInt(&ok, 16)
                                  : name.mid(1).toUInt(&ok, 10);
            // Unparsable references, zero, and code points above 0xFFFF leave decoded null, and
            // the reference is then copied unchanged.
            if (ok && code > 0 && code <= 0xFFFF)
                decoded = QChar(static_cast<char16_t>(code));
        }
        if (decoded.isNull()) {
            out += c;
            continue;
        }
        out += decoded;
        // Jumps to the ';', and the loop's ++i moves past it.
        i = end;
    }
    return out;
}

bool isDigits(const QString &text, qsizetype length)
{
    // Empty text is never digits, even when length is 0.
    if (text.isEmpty() || (length >= 0 && text.size() != length))
        return false;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return false;
    }
    return true;
}

QString cutToColumn(const QString &text, qsizetype size)
{
    if (text.size() <= size)
        return text;
    qsizetype length = size;
    // Backs off one unit when the cut would leave a high surrogate alone: "a😀" is three UTF-16
    // units, and size 2 gives "a".
    if (length > 0 && text.at(length - 1).isHighSurrogate())
        --length;
    return text.left(length);
}

} // namespace common
