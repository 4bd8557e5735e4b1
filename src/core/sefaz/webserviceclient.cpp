/*
 * Talks to the tax authority's SOAP services for one document family, NF-e or CT-e. A client is
 * first set up through prepare and configure. Each operation then checks that state, looks up its
 * address in the configured service table with serviceUrl, builds the message (signing events
 * first) and hands the envelope to exchange. exchange picks the timeouts, sends through post,
 * turns bad HTTP statuses and SOAP faults into errors and extracts the payload element, which the
 * operation decodes. post keeps the last request and response bytes; the distribution and event
 * calls also keep their last decoded answer.
 */
#include "sefaz/webserviceclient.h"

#include "common/fiscalids.h"
#include "common/textutil.h"
#include "common/ufcodes.h"
#include "sefaz/curltransport.h"
#include "sefaz/fields.h"
#include "sefaz/soap.h"
#include "sefaz/xmlsigner.h"

using namespace Qt::StringLiterals;

namespace sefaz {

namespace {

// The family is ignored: both families default to 4.00.
QString defaultLayout(Family)
{
    return u"4.00"_s;
}

// Newest first: 3.10 (NF-e) and 3.00 (CT-e) are retired and refused by the real services.
QStringList acceptedLayouts(Family family)
{
    // The first entry is the default layout and the first generation consultarSituacao tries.
    return isNFeFamily(family) ? QStringList{u"4.00"_s, u"3.10"_s}
                               : QStringList{u"4.00"_s, u"3.00"_s};
}

// A family mismatch clears the client before failing, so applying an NF-e setup to a CT-e client
// leaves it unconfigured instead of keeping an earlier branch's certificate. Errors from configure
// get the same prefix, with the cause after the carriage return.
Result<> prepare(WebServiceClient &client,
                 const ClientConfig &config,
                 bool wantNFe,
                 const QString &familyText)
{
    const QString prefix = u"Falha ao Carregar Configurações da Empresa para %1.\r"_s.arg(
        familyText);
    if (isNFeFamily(client.family()) != wantNFe) {
        client.clearConfiguration();
        return fail(prefix + u"O componente informado não é de %1."_s.arg(familyText));
    }
    if (auto done = client.configure(config); !done)
        return fail(prefix + done.error());
    return {};
}

} // namespace

// A null transport is replaced by a CurlTransport, so m_transport is never null; setTransport
// keeps the same rule.
WebServiceClient::WebServiceClient(Family family, std::shared_ptr<SoapTransport> transport)
    : m_family(family)
    , m_transport(std::move(transport))
{
    if (!m_transport)
        m_transport = std::make_shared<CurlTransport>();
}

// Falls back to the default only while unconfigured; configure always stores a resolved layout.
QString WebServiceClient::layoutVersion() const
{
    return m_config.layoutVersion.isEmpty() ? defaultLayout(m_family) : m_config.layoutVersion;
}

void WebServiceClient::setTransport(std::shared_ptr<SoapTransport> transport)
{
    m_transport = transport ? std::move(transport) : std::make_shared<CurlTransport>();
}

Result<> WebServiceClient::configure(const ClientConfig &config)
{
    // Whatever happens below, the previous branch's certificate is gone.
    clearConfiguration();
    // Checks run in this order, and the first one that fails gives the message: missing key,
    // missing service table, unsupported layout. For example, an empty layout resolves to 4.00 and
    // passes, while 3.10 on a CT-e client fails.
    if (config.certificate.isNull() || config.certificate.keyPem.isEmpty())
        return fail(u"DadosPFX, ArquivoPFX ou NumeroSerie não especificados !"_s);
    if (!config.services)
        return fail(u"Tabela de serviços não carregada."_s);
    const QString layout = config.layoutVersion.isEmpty() ? defaultLayout(m_family)
                                                          : config.layoutVersion;
    if (!acceptedLayouts(m_family).contains(layout))
        return fail(u"Versão de leiaute não suportada: %1"_s.arg(layout));
    // The configuration is stored only after every check passed, so m_configured is set only with
    // a certificate key, a table and an accepted layout in place.
    m_config = config;
    m_config.layoutVersion = layout;
    m_configured = true;
    return {};
}

void WebServiceClient::clearConfiguration()
{
    m_config = ClientConfig{};
    m_configured = false;
}

// Every operation and lookup calls this first, so an unconfigured client fails with a
// Configuration error before any network traffic.
WsResult<> WebServiceClient::ensureConfigured() const
{
    if (!m_configured)
        return wsFail(WsError::Code::Configuration,
                      u"Componente de %1 não configurado para a empresa: carregue a configuração "
                      "antes de consultar."_s.arg(familyName(m_family)));
    return {};
}

WsResult<QString> WebServiceClient::serviceUrl(const QString &authoriser,
                                               const QString &service,
                                               const QString &version) const
{
    if (auto ready = ensureConfigured(); !ready)
        return tl::unexpected(ready.error());
    // A service the table does not list for this authoriser, environment or version becomes a
    // Configuration error; consultarSituacao relies on this to fall back to older generations.
    auto url = m_config.services->url(m_family, authoriser, m_config.environment, service, version);
    if (!url)
        return wsFail(WsError::Code::Configuration, url.error());
    return *url;
}

WsResult<HttpReply> WebServiceClient::post(const QString &url,
                                           const QByteArray &contentType,
                                           const QByteArray &body,
                                           int timeoutMs,
                                           int connectTimeoutMs,
                                           const QString &soapActionHeader)
{
    HttpRequest request;
    request.url = url;
    request.contentType = contentType;
    request.soapAction = soapActionHeader;
    request.body = body;
    // Certificate, trust sources, proxy and answer size limit always come from the stored
    // configuration; callers pass only address, type, body, timeouts and action.
    request.certificate = m_config.certificate;
    request.caFile = m_config.caFile;
    request.caFolder = m_config.caFolder;
    request.timeoutMs = timeoutMs;
    request.connectTimeoutMs = connectTimeoutMs;
    request.proxy = m_config.proxy;
    request.maxAnswerBytes = m_config.maxAnswerBytes;

    // The old response is cleared before sending, so after a transport failure lastResponse is
    // empty rather than left over from an earlier call.
    m_lastRequest = body;
    m_lastResponse.clear();
    auto reply = m_transport->post(request);
    if (!reply)
        return wsFail(WsError::Code::Transport, reply.error());
    m_lastResponse = reply->body;
    return std::move(*reply);
}

WsResult<QByteArray> WebServiceClient::exchange(const QString &url,
                                                const QByteArray &contentType,
                                                const QByteArray &envelope,
                                                const char *payloadNs,
                                                const char *payloadName)
{
    if (auto ready = ensureConfigured(); !ready)
        return tl::unexpected(ready.error());
    // A positive configured timeout wins, otherwise 18000 ms for NF-e or 5000 ms for CT-e. The
    // connect timeout falls back to that result, so a CT-e client with both set to 0 uses 5000 for
    // each.
    const int timeout = m_config.timeoutMs > 0 ? m_config.timeoutMs
                                               : (isNFeFamily(m_family) ? NFE_DEFAULT_TIMEOUT_MS
                                                                        : CTE_DEFAULT_TIMEOUT_MS);
    const int connectTimeout = m_config.connectTimeoutMs > 0 ? m_config.connectTimeoutMs : timeout;
    auto reply = post(url, contentType, envelope, timeout, connectTimeout);
    if (!reply)
        return tl::unexpected(reply.error());

    // Any status outside 200..299 fails: with a readable SOAP fault it is a SoapFault error
    // carrying the fault text, otherwise a Transport error naming the status.
    if (reply->httpStatus < 200 || reply->httpStatus > 299) {
        const QString fault = soapFaultText(reply->body);
        if (!fault.isEmpty())
            return wsFail(WsError::Code::SoapFault,
                          u"Falha SOAP retornada pelo servidor %1 (HTTP %2): %3"_s
                              .arg(url, QString::number(reply->httpStatus), fault));
        return wsFail(WsError::Code::Transport,
                      u"O servidor %1 respondeu com o status HTTP %2."_s
                          .arg(url, QString::number(reply->httpStatus)));
    }
    auto payload = extractSoapPayload(reply->body, payloadNs, payloadName);
    if (!payload) {
        WsError error = payload.error();
        // Appends the URL, so the message tells which server sent the unusable answer.
        error.message = u"%1 (%2)"_s.arg(error.message, url);
        return tl::unexpected(error);
    }
    return *payload;
}

WsResult<DistAnswer> WebServiceClient::distribuicaoDFe(int cUFAutor,
                                                       const QString &cnpj,
                                                       const QString &ultNSU,
                                                       const QString &nsu,
                                                       const QString &chave)
{
    // Cleared first, so an early failure does not leave the previous call's answer in lastAnswer.
    m_lastAnswer.reset();
    if (auto ready = ensureConfigured(); !ready)
        return tl::unexpected(ready.error());

    const bool nfe = isNFeFamily(m_family);
    // The families differ in service name, version, message builder, envelope, action and
    // namespace; both are sent to the AN authoriser.
    const QString service = nfe ? u"NFeDistribuicaoDFe"_s : u"CTeDistribuicaoDFe"_s;
    const QString version = nfe ? u"1.01"_s : u"1.00"_s;
    const auto url = serviceUrl(u"AN"_s, service, version);
    if (!url)
        return tl::unexpected(url.error());

    DistRequest request;
    request.environment = m_config.environment;
    request.cUFAutor = cUFAutor;
    request.cnpj = cnpj;
    request.ultNSU = ultNSU;
    request.nsu = nsu;
    request.chave = chave;
    const auto message = nfe ? buildDistDFeIntNFe(request, version)
                             : buildDistDFeIntCTe(request, version);
    if (!message)
        return wsFail(WsError::Code::InvalidInput, message.error());

    const QByteArray envelope = nfe ? distEnvelopeNFe(*message) : distEnvelopeCTe(*message);
    const QString action = nfe ? distActionNFe() : distActionCTe();
    const auto payload = exchange(*url,
                                  soap12ContentType(action),
                                  envelope,
                                  nfe ? NFE_NS : CTE_NS,
                                  "retDistDFeInt");
    if (!payload)
        return tl::unexpected(payload.error());

    auto answer = decodeDistAnswer(*payload, m_family);
    if (!answer)
        return tl::unexpected(answer.error());
    // Stored before the status check, so a rejected answer stays readable through lastAnswer while
    // the call still fails. A rejection without xMotivo gets a generic text carrying the code.
    m_lastAnswer = *answer;
    if (answer->cStat != 137 && answer->cStat != 138) {
        const QString reason = answer->xMotivo.isEmpty()
                                   ? u"Rejeição sem motivo informado (cStat %1)."_s.arg(
                                       answer->cStat)
                                   : answer->xMotivo;
        return wsFail(WsError::Code::Rejected, reason, answer->cStat);
    }
    return std::move(*answer);
}

WsResult<EventBatchAnswer> WebServiceClient::enviarEventos(qint64 idLote,
                                                           const QList<EventoInput> &eventos)
{
    // Cleared first for the same reason as in distribuicaoDFe.
    m_lastEventAnswer.reset();
    if (auto ready = ensureConfigured(); !ready)
        return tl::unexpected(ready.error());
    if (!isNFeFamily(m_family))
        return wsFail(WsError::Code::Configuration,
                      u"Eventos de manifestação são enviados pelo componente de NF-e."_s);
    // An empty list or one larger than MAX_EVENTS_PER_BATCH is refused before anything is built or
    // signed.
    if (eventos.isEmpty())
        return wsFail(WsError::Code::InvalidInput, u"ERRO: Nenhum Evento adicionado ao Lote"_s);
    if (eventos.size() > MAX_EVENTS_PER_BATCH)
        return wsFail(WsError::Code::InvalidInput,
                      u"ERRO: Conjunto de Eventos transmitidos (máximo de 20) excedido. "
                      "Quantidade atual: %1"_s.arg(eventos.size()));

    // Each event is signed on its own, before it is put into the batch and the envelope.
    QList<QByteArray> signedEventos;
    for (const EventoInput &input : eventos) {
        const auto evento = buildEvento(input, m_config.environment);
        if (!evento)
            return wsFail(WsError::Code::InvalidInput, evento.error());
        // The signature is bound to this Id, built from the event type, the trimmed key and the
        // sequence number. Any failing event aborts the whole batch before it is sent.
        const QString id = eventoId(input.tpEvento, input.chave.trimmed(), input.nSeqEvento);
        auto signedEvento = signEnveloped(*evento, id, m_config.certificate);
        if (!signedEvento)
            return wsFail(WsError::Code::Signing, signedEvento.error());
        signedEventos.append(std::move(*signedEvento));
    }
    const auto batch = buildEnvEvento(idLote, signedEventos);
    if (!batch)
        return wsFail(WsError::Code::InvalidInput, batch.error());

    // The first event's cOrgao picks the receiving service for the whole batch: 91 maps to AN, and
    // any other code maps to its state abbreviation through CodigoParaUF.
    const int cOrgao = eventos.first().cOrgao;
    const QString authoriser = cOrgao == 91 ? u"AN"_s : common::CodigoParaUF(cOrgao);
    const auto url = serviceUrl(authoriser, u"RecepcaoEvento"_s, u"1.00"_s);
    if (!url)
        return tl::unexpected(url.error());
    const SoapCall call = eventoCall(*batch, *url, authoriser, cOrgao);
    const auto payload
        = exchange(*url, soap12ContentType(call.action), call.envelope, NFE_NS, "retEnvEvento");
    if (!payload)
        return tl::unexpected(payload.error());
    auto answer = parseRetEnvEvento(*payload);
    if (!answer)
        return tl::unexpected(answer.error());
    // The signed events are attached and stored before the cStat check, so a refused batch still
    // exposes them through lastEventAnswer.
    answer->signedEventos = signedEventos;
    m_lastEventAnswer = *answer;
    if (answer->cStat != 128)
        return wsFail(WsError::Code::Rejected,
                      answer->xMotivo.isEmpty()
                          ? u"Lote de eventos rejeitado (cStat %1)."_s.arg(answer->cStat)
                          : answer->xMotivo,
                      answer->cStat);
    return std::move(*answer);
}

WsResult<SituationAnswer> WebServiceClient::consultarSituacao(const QString &chave)
{
    if (auto ready = ensureConfigured(); !ready)
        return tl::unexpected(ready.error());
    const QString key = chave.trimmed();
    // The key must pass chaveValida and parse, and its state code then picks the authoriser. An
    // unknown state code gives an empty abbreviation, so every such failure ends in the same
    // invalid-key error.
    const auto parsed = chaveValida(key) ? common::AccessKey::fromDigits(key) : std::nullopt;
    const QString uf = parsed ? common::CodigoParaUF(parsed->stateCode()) : QString();
    if (uf.isEmpty())
        return wsFail(WsError::Code::InvalidInput, u"Chave \"%1\" inválida."_s.arg(key));

    const bool nfe = isNFeFamily(m_family);
    const QString service = nfe ? u"NfeConsultaProtocolo"_s : u"CTeConsultaProtocolo"_s;
    // The newest generation the table names for the state, whatever layout the setup named: the
    // services refuse the retired ones, which are sent only where nothing newer is listed.
    const QStringList generations = acceptedLayouts(m_family);
    QString version = generations.first();
    WsResult<QString> url = serviceUrl(uf, service, version);
    // Older generations are tried only while no address has been found. For example, a table
    // listing NfeConsultaProtocolo only as 3.10 for a state ends with version 3.10. When none is
    // found, the error of the first (newest) attempt is returned.
    for (qsizetype i = 1; !url && i < generations.size(); ++i) {
        if (auto found = serviceUrl(uf, service, generations.at(i))) {
            url = std::move(found);
            version = generations.at(i);
        }
    }
    if (!url)
        return tl::unexpected(url.error());

    const auto message = nfe ? buildConsSitNFe(key, m_config.environment, version)
                             : buildConsSitCTe(key, m_config.environment, version);
    if (!message)
        return wsFail(WsError::Code::InvalidInput, message.error());
    // parsed holds a value here, since an empty uf has already returned.
    const int cUF = parsed->stateCode();
    const SoapCall call = nfe ? consSitNFeCall(*message, version, cUF)
                              : consSitCTeCall(*message, version, cUF);
    const auto payload = exchange(*url,
                                  soap12ContentType(call.action),
                                  call.envelope,
                                  nfe ? NFE_NS : CTE_NS,
                                  nfe ? "retConsSitNFe" : "retConsSitCTe");
    if (!payload)
        return tl::unexpected(payload.error());
    // No cStat check here: every status the service returns is passed back as an answer.
    return nfe ? parseRetConsSitNFe(*payload) : parseRetConsSitCTe(*payload);
}

WsResult<ConsNFeDestAnswer> WebServiceClient::consultarNFeDest(int cUF,
                                                               const QString &cnpj,
                                                               const QString &ultNSU)
{
    if (auto ready = ensureConfigured(); !ready)
        return tl::unexpected(ready.error());
    if (!isNFeFamily(m_family))
        return wsFail(WsError::Code::Configuration,
                      u"A consulta de NF-e destinadas é feita pelo componente de NF-e."_s);
    const auto url = serviceUrl(u"AN"_s, u"NfeConsultaDest"_s, u"1.01"_s);
    if (!url)
        return tl::unexpected(url.error());
    const auto message = buildConsNFeDest(m_config.environment, cnpj, ultNSU);
    if (!message)
        return wsFail(WsError::Code::InvalidInput, message.error());
    // cUF only goes into the SOAP call built here; the address is always the AN entry.
    const SoapCall call = consNFeDestCall(*message, cUF);
    const auto payload
        = exchange(*url, soap12ContentType(call.action), call.envelope, NFE_NS, "retConsNFeDest");
    if (!payload)
        return tl::unexpected(payload.error());
    return parseRetConsNFeDest(*payload);
}

WsResult<QByteArray> WebServiceClient::enviarIntegracaoRS(const QString &envelope, bool cte)
{
    if (auto ready = ensureConfigured(); !ready)
        return tl::unexpected(ready.error());
    // The service has a production address only; homologation changes the message, not the host.
    const auto url = m_config.services->value(Family::NFe,
                                              u"SefazRS"_s,
                                              cte ? u"CTeIntegracao"_s : u"NfeIntegracao"_s);
    if (!url)
        return wsFail(WsError::Code::Configuration, url.error());
    // The XML declaration and the trailing CRLF are added around the caller's envelope, which is
    // sent as UTF-8.
    const QByteArray body = "<?xml version=\"1.0\" encoding=\"utf-8\"?>" + envelope.toUtf8()
                            + "\r\n";
    constexpr int RS_TIMEOUT_MS = 30000;
    auto reply = post(*url,
                      textXmlContentType(),
                      body,
                      RS_TIMEOUT_MS,
                      RS_TIMEOUT_MS,
                      rsIntegrationAction(cte));
    if (!reply)
        return tl::unexpected(reply.error());
    // Unlike exchange, a SOAP fault is reported only inside a Transport error, and no payload is
    // extracted: the whole body is returned.
    if (reply->httpStatus < 200 || reply->httpStatus > 299) {
        const QString fault = soapFaultText(reply->body);
        return wsFail(WsError::Code::Transport,
                      u"O servidor %1 respondeu com o status HTTP %2%3"_s
                          .arg(*url,
                               QString::number(reply->httpStatus),
                               fault.isEmpty() ? u"."_s : u": "_s + fault));
    }
    return std::move(reply->body);
}

// Same preparation as CarregarConfiguracaoCTe, except that only NF-e family clients are accepted.
Result<> CarregarConfiguracaoNFe(WebServiceClient &client, const ClientConfig &config)
{
    return prepare(client, config, true, u"NFe"_s);
}

Result<> CarregarConfiguracaoCTe(WebServiceClient &client, const ClientConfig &config)
{
    return prepare(client, config, false, u"CTe"_s);
}

} // namespace sefaz
