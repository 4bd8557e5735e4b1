/*
 * Builds the NF-e destined-documents query (consNFeDest, version 1.01), wraps it in a SOAP 1.2
 * call, and reads the retConsNFeDest answer. buildConsNFeDest validates the CNPJ, the last NSU and
 * both indicators before writing the XML; consNFeDestCall adds the envelope, header and SOAP
 * action; parseRetConsNFeDest checks the root and cStat, then turns each ret element into an item
 * through readItem.
 */
#include "sefaz/consultadest.h"

#include "common/textutil.h"
#include "sefaz/fields.h"
#include "sefaz/xmlutil.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace sefaz {

namespace {

// Upper bound for ultNSU; "1234567890123456" (16 digits) is rejected.
constexpr qsizetype MAX_NSU_DIGITS = 15;

// The first element child of ret is the summary; its local name picks the type. A ret with no
// element child gives a default item.
ConsNFeDestItem readItem(xmlNode *ret)
{
    ConsNFeDestItem item;
    xmlNode *res = nullptr;
    for (xmlNode *c = ret->children; c; c = c->next) {
        if (c->type == XML_ELEMENT_NODE) {
            res = c;
            break;
        }
    }
    if (!res)
        return item;
    const QString name = xml::localName(res);
    // Unknown summary names become Outro, and their fields are still read.
    item.tipo = name == u"resNFe"_s    ? ConsNFeDestItem::Tipo::ResNFe
                : name == u"resCanc"_s ? ConsNFeDestItem::Tipo::ResCanc
                : name == u"resCCe"_s  ? ConsNFeDestItem::Tipo::ResCCe
                                       : ConsNFeDestItem::Tipo::Outro;
    item.nsu = xml::attribute(res, "NSU").trimmed();
    item.chNFe = xml::text(xml::child(res, "chNFe"));
    item.cnpj = xml::text(xml::child(res, "CNPJ"));
    // A CPF stands in when no CNPJ text is found.
    if (item.cnpj.isEmpty())
        item.cnpj = xml::text(xml::child(res, "CPF"));
    item.xNome = xml::text(xml::child(res, "xNome"));
    item.tpNF = xml::text(xml::child(res, "tpNF"));
    bool ok = false;
    const double vNF = xml::text(xml::child(res, "vNF")).toDouble(&ok);
    item.vNF = ok ? std::round(vNF * 10000.0) / 10000.0 : 0.0;
    item.cSitNFe = xml::text(xml::child(res, "cSitNFe"));
    return item;
}

} // namespace

Result<QByteArray> buildConsNFeDest(Environment environment,
                                    const QString &cnpj,
                                    const QString &ultNSU,
                                    const QString &indNFe,
                                    const QString &indEmi)
{
    const QString party = cnpj.trimmed();
    // Exactly 14 digits after trimming; the error quotes at most 40 characters of the input.
    if (!common::isDigits(party, 14))
        return fail(u"CNPJ do destinatário inválido: \"%1\"."_s.arg(party.left(40)));
    const QString nsu = ultNSU.trimmed();
    if (!common::isDigits(nsu) || nsu.size() > MAX_NSU_DIGITS)
        return fail(u"ultNSU inválido: \"%1\" (de 1 a 15 dígitos)."_s.arg(nsu.left(40)));
    const auto flag = [](const QString &value, const QStringList &allowed) {
        return allowed.contains(value.trimmed());
    };
    // indNFe must be 0, 1 or 2 and indEmi 0 or 1, compared after trimming; the trimmed values are
    // what the XML receives.
    if (!flag(indNFe, {u"0"_s, u"1"_s, u"2"_s}) || !flag(indEmi, {u"0"_s, u"1"_s}))
        return fail(
            u"Indicadores da consulta inválidos (indNFe %1, indEmi %2)."_s.arg(indNFe, indEmi));
    // Every inserted value has been checked to be digits, and tpAmb is the environment's numeric
    // value; the text is returned as UTF-8.
    return (u"<consNFeDest xmlns=\"%1\" versao=\"1.01\"><tpAmb>%2</tpAmb>"
            "<xServ>CONSULTAR NFE DEST</xServ><CNPJ>%3</CNPJ><indNFe>%4</indNFe>"
            "<indEmi>%5</indEmi><ultNSU>%6</ultNSU></consNFeDest>"_s)
        .arg(QString::fromLatin1(NFE_NS),
             QString::number(static_cast<int>(environment)),
             party,
             indNFe.trimmed(),
             indEmi.trimmed(),
             nsu)
        .toUtf8();
}

// cUF and version 1.01 go into nfeCabecMsg; the SOAP action is the service namespace plus
// "/nfeConsultaNFDest".
SoapCall consNFeDestCall(const QByteArray &consNFeDest, int cUF)
{
    return {buildSoap12Envelope(wsdlElement("nfeDadosMsg", NFE_CONSULTA_DEST_NS, consNFeDest),
                                cabecMsg("nfeCabecMsg", NFE_CONSULTA_DEST_NS, cUF, u"1.01"_s)),
            QString::fromLatin1(NFE_CONSULTA_DEST_NS) + u"/nfeConsultaNFDest"_s};
}

WsResult<ConsNFeDestAnswer> parseRetConsNFeDest(const QByteArray &retConsNFeDest)
{
    // Unparsable XML is reported as BadAnswer, not as a transport error.
    auto doc = xml::parse(retConsNFeDest, u"A resposta da consulta de NF-e destinadas"_s);
    if (!doc)
        return wsFail(WsError::Code::BadAnswer, doc.error());
    // The root must be retConsNFeDest in the NF-e namespace; another root fails the whole answer.
    xmlNode *root = xml::find(xmlDocGetRootElement(doc->get()), NFE_NS, "retConsNFeDest");
    if (!root)
        return wsFail(WsError::Code::BadAnswer,
                      u"Resposta sem o elemento retConsNFeDest (namespace %1)."_s.arg(
                          QString::fromLatin1(NFE_NS)));
    ConsNFeDestAnswer answer;
    answer.versao = xml::attribute(root, "versao");
    answer.tpAmb = xml::text(xml::child(root, "tpAmb"));
    answer.verAplic = xml::text(xml::child(root, "verAplic"));
    // A missing or invalid cStat fails the answer; the other header fields stay empty when absent.
    const auto cStat = answerCStat(xml::text(xml::child(root, "cStat")),
                                   u"da consulta de NF-e destinadas"_s);
    if (!cStat)
        return wsFail(WsError::Code::BadAnswer, cStat.error());
    answer.cStat = *cStat;
    answer.xMotivo = xml::text(xml::child(root, "xMotivo"));
    answer.dhResp = parseFiscalDateTime(xml::text(xml::child(root, "dhResp")));
    answer.indCont = xml::text(xml::child(root, "indCont"));
    answer.ultNSU = xml::text(xml::child(root, "ultNSU"));
    // Only direct ret children in the NF-e namespace become items, in document order; other
    // children are skipped.
    for (xmlNode *c = root->children; c; c = c->next) {
        if (xml::isElement(c, NFE_NS, "ret"))
            answer.itens.append(readItem(c));
    }
    return answer;
}

} // namespace sefaz
