// Situation queries at the authorising state: consSitNFe 4.00 and consSitCTe 4.00. The retired
// generations (3.10 / 3.00) are refused, as the real services refuse them now.

#include "authority_p.h"
#include "common/textutil.h"
#include "common/ufcodes.h"
#include "fiscalkeys.h"

#include <libxml/tree.h>

using namespace Qt::StringLiterals;

namespace fakesefaz {

namespace {

QByteArray between(const QByteArray &text, const QByteArray &open, const QByteArray &close)
{
    const qsizetype start = text.indexOf(open);
    if (start < 0)
        return {};
    const qsizetype end = text.indexOf(close, start);
    return end < 0 ? QByteArray() : text.mid(start, end + close.size() - start);
}

QString forcedMotive(int cStat)
{
    switch (cStat) {
    case 526:
        return u"Rejeicao: Ano-Mes da Chave de Acesso com atraso superior a 6 meses em relacao ao "
               "Ano-Mes atual"_s;
    case 217:
        return u"Rejeicao: NF-e nao consta na base de dados da SEFAZ"_s;
    case 100:
        return u"Autorizado o uso da NF-e"_s;
    case 101:
        return u"Cancelamento de NF-e homologado"_s;
    case 110:
        return u"Uso Denegado"_s;
    default:
        return u"Rejeicao: Situacao definida pelo cenario de teste"_s;
    }
}

} // namespace

HttpReply Authority::Private::nfeSituation(Call &call,
                                           const SoapMessage &soap,
                                           const QString &authoriser,
                                           bool nfce)
{
    xmlNode *payload = findDescendant(soap.body, "consSitNFe", NS_NFE);
    const QString versao = attribute(payload, "versao");
    const QString key = childText(payload, "chNFe", NS_NFE);
    const QString tpAmb = childText(payload, "tpAmb", NS_NFE);
    call.fields.insert(u"versao"_s, versao);
    call.fields.insert(u"chNFe"_s, key);
    call.fields.insert(u"authoriser"_s, authoriser);
    const QString cUF = key.left(2);

    int cStat = 0;
    QString motive;
    QByteArray extra;
    // Each service holds the documents of its own model only.
    const NFeRecord record = key.mid(20, 2) == (nfce ? u"65"_s : u"55"_s) ? scenario.nfes.value(key)
                                                                          : NFeRecord{};
    const QString expectedAuthoriser = nfce ? nfceAuthoriser(common::CodigoParaUF(cUF.toInt()))
                                            : nfeAuthoriser(common::CodigoParaUF(cUF.toInt()));
    if (nfce)
        call.fields.insert(u"nfce"_s, true);
    if (!payload || versao != u"4.00"_s) {
        cStat = payload ? 239 : 215;
        motive = payload ? u"Rejeicao: Cabecalho - Versao do arquivo XML nao suportada"_s
                         : u"Rejeicao: Falha no schema XML"_s;
    } else if (childText(payload, "xServ", NS_NFE) != u"CONSULTAR"_s || !common::isDigits(key, 44)
               || !(tpAmb == u"1"_s || tpAmb == u"2"_s)) {
        cStat = 215;
        motive = u"Rejeicao: Falha no schema XML"_s;
    } else if (auto valid = validate(payload, u"nfe-conssit/consSitNFe_v"_s + versao + u".xsd"_s);
               !valid) {
        call.fields.insert(u"schemaError"_s, valid.error());
        cStat = 215;
        motive = u"Rejeicao: Falha no schema XML"_s;
    } else if (!isValidAccessKey(key)) {
        cStat = 236;
        motive = u"Rejeicao: Chave de Acesso com digito verificador invalido"_s;
    } else if (expectedAuthoriser != authoriser) {
        cStat = 226;
        motive = u"Rejeicao: Codigo da UF do Emitente diverge da UF autorizadora"_s;
    } else if (scenario.forcedSituation.contains(key)) {
        cStat = scenario.forcedSituation.value(key);
        motive = forcedMotive(cStat);
    } else if (record.key.isEmpty()) {
        cStat = 217;
        motive = forcedMotive(217);
    } else {
        cStat = record.situation;
        motive = forcedMotive(cStat);
        const QByteArray proc = procNFeFor(record);
        extra = between(proc, "<protNFe", "</protNFe>");
        if (cStat == 101) {
            for (const RegisteredEvent &event : std::as_const(events)) {
                if (event.key == key && event.tpEvento == 110111)
                    extra += event.procXml;
            }
        }
    }
    const FaultOutcome faults = takeAnswerFaults(call, call.client.cnpj, cStat, motive);
    if (faults.forced)
        extra.clear();
    call.cStat = cStat;
    call.xMotivo = motive;
    const QByteArray ret
        = "<retConsSitNFe versao=\"4.00\" xmlns=\"http://www.portalfiscal.inf.br/nfe\"><tpAmb>"
          + xmlEscape(tpAmb.isEmpty() ? u"1"_s : tpAmb) + "</tpAmb><verAplic>"
          + xmlEscape(authoriser.left(8)) + "_NFE_PL009_V4</verAplic><cStat>"
          + QByteArray::number(cStat) + "</cStat><xMotivo>" + xmlEscape(motive) + "</xMotivo><cUF>"
          + xmlEscape(common::isDigits(cUF, 2) ? cUF : u"35"_s) + "</cUF><dhRecbto>"
          + fiscalDateTime(call.now).toLatin1() + "</dhRecbto>"
          + (common::isDigits(key, 44) ? "<chNFe>" + key.toLatin1() + "</chNFe>" : QByteArray())
          + extra + "</retConsSitNFe>";
    const HttpReply reply
        = soapReply(soap.version,
                    "<nfeResultMsg xmlns=\"http://www.portalfiscal.inf.br/nfe/wsdl/"
                    "NFeConsultaProtocolo4\">"
                        + ret + "</nfeResultMsg>");
    return withTransportFaults(call, faults, soap.version, reply);
}

HttpReply Authority::Private::cteSituation(Call &call,
                                           const SoapMessage &soap,
                                           const QString &authoriser)
{
    xmlNode *payload = findDescendant(soap.body, "consSitCTe", NS_CTE);
    const QString versao = attribute(payload, "versao");
    const QString key = childText(payload, "chCTe", NS_CTE);
    const QString tpAmb = childText(payload, "tpAmb", NS_CTE);
    call.fields.insert(u"versao"_s, versao);
    call.fields.insert(u"chCTe"_s, key);
    call.fields.insert(u"authoriser"_s, authoriser);
    const QString cUF = key.left(2);
    int cStat = 0;
    QString motive;
    QByteArray extra;
    const CTeRecord record = scenario.ctes.value(key);
    if (!payload || versao != u"4.00"_s) {
        cStat = payload ? 239 : 215;
        motive = payload ? u"Rejeicao: Versao do leiaute nao suportada"_s
                         : u"Rejeicao: Falha no Schema XML"_s;
    } else if (childText(payload, "xServ", NS_CTE) != u"CONSULTAR"_s || !common::isDigits(key, 44)) {
        cStat = 215;
        motive = u"Rejeicao: Falha no Schema XML"_s;
    } else if (auto valid = validate(payload,
                                     u"cte-v"_s + versao + u"/consSitCTe_v"_s + versao + u".xsd"_s);
               !valid) {
        call.fields.insert(u"schemaError"_s, valid.error());
        cStat = 215;
        motive = u"Rejeicao: Falha no Schema XML"_s;
    } else if (!isValidAccessKey(key)) {
        cStat = 236;
        motive = u"Rejeicao: Chave de Acesso invalida (Digito Verificador)"_s;
    } else if (cteAuthoriser(common::CodigoParaUF(cUF.toInt())) != authoriser) {
        cStat = 226;
        motive = u"Rejeicao: Codigo da UF do Emitente diverge da UF autorizadora"_s;
    } else if (scenario.forcedSituation.contains(key)) {
        cStat = scenario.forcedSituation.value(key);
        motive = forcedMotive(cStat);
    } else if (record.key.isEmpty() || key.mid(20, 2) != u"57"_s) {
        cStat = 217;
        motive = u"Rejeicao: CT-e nao consta na base de dados da SEFAZ"_s;
    } else {
        cStat = record.situation;
        motive = cStat == 101 ? u"Cancelamento de CT-e homologado"_s
                              : u"Autorizado o uso do CT-e"_s;
        extra = between(record.procXml, "<protCTe", "</protCTe>");
    }
    const FaultOutcome faults = takeAnswerFaults(call, call.client.cnpj, cStat, motive);
    if (faults.forced)
        extra.clear();
    call.cStat = cStat;
    call.xMotivo = motive;
    const QByteArray ret
        = "<retConsSitCTe versao=\"4.00\" xmlns=\"http://www.portalfiscal.inf.br/cte\"><tpAmb>"
          + xmlEscape(tpAmb.isEmpty() ? u"1"_s : tpAmb) + "</tpAmb><verAplic>"
          + xmlEscape(authoriser.left(8)) + "-CTe-2024</verAplic><cStat>"
          + QByteArray::number(cStat) + "</cStat><xMotivo>" + xmlEscape(motive) + "</xMotivo><cUF>"
          + xmlEscape(common::isDigits(cUF, 2) ? cUF : u"35"_s) + "</cUF>" + extra
          + "</retConsSitCTe>";
    HttpReply reply = soapReply(soap.version,
                                "<cteConsultaCTResult xmlns=\"http://www.portalfiscal.inf.br/cte/"
                                "wsdl/CTeConsultaV4\">"
                                    + ret + "</cteConsultaCTResult>");
    return withTransportFaults(call, faults, soap.version, reply);
}

HttpReply Authority::Private::retiredSituation(Call &call, const SoapMessage &soap, bool cte)
{
    xmlNode *payload = cte ? findDescendant(soap.body, "consSitCTe", NS_CTE)
                           : findDescendant(soap.body, "consSitNFe", NS_NFE);
    call.fields.insert(u"versao"_s, attribute(payload, "versao"));
    call.fields.insert(cte ? u"chCTe"_s : u"chNFe"_s,
                       childText(payload, cte ? "chCTe" : "chNFe", cte ? NS_CTE : NS_NFE));
    call.fields.insert(u"retired"_s, true);
    call.xMotivo = cte ? u"Serviço CteConsulta (consSitCTe 3.00) desativado: use CTeConsultaV4 "
                         "(versão 4.00)."_s
                       : u"Serviço NfeConsulta2 (consSitNFe 3.10) desativado: use "
                         "NFeConsultaProtocolo4 (versão 4.00)."_s;
    return soapFaultReply(soap.version, call.xMotivo);
}

} // namespace fakesefaz
