/*
 * Checks the rule that decides whether received bytes may be filed as a key's full document, and
 * the direct-link download that relies on it. fullDocumentCheck passes conferirDocumentoCompleto a
 * built nfeProc or a broken variant of it, and expects either acceptance or an error containing a
 * given phrase. directDownload starts a fresh environment per row, pre-writes "anterior" at the
 * target, and checks that the file is replaced only by the asked key's own document. The offline
 * test removes the server before fetching.
 */
#include "common/atomicfile.h"
#include "fiscalkeys.h"
#include "jobs/clientfactory.h"
#include "manifest/documento.h"
#include "sefaz/webserviceclient.h"
#include "support/fakesefazenv.h"
#include "support/testutil.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

const QString BRANCH = fakesefaz::makeCnpj(u"11222333"_s, 1);
const QString SUPPLIER = fakesefaz::makeCnpj(u"04252011"_s, 1);

// Builds a fixed-date key for SUPPLIER in cUF 35 that varies only by model and number, so a row
// can get distinct keys per model.
QString keyOf(int model, int number)
{
    return fakesefaz::makeAccessKey({.cUF = 35,
                                     .issued = QDate(2024, 3, 10),
                                     .cnpj = SUPPLIER,
                                     .model = model,
                                     .number = number,
                                     .cNF = 12345678});
}

// Minimal signature element with a non-blank SignatureValue, enough for the check to treat the
// document as signed.
const QByteArray SIGNATURE = "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo/>"
                             "<SignatureValue>YWJj</SignatureValue></Signature>";

// Wraps an NFe whose infNFe Id is "NFe" plus the given key in an nfeProc of the NF-e namespace.
// Passing an empty signature gives an unsigned document.
QByteArray nfeProc(const QString &id, const QByteArray &signature = SIGNATURE)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><nfeProc versao=\"4.00\" "
           "xmlns=\"http://www.portalfiscal.inf.br/nfe\"><NFe><infNFe Id=\"NFe"
           + id.toLatin1() + "\" versao=\"4.00\"><ide><tpNF>1</tpNF></ide></infNFe>" + signature
           + "</NFe><protNFe versao=\"4.00\"/></nfeProc>";
}

} // namespace

// Only the key's own signed document may be filed under the key's name, whatever a server sends.
class tst_Documento final : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

