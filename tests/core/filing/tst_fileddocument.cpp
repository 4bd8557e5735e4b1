/*
 * Tests lerDocumentoArquivado, which reads an already filed NF-e, NFC-e, CT-e or CF-e into fields:
 * model, key, protocol key, type, parties, dates and total. Published samples are read from the
 * fiscal data set and skipped when it is unavailable. An older 2.00 layout checks dates without
 * time and the fallback for unreadable values. A refusal table checks the error reasons for
 * broken, foreign or DTD-bearing input.
 */
#include "filing/fileddocument.h"
#include "support/testutil.h"

#include <QTest>

using namespace Qt::StringLiterals;

// Reading filed documents of the four kinds.
class tst_FiledDocument final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readsPublishedSamples_data()
    {
        // QTEST below looks columns up by these names, so a renamed column must be renamed there
        // too.
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("modelo");
        QTest::addColumn<QString>("chave");
        QTest::addColumn<QString>("chaveProtocolo");
        QTest::addColumn<QString>("tpNF");
        QTest::addColumn<QString>("emitente");
        QTest::addColumn<QString>("transportadora");
        QTest::addColumn<QDate>("emissao");
        QTest::addColumn<double>("total");
        // The published NF-e was anonymised: its protocol names another key than its infNFe.
        QTest::newRow("NF-e") << u"nfe/procNFe-55-v4.00-2025-prod-sp.xml"_s << u"55"_s
                              << u"94567341576807000161550010000699161000436194"_s
                              << u"12345561576807000161550010000699161000436194"_s << u"1"_s
                              << u"90954334000197"_s << u"14743445000176"_s << QDate(2025, 5, 12)
                              << 238643.07;
        // An empty QString means the field must come out empty, as for the carrier outside the
        // NF-e row and for tpNF in the CT-e and CF-e rows.
        QTest::newRow("NFC-e") << u"nfce/procNFe-65-v3.10-2017-prod-pr.xml"_s << u"65"_s
                               << u"41170310422724000187650010000000061000005858"_s
                               << u"41170310422724000187650010000000061000005858"_s << u"1"_s
                               << u"10422724000187"_s << QString() << QDate(2017, 3, 28) << 42.0;
        QTest::newRow("CT-e") << u"cte/cteProc-v3.00-2021-prod-rn.xml"_s << u"57"_s
                              << u"24210231626841000132570010000007811746401259"_s
                              << u"24210231626841000132570010000007811746401259"_s << QString()
                              << u"31626841000132"_s << QString() << QDate(2021, 2, 8) << 4840.42;
        // The CF-e sample carries no protocol, so its protocol key is expected empty.
        QTest::newRow("CF-e") << u"cfe/CFe-0.07-sat-signed.xml"_s << u"59"_s
                              << u"35210914200166000166599000238700001108211590"_s << QString()
                              << QString() << u"14200166000166"_s << QString() << QDate(2021, 9, 8)
                              << 1.85;
    }
    void readsPublishedSamples()
    {
        // Skips before any column is fetched when the fiscal data set is absent.
        SKIP_WITHOUT_FISCAL_DATA();
        QFETCH(QString, file);
        const QByteArray xml = testsupport::readFiscal(u"samples/"_s + file);
        // Fails here on an empty read, before the parser can report it as a parse error.
        QVERIFY(!xml.isEmpty());
        auto doc = filing::lerDocumentoArquivado(xml);
        QVERIFY_RESULT(doc);
        QTEST(doc->modelo, "modelo");
        QTEST(doc->chave, "chave");
        QTEST(doc->chaveProtocolo, "chaveProtocolo");
        QTEST(doc->tpNF, "tpNF");
        QTEST(doc->cnpjEmitente, "emitente");
        QTEST(doc->cnpjTransportadora, "transportadora");
        QTEST(doc->dataEmissao, "emissao");
        // valorTotal is optional; checking has_value first keeps the dereference below defined.
        QVERIFY(doc->valorTotal.has_value());
        QTEST(*doc->valorTotal, "total");
    }

    void datesAndOlderLayouts()
    {
        // A 2.00 NF-e: dates without time, no protocol; a zero exit date is no date.
        auto doc = filing::lerDocumentoArquivado(
            "<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infNFe Id=\"NFe1\" versao=\"2.00\">"
            "<ide><mod>55</mod><tpNF>0</tpNF><dEmi>2012-01-31</dEmi><dSaiEnt>0000-00-00</dSaiEnt>"
            "</ide><emit><CPF>12345678909</CPF></emit><transp><transporta><CPF>98765432100</CPF>"
            "</transporta></transp><total><ICMSTot><vNF>abc</vNF></ICMSTot></total></infNFe></"
            "NFe>");
        QVERIFY_RESULT(doc);
        // The key is the Id attribute without its "NFe" prefix: Id="NFe1" gives "1".
        QCOMPARE(doc->chave, u"1"_s);
        QVERIFY(doc->chaveProtocolo.isEmpty());
        QCOMPARE(doc->tpNF, u"0"_s);
        QCOMPARE(doc->dataEmissao, QDate(2012, 1, 31));
        QVERIFY(!doc->dataSaida.isValid());
        // A CPF under emit or transporta fills the CNPJ fields as well.
        QCOMPARE(doc->cnpjEmitente, u"12345678909"_s);
        QCOMPARE(doc->cnpjTransportadora, u"98765432100"_s);
        // The "abc" in vNF leaves the total empty instead of failing the whole read.
        QVERIFY(!doc->valorTotal.has_value());
    }

    void refusesWhatIsNotADocument_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<QString>("reason");
        // Truncated and empty input share the invalid-XML reason; an event is refused as not an
        // NF-e, a DOCTYPE with an entity as DTD, and a CFe without Id as missing it.
        QTest::newRow("truncated")
            << QByteArray("<nfeProc><NFe><infNFe Id=\"NFe1\"><ide>") << u"XML inválido"_s;
        QTest::newRow("empty file") << QByteArray() << u"XML inválido"_s;
        QTest::newRow("an event") << QByteArray("<procEventoNFe><evento><infEvento Id=\"ID1\"/>"
                                                "</evento></procEventoNFe>")
                                  << u"não é uma NF-e"_s;
        QTest::newRow("entities") << QByteArray("<!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/"
                                                "passwd\">]><NFe><infNFe Id=\"NFe&e;\"/></NFe>")
                                  << u"DTD"_s;
        QTest::newRow("no Id") << QByteArray("<CFe><infCFe><ide/></infCFe></CFe>")
                               << u"não traz o Id"_s;
    }
    void refusesWhatIsNotADocument()
    {
        QFETCH(QByteArray, xml);
        QFETCH(QString, reason);
        auto doc = filing::lerDocumentoArquivado(xml);
        QVERIFY(!doc);
        // The actual error is printed when the fragment is missing.
        QVERIFY2(doc.error().contains(reason), qPrintable(doc.error()));
    }
};

QTEST_GUILESS_MAIN(tst_FiledDocument)
#include "tst_fileddocument.moc"
