/*
 * Tests the NF-e destinadas query, consNFeDest. buildConsNFeDest writes the request XML and
 * refuses bad input. consNFeDestCall wraps that XML in a SOAP 1.2 envelope whose header carries
 * the state code. parseRetConsNFeDest reads an answer's cStat, indCont, ultNSU and item list.
 * Schema validation and real answer samples come from the fiscal data tree and are skipped when it
 * is absent.
 */
#include "sefaz/consultadest.h"
#include "sefaz/xmlschema.h"
#include "support/testutil.h"

#include <QTest>

using namespace Qt::StringLiterals;
using sefaz::ConsNFeDestItem;

// The retired destinadas query: the request as the official layout has it, and the answers the
// service gave.
class tst_ConsultaDest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void requestFollowsTheLayout()
    {
        // Production gives tpAmb 1. The output below also has indNFe and indEmi fixed at 0, with
        // the CNPJ and NSU copied as given.
        const auto message = sefaz::buildConsNFeDest(sefaz::Environment::Production,
                                                     u"11222333000181"_s,
                                                     u"7297296841"_s);
        QVERIFY_RESULT(message);
        QCOMPARE(*message,
                 QByteArray("<consNFeDest xmlns=\"http://www.portalfiscal.inf.br/nfe\" "
                            "versao=\"1.01\"><tpAmb>1</tpAmb><xServ>CONSULTAR NFE DEST</xServ>"
                            "<CNPJ>11222333000181</CNPJ><indNFe>0</indNFe><indEmi>0</indEmi>"
                            "<ultNSU>7297296841</ultNSU></consNFeDest>"));
        // 43 is written into the header's cUF; versaoDados repeats the request's versao 1.01.
        const sefaz::SoapCall call = sefaz::consNFeDestCall(*message, 43);
        QCOMPARE(call.action,
                 u"http://www.portalfiscal.inf.br/nfe/wsdl/NfeConsultaDest/nfeConsultaNFDest"_s);
        const QString wsdl = u"http://www.portalfiscal.inf.br/nfe/wsdl/NfeConsultaDest"_s;
        const QString soap = u"http://www.w3.org/2003/05/soap-envelope"_s;
        const QString nfe = u"http://www.portalfiscal.inf.br/nfe"_s;
        // xmlElementPath lists elements in document order as namespace and local name. The header
        // elements sit in the WSDL namespace, while the payload keeps the NF-e namespace.
        QCOMPARE(testsupport::xmlElementPath(call.envelope),
                 QStringList({soap + u" Envelope"_s,
                              soap + u" Header"_s,
                              wsdl + u" nfeCabecMsg"_s,
                              wsdl + u" cUF"_s,
                              wsdl + u" versaoDados"_s,
                              soap + u" Body"_s,
                              wsdl + u" nfeDadosMsg"_s,
                              nfe + u" consNFeDest"_s,
                              nfe + u" tpAmb"_s,
                              nfe + u" xServ"_s,
                              nfe + u" CNPJ"_s,
                              nfe + u" indNFe"_s,
                              nfe + u" indEmi"_s,
                              nfe + u" ultNSU"_s}));
        QVERIFY(call.envelope.contains("<cUF>43</cUF><versaoDados>1.01</versaoDados>"));

        // The layout checks above always run; schema validation needs the fiscal data.
        SKIP_WITHOUT_FISCAL_DATA();
        QVERIFY_RESULT(
            sefaz::validateXml(*message,
                               testsupport::fiscalPath(
                                   u"schemas/nfe-consdest-v1.01/consNFeDest_v1.01.xsd"_s)));
    }

    void refusedRequests_data()
    {
        QTest::addColumn<QString>("cnpj");
        QTest::addColumn<QString>("ultNSU");
        // An 11-digit CPF is refused, so only a CNPJ can query.
        QTest::newRow("CPF") << u"12345678901"_s << u"0"_s;
        QTest::newRow("NSU of 16 digits") << u"11222333000181"_s << u"1234567890123456"_s;
        QTest::newRow("NSU not a number") << u"11222333000181"_s << u"12a"_s;
        // An empty NSU is refused rather than read as zero.
        QTest::newRow("empty NSU") << u"11222333000181"_s << QString();
    }
    void refusedRequests()
    {
        QFETCH(QString, cnpj);
        QFETCH(QString, ultNSU);
        QVERIFY(!sefaz::buildConsNFeDest(sefaz::Environment::Production, cnpj, ultNSU));
    }

    void realAnswers()
    {
        SKIP_WITHOUT_FISCAL_DATA();
        // extractSoapPayload picks the retConsNFeDest element, in the NF-e namespace, out of a
        // SOAP 1.2 envelope.
        const auto payload
            = sefaz::extractSoapPayload(testsupport::readFiscal(
                                            u"samples/nfe-consdest/ret-138-2013-an.soap12.xml"_s),
                                        "http://www.portalfiscal.inf.br/nfe",
                                        "retConsNFeDest");
        QVERIFY_WS(payload);
        const auto found = sefaz::parseRetConsNFeDest(*payload);
        QVERIFY_WS(found);
        QCOMPARE(found->cStat, 138);
        QCOMPARE(found->indCont, u"1"_s);
        QCOMPARE(found->ultNSU, u"7297296841"_s);
        // indCont 1 is kept as text; the five ret items are read in document order.
        QCOMPARE(found->itens.size(), 5);
        const ConsNFeDestItem &first = found->itens.first();
        QCOMPARE(first.tipo, ConsNFeDestItem::Tipo::ResNFe);
        QCOMPARE(first.nsu, u"7296908813"_s);
        QCOMPARE(first.chNFe, u"35130611290482000188550010000065961003608500"_s);
        QCOMPARE(first.cnpj, u"11290482000188"_s);
        // vNF is parsed as a number.
        QCOMPARE(first.vNF, 994.89);

        // This sample is bare XML, not SOAP, so it goes straight to the parser.
        const auto none = sefaz::parseRetConsNFeDest(
            testsupport::readFiscal(u"samples/nfe-consdest/ret-137-2012-rs-homolog.xml"_s));
        QVERIFY_WS(none);
        QCOMPARE(none->cStat, 137);
        // With cStat 137 the answer has no indCont, ultNSU or items; the missing elements come
        // back empty.
        QVERIFY(none->indCont.isEmpty());
        QVERIFY(none->ultNSU.isEmpty());
        QVERIFY(none->itens.isEmpty());
    }

    void itemKinds()
    {
        // Each ret's child element decides the item kind: resCanc, resCCe or resNFe.
        const auto answer = sefaz::parseRetConsNFeDest(
            "<retConsNFeDest xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"1.01\">"
            "<cStat>138</cStat><indCont>0</indCont><ultNSU>9</ultNSU>"
            "<ret><resCanc NSU=\"7\"><chNFe>1</chNFe><CPF>12345678901</CPF></resCanc></ret>"
            "<ret><resCCe NSU=\"8\"><chNFe>2</chNFe></resCCe></ret>"
            "<ret><resNFe NSU=\"9\"><chNFe>3</chNFe></resNFe></ret></retConsNFeDest>");
        QVERIFY_WS(answer);
        QCOMPARE(answer->itens.size(), 3);
        QCOMPARE(answer->itens.at(0).tipo, ConsNFeDestItem::Tipo::ResCanc);
        // A CPF in resCanc is stored in the same cnpj field.
        QCOMPARE(answer->itens.at(0).cnpj, u"12345678901"_s);
        QCOMPARE(answer->itens.at(1).tipo, ConsNFeDestItem::Tipo::ResCCe);
        QCOMPARE(answer->itens.at(2).tipo, ConsNFeDestItem::Tipo::ResNFe);
        // An answer with no cStat is refused.
        QVERIFY(!sefaz::parseRetConsNFeDest("<retConsNFeDest xmlns=\"http://www.portalfiscal.inf"
                                            ".br/nfe\"><xMotivo>?</xMotivo></retConsNFeDest>"));
    }
};

QTEST_GUILESS_MAIN(tst_ConsultaDest)
#include "tst_consultadest.moc"
