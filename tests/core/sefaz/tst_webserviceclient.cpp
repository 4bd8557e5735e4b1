#include "common/atomicfile.h"
#include "sefaz/soap.h"
#include "sefaz/webserviceclient.h"
#include "sefaz/xmlschema.h"
#include "support/faketransport.h"
#include "support/testutil.h"

#include <QTest>
#include <QUrl>

using namespace Qt::StringLiterals;
using sefaz::ClientConfig;
using sefaz::Environment;
using sefaz::Family;
using sefaz::HttpReply;
using sefaz::HttpRequest;
using sefaz::WebServiceClient;
using sefaz::WsError;

namespace {

companies::Certificate fakeCertificate(const QByteArray &tag)
{
    companies::Certificate certificate;
    certificate.certPem = "-----BEGIN CERTIFICATE-----\n" + tag + "\n-----END CERTIFICATE-----\n";
    certificate.keyPem = "-----BEGIN PRIVATE KEY-----\n" + tag + "\n-----END PRIVATE KEY-----\n";
    return certificate;
}

std::shared_ptr<const sefaz::ServiceTable> services()
{
    static const auto table = std::make_shared<const sefaz::ServiceTable>(
        *sefaz::ServiceTable::load());
    return table;
}

ClientConfig configFor(const QByteArray &tag)
{
    ClientConfig config;
    config.certificate = fakeCertificate(tag);
    config.caFile = u"/etc/quillon/ac.pem"_s;
    config.caFolder = u"/etc/quillon/AC"_s;
    config.services = services();
    return config;
}

HttpReply soapReply(const QByteArray &retDistDFeInt, int status = 200, const char *family = "nfe")
{
    const QByteArray service = QByteArray(family) == "nfe" ? "nfeDistDFeInteresse"
                                                           : "cteDistDFeInteresse";
    return {status,
            "application/soap+xml; charset=utf-8",
            "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
            "xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body><"
                + service + "Response><" + service + "Result>" + retDistDFeInt + "</" + service
                + "Result></" + service + "Response></soap:Body></soap:Envelope>"};
}

QByteArray retDist(int cStat, const QByteArray &xMotivo, const char *ns = "nfe")
{
    return "<retDistDFeInt xmlns=\"http://www.portalfiscal.inf.br/" + QByteArray(ns)
           + "\" versao=\"1.01\"><tpAmb>1</tpAmb><verAplic>1.4.0</verAplic><cStat>"
           + QByteArray::number(cStat) + "</cStat><xMotivo>" + xMotivo
           + "</xMotivo><dhResp>2024-05-10T10:00:00-03:00</dhResp>"
             "<ultNSU>000000000000120</ultNSU><maxNSU>000000000000120</maxNSU></retDistDFeInt>";
}

QByteArray cutElement(const QByteArray &xml, const QByteArray &localName)
{
    const qsizetype start = xml.indexOf(QByteArray("<" + localName));
    const QByteArray close = QByteArray("</" + localName + ">");
    return xml.mid(start, xml.indexOf(close, start) + close.size() - start);
}

} // namespace

