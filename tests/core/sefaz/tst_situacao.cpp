#include "common/atomicfile.h"
#include "sefaz/fields.h"
#include "sefaz/situacao.h"
#include "sefaz/webserviceclient.h"
#include "sefaz/xmlschema.h"
#include "support/faketransport.h"
#include "support/testutil.h"

#include <QTest>
#include <QXmlStreamReader>

using namespace Qt::StringLiterals;
using sefaz::Environment;
using sefaz::Family;
using sefaz::WsError;

namespace {

const QString NFE_SP = u"35180174283375000142550010000234761182919182"_s;
const QString NFE_SC = u"42230675277525000259550010000364481754015406"_s;
const QString CTE_RN = u"24210231626841000132570010000007811746401259"_s;

QByteArray nfeResult(int cStat, const QString &key)
{
    return "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body>"
           "<nfeResultMsg xmlns=\"http://www.portalfiscal.inf.br/nfe/wsdl/NFeConsultaProtocolo4\">"
           "<retConsSitNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\">"
           "<tpAmb>1</tpAmb><verAplic>SP_NFE</verAplic><cStat>"
           + QByteArray::number(cStat) + "</cStat><xMotivo>Motivo " + QByteArray::number(cStat)
           + "</xMotivo><cUF>35</cUF><dhRecbto>2024-05-10T10:00:00-03:00</dhRecbto><chNFe>"
           + key.toLatin1() + "</chNFe></retConsSitNFe></nfeResultMsg></soap:Body></soap:Envelope>";
}

QByteArray cteResult(int cStat)
{
    return "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body>"
           "<cteConsultaCTResult xmlns=\"http://www.portalfiscal.inf.br/cte/wsdl/CteConsulta\">"
           "<retConsSitCTe xmlns=\"http://www.portalfiscal.inf.br/cte\" versao=\"3.00\">"
           "<tpAmb>1</tpAmb><verAplic>RS</verAplic><cStat>"
           + QByteArray::number(cStat)
           + "</cStat><xMotivo>Autorizado o uso do CT-e</xMotivo><cUF>24</cUF>"
             "<protCTe versao=\"3.00\"><infProt><tpAmb>1</tpAmb><verAplic>RS</verAplic><chCTe>"
           + CTE_RN.toLatin1()
           + "</chCTe><dhRecbto>2021-02-10T10:00:00-03:00</dhRecbto><nProt>324210000012345"
             "</nProt><cStat>100</cStat><xMotivo>Autorizado o uso do CT-e</xMotivo></infProt>"
             "</protCTe></retConsSitCTe></cteConsultaCTResult></soap:Body></soap:Envelope>";
}

sefaz::ClientConfig config(const QString &layout = {})
{
    sefaz::ClientConfig config;
    config.certificate.certPem = "-----BEGIN CERTIFICATE-----\nA\n-----END CERTIFICATE-----\n";
    config.certificate.keyPem = "-----BEGIN PRIVATE KEY-----\nA\n-----END PRIVATE KEY-----\n";
    config.caFile = u"/etc/ac.pem"_s;
    config.services = std::make_shared<const sefaz::ServiceTable>(*sefaz::ServiceTable::load());
    config.layoutVersion = layout;
    return config;
}

} // namespace

