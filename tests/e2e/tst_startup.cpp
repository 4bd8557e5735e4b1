/*
 * End-to-end tests that start the built quillon program as a child process on a temporary base
 * folder, then judge it by its exit code, merged output, daily log, Config.ini, file permissions
 * and database rows. quillon() builds the child's environment and runs it with "--home" pointing
 * at that folder. read(), dailyLog() and openDb() inspect what the run left behind.
 * firstRunCreatesThenReopens chains three runs on one folder, and each run depends on the state
 * the run before it left. cannotStart takes its rows from cannotStart_data.
 */
#include "db/database.h"
#include "db/schema.h"
#include "support/testutil.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Every group and other bit; a path passes the owner-only check when its permissions ANDed with
// this mask are empty.
constexpr QFileDevice::Permissions OTHERS = QFileDevice::ReadGroup | QFileDevice::WriteGroup
                                            | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                            | QFileDevice::WriteOther | QFileDevice::ExeOther;

} // namespace

// The real program, started as a user or the scheduler starts it, on a base folder of its own.
class tst_Startup final : public QObject
{
    Q_OBJECT

private:
    // Outcome of one child run; exitCode stays -1 on timeout and becomes -2 on a crash, so neither
    // can pass a check for 0, 1 or 2.
    struct Run
    {
        int exitCode = -1;
        QString output;
    };

    // `environment`: "NAME=value" to set, "NAME" to remove.
    static Run quillon(const QString &home,
                       const QStringList &arguments,
                       bool display,
                       const QStringList &environment = {})
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Removed before the caller's entries are applied, so only an explicit "QUILLON_HOME=..."
        // entry could set it.
        env.remove(u"QUILLON_HOME"_s);
        for (const QString &entry : environment) {
            // Splits at the first '=': "XDG_RUNTIME_DIR=/tmp/a=b" sets XDG_RUNTIME_DIR to
            // "/tmp/a=b", because section(u'=', 1) keeps every later field.
            if (entry.contains(u'='))
                env.insert(entry.section(u'=', 0, 0), entry.section(u'=', 1));
            else
                env.remove(entry);
        }
        if (display) {
            env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        } else {
            // Headless runs must not even try to reach a display.
            env.remove(u"DISPLAY"_s);
            env.remove(u"WAYLAND_DISPLAY"_s);
            // With DISPLAY and WAYLAND_DISPLAY gone, forcing xcb leaves no usable display for the
            // child.
            env.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        }
        process.setProcessEnvironment(env);
        // Merged channels keep stdout and stderr in one stream, so a failed check prints both
        // together.
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(testsupport::binPath(u"quillon"_s),
                      QStringList{u"--home"_s, home} + arguments);
        // Three minutes at most; after that the child is killed and reaped before returning -1
        // with "timed out".
        if (!process.waitForFinished(180000)) {
            process.kill();
            process.waitForFinished();
            return {-1, u"timed out"_s};
        }
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2,
                QString::fromLocal8Bit(process.readAll())};
    }
    static QString read(const QString &path)
    {
        return QString::fromUtf8(testsupport::readAll(path));
    }
    static QString dailyLog(const QString &home)
    {
        // Picks the first file that matches Log*.txt; an empty string comes back when none exists,
        // so every contains() check on it fails.
        const QStringList logs = QDir(home + u"/Logs"_s).entryList({u"Log*.txt"_s});
        return logs.isEmpty() ? QString() : read(home + u"/Logs/"_s + logs.constFirst());
    }
    static std::unique_ptr<db::Database> openDb(const QString &file)
    {
        db::ConnectionParams params;
        params.location = file;
        auto opened = db::Database::open(params);
        // Returns nullptr when opening fails, and each caller QVERIFYs the pointer before use.
        return opened ? std::move(*opened) : nullptr;
    }

