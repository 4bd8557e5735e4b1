/*
 * A fake tax authority that answers HTTP requests: handle() receives each request together with
 * the client's certificate identity, routes it by its lower-cased path to a per-service handler in
 * the private part, and appends one JSON entry per request to the request log. The scenario,
 * distribution blocks, request counters, registered events and clock offset live in Private behind
 * a single mutex, which handle() holds while the handlers run. Scenario faults are matched per
 * request by takeFaults, then turned into forced answers by takeAnswerFaults or into broken
 * replies by withTransportFaults. The free helpers build SOAP envelopes, faults, HTML error pages
 * and docZip elements, and map a state code to the authority serving it.
 */
#include "authority.h"

#include "authority_p.h"

#include <QDir>
#include <QJsonArray>
#include <QMutexLocker>

#include <libxml/tree.h>

using namespace Qt::StringLiterals;

namespace fakesefaz {

// ---- helpers -------------------------------------------------------------------------------

QString nsu15(qint64 nsu)
{
    // Zero-padded to 15 digits, e.g. 42 gives "000000000000042". Longer numbers are not cut.
    return QString::number(nsu).rightJustified(15, u'0');
}

QString cnpjRoot(const QString &cnpj)
{
    // The first eight characters. A shorter string is returned whole.
    return cnpj.left(8);
}

// Only the text before the first '>' is checked, so a versao attribute further into the document
// does not count. Any version other than 3.10, or none at all, gives the 4.00 schema.
QString schemaOfProcNFe(const QByteArray &procXml)
{
    const qsizetype tagEnd = procXml.indexOf('>');
    const QByteArray head = procXml.left(tagEnd);
    return head.contains("versao=\"3.10\"") ? u"procNFe_v3.10.xsd"_s : u"procNFe_v4.00.xsd"_s;
}

QByteArray docZip(const DistDocument &doc, bool poison)
{
    // The normal content is gzip followed by base64. The NSU attribute is padded by nsu15, and the
    // schema is escaped.
    QByteArray content = gzipCompress(doc.xml).toBase64();
    if (poison) {
        // Keeps the gzip magic so the damage shows only when the stream is inflated.
        QByteArray broken = gzipCompress(doc.xml);
        // Every seventh byte from offset 12, stopping short of the last 8 bytes, is XOR-ed. For a
        // 100-byte stream, bytes 12, 19, … 89 change. A stream of 20 bytes or fewer is left
        // intact.
        for (qsizetype i = 12; i < broken.size() - 8; i += 7)
            broken[i] = static_cast<char>(broken[i] ^ 0x5a);
        content = broken.toBase64();
    }
    return "<docZip NSU=\"" + nsu15(doc.nsu).toLatin1() + "\" schema=\""
           + xmlEscapeAttribute(doc.schema) + "\">" + content + "</docZip>";
}

// States in the first list map to "SVRS", MA and PA map to "SVAN", and any other code, including
// an unknown one, is returned unchanged.
QString nfeAuthoriser(const QString &uf)
{
    static const QStringList svrs = {u"AC"_s,
                                     u"AL"_s,
                                     u"AP"_s,
                                     u"DF"_s,
                                     u"ES"_s,
                                     u"PB"_s,
                                     u"PI"_s,
                                     u"RJ"_s,
                                     u"RN"_s,
                                     u"RO"_s,
                                     u"RR"_s,
                                     u"SC"_s,
                                     u"SE"_s,
                                     u"TO"_s};
    static const QStringList svan = {u"MA"_s, u"PA"_s};
    if (svrs.contains(uf))
        return u"SVRS"_s;
    if (svan.contains(uf))
        return u"SVAN"_s;
    return uf;
}

QString nfceAuthoriser(const QString &uf)
{
    // The states with NFC-e services of their own; every other state's NFC-e is authorised by
    // SVRS (also where its NF-e is not, as in BA, PE, MA and PA).
    static const QStringList own
        = {u"AM"_s, u"CE"_s, u"GO"_s, u"MG"_s, u"MS"_s, u"MT"_s, u"PR"_s, u"RS"_s, u"SP"_s};
    // For example, "BA" gives "SVRS", while "SP" stays "SP".
    return own.contains(uf) ? uf : u"SVRS"_s;
}

// AP, PE and RR map to "SP", states in the second list map to "SVRS", and the rest keep their own
// code, e.g. "MG" gives "MG".
QString cteAuthoriser(const QString &uf)
{
    static const QStringList sp = {u"AP"_s, u"PE"_s, u"RR"_s};
    static const QStringList svrs = {u"AC"_s,
                                     u"AL"_s,
                                     u"AM"_s,
                                     u"BA"_s,
                                     u"CE"_s,
                                     u"DF"_s,
                                     u"ES"_s,
                                     u"GO"_s,
                                     u"MA"_s,
                                     u"PA"_s,
                                     u"PB"_s,
                                     u"PI"_s,
                                     u"RJ"_s,
                                     u"RN"_s,
                                     u"RO"_s,
                                     u"SC"_s,
                                     u"SE"_s,
                                     u"TO"_s};
    if (sp.contains(uf))
        return u"SP"_s;
    if (svrs.contains(uf))
        return u"SVRS"_s;
    return uf;
}

// The root must be an Envelope in the SOAP 1.1 or 1.2 namespace, and that namespace sets the
// version and is used to find the Body. The operation is the Body's first element child and stays
// unset when there is none. The parsed document is moved into the message, which keeps the body
// and operation nodes' owner alive with it.
Result<SoapMessage> parseSoap(const QByteArray &bytes)
{
    auto doc = parseXml(bytes);
    if (!doc)
        return fail(doc.error());
    SoapMessage message;
    xmlNode *root = xmlDocGetRootElement(doc->get());
    const QString ns = namespaceOf(root);
    if (localName(root) != u"Envelope"_s
        || (ns != QLatin1StringView(NS_SOAP12) && ns != QLatin1StringView(NS_SOAP11)))
        return fail(u"A mensagem não é um envelope SOAP"_s);
    message.version = ns == QLatin1StringView(NS_SOAP11) ? 11 : 12;
    message.body = firstChildElement(root,
                                     "Body",
                                     ns == QLatin1StringView(NS_SOAP11) ? NS_SOAP11 : NS_SOAP12);
    if (!message.body)
        return fail(u"Envelope SOAP sem Body"_s);
    for (xmlNode *child = message.body->children; child; child = child->next) {
        if (child->type == XML_ELEMENT_NODE) {
            message.operation = child;
            break;
        }
    }
    message.operationNs = namespaceOf(message.operation);
    message.doc = std::move(*doc);
    return message;
}

// The content type follows the SOAP version, and the header appears only when non-empty.
// bodyContent is inserted as given, so callers must pass well-formed, already escaped XML. The
// status is left at HttpReply's default.
HttpReply soapReply(int version, const QByteArray &bodyContent, const QByteArray &header)
{
    HttpReply reply;
    const QByteArray ns = version == 11 ? NS_SOAP11 : NS_SOAP12;
    reply.contentType = version == 11 ? "text/xml; charset=utf-8"
                                      : "application/soap+xml; charset=utf-8";
    reply.body = "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\"" + ns
                 + "\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                   "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">";
    if (!header.isEmpty())
        reply.body += "<soap:Header>" + header + "</soap:Header>";
    reply.body += "<soap:Body>" + bodyContent + "</soap:Body></soap:Envelope>";
    return reply;
}

// SOAP 1.1 uses faultcode and faultstring, while 1.2 uses Code and Reason. The reason is escaped
// in both, and the status is set to 500 afterwards because soapReply does not set it.
HttpReply soapFaultReply(int version, const QString &reason)
{
    QByteArray fault;
    if (version == 11) {
        fault = "<soap:Fault><faultcode>soap:Server</faultcode><faultstring>" + xmlEscape(reason)
                + "</faultstring><detail/></soap:Fault>";
    } else {
        fault = "<soap:Fault><soap:Code><soap:Value>soap:Receiver</soap:Value></soap:Code>"
                "<soap:Reason><soap:Text xml:lang=\"pt-BR\">"
                + xmlEscape(reason) + "</soap:Text></soap:Reason><soap:Detail/></soap:Fault>";
    }
    HttpReply reply = soapReply(version, fault);
    reply.status = 500;
    return reply;
}

HttpReply htmlReply(int status, const QString &title, const QString &text)
{
    HttpReply reply;
    reply.status = status;
    reply.contentType = "text/html; charset=utf-8";
    // Title and text are escaped, so any text can be shown without breaking the page.
    reply.body = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + xmlEscape(title)
                 + "</title></head><body><h1>" + xmlEscape(title) + "</h1><p>" + xmlEscape(text)
                 + "</p></body></html>";
    return reply;
}

// ---- private state ------------------------------------------------------------------------

QDateTime Authority::Private::nowLocked() const
{
    // Called with the mutex held. The injected clock, or else the system time, is moved to UTC and
    // shifted by advanceClock's offset. For example, an offset of 3600 puts it one hour ahead.
    const QDateTime base = clock ? clock() : QDateTime::currentDateTimeUtc();
    return base.toUTC().addSecs(offsetSeconds);
}

QString Authority::Private::nextEventProtocol(const QDateTime &now)
{
    // The counter is pre-incremented, so the first protocol uses 1. The year is reduced to two
    // padded digits and the counter part to ten padded digits.
    return u"891"_s + QString::number(now.date().year() % 100).rightJustified(2, u'0')
           + QString::number(++protocolCounter + 7000000000LL).rightJustified(10, u'0');
}

int Authority::Private::countRequest(const QString &service, const QString &cnpj)
{
    // Keeps two counters: one per service and one per service and CNPJ. Only the second is
    // returned. For example, the third NFeDistribuicaoDFe request overall that is the first from
    // this CNPJ sets the service count to 3 and returns 1.
    ++requestCounts[service];
    return ++requestCounts[service + u'/' + cnpj];
}

FaultOutcome Authority::Private::takeFaults(const QString &service,
                                            const QString &cnpj,
                                            int requestNumber,
                                            int requestNumberForCnpj,
                                            qint64 nsuFrom,
                                            qint64 nsuTo)
{
    FaultOutcome outcome;
    for (Fault &fault : scenario.faults) {
        // Spent faults carry times -1.
        if (fault.times < 0)
            continue;
        // An empty service or CNPJ matches any. The service name is compared without case.
        if (!fault.service.isEmpty() && fault.service.compare(service, Qt::CaseInsensitive) != 0)
            continue;
        if (!fault.cnpj.isEmpty() && fault.cnpj != cnpj)
            continue;
        // A fault bound to a CNPJ counts that CNPJ's requests, otherwise the service's overall
        // requests. A request of 0 or less matches every request.
        const int number = fault.cnpj.isEmpty() ? requestNumber : requestNumberForCnpj;
        if (fault.request > 0 && fault.request != number)
            continue;
        // A fault with an NSU fires only when the reply's range holds it. For example, NSU 50
        // fires for 41–60. Callers passing -1 never match it.
        if (fault.nsu >= 0 && (nsuFrom < 0 || fault.nsu < nsuFrom || fault.nsu > nsuTo))
            continue;
        switch (fault.kind) {
        case Fault::Kind::PoisonDocZip:
            // Without a document range the poison cannot apply. `continue` also skips the
            // decrement, so the fault stays unspent.
            if (nsuFrom < 0)
                continue;
            outcome.poison = true;
            outcome.poisonNsu = fault.nsu >= 0 ? fault.nsu : nsuFrom;
            break;
        case Fault::Kind::StuckUltNsu:
            outcome.stuck = true;
            break;
        case Fault::Kind::Delay:
            // Delays from several matching faults add up.
            outcome.delayMs += fault.delayMs;
            break;
        case Fault::Kind::ForceCStat:
            // When several faults force a cStat, the last one matched wins.
            outcome.forced = fault;
            break;
        case Fault::Kind::ForeignEventKey:
            outcome.foreignEventKey = true;
            break;
        case Fault::Kind::ForeignDocument:
            outcome.foreignDocument = true;
            break;
        default:
            // Any other kind is a transport fault, and the first match wins. Later ones are
            // skipped before the decrement, so they stay unspent.
            if (outcome.transport)
                continue;
            outcome.transport = fault;
        }
        // times 1 fires once; 0 means without limit; spent faults are marked -1.
        if (fault.times > 0 && --fault.times == 0)
            fault.times = -1;
    }
    return outcome;
}

FaultOutcome Authority::Private::takeAnswerFaults(Call &call,
                                                  const QString &cnpj,
                                                  int &cStat,
                                                  QString &motive)
{
    // Used by services that return no documents. The -1 range means faults bound to an NSU, and
    // poison, never fire here. A forced fault overwrites the caller's cStat and motive and is
    // noted on the call.
    const int requestNumber = countRequest(call.service, cnpj);
    FaultOutcome faults
        = takeFaults(call.service, cnpj, requestCounts.value(call.service), requestNumber, -1, -1);
    if (faults.forced) {
        cStat = faults.forced->cStat;
        motive = faults.forced->xMotivo;
        call.faults << describeFault(*faults.forced);
    }
    return faults;
}

HttpReply Authority::Private::withTransportFaults(Call &call,
                                                  const FaultOutcome &faults,
                                                  int soapVersion,
                                                  HttpReply reply)
{
    // A transport fault replaces the prepared reply entirely. The delay is carried either way, and
    // "delay" is noted once however many delays were summed.
    if (faults.transport) {
        call.faults << describeFault(*faults.transport);
        reply = transportFaultReply(*faults.transport, soapVersion, reply);
    }
    reply.delayMs = faults.delayMs;
    if (faults.delayMs)
        call.faults << u"delay"_s;
    return reply;
}

HttpReply Authority::Private::transportFaultReply(const Fault &fault,
                                                  int soapVersion,
                                                  const HttpReply &normal)
{
    // SoapFault keeps the caller's SOAP version with status 500. Http500 is an HTML page with
    // status 500. Html imitates a maintenance page with status 200. Truncated keeps the normal
    // reply and only marks it to be cut. Every other kind drops the connection with no reply.
    switch (fault.kind) {
    case Fault::Kind::SoapFault:
        return soapFaultReply(soapVersion,
                              u"Server was unable to process request. ---> "
                              "Falha simulada pela autoridade de teste"_s);
    case Fault::Kind::Http500:
        return htmlReply(500,
                         u"500 - Internal server error."_s,
                         u"There is a problem with the resource you are looking for."_s);
    case Fault::Kind::Garbage: {
        // Keeps the normal reply's other fields but sends 88 bytes that are not XML: the 24 given
        // first and then 64 computed ones.
        HttpReply reply = normal;
        reply.status = 200;
        QByteArray junk("\x1f\x8b\x08\x00 not xml at all \xff\xfe", 24);
        for (int i = 0; i < 64; ++i)
            junk += static_cast<char>((i * 37 + 11) % 256);
        reply.body = junk;
        return reply;
    }
    case Fault::Kind::Html:
        return htmlReply(200,
                         u"Serviço temporariamente indisponível"_s,
                         u"O serviço está em manutenção. Tente novamente mais tarde."_s);
    case Fault::Kind::Truncated: {
        HttpReply reply = normal;
        reply.transport = HttpReply::Transport::Truncate;
        return reply;
    }
    default: {
        HttpReply reply;
        reply.transport = HttpReply::Transport::Drop;
        return reply;
    }
    }
}

Result<> Authority::Private::validate(xmlNode *payload, const QString &xsdRelative) const
{
    // Validation is skipped when no schema folder is set. The payload is copied into a document of
    // its own, so the element is checked standalone against the schema path under schemaDir.
    if (schemaDir.isEmpty())
        return {};
    XmlDocPtr copy = detachedCopy(payload);
    return validateAgainstSchema(serialise(copy.get()), QDir(schemaDir).filePath(xsdRelative));
}

QByteArray Authority::Private::procNFeFor(const NFeRecord &record) const
{
    // Stored XML is preferred over rebuilding from data. A record with neither gives an empty
    // array.
    if (!record.procXml.isEmpty())
        return record.procXml;
    return record.data ? buildProcNFe(*record.data) : QByteArray();
}

QByteArray Authority::Private::summaryFor(const NFeRecord &record) const
{
    if (!record.summaryXml.isEmpty())
        return record.summaryXml;
    if (!record.data)
        return {};
    // Situation 110 passes 2, situation 101 passes 3, and any other passes 1.
    return buildResNFe(*record.data, record.situation == 110 ? 2 : record.situation == 101 ? 3 : 1);
}

// ---- public API ---------------------------------------------------------------------------

Authority::Authority(Scenario scenario)
    : d(std::make_unique<Private>())
{
    // libxml is initialised before any request can parse or build XML.
    initXml();
    d->scenario = std::move(scenario);
}

Authority::~Authority() = default;

void Authority::setScenario(Scenario scenario)
{
    // Only the distribution blocks and request counters are reset. Registered events, the log, its
    // sequence, the clock offset and the protocol counter carry over.
    QMutexLocker lock(&d->mutex);
    d->scenario = std::move(scenario);
    // A new scenario starts a fresh day at the authority: no blocks, no request counts.
    d->dist.clear();
    d->requestCounts.clear();
}

void Authority::addFault(const Fault &fault)
{
    QMutexLocker lock(&d->mutex);
    // Added to the current scenario only. A later setScenario discards it.
    d->scenario.faults << fault;
}

void Authority::setClock(std::function<QDateTime()> clock)
{
    QMutexLocker lock(&d->mutex);
    d->clock = std::move(clock);
}

void Authority::advanceClock(qint64 seconds)
{
    QMutexLocker lock(&d->mutex);
    // Offsets accumulate and also shift an injected clock.
    d->offsetSeconds += seconds;
}

QDateTime Authority::now() const
{
    QMutexLocker lock(&d->mutex);
    return d->nowLocked();
}

void Authority::setSchemaDir(const QString &dir)
{
    QMutexLocker lock(&d->mutex);
    d->schemaDir = dir;
}

void Authority::setIssuerIdentity(const BranchCertificate &issuer)
{
    QMutexLocker lock(&d->mutex);
    d->issuer = issuer;
}

RequestLog &Authority::log()
{
    return d->log;
}

bool Authority::isManifested(const QString &cnpj, const QString &key) const
{
    QMutexLocker lock(&d->mutex);
    // value() yields a default branch for an unknown CNPJ, so the answer is false.
    return d->scenario.branches.value(cnpj).manifested.contains(key);
}

QList<RegisteredEvent> Authority::registeredEvents(const QString &key) const
{
    QMutexLocker lock(&d->mutex);
    QList<RegisteredEvent> result;
    for (const RegisteredEvent &event : std::as_const(d->events)) {
        // An empty key returns every event, in the order they were registered.
        if (key.isEmpty() || event.key == key)
            result << event;
    }
    return result;
}

QString Authority::lastUltNsu(const QString &cnpj, bool cte) const
{
    QMutexLocker lock(&d->mutex);
    const QString service = cte ? u"CTeDistribuicaoDFe"_s : u"NFeDistribuicaoDFe"_s;
    // The key has the same service/CNPJ shape as the request counters. A missing entry or a
    // negative lastUltNsu gives an empty string.
    const qint64 last = d->dist.value(service + u'/' + cnpj).lastUltNsu;
    return last < 0 ? QString() : nsu15(last);
}

void Authority::recordRefusedConnection(const QString &reason)
{
    QJsonObject entry;
    // now() takes the mutex just for the time. The append happens after it is released.
    entry.insert(u"time"_s, now().toString(Qt::ISODateWithMs));
    entry.insert(u"service"_s, u"TLS"_s);
    entry.insert(u"refused"_s, true);
    entry.insert(u"reason"_s, reason);
    d->log.append(entry);
}

HttpReply Authority::handle(const HttpRequest &request, const ClientIdentity &client)
{
    QElapsedTimer timer;
    // Started before the lock, so durationMs includes time spent waiting behind other requests.
    timer.start();
    QMutexLocker lock(&d->mutex);
    // The SOAP version starts at 12, so requests that are never parsed are logged as "1.2".
    Call call{request, client, d->nowLocked(), {}, 12, {}, 0, {}, 0, {}, {}, {}, {}};
    const QString path = QString::fromUtf8(request.path);
    const QString lower = path.toLower();
    HttpReply reply;

    // The service name is set first, so rejected requests are still logged under it. An unreadable
    // body gets a SOAP 1.2 fault, since its version is unknown.
    auto soapService = [&](const QString &service, auto handler) {
        call.service = service;
        if (request.method != "POST")
            return htmlReply(405, u"405 - Method not allowed"_s, u"Use POST."_s);
        auto soap = parseSoap(request.body);
        if (!soap) {
            call.xMotivo = soap.error();
            return soapFaultReply(12, u"Server was unable to read request. ---> "_s + soap.error());
        }
        call.soapVersion = soap->version;
        return handler(*soap);
    };

    // A client whose certificate yields no CNPJ is refused before routing and logged as "TLS".
    if (client.cnpj.isEmpty()) {
        call.service = u"TLS"_s;
        reply = htmlReply(403,
                          u"403 - Forbidden: Access is denied."_s,
                          u"Certificado digital do cliente ausente ou sem CNPJ."_s);
    } else if (lower == u"/nfedistribuicaodfe/nfedistribuicaodfe.asmx"_s) {
        reply = soapService(u"NFeDistribuicaoDFe"_s,
                            [&](const SoapMessage &s) { return d->distribution(call, s, false); });
    } else if (lower == u"/ctedistribuicaodfe/ctedistribuicaodfe.asmx"_s) {
        reply = soapService(u"CTeDistribuicaoDFe"_s,
                            [&](const SoapMessage &s) { return d->distribution(call, s, true); });
    } else if (lower == u"/nferecepcaoevento4/nferecepcaoevento4.asmx"_s
               || lower == u"/recepcaoevento/recepcaoevento.asmx"_s) {
        reply = soapService(u"RecepcaoEvento"_s,
                            [&](const SoapMessage &s) { return d->manifestation(call, s); });
    } else if ((lower.startsWith(u"/nfe/"_s) && lower.count(u'/') == 3
                && lower.endsWith(u"/nfeconsulta2.asmx"_s))
               || (lower.startsWith(u"/cte/"_s) && lower.count(u'/') == 3
                   && lower.endsWith(u"/cteconsulta.asmx"_s))) {
        const bool cte = lower.startsWith(u"/cte/"_s);
        reply = soapService(cte ? u"CTeConsultaProtocolo"_s : u"NfeConsultaProtocolo"_s,
                            [&](const SoapMessage &s) { return d->retiredSituation(call, s, cte); });
    } else if (lower.startsWith(u"/nfe/"_s) && lower.count(u'/') == 3
               && lower.endsWith(u"/nfeconsultaprotocolo4.asmx"_s)) {
        // Taken from the original path's second segment and upper-cased:
        // "/nfe/svrs/NFeConsultaProtocolo4.asmx" gives "SVRS".
        const QString authoriser = path.section(u'/', 2, 2).toUpper();
        reply = soapService(u"NfeConsultaProtocolo"_s, [&](const SoapMessage &s) {
            return d->nfeSituation(call, s, authoriser);
        });
    } else if (lower.startsWith(u"/nfce/"_s) && lower.count(u'/') == 3
               && lower.endsWith(u"/nfeconsultaprotocolo4.asmx"_s)) {
        const QString authoriser = path.section(u'/', 2, 2).toUpper();
        reply = soapService(u"NFCeConsultaProtocolo"_s, [&](const SoapMessage &s) {
            return d->nfeSituation(call, s, authoriser, true);
        });
    } else if (lower.startsWith(u"/cte/"_s) && lower.count(u'/') == 3
               && lower.endsWith(u"/cteconsultav4.asmx"_s)) {
        const QString authoriser = path.section(u'/', 2, 2).toUpper();
        reply = soapService(u"CTeConsultaProtocolo"_s, [&](const SoapMessage &s) {
            return d->cteSituation(call, s, authoriser);
        });
    } else if (lower == u"/nfeconsultadest/nfeconsultadest.asmx"_s) {
        reply = soapService(u"NfeConsultaDest"_s,
                            [&](const SoapMessage &s) { return d->consultaDest(call, s); });
    } else if (lower == u"/ws/nfeintegracao/nfeintegracao.asmx"_s) {
        reply = soapService(u"NfeIntegracao"_s,
                            [&](const SoapMessage &s) { return d->rsIntegration(call, s, false); });
    } else if (lower == u"/ws/cteintegracao/cteintegracao.asmx"_s) {
        reply = soapService(u"CTeIntegracao"_s,
                            [&](const SoapMessage &s) { return d->rsIntegration(call, s, true); });
    } else if (lower.startsWith(u"/download/nfe/"_s)) {
        call.service = u"DownloadNFe"_s;
        // The key is the third segment: "/download/nfe/KEY/x" gives "KEY". The method is not
        // checked and no SOAP is parsed.
        reply = d->directDownload(call, path.section(u'/', 3, 3));
    } else {
        call.service = u"unknown"_s;
        reply = htmlReply(404,
                          u"404 - File or directory not found."_s,
                          u"The resource you are looking for might have been removed."_s);
    }

    QJsonObject entry;
    // Every request, whether refused, unknown or failed, gets one entry. The sequence is
    // incremented under the lock, so entries are numbered in handling order. Optional fields
    // appear only when set.
    entry.insert(u"seq"_s, ++d->sequence);
    entry.insert(u"time"_s, call.now.toString(Qt::ISODateWithMs));
    entry.insert(u"clientCnpj"_s, client.cnpj);
    entry.insert(u"method"_s, QString::fromLatin1(request.method));
    entry.insert(u"path"_s, path);
    entry.insert(u"service"_s, call.service);
    entry.insert(u"soap"_s, call.soapVersion == 11 ? u"1.1"_s : u"1.2"_s);
    entry.insert(u"request"_s, call.fields);
    entry.insert(u"httpStatus"_s, reply.status);
    if (call.cStat)
        entry.insert(u"cStat"_s, call.cStat);
    if (!call.xMotivo.isEmpty())
        entry.insert(u"xMotivo"_s, call.xMotivo);
    entry.insert(u"items"_s, call.items);
    if (!call.ultNsu.isEmpty())
        entry.insert(u"ultNSU"_s, call.ultNsu);
    if (!call.maxNsu.isEmpty())
        entry.insert(u"maxNSU"_s, call.maxNsu);
    if (!call.faults.isEmpty())
        entry.insert(u"faults"_s, QJsonArray::fromStringList(call.faults));
    if (!call.refusal.isEmpty())
        entry.insert(u"refusal"_s, call.refusal);
    entry.insert(u"delayMs"_s, reply.delayMs);
    // Measured before the reply is sent, in milliseconds with a fraction taken from nanoseconds.
    entry.insert(u"durationMs"_s, static_cast<double>(timer.nsecsElapsed()) / 1e6);
    d->log.append(entry);
    return reply;
}

} // namespace fakesefaz
