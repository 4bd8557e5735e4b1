#include "common/textutil.h"

namespace common {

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

bool isDigits(const QString &text, qsizetype length)
{
    if (text.isEmpty() || (length >= 0 && text.size() != length))
        return false;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return false;
    }
    return true;
}

} // namespace common