private Q_SLOTS:
    // Three runs on one folder: a headless first run, a window run on the same database, and an
    // automatic run that must report one failed establishment.
    void firstRunCreatesThenReopens()
    {
        QTemporaryDir home;
        const QString fdb = home.filePath(u"Quillon.fdb"_s);
        const QString ini = home.filePath(u"Config.ini"_s);

        // A base folder left open to all by an older version or by hand gets narrowed.
        QVERIFY(QFile::setPermissions(home.path(),
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                          | QFileDevice::ExeOwner | QFileDevice::ReadGroup
                                          | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                          | QFileDevice::ExeOther));
        // Without a runtime folder of the user, the engine's locks go below the base folder.
        Run run = quillon(home.path(),
                          {u"/NM"_s, u"/AUT"_s},
                          false,
                          {u"XDG_RUNTIME_DIR"_s, u"FIREBIRD_LOCK"_s});
        // On failure the child's merged output becomes the message.
        QVERIFY2(run.exitCode == 0, qPrintable(run.output));
        QVERIFY(QFile::exists(fdb));
        QVERIFY(read(ini).contains(u"Caminho="_s + fdb));
        // What holds the companies' data is the owner's only.
        const QStringList logs = QDir(home.filePath(u"Logs"_s)).entryList({u"Log*.txt"_s});
        QVERIFY(!logs.isEmpty());
        // Each path must exist and must carry no group or other bit, including the folder that was
        // opened to group and others above.
        for (const QString &path : {home.path(),
                                    home.filePath(u"Logs"_s),
                                    home.filePath(u"Logs/"_s + logs.constFirst()),
                                    ini,
                                    fdb,
                                    home.filePath(u"Temp_Nrv/Firebird"_s)}) {
            QVERIFY2(QFile::exists(path), qPrintable(path));
            QVERIFY2((QFile::permissions(path) & OTHERS) == QFileDevice::Permissions(),
                     qPrintable(path));
        }
        QVERIFY(dailyLog(home.path()).contains(u" : Sistema Iniciado"_s));
        {
            auto database = openDb(fdb);
            QVERIFY(database);
            // "/AUT" never shows the window, so the routine catalogue was not seeded.
            QCOMPARE(database->scalar(u"SELECT COUNT(*) FROM TABROTINA"_s)->toInt(), 0);
            // The schema history shipped beside the program was read and recorded.
            QCOMPARE(database->scalar(u"SELECT MAX(CODIGO) FROM TABMODIFICACOESNOBANCO"_s)->toInt(),
                     db::schemaVersion());
            // A company 7 branch added here lets the window run below prove it reuses the database
            // rather than recreating it.
            QVERIFY(database->exec(u"INSERT INTO TABFILIAL (CODIGOEMPRESA, CODIGO, CNPJ) "
                                   "VALUES (?, ?, ?)"_s,
                                   {7, 1, u"11222333000181"_s}));
            QVERIFY_RESULT(database->commit());
        }
        // Snapshot taken so the window run can be shown to leave Config.ini byte-identical.
        const QString iniBefore = read(ini);

        // The window run: seeds the catalogue, reopens the same database.
        run = quillon(home.path(), {u"/NM"_s, u"--exit-when-shown"_s}, true);
        QVERIFY2(run.exitCode == 0, qPrintable(run.output));
        QVERIFY(run.output.contains(u"startup-ms="_s));
        const QString log = dailyLog(home.path());
        QVERIFY(log.contains(u" : Criou TF_PRINCIPAL"_s));
        // Both runs append to the same daily Log*.txt, so the start line appears once per run.
        QCOMPARE(log.count(u" : Sistema Iniciado"_s), 2);
        QCOMPARE(read(ini), iniBefore); // loading the settings wrote nothing back
        {
            auto database = openDb(fdb);
            QVERIFY(database);
            // The window run seeded the catalogue that was empty after the "/AUT" run.
            QCOMPARE(database->scalar(u"SELECT COUNT(*) FROM TABROTINA"_s)->toInt(), 8);
            QCOMPARE(database->scalar(u"SELECT COUNT(*) FROM TABFILIAL WHERE CODIGOEMPRESA = 7"_s)
                         ->toInt(),
                     1); // not recreated
            // An establishment whose certificate this base does not hold: served, and failed.
            QVERIFY(database->exec(u"INSERT INTO TABESTABELECIMENTOREADXML (IDMASTER, "
                                   "CODIGOEMPRESA, CODIGOFILIAL, CHAVECERTIFICADO) VALUES "
                                   "(?, ?, ?, ?)"_s,
                                   {u"X1"_s, 7, 1, u"0A"_s}));
            QVERIFY_RESULT(database->commit());
        }
        // Lowercase "/aut" is used here; exit 1 means the single establishment, whose certificate
        // key "0A" this base lacks, failed.
        run = quillon(home.path(), {u"/aut"_s}, false);
        QCOMPARE(run.exitCode, 1);
        QVERIFY(dailyLog(home.path()).contains(u"Rotina automática concluída: 1 com erro de 1"_s));
        // The failure reaches the daily log above, not the test log.
        QVERIFY(!read(home.filePath(u"Temp_Nrv/Log Teste.txt"_s)).contains(u"Erro"_s));
    }

    // An engine lock folder that belongs to someone else is refused with a clear message; the
    // user's runtime folder is used when there is one.
    void lockFolder()
    {
        QTemporaryDir home;
        QTemporaryDir runtime;
        Run run = quillon(home.path(),
                          {u"/NM"_s, u"/AUT"_s},
                          false,
                          {u"XDG_RUNTIME_DIR="_s + runtime.path(), u"FIREBIRD_LOCK"_s});
        QVERIFY2(run.exitCode == 0, qPrintable(run.output));
        // The lock folder is created below the runtime folder given through XDG_RUNTIME_DIR, and
        // it must be owner-only.
        const QString ours = runtime.filePath(u"quillon/firebird"_s);
        QVERIFY(QFileInfo(ours).isDir());
        QCOMPARE(QFile::permissions(ours) & OTHERS, QFileDevice::Permissions());

        QTemporaryDir other;
        QString foreign = other.filePath(u"travas"_s);
        // As root, a fresh folder handed to uid and gid 65534 belongs to someone else; otherwise
        // the root folder serves, since it is not the test user's.
        if (::geteuid() == 0) {
            QVERIFY(QDir().mkpath(foreign));
            QCOMPARE(::chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
        } else {
            foreign = QDir::rootPath();
        }
        run = quillon(home.path(), {u"/NM"_s, u"/AUT"_s}, false, {u"FIREBIRD_LOCK="_s + foreign});
        // A lock folder owned by another user stops start-up with exit 2.
        QCOMPARE(run.exitCode, 2);
        const QString testLog = read(home.filePath(u"Temp_Nrv/Log Teste.txt"_s));
        QVERIFY2(testLog.contains(u"pertence a outro usuário"_s), qPrintable(testLog));
        // The message must name the refused folder in the platform's separator form.
        QVERIFY2(testLog.contains(QDir::toNativeSeparators(foreign)), qPrintable(testLog));
    }

    // A database of the ERP that lacks what the program uses is brought up to date at start; a
    // statement that cannot run is reported with its text, kept under Temp_Nrv/Sql and in the
    // error log, and the program works on.
    void existingDatabaseIsRepairedAtStart()
    {
        QTemporaryDir home;
        const QString fdb = home.filePath(u"Dados.fdb"_s);
        {
            db::ConnectionParams params;
            params.location = fdb;
            auto created = db::Database::create(params);
            QVERIFY_RESULT(created);
            // The database is built by hand with only a few tables, with no schema history.
            db::Database &database = **created;
            QVERIFY(database.exec(u"CREATE TABLE TABFILIAL (CODIGOEMPRESA INTEGER NOT NULL, "
                                  u"CODIGO INTEGER NOT NULL, NOME VARCHAR(60), CNPJ VARCHAR(14), "
                                  u"PRIMARY KEY (CODIGOEMPRESA, CODIGO))"_s));
            QVERIFY(database.exec(u"CREATE TABLE TABORIGEMNSU (CODIGO_NSU INTEGER, NSU "
                                  u"VARCHAR(20))"_s));
            QVERIFY_RESULT(database.commit());
            // The ERP keeps its NSU list as a view: no column can be added to it.
            QVERIFY(database.exec(u"CREATE VIEW TABNSU (CODIGO_NSU, NSU) AS SELECT CODIGO_NSU, "
                                  u"NSU FROM TABORIGEMNSU"_s));
            QVERIFY_RESULT(database.commit());
            QVERIFY(database.exec(u"INSERT INTO TABFILIAL (CODIGOEMPRESA, CODIGO, NOME, CNPJ) "
                                  u"VALUES (1, 1, 'Loja Três', '11222333000181')"_s));
            QVERIFY_RESULT(database.commit());
        }
        // A Config.ini holding only the database path, with CRLF line ends.
        testsupport::writeFile(home.filePath(u"Config.ini"_s),
                               "[Base]\r\nCaminho=" + fdb.toUtf8() + "\r\n");

        const Run run = quillon(home.path(), {u"/AUT"_s}, false);
        QVERIFY2(run.exitCode == 0, qPrintable(run.output));
        QVERIFY(dailyLog(home.path()).contains(u" : Sistema Iniciado"_s));
        {
            auto database = openDb(fdb);
            QVERIFY(database);
            // Columns and tables the program relies on were added at start, and the existing row
            // survived.
            QVERIFY(*db::columnExists(*database, u"TABFILIAL"_s, u"NFE_SERIAL_CERTIFICADO"_s));
            QVERIFY(*db::tableExists(*database, u"TABLISTACHAVEACESSO"_s));
            QCOMPARE(database->scalar(u"SELECT NOME FROM TABFILIAL"_s)->toString(), u"Loja Três"_s);
        }
        const QStringList copies
            = QDir(home.filePath(u"Temp_Nrv/Sql"_s)).entryList({u"AtualizarEsquema_*.sql"_s});
        QVERIFY(!copies.isEmpty());
        // Passes if any of the saved schema-update copies holds the TABNSU statement, which fails
        // because TABNSU is a view.
        bool viewStatementKept = false;
        for (const QString &copy : copies) {
            viewStatementKept
                = viewStatementKept
                  || read(home.filePath(u"Temp_Nrv/Sql/"_s + copy)).contains(u"TABNSU"_s);
        }
        QVERIFY(viewStatementKept);
        // The same failing statement must also reach the error log.
        const QString errorLog = read(home.filePath(u"Temp_Nrv/Log Norvane.txt"_s));
        QVERIFY2(errorLog.contains(u"TABNSU"_s), qPrintable(errorLog));
    }

    void cannotStart_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QString>("reported");
        // "@" is later replaced with the base folder, so the path points at a missing file under
        // it.
        QTest::newRow("database missing") << QByteArray("[Base]\r\nCaminho=@/outro/Dados.fdb\r\n")
                                          << u"Erro ao conectar ao banco de dados"_s;
        // The explicit length of 17 keeps the two NUL bytes and the "garbage" after them: 8 + 2 +
        // 7.
        QTest::newRow("damaged Config.ini") << QByteArray("[Base]\r\n\0\0garbage", 17)
                                            << u"Erro ao ler o arquivo de configuração"_s;
    }
    void cannotStart()
    {
        QFETCH(QByteArray, config);
        QFETCH(QString, reported);
        QTemporaryDir home;
        const QString ini = home.filePath(u"Config.ini"_s);
        // Only the "database missing" row contains "@"; the damaged row stays unchanged.
        config.replace("@", home.path().toUtf8());
        // Reading back proves the file holds exactly these bytes, NULs included.
        QCOMPARE(testsupport::readAll(testsupport::writeFile(ini, config)), config);
        Run run = quillon(home.path(), {u"/AUT"_s, u"/NM"_s}, false);
        // Both broken configurations end an "/AUT" run with exit 2.
        QCOMPARE(run.exitCode, 2);
        const QString testLog = read(home.filePath(u"Temp_Nrv/Log Teste.txt"_s));
        QVERIFY2(testLog.contains(reported), qPrintable(testLog));

        // The window still comes up, disconnected, and says the same.
        run = quillon(home.path(), {u"/NM"_s, u"--exit-when-shown"_s}, true);
        QVERIFY2(run.exitCode == 0, qPrintable(run.output));
        // The window run appended the same message, so it now appears twice.
        QCOMPARE(read(home.filePath(u"Temp_Nrv/Log Teste.txt"_s)).count(reported), 2);
        QVERIFY(dailyLog(home.path()).contains(u" : Sistema Iniciado"_s));

        // Neither run rewrote the broken Config.ini or created a database at the default or
        // configured path.
        QCOMPARE(testsupport::readAll(ini), config); // nothing overwritten
        QVERIFY(!QFile::exists(home.filePath(u"Quillon.fdb"_s)));
        QVERIFY(!QFile::exists(home.filePath(u"outro/Dados.fdb"_s)));
    }
};

// The test process itself needs no GUI; only the child process shows a window.
QTEST_GUILESS_MAIN(tst_Startup)
#include "tst_startup.moc"
