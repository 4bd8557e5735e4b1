/*
 * Builds the Content-Type header values for the two ways requests are posted.
 */
#include "sefaz/soaptransport.h"

using namespace Qt::StringLiterals;

namespace sefaz {

QByteArray soap12ContentType(const QString &action)
{
    QByteArray value = "application/soap+xml; charset=utf-8";
    if (!action.isEmpty())
        value += "; action=\"" + action.toUtf8() + '"';
    return value;
}

QByteArray textXmlContentType()
{
    return "text/xml; charset=utf-8";
}

} // namespace sefaz