private Q_SLOTS:
    // Each refused row breaks one property of the accepted one: matching key, root element,
    // signature, namespace, well-formedness, no DTD, or a root that fits the key's model.
    void fullDocumentCheck_data()
    {
        QTest::addColumn<QString>("chave");
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<QString>("refusal"); // empty: accepted
        const QString key = keyOf(55, 1);
        const QString cteKey = keyOf(57, 2);
        QTest::newRow("signed nfeProc of the key") << key << nfeProc(key) << QString();
        QTest::newRow("NFC-e nfeProc") << keyOf(65, 3) << nfeProc(keyOf(65, 3)) << QString();
        QTest::newRow("another key's document") << key << nfeProc(keyOf(55, 9)) << u"outra chave"_s;
        // Refused for its resNFe root, although it carries the key and a SignatureValue text.
        QTest::newRow("summary")
            << key
            << QByteArray("<resNFe versao=\"1.01\" xmlns=\"http://www.portalfiscal.inf.br/nfe\">"
                          "<chNFe>")
                   + key.toLatin1() + "</chNFe><SignatureValue>x</SignatureValue></resNFe>"
            << u"resumo (resNFe)"_s;
        QTest::newRow("unsigned") << key << nfeProc(key, QByteArray()) << u"não está assinado"_s;
        QTest::newRow("empty signature value")
            << key
            << nfeProc(key,
                       "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\">"
                       "<SignatureValue> </SignatureValue></Signature>")
            << u"não está assinado"_s;
        // A page that only names SignatureValue in its text is refused for its html root.
        QTest::newRow("error page mentioning SignatureValue")
            << key << QByteArray("<html><body>SignatureValue inválido</body></html>")
            << u"raiz html"_s;
        QTest::newRow("other namespace")
            << key << nfeProc(key).replace("portalfiscal.inf.br/nfe", "example.com/nfe")
            << u"não é um nfeProc"_s;
        // Cut after 200 bytes, the document is no longer well-formed XML.
        QTest::newRow("truncated") << key << nfeProc(key).left(200) << u"não é um XML válido"_s;
        // mid(38) drops nfeProc's 38-character XML declaration, so the DOCTYPE prologue sits
        // directly before the root.
        QTest::newRow("DTD") << key
                             << QByteArray(
                                    "<?xml version=\"1.0\"?><!DOCTYPE nfeProc [<!ENTITY e \"x\">]>")
                                    + nfeProc(key).mid(38)
                             << u"DTD"_s;
        // A model-57 key expects a cteProc; for model 59 no root is accepted.
        QTest::newRow("nfeProc for a CT-e key") << cteKey << nfeProc(cteKey) << u"cteProc"_s;
        QTest::newRow("CF-e key") << keyOf(59, 4) << nfeProc(keyOf(59, 4)) << u"modelo 59"_s;
    }
    void fullDocumentCheck()
    {
        QFETCH(QString, chave);
        QFETCH(QByteArray, xml);
        QFETCH(QString, refusal);
        const auto checked = manifest::conferirDocumentoCompleto(xml, chave);
        if (refusal.isEmpty()) {
            QVERIFY_RESULT(checked);
        } else {
            QVERIFY(!checked);
            QVERIFY2(checked.error().contains(refusal), qPrintable(checked.error()));
        }
    }

    // asked names the key whose file is written, served names the key in the URL, and "unknown"
    // maps to a key the authority does not hold.
    void directDownload_data()
    {
        QTest::addColumn<QString>("asked");  // "good", "cancelled", "unknown"
        QTest::addColumn<QString>("served"); // the key of the URL
        QTest::addColumn<bool>("written");
        QTest::newRow("the key's document") << u"good"_s << u"good"_s << true;
        QTest::newRow("another key's document") << u"good"_s << u"other"_s << false;
        QTest::newRow("cancelled: error page") << u"cancelled"_s << u"cancelled"_s << false;
        QTest::newRow("unknown: not found") << u"unknown"_s << u"unknown"_s << false;
    }
    void directDownload()
    {
        QFETCH(QString, asked);
        QFETCH(QString, served);
        QFETCH(bool, written);
        // Each row gets its own directory named after the data tag, so servers and files from
        // different rows never mix.
        const QString dir = m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()));
        QMap<QString, fakesefaz::NFeRecord> records;
        fakesefaz::Scenario scenario;
        int number = 10;
        // good and other are authorised (100) and cancelled is 101; they get numbers 11, 12 and
        // 13.
        for (const QString &name : {u"good"_s, u"other"_s, u"cancelled"_s}) {
            records.insert(name,
                           testsupport::makeNFeRecord(
                               {.issuer = SUPPLIER,
                                .dest = BRANCH,
                                .number = ++number,
                                .situation = name == u"cancelled"_s ? 101 : 100}));
            scenario.nfes.insert(records.value(name).key, records.value(name));
        }
        auto env = testsupport::FakeSefazEnvironment::start(dir, BRANCH, scenario);
        QVERIFY_RESULT(env);
        const auto config = (*env)->setup().clientConfig((*env)->certificateSerial(), {});
        QVERIFY_RESULT(config);

        // Names not in records, here only "unknown", map to keyOf(55, 99), which no scenario
        // holds.
        const auto keyFor = [&](const QString &name) {
            return records.contains(name) ? records.value(name).key : keyOf(55, 99);
        };
        const QString file = dir + u"/saida/"_s + keyFor(asked) + u".xml"_s;
        // What is already there stays when the answer is refused.
        QVERIFY_RESULT(common::writeFileAtomic(file, "anterior"));
        // The URL points at the served key while the check uses the asked key, so the "other" row
        // receives a valid document for the wrong key.
        const auto outcome = manifest::DownloadViaURLDireta((*env)->fake().directDownloadUrl(
                                                                keyFor(served)),
                                                            keyFor(asked),
                                                            file,
                                                            *config);
        QVERIFY_RESULT(outcome);
        // A refused answer still succeeds, with gravado false and a motivo, and the previous
        // content stays.
        QCOMPARE(outcome->gravado, written);
        const auto content = common::readFile(file);
        QVERIFY_RESULT(content);
        if (written) {
            QVERIFY_RESULT(manifest::conferirDocumentoCompleto(*content, keyFor(asked)));
        } else {
            QCOMPARE(*content, QByteArray("anterior"));
            QVERIFY(!outcome->motivo.isEmpty());
        }
        // Exactly one download request per row, whether or not the answer was kept.
        QCOMPARE((*env)->authority().log().entries(u"DownloadNFe"_s).size(), 1);
    }

    // The URL is taken while the server runs; then the environment is destroyed, so the fetch
    // fails at connection. That is returned as an error, and no file appears at the target.
    void directDownloadWithoutConnection()
    {
        const QString dir = m_dir.filePath(u"offline"_s);
        auto env = testsupport::FakeSefazEnvironment::start(dir, BRANCH);
        QVERIFY_RESULT(env);
        const auto config = (*env)->setup().clientConfig((*env)->certificateSerial(), {});
        QVERIFY_RESULT(config);
        const QString key = keyOf(55, 5);
        const QString url = (*env)->fake().directDownloadUrl(key);
        env->reset(); // the server is gone
        const auto outcome = manifest::DownloadViaURLDireta(url, key, dir + u"/x.xml"_s, *config);
        QVERIFY(!outcome);
        QVERIFY(outcome.error().startsWith(u"Erro ao Executar Download Via URL Direta."_s));
        QVERIFY(!QFile::exists(dir + u"/x.xml"_s));
    }
};

QTEST_GUILESS_MAIN(tst_Documento)
#include "tst_documento.moc"
