/*
 * Tests config::Settings over a Config.ini in a temporary folder: the key table, defaults for
 * missing sections and keys, the startup flags taken from [Pasta], and how values are read,
 * written and masked. Reading never changes the file. Each setter writes the file at once and
 * emits changed with its key, and a fresh Settings on the same path sees the values.
 * connectionParams turns [Base] into a database location and user, placing relative paths under
 * the base folder.
 */
#include "config/settings.h"
#include "db/database.h"
#include "support/testutil.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using config::Key;

class tst_Settings final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Walks every Key from 0 to Count. Each info entry must carry its own key, and no two keys may
    // share a section and name, compared in lower case.
    void everyKeyIsDeclaredOnce()
    {
        QSet<QString> seen;
        for (int i = 0; i < int(Key::Count); ++i) {
            const config::KeyInfo &k = config::Settings::info(Key(i));
            QCOMPARE(int(k.key), i);
            const QString id = QString::fromUtf16(k.section).toLower() + u'/'
                               + QString::fromUtf16(k.name).toLower();
            QVERIFY2(!seen.contains(id), qPrintable(id));
            seen.insert(id);
        }
    }

    // Only [Base] is present, so every other value comes from its default.
    void withoutSectionPasta()
    {
        QTemporaryDir dir;
        config::Settings settings(testsupport::writeFile(dir.filePath(u"Config.ini"_s),
                                                         "[Base]\r\nCaminho=C:\\x.fdb\r\n"),
                                  dir.path());
        QVERIFY_RESULT(settings.load());
        const auto flags = config::StartupFlags::take(settings);
        QVERIFY(!flags.rotinaAutomatica);
        QVERIFY(!flags.usarServico);
        QVERIFY(!flags.rotinaConsultaDestAutomatica);
        // Folder defaults sit below the base folder given to the constructor: XMLs, Certificados
        // and Certificados/AC.
        QCOMPARE(settings.pastaXml(), dir.path() + u"/XMLs"_s);
        QCOMPARE(settings.number(Key::ServidorCAPTCHA), 2); // "Servidor 3"
        QCOMPARE(settings.text(Key::DataSnapPortaHTTP), u"8080"_s);
        QCOMPARE(settings.text(Key::DataSnapPorta), u"8081"_s);
        QVERIFY(settings.flag(Key::FtpAtivo));
        QCOMPARE(settings.text(Key::Usuario), u"SYSDBA"_s);
        QCOMPARE(settings.text(Key::PastaCertificados), dir.path() + u"/Certificados"_s);
        QCOMPARE(settings.text(Key::PastaCA), dir.path() + u"/Certificados/AC"_s);
        // ArquivoCA has no default and reads empty.
        QCOMPARE(settings.text(Key::ArquivoCA), QString());
    }

    void startupFlags_data()
    {
        QTest::addColumn<QByteArray>("pasta");
        QTest::addColumn<bool>("automatica");
        QTest::addColumn<bool>("consultaDest");
        QTest::addColumn<bool>("servico");
        // RotinaConsultaDestAutomatica counts only when RotinaAutomatica is on. Then an absent key
        // means on and N means off.
        QTest::newRow("consulta S without rotina") << QByteArray("RotinaAutomatica=N\r\n"
                                                                 "RotinaConsultaDestAutomatica=S")
                                                   << false << false << false;
        QTest::newRow("rotina on, consulta missing: on")
            << QByteArray("RotinaAutomatica=S") << true << true << false;
        QTest::newRow("rotina on, consulta N stays off")
            << QByteArray("RotinaAutomatica=S\r\nRotinaConsultaDestAutomatica=N") << true << false
            << false;
        // Only an uppercase S is true: s and Sim both read as false.
        QTest::newRow("only S is yes")
            << QByteArray("RotinaAutomatica=s\r\nUsarServico=Sim") << false << false << false;
        // UsarServico=S together with RotinaAutomatica=S turns all three flags on.
        QTest::newRow("service") << QByteArray("RotinaAutomatica=S\r\nUsarServico=S") << true
                                 << true << true;
    }
    void startupFlags()
    {
        QFETCH(QByteArray, pasta);
        QFETCH(bool, automatica);
        QFETCH(bool, consultaDest);
        QFETCH(bool, servico);
        QTemporaryDir dir;
        config::Settings settings(testsupport::writeFile(dir.filePath(u"Config.ini"_s),
                                                         "[Pasta]\r\n" + pasta + "\r\n"),
                                  dir.path());
        QVERIFY_RESULT(settings.load());
        const auto flags = config::StartupFlags::take(settings);
        QCOMPARE(flags.rotinaAutomatica, automatica);
        QCOMPARE(flags.rotinaConsultaDestAutomatica, consultaDest);
        QCOMPARE(flags.usarServico, servico);
    }

    void readingWritesNothing()
    {
        QTemporaryDir dir;
        const QByteArray original = "[Pasta]\r\nPasta=   \r\n";
        const QString path = testsupport::writeFile(dir.filePath(u"Config.ini"_s), original);
        config::Settings settings(path, dir.path());
        QVERIFY_RESULT(settings.load());
        // Reading every key, including ones that fall back to defaults, must not fill the file in.
        for (int i = 0; i < int(Key::Count); ++i)
            (void) settings.text(Key(i));
        QCOMPARE(settings.pastaXml(), dir.path() + u"/XMLs"_s); // blank means default
        QCOMPARE(testsupport::readAll(path), original);
    }

    void writesThroughAtOnce()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"Config.ini"_s);
        config::Settings settings(path, dir.path());
        QVERIFY_RESULT(settings.load());
        // The spy counts one changed signal per setter; each signal's first argument is the key
        // that was set.
        QSignalSpy changed(&settings, &config::Settings::changed);
        QVERIFY_RESULT(settings.setFlag(Key::RotinaAutomatica, true));
        QVERIFY_RESULT(settings.setFlag(Key::ProxyAtivado, true));
        QVERIFY_RESULT(settings.setText(Key::FtpPorta, u"2121"_s));
        QVERIFY_RESULT(settings.setText(Key::Pasta, u"D:\\XML,2024"_s));
        QCOMPARE(changed.size(), 4);
        QCOMPARE(changed.at(0).at(0).value<Key>(), Key::RotinaAutomatica);

        config::Settings reread(path, dir.path());
        QVERIFY_RESULT(reread.load());
        QVERIFY(reread.flag(Key::RotinaAutomatica));
        QVERIFY(reread.flag(Key::ProxyAtivado));
        QCOMPARE(reread.number(Key::FtpPorta), 2121);
        // A Pasta value holding a backslash and a comma comes back whole after being written and
        // read again.
        QCOMPARE(reread.pastaXml(), u"D:\\XML,2024"_s);
        const QByteArray file = testsupport::readAll(path);
        // The stored form depends on the key: ProxyAtivado is written as Ativado=1 in [Proxy],
        // FtpPorta under the name portaFTP, and UsarDtSaida as S in the next test.
        QVERIFY(file.contains("[Proxy]\r\nAtivado=1\r\n"));
        QVERIFY(file.contains("portaFTP=2121"));
    }

    void secretsAreMasked()
    {
        QTemporaryDir dir;
        config::Settings
            settings(testsupport::writeFile(dir.filePath(u"Config.ini"_s),
                                            "[FTP]\r\nFTP_SENHA=abc\r\nFTP_USER=eu\r\n"),
                     dir.path());
        QVERIFY_RESULT(settings.load());
        QCOMPARE(settings.text(Key::FtpSenha), u"abc"_s);
        // text gives the stored secret while displayText hides it. The database password key's
        // display must not show its default either.
        QVERIFY(!settings.displayText(Key::FtpSenha).contains(u"abc"_s));
        QVERIFY(!settings.displayText(Key::Senha).contains(u"tarnwicky"_s));
        QCOMPARE(settings.displayText(Key::FtpUsuario), u"eu"_s);
        QCOMPARE(settings.displayText(Key::ProxyPass), QString()); // nothing to mask
    }

    // A setting changed in the window goes into the file as it is now: a section typed in by
    // hand after the start survives, and a file holding the database password ends owner-only.
    void settingChangeKeepsTheFileOnDisk()
    {
        QTemporaryDir dir;
        const QString path = testsupport::writeFile(dir.filePath(u"Config.ini"_s),
                                                    "[Base]\r\nSenha=segredo\r\n");
        // The file starts readable by group and others, so the final check proves the write
        // removed those bits.
        QVERIFY(QFile::setPermissions(path,
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                          | QFileDevice::ReadGroup | QFileDevice::ReadOther));
        config::Settings settings(path, dir.path());
        QVERIFY_RESULT(settings.load());
        // Appended after load, this stands for a hand edit that the next write must keep.
        QFile file(path);
        QVERIFY(file.open(QIODevice::Append));
        file.write("[Manual]\r\nChave=valor\r\n");
        file.close();

        QVERIFY_RESULT(settings.setFlag(Key::UsarDtSaida, true));
        const QByteArray saved = testsupport::readAll(path);
        QVERIFY2(saved.contains("[Manual]\r\nChave=valor\r\n"), saved.constData());
        QVERIFY(saved.contains("UsarDtSaida=S"));
        // No group or other bit may remain once the file holds the database password.
        QCOMPARE(QFile::permissions(path)
                     & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup
                        | QFileDevice::WriteOther),
                 QFileDevice::Permissions());
    }

    void connectionParams_data()
    {
        QTest::addColumn<QByteArray>("base");
        QTest::addColumn<QString>("location"); // "@" stands for the base folder
        QTest::addColumn<QString>("user");
        QTest::newRow("no key: default database")
            << QByteArray() << u"@/Quillon.fdb"_s << u"SYSDBA"_s;
        // A relative Caminho is placed under the base folder. A server form is kept as typed, and
        // Usuario replaces the SYSDBA default.
        QTest::newRow("relative file is below the base")
            << QByteArray("Caminho=dados/x.fdb") << u"@/dados/x.fdb"_s << u"SYSDBA"_s;
        QTest::newRow("server location as typed")
            << QByteArray("Caminho=127.0.0.1/3050:/srv/db.fdb\r\nUsuario=ERP")
            << u"127.0.0.1/3050:/srv/db.fdb"_s << u"ERP"_s;
    }
    void connectionParams()
    {
        QFETCH(QByteArray, base);
        QFETCH(QString, location);
        QFETCH(QString, user);
        QTemporaryDir dir;
        config::Settings settings(testsupport::writeFile(dir.filePath(u"Config.ini"_s),
                                                         "[Base]\r\n" + base + "\r\n"),
                                  dir.path());
        QVERIFY_RESULT(settings.load());
        const db::ConnectionParams params = settings.connectionParams();
        QCOMPARE(params.location, QString(location).replace(u"@"_s, dir.path()));
        QCOMPARE(params.user, user);
        // No Senha key is given in these rows, so the password is the built-in default.
        QCOMPARE(params.password, u"tarnwicky"_s);
    }
};

QTEST_GUILESS_MAIN(tst_Settings)
#include "tst_settings.moc"
