// NFeDistribuicaoDFe and CTeDistribuicaoDFe: documents by NSU, one NSU, or one NF-e by key.

#include "authority_p.h"
#include "common/textutil.h"
#include "fiscalkeys.h"

#include <libxml/tree.h>

using namespace Qt::StringLiterals;

namespace fakesefaz {

namespace {

// Used for the distNSU refusals; the hourly key-query limit answers 656 with a shorter motive.
const QString MOTIVO_656 = u"Rejeicao: Consumo Indevido. Deve ser aguardado 1 hora para efetuar "
                           "nova solicitacao caso nao existam mais documentos a serem pesquisados. "
                           "Tente apos 1 hora"_s;
const QString MOTIVO_653 = u"Rejeicao: NF-e Cancelada, arquivo indisponivel para download"_s;

// The content of one retDistDFeInt.
struct DistAnswer
{
    int cStat = 138;
    QString xMotivo;
    qint64 ultNsu = -1; // -1: the element is left out (answers by key)
    qint64 maxNsu = -1;
    QList<DistDocument> docs;
};

// Writes the answer by hand in this element order: tpAmb, verAplic, cStat, xMotivo and dhResp,
// then ultNSU, maxNSU and loteDistDFeInt only when they are set. CT-e gets version 1.00 and its
// namespace, NF-e 1.01. Only the document whose NSU equals poisonNsu is zipped as poison; callers
// pass -1 when no fault asks for it.
QByteArray retDistDFeInt(
    bool cte, const QString &tpAmb, const QDateTime &now, const DistAnswer &a, qint64 poisonNsu)
{
    QByteArray out = "<retDistDFeInt xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
                     "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" versao=\"";
    out += cte ? "1.00" : "1.01";
    out += "\" xmlns=\"";
    out += cte ? NS_CTE : NS_NFE;
    out += "\"><tpAmb>" + xmlEscape(tpAmb) + "</tpAmb><verAplic>" + (cte ? "1.0.6" : "1.7.6")
           + "</verAplic><cStat>" + QByteArray::number(a.cStat) + "</cStat><xMotivo>"
           + xmlEscape(a.xMotivo) + "</xMotivo><dhResp>" + fiscalDateTime(now).toLatin1()
           + "</dhResp>";
    if (a.ultNsu >= 0)
        out += "<ultNSU>" + nsu15(a.ultNsu).toLatin1() + "</ultNSU>";
    if (a.maxNsu >= 0)
        out += "<maxNSU>" + nsu15(a.maxNsu).toLatin1() + "</maxNSU>";
    if (!a.docs.isEmpty()) {
        out += "<loteDistDFeInt>";
        for (const DistDocument &doc : a.docs)
            out += docZip(doc, doc.nsu == poisonNsu);
        out += "</loteDistDFeInt>";
    }
    out += "</retDistDFeInt>";
    return out;
}

// Nests the answer in <op>Response and <op>Result in the service's WSDL namespace, e.g.
// nfeDistDFeInteresseResponse and nfeDistDFeInteresseResult for NF-e.
HttpReply wrap(bool cte, int soapVersion, const QByteArray &ret)
{
    const QByteArray op = cte ? "cteDistDFeInteresse" : "nfeDistDFeInteresse";
    const QByteArray ns = cte ? WSDL_CTE_DIST : WSDL_NFE_DIST;
    return soapReply(soapVersion,
                     "<" + op + "Response xmlns=\"" + ns + "\"><" + op + "Result>" + ret + "</" + op
                         + "Result></" + op + "Response>");
}

// The names written to the request log's faults list; a value outside the enum gives an empty
// string.
QString faultName(Fault::Kind kind)
{
    switch (kind) {
    case Fault::Kind::SoapFault:
        return u"soapFault"_s;
    case Fault::Kind::Http500:
        return u"http500"_s;
    case Fault::Kind::Garbage:
        return u"garbage"_s;
    case Fault::Kind::Html:
        return u"html"_s;
    case Fault::Kind::Truncated:
        return u"truncated"_s;
    case Fault::Kind::DropConnection:
        return u"dropConnection"_s;
    case Fault::Kind::PoisonDocZip:
        return u"poisonDocZip"_s;
    case Fault::Kind::StuckUltNsu:
        return u"stuckUltNsu"_s;
    case Fault::Kind::Delay:
        return u"delay"_s;
    case Fault::Kind::ForceCStat:
        return u"forceCStat"_s;
    case Fault::Kind::ForeignEventKey:
        return u"foreignEventKey"_s;
    case Fault::Kind::ForeignDocument:
        return u"foreignDocument"_s;
    }
    return {};
}

} // namespace

// Declared in authority_p.h so the other services log faults under the same names.
QString describeFault(const Fault &fault)
{
    return faultName(fault.kind);
}

// Serves distNSU (the next batch after ultNSU), consNSU (one NSU) and, for NF-e only, consChNFe
// (one document by key). Early rejections return through answerOnly. Otherwise the answer is
// built, programmed faults may replace or break it, and the per-party DistState changes only when
// the answer goes out unbroken and unforced.
HttpReply Authority::Private::distribution(Call &call, const SoapMessage &soap, bool cte)
{
    const char *ns = cte ? NS_CTE : NS_NFE;
    const QDateTime now = call.now;
    xmlNode *payload = findDescendant(soap.body, "distDFeInt", ns);
    // For rejections found before the request is counted: no ultNSU, maxNSU or documents, and
    // neither takeFaults nor withTransportFaults runs, so these answers take no programmed faults.
    auto answerOnly = [&](int cStat, const QString &motivo, const QString &tpAmb = u"1"_s) {
        call.cStat = cStat;
        call.xMotivo = motivo;
        return wrap(cte,
                    soap.version,
                    retDistDFeInt(cte, tpAmb, now, DistAnswer{cStat, motivo, -1, -1, {}}, -1));
    };
    if (!payload)
        return answerOnly(215, u"Rejeicao: Falha no schema XML"_s);

    const QString tpAmb = childText(payload, "tpAmb", ns);
    const QString cnpj = childText(payload, "CNPJ", ns);
    const QString cpf = childText(payload, "CPF", ns);
    xmlNode *distNsu = firstChildElement(payload, "distNSU", ns);
    xmlNode *consNsu = firstChildElement(payload, "consNSU", ns);
    // CT-e has no consChNFe, so a CT-e request must carry distNSU or consNSU.
    xmlNode *consCh = cte ? nullptr : firstChildElement(payload, "consChNFe", ns);
    const QString ultNsuText = childText(distNsu, "ultNSU", ns);
    const QString nsuText = childText(consNsu, "NSU", ns);
    const QString key = childText(consCh, "chNFe", ns);
    call.fields.insert(u"tpAmb"_s, tpAmb);
    call.fields.insert(u"cUFAutor"_s, childText(payload, "cUFAutor", ns));
    call.fields.insert(u"CNPJ"_s, cnpj.isEmpty() ? cpf : cnpj);
    if (distNsu)
        call.fields.insert(u"ultNSU"_s, ultNsuText);
    if (consNsu)
        call.fields.insert(u"NSU"_s, nsuText);
    if (consCh)
        call.fields.insert(u"chNFe"_s, key);

    // The version is checked first, so a wrong versao answers 239 even when other fields are
    // malformed.
    if (attribute(payload, "versao") != (cte ? u"1.00"_s : u"1.01"_s))
        return answerOnly(239, u"Rejeicao: Cabecalho - Versao do arquivo XML nao suportada"_s);
    // Exactly one query choice is allowed: a request with both distNSU and consNSU, or with
    // neither, fails with 215.
    const int choices = (distNsu ? 1 : 0) + (consNsu ? 1 : 0) + (consCh ? 1 : 0);
    const bool wellFormed = (tpAmb == u"1"_s || tpAmb == u"2"_s)
                            && (common::isDigits(cnpj, 14) || common::isDigits(cpf, 11))
                            && choices == 1 && (!distNsu || common::isDigits(ultNsuText, 15))
                            && (!consNsu || common::isDigits(nsuText, 15))
                            && (!consCh || common::isDigits(key, 44));
    if (!wellFormed)
        return answerOnly(215, u"Rejeicao: Falha no schema XML"_s, tpAmb);
    if (auto valid = validate(payload,
                              cte ? u"cte-distdfe-v1.00/distDFeInt_v1.00.xsd"_s
                                  : u"nfe-distdfe-v1.01/distDFeInt_v1.01.xsd"_s);
        !valid) {
        call.fields.insert(u"schemaError"_s, valid.error());
        return answerOnly(215, u"Rejeicao: Falha no schema XML"_s, tpAmb);
    }
    const QString party = cnpj.isEmpty() ? cpf : cnpj;
    // Only a CNPJ gets the check-digit test; a CPF goes straight to the root comparison.
    if (!cnpj.isEmpty() && !isValidCnpj(cnpj))
        return answerOnly(489, u"Rejeicao: CNPJ informado invalido (DV ou zeros)"_s, tpAmb);
    if (cnpjRoot(party) != cnpjRoot(call.client.cnpj))
        return answerOnly(
            593,
            u"Rejeicao: CNPJ-Base consultado difere do CNPJ-Base do Certificado Digital"_s,
            tpAmb);

    // Counting happens only after every rejection above; requestAll is read after countRequest,
    // from the service-wide entry of requestCounts.
    const int requestNumber = countRequest(call.service, party);
    const int requestAll = requestCounts.value(call.service);
    // A party with no branch gets empty maps, so maxNsu is 0.
    const BranchScenario branch = scenario.branches.value(party);
    const QMap<qint64, DistDocument> &docs = cte ? branch.cte : branch.nfe;
    const qint64 maxNsu = docs.isEmpty() ? 0 : docs.lastKey();
    // operator[] creates a fresh state (lastUltNsu -1, no block) for a new service and party; it
    // is written only in the committed block below.
    DistState &state = dist[call.service + u'/' + party];

    DistAnswer answer;
    answer.maxNsu = maxNsu;
    bool block = false;
    bool keyQuery = false;
    qint64 advanceTo = -1;
    if (distNsu) {
        const qint64 ult = ultNsuText.toLongLong();
        const bool blocked = scenario.windowSeconds > 0 && state.blockedUntil.isValid()
                             && now < state.blockedUntil;
        // Example: lastUltNsu 40 and a request at 30 answer 656, flagged outOfSequence, carrying
        // ultNSU 40.
        const bool outOfSequence = scenario.strictSequence && state.lastUltNsu >= 0
                                   && ult < state.lastUltNsu;
        if (blocked || outOfSequence) {
            answer.cStat = 656;
            answer.xMotivo = MOTIVO_656;
            // Since 2022 the refusal carries the ultNSU of the last query, so a client that lost
            // its position can resume.
            answer.ultNsu = state.lastUltNsu >= 0 ? state.lastUltNsu : ult;
            block = true;
            call.refusal = blocked ? u"early"_s : u"outOfSequence"_s;
        } else if (ult > maxNsu) {
            answer.cStat = 589;
            answer.xMotivo = u"Rejeicao: Numero do NSU informado superior ao maior NSU da base de "
                             "dados doAmbiente Nacional"_s;
            answer.ultNsu = maxNsu;
        } else if (ult == maxNsu) {
            answer.cStat = 137;
            answer.xMotivo = u"Nenhum documento localizado"_s;
            answer.ultNsu = ult;
            advanceTo = ult;
            block = true;
        } else {
            // Here ult < maxNsu, so upperBound reaches at least the maxNsu entry and docs.last()
            // below has a document. With batchSize 50, ult 0 and NSUs 1 to 120 the answer is 1 to
            // 50; from ult 100 it is 101 to 120, which reaches maxNsu and blocks.
            for (auto it = docs.upperBound(ult);
                 it != docs.end() && answer.docs.size() < scenario.batchSize;
                 ++it)
                answer.docs << it.value();
            answer.cStat = 138;
            answer.xMotivo = u"Documento(s) localizado(s)"_s;
            answer.ultNsu = answer.docs.last().nsu;
            advanceTo = answer.ultNsu;
            block = answer.ultNsu == maxNsu;
        }
    } else {
        keyQuery = true;
        const int limit = scenario.keyQueryLimitPerHour;
        // Sliding hour: times an hour old or more are dropped, and the limit counts what is left;
        // with limit 20 and 20 left the answer is 656 without maxNSU.
        while (!state.keyQueries.isEmpty() && state.keyQueries.first().secsTo(now) >= 3600)
            state.keyQueries.removeFirst();
        if (limit > 0 && state.keyQueries.size() >= limit) {
            answer.cStat = 656;
            answer.xMotivo = u"Rejeicao: Consumo Indevido"_s;
            answer.maxNsu = -1;
        } else if (consNsu) {
            const qint64 nsu = nsuText.toLongLong();
            answer.ultNsu = nsu;
            if (docs.contains(nsu)) {
                answer.cStat = 138;
                answer.xMotivo = u"Documento localizado"_s;
                answer.docs << docs.value(nsu);
            } else {
                answer.cStat = 137;
                answer.xMotivo = u"Nenhum documento localizado"_s;
            }
        } else {
            answer.maxNsu = -1;
            const NFeRecord record = scenario.nfes.value(key);
            // Order of checks: check digit (236), unknown key (137), out of window (632),
            // cancelled 101 (653), denied 110 (654), no permission (640), then the document.
            if (!isValidAccessKey(key)) {
                answer.cStat = 236;
                answer.xMotivo = u"Rejeicao: Chave de Acesso com digito verificador invalido"_s;
            } else if (record.key.isEmpty()) {
                answer.cStat = 137;
                answer.xMotivo = u"Nenhum documento localizado"_s;
            } else if (record.outOfWindow) {
                answer.cStat = 632;
                answer.xMotivo = u"Rejeicao: Solicitacao fora de prazo, a NF-e nao esta mais "
                                 "disponivel para download"_s;
            } else if (record.situation == 101) {
                answer.cStat = 653;
                answer.xMotivo = MOTIVO_653;
            } else if (record.situation == 110) {
                answer.cStat = 654;
                answer.xMotivo = u"Rejeicao: NF-e Denegada, arquivo indisponivel para download"_s;
            } else {
                const bool issuer = record.issuerCnpj == party;
                const bool dest = record.destCnpj == party;
                const bool carrier = !record.transporterCnpj.isEmpty()
                                     && record.transporterCnpj == party;
                if (!issuer && !dest && !carrier) {
                    answer.cStat = 640;
                    answer.xMotivo = u"Rejeicao: CNPJ/CPF do interessado nao possui permissao para "
                                     "consultar esta NF-e"_s;
                } else {
                    // The NSU of the branch's distribution document for this key, 0 when the
                    // branch has none.
                    qint64 docNsu = 0;
                    for (const DistDocument &doc : docs) {
                        if (doc.key == key) {
                            docNsu = doc.nsu;
                            break;
                        }
                    }
                    // The issuer, the carrier, or a recipient that has manifested gets the full
                    // procNFe; any other recipient gets the resNFe summary.
                    const bool full = issuer || carrier || branch.manifested.contains(key);
                    const QByteArray xml = full ? procNFeFor(record) : summaryFor(record);
                    const QString schema = full ? schemaOfProcNFe(xml) : u"resNFe_v1.01.xsd"_s;
                    answer.cStat = 138;
                    answer.xMotivo = u"Documento localizado"_s;
                    answer.docs << DistDocument{docNsu, schema, xml, key};
                }
            }
        }
    }

    // The NSU range of the documents, -1 when there are none, so takeFaults can match faults tied
    // to NSUs.
    const qint64 from = answer.docs.isEmpty() ? -1 : answer.docs.first().nsu;
    const qint64 to = answer.docs.isEmpty() ? -1 : answer.docs.last().nsu;
    FaultOutcome faults = takeFaults(call.service, party, requestAll, requestNumber, from, to);
    // A forced status empties the documents but keeps the ultNSU and maxNSU worked out above.
    if (faults.forced) {
        answer.cStat = faults.forced->cStat;
        answer.xMotivo = faults.forced->xMotivo;
        answer.docs.clear();
        call.faults << describeFault(*faults.forced);
    }
    // Only for a key query that found a document: the first other NF-e for which procNFeFor gives
    // XML replaces it.
    if (faults.foreignDocument && consCh && answer.cStat == 138) {
        // Another NF-e's full document under the requested key's answer.
        for (auto it = scenario.nfes.cbegin(); it != scenario.nfes.cend(); ++it) {
            const QByteArray xml = it.key() != key ? procNFeFor(it.value()) : QByteArray();
            if (xml.isEmpty())
                continue;
            answer.docs = {DistDocument{0, schemaOfProcNFe(xml), xml, it.key()}};
            call.faults << u"foreignDocument"_s;
            break;
        }
    }
    // A transport fault or forced status leaves lastUltNsu, the block and the key quota unchanged,
    // so a retry meets the same state.
    const bool committed = !faults.transport && !faults.forced;
    if (committed) {
        // The answer echoes the request's ultNSU and neither advances nor blocks, so the client
        // gets the same batch again.
        if (faults.stuck && distNsu && !answer.docs.isEmpty()) {
            answer.ultNsu = ultNsuText.toLongLong();
            advanceTo = -1;
            block = false;
            call.faults << u"stuckUltNsu"_s;
        }
        if (advanceTo >= 0)
            state.lastUltNsu = advanceTo;
        // A 138 batch that stops short of maxNsu clears any earlier block; a 589 leaves
        // blockedUntil as it was.
        if (block && scenario.windowSeconds > 0)
            state.blockedUntil = now.addSecs(scenario.windowSeconds);
        else if (distNsu && answer.cStat == 138)
            state.blockedUntil = {};
        // A committed key query is counted even when refused with 656 for the limit.
        if (keyQuery)
            state.keyQueries << now;
    }
    if (faults.poison)
        call.faults << u"poisonDocZip"_s;

    call.cStat = answer.cStat;
    call.xMotivo = answer.xMotivo;
    call.items = static_cast<int>(answer.docs.size());
    if (answer.ultNsu >= 0)
        call.ultNsu = nsu15(answer.ultNsu);
    if (answer.maxNsu >= 0)
        call.maxNsu = nsu15(answer.maxNsu);
    const HttpReply reply
        = wrap(cte,
               soap.version,
               retDistDFeInt(cte, tpAmb, now, answer, faults.poison ? faults.poisonNsu : -1));
    // Transport faults and delay act last, on the complete envelope.
    return withTransportFaults(call, faults, soap.version, reply);
}

} // namespace fakesefaz
