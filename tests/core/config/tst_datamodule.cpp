/*
 * Starts config::DataModule against a Config.ini in a temporary base folder. A first start in an
 * empty folder writes the ini with a [Base] section and creates the database file. A second start
 * on the same folder reopens that database with its data and leaves the ini bytes unchanged.
 * Broken configurations must fail with a readable message, stay disconnected and create neither
 * file nor database.
 */
#include "config/datamodule.h"
#include "support/testlogger.h"
#include "support/testutil.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

// Start-up of the data module on the embedded engine, in a base folder of its own.
class tst_DataModule final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void firstStartCreatesThenReopens()
    {
        QTemporaryDir base;
        const QString ini = base.filePath(u"Config.ini"_s);
        const QString fdb = base.filePath(u"Quillon.fdb"_s);
        testsupport::FileLog log(base.path());
        {
            // The block scope destroys the module and settings before the second start, so the
            // reopen works on closed files.
            config::Settings settings(ini, base.path());
            config::DataModule dm(settings, log.logger);
            QVERIFY_RESULT(dm.start());
            QVERIFY(dm.configurationCreated());
            QVERIFY(dm.connected());
            QVERIFY(QFile::exists(fdb));
            QCOMPARE(settings.text(config::Key::Caminho), fdb);
            QVERIFY(testsupport::readAll(ini).contains("[Base]"));
            // A marker row committed here is how the second start proves it opened the same
            // database.
            QVERIFY(dm.database()->exec(u"INSERT INTO TABROTINA (CODIGO, DESCRICAO) VALUES (?, ?)"_s,
                                        {99, u"marca"_s}));
            QVERIFY_RESULT(dm.database()->commit());
            QVERIFY(!dm.flags().rotinaAutomatica);
        }
        const QByteArray iniBefore = testsupport::readAll(ini);
        {
            config::Settings settings(ini, base.path());
            config::DataModule dm(settings, log.logger);
            QVERIFY_RESULT(dm.start());
            QVERIFY(!dm.configurationCreated());
            QVERIFY(dm.connected());
            auto kept = dm.database()->scalar(
                u"SELECT DESCRICAO FROM TABROTINA WHERE CODIGO = 99"_s);
            QVERIFY_RESULT(kept);
            QCOMPARE(kept->toString(), u"marca"_s); // opened as it was, not recreated
        }
        QCOMPARE(testsupport::readAll(ini), iniBefore); // starting writes nothing back
    }

    void configurationProblemsCreateNothing_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("expected");
        // The @ is replaced below with the base folder path, so the missing file lies inside the
        // temporary folder and its absence can be checked.
        QTest::newRow("database file missing") << QByteArray(
            "[Base]\r\nCaminho=@/sumiu/Dados.fdb\r\n[Pasta]\r\nRotinaAutomatica=S\r\n")
                                               << u"Erro ao conectar ao banco de dados"_s;
        QTest::newRow("no database named, none there")
            << QByteArray("[Pasta]\r\nPasta=x\r\n") << u"Erro ao conectar ao banco de dados"_s;
        QTest::newRow("server unreachable")
            << QByteArray("[Base]\r\nCaminho=127.0.0.1/1:/srv/db.fdb\r\n")
            << u"Erro ao conectar ao banco de dados"_s;
        // The explicit length of 11 keeps the three NUL bytes that a plain C string would cut off.
        QTest::newRow("damaged Config.ini")
            << QByteArray("[Base]\r\n\0\0\0", 11) << u"Erro ao ler o arquivo de configuração"_s;
    }
    void configurationProblemsCreateNothing()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, expected);
        QTemporaryDir base;
        const QString ini = base.filePath(u"Config.ini"_s);
        content.replace("@", base.path().toUtf8());
        testsupport::writeFile(ini, content);
        testsupport::FileLog log(base.path());
        config::Settings settings(ini, base.path());
        config::DataModule dm(settings, log.logger);
        const Result<> started = dm.start();
        QVERIFY(!started);
        QVERIFY2(started.error().contains(expected), qPrintable(started.error()));
        QVERIFY(!dm.connected());
        QVERIFY(!dm.configurationCreated());
        // A file that could be read still sets the run's flags, connected or not.
        QCOMPARE(dm.flags().rotinaAutomatica, content.contains("RotinaAutomatica=S"));
        // The file stays byte for byte as written, and neither the default nor the named database
        // file appears.
        QCOMPARE(testsupport::readAll(ini), content);
        QVERIFY(!QFile::exists(base.filePath(u"Quillon.fdb"_s)));
        QVERIFY(!QFile::exists(base.filePath(u"sumiu/Dados.fdb"_s)));
        // The error text must not carry the default database password.
        QVERIFY(!started.error().contains(u"tarnwicky"_s));
    }
};

QTEST_GUILESS_MAIN(tst_DataModule)
#include "tst_datamodule.moc"
