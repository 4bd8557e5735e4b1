/*
 * Tests the FTP layer in three groups: the pure helpers remoteFolderLevels and pastaRemotaFTP
 * through data tables, CurlFtpClient uploads against a real server named by environment variables,
 * and failures staged against a closed local port or the support's LoopbackFtpServer. initTestCase
 * fills m_server only when both variables are set, and SKIP_WITHOUT_FTP_SERVER skips the
 * real-server slots otherwise. Each run writes below its own folder, named with 8 characters of a
 * fresh UUID, and checks results by reading the server's root straight from disk. cleanupTestCase
 * removes that folder through the filesystem.
 */
#include "ftp/ftpclient.h"
#include "support/loopbackftp.h"
#include "support/testutil.h"

#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

using namespace Qt::StringLiterals;

// Skips when initTestCase left servidor empty; the do/while(false) wrapper lets the macro stand as
// one statement followed by a semicolon.
#define SKIP_WITHOUT_FTP_SERVER() \
    do { \
        if (m_server.servidor.isEmpty()) \
            QSKIP("QUILLON_TEST_FTP and QUILLON_TEST_FTP_ROOT are not set: the uploads to a " \
                  "real FTP server are NOT tested"); \
    } while (false)

// Registered so the loopback server's AfterCut can be a QTest data column.
Q_DECLARE_METATYPE(testsupport::LoopbackFtpServer::AfterCut)

// The real server is the test FTP server on 127.0.0.1 (QUILLON_TEST_FTP="host:port", user and
// password "teste", its root folder in QUILLON_TEST_FTP_ROOT); the failures it cannot stage run
// against a loopback server of the test support.
class tst_FtpClient final : public QObject
{
    Q_OBJECT

private:
    QString m_root;   // the server's root on this machine
    QString m_folder; // this run's folder below it
    // Stays default-constructed, with an empty servidor, when either environment variable is
    // missing.
    ftp::FtpSettings m_server;

    // Every byte value, line breaks of both kinds: an ASCII transfer would change them.
    static QByteArray binaryContent(int repeat)
    {
        // Each block is 256 bytes plus the 24-byte tail, 280 bytes, so 3 repeats give 840 bytes,
        // 3000 give 840,000 and 4000 give 1,120,000.
        QByteArray bytes;
        for (int i = 0; i < 256; ++i)
            bytes.append(static_cast<char>(i));
        bytes += "\r\n<nfeProc>\n</nfeProc>\r\n";
        return bytes.repeated(repeat);
    }

private Q_SLOTS:
    void initTestCase()
    {
        const QString address = qEnvironmentVariable("QUILLON_TEST_FTP");
        m_root = qEnvironmentVariable("QUILLON_TEST_FTP_ROOT");
        if (address.isEmpty() || m_root.isEmpty())
            return;
        // "host:port" is split at the colon; a missing or non-numeric port turns into 0 through
        // toInt.
        m_server.servidor = address.section(u':', 0, 0);
        m_server.porta = address.section(u':', 1, 1).toInt();
        m_server.usuario = u"teste"_s;
        m_server.senha = u"teste"_s;
        // A fresh folder per run keeps files of earlier runs from satisfying the comparisons.
        m_folder = u"intake-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
    }

    void cleanupTestCase()
    {
        // Nothing to remove when the server was not configured.
        if (!m_folder.isEmpty())
            QDir(m_root + u'/' + m_folder).removeRecursively();
    }

