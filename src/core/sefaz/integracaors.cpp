#include "sefaz/integracaors.h"

#include "sefaz/soap.h"
#include "sefaz/xmlutil.h"

using namespace Qt::StringLiterals;

namespace sefaz {

namespace {

QString element(const QString &name, const QString &value)
{
    // "&" cannot stand in the text as it is; the service has always been sent "E" instead.
    QString clean = value.trimmed();
    clean.replace(u'&', u'E');
    if (clean.isEmpty())
        return {};
    return u'<' + name + u'>' + xml::escape(clean) + u"</"_s + name + u'>';
}

} // namespace

QString buildRsIntegrationBody(const RsIntegrationRequest &request)
{
    const QString root = request.cte ? u"distCTeRS"_s : u"distNFeRS"_s;
    const QString ns = QString::fromLatin1(request.cte ? CTE_NS : NFE_NS);
    const QString mod = request.mod.trimmed().isEmpty() ? u"55"_s : request.mod;
    return u"<%1 versao=\"1.00\" xmlns=\"%2\">"_s.arg(root, ns)
           + element(u"tpAmb"_s, QString::number(request.tpAmb))
           + element(u"verAplic"_s, request.verAplic)
           + element(u"cUF"_s, QString::number(request.cUF)) + element(u"CNPJ"_s, request.cnpj)
           + element(u"mod"_s, mod) + u"<solRel>"_s
           + element(u"indXML"_s, QString::number(request.indXML))
           + element(u"indEmit"_s, QString::number(request.indEmit))
           + element(request.cte ? u"indToma"_s : u"indDest"_s, QString::number(request.indDest))
           + element(u"ultNSU"_s, QString::number(request.ultNSU)) + u"</solRel></"_s + root + u'>';
}

QString buildRsIntegrationEnvelope(const QString &body, bool cte)
{
    const QString wrapper = cte ? u"<cteIntegracaoContab xmlns=\"http://www.portalfiscal.inf.br/"
                                  "cte/wsdl/CTeIntegracao\"><xml>"_s
                                      + body + u"</xml></cteIntegracaoContab>"_s
                                : u"<nfeIntegracaoContab xmlns=\"http://www.portalfiscal.inf.br/"
                                  "nfe/wsdl/NFeIntegracao\"><nfeDadosMsgDownload>"_s
                                      + body + u"</nfeDadosMsgDownload></nfeIntegracaoContab>"_s;
    return u"<soap12:Envelope xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
           "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
           "xmlns:soap12=\"http://www.w3.org/2003/05/soap-envelope\"><soap12:Body>"_s
           + wrapper + u"</soap12:Body></soap12:Envelope>"_s;
}

QString rsIntegrationAction(bool cte)
{
    return cte ? QString()
               : u"http://www.portalfiscal.inf.br/nfe/wsdl/NFeIntegracao/nfeIntegracaoContab"_s;
}

QString rsIntegrationResult(const QByteArray &answer, bool cte)
{
    auto doc = xml::parse(answer, u"A resposta do serviço de integração"_s);
    if (!doc)
        return {};
    xmlNode *result = xml::find(xmlDocGetRootElement(doc->get()),
                                nullptr,
                                cte ? "cteIntegracaoContabResult" : "nfeIntegracaoContabResult");
    if (!result)
        return {};
    QByteArray inner;
    bool hasElements = false;
    for (xmlNode *child = result->children; child; child = child->next) {
        if (child->type == XML_ELEMENT_NODE) {
            hasElements = true;
            inner += xml::serialize(child);
        }
    }
    return hasElements ? QString::fromUtf8(inner) : xml::text(result);
}

} // namespace sefaz
