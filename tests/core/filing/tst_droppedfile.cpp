/*
 * Tests how a dropped file is sorted into XML, archive or other. It also tests how readDroppedXml
 * turns NF-e, CT-e, CF-e, event, cancellation and inutilização documents either into a typed
 * record or into a refusal with a reason. The documents come from the droppedfixtures helpers,
 * built from CNPJs and keys fixed once in the anonymous namespace, so every row refers to the same
 * parties. Each refusal row changes a valid document in one place, which ties the expected reason
 * to that single change.
 */
#include "filing/droppedfile.h"
#include "support/droppedfixtures.h"
#include "support/testutil.h"

#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using filing::DocumentKind;
using filing::DroppedFileKind;
using namespace testsupport;

namespace {

// Fixed at start-up so that both tables agree on every party and key; the CT-e key is built on the
// carrier's CNPJ, the others on the issuer's.
const QString ISSUER = cnpjOf(11);
const QString DEST = cnpjOf(22);
const QString CARRIER = cnpjOf(33);
const QString NFE_KEY = keyOf(ISSUER, 55, 101);
const QString CTE_KEY = keyOf(CARRIER, 57, 202);
const QString CFE_KEY = keyOf(ISSUER, 59, 303);

// An NF-e whose key (in both places it is written) is replaced by `key`.
QByteArray nfeWithKey(const QString &key)
{
    // replace works on the temporary returned by droppedNFe, so the rest of the document stays
    // valid and only the key is wrong.
    return droppedNFe(NFE_KEY, ISSUER, DEST).replace(NFE_KEY.toUtf8(), key.toUtf8());
}

} // namespace

