#include "sefaz/integracaors.h"
#include "sefaz/webserviceclient.h"
#include "support/testutil.h"

#include <QTest>

using namespace Qt::StringLiterals;
using sefaz::RsIntegrationRequest;

namespace {

class FakeTransport final : public sefaz::SoapTransport
{
public:
    QList<sefaz::HttpRequest> requests;
    sefaz::HttpReply reply{200, "text/xml", "<ok/>"};
    Result<sefaz::HttpReply> post(const sefaz::HttpRequest &request) override
    {
        requests.append(request);
        return reply;
    }
};

} // namespace

class tst_IntegracaoRS final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void bodies_data()
    {
        QTest::addColumn<bool>("cte");
        QTest::addColumn<int>("tpAmb");
        QTest::addColumn<QString>("cnpj");
        QTest::addColumn<QString>("mod");
        QTest::addColumn<qint64>("ultNSU");
        QTest::addColumn<QString>("expected");
        QTest::newRow("NF-e, everything, first query")
            << false << 1 << u"93623057000128"_s << QString() << qint64(0)
            << u"<distNFeRS versao=\"1.00\" xmlns=\"http://www.portalfiscal.inf.br/nfe\">"
               "<tpAmb>1</tpAmb><verAplic>1</verAplic><cUF>43</cUF><CNPJ>93623057000128</CNPJ>"
               "<mod>55</mod><solRel><indXML>1</indXML><indEmit>7</indEmit><indDest>7</indDest>"
               "<ultNSU>0</ultNSU></solRel></distNFeRS>"_s;
        QTest::newRow("CT-e in homologation")
            << true << 2 << u" 93623057000128 "_s << u"57"_s << qint64(123456789012)
            << u"<distCTeRS versao=\"1.00\" xmlns=\"http://www.portalfiscal.inf.br/cte\">"
               "<tpAmb>2</tpAmb><verAplic>1</verAplic><cUF>43</cUF><CNPJ>93623057000128</CNPJ>"
               "<mod>57</mod><solRel><indXML>1</indXML><indEmit>7</indEmit><indToma>7</indToma>"
               "<ultNSU>123456789012</ultNSU></solRel></distCTeRS>"_s;
        QTest::newRow("ampersand and empty CNPJ")
            << false << 1 << QString() << u"6&5"_s << qint64(9)
            << u"<distNFeRS versao=\"1.00\" xmlns=\"http://www.portalfiscal.inf.br/nfe\">"
               "<tpAmb>1</tpAmb><verAplic>1</verAplic><cUF>43</cUF><mod>6E5</mod><solRel>"
               "<indXML>1</indXML><indEmit>7</indEmit><indDest>7</indDest><ultNSU>9</ultNSU>"
               "</solRel></distNFeRS>"_s;
    }
    void bodies()
    {
        QFETCH(bool, cte);
        QFETCH(int, tpAmb);
        QFETCH(QString, cnpj);
        QFETCH(QString, mod);
        QFETCH(qint64, ultNSU);
        QFETCH(QString, expected);
        RsIntegrationRequest request;
        request.cte = cte;
        request.tpAmb = tpAmb;
        request.cnpj = cnpj;
        request.mod = mod;
        request.indXML = 1;
        request.indEmit = 7;
        request.indDest = 7;
        request.ultNSU = ultNSU;
        QCOMPARE(sefaz::buildRsIntegrationBody(request), expected);
    }

    void envelopes()
    {
        QCOMPARE(sefaz::buildRsIntegrationEnvelope(u"<b/>"_s, false),
                 u"<soap12:Envelope xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                 "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
                 "xmlns:soap12=\"http://www.w3.org/2003/05/soap-envelope\"><soap12:Body>"
                 "<nfeIntegracaoContab xmlns=\"http://www.portalfiscal.inf.br/nfe/wsdl/"
                 "NFeIntegracao\"><nfeDadosMsgDownload><b/></nfeDadosMsgDownload>"
                 "</nfeIntegracaoContab></soap12:Body></soap12:Envelope>"_s);
        QVERIFY(sefaz::buildRsIntegrationEnvelope(u"<b/>"_s, true)
                    .contains(u"<soap12:Body><cteIntegracaoContab xmlns=\"http://www.portalfiscal"
                              ".inf.br/cte/wsdl/CTeIntegracao\"><xml><b/></xml>"
                              "</cteIntegracaoContab></soap12:Body>"_s));
        QCOMPARE(sefaz::rsIntegrationAction(false),
                 u"http://www.portalfiscal.inf.br/nfe/wsdl/NFeIntegracao/nfeIntegracaoContab"_s);
        QVERIFY(sefaz::rsIntegrationAction(true).isEmpty());
    }

    void resultText_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("cte");
        QTest::addColumn<QString>("expected");
        QTest::newRow("inline XML")
            << QByteArray("<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\">"
                          "<soap:Body><nfeIntegracaoContabResponse xmlns=\"http://www.portal"
                          "fiscal.inf.br/nfe/wsdl/NFeIntegracao\"><nfeIntegracaoContabResult>"
                          "<retDistNFeRS xmlns=\"http://www.portalfiscal.inf.br/nfe\"><cStat>138"
                          "</cStat></retDistNFeRS></nfeIntegracaoContabResult>"
                          "</nfeIntegracaoContabResponse></soap:Body></soap:Envelope>")
            << false
            << u"<retDistNFeRS xmlns=\"http://www.portalfiscal.inf.br/nfe\"><cStat>138</cStat>"
               "</retDistNFeRS>"_s;
        QTest::newRow("escaped text, SOAP 1.1 prefixes")
            << QByteArray("<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                          "<s:Body><r:cteIntegracaoContabResponse xmlns:r=\"urn:x\">"
                          "<r:cteIntegracaoContabResult>&lt;ret&gt;&lt;cStat&gt;137&lt;/cStat&gt;"
                          "&lt;/ret&gt;</r:cteIntegracaoContabResult>"
                          "</r:cteIntegracaoContabResponse></s:Body></s:Envelope>")
            << true << u"<ret><cStat>137</cStat></ret>"_s;
        QTest::newRow("missing element")
            << QByteArray("<Envelope><Body><outro/></Body></Envelope>") << false << QString();
        QTest::newRow("not XML") << QByteArray("Service Unavailable") << false << QString();
    }
    void resultText()
    {
        QFETCH(QByteArray, answer);
        QFETCH(bool, cte);
        QFETCH(QString, expected);
        QCOMPARE(sefaz::rsIntegrationResult(answer, cte), expected);
    }

    void answerValues_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("cStat"); // -1: refused
        QTest::addColumn<QString>("ultNSURet");
        QTest::addColumn<QByteArray>("batch"); // "-": no loteDistComp
        const QByteArray head = "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-"
                                "envelope\"><soap:Body><nfeIntegracaoContabResponse xmlns=\"http"
                                "://www.portalfiscal.inf.br/nfe/wsdl/NFeIntegracao\">"
                                "<nfeIntegracaoContabResult>";
        const QByteArray tail = "</nfeIntegracaoContabResult></nfeIntegracaoContabResponse>"
                                "</soap:Body></soap:Envelope>";
        QTest::newRow("batch, request echo first")
            << head
                   + "<retDistNFeRS xmlns=\"http://www.portalfiscal.inf.br/nfe\"><solRel>"
                     "<ultNSU>7</ultNSU></solRel><cStat>118</cStat><xMotivo>ok</xMotivo>"
                     "<ultNSURet>000000000000012</ultNSURet><loteDistComp>H4sIAA==</loteDistComp>"
                     "</retDistNFeRS>"
                   + tail
            << 118 << u"000000000000012"_s << QByteArray("H4sIAA==");
        QTest::newRow("no batch, prefixed elements")
            << head
                   + "<r:ret xmlns:r=\"http://www.portalfiscal.inf.br/nfe\"><r:cStat>137"
                     "</r:cStat><r:xMotivo>Nenhum documento</r:xMotivo></r:ret>"
                   + tail
            << 137 << QString() << QByteArray("-");
        QTest::newRow("escaped result")
            << head
                   + "&lt;ret&gt;&lt;cStat&gt;118&lt;/cStat&gt;&lt;ultNSURet&gt;3&lt;/ultNSURet"
                     "&gt;&lt;loteDistComp&gt;QUJD&lt;/loteDistComp&gt;&lt;/ret&gt;"
                   + tail
            << 118 << u"3"_s << QByteArray("QUJD");
        QTest::newRow("bare result document")
            << QByteArray("<retDistCTeRS><cStat>656</cStat></retDistCTeRS>") << 656 << QString()
            << QByteArray("-");
        QTest::newRow("no cStat") << head + "<ret><xMotivo>?</xMotivo></ret>" + tail << -1
                                  << QString() << QByteArray("-");
        QTest::newRow("HTML page")
            << QByteArray("<html><body>erro</body></html>") << -1 << QString() << QByteArray("-");
    }
    void answerValues()
    {
        QFETCH(QByteArray, answer);
        QFETCH(int, cStat);
        QFETCH(QString, ultNSURet);
        QFETCH(QByteArray, batch);
        const auto parsed = sefaz::parseRsIntegrationAnswer(answer, false);
        if (cStat < 0) {
            QVERIFY(!parsed);
            return;
        }
        QVERIFY_RESULT(parsed);
        QCOMPARE(parsed->cStat, cStat);
        QCOMPARE(parsed->ultNSURet, ultNSURet);
        QCOMPARE(parsed->hasBatch, batch != "-");
        if (parsed->hasBatch)
            QCOMPARE(parsed->loteDistComp, batch);
    }

    void batchElements_data()
    {
        QTest::addColumn<QByteArray>("batch");
        // Per element: "NSU|schema|chAcesso|content|problem?" ("-" for empty fields).
        QTest::addColumn<QStringList>("elements");
        QTest::newRow("two documents, any attribute order")
            << QByteArray("<proc NSU=\"1\" chAcesso=\"K1\" schema=\"procNFe_v4.00.xsd\">"
                          "<nfeProc><ide><procEmi>0</procEmi></ide></nfeProc></proc>\r\n"
                          "<proc schema='procEventoNFe_v1.00.xsd' NSU='2'><e/></proc>")
            << QStringList{u"1|procNFe_v4.00.xsd|K1|<nfeProc><ide><procEmi>0</procEmi></ide>"
                           "</nfeProc>|"_s,
                           u"2|procEventoNFe_v1.00.xsd|-|<e/>|"_s};
        QTest::newRow("document with its own declaration and blanks around")
            << QByteArray("<proc NSU=\"3\" schema=\"procNFe_v4.00.xsd\">\r\n<?xml version=\"1.0\"?>"
                          "<nfeProc/>\r\n</proc>")
            << QStringList{u"3|procNFe_v4.00.xsd|-|<?xml version=\"1.0\"?><nfeProc/>|"_s};
        QTest::newRow("key-only elements")
            << QByteArray("<proc NSU=\"5\" schema=\"procNFe_v4.00.xsd\" chAcesso=\"K5\"/>"
                          "<proc NSU=\"6\" schema=\"procCTe_v3.00.xsd\" chAcesso=\"K6\" />")
            << QStringList{u"5|procNFe_v4.00.xsd|K5|-|"_s, u"6|procCTe_v3.00.xsd|K6|-|"_s};
        QTest::newRow("missing end marker: the next element is not read into it")
            << QByteArray("<proc NSU=\"7\" schema=\"procNFe_v4.00.xsd\"><nfeProc><tpNF>1"
                          "</tpNF><proc NSU=\"8\" schema=\"procNFe_v4.00.xsd\"><nfeProc><tpNF>0"
                          "</tpNF></nfeProc></proc>")
            << QStringList{u"7|procNFe_v4.00.xsd|-|-|problem"_s,
                           u"8|procNFe_v4.00.xsd|-|<nfeProc><tpNF>0</tpNF></nfeProc>|"_s};
        QTest::newRow("last element cut")
            << QByteArray("<proc NSU=\"9\" schema=\"procCTe_v3.00.xsd\"><cteProc>")
            << QStringList{u"9|procCTe_v3.00.xsd|-|-|problem"_s};
        QTest::newRow("start tag cut")
            << QByteArray("<proc NSU=\"10\" schema=\"procNFe") << QStringList{u"-|-|-|-|problem"_s};
        QTest::newRow("wrapper and declaration around")
            << QByteArray("<?xml version=\"1.0\"?><lote><proc NSU=\"11\" schema=\"x.xsd\">"
                          "<a/></proc ></lote>")
            << QStringList{u"11|x.xsd|-|<a/>|"_s};
        QTest::newRow("empty batch") << QByteArray() << QStringList{};
    }
    void batchElements()
    {
        QFETCH(QByteArray, batch);
        QFETCH(QStringList, elements);
        const auto dash = [](const QString &text) { return text.isEmpty() ? u"-"_s : text; };
        QStringList got;
        for (const sefaz::RsBatchElement &element : sefaz::splitRsBatch(batch)) {
            got << dash(element.nsu) + u'|' + dash(element.schema) + u'|' + dash(element.chAcesso)
                       + u'|'
                       + dash(element.problem.isEmpty() ? QString::fromUtf8(element.content)
                                                        : QString())
                       + u'|' + (element.problem.isEmpty() ? QString() : u"problem"_s);
            // What is saved for support is the element as received.
            QVERIFY(batch.contains(element.raw));
            QVERIFY(element.raw.startsWith("<proc"));
        }
        QCOMPARE(got, elements);
    }

    void clientPostsToTheRsService_data()
    {
        QTest::addColumn<bool>("cte");
        QTest::newRow("NF-e") << false;
        QTest::newRow("CT-e") << true;
    }
    void clientPostsToTheRsService()
    {
        QFETCH(bool, cte);
        auto transport = std::make_shared<FakeTransport>();
        sefaz::WebServiceClient client(sefaz::Family::NFe, transport);
        sefaz::ClientConfig config;
        config.certificate.certPem = "-----BEGIN CERTIFICATE-----\nA\n-----END CERTIFICATE-----\n";
        config.certificate.keyPem = "-----BEGIN PRIVATE KEY-----\nA\n-----END PRIVATE KEY-----\n";
        config.caFile = u"/etc/ac.pem"_s;
        config.environment = sefaz::Environment::Homologation;
        config.services = std::make_shared<const sefaz::ServiceTable>(*sefaz::ServiceTable::load());
        QVERIFY_RESULT(sefaz::CarregarConfiguracaoNFe(client, config));

        const QString envelope = sefaz::buildRsIntegrationEnvelope(u"<b/>"_s, cte);
        const auto answer = client.enviarIntegracaoRS(envelope, cte);
        QVERIFY(answer.has_value());
        QCOMPARE(*answer, QByteArray("<ok/>"));
        const sefaz::HttpRequest &request = transport->requests.first();
        // One address whatever the environment: only the message says homologation.
        const auto url = config.services->value(sefaz::Family::NFe,
                                                u"SefazRS"_s,
                                                cte ? u"CTeIntegracao"_s : u"NfeIntegracao"_s);
        QVERIFY_RESULT(url);
        QCOMPARE(request.url, *url);
        QVERIFY(request.url.endsWith(cte ? u"/ws/CTeIntegracao/CTeIntegracao.asmx"_s
                                         : u"/ws/NfeIntegracao/NfeIntegracao.asmx"_s));
        QCOMPARE(request.contentType, QByteArray("text/xml; charset=utf-8"));
        QCOMPARE(request.soapAction, sefaz::rsIntegrationAction(cte));
        QCOMPARE(request.body,
                 "<?xml version=\"1.0\" encoding=\"utf-8\"?>" + envelope.toUtf8() + "\r\n");
        QCOMPARE(request.timeoutMs, 30000);
        QCOMPARE(request.connectTimeoutMs, 30000);

        transport->reply = {500, "text/html", "<html>erro</html>"};
        const auto failed = client.enviarIntegracaoRS(envelope, cte);
        QVERIFY(!failed);
        QCOMPARE(failed.error().code, sefaz::WsError::Code::Transport);
        QVERIFY(failed.error().message.contains(u"HTTP 500"_s));
    }
};

QTEST_GUILESS_MAIN(tst_IntegracaoRS)
#include "tst_integracaors.moc"
