// The SEFAZ-RS accounting integration service and the direct download of an NF-e by URL.

#include "authority_p.h"
#include "common/textutil.h"
#include "xmldsig.h"

#include <libxml/tree.h>

using namespace Qt::StringLiterals;

namespace fakesefaz {

namespace {

// Characters 20 and 21 hold the model, after cUF (2), year and month (4) and the CNPJ (14).
QString modelOf(const QString &key)
{
    return key.mid(20, 2);
}

} // namespace

// Answers distNFeRS or distCTeRS. It reads the request, logs its fields into call, and checks the
// schema and then the CNPJ root. After that it returns up to batchSize documents whose NSU is
// above ultNSU, gzipped and Base64-encoded. The SOAP reply is built last, so that configured
// faults can alter the status or the transport.
HttpReply Authority::Private::rsIntegration(Call &call, const SoapMessage &soap, bool cte)
{
    const char *ns = cte ? NS_CTE : NS_NFE;
    xmlNode *payload = findDescendant(soap.body, cte ? "distCTeRS" : "distNFeRS", ns);
    xmlNode *solRel = firstChildElement(payload, "solRel", ns);
    const QString cnpj = childText(payload, "CNPJ", ns);
    const QString model = childText(payload, "mod", ns);
    const QString tpAmb = childText(payload, "tpAmb", ns);
    // An indicator that is missing or not numeric reads as 0, and 0 excludes that side of the
    // filter below.
    const int indXml = childText(solRel, "indXML", ns).toInt();
    const int indEmit = childText(solRel, "indEmit", ns).toInt();
    const int indDest = childText(solRel, cte ? "indToma" : "indDest", ns).toInt();
    const QString ultText = childText(solRel, "ultNSU", ns);
    call.fields.insert(u"CNPJ"_s, cnpj);
    call.fields.insert(u"mod"_s, model);
    call.fields.insert(u"indXML"_s, indXml);
    call.fields.insert(u"indEmit"_s, indEmit);
    call.fields.insert(cte ? u"indToma"_s : u"indDest"_s, indDest);
    call.fields.insert(u"ultNSU"_s, ultText);

    int cStat = 118;
    QString motive = u"Consulta realizada com sucesso"_s;
    QByteArray batch;
    // ultNSURet starts at the requested NSU, so it is echoed unchanged when nothing newer is
    // returned.
    qint64 last = ultText.toLongLong();
    if (!payload || !solRel || !common::isDigits(cnpj, 14) || !common::isDigits(ultText, -1)
        || !common::isDigits(model, 2)) {
        cStat = 215;
        motive = u"Rejeicao: Falha no schema XML"_s;
    } else if (cnpjRoot(cnpj) != cnpjRoot(call.client.cnpj)) {
        cStat = 593;
        motive = u"Rejeicao: CNPJ-Base consultado difere do CNPJ-Base do Certificado Digital"_s;
    } else {
        // A sequence of the scenario is served as it is; otherwise the service numbers its own
        // per CNPJ and model: the full documents and events of the branch, filtered by the issuer
        // / recipient indicators.
        const BranchScenario branch = scenario.branches.value(cnpj);
        QList<RsElement> sequence;
        // A scenario-provided sequence is served unchanged, with its own NSUs and end-marker
        // flags.
        if (branch.rs.contains(model)) {
            sequence = branch.rs.value(model).values();
        } else {
            const QMap<qint64, DistDocument> &docs = cte ? branch.cte : branch.nfe;
            qint64 rsNsu = 0;
            for (const DistDocument &doc : docs) {
                const QString kind = doc.schema.section(u'_', 0, 0).toLower();
                // Only proc schemas of the requested model pass this filter. "procNFe_v4.00.xsd"
                // becomes "procnfe" and is kept; "resNFe_v1.01.xsd" becomes "resnfe" and is
                // skipped. Events pass too, through "proceventonfe".
                if (!kind.startsWith(u"proc"_s) || doc.key.size() != 44 || modelOf(doc.key) != model)
                    continue;
                // This compares the full CNPJ, not the root, so notes from another branch of the
                // same company count as received.
                const bool issuedByBranch = doc.key.mid(6, 14) == cnpj;
                if ((issuedByBranch && indEmit == 0) || (!issuedByBranch && indDest == 0))
                    continue;
                // The numbering restarts at 1 on every request and is dense over the filtered
                // documents, so it is independent of the distribution NSUs.
                sequence.append(RsElement{++rsNsu, doc.schema, doc.xml, doc.key, false});
            }
        }
        int taken = 0;
        for (const RsElement &element : std::as_const(sequence)) {
            // continue keeps the scan going but adds nothing once the batch is full.
            if (element.nsu <= last || taken >= scenario.batchSize)
                continue;
            ++taken;
            // Attributes in the order the service writes them: NSU, chAcesso, schema.
            const QByteArray start = "<proc NSU=\"" + QByteArray::number(element.nsu)
                                     + "\" chAcesso=\"" + xmlEscapeAttribute(element.key)
                                     + "\" schema=\"" + xmlEscapeAttribute(element.schema) + '"';
            // When indXML is not 1, only the reference element is sent. withoutEndMarker leaves
            // the closing tag off.
            if (indXml != 1)
                batch += start + "/>";
            else if (element.withoutEndMarker)
                batch += start + '>' + element.xml;
            else
                batch += start + '>' + element.xml + "</proc>";
            // With ultNSU 0, batchSize 2 and NSUs 1 to 5, elements 1 and 2 are returned and
            // ultNSURet is 2.
            last = element.nsu;
        }
        call.items = taken;
        if (taken == 0) {
            cStat = 137;
            motive = u"Nenhum documento localizado"_s;
        }
    }
    // Fault rules may replace cStat and the motive. A forced fault drops the batch, so no
    // documents accompany that answer.
    const FaultOutcome faults = takeAnswerFaults(call, cnpj, cStat, motive);
    if (faults.forced)
        batch.clear();
    call.cStat = cStat;
    call.xMotivo = motive;
    call.ultNsu = QString::number(last);
    const QByteArray root = cte ? "retDistCTeRS" : "retDistNFeRS";
    QByteArray ret = "<" + root + " versao=\"1.00\" xmlns=\"" + QByteArray(ns) + "\"><tpAmb>"
                     + xmlEscape(tpAmb.isEmpty() ? u"1"_s : tpAmb)
                     + "</tpAmb><verAplic>RS20240601</verAplic><cStat>" + QByteArray::number(cStat)
                     + "</cStat><xMotivo>" + xmlEscape(motive) + "</xMotivo><dhResp>"
                     + fiscalDateTime(call.now).toLatin1()
                     + "</dhResp>"
                     // The service echoes the request before its answer.
                     + "<CNPJ>" + xmlEscape(cnpj) + "</CNPJ><mod>" + xmlEscape(model)
                     + "</mod><solRel><indXML>" + QByteArray::number(indXml) + "</indXML><indEmit>"
                     + QByteArray::number(indEmit) + "</indEmit><" + (cte ? "indToma" : "indDest")
                     + '>' + QByteArray::number(indDest) + "</" + (cte ? "indToma" : "indDest")
                     + "><ultNSU>" + xmlEscape(ultText) + "</ultNSU></solRel><ultNSURet>"
                     + QByteArray::number(last) + "</ultNSURet>";
    if (!batch.isEmpty())
        ret += "<loteDistComp>" + gzipCompress(batch).toBase64() + "</loteDistComp>";
    ret += "</" + root + ">";
    const QByteArray op = cte ? "cteIntegracaoContab" : "nfeIntegracaoContab";
    const QByteArray wsdl = cte ? "http://www.portalfiscal.inf.br/cte/wsdl/CTeIntegracao"
                                : "http://www.portalfiscal.inf.br/nfe/wsdl/NFeIntegracao";
    HttpReply reply = soapReply(soap.version,
                                "<" + op + "Response xmlns=\"" + wsdl + "\"><" + op + "Result>"
                                    + ret + "</" + op + "Result></" + op + "Response>");
    return withTransportFaults(call, faults, soap.version, reply);
}

HttpReply Authority::Private::directDownload(Call &call, const QString &key)
{
    call.fields.insert(u"chNFe"_s, key);
    // Other methods are refused before lookup and return here, before the request is counted or
    // any fault is applied.
    if (call.http.method != "GET" && call.http.method != "POST")
        return htmlReply(405, u"405 - Method not allowed"_s, u"Use GET ou POST."_s);
    // value() yields a default record with an empty key when none exists, which leads to the 404
    // branch.
    const NFeRecord record = scenario.nfes.value(key);
    const QString root = cnpjRoot(call.client.cnpj);
    HttpReply reply;
    if (record.key.isEmpty()) {
        reply = htmlReply(404,
                          u"Documento não encontrado"_s,
                          u"Nenhuma NF-e com a chave informada."_s);
    } else if (cnpjRoot(record.issuerCnpj) != root && cnpjRoot(record.destCnpj) != root
               && (record.transporterCnpj.isEmpty() || cnpjRoot(record.transporterCnpj) != root)) {
        reply = htmlReply(403,
                          u"Acesso negado"_s,
                          u"O certificado apresentado não tem permissão para esta NF-e."_s);
    } else if (record.downloadHtmlPage) {
        // The portal's refusal page: HTTP 200, HTML, and the word a naive check looks for.
        reply = htmlReply(200,
                          u"Consulta da NF-e"_s,
                          u"Não foi possível validar o SignatureValue do documento. Digite "
                          "novamente o código da imagem."_s);
    } else if (record.situation != 100) {
        // Any situation other than 100, such as 101 after a cancellation, is refused here.
        reply = htmlReply(410,
                          u"NF-e indisponível"_s,
                          u"NF-e cancelada ou denegada, arquivo indisponível para download."_s);
    } else {
        // A signed document is built once per key and cached. When it cannot be signed, the
        // unsigned procNFeFor output is served instead.
        QByteArray xml = signedDownloads.value(key);
        if (xml.isEmpty() && record.data && issuer) {
            auto signedNFe
                = signElement(buildNFe(*record.data), "infNFe", issuer->keyPem, issuer->certPem);
            if (signedNFe)
                xml = wrapProcNFe(*signedNFe, *record.data);
            signedDownloads.insert(key, xml);
        }
        if (xml.isEmpty())
            xml = procNFeFor(record);
        reply.contentType = "application/xml; charset=utf-8";
        reply.body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + xml;
        call.items = 1;
    }
    // The request is counted after the reply is built, so fault rules see this request's number.
    const int requestNumber = countRequest(call.service, call.client.cnpj);
    const FaultOutcome faults = takeFaults(call.service,
                                           call.client.cnpj,
                                           requestCounts.value(call.service),
                                           requestNumber,
                                           -1,
                                           -1);
    return withTransportFaults(call, faults, 12, reply);
}

} // namespace fakesefaz
