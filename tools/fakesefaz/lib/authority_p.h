#pragma once

// Internal state and helpers of the fake authority, shared by the per-service sources.

#include "authority.h"
#include "xmlutil.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QMutex>

#include <optional>

namespace fakesefaz {

inline constexpr char WSDL_NFE_DIST[]
    = "http://www.portalfiscal.inf.br/nfe/wsdl/NFeDistribuicaoDFe";
inline constexpr char WSDL_CTE_DIST[]
    = "http://www.portalfiscal.inf.br/cte/wsdl/CTeDistribuicaoDFe";
inline constexpr char WSDL_EVENTO4[] = "http://www.portalfiscal.inf.br/nfe/wsdl/NFeRecepcaoEvento4";
inline constexpr char WSDL_EVENTO[] = "http://www.portalfiscal.inf.br/nfe/wsdl/RecepcaoEvento";

// A parsed SOAP request.
struct SoapMessage
{
    XmlDocPtr doc;
    int version = 12; // 11 or 12
    xmlNode *body = nullptr;
    xmlNode *operation = nullptr; // first element inside Body
    QString operationNs;
};

[[nodiscard]] Result<SoapMessage> parseSoap(const QByteArray &bytes);
// The answer envelope, in the request's SOAP version.
HttpReply soapReply(int version, const QByteArray &bodyContent, const QByteArray &header = {});
HttpReply soapFaultReply(int version, const QString &reason);
HttpReply htmlReply(int status, const QString &title, const QString &text);

// What one request did, for the request log.
struct Call
{
    const HttpRequest &http;
    const ClientIdentity &client;
    QDateTime now;
    QString service;
    int soapVersion = 12;
    QJsonObject fields; // decoded request fields
    int cStat = 0;
    QString xMotivo;
    int items = 0;
    QString ultNsu;
    QString maxNsu;
    QStringList faults;
    // Why a distribution query was refused with 656 on the authority's own rules: "early"
    // (inside the wait after the end of the documents) or "outOfSequence".
    QString refusal;
};

// The outcome of the programmed faults for one request.
struct FaultOutcome
{
    std::optional<Fault> transport; // SoapFault, Http500, Garbage, Html, Truncated, DropConnection
    std::optional<Fault> forced;    // ForceCStat
    bool poison = false;
    qint64 poisonNsu = -1;
    bool stuck = false;
    bool foreignEventKey = false;
    bool foreignDocument = false;
    int delayMs = 0;
};

struct DistState
{
    QDateTime blockedUntil;
    qint64 lastUltNsu = -1;
    QList<QDateTime> keyQueries; // consChNFe / consNSU times, for the hourly limit
};

struct Authority::Private
{
    mutable QMutex mutex;
    Scenario scenario;
    std::function<QDateTime()> clock;
    qint64 offsetSeconds = 0;
    QString schemaDir;
    std::optional<BranchCertificate> issuer;
    RequestLog log;
    QHash<QString, DistState> dist;    // "<service>/<cnpj>"
    QHash<QString, int> requestCounts; // "<service>" and "<service>/<cnpj>"
    QList<RegisteredEvent> events;
    QHash<QString, QByteArray> signedDownloads; // key -> procNFe signed for real
    qint64 protocolCounter = 0;
    qint64 sequence = 0;

    QDateTime nowLocked() const;
    QString nextEventProtocol(const QDateTime &now);
    int countRequest(const QString &service, const QString &cnpj);
    FaultOutcome takeFaults(const QString &service,
                            const QString &cnpj,
                            int requestNumber,
                            int requestNumberForCnpj,
                            qint64 nsuFrom,
                            qint64 nsuTo);
    HttpReply transportFaultReply(const Fault &fault, int soapVersion, const HttpReply &normal);
    // The faults programmed for an answer that carries no NSU range: counts the request, and a
    // forced status replaces `cStat` / `motive` (returned in `forced` so the caller drops its
    // documents).
    FaultOutcome takeAnswerFaults(Call &call, const QString &cnpj, int &cStat, QString &motive);
    // Breaks the reply as a transport fault says, and delays it; both recorded on the call.
    HttpReply withTransportFaults(Call &call,
                                  const FaultOutcome &faults,
                                  int soapVersion,
                                  HttpReply reply);
    Result<> validate(xmlNode *payload, const QString &xsdRelative) const;

    HttpReply distribution(Call &call, const SoapMessage &soap, bool cte);
    HttpReply manifestation(Call &call, const SoapMessage &soap);
    // `nfce`: the NFC-e service of the authoriser, which knows only model 65 documents (the NF-e
    // one only model 55).
    HttpReply nfeSituation(Call &call,
                           const SoapMessage &soap,
                           const QString &authoriser,
                           bool nfce = false);
    HttpReply cteSituation(Call &call, const SoapMessage &soap, const QString &authoriser);
    // The retired situation services (NfeConsulta2 for consSitNFe 3.10, CteConsulta for
    // consSitCTe 3.00): switched off, they answer every request with a fault.
    HttpReply retiredSituation(Call &call, const SoapMessage &soap, bool cte);
    HttpReply rsIntegration(Call &call, const SoapMessage &soap, bool cte);
    HttpReply consultaDest(Call &call, const SoapMessage &soap);
    HttpReply directDownload(Call &call, const QString &key);

    QByteArray procNFeFor(const NFeRecord &record) const;
    QByteArray summaryFor(const NFeRecord &record) const;
};

// Helpers shared by the services.
QString nsu15(qint64 nsu);
QString cnpjRoot(const QString &cnpj);
QString schemaOfProcNFe(const QByteArray &procXml);
QByteArray docZip(const DistDocument &doc, bool poison);
QString nfeAuthoriser(const QString &uf);
QString cteAuthoriser(const QString &uf);
QString nfceAuthoriser(const QString &uf);

} // namespace fakesefaz

namespace fakesefaz {
QString describeFault(const Fault &fault);
} // namespace fakesefaz
