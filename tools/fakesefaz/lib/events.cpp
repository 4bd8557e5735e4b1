// Recipient manifestation events (envEvento at the national environment).

#include "authority_p.h"
#include "common/textutil.h"
#include "fiscalkeys.h"
#include "xmldsig.h"

#include <QJsonArray>
#include <QSslCertificate>

#include <libxml/tree.h>

using namespace Qt::StringLiterals;

namespace fakesefaz {

namespace {

// Result of one event; cStat stays 0 only until the rule chain in manifestation assigns one.
struct EventOutcome
{
    int cStat = 0;
    QString xMotivo;
};

QByteArray retEventoXml(const QString &tpAmb,
                        int cStat,
                        const QString &xMotivo,
                        const QString &key,
                        int tpEvento,
                        int nSeq,
                        const QString &destCnpj,
                        const QDateTime &registered,
                        const QString &nProt)
{
    auto el = [](const char *name, const QString &value) -> QByteArray {
        return QByteArray("<") + name + '>' + xmlEscape(value) + "</" + name + '>';
    };
    // The Id attribute and the nProt element are written only when a protocol exists, so rejected
    // events come back without either.
    QByteArray out = "<retEvento versao=\"1.00\"><infEvento";
    if (!nProt.isEmpty())
        out += " Id=\"ID" + nProt.toLatin1() + "\"";
    out += '>';
    out += el("tpAmb", tpAmb) + el("verAplic", u"AN_1.5.0"_s) + el("cOrgao", u"91"_s)
           + el("cStat", QString::number(cStat)) + el("xMotivo", xMotivo);
    // chNFe is echoed only when the key is 44 digits; a malformed key is left out of the answer.
    if (common::isDigits(key, 44))
        out += el("chNFe", key);
    // A tpEvento of 0 or below, such as one that failed to parse, omits the type group. Accepted
    // events (135 or 136) get " registrada" appended to the description, e.g. "Ciencia da Operacao
    // registrada".
    if (tpEvento > 0) {
        out += el("tpEvento", QString::number(tpEvento))
               + el("xEvento",
                    eventDescription(tpEvento)
                        + (cStat == 135 || cStat == 136 ? u" registrada"_s : QString()))
               + el("nSeqEvento", QString::number(nSeq));
    }
    if (!destCnpj.isEmpty())
        out += el("CNPJDest", destCnpj);
    // dhRegEvento is written for every status.
    out += el("dhRegEvento", fiscalDateTime(registered));
    if (!nProt.isEmpty())
        out += el("nProt", nProt);
    out += "</infEvento></retEvento>";
    return out;
}

HttpReply wrapEvents(const SoapMessage &soap, const QByteArray &ret)
{
    // The national environment answers with nfeRecepcaoEventoNFResult; the older 1.00 service
    // (and the states) with their own result element.
    const bool old = soap.operationNs == QLatin1StringView(WSDL_EVENTO);
    const QByteArray element = old ? "nfeRecepcaoEventoResult" : "nfeRecepcaoEventoNFResult";
    const QByteArray ns = old ? WSDL_EVENTO : WSDL_EVENTO4;
    return soapReply(soap.version,
                     "<" + element + " xmlns=\"" + ns + "\">" + ret + "</" + element + ">");
}

// Batch envelope. retEventos is empty when the batch is rejected as a whole and holds one
// retEvento per event otherwise.
QByteArray retEnvEvento(const QString &idLote,
                        const QString &tpAmb,
                        int cStat,
                        const QString &motivo,
                        const QByteArray &retEventos)
{
    return "<retEnvEvento versao=\"1.00\" xmlns=\"http://www.portalfiscal.inf.br/nfe\"><idLote>"
           + xmlEscape(idLote) + "</idLote><tpAmb>" + xmlEscape(tpAmb)
           + "</tpAmb><verAplic>AN_1.5.0</verAplic><cOrgao>91</cOrgao><cStat>"
           + QByteArray::number(cStat) + "</cStat><xMotivo>" + xmlEscape(motivo) + "</xMotivo>"
           + retEventos + "</retEnvEvento>";
}

// The four manifestation types. A batch made only of these is validated against the manifestation
// layout, and per-event checks reject any other type with 491.
bool isManifestation(int tpEvento)
{
    return tpEvento == 210200 || tpEvento == 210210 || tpEvento == 210220 || tpEvento == 210240;
}

// The key of the next document number of the same issuer and series, with its check digit.
QString anotherKey(const QString &key)
{
    // Input that is not 44 digits yields a key of 44 ones.
    if (!common::isDigits(key, 44))
        return QString(44, u'1');
    // The number wraps at 999999999: 41 gives 42 and 999999999 gives 1. The nine new digits
    // replace offsets 25–33 and the other digits are kept, making 43 digits before the check
    // digit.
    const qint64 number = key.mid(25, 9).toLongLong() % 999999999 + 1;
    const QString first43 = key.left(25) + QString::number(number).rightJustified(9, u'0')
                            + key.mid(34, 9);
    return first43 + QString::number(accessKeyCheckDigit(first43));
}

} // namespace

// Runs in stages: batch checks, schema, programmed faults, the signature of every event, then
// per-event rules and registration. Any rejection before the per-event stage answers through
// loteOnly with no event results and registers nothing. Once the signatures pass, the batch status
// is 128 even if every event is rejected.
HttpReply Authority::Private::manifestation(Call &call, const SoapMessage &soap)
{
    xmlNode *payload = findDescendant(soap.body, "envEvento", NS_NFE);
    const QString idLote = childText(payload, "idLote", NS_NFE);
    // Stores the status on call for the log and answers the batch alone. An empty idLote is echoed
    // as "0".
    auto loteOnly = [&](int cStat, const QString &motivo) {
        call.cStat = cStat;
        call.xMotivo = motivo;
        return wrapEvents(soap,
                          retEnvEvento(idLote.isEmpty() ? u"0"_s : idLote,
                                       u"1"_s,
                                       cStat,
                                       motivo,
                                       {}));
    };
    if (!payload)
        return loteOnly(215, u"Rejeicao: Falha no schema XML"_s);
    // Logged before the version and schema checks, so rejected batches still show what they
    // carried.
    call.fields.insert(u"idLote"_s, idLote);
    const int count = countChildElements(payload, "evento", NS_NFE);
    call.fields.insert(u"eventos"_s, count);
    // Any versao other than "1.00" is answered with 239 before the schema is consulted.
    if (attribute(payload, "versao") != u"1.00"_s)
        return loteOnly(239, u"Rejeicao: Cabecalho - Versao do arquivo XML nao suportada"_s);
    // idLote must pass the digit check and have at most 15 characters, and the batch must hold 1
    // to 20 events; otherwise the answer is 215.
    if (!common::isDigits(idLote, -1) || idLote.size() > 15 || count < 1 || count > 20)
        return loteOnly(215, u"Rejeicao: Falha no schema XML"_s);
    // A batch of recipient manifestations is held to its own layout (envConfRecebto), which
    // fixes descEvento per type; any other batch to the generic event layout.
    bool allManifestations = true;
    // One event whose tpEvento is not a manifestation type sends the whole batch to the generic
    // layout.
    for (xmlNode *child = payload->children; child; child = child->next) {
        if (child->type != XML_ELEMENT_NODE || localName(child) != u"evento"_s)
            continue;
        xmlNode *inf = firstChildElement(child, "infEvento", NS_NFE);
        allManifestations = allManifestations
                            && isManifestation(childText(inf, "tpEvento", NS_NFE).toInt());
    }
    const QString layout = allManifestations ? u"nfe-evento-v1.00/envConfRecebto_v1.00.xsd"_s
                                             : u"nfe-evento-v1.00/envEvento_v1.00.xsd"_s;
    if (auto valid = validate(payload, layout); !valid) {
        call.fields.insert(u"schemaError"_s, valid.error());
        return loteOnly(215, u"Rejeicao: Falha no schema XML"_s);
    }
    // Comma operator: countRequest runs first and counts this request, then the service total is
    // read, so requestAll includes the current call.
    const int requestAll = (countRequest(call.service, call.client.cnpj),
                            requestCounts.value(call.service));
    // Fault selection sees both the service total and the per-client count stored under
    // "service/cnpj".
    FaultOutcome faults = takeFaults(call.service,
                                     call.client.cnpj,
                                     requestAll,
                                     requestCounts.value(call.service + u'/' + call.client.cnpj),
                                     -1,
                                     -1);
    // Transport faults are layered over a normal-looking 128 batch answer.
    if (faults.transport)
        return withTransportFaults(call,
                                   faults,
                                   soap.version,
                                   loteOnly(128, u"Lote de evento processado"_s));
    // A forced fault rejects the whole batch with its own status and motive, delayed as the fault
    // says.
    if (faults.forced) {
        call.faults << describeFault(*faults.forced);
        HttpReply reply = loteOnly(faults.forced->cStat, faults.forced->xMotivo);
        reply.delayMs = faults.delayMs;
        return reply;
    }

    // Each signature is checked on the event alone: it was computed before the event was
    // wrapped, and inclusive C14N would see the envelope's namespace declarations in place.
    QList<xmlNode *> eventos;
    // All events are gathered so every signature is checked before any event is registered. A bad
    // signature on the third event rejects the batch before the first two are recorded.
    for (xmlNode *child = payload->children; child; child = child->next) {
        if (child->type == XML_ELEMENT_NODE && localName(child) == u"evento"_s)
            eventos << child;
    }
    QList<QByteArray> standalone;
    for (xmlNode *evento : std::as_const(eventos)) {
        // The event is serialised alone from a detached copy. These same bytes are later wrapped
        // into the stored procEventoNFe.
        XmlDocPtr copy = detachedCopy(evento);
        const QByteArray bytes = serialise(copy.get());
        xmlNode *signature = findDescendant(xmlDocGetRootElement(copy.get()), "Signature", NS_DSIG);
        auto check = verifyElement(bytes, "infEvento");
        // A missing Signature with an otherwise passing check is reported as "Assinatura ausente"
        // and answered 298. Verifier errors containing "difere do calculado" get 297; all others
        // get 298.
        if (!signature || !check) {
            const QString why = check ? u"Assinatura ausente"_s : check.error();
            call.fields.insert(u"signatureError"_s, why);
            return loteOnly(why.contains(u"difere do calculado"_s) ? 297 : 298,
                            why.contains(u"difere do calculado"_s)
                                ? u"Rejeicao: Assinatura difere do calculado"_s
                                : u"Rejeicao: Assinatura difere do padrao do Sistema"_s);
        }
        // When the client presented a certificate, the signer's certificate must match it byte for
        // byte in DER, else the answer is 290.
        if (!call.client.certPem.isEmpty()
            && QSslCertificate(call.client.certPem, QSsl::Pem).toDer() != check->certDer) {
            call.fields.insert(u"signatureError"_s,
                               u"certificado da assinatura difere do certificado de transmissão"_s);
            return loteOnly(290, u"Rejeicao: Certificado Assinatura invalido"_s);
        }
        standalone << bytes;
    }

    QByteArray answers;
    QJsonArray logged;
    for (qsizetype i = 0; i < eventos.size(); ++i) {
        xmlNode *inf = firstChildElement(eventos.at(i), "infEvento", NS_NFE);
        const QString id = attribute(inf, "Id");
        // CNPJ and CPF texts are concatenated, so when one is empty the author is simply the
        // other.
        const QString author = childText(inf, "CNPJ", NS_NFE) + childText(inf, "CPF", NS_NFE);
        const QString key = childText(inf, "chNFe", NS_NFE);
        const int tpEvento = childText(inf, "tpEvento", NS_NFE).toInt();
        const int nSeq = childText(inf, "nSeqEvento", NS_NFE).toInt();
        const QString tpAmb = childText(inf, "tpAmb", NS_NFE);
        const QDateTime when = QDateTime::fromString(childText(inf, "dhEvento", NS_NFE),
                                                     Qt::ISODate);
        // Same concatenation as eventId in the document builders: "ID" + tpEvento + key + nSeq
        // padded to two digits.
        const QString expectedId = u"ID"_s + QString::number(tpEvento) + key
                                   + QString::number(nSeq).rightJustified(2, u'0');
        // record.key is empty when the scenario does not know the key. The rules below then skip
        // the situation and recipient checks and register the event as 136.
        const NFeRecord record = scenario.nfes.value(key);
        EventOutcome outcome;
        // True when some registered event with the same key and CNPJ root has one of the given
        // types.
        auto registeredBy = [&](const QList<int> &types) {
            for (const RegisteredEvent &e : std::as_const(events)) {
                if (e.key == key && cnpjRoot(e.authorCnpj) == cnpjRoot(author)
                    && types.contains(e.tpEvento))
                    return true;
            }
            return false;
        };
        // The rules are tried in order and the first match decides. For example, a wrong Id is
        // reported as 572 even if the key's check digit is also wrong.
        if (id != expectedId)
            outcome = {572,
                       u"Rejeicao: Erro Atributo ID do evento nao corresponde a concatenacao "
                       "dos campos (\"ID\" + tpEvento + chNFe + nSeqEvento)"_s};
        else if (childText(inf, "cOrgao", NS_NFE) != u"91"_s)
            outcome = {657, u"Rejeicao: Codigo do Orgao diverge do orgao autorizador"_s};
        else if (!isManifestation(tpEvento))
            outcome = {491, u"Rejeicao: O tpEvento informado invalido"_s};
        else if (cnpjRoot(author) != cnpjRoot(call.client.cnpj))
            outcome = {593,
                       u"Rejeicao: CNPJ-Base consultado difere do CNPJ-Base do Certificado "
                       "Digital"_s};
        else if (!isValidAccessKey(key))
            outcome = {236, u"Rejeicao: Chave de Acesso com digito verificador invalido"_s};
        else if (!when.isValid() || when.toUTC() > call.now.addSecs(300))
            outcome = {578,
                       u"Rejeicao: A data do evento nao pode ser maior que a data do "
                       "processamento"_s};
        else if (registeredBy({tpEvento}) && [&] {
                     // A duplicate means the same key, type, sequence and author root. Accepted
                     // events are appended to events inside this loop, so a repeat within one
                     // batch is also rejected.
                     for (const RegisteredEvent &e : std::as_const(events)) {
                         if (e.key == key && e.tpEvento == tpEvento && e.nSeqEvento == nSeq
                             && cnpjRoot(e.authorCnpj) == cnpjRoot(author))
                             return true;
                     }
                     return false;
                 }())
            outcome = {573, u"Rejeicao: Duplicidade de Evento"_s};
        else if (!record.key.isEmpty() && (record.situation == 101 || record.situation == 110)
                 && tpEvento == 210210)
            outcome = {650,
                       u"Rejeicao: Evento de \"Ciencia da Operacao\" para NF-e Cancelada ou "
                       "Denegada"_s};
        else if (!record.key.isEmpty() && (record.situation == 101 || record.situation == 110)
                 && tpEvento == 210220)
            outcome = {651,
                       u"Rejeicao: Evento de \"Desconhecimento da Operacao\" para NF-e "
                       "Cancelada ou Denegada"_s};
        else if (tpEvento == 210210 && registeredBy({210200, 210220, 210240}))
            outcome = {655,
                       u"Rejeicao: Evento de Ciencia da Operacao informado apos a "
                       "manifestacao final do destinatario"_s};
        else if (!record.key.isEmpty() && !record.destCnpj.isEmpty()
                 && cnpjRoot(record.destCnpj) != cnpjRoot(author))
            outcome = {575, u"Rejeicao: O autor do evento diverge do destinatario da NF-e"_s};
        else if (record.key.isEmpty())
            outcome = {136, u"Evento registrado, mas nao vinculado a NF-e"_s};
        else
            outcome = {135, u"Evento registrado e vinculado a NF-e"_s};

        QString nProt;
        const QDateTime registered = call.now;
        // Only 135 and 136 receive a protocol and are stored. Rejected events appear only in the
        // answer and the log.
        if (outcome.cStat == 135 || outcome.cStat == 136) {
            nProt = nextEventProtocol(call.now);
            // procXml is left empty here and filled in below once the answer exists.
            RegisteredEvent event{key, author, tpEvento, nSeq, outcome.cStat, nProt, registered, {}};
            // The stored copy uses the real key and the request's tpAmb exactly as sent.
            const QByteArray ret = retEventoXml(tpAmb,
                                                outcome.cStat,
                                                outcome.xMotivo,
                                                key,
                                                tpEvento,
                                                nSeq,
                                                {},
                                                registered,
                                                nProt);
            event.procXml = wrapProcEventoNFe(standalone.at(i), ret);
            events << event;
            // Desconhecimento (210220) and unknown keys leave the branch untouched. Any other
            // accepted manifestation of a known NF-e marks the key as manifested.
            if (tpEvento != 210220 && !record.key.isEmpty()) {
                BranchScenario &branch = scenario.branch(author);
                const bool first = !branch.manifested.contains(key);
                branch.manifested.insert(key);
                // Only the first manifestation of a key adds the full document. It gets one past
                // the branch's highest sequence number, or 1 when the branch is empty.
                if (first && scenario.distributeAfterManifest) {
                    const qint64 next = branch.nfe.isEmpty() ? 1 : branch.nfe.lastKey() + 1;
                    const QByteArray xml = procNFeFor(record);
                    branch.nfe.insert(next, DistDocument{next, schemaOfProcNFe(xml), xml, key});
                }
            }
        }
        // A programmed fault answers the first event under a key the batch did not carry.
        const QString answeredKey = (i == 0 && faults.foreignEventKey) ? anotherKey(key) : key;
        // The substitute key changes only this answer; the stored event keeps the real key.
        if (answeredKey != key)
            call.faults << u"foreignEventKey"_s;
        // An empty tpAmb is answered as "1".
        answers += retEventoXml(tpAmb.isEmpty() ? u"1"_s : tpAmb,
                                outcome.cStat,
                                outcome.xMotivo,
                                answeredKey,
                                tpEvento,
                                nSeq,
                                {},
                                registered,
                                nProt);
        logged.append(QJsonObject{{u"chNFe"_s, key},
                                  {u"tpEvento"_s, tpEvento},
                                  {u"nSeqEvento"_s, nSeq},
                                  {u"cStat"_s, outcome.cStat}});
    }
    // Replaces the earlier event count under "eventos" with the per-event results.
    call.fields.insert(u"eventos"_s, logged);
    // The status is 128 whatever the per-event outcomes were.
    call.cStat = 128;
    call.xMotivo = u"Lote de evento processado"_s;
    call.items = static_cast<int>(eventos.size());
    HttpReply reply = wrapEvents(soap, retEnvEvento(idLote, u"1"_s, 128, call.xMotivo, answers));
    // The delay from fault selection applies to the normal answer too.
    reply.delayMs = faults.delayMs;
    return reply;
}

} // namespace fakesefaz