class tst_DroppedFile final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void classifiesByNameAndContent_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<DroppedFileKind>("kind");
        // Content wins when it shows an archive. An XML start is recognised after leading bytes
        // and line breaks with no extension, and the name a.xml.bak with garbage content still
        // counts as Xml. Unknown content under a non-xml name is Other.
        QTest::newRow("xml") << u"a.xml"_s << QByteArray("<?xml version") << DroppedFileKind::Xml;
        QTest::newRow("xml without extension")
            << u"nota"_s << QByteArray("\xEF\xBB\xBF \r\n<nfeProc") << DroppedFileKind::Xml;
        QTest::newRow("named xml, other content")
            << u"a.xml.bak"_s << QByteArray("garbage") << DroppedFileKind::Xml;
        QTest::newRow("zip whatever its name")
            << u"a.zip.txt"_s << QByteArray("PK\x03\x04\x14\x00", 6) << DroppedFileKind::Archive;
        QTest::newRow("rar named xml")
            << u"a.xml"_s << QByteArray("Rar!\x1a\x07\x00", 7) << DroppedFileKind::Archive;
        QTest::newRow("text named zip")
            << u"a.zip.txt"_s << QByteArray("hello") << DroppedFileKind::Other;
        QTest::newRow("pdf") << u"danfe.pdf"_s << QByteArray("%PDF-1.4") << DroppedFileKind::Other;
    }
    void classifiesByNameAndContent()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, head);
        QFETCH(DroppedFileKind, kind);
        QCOMPARE(filing::classifyDroppedFile(name, head), kind);
    }

    void readsDocuments_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<DocumentKind>("kind");
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("authorised");
        // The parties are always compared as a four-item list, so an absent party must be given as
        // an empty entry in its slot.
        QTest::addColumn<QStringList>("parties"); // issuer, recipient, carrier, taker
        QTest::addColumn<QString>("event");       // tpEvento-nSeq-registered

        QTest::newRow("procNFe") << droppedNFe(NFE_KEY, ISSUER, DEST, 0, CARRIER)
                                 << DocumentKind::NFe << NFE_KEY << true
                                 << QStringList{ISSUER, DEST, CARRIER, {}} << QString();
        // The two rows differ only in the final droppedNFe argument, and both must read as not
        // authorised.
        QTest::newRow("NFe without protocol")
            << droppedNFe(NFE_KEY, ISSUER, DEST, 1, {}, 0) << DocumentKind::NFe << NFE_KEY << false
            << QStringList{ISSUER, DEST, {}, {}} << QString();
        QTest::newRow("denied NF-e")
            << droppedNFe(NFE_KEY, ISSUER, DEST, 1, {}, 110) << DocumentKind::NFe << NFE_KEY
            << false << QStringList{ISSUER, DEST, {}, {}} << QString();
        // For a CT-e, the carrier fills the issuer slot and DEST appears as taker instead of
        // recipient.
        QTest::newRow("procCTe") << droppedCTe(CTE_KEY, CARRIER, DEST) << DocumentKind::CTe
                                 << CTE_KEY << true << QStringList{CARRIER, {}, {}, DEST}
                                 << QString();
        QTest::newRow("CF-e, key without its prefix")
            << droppedCFe(CFE_KEY, ISSUER, DEST) << DocumentKind::CFe << CFE_KEY << true
            << QStringList{ISSUER, DEST, {}, {}} << QString();
        // The event column reads tpEvento-nSeqEvento-registered. The correction letter, sequence
        // 2, is registered; the envEvento request, sequence 1, is not.
        QTest::newRow("letter of correction")
            << droppedEventoNFe(NFE_KEY, 110110, 2, DEST, u"Corrige o endereço"_s)
            << DocumentKind::EventoNFe << NFE_KEY << false << QStringList{DEST, {}, {}, {}}
            << u"110110-2-1"_s;
        QTest::newRow("envEvento request")
            << droppedEnvEvento(NFE_KEY, 110110, 1, DEST) << DocumentKind::EventoNFe << NFE_KEY
            << false << QStringList{DEST, {}, {}, {}} << u"110110-1-0"_s;
        QTest::newRow("CT-e cancellation")
            << droppedEventoCTe(CTE_KEY, 110111, 1, CARRIER) << DocumentKind::EventoCTe << CTE_KEY
            << false << QStringList{CARRIER, {}, {}, {}} << u"110111-1-1"_s;
        // "-0-1" means an empty tpEvento, sequence 0 and registered, with no party found.
        QTest::newRow("procCancNFe") << droppedCancNFe(NFE_KEY) << DocumentKind::CancNFe << NFE_KEY
                                     << false << QStringList{{}, {}, {}, {}} << u"-0-1"_s;
        // For an inutilização, the key column holds the inutilizacaoId instead of an access key,
        // and the record counts as authorised.
        QTest::newRow("inutilização")
            << droppedInutNFe(ISSUER, 5, 9) << DocumentKind::InutNFe << inutilizacaoId(ISSUER, 5, 9)
            << true << QStringList{ISSUER, {}, {}, {}} << u"-0-1"_s;
        // Well-formed XML of no known layout is not an error: it reads as Other with every field
        // empty.
        QTest::newRow("other XML")
            << QByteArray("<html><body/></html>") << DocumentKind::Other << QString() << false
            << QStringList{{}, {}, {}, {}} << QString();
    }
    void readsDocuments()
    {
        QFETCH(QByteArray, xml);
        QFETCH(DocumentKind, kind);
        QFETCH(QString, key);
        QFETCH(bool, authorised);
        QFETCH(QStringList, parties);
        QFETCH(QString, event);

        // A 1 MiB cap, far above any fixture; refusesBadDocuments passes 64 KiB instead.
        const auto doc = filing::readDroppedXml(xml, 1024 * 1024);
        QVERIFY_RESULT(doc);
        QCOMPARE(doc->kind, kind);
        QCOMPARE(doc->chave, key);
        QCOMPARE(doc->autorizado, authorised);
        QCOMPARE(QStringList({doc->cnpjEmitente,
                              doc->cnpjDestinatario,
                              doc->cnpjTransportador,
                              doc->cnpjTomador}),
                 parties);
        // The event triple is compared only for rows that give one.
        if (!event.isEmpty())
            QCOMPARE(u"%1-%2-%3"_s.arg(doc->tpEvento)
                         .arg(doc->nSeqEvento)
                         .arg(doc->registrado ? 1 : 0),
                     event);
        // Only NF-e rows check the issue date and total; the test expects every droppedNFe fixture
        // to carry 2024-03-05 and 150.75.
        if (kind == DocumentKind::NFe) {
            QCOMPARE(doc->dataEmissao, QDate(2024, 3, 5));
            QCOMPARE(doc->valorTotal, 150.75);
        }
    }

    // Hostile or broken content: refused with the reason, before any value can build a path.
    void refusesBadDocuments_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<QString>("reason");
        const QByteArray good = droppedNFe(NFE_KEY, ISSUER, DEST);
        // All three DOCTYPE rows are refused for the DOCTYPE itself, including a lowercase one
        // placed after a comment and an entity expansion chain.
        QTest::newRow("doctype with external entity")
            << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE nfeProc [<!ENTITY x SYSTEM "
                          "\"file:///etc/passwd\">]><nfeProc>&x;</nfeProc>")
            << u"DOCTYPE"_s;
        QTest::newRow("doctype after a comment")
            << QByteArray("<!-- x --><!doctype a SYSTEM \"http://127.0.0.1:1/x.dtd\"><a/>")
            << u"DOCTYPE"_s;
        QTest::newRow("entity bomb")
            << QByteArray("<!DOCTYPE a [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b "
                          "\"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]><a>&b;</a>")
            << u"DOCTYPE"_s;
        QTest::newRow("truncated") << good.left(good.size() / 2) << u"não é um XML válido"_s;
        QTest::newRow("not xml") << QByteArray("\x00\x01\x02 binary", 10)
                                 << u"não é um XML válido"_s;
        // A path-like key, and a key whose last digit is raised by one modulo 10: for example, a
        // final 9 becomes 0, so the check digit no longer matches.
        QTest::newRow("key climbing folders")
            << nfeWithKey(u"../../x"_s) << u"Chave de acesso inválida: \"../../x\""_s;
        QTest::newRow("key with a wrong check digit")
            << nfeWithKey(NFE_KEY.left(43) + QString::number((NFE_KEY.right(1).toInt() + 1) % 10))
            << u"Chave de acesso inválida"_s;
        // Only the issuer's element is replaced, because the search text includes ISSUER.
        QTest::newRow("issuer cnpj not digits")
            << QByteArray(good).replace((u"<CNPJ>"_s + ISSUER + u"</CNPJ>"_s).toUtf8(),
                                        "<CNPJ>../../tmp/x</CNPJ>")
            << u"CNPJ do emitente inválido"_s;
        // Pointing chNFe at serial 999 makes the protocol's key disagree with the note's own key.
        QTest::newRow("protocol of another key")
            << QByteArray(good)
                   .replace((u"<chNFe>"_s + NFE_KEY + u"</chNFe>"_s).toUtf8(),
                            (u"<chNFe>"_s + keyOf(ISSUER, 55, 999) + u"</chNFe>"_s).toUtf8())
            << u"outra chave"_s;
        QTest::newRow("event key not digits")
            << droppedEventoNFe(NFE_KEY, 110110, 1, DEST)
                   .replace((u"<chNFe>"_s + NFE_KEY + u"</chNFe>"_s).toUtf8(),
                            "<chNFe>1 OR 1=1</chNFe>")
            << u"Chave de acesso do evento inválida"_s;
        // "1,2" must be rejected, not read as 1.
        QTest::newRow("event sequence not a number")
            << droppedEventoNFe(NFE_KEY, 110110, 1, DEST)
                   .replace("<nSeqEvento>1</nSeqEvento>", "<nSeqEvento>1,2</nSeqEvento>")
            << u"nSeqEvento inválido"_s;
        QTest::newRow("inutilização id climbing folders")
            << droppedInutNFe(ISSUER, 5, 9)
                   .replace(inutilizacaoId(ISSUER, 5, 9).toUtf8(),
                            "../../../../../../../../../../../../../x")
            << u"Identificador da inutilização inválido"_s;
        QTest::newRow("empty") << QByteArray() << u"vazio"_s;
        // The padding of 70000 spaces alone exceeds the 65536-byte cap passed below, so the
        // otherwise valid NF-e is refused by size.
        QTest::newRow("too big") << QByteArray(70000, ' ') + good << u"grande demais"_s;
    }
    void refusesBadDocuments()
    {
        QFETCH(QByteArray, xml);
        QFETCH(QString, reason);
        // The cap is 64 * 1024 = 65536 bytes.
        const auto doc = filing::readDroppedXml(xml, 64 * 1024);
        // On an unexpected success, the message names the kind that was read.
        QVERIFY2(!doc, qPrintable(doc ? filing::documentKindName(doc->kind) : QString()));
        QVERIFY2(doc.error().contains(reason), qPrintable(doc.error()));
    }
};

QTEST_GUILESS_MAIN(tst_DroppedFile)
#include "tst_droppedfile.moc"
