/*
 * Builds and reads the situation query, which asks the tax authority for the state of one NF-e or
 * CT-e by its access key. buildConsSitNFe and buildConsSitCTe check the version and key and write
 * the consSit message. consSitNFeCall and consSitCTeCall wrap that message in the SOAP 1.2
 * envelope and action of the service generation the version selects. parseRetConsSitNFe and
 * parseRetConsSitCTe read the retConsSit payload into a SituationAnswer. The NF-e and CT-e paths
 * differ only in the element names and namespaces they pass to shared helpers.
 */
#include "sefaz/situacao.h"

#include "common/fiscalids.h"
#include "common/textutil.h"
#include "sefaz/fields.h"
#include "sefaz/soap.h"
#include "sefaz/xmlutil.h"

using namespace Qt::StringLiterals;

namespace sefaz {

namespace {

// WSDL namespaces of the service generations: the ...4 and ...V4 ones serve version 4.00, and the
// others serve the older NF-e 3.10 and CT-e 3.00 calls.
constexpr char NFE_CONSULTA4_NS[] = "http://www.portalfiscal.inf.br/nfe/wsdl/NFeConsultaProtocolo4";
constexpr char NFE_CONSULTA2_NS[] = "http://www.portalfiscal.inf.br/nfe/wsdl/NfeConsulta2";
constexpr char CTE_CONSULTA4_NS[] = "http://www.portalfiscal.inf.br/cte/wsdl/CTeConsultaV4";
constexpr char CTE_CONSULTA_NS[] = "http://www.portalfiscal.inf.br/cte/wsdl/CteConsulta";

Result<QByteArray> buildConsSit(const char *root,
                                const char *ns,
                                const char *keyTag,
                                const QString &chave,
                                Environment environment,
                                const QString &versao,
                                const QStringList &versions)
{
    // The version is checked before the key, so a bad version is reported even when the key is
    // also bad. The key is trimmed and must pass AccessKey::isWellFormed before it is inserted
    // unescaped.
    if (!versions.contains(versao))
        return fail(u"Versão da consulta de situação não suportada: %1"_s.arg(versao));
    const QString key = chave.trimmed();
    if (!common::AccessKey::isWellFormed(key))
        return fail(u"Chave \"%1\" inválida."_s.arg(key));
    // tpAmb is the enumerator's numeric value, so Production writes <tpAmb>1</tpAmb> and
    // Homologation writes 2. Placeholder %5 names the key element in both its opening and closing
    // tags.
    return u"<%1 xmlns=\"%2\" versao=\"%3\"><tpAmb>%4</tpAmb><xServ>CONSULTAR</xServ>"
           "<%5>%6</%5></%1>"_s
               .arg(QString::fromLatin1(root),
                    QString::fromLatin1(ns),
                    versao,
                    QString::number(static_cast<int>(environment)),
                    QString::fromLatin1(keyTag),
                    key)
               .toUtf8();
}

WsResult<SituationAnswer> parseRetConsSit(const QByteArray &payload,
                                          const char *ns,
                                          const char *root,
                                          const char *keyTag,
                                          const char *protocol)
{
    const QString rootName = QString::fromLatin1(root);
    auto doc = xml::parse(payload, u"A resposta da consulta de situação"_s);
    if (!doc)
        return wsFail(WsError::Code::BadAnswer, doc.error());
    // The answer element must be in the data namespace ns; a parse failure or a missing element is
    // a BadAnswer.
    xmlNode *ret = xml::find(xmlDocGetRootElement(doc->get()), ns, root);
    if (!ret)
        return wsFail(WsError::Code::BadAnswer, u"Resposta sem o elemento %1."_s.arg(rootName));
    SituationAnswer answer;
    answer.versao = xml::attribute(ret, "versao");
    answer.tpAmb = xml::text(xml::child(ret, "tpAmb"));
    answer.verAplic = xml::text(xml::child(ret, "verAplic"));
    bool ok = false;
    // cStat is the only checked child and must parse as an integer. Any value, rejection codes
    // included, yields an answer for the caller to judge.
    answer.cStat = xml::text(xml::child(ret, "cStat")).toInt(&ok);
    if (!ok)
        return wsFail(WsError::Code::BadAnswer, u"Resposta %1 sem cStat válido."_s.arg(rootName));
    answer.xMotivo = xml::text(xml::child(ret, "xMotivo"));
    answer.cUF = xml::text(xml::child(ret, "cUF"));
    answer.chave = xml::text(xml::child(ret, keyTag));
    answer.dhRecbto = parseFiscalDateTime(xml::text(xml::child(ret, "dhRecbto")));
    // Protocol fields stay empty or zero unless the infProt of the protocol element is found.
    // protCStat becomes 0 when it is not a number. A key missing at the top level is taken from
    // infProt.
    if (xmlNode *infProt = xml::child(xml::child(ret, protocol), "infProt")) {
        answer.nProt = xml::text(xml::child(infProt, "nProt"));
        answer.protCStat = xml::text(xml::child(infProt, "cStat")).toInt();
        answer.protXMotivo = xml::text(xml::child(infProt, "xMotivo"));
        if (answer.chave.isEmpty())
            answer.chave = xml::text(xml::child(infProt, keyTag));
    }
    // Kept as the answer element serialised on its own.
    answer.xml = xml::serialize(ret);
    return answer;
}

} // namespace

Result<QByteArray> buildConsSitNFe(const QString &chave,
                                   Environment environment,
                                   const QString &versao)
{
    // NF-e accepts 3.10 and 4.00, with root consSitNFe and key element chNFe in the NF-e data
    // namespace.
    return buildConsSit("consSitNFe",
                        NFE_NS,
                        "chNFe",
                        chave,
                        environment,
                        versao,
                        {u"3.10"_s, u"4.00"_s});
}

Result<QByteArray> buildConsSitCTe(const QString &chave,
                                   Environment environment,
                                   const QString &versao)
{
    // CT-e accepts 3.00 and 4.00, with root consSitCTe and key element chCTe in the CT-e data
    // namespace.
    return buildConsSit("consSitCTe",
                        CTE_NS,
                        "chCTe",
                        chave,
                        environment,
                        versao,
                        {u"3.00"_s, u"4.00"_s});
}

SoapCall consSitNFeCall(const QByteArray &consSitNFe, const QString &versao, int cUF)
{
    // Only the exact string "4.00" selects the newer service, which takes no header. Any other
    // version uses NfeConsulta2 with a cabecMsg carrying cUF and the version, plus the action
    // nfeConsultaNF2.
    if (versao == u"4.00"_s)
        return {buildSoap12Envelope(wsdlElement("nfeDadosMsg", NFE_CONSULTA4_NS, consSitNFe)),
                QString::fromLatin1(NFE_CONSULTA4_NS) + u"/nfeConsultaNF"_s};
    return {buildSoap12Envelope(wsdlElement("nfeDadosMsg", NFE_CONSULTA2_NS, consSitNFe),
                                cabecMsg("nfeCabecMsg", NFE_CONSULTA2_NS, cUF, versao)),
            QString::fromLatin1(NFE_CONSULTA2_NS) + u"/nfeConsultaNF2"_s};
}

SoapCall consSitCTeCall(const QByteArray &consSitCTe, const QString &versao, int cUF)
{
    // Both CT-e generations use the action name cteConsultaCT and differ only in namespace and
    // header.
    if (versao == u"4.00"_s)
        return {buildSoap12Envelope(wsdlElement("cteDadosMsg", CTE_CONSULTA4_NS, consSitCTe)),
                QString::fromLatin1(CTE_CONSULTA4_NS) + u"/cteConsultaCT"_s};
    return {buildSoap12Envelope(wsdlElement("cteDadosMsg", CTE_CONSULTA_NS, consSitCTe),
                                cabecMsg("cteCabecMsg", CTE_CONSULTA_NS, cUF, versao)),
            QString::fromLatin1(CTE_CONSULTA_NS) + u"/cteConsultaCT"_s};
}

WsResult<SituationAnswer> parseRetConsSitNFe(const QByteArray &retConsSitNFe)
{
    return parseRetConsSit(retConsSitNFe, NFE_NS, "retConsSitNFe", "chNFe", "protNFe");
}

WsResult<SituationAnswer> parseRetConsSitCTe(const QByteArray &retConsSitCTe)
{
    return parseRetConsSit(retConsSitCTe, CTE_NS, "retConsSitCTe", "chCTe", "protCTe");
}

} // namespace sefaz
