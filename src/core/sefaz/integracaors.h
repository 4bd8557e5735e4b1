#pragma once

#include <QByteArray>
#include <QString>

namespace sefaz {

// The parameters of one request to the SEFAZ-RS accounting integration service.
struct RsIntegrationRequest
{
    bool cte = false; // false: NF-e/NFC-e (distNFeRS); true: CT-e (distCTeRS)
    int tpAmb = 1;
    QString verAplic = QStringLiteral("1");
    int cUF = 43;
    QString cnpj;
    QString mod; // empty: "55"
    int indXML = 0;
    int indEmit = 0;
    int indDest = 0; // written as indToma for CT-e
    qint64 ultNSU = 0;
};

// The request body: one line, no declaration, no whitespace between elements, every value
// trimmed with "&" turned into "E", elements with an empty value left out.
QString buildRsIntegrationBody(const RsIntegrationRequest &request);
// The SOAP 1.2 envelope (xsi, xsd and soap12 prefixes) around the body.
QString buildRsIntegrationEnvelope(const QString &body, bool cte);
// The SOAP action: the NF-e service has one, the CT-e service none (empty).
QString rsIntegrationAction(bool cte);
// The content of nfeIntegracaoContabResult (cteIntegracaoContabResult) of an answer: the inner
// XML when it holds elements, its text otherwise; empty when the element is missing.
QString rsIntegrationResult(const QByteArray &answer, bool cte);

} // namespace sefaz
