// NfeConsultaDest 1.01, the national destinadas query the authority has since switched off: the
// NF-e summaries of a CNPJ by NSU, answered from the branch's resNFe distribution documents.

#include "authority_p.h"
#include "common/textutil.h"
#include "fiscalkeys.h"

#include <libxml/tree.h>

using namespace Qt::StringLiterals;

namespace fakesefaz {

namespace {

// Namespace of both the nfeConsultaNFDestResult wrapper in the reply and the nfeCabecMsg header
// read from the request.
inline constexpr char WSDL_CONSULTA_DEST[]
    = "http://www.portalfiscal.inf.br/nfe/wsdl/NfeConsultaDest";

// Reads an element's text by searching the UTF-8 decoded bytes for the literal strings <tag> and
// </tag>, without parsing; an element written with a prefix or attributes is not what it searches
// for.
QString between(const QByteArray &xml, const char *tag)
{
    const QString name = QString::fromLatin1(tag);
    return common::TextoEntreTags(QString::fromUtf8(xml), u'<' + name + u'>', u"</"_s + name + u'>');
}

// Only the value is escaped, so the name must be a literal tag name.
QByteArray el(const char *name, const QString &value)
{
    return QByteArray("<") + name + '>' + xmlEscape(value) + "</" + name + '>';
}

// The 1.01 summary of the destinadas query from a distribution resNFe (which carries dhEmi, not
// dEmi, and no cSitConf).
QByteArray resNFeDest(const DistDocument &doc)
{
    // The emitter is given by CNPJ when the source summary has one, otherwise by CPF, never both.
    // dhEmi such as YYYY-MM-DDThh:mm:ss-03:00 is cut to its first 10 characters for dEmi, and
    // dhRecbto to 19, which drops the offset.
    const QString cnpj = between(doc.xml, "CNPJ");
    return "<ret><resNFe NSU=\"" + QByteArray::number(doc.nsu) + "\">"
           + el("chNFe", between(doc.xml, "chNFe"))
           + (cnpj.isEmpty() ? el("CPF", between(doc.xml, "CPF")) : el("CNPJ", cnpj))
           + el("xNome", between(doc.xml, "xNome")) + el("IE", between(doc.xml, "IE"))
           + el("dEmi", between(doc.xml, "dhEmi").left(10)) + el("tpNF", between(doc.xml, "tpNF"))
           + el("vNF", between(doc.xml, "vNF")) + el("digVal", between(doc.xml, "digVal"))
           + el("dhRecbto", between(doc.xml, "dhRecbto").left(19))
           + el("cSitNFe", between(doc.xml, "cSitNFe")) + el("cSitConf", u"0"_s)
           + "</resNFe></ret>";
}

} // namespace

// Checks the request, then lists the branch's resNFe documents above ultNSU, at most batchSize of
// them. It answers 138 with items, 137 with none, 215 on schema failure or 593 for another CNPJ
// root. Programmed faults may then replace the status before the reply is wrapped in SOAP.
HttpReply Authority::Private::consultaDest(Call &call, const SoapMessage &soap)
{
    xmlNode *payload = findDescendant(soap.body, "consNFeDest", NS_NFE);
    const QString tpAmb = childText(payload, "tpAmb", NS_NFE);
    const QString cnpj = childText(payload, "CNPJ", NS_NFE);
    const QString ultText = childText(payload, "ultNSU", NS_NFE);
    call.fields.insert(u"CNPJ"_s, cnpj);
    call.fields.insert(u"ultNSU"_s, ultText);
    call.fields.insert(u"indNFe"_s, childText(payload, "indNFe", NS_NFE));
    call.fields.insert(u"indEmi"_s, childText(payload, "indEmi", NS_NFE));
    // The header sits in the SOAP Header, outside Body, so the search starts at the root element;
    // cUF and versaoDados are only logged and never change the answer.
    xmlNode *header = findDescendant(soap.doc ? xmlDocGetRootElement(soap.doc.get()) : nullptr,
                                     "nfeCabecMsg",
                                     WSDL_CONSULTA_DEST);
    call.fields.insert(u"cUF"_s, childText(header, "cUF", WSDL_CONSULTA_DEST));
    call.fields.insert(u"versaoDados"_s, childText(header, "versaoDados", WSDL_CONSULTA_DEST));

    // Starts at 138 and is lowered by the branches below; last stays -1 and taken 0 unless
    // documents are found, which leaves out ultNSU and the items.
    int cStat = 138;
    QString motive = u"Documento localizado para o destinatario"_s;
    QByteArray items;
    QString indCont;
    qint64 last = -1;
    int taken = 0;
    // Hand checks before the XSD: versao exactly 1.01, CNPJ of 14 digits, ultNSU of digits and at
    // most 15 of them, so toLongLong below stays in range.
    if (!payload || attribute(payload, "versao") != u"1.01"_s || !common::isDigits(cnpj, 14)
        || !common::isDigits(ultText) || ultText.size() > 15) {
        cStat = 215;
        motive = u"Rejeicao: Falha no schema XML"_s;
    } else if (auto valid = validate(payload, u"nfe-consdest-v1.01/consNFeDest_v1.01.xsd"_s);
               !valid) {
        call.fields.insert(u"schemaError"_s, valid.error());
        cStat = 215;
        motive = u"Rejeicao: Falha no schema XML"_s;
    } else if (cnpjRoot(cnpj) != cnpjRoot(call.client.cnpj)) {
        cStat = 593;
        motive = u"Rejeicao: CNPJ-Base consultado difere do CNPJ-Base do Certificado Digital"_s;
    } else {
        const qint64 ult = ultText.toLongLong();
        // A CNPJ with no branch in the scenario gives an empty map, so the loop finds nothing and
        // the answer is 137.
        const BranchScenario branch = scenario.branches.value(cnpj);
        bool more = false;
        // upperBound skips ult itself: with ult 5 and NSUs 3, 5, 6, 9 the loop starts at 6.
        // Documents whose schema prefix before the first underscore is not resNFe are skipped;
        // they neither fill the batch nor move last.
        for (auto it = branch.nfe.upperBound(ult); it != branch.nfe.end(); ++it) {
            if (it->schema.section(u'_', 0, 0).compare(u"resNFe"_s, Qt::CaseInsensitive) != 0)
                continue;
            // The check runs before adding, so with batchSize 2 and three resNFe, two are sent and
            // indCont is 1.
            if (taken >= scenario.batchSize) {
                more = true;
                break;
            }
            items += resNFeDest(*it);
            last = it->nsu;
            ++taken;
        }
        indCont = more ? u"1"_s : u"0"_s;
        if (taken == 0) {
            cStat = 137;
            motive = u"Nenhum documento localizado para o destinatario"_s;
        }
    }
    // A forced status replaces cStat and motive; the items, indCont and ultNSU are then dropped
    // below.
    const FaultOutcome faults = takeAnswerFaults(call, cnpj, cStat, motive);
    if (faults.forced)
        items.clear();
    call.cStat = cStat;
    call.xMotivo = motive;
    call.items = faults.forced ? 0 : taken;
    QByteArray ret = "<retConsNFeDest xmlns=\"" + QByteArray(NS_NFE) + "\" versao=\"1.01\">"
                     + el("tpAmb", tpAmb.isEmpty() ? u"1"_s : tpAmb) + el("verAplic", u"1.0.0"_s)
                     + el("cStat", QString::number(cStat)) + el("xMotivo", motive)
                     + el("dhResp", fiscalDateTime(call.now).left(19));
    if (!indCont.isEmpty() && !faults.forced)
        ret += el("indCont", indCont);
    if (faults.stuck && !faults.forced) {
        // A service that keeps saying there is more without moving on.
        call.faults << describeFault(Fault{Fault::Kind::StuckUltNsu});
        // ultNSU is set back to the request's and indCont becomes 1, so a client paging on indCont
        // asks for the same page again.
        last = ultText.toLongLong();
        ret.replace("<indCont>0</indCont>", "<indCont>1</indCont>");
    }
    // ultNSU is sent only when positive, so a 137 answer, or a stuck answer to ultNSU 0, has none.
    if (last > 0 && !faults.forced) {
        ret += el("ultNSU", QString::number(last));
        call.ultNsu = QString::number(last);
    }
    ret += items + "</retConsNFeDest>";
    HttpReply reply = soapReply(soap.version,
                                "<nfeConsultaNFDestResult xmlns=\"" + QByteArray(WSDL_CONSULTA_DEST)
                                    + "\">" + ret + "</nfeConsultaNFDestResult>");
    // Transport faults and delay act last, on the complete envelope.
    return withTransportFaults(call, faults, soap.version, reply);
}

} // namespace fakesefaz
