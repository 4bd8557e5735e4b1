/*
 * Tests the building of distDFeInt requests for the NF-e and CT-e distribution services, the SOAP
 * envelopes around them, and the decoding of their retDistDFeInt answers into DistAnswer items.
 * Helpers in the anonymous namespace assemble synthetic answers, with docZip elements after
 * HEAD_138 wrapped by nfeAnswer, and reduce envelopes to element paths that can be compared. Other
 * cases read published samples through testsupport after SKIP_WITHOUT_FISCAL_DATA. Each
 * data-driven test pairs a _data slot that fills rows with a slot that fetches and checks them.
 * Builders return a result checked with QVERIFY_RESULT and a string error, and parsers return one
 * checked with QVERIFY_WS and a WsError carrying a code and a message.
 */
#include "common/atomicfile.h"
#include "sefaz/distribution.h"
#include "sefaz/xmlschema.h"
#include "support/dfefixtures.h"
#include "support/testutil.h"

#include <QDir>
#include <QRegularExpression>
#include <QTest>
#include <QXmlStreamReader>

using namespace Qt::StringLiterals;

using sefaz::DistAnswer;
using sefaz::DistRequest;
using sefaz::DocKind;
using sefaz::Family;
using sefaz::WsError;

namespace {

// Builds one docZip element with the NSU and schema attributes and the content inserted verbatim,
// without escaping, so rows can pass raw, broken or empty Base64 to see how the parser treats it.
QByteArray docZip(const QByteArray &nsu, const QByteArray &schemaName, const QByteArray &content)
{
    // An empty content yields an empty element, which the "empty docZip" row relies on.
    return "<docZip NSU=\"" + nsu + "\" schema=\"" + schemaName + "\">" + content + "</docZip>";
}

// A SOAP 1.2 answer of the NF-e distribution around a retDistDFeInt with these inner elements.
QByteArray nfeAnswer(const QByteArray &inner)
{
    // The wrapper elements sit in the NFe WSDL namespace and retDistDFeInt in the nfe namespace
    // with versao 1.01; itemValuesPerKind swaps only the latter to make a CT-e answer. inner is
    // not wrapped in loteDistDFeInt, so callers add that element themselves when they want it.
    return R"(<?xml version="1.0" encoding="utf-8"?><soap:Envelope xmlns:soap="http://www.w3.org/2003/05/soap-envelope"><soap:Body><nfeDistDFeInteresseResponse xmlns="http://www.portalfiscal.inf.br/nfe/wsdl/NFeDistribuicaoDFe"><nfeDistDFeInteresseResult><retDistDFeInt xmlns="http://www.portalfiscal.inf.br/nfe" versao="1.01">)"
           + inner
           + "</retDistDFeInt></nfeDistDFeInteresseResult></nfeDistDFeInteresseResponse>"
             "</soap:Body></soap:Envelope>";
}

// A cStat 138 header with the fields the parser reads before the items, ultNSU and maxNSU both as
// fifteen-digit values; rows append docZip elements right after it.
const QByteArray HEAD_138 = "<tpAmb>1</tpAmb><verAplic>1.0</verAplic><cStat>138</cStat>"
                            "<xMotivo>Documento(s) localizado(s)</xMotivo>"
                            "<dhResp>2024-05-10T10:00:00-03:00</dhResp>"
                            "<ultNSU>000000000000010</ultNSU><maxNSU>000000000000010</maxNSU>";

// An envelope whose result element is empty, so no retDistDFeInt exists at all; badAnswers expects
// BadAnswer with a message naming retDistDFeInt.
const QByteArray NO_RET_DIST
    = R"(<soap:Envelope xmlns:soap="http://www.w3.org/2003/05/soap-envelope"><soap:Body><nfeDistDFeInteresseResponse xmlns="http://www.portalfiscal.inf.br/nfe/wsdl/NFeDistribuicaoDFe"><nfeDistDFeInteresseResult/></nfeDistDFeInteresseResponse></soap:Body></soap:Envelope>)";
// Holds a retDistDFeInt with a usable cStat but in the cte namespace; badAnswers parses it as
// Family::NFe, so it must be refused for its namespace, since its name is right.
const QByteArray CTE_NS_RET
    = R"(<soap:Envelope xmlns:soap="http://www.w3.org/2003/05/soap-envelope"><soap:Body><retDistDFeInt xmlns="http://www.portalfiscal.inf.br/cte"><cStat>138</cStat></retDistDFeInt></soap:Body></soap:Envelope>)";
// A SOAP 1.2 fault whose reason sits in env:Reason/env:Text; the expected message carries that
// text.
const QByteArray SOAP12_FAULT
    = R"(<?xml version="1.0"?><env:Envelope xmlns:env="http://www.w3.org/2003/05/soap-envelope"><env:Body><env:Fault><env:Code><env:Value>env:Receiver</env:Value></env:Code><env:Reason><env:Text xml:lang="pt">Servidor ocupado</env:Text></env:Reason></env:Fault></env:Body></env:Envelope>)";
// A SOAP 1.1 fault, where the reason is the unqualified faultstring element instead.
const QByteArray SOAP11_FAULT
    = R"(<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"><s:Body><s:Fault><faultcode>s:Client</faultcode><faultstring>Certificado nao informado</faultstring></s:Fault></s:Body></s:Envelope>)";
// A resNFe whose only content is a one-character chNFe; in itemValuesPerKind the item is still
// counted and classified as resNFe.
const QByteArray RES_NFE_KEY_ONLY
    = R"(<resNFe xmlns="http://www.portalfiscal.inf.br/nfe"><chNFe>1</chNFe></resNFe>)";

// The elements of a document as "namespace localName", leaving out SOAP headers.
QStringList elementPath(const QByteArray &xml)
{
    // Collects one entry per start element in document order, such as the Envelope and then the
    // Body, so two envelopes compare equal only if nesting order, local names and namespaces all
    // match; prefixes and attributes play no part.
    QStringList out;
    QXmlStreamReader reader(xml);
    int skipDepth = 0;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            // A Header start element in any namespace starts skipping; each start element below it
            // raises skipDepth and each end element lowers it, so the Header and its whole subtree
            // are left out and collection resumes after its end tag.
            if (skipDepth > 0 || reader.name() == u"Header"_s) {
                ++skipDepth;
                continue;
            }
            out << reader.namespaceUri().toString() + u' ' + reader.name().toString();
        } else if (reader.isEndElement() && skipDepth > 0) {
            --skipDepth;
        }
    }
    // On a parse error the list becomes the single error text, so a QCOMPARE between two paths
    // prints the reason instead of comparing partial paths.
    return reader.hasError() ? QStringList{reader.errorString()} : out;
}

