#pragma once

#include "common/result.h"
#include "companies/certificate.h"

#include <QByteArray>
#include <QString>

namespace sefaz {

struct ProxySettings
{
    QString host;
    int port = 0;
    QString user;
    QString password; // never logged or shown
    bool enabled = false;
};

inline constexpr qint64 DEFAULT_MAX_ANSWER_BYTES = 64LL * 1024 * 1024;

// One HTTPS POST with the branch's client certificate. The server is always verified (peer and
// host name) against the system's authorities plus those of `caFolder` and `caFile` (see
// truststore.h); there is no insecure mode.
struct HttpRequest
{
    QString url;
    QByteArray contentType; // the whole header value, see soap12ContentType()
    QString soapAction;     // sent as a SOAPAction header when not empty (SOAP 1.1 style)
    QByteArray body;
    companies::Certificate certificate;
    QString caFile;   // an extra file of trusted authorities ("ArquivoCA"), or empty
    QString caFolder; // the folder of trusted authorities ("PastaCA"), or empty
    int connectTimeoutMs = 30000;
    int timeoutMs = 30000; // of silence: no byte received for that long (see CurlTransport)
    ProxySettings proxy = {};
    qint64 maxAnswerBytes = DEFAULT_MAX_ANSWER_BYTES;
};

struct HttpReply
{
    int httpStatus = 0;
    QByteArray contentType;
    QByteArray body;
};

// SOAP 1.2 content type: application/soap+xml; charset=utf-8; action="<action>" (no action
// parameter when `action` is empty).
QByteArray soap12ContentType(const QString &action);
// Plain XML content type, as the SEFAZ-RS integration service is posted to.
QByteArray textXmlContentType();

// The way requests reach the tax authority. The real one is CurlTransport; tests inject fakes.
class SoapTransport
{
public:
    virtual ~SoapTransport() = default;
    // Fails only when no HTTP answer was obtained; any HTTP status is a reply.
    [[nodiscard]] virtual Result<HttpReply> post(const HttpRequest &request) = 0;
};

} // namespace sefaz
