#pragma once

#include "common/result.h"

#include <QByteArray>
#include <QList>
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

// What the program reads from an answer of the service: the first cStat, xMotivo, ultNSURet and
// loteDistComp inside the result element, whatever their namespace or depth (a bare result
// document is read the same way).
struct RsIntegrationAnswer
{
    int cStat = 0;
    QString xMotivo;
    QString ultNSURet;       // as received; empty when absent
    bool hasBatch = false;   // loteDistComp present
    QByteArray loteDistComp; // its Base64 text
};
// Fails for an answer that is not XML or carries no numeric cStat.
[[nodiscard]] Result<RsIntegrationAnswer> parseRsIntegrationAnswer(const QByteArray &answer,
                                                                   bool cte);

// One element of an unpacked batch: <proc NSU=".." chAcesso=".." schema="..">document</proc>, or
// the empty form <proc .../> that carries only the key. Attributes may come in any order.
struct RsBatchElement
{
    QString nsu;        // the NSU attribute as received (may be empty or not a number)
    QString schema;     // "procNFe_v4.00.xsd", ...
    QString chAcesso;   // the chAcesso attribute, when present
    QByteArray content; // the document's bytes between the start tag and "</proc>", trimmed
    QByteArray raw;     // the element as received; for a broken one, up to the next element
    bool empty = false; // the <proc .../> form
    QString problem;    // why the element cannot be read (no end marker, broken start tag)
};
// Splits a batch into its elements, each on its own bytes: a value is never read from another
// element. An element whose "</proc>" is missing ends where the next element starts and is
// returned with `problem` set; text between elements is ignored.
QList<RsBatchElement> splitRsBatch(const QByteArray &batch);

} // namespace sefaz
