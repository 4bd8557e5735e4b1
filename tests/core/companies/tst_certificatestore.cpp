/*
 * Tests FolderCertificateStore, which imports PKCS#12 files with their passwords into a folder and
 * later finds certificates by serial number. initTestCase builds three files once in a shared
 * temporary folder: a current certificate, a legacy one with RC2-40 encryption, and a short-lived
 * one sharing the current one's name. Each test then imports into its own store folder inside it,
 * so one test's imports never appear in another. A FakeClock set a month ahead makes the ten-day
 * certificate expired while the year-long ones stay valid. The checks cover permissions, serial
 * spellings, passwords, listing, and failed imports.
 */
#include "companies/certificatestore.h"
#include "support/fakeclock.h"
#include "support/testpki.h"
#include "support/testutil.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using companies::CertificateStore;
using companies::FolderCertificateStore;

namespace {

// Shared by the current and legacy files; the short-lived file uses "outra" instead.
const QString PASSWORD = u"s3gr3d0-Forte"_s;

// The Unix mode bits as Qt reports them (owner, group, other).
int modeOf(const QString &path)
{
    const QFileDevice::Permissions p = QFile::permissions(path);
    // Each set flag adds its octal bit, so owner read and write alone give 0600, and adding owner
    // execute gives 0700.
    int mode = 0;
    const std::pair<QFileDevice::Permission, int> bits[] = {{QFileDevice::ReadOwner, 0400},
                                                            {QFileDevice::WriteOwner, 0200},
                                                            {QFileDevice::ExeOwner, 0100},
                                                            {QFileDevice::ReadGroup, 040},
                                                            {QFileDevice::WriteGroup, 020},
                                                            {QFileDevice::ExeGroup, 010},
                                                            {QFileDevice::ReadOther, 04},
                                                            {QFileDevice::WriteOther, 02},
                                                            {QFileDevice::ExeOther, 01}};
    for (const auto &[flag, bit] : bits) {
        if (p.testFlag(flag))
            mode |= bit;
    }
    return mode;
}

} // namespace

class tst_CertificateStore final : public QObject
{
    Q_OBJECT

private:
    // The temporary folder lives as long as the test object, so the files made in initTestCase
    // remain for every test.
    QTemporaryDir m_dir;
    QString m_current;    // valid for a year, modern encryption
    QString m_legacy;     // valid for a year, RC2-40 as Windows exports
    QString m_shortLived; // same name as m_current, valid for 10 days
    // Set once to 30 days ahead: past the 10-day certificate's end but inside the other two
    // certificates' year.
    QDateTime m_inAMonth;

    QString storeFolder(const QString &name) const { return m_dir.filePath(name); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        const auto current
            = testsupport::makePkcs12(m_dir.path(),
                                      u"current.pfx"_s,
                                      {.commonName = u"EMPRESA DEMO LTDA:11222333000181"_s,
                                       .serialHex = u"00A1B2C3D4"_s,
                                       .password = PASSWORD});
        QVERIFY_RESULT(current);
        m_current = *current;
        const auto legacy
            = testsupport::makePkcs12(m_dir.path(),
                                      u"legacy.pfx"_s,
                                      {.commonName = u"COMERCIO ANTIGO SA:98765432000198"_s,
                                       .serialHex = u"7F01"_s,
                                       .password = PASSWORD,
                                       .legacy = true});
        QVERIFY_RESULT(legacy);
        m_legacy = *legacy;
        const auto shortLived
            = testsupport::makePkcs12(m_dir.path(),
                                      u"old.pfx"_s,
                                      {.commonName = u"EMPRESA DEMO LTDA:11222333000181"_s,
                                       .serialHex = u"0B0B"_s,
                                       .days = 10,
                                       .password = u"outra"_s});
        QVERIFY_RESULT(shortLived);
        m_shortLived = *shortLived;
        m_inAMonth = QDateTime::currentDateTimeUtc().addDays(30);

        // The legacy file must really use the encryption OpenSSL 3 refuses by default.
        QProcess info;
        // Runs the openssl command-line tool, which must be on the PATH, with its legacy option.
        // The run must finish within 60 seconds and mention RC2, or initTestCase fails and no test
        // runs.
        info.start(u"openssl"_s,
                   {u"pkcs12"_s,
                    u"-info"_s,
                    u"-noout"_s,
                    u"-legacy"_s,
                    u"-in"_s,
                    m_legacy,
                    u"-passin"_s,
                    u"pass:"_s + PASSWORD});
        QVERIFY(info.waitForFinished(60000));
        QVERIFY(QString::fromLatin1(info.readAllStandardError() + info.readAllStandardOutput())
                    .contains(u"RC2"_s));
    }