    void remoteFolders_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QStringList>("levels"); // {"<refused>"}: an error
        QTest::newRow("backslashes") << u"base\\123\\saidas\\202403"_s
                                     << QStringList{u"base"_s, u"123"_s, u"saidas"_s, u"202403"_s};
        QTest::newRow("slashes and doubles") << u"/base//x/"_s << QStringList{u"base"_s, u"x"_s};
        QTest::newRow("mixed") << u"a/b\\c"_s << QStringList{u"a"_s, u"b"_s, u"c"_s};
        QTest::newRow("empty") << QString() << QStringList{};
        QTest::newRow("dot") << u"a\\.\\b"_s << QStringList{u"a"_s, u"b"_s};
        // ".." is refused outright, while "." is dropped like an empty level.
        QTest::newRow("parent") << u"a\\..\\b"_s << QStringList{u"<refused>"_s};
        QTest::newRow("control") << u"a\nb"_s << QStringList{u"<refused>"_s};
    }
    void remoteFolders()
    {
        QFETCH(QString, folder);
        QFETCH(QStringList, levels);
        const auto got = ftp::remoteFolderLevels(folder);
        // A refused folder comes back empty and is mapped to the marker so both outcomes compare
        // in one column.
        QCOMPARE(got.value_or(QStringList{u"<refused>"_s}), levels);
    }

    void remoteFolderRule_data()
    {
        QTest::addColumn<bool>("criaDir");
        QTest::addColumn<QString>("cnpj");
        QTest::addColumn<bool>("lote");
        QTest::addColumn<QString>("folder");
        const QString key = u"35240312345678000190550010000000011000000010"_s;
        // The month folder 202403 and the issuer 12345678000190 come from the key; the issuer's
        // own CNPJ goes to "saidas" for a batch and "Saida" for a command, any other CNPJ to
        // "Entradas", criaDir false keeps only the base, and a CNPJ that is not digits yields no
        // folder.
        QTest::newRow("off") << false << u"12345678000190"_s << true << u"base"_s;
        QTest::newRow("issuer, batch")
            << true << u"12345678000190"_s << true << u"base\\12345678000190\\saidas\\202403"_s;
        QTest::newRow("issuer, command")
            << true << u"12345678000190"_s << false << u"base\\12345678000190\\Saida\\202403"_s;
        QTest::newRow("recipient")
            << true << u"99888777000166"_s << true << u"base\\99888777000166\\Entradas\\202403"_s;
        QTest::newRow("cnpj not digits") << true << u"..\\..\\x"_s << true << QString();
    }
    void remoteFolderRule()
    {
        QFETCH(bool, criaDir);
        QFETCH(QString, cnpj);
        QFETCH(bool, lote);
        QFETCH(QString, folder);
        const auto got = ftp::pastaRemotaFTP(u"base"_s,
                                             criaDir,
                                             cnpj,
                                             u"35240312345678000190550010000000011000000010"_s,
                                             lote ? ftp::EnvioFTP::Lote : ftp::EnvioFTP::Comando);
        // No folder compares as an empty string, matching the last row.
        QCOMPARE(got.value_or(QString()), folder);
    }

    void uploadsByteForByte_data()
    {
        QTest::addColumn<bool>("passivo");
        QTest::newRow("passive") << true;
        QTest::newRow("active") << false;
    }
    void uploadsByteForByte()
    {
        SKIP_WITHOUT_FTP_SERVER();
        QFETCH(bool, passivo);
        QTemporaryDir tmp;
        // Passive sends 840 bytes and active 1,120,000 bytes, so each mode gets a different
        // transfer size.
        const QByteArray content = binaryContent(passivo ? 3 : 4000);
        const QString local = testsupport::writeFile(tmp.filePath(u"nota.xml"_s), content);
        ftp::FtpSettings settings = m_server;
        settings.passivo = passivo;
        const QString mode = passivo ? u"passivo"_s : u"ativo"_s;
        // The remote folder is given with backslashes; the last argument true lets the client
        // create the missing levels.
        const QString remote = m_folder + u'\\' + mode + u"\\12345678000190\\saidas\\202403"_s;

        ftp::CurlFtpClient client;
        QVERIFY_RESULT(client.enviarArquivo(settings, local, remote, true));
        // Read back from the server's folder on this machine to compare byte for byte.
        const QString stored = m_root + u'/' + m_folder + u'/' + mode
                               + u"/12345678000190/saidas/202403/nota.xml"_s;
        QCOMPARE(testsupport::readAll(stored), content);

        // Sent again with other bytes: the file is replaced, not appended to.
        testsupport::writeFile(local, "<outro/>");
        // false is enough now because the folders exist from the first upload.
        QVERIFY_RESULT(client.enviarArquivo(settings, local, remote, false));
        QCOMPARE(testsupport::readAll(stored), QByteArray("<outro/>"));
    }

    void refusals()
    {
        SKIP_WITHOUT_FTP_SERVER();
        QTemporaryDir tmp;
        const QString local = testsupport::writeFile(tmp.filePath(u"nota.xml"_s), "<a/>");
        ftp::CurlFtpClient client;

        // Without "Criar Diretórios no FTP" a missing folder is an error, not a stray file.
        const auto missing
            = client.enviarArquivo(m_server, local, m_folder + u"\\nao\\existe"_s, false);
        QVERIFY(!missing);
        QVERIFY2(missing.error().contains(u"pasta remota"_s), qPrintable(missing.error()));
        // The refused upload created no folder on the server.
        QVERIFY(!QFileInfo::exists(m_root + u'/' + m_folder + u"/nao"_s));

        ftp::FtpSettings wrong = m_server;
        wrong.senha = u"senha-errada-123"_s;
        const auto denied = client.enviarArquivo(wrong, local, m_folder, true);
        QVERIFY(!denied);
        QVERIFY2(denied.error().contains(u"usuário ou a senha"_s), qPrintable(denied.error()));
        // The wrong password must not appear in the error text, for the upload or the connection
        // test.
        QVERIFY(!denied.error().contains(wrong.senha));
        const auto test = client.testarConexao(wrong);
        QVERIFY(!test);
        QVERIFY(!test.error().contains(wrong.senha));
        QVERIFY_RESULT(client.testarConexao(m_server));
        ftp::FtpSettings active = m_server;
        active.passivo = false;
        // Both passive and active connections succeed with the right credentials.
        QVERIFY_RESULT(client.testarConexao(active));
    }

    void unreachableServer()
    {
        // Binding port 0 picks a free port; the probe closes at the end of the scope, leaving
        // nothing listening there, so the connection is refused.
        quint16 port = 0;
        {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            port = probe.serverPort();
        }
        QTemporaryDir tmp;
        const QString local = testsupport::writeFile(tmp.filePath(u"nota.xml"_s), "<a/>");
        ftp::FtpSettings settings{u"127.0.0.1"_s, port, u"u"_s, u"segredo-xyz"_s, true, 2000, 2000};
        ftp::CurlFtpClient client;
        const auto sent = client.enviarArquivo(settings, local, u"x"_s, true);
        QVERIFY(!sent);
        QVERIFY2(sent.error().contains(u"Não foi possível conectar ao Servidor FTP."_s),
                 qPrintable(sent.error()));
        // A host with a slash, ".." and "@" is refused as invalid, not treated as a connection
        // failure.
        const auto badHost = client.testarConexao({u"host/../x@y"_s, 21, {}, {}, true, 2000, 2000});
        QVERIFY(!badHost);
        QVERIFY2(badHost.error().contains(u"Servidor FTP inválido"_s), qPrintable(badHost.error()));
    }

    // A data connection cut in the middle of a transfer: the file must not count as sent, whether
    // the server owns up to it (426) or claims success (226, but a short SIZE).
    void droppedTransfer_data()
    {
        QTest::addColumn<testsupport::LoopbackFtpServer::AfterCut>("afterCut");
        QTest::addColumn<QString>("reason");
        QTest::newRow("server aborts") << testsupport::LoopbackFtpServer::AfterCut::Abort
                                       << u"Erro ao enviar \"nota.xml\" ao FTP"_s;
        QTest::newRow("server claims success")
            << testsupport::LoopbackFtpServer::AfterCut::Lie << u"O servidor FTP guardou"_s;
    }
    void droppedTransfer()
    {
        QFETCH(testsupport::LoopbackFtpServer::AfterCut, afterCut);
        QFETCH(QString, reason);
        // The loopback server is given 64 * 1024 bytes, and the 840,000-byte content is far
        // larger.
        testsupport::LoopbackFtpServer server(64 * 1024, afterCut);
        QVERIFY(server.port() != 0);
        QTemporaryDir tmp;
        const QByteArray content = binaryContent(3000); // ~800 KB, far beyond the cut
        const QString local = testsupport::writeFile(tmp.filePath(u"nota.xml"_s), content);
        ftp::FtpSettings
            settings{u"127.0.0.1"_s, server.port(), u"u"_s, u"segredo-xyz"_s, true, 5000, 5000};
        ftp::CurlFtpClient client;
        const auto sent = client.enviarArquivo(settings, local, u"pasta"_s, true);
        QVERIFY(!sent);
        QVERIFY2(sent.error().contains(reason), qPrintable(sent.error()));
        QVERIFY(!sent.error().contains(settings.senha));
        // Exactly one store reached the server, and it holds fewer bytes than were sent.
        QCOMPARE(server.stores(), 1);
        QVERIFY(server.received().size() < content.size());
    }
};

// Runs the test class without a GUI application.
QTEST_GUILESS_MAIN(tst_FtpClient)
#include "tst_ftpclient.moc"
