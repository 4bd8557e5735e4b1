#pragma once

#include "common/result.h"
#include "companies/certificate.h"
#include "sefaz/consultadest.h"
#include "sefaz/distribution.h"
#include "sefaz/evento.h"
#include "sefaz/integracaors.h"
#include "sefaz/servicetable.h"
#include "sefaz/situacao.h"
#include "sefaz/soaptransport.h"
#include "sefaz/wserror.h"

#include <QString>

#include <memory>
#include <optional>

namespace sefaz {

// What a setup gives a client: everything it needs to talk to the services for one branch.
struct ClientConfig
{
    companies::Certificate certificate; // loaded by the caller from the certificate store
    Environment environment = Environment::Production;
    QString layoutVersion;    // empty: "4.00"; the older "3.10" (NF-e) / "3.00" (CT-e) accepted
    int timeoutMs = 0;        // 0: the family's default (18000 NF-e, 5000 CT-e)
    int connectTimeoutMs = 0; // 0: the same as timeoutMs
    QString caFile;           // an extra file of trusted authorities for the servers, or empty
    QString caFolder;         // the folder of trusted authorities (ICP-Brasil chain), or empty
    ProxySettings proxy = {};
    std::shared_ptr<const ServiceTable> services;
    qint64 maxAnswerBytes = DEFAULT_MAX_ANSWER_BYTES;
};

inline constexpr int NFE_DEFAULT_TIMEOUT_MS = 18000;
inline constexpr int CTE_DEFAULT_TIMEOUT_MS = 5000;

// The web-service client of one document family (the "NFe" / "CTe" components): prepared for a
// branch by CarregarConfiguracaoNFe / CarregarConfiguracaoCTe before each use, then asked.
// Not thread-safe: one caller at a time; use one client per thread.
class WebServiceClient final
{
public:
    explicit WebServiceClient(Family family, std::shared_ptr<SoapTransport> transport = {});

    Family family() const { return m_family; }
    bool isConfigured() const { return m_configured; }
    const ClientConfig &config() const { return m_config; }
    // The layout version in force ("4.00" unless the setup named "3.10" NF-e / "3.00" CT-e).
    QString layoutVersion() const;

    void setTransport(std::shared_ptr<SoapTransport> transport);

    // Distribution of DF-e of interest. Succeeds only for cStat 137 and 138; any other cStat is a
    // Rejected error carrying cStat and xMotivo. Either way the decoded answer stays available
    // in lastAnswer() until the next call; it is cleared when no answer could be decoded.
    // For CT-e `chave` must be empty.
    [[nodiscard]] WsResult<DistAnswer> distribuicaoDFe(int cUFAutor,
                                                       const QString &cnpj,
                                                       const QString &ultNSU,
                                                       const QString &nsu = {},
                                                       const QString &chave = {});
    const std::optional<DistAnswer> &lastAnswer() const { return m_lastAnswer; }
    // Lets go of the last answer's documents once the caller holds (and releases) its own copy.
    void releaseLastAnswer() { m_lastAnswer.reset(); }

    // Recipient manifestation (NF-e clients): writes each event, signs it with the branch's
    // certificate, sends them as one batch to RecepcaoEvento 1.00 of the national environment.
    // Succeeds only for the batch cStat 128; each event's own cStat is in the answer. A refused
    // batch is a Rejected error and its answer stays in lastEventAnswer(). 1 to 20 events.
    [[nodiscard]] WsResult<EventBatchAnswer> enviarEventos(qint64 idLote,
                                                           const QList<EventoInput> &eventos);
    const std::optional<EventBatchAnswer> &lastEventAnswer() const { return m_lastEventAnswer; }

    // Situation of one document at the state that issued it (the key's first two digits):
    // consSitNFe / consSitCTe 4.00, or the retired 3.10 / 3.00 only when the service table names
    // nothing newer for that state. Every cStat is an answer; only a bad key, the transport or
    // a broken answer fail.
    [[nodiscard]] WsResult<SituationAnswer> consultarSituacao(const QString &chave);

    // The retired NF-e destinadas query (NfeConsultaDest 1.01 of the national environment) of
    // the NF-e issued to `cnpj` after `ultNSU`, all NF-e of all issuers; `cUF` goes into the
    // message header. Every cStat is an answer; only the request, the transport or a broken
    // answer fail.
    [[nodiscard]] WsResult<ConsNFeDestAnswer> consultarNFeDest(int cUF,
                                                               const QString &cnpj,
                                                               const QString &ultNSU);

    // Posts a SEFAZ-RS accounting integration envelope (buildRsIntegrationEnvelope) to the
    // address in section [SefazRS] of the NF-e table (keys NfeIntegracao / CTeIntegracao), as
    // text/xml with 30 s time-outs, and returns the whole answer. HTTP errors fail.
    [[nodiscard]] WsResult<QByteArray> enviarIntegracaoRS(const QString &envelope, bool cte);

    // The exchange of the last call, for the message copies the caller may keep.
    const QByteArray &lastRequest() const { return m_lastRequest; }
    const QByteArray &lastResponse() const { return m_lastResponse; }

    // Used by the setup routines only.
    [[nodiscard]] Result<> configure(const ClientConfig &config);
    void clearConfiguration();

    // One SOAP exchange with the client's certificate and settings: post, check HTTP status and
    // faults, and extract the payload element. For the message operations of this folder.
    [[nodiscard]] WsResult<QByteArray> exchange(const QString &url,
                                                const QByteArray &contentType,
                                                const QByteArray &envelope,
                                                const char *payloadNs,
                                                const char *payloadName);

    // The address of a service in the configured table and environment.
    [[nodiscard]] WsResult<QString> serviceUrl(const QString &authoriser,
                                               const QString &service,
                                               const QString &version) const;

private:
    [[nodiscard]] WsResult<HttpReply> post(const QString &url,
                                           const QByteArray &contentType,
                                           const QByteArray &body,
                                           int timeoutMs,
                                           int connectTimeoutMs,
                                           const QString &soapActionHeader = {});
    [[nodiscard]] WsResult<> ensureConfigured() const;

    Family m_family;
    std::shared_ptr<SoapTransport> m_transport;
    ClientConfig m_config;
    bool m_configured = false;
    std::optional<DistAnswer> m_lastAnswer;
    std::optional<EventBatchAnswer> m_lastEventAnswer;
    QByteArray m_lastRequest;
    QByteArray m_lastResponse;
};

// Prepares an NF-e client for a branch. Every call replaces the certificate and settings of the
// previous one; on failure the client is left unprepared, so nothing is sent with the previous
// branch's certificate. Errors read "Falha ao Carregar Configurações da Empresa para NFe.\r"
// followed by the cause.
[[nodiscard]] Result<> CarregarConfiguracaoNFe(WebServiceClient &client, const ClientConfig &config);
// The same for a CT-e client ("... para CTe.\r").
[[nodiscard]] Result<> CarregarConfiguracaoCTe(WebServiceClient &client, const ClientConfig &config);

} // namespace sefaz