// The payload element cut out of an envelope as a document of its own, namespace kept.
QByteArray cutElement(const QByteArray &xml, const QByteArray &localName)
{
    // Plain text search, not XML parsing: the slice starts at the first "<" followed by localName
    // and ends after the first close tag found from there.
    const qsizetype start = xml.indexOf(QByteArray("<" + localName));
    const QByteArray close = QByteArray("</" + localName + ">");
    const qsizetype end = xml.indexOf(close, start);
    // With "distDFeInt" the close tag is 13 bytes, so the slice runs from start to end + 13 and
    // includes the close tag; the payload keeps its own xmlns attribute, so the cut text stands as
    // a document for schema validation.
    return xml.mid(start, end + close.size() - start);
}

} // namespace

// QtTest fixture: each private slot is a test function, and a slot ending in _data supplies the
// rows for the slot of the same name without the suffix.
class tst_Distribution final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Exactly one of distNSU, consNSU and consChNFe, chosen in that order of precedence:
    // NSU first, then key, then ultNSU.
    void nfeRequestForms_data()
    {
        // Columns: the party identifier, the last NSU received, an optional single NSU, an
        // optional access key, and a fragment the built XML must contain.
        QTest::addColumn<QString>("cnpj");
        QTest::addColumn<QString>("ultNSU");
        QTest::addColumn<QString>("nsu");
        QTest::addColumn<QString>("chave");
        QTest::addColumn<QString>("expected");
        // A 44-digit key; invalidRequests shows that 43 digits or a trailing letter are refused.
        const QString key = u"35180174283375000142550010000234761182919182"_s;
        QTest::newRow("first query")
            << u"18715523000105"_s << u"000000000000000"_s << QString() << QString()
            << u"<distNSU><ultNSU>000000000000000</ultNSU></distNSU>"_s;
        // An empty ultNSU is sent as fifteen zeros, the same as a first query.
        QTest::newRow("empty ultNSU") << u"18715523000105"_s << QString() << QString() << QString()
                                      << u"<distNSU><ultNSU>000000000000000</ultNSU></distNSU>"_s;
        // A non-numeric ultNSU also falls back to zero, whereas an NSU that is too long is refused
        // in invalidRequests.
        QTest::newRow("non-numeric ultNSU")
            << u"18715523000105"_s << u"abc"_s << QString() << QString()
            << u"<distNSU><ultNSU>000000000000000</ultNSU></distNSU>"_s;
        // The surrounding spaces are trimmed and the four digits 6811 are left-padded with eleven
        // zeros to fifteen.
        QTest::newRow("short ultNSU is zero-filled")
            << u"18715523000105"_s << u" 6811 "_s << QString() << QString()
            << u"<distNSU><ultNSU>000000000006811</ultNSU></distNSU>"_s;
        // 2147483648 is one more than the largest 32-bit signed int, so the value must pass
        // through without narrowing to come out as 000002147483648.
        QTest::newRow("NSU beyond 32 bits")
            << u"18715523000105"_s << u"2147483648"_s << QString() << QString()
            << u"<distNSU><ultNSU>000002147483648</ultNSU></distNSU>"_s;
        // With all three filled, nsu 77 gives consNSU padded to fifteen digits, and both the key
        // and ultNSU are ignored.
        QTest::newRow("NSU wins over key and ultNSU")
            << u"18715523000105"_s << u"5"_s << u"77"_s << key
            << u"<consNSU><NSU>000000000000077</NSU></consNSU>"_s;
        // An nsu of only spaces counts as absent, so the key form is chosen and the 6811 in ultNSU
        // is not sent.
        QTest::newRow("key without NSU, whatever ultNSU holds")
            << u"18715523000105"_s << u"000000000006811"_s << u"  "_s << key
            << u"<consChNFe><chNFe>"_s + key + u"</chNFe></consChNFe>"_s;
        // The dots and dash are stripped, and the eleven remaining digits go into a CPF element
        // rather than CNPJ.
        QTest::newRow("CPF party") << u"123.456.789-09"_s << u"1"_s << QString() << QString()
                                   << u"<CPF>12345678909</CPF>"_s;
        // The formatted fourteen-digit CNPJ is reduced to its digits inside a CNPJ element.
        QTest::newRow("formatted CNPJ") << u"18.715.523/0001-05"_s << u"1"_s << QString()
                                        << QString() << u"<CNPJ>18715523000105</CNPJ>"_s;
    }
    void nfeRequestForms()
    {
        QFETCH(QString, cnpj);
        QFETCH(QString, ultNSU);
        QFETCH(QString, nsu);
        QFETCH(QString, chave);
        QFETCH(QString, expected);
        // Only the fields from the row are set; environment keeps its default, which the prefix
        // check below shows as tpAmb 1.
        DistRequest request;
        request.cUFAutor = 35;
        request.cnpj = cnpj;
        request.ultNSU = ultNSU;
        request.nsu = nsu;
        request.chave = chave;
        const auto xml = sefaz::buildDistDFeIntNFe(request);
        QVERIFY_RESULT(xml);
        const QString text = QString::fromUtf8(*xml);
        QVERIFY2(text.contains(expected), qPrintable(text));
        // Fixes the start of the payload: the nfe namespace and versao 1.01 on the root, then
        // tpAmb, then cUFAutor 35 from the request.
        QVERIFY(text.startsWith(
            u"<distDFeInt xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"1.01\">"
            "<tpAmb>1</tpAmb><cUFAutor>35</cUFAutor>"_s));
        // Counts all three alternative forms, so a row passes only if exactly one is present and
        // not merely the expected one.
        const int forms = static_cast<int>(text.count(u"<distNSU>"_s) + text.count(u"<consNSU>"_s)
                                           + text.count(u"<consChNFe>"_s));
        QCOMPARE(forms, 1);

        // Schema validation needs files reached through fiscalPath, so it comes after the checks
        // that work on the built string alone.
        SKIP_WITHOUT_FISCAL_DATA();
        QVERIFY_RESULT(sefaz::validateXml(*xml,
                                          testsupport::fiscalPath(
                                              u"schemas/nfe-distdfe-v1.01/distDFeInt_v1.01.xsd"_s)));
    }

    // CT-e has only the two NSU forms; a key query is refused in invalidRequests.
    void cteRequestForms_data()
    {
        QTest::addColumn<QString>("nsu");
        QTest::addColumn<QString>("expected");
        QTest::newRow("distNSU") << QString()
                                 << u"<distNSU><ultNSU>000000000000123</ultNSU></distNSU>"_s;
        QTest::newRow("consNSU") << u"9"_s << u"<consNSU><NSU>000000000000009</NSU></consNSU>"_s;
    }
    void cteRequestForms()
    {
        QFETCH(QString, nsu);
        QFETCH(QString, expected);
        DistRequest request;
        // Homologation shows up as tpAmb 2, against tpAmb 1 in the NF-e test that keeps the
        // default environment.
        request.environment = sefaz::Environment::Homologation;
        request.cUFAutor = 43;
        request.cnpj = u"93623057000128"_s;
        // ultNSU "123" is padded to 000000000000123 in the distNSU row and ignored in the consNSU
        // row, where nsu 9 becomes 000000000000009.
        request.ultNSU = u"123"_s;
        request.nsu = nsu;
        const auto xml = sefaz::buildDistDFeIntCTe(request);
        QVERIFY_RESULT(xml);
        const QString text = QString::fromUtf8(*xml);
        QVERIFY2(text.contains(expected), qPrintable(text));
        // CT-e uses its own namespace and versao 1.00, and CNPJ follows cUFAutor directly.
        QVERIFY(text.startsWith(
            u"<distDFeInt xmlns=\"http://www.portalfiscal.inf.br/cte\" versao=\"1.00\">"
            "<tpAmb>2</tpAmb><cUFAutor>43</cUFAutor><CNPJ>93623057000128</CNPJ>"_s));

        SKIP_WITHOUT_FISCAL_DATA();
        QVERIFY_RESULT(sefaz::validateXml(*xml,
                                          testsupport::fiscalPath(
                                              u"schemas/cte-distdfe-v1.00/distDFeInt_v1.00.xsd"_s)));
    }

    void invalidRequests_data()
    {
        // cte picks the builder; mentions is a substring the error must contain, so the builder's
        // wording of these messages is part of what is tested.
        QTest::addColumn<bool>("cte");
        QTest::addColumn<int>("cUF");
        QTest::addColumn<QString>("cnpj");
        QTest::addColumn<QString>("ultNSU");
        QTest::addColumn<QString>("chave");
        QTest::addColumn<QString>("mentions");
        const QString badParty = u"Interessado: CNPJ/CPF inválido"_s;
        const QString badKey = u"Chave de acesso inválida"_s;
        // One digit short of the fourteen in the valid CNPJ rows; the empty CNPJ below gets the
        // same message.
        QTest::newRow("CNPJ of 13 digits")
            << false << 35 << u"1871552300010"_s << QString() << QString() << badParty;
        QTest::newRow("empty CNPJ")
            << false << 35 << QString() << QString() << QString() << badParty;
        // 43 digits, one short of a valid key; the next row has 44 characters ending in a letter,
        // so length alone does not decide.
        QTest::newRow("key of 43 digits")
            << false << 35 << u"18715523000105"_s << QString()
            << u"3518017428337500014255001000023476118291918"_s << badKey;
        QTest::newRow("key with letters")
            << false << 35 << u"18715523000105"_s << QString()
            << u"3518017428337500014255001000023476118291918X"_s << badKey;
        // Sixteen digits do not fit the fifteen-digit field, so the request is refused with the
        // value quoted, unlike "abc", which quietly became zero.
        QTest::newRow("NSU of 16 digits")
            << false << 35 << u"18715523000105"_s << u"1000000000000000"_s << QString()
            << u"NSU \"1000000000000000\" excede 15 dígitos."_s;
        // Both an unknown code 99 and an unset 0 are refused, each quoted in the message.
        QTest::newRow("unknown state code") << false << 99 << u"18715523000105"_s << QString()
                                            << QString() << u"Código de UF do autor inválido: 99"_s;
        QTest::newRow("no state code") << false << 0 << u"18715523000105"_s << QString()
                                       << QString() << u"Código de UF do autor inválido: 0"_s;
        // The key is valid for NF-e, so the only ground for refusal is that the CT-e builder has
        // no key form.
        QTest::newRow("CT-e has no key query")
            << true << 35 << u"18715523000105"_s << QString()
            << u"35180174283375000142550010000234761182919182"_s
            << u"A distribuição de CT-e não tem consulta por chave de acesso."_s;
    }
    void invalidRequests()
    {
        QFETCH(bool, cte);
        QFETCH(int, cUF);
        QFETCH(QString, cnpj);
        QFETCH(QString, ultNSU);
        QFETCH(QString, chave);
        QFETCH(QString, mentions);
        DistRequest request;
        request.cUFAutor = cUF;
        request.cnpj = cnpj;
        request.ultNSU = ultNSU;
        request.chave = chave;
        // Both builders read the same DistRequest; nsu stays empty in every row.
        const auto xml = cte ? sefaz::buildDistDFeIntCTe(request)
                             : sefaz::buildDistDFeIntNFe(request);
        // A refused request yields no XML at all, only the error text.
        QVERIFY(!xml);
        QVERIFY2(xml.error().contains(mentions), qPrintable(xml.error()));
    }

    // Our envelopes have the element structure of the published requests (SOAP 1.2, service
    // element in the WSDL namespace, data message, payload in the fiscal namespace).
    void envelopesFollowPublishedShape()
    {
        // The whole test compares against published sample envelopes and schemas, so it needs the
        // fiscal data.
        SKIP_WITHOUT_FISCAL_DATA();
        DistRequest request;
        request.cUFAutor = 35;
        request.cnpj = u"18715523000105"_s;
        const auto nfe = sefaz::buildDistDFeIntNFe(request);
        QVERIFY_RESULT(nfe);
        const QByteArray envelope = sefaz::distEnvelopeNFe(*nfe);
        // elementPath drops Header subtrees on both sides, so the sample may carry a header; the
        // next check requires separately that our envelope has none.
        QCOMPARE(elementPath(envelope),
                 elementPath(
                     testsupport::readFiscal(u"samples/nfe-dist/req-distNSU-2017.soap12.xml"_s)));
        QVERIFY(!envelope.contains("Header"));
        // The SOAP action is the WSDL namespace followed by the operation name.
        QCOMPARE(sefaz::distActionNFe(),
                 u"http://www.portalfiscal.inf.br/nfe/wsdl/NFeDistribuicaoDFe/nfeDistDFeInteresse"_s);

        // Setting chave switches the payload to consChNFe, which must match the key-query sample.
        request.chave = u"35180174283375000142550010000234761182919182"_s;
        const auto byKey = sefaz::buildDistDFeIntNFe(request);
        QVERIFY_RESULT(byKey);
        QCOMPARE(elementPath(sefaz::distEnvelopeNFe(*byKey)),
                 elementPath(
                     testsupport::readFiscal(u"samples/nfe-dist/req-consChNFe-2018.soap12.xml"_s)));

        // Clearing chave is required here because the CT-e builder refuses any request with a key,
        // as invalidRequests shows.
        request.chave.clear();
        const auto cte = sefaz::buildDistDFeIntCTe(request);
        QVERIFY_RESULT(cte);
        const QStringList path = elementPath(sefaz::distEnvelopeCTe(*cte));
        const QString wsdl = u"http://www.portalfiscal.inf.br/cte/wsdl/CTeDistribuicaoDFe"_s;
        // No CT-e sample is compared, so the first five entries are spelled out: SOAP 1.2 Envelope
        // and Body, then the operation and cteDadosMsg in the CT-e WSDL namespace, then distDFeInt
        // in the cte namespace.
        QCOMPARE(path.mid(0, 5),
                 (QStringList{u"http://www.w3.org/2003/05/soap-envelope Envelope"_s,
                              u"http://www.w3.org/2003/05/soap-envelope Body"_s,
                              wsdl + u" cteDistDFeInteresse"_s,
                              wsdl + u" cteDadosMsg"_s,
                              u"http://www.portalfiscal.inf.br/cte distDFeInt"_s}));
        QCOMPARE(sefaz::distActionCTe(), wsdl + u"/cteDistDFeInteresse"_s);
        // The payload cut out of the envelope must still validate on its own, which works only
        // because distDFeInt carries its own namespace declaration.
        QVERIFY_RESULT(sefaz::validateXml(cutElement(sefaz::distEnvelopeCTe(*cte), "distDFeInt"),
                                          testsupport::fiscalPath(
                                              u"schemas/cte-distdfe-v1.00/distDFeInt_v1.00.xsd"_s)));
    }

    void decodesRealBatchAnswer()
    {
        SKIP_WITHOUT_FISCAL_DATA();
        // A published batch answer of 50 items; the assertions below depend on the exact contents
        // of that sample.
        const auto answer
            = sefaz::parseDistResponse(testsupport::readFiscal(
                                           u"samples/nfe-dist/ret-138-distNSU-2017-an.soap12.xml"_s),
                                       Family::NFe);
        QVERIFY_WS(answer);
        QCOMPARE(answer->cStat, 138);
        QCOMPARE(answer->xMotivo, u"Documento(s) localizado(s)"_s);
        QCOMPARE(answer->ultNSU, u"000000000006811"_s);
        QCOMPARE(answer->maxNSU, u"000000000006991"_s);
        // QDateTime equality compares instants, so the -03:00 offset in the answer must be
        // honoured when dhResp is parsed.
        QCOMPARE(answer->dhResp, QDateTime::fromString(u"2017-04-09T18:39:56-03:00"_s, Qt::ISODate));
        QCOMPARE(answer->items.size(), 50);

        QMap<QString, int> kinds;
        for (int i = 0; i < answer->items.size(); ++i) {
            const sefaz::DistItem &item = answer->items.at(i);
            // Items keep document order and their NSUs run consecutively from 6762, each padded to
            // fifteen digits; item 49 is NSU 6811, the ultNSU above.
            QCOMPARE(item.nsu, u"%1"_s.arg(6762 + i, 15, 10, QChar(u'0')));
            // Each unpacked document gets the standard UTF-8 declaration in front, as
            // xmlDeclaration tests for documents that lack one.
            QVERIFY(item.xml.startsWith(R"(<?xml version="1.0" encoding="UTF-8"?>)"));
            QCOMPARE(item.chave.size(), 44);
            QVERIFY(item.problem.isEmpty());
            ++kinds[item.kind];
        }
        // 6 + 33 + 11 = 50, so these three kinds account for every item in the batch.
        QCOMPARE(kinds.value(u"resNFe"_s), 6);
        QCOMPARE(kinds.value(u"resEvento"_s), 33);
        QCOMPARE(kinds.value(u"procEventoNFe"_s), 11);

        // The first item, NSU 6762, is a resNFe summary; its fields come from the summary's own
        // elements, with vNF as an optional double.
        const sefaz::DistItem &res = answer->items.at(0);
        QCOMPARE(res.kindCode, DocKind::ResNFe);
        QCOMPARE(res.version, u"1.01"_s);
        QCOMPARE(res.chave, u"35170307705364000116550010000158771254375877"_s);
        QCOMPARE(res.cnpjEmitente, u"07705364000116"_s);
        QCOMPARE(res.nome, u"COGERAL COMERCIO E LAMINACAO DE ACOS EM GERAL LTDA"_s);
        QCOMPARE(res.ie, u"401179620113"_s);
        QCOMPARE(res.dhEmi, QDateTime::fromString(u"2017-03-17T14:52:25-03:00"_s, Qt::ISODate));
        QCOMPARE(res.tpNF, u"1"_s);
        QCOMPARE(res.vNF, std::optional<double>(3290.20));
        QCOMPARE(res.cSitNFe, u"1"_s);

        // Index 3 is NSU 6765 because of the 6762 base.
        const sefaz::DistItem &evento = answer->items.at(3); // NSU 6765
        QCOMPARE(evento.kindCode, DocKind::ResEvento);
        QCOMPARE(evento.chave, u"35170349607369000156550010000229181075748770"_s);
        QCOMPARE(evento.tpEvento, u"610600"_s);

        // Index 14 is NSU 6776; nSeqEvento is parsed into an int.
        const sefaz::DistItem &ciencia = answer->items.at(14); // NSU 6776
        QCOMPARE(ciencia.kindCode, DocKind::ProcEventoNFe);
        QCOMPARE(ciencia.chave, u"35170349607369000156550010000229481398694060"_s);
        QCOMPARE(ciencia.tpEvento, u"210210"_s);
        QCOMPARE(ciencia.nSeqEvento, 1);

        // Every item the publisher decoded by hand is byte for byte what we unpacked.
        const QDir docs(testsupport::fiscalPath(u"samples/nfe-dist/docs"_s));
        int compared = 0;
        // Each file name carries its NSU; the regex takes the digits after "NSU" and the index is
        // NSU minus 6762, so NSU6776 maps to item 14. The count of 7 below makes the test fail if
        // the globs match a different number of files instead of passing with nothing compared.
        for (const QString &name : docs.entryList({u"*-NSU67*.xml"_s, u"*-NSU68*.xml"_s})) {
            const QString nsu = QRegularExpression(u"NSU(\\d+)"_s).match(name).captured(1);
            const auto expected = common::readFile(docs.filePath(name));
            QVERIFY_RESULT(expected);
            const int index = nsu.toInt() - 6762;
            // The expected bytes get the same declaration prepended, so apart from it each
            // unpacked document equals its file byte for byte.
            QCOMPARE(answer->items.at(index).xml,
                     R"(<?xml version="1.0" encoding="UTF-8"?>)" + *expected);
            ++compared;
        }
        QCOMPARE(compared, 7);
    }

    void decodesKeyQueryAnswerWithoutNsuFields()
    {
        SKIP_WITHOUT_FISCAL_DATA();
        const auto answer = sefaz::parseDistResponse(
            testsupport::readFiscal(u"samples/nfe-dist/ret-138-consChNFe-2018-an.soap12.xml"_s),
            Family::NFe);
        QVERIFY_WS(answer);
        QCOMPARE(answer->cStat, 138);
        // A key query answer has no ultNSU or maxNSU elements, and they stay empty rather than
        // being zero-filled as in requests, while the item still carries its own padded NSU 31322.
        QVERIFY(answer->ultNSU.isEmpty());
        QVERIFY(answer->maxNSU.isEmpty());
        QCOMPARE(answer->items.size(), 1);
        const sefaz::DistItem &item = answer->items.first();
        // A full procNFe of version 3.10 gives the emission time, type, emitter, total and the
        // protocol number nProt.
        QCOMPARE(item.kindCode, DocKind::ProcNFe);
        QCOMPARE(item.version, u"3.10"_s);
        QCOMPARE(item.nsu, u"000000000031322"_s);
        QCOMPARE(item.chave, u"35180174283375000142550010000234761182919182"_s);
        QCOMPARE(item.dhEmi, QDateTime::fromString(u"2018-01-19T11:39:10-02:00"_s, Qt::ISODate));
        QCOMPARE(item.tpNF, u"1"_s);
        QCOMPARE(item.cnpjEmitente, u"74283375000142"_s);
        QCOMPARE(item.vNF, std::optional<double>(3484.04));
        QCOMPARE(item.nProt, u"135180042670485"_s);
        const auto expected = common::readFile(
            testsupport::fiscalPath(u"samples/nfe-dist/docs/procNFe_v3.10-NSU31322.xml"_s));
        QVERIFY_RESULT(expected);
        QCOMPARE(item.xml, R"(<?xml version="1.0" encoding="UTF-8"?>)" + *expected);
    }

    void decodesRejections_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("cStat");
        QTest::addColumn<QString>("xMotivoStart");
        QTest::addColumn<QString>("ultNSU");
        // A SOAP 1.1 rejection that carries ultNSU as zeros; the other row has no NSU fields and
        // expects an empty string.
        QTest::newRow("589 over SOAP 1.1")
            << u"nfe-dist/ret-589-2022.soap11.xml"_s << 589
            << u"Rejeicao: Numero do NSU informado superior"_s << u"000000000000000"_s;
        QTest::newRow("640 without NSU fields")
            << u"nfe-dist/ret-640-consChNFe-2018-an.soap12.xml"_s << 640
            << u"Rejeicao: CNPJ/CPF do interessado nao possui permissao"_s << QString();
    }
    void decodesRejections()
    {
        SKIP_WITHOUT_FISCAL_DATA();
        QFETCH(QString, file);
        QFETCH(int, cStat);
        QFETCH(QString, xMotivoStart);
        QFETCH(QString, ultNSU);
        const auto answer = sefaz::parseDistResponse(testsupport::readFiscal(u"samples/"_s + file),
                                                     Family::NFe);
        // A rejection still parses successfully: the refusal lives in cStat and xMotivo, not in a
        // WsError, and it brings no items.
        QVERIFY_WS(answer);
        QCOMPARE(answer->cStat, cStat);
        // Only the start of xMotivo is fixed, so the rest of the server's text may vary.
        QVERIFY(answer->xMotivo.startsWith(xMotivoStart));
        QCOMPARE(answer->ultNSU, ultNSU);
        QVERIFY(answer->items.isEmpty());
    }

    void brokenItemsAreMarkedNotFatal_data()
    {
        // goodBefore is the number of decoded items before the broken one, which is the last item
        // of each row.
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("goodBefore");
        QTest::addColumn<QString>("mentions");
        // good is a valid docZip payload and gz its raw gzip bytes, so the cut-short row can
        // truncate real compressed data and encode it again.
        const QByteArray good = testsupport::gzipBase64("<resNFe/>");
        const QByteArray gz = QByteArray::fromBase64(good);
        const int none = 0;
        // Characters outside the Base64 alphabet; the problem text names the NSU.
        QTest::newRow("docZip not Base64")
            << nfeAnswer(HEAD_138 + docZip("000000000000001", "resNFe_v1.01.xsd", "H4sI@@@!"))
            << none << u"000000000000001"_s;
        // Valid Base64 of plain XML that was never gzip-compressed.
        QTest::newRow("docZip not gzip") << nfeAnswer(
            HEAD_138
            + docZip("000000000000002", "resNFe_v1.01.xsd", QByteArray("<resNFe/>").toBase64()))
                                         << none << u"gzip"_s;
        // The first half of a real gzip stream, so decompression runs out of input.
        QTest::newRow("docZip gzip cut short") << nfeAnswer(
            HEAD_138
            + docZip("000000000000003", "resNFe_v1.01.xsd", gz.left(gz.size() / 2).toBase64()))
                                               << none << u"gzip"_s;
        // An empty docZip; the problem names NSU 000000000000004.
        QTest::newRow("empty docZip")
            << nfeAnswer(HEAD_138 + docZip("000000000000004", "resNFe_v1.01.xsd", "")) << none
            << u"000000000000004"_s;
        // A valid item followed by a broken one; only the second carries a problem, so one bad
        // docZip leaves the others decoded.
        QTest::newRow("one bad docZip among good ones")
            << nfeAnswer(HEAD_138 + docZip("000000000000005", "resNFe_v1.01.xsd", good)
                         + docZip("000000000000006", "resNFe_v1.01.xsd", "AAAA"))
            << 1 << u"000000000000006"_s;
    }
    void brokenItemsAreMarkedNotFatal()
    {
        QFETCH(QByteArray, answer);
        QFETCH(int, goodBefore);
        QFETCH(QString, mentions);
        // Broken items do not fail the answer: the parse succeeds, and items.size() of goodBefore
        // + 1 shows the broken item is kept, with empty xml and a problem text, instead of being
        // dropped.
        const auto decoded = sefaz::parseDistResponse(answer, Family::NFe);
        QVERIFY(decoded);
        QCOMPARE(decoded->items.size(), goodBefore + 1);
        for (int i = 0; i < goodBefore; ++i)
            QVERIFY(decoded->items.at(i).problem.isEmpty());
        const sefaz::DistItem &broken = decoded->items.at(goodBefore);
        QVERIFY(broken.xml.isEmpty());
        QVERIFY2(broken.problem.contains(mentions), qPrintable(broken.problem));
    }

    void badAnswers_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("mentions");
        const QByteArray good = testsupport::gzipBase64("<resNFe/>");
        const QByteArray gz = QByteArray::fromBase64(good);
        // Codes are stored as int because the column is int, and the check casts the parsed code
        // the same way.
        const int bad = static_cast<int>(WsError::Code::BadAnswer);

        QTest::newRow("no retDistDFeInt") << NO_RET_DIST << bad << u"retDistDFeInt"_s;
        QTest::newRow("retDistDFeInt in another namespace")
            << CTE_NS_RET << bad << u"retDistDFeInt"_s;
        // A non-SOAP HTML error page is refused, and the message quotes its title so the user sees
        // what the server said.
        QTest::newRow("HTML page")
            << QByteArray("<!DOCTYPE html>\n<html><head><title>503 Service Unavailable</title>"
                          "</head><body>Servico indisponivel</body></html>")
            << bad << u"503 Service Unavailable"_s;
        // The first 300 bytes of a complete answer, cut inside the XML, are reported as incomplete
        // rather than as a generic parse error.
        QTest::newRow("truncated body") << nfeAnswer(HEAD_138).left(300) << bad << u"incompleta"_s;
        // A body of whitespace only counts as empty.
        QTest::newRow("empty body") << QByteArray(" \r\n") << bad << u"vazia"_s;
        // Faults get their own SoapFault code, and the message carries the reason text from either
        // SOAP version.
        QTest::newRow("SOAP 1.2 fault")
            << SOAP12_FAULT << static_cast<int>(WsError::Code::SoapFault) << u"Servidor ocupado"_s;
        QTest::newRow("SOAP 1.1 fault")
            << SOAP11_FAULT << static_cast<int>(WsError::Code::SoapFault)
            << u"Certificado nao informado"_s;
        // A retDistDFeInt without cStat is refused; in the next row a cStat of "138" followed by
        // 5000 letters is quoted as only its first 20 characters, "138" and 17 x, closed by a
        // quote and a period.
        QTest::newRow("no cStat") << nfeAnswer("<tpAmb>1</tpAmb><xMotivo>x</xMotivo>") << bad
                                  << u"cStat"_s;
        // A broken server's text is quoted cut short, never echoed whole into logs and screens.
        QTest::newRow("cStat not a number")
            << nfeAnswer("<tpAmb>1</tpAmb><cStat>138" + QByteArray(5000, 'x')
                         + "</cStat><xMotivo>x</xMotivo>")
            << bad << u"cStat inválido: \"138%1\"."_s.arg(QString(17, u'x'));
        // A document with an internal DTD declaring an entity is refused as BadAnswer, with a
        // message naming the DTD.
        QTest::newRow("DTD with entities")
            << QByteArray(R"(<?xml version="1.0"?><!DOCTYPE a [<!ENTITY x "xxxxxxxx">]><a>&x;</a>)")
            << bad << u"DTD"_s;
    }
    void badAnswers()
    {
        QFETCH(QByteArray, answer);
        QFETCH(int, code);
        QFETCH(QString, mentions);
        // Every row is parsed as the NF-e family.
        const auto decoded = sefaz::parseDistResponse(answer, Family::NFe);
        // Each case fails as a whole, so no partial DistAnswer comes back.
        QVERIFY(!decoded);
        QCOMPARE(static_cast<int>(decoded.error().code), code);
        QVERIFY2(decoded.error().message.contains(mentions), qPrintable(decoded.error().message));
    }

    // SOAP 1.1 envelopes, unknown headers and any prefixes are read alike.
    void envelopeVariantsAreAccepted()
    {
        // A CT-e payload with cStat 137 and no docZip elements.
        const QByteArray payload
            = "<retDistDFeInt xmlns=\"http://www.portalfiscal.inf.br/cte\" "
              "versao=\"1.00\"><tpAmb>1</tpAmb><cStat>137</cStat>"
              "<xMotivo>Nenhum documento localizado</xMotivo>"
              "<ultNSU>000000000000005</ultNSU><maxNSU>000000000000005</maxNSU>"
              "</retDistDFeInt>";
        // The SOAP 1.1 namespace, the unusual prefix x, an unknown Header element with
        // mustUnderstand="0" and a prefixed response wrapper must all be accepted, with
        // retDistDFeInt found by namespace and name.
        const QByteArray answer
            = "<x:Envelope xmlns:x=\"http://schemas.xmlsoap.org/soap/envelope/\"><x:Header>"
              "<Trace xmlns=\"urn:desconhecido\" x:mustUnderstand=\"0\">abc</Trace></x:Header>"
              "<x:Body><r:cteDistDFeInteresseResponse "
              "xmlns:r=\"http://www.portalfiscal.inf.br/cte/wsdl/CTeDistribuicaoDFe\">"
              "<r:cteDistDFeInteresseResult>"
              + payload
              + "</r:cteDistDFeInteresseResult></r:cteDistDFeInteresseResponse></x:Body>"
                "</x:Envelope>";
        const auto decoded = sefaz::parseDistResponse(answer, Family::CTe);
        QVERIFY_WS(decoded);
        QCOMPARE(decoded->cStat, 137);
        QCOMPARE(decoded->ultNSU, u"000000000000005"_s);
        QCOMPARE(decoded->maxNSU, u"000000000000005"_s);
        // cStat 137 without docZip gives no items, while ultNSU and maxNSU are still read.
        QVERIFY(decoded->items.isEmpty());

        // The same payload sent as escaped text inside the result element.
        QByteArray escaped = payload;
        // Ampersands are escaped first; doing so after the angle brackets would turn each "&lt;"
        // into "&amp;lt;" and escape the payload twice.
        escaped.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;");
        // Here the envelope uses SOAP 1.2 as its default namespace, the result element has no
        // namespace, and the payload is text content that the parser must read again as XML to
        // reach cStat 137.
        const auto fromText = sefaz::parseDistResponse(
            "<Envelope xmlns=\"http://www.w3.org/2003/05/soap-envelope\"><Body>"
            "<cteDistDFeInteresseResult>"
                + escaped + "</cteDistDFeInteresseResult></Body></Envelope>",
            Family::CTe);
        QVERIFY_WS(fromText);
        QCOMPARE(fromText->cStat, 137);
    }

    void kindClassification_data()
    {
        // The schema attribute maps to a kind string, with the part from the underscore removed
        // and the spelling normalised, and that string maps to a DocKind.
        QTest::addColumn<QString>("schemaName");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<DocKind>("code");
        QTest::newRow("procNFe") << u"procNFe_v4.00.xsd"_s << u"procNFe"_s << DocKind::ProcNFe;
        // Lower-case and upper-case schema names come out in the canonical casing, so
        // resnfe_v1.01.xsd gives resNFe.
        QTest::newRow("lower case resnfe")
            << u"resnfe_v1.01.xsd"_s << u"resNFe"_s << DocKind::ResNFe;
        QTest::newRow("upper case")
            << u"PROCEVENTONFE_v1.00.xsd"_s << u"procEventoNFe"_s << DocKind::ProcEventoNFe;
        QTest::newRow("resEvento")
            << u"resEvento_v1.01.xsd"_s << u"resEvento"_s << DocKind::ResEvento;
        QTest::newRow("procCTe") << u"procCTe_v3.00.xsd"_s << u"procCTe"_s << DocKind::ProcCTe;
        QTest::newRow("procEventoCTe")
            << u"procEventoCTe_v4.00.xsd"_s << u"procEventoCTe"_s << DocKind::ProcEventoCTe;
        // procInutNFe must not be taken for procNFe by a prefix match; it keeps its own name as
        // kind but has no DocKind of its own.
        QTest::newRow("procInutNFe is not procNFe")
            << u"procInutNFe_v4.00.xsd"_s << u"procInutNFe"_s << DocKind::Other;
        // Without an underscore the whole name is the kind.
        QTest::newRow("no underscore") << u"procNFe"_s << u"procNFe"_s << DocKind::ProcNFe;
        // An empty schema gives an empty kind and DocKind::Other.
        QTest::newRow("empty") << QString() << QString() << DocKind::Other;
    }
    void kindClassification()
    {
        QFETCH(QString, schemaName);
        QFETCH(QString, kind);
        QFETCH(DocKind, code);
        QCOMPARE(sefaz::itemKind(schemaName), kind);
        // docKindOf takes the already normalised kind, so classification runs in two steps.
        QCOMPARE(sefaz::docKindOf(sefaz::itemKind(schemaName)), code);
    }

    void xmlDeclaration_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QByteArray>("expected");
        // The declaration that unpacked items receive.
        const QByteArray decl = R"(<?xml version="1.0" encoding="UTF-8"?>)";
        // A bare document gets the declaration in front.
        QTest::newRow("none") << QByteArray("<resNFe/>") << decl + "<resNFe/>";
        QTest::newRow("already there") << decl + "<resNFe/>" << decl + "<resNFe/>";
        // Any existing declaration is kept as it is and not doubled, even in single quotes with a
        // lower-case encoding and a newline after it.
        QTest::newRow("other spelling is not doubled")
            << QByteArray("<?xml version='1.0' encoding='utf-8'?>\n<resNFe/>")
            << QByteArray("<?xml version='1.0' encoding='utf-8'?>\n<resNFe/>");
        // A UTF-8 byte order mark before the declaration still counts as an existing declaration,
        // and the mark is kept.
        QTest::newRow("after a byte order mark")
            << QByteArray("\xEF\xBB\xBF<?xml version=\"1.0\"?><a/>")
            << QByteArray("\xEF\xBB\xBF<?xml version=\"1.0\"?><a/>");
    }
    void xmlDeclaration()
    {
        QFETCH(QByteArray, document);
        QFETCH(QByteArray, expected);
        QCOMPARE(sefaz::withXmlDeclaration(document), expected);
    }

    // Values per kind from small documents: the cases the real samples do not show.
    void itemValuesPerKind()
    {
        // A version 2.00 NF-e with dEmi, a date without time, and an emitter given by CPF; the key
        // exists only in the Id attribute after its NFe prefix.
        const QByteArray procNFe
            = R"(<nfeProc xmlns="http://www.portalfiscal.inf.br/nfe" versao="2.00"><NFe><infNFe Id="NFe41100112345678000199550010000001231000001230" versao="2.00"><ide><dEmi>2010-01-15</dEmi><tpNF>0</tpNF></ide><emit><CPF>12345678909</CPF><xNome>PRODUTOR</xNome></emit><total><ICMSTot><vNF>1234.56789</vNF></ICMSTot></total></infNFe></NFe></nfeProc>)";
        const QByteArray procCTe
            = R"(<cteProc xmlns="http://www.portalfiscal.inf.br/cte" versao="3.00"><CTe><infCte Id="CTe43200112345678000199570010000000011000000019" versao="3.00"><ide><dhEmi>2020-01-02T08:00:00-03:00</dhEmi></ide><emit><CNPJ>12345678000199</CNPJ><xNome>TRANSPORTADORA</xNome></emit><vPrest><vTPrest>150.50</vTPrest></vPrest></infCte></CTe></cteProc>)";
        // An event whose xCorrecao holds an escaped ampersand and whose nProt sits in retEvento
        // rather than in evento.
        const QByteArray cce
            = R"(<procEventoNFe xmlns="http://www.portalfiscal.inf.br/nfe" versao="1.00"><evento versao="1.00"><infEvento Id="ID1101104110011234567800019955001000000123100000123001"><chNFe>41100112345678000199550010000001231000001230</chNFe><tpEvento>110110</tpEvento><nSeqEvento>3</nSeqEvento><detEvento versao="1.00"><descEvento>Carta de Correcao</descEvento><xCorrecao>Peso &amp; volume corrigidos</xCorrecao></detEvento></infEvento></evento><retEvento versao="1.00"><infEvento><nProt>141100000000001</nProt></infEvento></retEvento></procEventoNFe>)";
        // A CT-e event whose key is given only in chCTe.
        const QByteArray cteEvento
            = R"(<procEventoCTe xmlns="http://www.portalfiscal.inf.br/cte" versao="3.00"><eventoCTe versao="3.00"><infEvento Id="ID1101114320011234567800019957001000000001100000001901"><chCTe>43200112345678000199570010000000011000000019</chCTe><tpEvento>110111</tpEvento><nSeqEvento>1</nSeqEvento></infEvento></eventoCTe></procEventoCTe>)";
        // Items 1 to 3 sit inside loteDistDFeInt and item 4 right after it, and all four are found
        // in document order; the fourth has a CRLF inserted after the eighth Base64 character,
        // which must be skipped when decoding.
        const QByteArray inner
            = HEAD_138 + "<loteDistDFeInt>"
              + docZip("000000000000001", "procNFe_v2.00.xsd", testsupport::gzipBase64(procNFe))
              + docZip("000000000000002", "procInutNFe_v4.00.xsd", testsupport::gzipBase64("<x/>"))
              + docZip("000000000000003", "procEventoNFe_v1.00.xsd", testsupport::gzipBase64(cce))
              + "</loteDistDFeInt>"
              // docZip elements are read wherever they stand, and base64 may be wrapped.
              + docZip("000000000000004",
                       "resnfe_v1.01.xsd",
                       testsupport::gzipBase64(RES_NFE_KEY_ONLY).insert(8, "\r\n"));
        const auto answer = sefaz::parseDistResponse(nfeAnswer(inner), Family::NFe);
        QVERIFY_WS(answer);
        QCOMPARE(answer->items.size(), 4);

        const sefaz::DistItem &nfe = answer->items.at(0);
        QCOMPARE(nfe.chave, u"41100112345678000199550010000001231000001230"_s);
        // dEmi has no time, so dhEmi is midnight of that day as a local QDateTime.
        QCOMPARE(nfe.dhEmi, QDateTime(QDate(2010, 1, 15), QTime(0, 0)));
        QCOMPARE(nfe.tpNF, u"0"_s);
        // An emitter given by CPF fills cnpjEmitente with its eleven digits.
        QCOMPARE(nfe.cnpjEmitente, u"12345678909"_s);
        // vNF 1234.56789 compares equal to 1234.5679, four decimal places.
        QCOMPARE(nfe.vNF, 1234.5679);

        // procInutNFe stays as Other with its raw XML behind the declaration.
        const sefaz::DistItem &other = answer->items.at(1);
        QCOMPARE(other.kindCode, DocKind::Other);
        QCOMPARE(other.kind, u"procInutNFe"_s);
        QCOMPARE(other.xml, QByteArray(R"(<?xml version="1.0" encoding="UTF-8"?><x/>)"));

        const sefaz::DistItem &letter = answer->items.at(2);
        QCOMPARE(letter.tpEvento, u"110110"_s);
        QCOMPARE(letter.nSeqEvento, 3);
        // The escaped ampersand comes back as a plain one in the extracted text.
        QCOMPARE(letter.xCorrecao, u"Peso & volume corrigidos"_s);
        QCOMPARE(letter.nProt, u"141100000000001"_s);
        QCOMPARE(answer->items.at(3).kind, u"resNFe"_s);

        const QByteArray cteInner = HEAD_138
                                    + docZip("000000000000007",
                                             "procCTe_v3.00.xsd",
                                             testsupport::gzipBase64(procCTe))
                                    + docZip("000000000000008",
                                             "procEventoCTe_v3.00.xsd",
                                             testsupport::gzipBase64(cteEvento));
        // Reuses the NF-e wrapper. The search string ends in a quote, so only the exact nfe
        // namespace value on retDistDFeInt becomes cte; the WSDL namespace, which continues with
        // /wsdl, and the gzipped documents are untouched.
        QByteArray cteAnswer = nfeAnswer(cteInner);
        cteAnswer.replace("http://www.portalfiscal.inf.br/nfe\"",
                          "http://www.portalfiscal.inf.br/cte\"");
        const auto cte = sefaz::parseDistResponse(cteAnswer, Family::CTe);
        QVERIFY_WS(cte);
        QCOMPARE(cte->items.size(), 2);
        // The key comes from the infCte Id after its CTe prefix; vTPrest, xNome and dhEmi with its
        // offset are read from the CT-e itself.
        QCOMPARE(cte->items.at(0).chave, u"43200112345678000199570010000000011000000019"_s);
        QCOMPARE(cte->items.at(0).vTPrest, 150.50);
        QCOMPARE(cte->items.at(0).nome, u"TRANSPORTADORA"_s);
        QCOMPARE(cte->items.at(0).dhEmi,
                 QDateTime::fromString(u"2020-01-02T08:00:00-03:00"_s, Qt::ISODate));
        // The event item takes its key from chCTe.
        QCOMPARE(cte->items.at(1).chave, u"43200112345678000199570010000000011000000019"_s);
        QCOMPARE(cte->items.at(1).tpEvento, u"110111"_s);
    }

    // A decompressed document larger than the limit is refused, however small the docZip.
    void oversizedDocumentIsRefused()
    {
        // 4096 bytes are refused at a limit of 1024 and accepted at exactly 4096, so the limit is
        // inclusive and applies to the decompressed size.
        const QByteArray big(4096, 'a');
        const auto refused = sefaz::unpackDocZip(testsupport::gzipBase64(big), 1024);
        QVERIFY(!refused);
        QVERIFY2(refused.error().contains(u"limite"_s), qPrintable(refused.error()));
        const auto accepted = sefaz::unpackDocZip(testsupport::gzipBase64(big), 4096);
        QVERIFY_RESULT(accepted);
        QCOMPARE(*accepted, big);
        // The default per-document limit is 50 MiB, 52428800 bytes.
        QCOMPARE(sefaz::MAX_DOCZIP_BYTES, 50LL * 1024 * 1024);

        // Many items near the limit: one answer decodes at most MAX_ANSWER_BYTES; the items
        // past it carry their problem (and their NSUs stay open to be asked again).
        {
            // Each document is 45 MiB of spaces plus 17 bytes of tags, under the per-document
            // limit, yet six of them exceed 270 MiB; spaces compress well, so the answer itself
            // stays small. The NSUs here are unpadded, 1 to 6.
            const QByteArray nearLimit = testsupport::gzipBase64(
                "<resNFe>" + QByteArray(45 * 1024 * 1024, ' ') + "</resNFe>");
            QByteArray inner = HEAD_138;
            for (int nsu = 1; nsu <= 6; ++nsu)
                inner += docZip(QByteArray::number(nsu), "resNFe_v1.01.xsd", nearLimit);
            const auto answer = sefaz::parseDistResponse(nfeAnswer(inner), sefaz::Family::NFe);
            QVERIFY_WS(answer);
            QCOMPARE(answer->items.size(), 6);
            // The decoded sizes summed over all items must stay within MAX_ANSWER_BYTES; the first
            // item decodes, and the sixth is refused with a problem and no XML.
            qint64 decoded = 0;
            for (const sefaz::DistItem &item : answer->items)
                decoded += item.xml.size();
            QVERIFY(decoded <= sefaz::MAX_ANSWER_BYTES);
            QVERIFY(answer->items.at(0).problem.isEmpty());
            QVERIFY(!answer->items.at(5).problem.isEmpty());
            QVERIFY(answer->items.at(5).xml.isEmpty());
        }

        // What the fake server packs is what the client unpacks.
        const QByteArray document = "<resNFe>ação</resNFe>";
        // Non-ASCII UTF-8 bytes survive packDocZip followed by unpackDocZip called without a limit
        // argument.
        const auto roundTrip = sefaz::unpackDocZip(sefaz::packDocZip(document));
        QVERIFY_RESULT(roundTrip);
        QCOMPARE(*roundTrip, document);
    }
};

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication without a GUI, and the moc include
// supplies the meta-object code for the Q_OBJECT class defined in this source file.
QTEST_GUILESS_MAIN(tst_Distribution)
#include "tst_distribution.moc"
