#pragma once

#include "sefaz/wserror.h"

#include <QByteArray>
#include <QString>

namespace sefaz {

inline constexpr char SOAP12_NS[] = "http://www.w3.org/2003/05/soap-envelope";
inline constexpr char SOAP11_NS[] = "http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr char NFE_NS[] = "http://www.portalfiscal.inf.br/nfe";
inline constexpr char CTE_NS[] = "http://www.portalfiscal.inf.br/cte";

// A request ready for the transport: the envelope and its SOAP action (empty: none).
struct SoapCall
{
    QByteArray envelope;
    QString action;
};

// A SOAP 1.2 envelope (prefix "soap12") around `body`, with a soap12:Header holding `header`
// only when `header` is not empty. `body` and `header` are XML fragments written as they are.
QByteArray buildSoap12Envelope(const QByteArray &body, const QByteArray &header = {});

// `content` inside the element `name` of the service's WSDL namespace `ns` (declared as the
// default namespace), as the data messages and headers of the calls are written.
QByteArray wsdlElement(const char *name, const char *ns, const QByteArray &content);
// The cabecMsg header (`name`: "nfeCabecMsg", "cteCabecMsg") the older service generations take:
// the state's code and the version of the data message.
QByteArray cabecMsg(const char *name, const char *ns, int cUF, const QString &versaoDados);

// The payload element `localName` in namespace `ns` out of a SOAP 1.1 or 1.2 answer (or a bare
// document), serialised as a document of its own with its namespace declarations. Unknown
// headers are ignored; prefixes do not matter. When the payload arrives as escaped text inside
// the result element it is read from that text. Errors: SoapFault with the fault's reason;
// BadAnswer for an empty, truncated, HTML or non-XML answer, or one without the element.
[[nodiscard]] WsResult<QByteArray> extractSoapPayload(const QByteArray &answer,
                                                      const char *ns,
                                                      const char *localName);

// The reason of a SOAP 1.1 or 1.2 fault in `answer`, or empty when it holds none.
QString soapFaultText(const QByteArray &answer);

} // namespace sefaz
