#pragma once

#include "pki.h"
#include "requestlog.h"
#include "scenario.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QString>

#include <functional>
#include <memory>

namespace fakesefaz {

struct HttpRequest
{
    QByteArray method; // "POST", "GET"
    QByteArray path;   // without the query
    QByteArray query;
    QHash<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;
};

// Who is calling, from the TLS client certificate.
struct ClientIdentity
{
    QString cnpj; // from the subject "CN=NAME:CNPJ"
    QString subject;
    QByteArray certPem;
};

struct HttpReply
{
    enum class Transport { Normal, Truncate, Drop };
    int status = 200;
    QByteArray contentType;
    QByteArray body;
    int delayMs = 0;
    Transport transport = Transport::Normal;
};

// An event the authority registered (answered 135 or 136).
struct RegisteredEvent
{
    QString key;
    QString authorCnpj;
    int tpEvento = 0;
    int nSeqEvento = 0;
    int cStat = 0;
    QString nProt;
    QDateTime registered;
    QByteArray procXml; // the signed evento as received + its retEvento
};

// The fake tax authority's behaviour, independent of the transport: it takes a decoded HTTP
// request and the client's identity and returns the answer. Every public member is thread-safe,
// so a test can inspect or change the state while a server thread answers requests.
class Authority final
{
public:
    explicit Authority(Scenario scenario = {});
    ~Authority();
    Authority(const Authority &) = delete;
    Authority &operator=(const Authority &) = delete;

    void setScenario(Scenario scenario);
    void addFault(const Fault &fault);

    // Time: the clock (UTC, default the system clock) plus an offset that tests move.
    void setClock(std::function<QDateTime()> clock);
    void advanceClock(qint64 seconds);
    QDateTime now() const;

    // When set, requests are also validated against the official XSDs found in this folder (the
    // layout of the fiscal reference folder: <dir>/nfe-distdfe-v1.01/distDFeInt_v1.01.xsd ...).
    void setSchemaDir(const QString &dir);
    // The identity that signs documents served by direct download.
    void setIssuerIdentity(const BranchCertificate &issuer);

    RequestLog &log();
    bool isManifested(const QString &cnpj, const QString &key) const;
    QList<RegisteredEvent> registeredEvents(const QString &key = {}) const;
    // The 15-digit ultNSU the authority last answered to a distribution query of this CNPJ.
    QString lastUltNsu(const QString &cnpj, bool cte = false) const;

    HttpReply handle(const HttpRequest &request, const ClientIdentity &client);
    // A TLS handshake the server refused (no certificate, unknown CA, expired...).
    void recordRefusedConnection(const QString &reason);

    struct Private;

private:
    std::unique_ptr<Private> d;
};

} // namespace fakesefaz