class tst_Situacao final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void checkDigit_data()
    {
        QTest::addColumn<QString>("chave");
        QTest::addColumn<bool>("valid");
        QTest::newRow("NF-e SP") << NFE_SP << true;
        QTest::newRow("NF-e SC") << NFE_SC << true;
        QTest::newRow("CT-e RN") << CTE_RN << true;
        QTest::newRow("check digit 0") << u"35170349607369000156550010000229481398694060"_s << true;
        QTest::newRow("last digit changed") << NFE_SP.left(43) + u'3' << false;
        QTest::newRow("43 digits") << NFE_SP.left(43) << false;
        QTest::newRow("letter") << NFE_SP.left(20) + u'X' + NFE_SP.mid(21) << false;
    }
    void checkDigit()
    {
        QFETCH(QString, chave);
        QFETCH(bool, valid);
        QCOMPARE(sefaz::chaveValida(chave), valid);
    }

    void requestsValidateAgainstSchema_data()
    {
        QTest::addColumn<bool>("cte");
        QTest::addColumn<QString>("versao");
        QTest::addColumn<QString>("xsd");
        QTest::newRow("consSitNFe 3.10")
            << false << u"3.10"_s << u"schemas/nfe-conssit/consSitNFe_v3.10.xsd"_s;
        QTest::newRow("consSitNFe 4.00")
            << false << u"4.00"_s << u"schemas/nfe-conssit/consSitNFe_v4.00.xsd"_s;
        QTest::newRow("consSitCTe 3.00")
            << true << u"3.00"_s << u"schemas/cte-v3.00/consSitCTe_v3.00.xsd"_s;
        QTest::newRow("consSitCTe 4.00")
            << true << u"4.00"_s << u"schemas/cte-v4.00/consSitCTe_v4.00.xsd"_s;
    }
    void requestsValidateAgainstSchema()
    {
        QFETCH(bool, cte);
        QFETCH(QString, versao);
        QFETCH(QString, xsd);
        const auto message = cte ? sefaz::buildConsSitCTe(CTE_RN, Environment::Production, versao)
                                 : sefaz::buildConsSitNFe(NFE_SP, Environment::Production, versao);
        QVERIFY_RESULT(message);
        SKIP_WITHOUT_FISCAL_DATA();
        QVERIFY_RESULT(sefaz::validateXml(*message, testsupport::fiscalPath(xsd)));
    }

    // Our envelopes have the element structure of the published requests of both generations.
    void envelopesFollowPublishedShape()
    {
        SKIP_WITHOUT_FISCAL_DATA();
        const auto v310 = sefaz::buildConsSitNFe(NFE_SP, Environment::Production, u"3.10"_s);
        QVERIFY_RESULT(v310);
        const sefaz::SoapCall call310 = sefaz::consSitNFeCall(*v310, u"3.10"_s, 35);
        const auto sample310 = common::readFile(
            testsupport::fiscalPath(u"samples/nfe-conssit/req-consSitNFe-v3.10.soap12.xml"_s));
        QVERIFY_RESULT(sample310);
        QCOMPARE(testsupport::xmlElementPath(call310.envelope),
                 testsupport::xmlElementPath(*sample310));
        QVERIFY(call310.envelope.contains("<cUF>35</cUF><versaoDados>3.10</versaoDados>"));
        QCOMPARE(call310.action,
                 u"http://www.portalfiscal.inf.br/nfe/wsdl/NfeConsulta2/nfeConsultaNF2"_s);

        const auto v400 = sefaz::buildConsSitNFe(NFE_SP, Environment::Production, u"4.00"_s);
        QVERIFY_RESULT(v400);
        const sefaz::SoapCall call400 = sefaz::consSitNFeCall(*v400, u"4.00"_s, 35);
        const auto sample400 = common::readFile(
            testsupport::fiscalPath(u"samples/nfe-conssit/req-consSitNFe-v4.00-nfeDadosMsg.xml"_s));
        QVERIFY_RESULT(sample400);
        QCOMPARE(testsupport::xmlElementPath(call400.envelope).mid(2),
                 testsupport::xmlElementPath(*sample400));
        QCOMPARE(call400.action,
                 u"http://www.portalfiscal.inf.br/nfe/wsdl/NFeConsultaProtocolo4/nfeConsultaNF"_s);

        const sefaz::SoapCall cte300 = sefaz::consSitCTeCall("<consSitCTe/>", u"3.00"_s, 24);
        QVERIFY(cte300.envelope.contains(
            "<soap12:Header><cteCabecMsg xmlns=\"http://www.portalfiscal.inf.br/cte/wsdl/"
            "CteConsulta\"><cUF>24</cUF><versaoDados>3.00</versaoDados></cteCabecMsg>"));
        QCOMPARE(cte300.action,
                 u"http://www.portalfiscal.inf.br/cte/wsdl/CteConsulta/cteConsultaCT"_s);
        const sefaz::SoapCall cte400 = sefaz::consSitCTeCall("<consSitCTe/>", u"4.00"_s, 24);
        QVERIFY(!cte400.envelope.contains("Header"));
        QCOMPARE(cte400.action,
                 u"http://www.portalfiscal.inf.br/cte/wsdl/CTeConsultaV4/cteConsultaCT"_s);
    }

    void readsPublishedAnswers_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("cStat");
        QTest::addColumn<QString>("nProt");
        QTest::addColumn<QString>("chave");
        QTest::newRow("authorised") << u"ret-100-mock.soap11.xml"_s << 100 << u"126200000020426"_s
                                    << u"26200124494200000106550010000010111352744151"_s;
        QTest::newRow("cancelled") << u"ret-101-mock.soap11.xml"_s << 101 << QString()
                                   << u"26200124494200000106550010000010111352744151"_s;
        QTest::newRow("not in the database")
            << u"ret-217-2023-svrs.soap11.xml"_s << 217 << QString() << NFE_SC;
    }
    void readsPublishedAnswers()
    {
        SKIP_WITHOUT_FISCAL_DATA();
        QFETCH(QString, file);
        QFETCH(int, cStat);
        QFETCH(QString, nProt);
        QFETCH(QString, chave);
        const auto bytes = common::readFile(
            testsupport::fiscalPath(u"samples/nfe-conssit/"_s + file));
        QVERIFY_RESULT(bytes);
        const auto payload = sefaz::extractSoapPayload(*bytes, sefaz::NFE_NS, "retConsSitNFe");
        QVERIFY_WS(payload);
        const auto answer = sefaz::parseRetConsSitNFe(*payload);
        QVERIFY_WS(answer);
        QCOMPARE(answer->cStat, cStat);
        QVERIFY(!answer->xMotivo.isEmpty());
        QCOMPARE(answer->nProt, nProt);
        QCOMPARE(answer->chave, chave);
    }

    // The current generation by default, whatever layout the setup names, as long as the table
    // names it for the state: consSitNFe 4.00 (NFeConsultaProtocolo4) and consSitCTe 4.00
    // (CTeConsultaV4), data message alone, no cabecMsg header.
    void clientRoutesToTheIssuingState_data()
    {
        QTest::addColumn<Family>("family");
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QString>("chave");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QByteArray>("mustContain");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("xsd");
        const QByteArray nfe400
            = "<nfeDadosMsg "
              "xmlns=\"http://www.portalfiscal.inf.br/nfe/wsdl/NFeConsultaProtocolo4\">"
              "<consSitNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\"><tpAmb>1"
              "</tpAmb><xServ>CONSULTAR</xServ><chNFe>";
        const QString nfeAction
            = u"http://www.portalfiscal.inf.br/nfe/wsdl/NFeConsultaProtocolo4/nfeConsultaNF"_s;
        const QString nfeXsd = u"schemas/nfe-conssit/consSitNFe_v4.00.xsd"_s;
        QTest::newRow("NF-e SP, default")
            << Family::NFe << QString() << NFE_SP << u"SP"_s << u"NfeConsultaProtocolo_4.00"_s
            << nfe400 << nfeAction << nfeXsd;
        QTest::newRow("NF-e SC through SVRS")
            << Family::NFe << QString() << NFE_SC << u"SVRS"_s << u"NfeConsultaProtocolo_4.00"_s
            << nfe400 << nfeAction << nfeXsd;
        QTest::newRow("NF-e, setup naming 3.10")
            << Family::NFe << u"3.10"_s << NFE_SP << u"SP"_s << u"NfeConsultaProtocolo_4.00"_s
            << nfe400 << nfeAction << nfeXsd;
        const QByteArray cte400
            = "<cteDadosMsg xmlns=\"http://www.portalfiscal.inf.br/cte/wsdl/CTeConsultaV4\">"
              "<consSitCTe xmlns=\"http://www.portalfiscal.inf.br/cte\" versao=\"4.00\"><tpAmb>1"
              "</tpAmb><xServ>CONSULTAR</xServ><chCTe>24210231626841000132570010000007811746401259"
              "</chCTe></consSitCTe></cteDadosMsg>";
        const QString cteAction
            = u"http://www.portalfiscal.inf.br/cte/wsdl/CTeConsultaV4/cteConsultaCT"_s;
        const QString cteXsd = u"schemas/cte-v4.00/consSitCTe_v4.00.xsd"_s;
        QTest::newRow("CT-e RN through SVRS, default")
            << Family::CTe << QString() << CTE_RN << u"SVRS"_s << u"CTeConsultaProtocolo_4.00"_s
            << cte400 << cteAction << cteXsd;
        QTest::newRow("CT-e, setup naming 3.00")
            << Family::CTe << u"3.00"_s << CTE_RN << u"SVRS"_s << u"CTeConsultaProtocolo_4.00"_s
            << cte400 << cteAction << cteXsd;
    }
    void clientRoutesToTheIssuingState()
    {
        QFETCH(Family, family);
        QFETCH(QString, layout);
        QFETCH(QString, chave);
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QByteArray, mustContain);
        QFETCH(QString, action);
        QFETCH(QString, xsd);
        auto transport = std::make_shared<testsupport::FakeTransport>();
        transport->standing = testsupport::FakeTransport::ok(
            family == Family::NFe ? nfeResult(100, chave) : cteResult(100));
        sefaz::WebServiceClient client(family, transport);
        const auto prepared = family == Family::NFe
                                  ? sefaz::CarregarConfiguracaoNFe(client, config(layout))
                                  : sefaz::CarregarConfiguracaoCTe(client, config(layout));
        QVERIFY_RESULT(prepared);
        const auto answer = client.consultarSituacao(chave);
        QVERIFY_WS(answer);
        QCOMPARE(answer->cStat, 100);
        const auto expectedUrl = client.config().services->url(family,
                                                               section,
                                                               Environment::Production,
                                                               key.section(u'_', 0, 0),
                                                               key.section(u'_', 1));
        QVERIFY_RESULT(expectedUrl);
        const sefaz::HttpRequest &request = transport->requests.first();
        QCOMPARE(request.url, *expectedUrl);
        QVERIFY2(request.body.contains(mustContain), request.body.constData());
        QVERIFY(!request.body.contains("CabecMsg"));
        QCOMPARE(request.contentType, sefaz::soap12ContentType(action));
        if (family == Family::CTe)
            QCOMPARE(answer->nProt, u"324210000012345"_s);

        SKIP_WITHOUT_FISCAL_DATA();
        const QByteArray root = family == Family::NFe ? "<consSitNFe" : "<consSitCTe";
        const QByteArray close = family == Family::NFe ? "</consSitNFe>" : "</consSitCTe>";
        const qsizetype from = request.body.indexOf(root);
        const qsizetype to = request.body.indexOf(close) + close.size();
        QVERIFY(from > 0 && to > from);
        QVERIFY_RESULT(
            sefaz::validateXml(request.body.mid(from, to - from), testsupport::fiscalPath(xsd)));
    }

    // A rejection is an answer to store, not an error.
    void rejectionIsAnAnswer()
    {
        auto transport = std::make_shared<testsupport::FakeTransport>();
        transport->standing = testsupport::FakeTransport::ok(nfeResult(217, NFE_SP));
        sefaz::WebServiceClient client(Family::NFe, transport);
        QVERIFY_RESULT(sefaz::CarregarConfiguracaoNFe(client, config(u"4.00"_s)));
        const auto answer = client.consultarSituacao(NFE_SP);
        QVERIFY_WS(answer);
        QCOMPARE(answer->cStat, 217);
        QCOMPARE(answer->xMotivo, u"Motivo 217"_s);
    }

    void invalidKeyIsNotSent()
    {
        auto transport = std::make_shared<testsupport::FakeTransport>();
        sefaz::WebServiceClient client(Family::NFe, transport);
        QVERIFY_RESULT(sefaz::CarregarConfiguracaoNFe(client, config()));
        const QString wrong = NFE_SP.left(43) + u'0';
        const auto answer = client.consultarSituacao(wrong);
        QVERIFY(!answer);
        QCOMPARE(answer.error().code, WsError::Code::InvalidInput);
        QCOMPARE(answer.error().message, u"Chave \"%1\" inválida."_s.arg(wrong));
        QVERIFY(transport->requests.isEmpty());
    }

    // The retired generation (with its cabecMsg header) only for a state whose table entry names
    // nothing newer.
    void retiredVersionOnlyWhenNothingNewer_data()
    {
        QTest::addColumn<Family>("family");
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("chave");
        QTest::addColumn<QByteArray>("mustContain");
        QTest::newRow("NF-e 3.10")
            << Family::NFe
            << u"[NFe_SP_P]\nNfeConsultaProtocolo_3.10=https://sp.example/consulta2\n"_s << NFE_SP
            << QByteArray("<nfeCabecMsg xmlns=\"http://www.portalfiscal.inf.br/nfe/wsdl/"
                          "NfeConsulta2\"><cUF>35</cUF><versaoDados>3.10</versaoDados>");
        QTest::newRow("CT-e 3.00")
            << Family::CTe
            << u"[CTe_SVRS_P]\nCTeConsultaProtocolo_3.00=https://sp.example/consulta2\n"
               u"[CTe_RN_P]\nUsar=CTe_SVRS_P\n"_s
            << CTE_RN
            << QByteArray("<cteCabecMsg xmlns=\"http://www.portalfiscal.inf.br/cte/wsdl/"
                          "CteConsulta\"><cUF>24</cUF><versaoDados>3.00</versaoDados>");
    }
    void retiredVersionOnlyWhenNothingNewer()
    {
        QFETCH(Family, family);
        QFETCH(QString, table);
        QFETCH(QString, chave);
        QFETCH(QByteArray, mustContain);
        const bool nfe = family == Family::NFe;
        const auto services = sefaz::ServiceTable::fromText(nfe ? table : QString(),
                                                            nfe ? QString() : table);
        QVERIFY_RESULT(services);
        auto transport = std::make_shared<testsupport::FakeTransport>();
        transport->standing = testsupport::FakeTransport::ok(nfe ? nfeResult(100, chave)
                                                                 : cteResult(100));
        sefaz::WebServiceClient client(family, transport);
        sefaz::ClientConfig settings = config();
        settings.services = std::make_shared<const sefaz::ServiceTable>(*services);
        QVERIFY_RESULT(nfe ? sefaz::CarregarConfiguracaoNFe(client, settings)
                           : sefaz::CarregarConfiguracaoCTe(client, settings));
        QVERIFY_WS(client.consultarSituacao(chave));
        QCOMPARE(transport->requests.first().url, u"https://sp.example/consulta2"_s);
        QVERIFY2(transport->requests.first().body.contains(mustContain),
                 transport->requests.first().body.constData());
    }
};

QTEST_GUILESS_MAIN(tst_Situacao)
#include "tst_situacao.moc"