class tst_WebServiceClient final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void setupErrors_data()
    {
        QTest::addColumn<Family>("family");
        QTest::addColumn<bool>("nfeSetup");
        QTest::addColumn<int>("breakWhat");
        QTest::addColumn<QString>("expected");
        const QString nfe = u"Falha ao Carregar Configurações da Empresa para NFe.\r"_s;
        const QString cte = u"Falha ao Carregar Configurações da Empresa para CTe.\r"_s;
        const QString noCertificate = u"DadosPFX, ArquivoPFX ou NumeroSerie não especificados !"_s;
        QTest::newRow("NF-e without certificate")
            << Family::NFe << true << 0 << nfe + noCertificate;
        QTest::newRow("CT-e without certificate")
            << Family::CTe << false << 0 << cte + noCertificate;
        QTest::newRow("no service table")
            << Family::NFe << true << 1 << nfe + u"Tabela de serviços não carregada."_s;
        QTest::newRow("unknown layout")
            << Family::NFe << true << 3 << nfe + u"Versão de leiaute não suportada: 2.00"_s;
        QTest::newRow("CT-e client given to the NF-e setup")
            << Family::CTe << true << -1 << nfe + u"O componente informado não é de NFe."_s;
    }
    void setupErrors()
    {
        QFETCH(Family, family);
        QFETCH(bool, nfeSetup);
        QFETCH(int, breakWhat);
        QFETCH(QString, expected);
        ClientConfig config = configFor("A");
        if (breakWhat == 0)
            config.certificate = {};
        else if (breakWhat == 1)
            config.services.reset();
        else if (breakWhat == 3)
            config.layoutVersion = u"2.00"_s;

        auto transport = std::make_shared<testsupport::FakeTransport>();
        WebServiceClient client(family, transport);
        // A branch prepared before must not survive a failed preparation for another branch.
        QVERIFY_RESULT(family == Family::NFe
                           ? sefaz::CarregarConfiguracaoNFe(client, configFor("ANTERIOR"))
                           : sefaz::CarregarConfiguracaoCTe(client, configFor("ANTERIOR")));
        const auto prepared = nfeSetup ? sefaz::CarregarConfiguracaoNFe(client, config)
                                       : sefaz::CarregarConfiguracaoCTe(client, config);
        QVERIFY(!prepared);
        QCOMPARE(prepared.error(), expected);
        QVERIFY(!client.isConfigured());

        const auto answer = client.distribuicaoDFe(35, u"18715523000105"_s, u"0"_s);
        QVERIFY(!answer);
        QCOMPARE(answer.error().code, WsError::Code::Configuration);
        QVERIFY(transport->requests.isEmpty());
    }

    // Each preparation takes the branch's own certificate, for CT-e as well.
    void everySetupReplacesTheCertificate_data()
    {
        QTest::addColumn<Family>("family");
        QTest::newRow("NF-e") << Family::NFe;
        QTest::newRow("CT-e") << Family::CTe;
    }
    void everySetupReplacesTheCertificate()
    {
        QFETCH(Family, family);
        auto transport = std::make_shared<testsupport::FakeTransport>();
        WebServiceClient client(family, transport);
        const char *ns = family == Family::NFe ? "nfe" : "cte";
        for (const QByteArray &tag : {QByteArrayLiteral("PRIMEIRA"), QByteArrayLiteral("SEGUNDA")}) {
            const auto prepared = family == Family::NFe
                                      ? sefaz::CarregarConfiguracaoNFe(client, configFor(tag))
                                      : sefaz::CarregarConfiguracaoCTe(client, configFor(tag));
            QVERIFY_RESULT(prepared);
            transport->replies.append(
                soapReply(retDist(137, "Nenhum documento localizado", ns), 200, ns));
            QVERIFY_WS(client.distribuicaoDFe(35, u"18715523000105"_s, u"0"_s));
            QVERIFY(transport->requests.last().certificate.certPem.contains(tag));
        }
    }

    void nfeDistributionRequest()
    {
        auto transport = std::make_shared<testsupport::FakeTransport>();
        WebServiceClient client(Family::NFe, transport);
        QVERIFY_RESULT(sefaz::CarregarConfiguracaoNFe(client, configFor("A")));
        transport->replies.append(soapReply(retDist(138, "Documento(s) localizado(s)")));
        const auto answer = client.distribuicaoDFe(35, u"18715523000105"_s, u"110"_s);
        QVERIFY_WS(answer);
        QCOMPARE(answer->cStat, 138);
        QCOMPARE(answer->ultNSU, u"000000000000120"_s);
        QVERIFY(client.lastAnswer().has_value());

        QCOMPARE(transport->requests.size(), 1);
        const HttpRequest &request = transport->requests.first();
        const auto expectedUrl = services()->url(Family::NFe,
                                                 u"AN"_s,
                                                 Environment::Production,
                                                 u"NFeDistribuicaoDFe"_s,
                                                 u"1.01"_s);
        QCOMPARE(request.url, *expectedUrl);
        QCOMPARE(request.contentType,
                 QByteArray("application/soap+xml; charset=utf-8; action=\"http://www.portalfiscal"
                            ".inf.br/nfe/wsdl/NFeDistribuicaoDFe/nfeDistDFeInteresse\""));
        QCOMPARE(request.timeoutMs, 18000);
        QCOMPARE(request.caFile, u"/etc/quillon/ac.pem"_s);
        QCOMPARE(request.caFolder, u"/etc/quillon/AC"_s);
        QVERIFY(request.body.contains("<distNSU><ultNSU>000000000000110</ultNSU></distNSU>"));
        QCOMPARE(client.lastRequest(), request.body);

        SKIP_WITHOUT_FISCAL_DATA();
        QVERIFY_RESULT(
            sefaz::validateXml(cutElement(request.body, "distDFeInt"),
                               testsupport::fiscalDir()
                                   + u"/schemas/nfe-distdfe-v1.01/distDFeInt_v1.01.xsd"_s));
    }

    void cteDistributionRequest()
    {
        auto transport = std::make_shared<testsupport::FakeTransport>();
        WebServiceClient client(Family::CTe, transport);
        ClientConfig config = configFor("A");
        config.environment = Environment::Homologation;
        QVERIFY_RESULT(sefaz::CarregarConfiguracaoCTe(client, config));
        transport->replies.append(
            soapReply(retDist(137, "Nenhum documento localizado", "cte"), 200, "cte"));
        QVERIFY_WS(client.distribuicaoDFe(43, u"93623057000128"_s, u"5"_s));
        const HttpRequest &request = transport->requests.first();
        QCOMPARE(request.url,
                 *services()->url(Family::CTe,
                                  u"AN"_s,
                                  Environment::Homologation,
                                  u"CTeDistribuicaoDFe"_s,
                                  u"1.00"_s));
        QVERIFY(request.contentType.endsWith(
            "action=\"http://www.portalfiscal.inf.br/cte/wsdl/CTeDistribuicaoDFe/"
            "cteDistDFeInteresse\""));
        QCOMPARE(request.timeoutMs, sefaz::CTE_DEFAULT_TIMEOUT_MS);
        QVERIFY(request.body.contains("<tpAmb>2</tpAmb><cUFAutor>43</cUFAutor>"));

        const auto byKey = client.distribuicaoDFe(43,
                                                  u"93623057000128"_s,
                                                  {},
                                                  {},
                                                  u"43200112345678000199570010000000011000000019"_s);
        QVERIFY(!byKey);
        QCOMPARE(byKey.error().code, WsError::Code::InvalidInput);
        QCOMPARE(transport->requests.size(), 1);
    }

    // A rejection fails with the reason and its cStat; the answer stays readable, so the
    // caller can tell 656 (wait and ask again) from a transport failure.
    void rejectionKeepsTheAnswer()
    {
        auto transport = std::make_shared<testsupport::FakeTransport>();
        WebServiceClient client(Family::NFe, transport);
        QVERIFY_RESULT(sefaz::CarregarConfiguracaoNFe(client, configFor("A")));
        transport->replies.append(soapReply(retDist(656, "Rejeicao: Consumo Indevido")));
        const auto answer = client.distribuicaoDFe(35, u"18715523000105"_s, u"0"_s);
        QVERIFY(!answer);
        QCOMPARE(answer.error().code, WsError::Code::Rejected);
        QVERIFY(answer.error().isRejection());
        QCOMPARE(answer.error().cStat, 656);
        QCOMPARE(answer.error().message, u"Rejeicao: Consumo Indevido"_s);
        QVERIFY(client.lastAnswer().has_value());
        QCOMPARE(client.lastAnswer()->cStat, 656);
        QCOMPARE(client.lastAnswer()->ultNSU, u"000000000000120"_s);
    }

    void failuresOtherThanRejections_data()
    {
        QTest::addColumn<bool>("transportFails");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<WsError::Code>("code");
        QTest::addColumn<QString>("mentions");
        QTest::newRow("no connection") << true << 0 << QByteArray() << WsError::Code::Transport
                                       << u"Erro de comunicação com https://x: recusado"_s;
        QTest::newRow("HTTP 500 with a SOAP fault")
            << false << 500
            << QByteArray("<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\">"
                          "<s:Body><s:Fault><s:Code><s:Value>s:Receiver</s:Value></s:Code>"
                          "<s:Reason><s:Text>Erro interno</s:Text></s:Reason></s:Fault>"
                          "</s:Body></s:Envelope>")
            << WsError::Code::SoapFault << u"Erro interno"_s;
        QTest::newRow("HTTP 503 page")
            << false << 503 << QByteArray("<html><body>Service Unavailable</body></html>")
            << WsError::Code::Transport << u"HTTP 503"_s;
        QTest::newRow("HTML with status 200")
            << false << 200 << QByteArray("<html><title>Manutencao</title></html>")
            << WsError::Code::BadAnswer << u"Manutencao"_s;
    }
    void failuresOtherThanRejections()
    {
        QFETCH(bool, transportFails);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(WsError::Code, code);
        QFETCH(QString, mentions);
        auto transport = std::make_shared<testsupport::FakeTransport>();
        WebServiceClient client(Family::NFe, transport);
        QVERIFY_RESULT(sefaz::CarregarConfiguracaoNFe(client, configFor("A")));
        if (transportFails)
            transport->replies.append(fail(u"Erro de comunicação com https://x: recusado"_s));
        else
            transport->replies.append(HttpReply{status, "text/html", body});
        const auto answer = client.distribuicaoDFe(35, u"18715523000105"_s, u"0"_s);
        QVERIFY(!answer);
        QCOMPARE(answer.error().code, code);
        QCOMPARE(answer.error().cStat, 0);
        QVERIFY2(answer.error().message.contains(mentions), qPrintable(answer.error().message));
        QVERIFY(!client.lastAnswer().has_value());
    }
};

QTEST_GUILESS_MAIN(tst_WebServiceClient)
#include "tst_webserviceclient.moc"