    // Import keeps file and password owner-only; lookup works without a password, by any
    // spelling of the serial, for modern and legacy files.
    void importThenFindBySerial_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("serialAsTyped");
        QTest::addColumn<QString>("expectedName");
        QTest::newRow("modern, lower case with blanks and zeros")
            << u"current"_s << u"00 a1 b2 c3 d4"_s << u"EMPRESA DEMO LTDA:11222333000181"_s;
        QTest::newRow("legacy RC2-40")
            << u"legacy"_s << u"7F01"_s << u"COMERCIO ANTIGO SA:98765432000198"_s;
    }
    void importThenFindBySerial()
    {
        QFETCH(QString, file);
        QFETCH(QString, serialAsTyped);
        QFETCH(QString, expectedName);

        // Each row gets its own folder, so the second row's import does not see the first row's
        // files.
        const QString folder = storeFolder(u"store-"_s + file);
        FolderCertificateStore store(folder);
        const auto imported = store.importFile(file == u"current"_s ? m_current : m_legacy,
                                               PASSWORD);
        QVERIFY_RESULT(imported);
        QCOMPARE(imported->nome, expectedName);
        QVERIFY(!imported->expired);

        // The folder must be owner-only, holding exactly two files, each readable and writable by
        // the owner alone.
        QCOMPARE(modeOf(folder), 0700);
        const QStringList files = QDir(folder).entryList(QDir::Files);
        QCOMPARE(files.size(), 2);
        for (const QString &name : files)
            QCOMPARE(modeOf(folder + u'/' + name), 0600);

        // An empty password here makes find rely on what was stored at import. "00 a1 b2 c3 d4"
        // still matches serial 00A1B2C3D4 once blanks, case and the leading zero byte are ignored.
        const auto cert = store.find(serialAsTyped, QString());
        QVERIFY_RESULT(cert);
        QCOMPARE(cert->displayName, expectedName);
        QVERIFY(cert->keyPem.contains("PRIVATE KEY"));
    }

    // NFE_SERIAL_CERTIFICADO as other installations write it: Windows shows a serial whose first
    // byte has the high bit set with a leading zero byte. Every spelling of the same number
    // finds the certificate; another number does not. The store keeps handing out the form it
    // always has, which is what the registry writes.
    void serialsWrittenElsewhere_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("found");
        QTest::newRow("leading zero byte") << u"00A1B2C3D4"_s << true;
        QTest::newRow("without it") << u"A1B2C3D4"_s << true;
        QTest::newRow("two zero bytes, lower case") << u"0000a1b2c3d4"_s << true;
        QTest::newRow("bytes apart") << u"00 A1 B2 C3 D4"_s << true;
        QTest::newRow("bytes with colons") << u"00:a1:b2:c3:d4"_s << true;
        QTest::newRow("trailing zero byte is another number") << u"A1B2C3D400"_s << false;
        QTest::newRow("leading non-zero byte") << u"01A1B2C3D4"_s << false;
        QTest::newRow("last digit differs") << u"00A1B2C3D5"_s << false;
    }
    void serialsWrittenElsewhere()
    {
        QFETCH(QString, stored);
        QFETCH(bool, found);
        FolderCertificateStore store(storeFolder(u"store-serials"_s));
        const auto imported = store.importFile(m_current, PASSWORD);
        QVERIFY_RESULT(imported);
        // Import reports the serial without its leading zero byte, and list returns the same form.
        QCOMPARE(imported->serial, u"A1B2C3D4"_s);
        const auto listing = store.list();
        QVERIFY_RESULT(listing);
        QCOMPARE(listing->certificates.value(0).serial, u"A1B2C3D4"_s);

        // Only zero bytes at the front are ignored, so "A1B2C3D400" is a different number and is
        // not found. The error quotes the text exactly as it was passed.
        const auto cert = store.find(stored, QString());
        QCOMPARE(bool(cert), found);
        if (found)
            QCOMPARE(cert->displayName, u"EMPRESA DEMO LTDA:11222333000181"_s);
        else
            QCOMPARE(cert.error(), u"Certificado \"%1\" não encontrado!"_s.arg(stored));
    }

    void wrongPasswordImportsNothing()
    {
        const QString folder = storeFolder(u"store-wrong"_s);
        FolderCertificateStore store(folder);
        const auto imported = store.importFile(m_current, u"errada"_s);
        // A wrong password stores nothing, and the error names the problem without echoing the
        // password given.
        QVERIFY(!imported);
        QVERIFY2(imported.error().contains(u"Senha do certificado incorreta."_s),
                 qPrintable(imported.error()));
        QVERIFY(!imported.error().contains(u"errada"_s));
        QVERIFY(QDir(folder).entryList(QDir::Files).isEmpty());
    }

    // The branch's own password, when set, is the one used.
    void branchPasswordTakesPrecedence()
    {
        FolderCertificateStore store(storeFolder(u"store-branch"_s));
        QVERIFY_RESULT(store.importFile(m_current, PASSWORD));
        // Blanks around the branch password are trimmed, so it still opens. A wrong branch
        // password fails even though the stored one would work, and that password is not echoed
        // either.
        QVERIFY_RESULT(store.find(u"A1B2C3D4"_s, u"  "_s + PASSWORD + u" "_s));
        const auto wrong = store.find(u"A1B2C3D4"_s, u"nao-e-esta"_s);
        QVERIFY(!wrong);
        QVERIFY2(wrong.error().contains(u"Senha do certificado incorreta."_s),
                 qPrintable(wrong.error()));
        QVERIFY(!wrong.error().contains(u"nao-e-esta"_s));
    }

    void missingCertificate_data()
    {
        QTest::addColumn<QString>("serial");
        QTest::addColumn<QString>("expected");
        // Path-like text is treated only as a serial that is not found. A blank serial gets a
        // different message, saying no certificate was given at all.
        QTest::newRow("unknown serial")
            << u"1234ABCD"_s << u"Certificado \"1234ABCD\" não encontrado!"_s;
        QTest::newRow("path-like text")
            << u"../A1B2C3D4"_s << u"Certificado \"../A1B2C3D4\" não encontrado!"_s;
        QTest::newRow("blank") << u"  "_s
                               << u"Nenhum certificado digital informado para a empresa."_s;
    }
    void missingCertificate()
    {
        QFETCH(QString, serial);
        QFETCH(QString, expected);
        FolderCertificateStore store(storeFolder(u"store-missing"_s));
        QVERIFY_RESULT(store.importFile(m_current, PASSWORD));
        const auto cert = store.find(serial, QString());
        QVERIFY(!cert);
        QCOMPARE(cert.error(), expected);
    }

    // An expired certificate and its renewal share the name: both are listed with their own
    // serial and dates, the expired one marked, and it is handed out only when asked for.
    void expiredCertificateIsListedButNotPicked()
    {
        // The store's clock reads 30 days ahead, so the 10-day certificate counts as expired.
        const testsupport::FakeClock inAMonth(m_inAMonth);
        FolderCertificateStore store(storeFolder(u"store-renewal"_s), inAMonth);
        QVERIFY_RESULT(store.importFile(m_shortLived, u"outra"_s));
        QVERIFY_RESULT(store.importFile(m_current, PASSWORD));
        QVERIFY_RESULT(store.importFile(m_legacy, PASSWORD));

        // The COMERCIO row comes first, then the two rows sharing a name, with the expired 0B0B
        // before A1B2C3D4. Each row keeps its own serial and start and end dates.
        const auto listing = store.list();
        QVERIFY_RESULT(listing);
        QVERIFY(listing->problems.isEmpty());
        QCOMPARE(listing->certificates.size(), 3);
        const auto &rows = listing->certificates;
        QCOMPARE(rows[0].nome, u"COMERCIO ANTIGO SA:98765432000198"_s);
        QCOMPARE(rows[1].serial, u"0B0B"_s);
        QVERIFY(rows[1].expired);
        QCOMPARE(rows[2].serial, u"A1B2C3D4"_s);
        QVERIFY(!rows[2].expired);
        QCOMPARE(rows[1].nome, rows[2].nome);
        QVERIFY(rows[1].dataValidadeVencimento < rows[2].dataValidadeVencimento);
        QVERIFY(rows[1].dataValidadeInicio.isValid());

        // find refuses an expired certificate with an error saying when it expired, unless
        // Expired::Allow is passed.
        const auto refused = store.find(u"0B0B"_s, QString());
        QVERIFY(!refused);
        QVERIFY2(refused.error().contains(u"venceu em"_s), qPrintable(refused.error()));
        QVERIFY_RESULT(store.find(u"0B0B"_s, QString(), CertificateStore::Expired::Allow));

        // ListarNomesCertificados gives one name per stored certificate, so the shared name
        // appears twice.
        const auto names = companies::ListarNomesCertificados(store);
        QVERIFY_RESULT(names);
        QCOMPARE(*names,
                 (QStringList{u"COMERCIO ANTIGO SA:98765432000198"_s,
                              u"EMPRESA DEMO LTDA:11222333000181"_s,
                              u"EMPRESA DEMO LTDA:11222333000181"_s}));
    }

    // A damaged file is reported, the rest of the store still lists; an empty store lists nothing.
    void damagedFileIsReportedNotFatal()
    {
        const QString folder = storeFolder(u"store-damaged"_s);
        FolderCertificateStore store(folder);
        // Listing a store with nothing imported succeeds with no rows rather than failing.
        const auto empty = store.list();
        QVERIFY_RESULT(empty);
        QVERIFY(empty->certificates.isEmpty());

        QVERIFY_RESULT(store.importFile(m_current, PASSWORD));
        // A file named like a stored certificate but holding junk becomes one problem naming it,
        // while the good certificate still lists.
        QFile broken(folder + u"/ABCD.pfx"_s);
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write("garbage");
        broken.close();

        const auto listing = store.list();
        QVERIFY_RESULT(listing);
        QCOMPARE(listing->certificates.size(), 1);
        QCOMPARE(listing->problems.size(), 1);
        QVERIFY(listing->problems.first().contains(u"ABCD"_s));
    }

    // A failed second import of the same certificate leaves the stored one usable.
    void failedReimportKeepsStoredCertificate()
    {
        const QString folder = storeFolder(u"store-reimport"_s);
        FolderCertificateStore store(folder);
        QVERIFY_RESULT(store.importFile(m_current, PASSWORD));
        // A second import of the same certificate with a wrong password fails. The earlier files
        // stay intact: find still succeeds and the folder still holds exactly two files.
        QVERIFY(!store.importFile(m_current, u"x"_s));
        QVERIFY_RESULT(store.find(u"A1B2C3D4"_s, QString()));
        QCOMPARE(QDir(folder).entryList(QDir::Files).size(), 2);
    }
};

QTEST_GUILESS_MAIN(tst_CertificateStore)
#include "tst_certificatestore.moc"
