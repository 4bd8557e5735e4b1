// The program left alone: stopped by a service manager, started without its database, several
// instances on one server database, and the "/AUT" exit codes.

#include "db/schema.h"
#include "fakesefaz.h"
#include "support/e2ehome.h"
#include "support/testdatabase.h"
#include "support/testutil.h"

#include <QDir>
#include <QPair>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace Qt::StringLiterals;
using testsupport::E2eHome;

namespace {

const QString BRANCH = u"11222333000181"_s;

fakesefaz::Scenario backlog(int count)
{
    fakesefaz::Scenario scenario;
    scenario.windowSeconds = 0;
    fakesefaz::GenerateOptions options;
    options.cnpj = BRANCH;
    options.count = count;
    options.cteCount = 0;
    options.seed = 11;
    scenario.generate(options);
    return scenario;
}

// Everything the process printed so far, kept across reads.
struct Reader
{
    QProcess &process;
    QString text = {};
    const QString &operator()()
    {
        text += QString::fromUtf8(process.readAll());
        return text;
    }
};

// Starts the window program on `home`, kept open (for ten minutes at most) once it is shown.
void startWindow(QProcess &process, const QString &home)
{
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(testsupport::binPath(u"quillon"_s),
                  {u"--home"_s,
                   home,
                   u"/NM"_s,
                   u"--exit-when-shown"_s,
                   u"--exit-delay-ms"_s,
                   u"600000"_s});
}

// An embedded database at `fdb` with one branch and today's waiting run 5 of a routine 4 entry.
Result<> createWithWaitingRun(const QString &fdb)
{
    db::ConnectionParams params;
    params.location = fdb;
    auto created = db::openOrCreate(params, true);
    if (!created)
        return fail(created.error());
    db::Database &database = **created;
    for (const QString &sql :
         {u"INSERT INTO TABFILIAL (CODIGOEMPRESA, CODIGO, NOME, CNPJ, UF) VALUES (1, 1, 'LOJA', "
          u"'11222333000181', 'SP')"_s,
          u"INSERT INTO TABAGENDAROTINA (CODIGO, CODIGO_ROTINA, HORA, STATUS) VALUES (1, 4, "
          u"'10:00:00', 0)"_s,
          u"INSERT INTO TABLISTAROTINAAGENDADA (CODIGO, CODIGO_AGENDAROTINA, DATA, STATUS, "
          u"CODIGOEMPRESA, CODIGOFILIAL) VALUES (5, 1, CURRENT_TIMESTAMP, 0, 1, 1)"_s}) {
        if (auto done = database.exec(sql); !done)
            return fail(done.error());
    }
    return database.commit();
}

// The status and message of run 5 of that database.
Result<QPair<int, QString>> waitingRun(const QString &fdb)
{
    db::ConnectionParams params;
    params.location = fdb;
    auto database = db::Database::open(params);
    if (!database)
        return fail(database.error());
    auto run = (*database)->query(
        u"SELECT STATUS, MENSAGEM FROM TABLISTAROTINAAGENDADA WHERE CODIGO = 5"_s);
    if (!run)
        return fail(run.error());
    if (run->isEmpty())
        return fail(u"run 5 is gone"_s);
    return qMakePair(run->value(0, 0).toInt(), run->text(0, u"MENSAGEM"_s));
}

} // namespace

class tst_UnattendedE2e final : public QObject
{
    Q_OBJECT

    QTemporaryDir m_pki;

private Q_SLOTS:
    // SIGTERM in the middle of a backlog: the routine stops at its next answer, records its run
    // as interrupted and exits 143; nothing is lost, and the next run finishes the backlog.
    void sigtermStopsAHeadlessRoutineCleanly()
    {
        auto fake = fakesefaz::FakeSefaz::start(m_pki.path(), backlog(2000));
        QVERIFY_RESULT(fake);
        E2eHome home;
        if (!home.skipReason().isEmpty())
            QSKIP(qPrintable(home.skipReason()));
        QVERIFY_RESULT(home.prepare(**fake, BRANCH));
        QVERIFY(home.db().exec(u"INSERT INTO TABLISTAROTINAAGENDADA (CODIGO, CODIGO_AGENDAROTINA, "
                               u"DATA, STATUS, CODIGOEMPRESA, CODIGOFILIAL) VALUES (77, 1, "
                               u"CURRENT_TIMESTAMP, 1, 1, 1)"_s));
        QVERIFY_RESULT(home.db().commit());

        auto process = home.start(home.routineArgs(1) + QStringList{u"--tarefa"_s, u"77"_s});
        QVERIFY(process->waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT((*fake)->authority().log().entries(u"NFeDistribuicaoDFe"_s).size()
                                     >= 5,
                                 120000);
        QCOMPARE(::kill(static_cast<pid_t>(process->processId()), SIGTERM), 0);
        QVERIFY(process->waitForFinished(30000));
        const QString output = QString::fromUtf8(process->readAll());
        QCOMPARE(process->exitStatus(), QProcess::NormalExit);
        QVERIFY2(process->exitCode() == 143, qPrintable(output));
        QVERIFY2(output.contains(u"interrompida pelo sinal SIGTERM"_s), qPrintable(output));
        const qsizetype asked = (*fake)->authority().log().entries(u"NFeDistribuicaoDFe"_s).size();
        QVERIFY2(asked < 40, qPrintable(QString::number(asked))); // it did stop early

        auto run = home.db().query(
            u"SELECT STATUS, MENSAGEM FROM TABLISTAROTINAAGENDADA WHERE CODIGO = 77"_s);
        QVERIFY_RESULT(run);
        QCOMPARE(run->value(0, 0).toInt(), 3);
        QVERIFY2(run->text(0, u"MENSAGEM"_s).contains(u"interrompida"_s),
                 qPrintable(run->text(0, u"MENSAGEM"_s)));
        // Nothing left claimed, nothing "não foi arquivado".
        QCOMPARE(home.db().scalar(u"SELECT COUNT(*) FROM TABEXECUCAOROTINA"_s)->toInt(), 0);
        QVERIFY2(!output.contains(u"não foi arquivado"_s), qPrintable(output));

        const auto resumed = home.run(home.routineArgs(1));
        QVERIFY2(resumed.finished && resumed.exitCode == 0, qPrintable(resumed.output));
        QCOMPARE(home.db()
                     .scalar(u"SELECT COUNT(DISTINCT CHAVEACESSO) FROM TABLISTACHAVEACESSO"_s)
                     ->toInt(),
                 home.db().scalar(u"SELECT COUNT(*) FROM TABLISTACHAVEACESSO"_s)->toInt());
        QVERIFY(home.db().scalar(u"SELECT COUNT(*) FROM TABLISTACHAVEACESSO"_s)->toInt() > 0);
    }

    // Two instances on one server database: the second run of the same routine for the same
    // branch is skipped with who runs it, and exits 0; the first one completes.
    void secondInstanceSkipsARunningRoutine()
    {
        auto fake = fakesefaz::FakeSefaz::start(m_pki.path(), backlog(1500));
        QVERIFY_RESULT(fake);
        E2eHome home;
        if (!home.skipReason().isEmpty())
            QSKIP(qPrintable(home.skipReason()));
        QVERIFY_RESULT(home.prepare(**fake, BRANCH));
        if (qgetenv("QUILLON_TEST_DB") != "server")
            QSKIP("An embedded database file is opened by one process at a time.");

        auto first = home.start(home.routineArgs(1));
        QVERIFY(first->waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT((*fake)->authority().log().entries(u"NFeDistribuicaoDFe"_s).size()
                                     >= 3,
                                 120000);
        auto second = home.start(home.routineArgs(1));
        QVERIFY(second->waitForFinished(60000));
        const QString secondOutput = QString::fromUtf8(second->readAll());
        QVERIFY2(second->exitCode() == 0, qPrintable(secondOutput));
        QVERIFY2(secondOutput.contains(u"já em execução"_s), qPrintable(secondOutput));
        QVERIFY(first->waitForFinished(300000));
        const QString firstOutput = QString::fromUtf8(first->readAll());
        QVERIFY2(first->exitCode() == 0, qPrintable(firstOutput));
        QVERIFY(!firstOutput.contains(u"já em execução"_s));
    }

    // A service started while its database server cannot be reached: no dialog, each retry
    // logged, and a stop request still ends it at once.
    // Started plainly on a machine without a display, an installation set up as a service
    // ("Rotina Automática" and "Usar Serviço") runs as --servico does.
    void serviceWaitsForItsDatabase_data()
    {
        QTest::addColumn<bool>("withoutDisplay");
        QTest::newRow("--servico") << false;
        QTest::newRow("no display, Usar Serviço") << true;
    }
    void serviceWaitsForItsDatabase()
    {
        QFETCH(bool, withoutDisplay);
        QTemporaryDir home;
        testsupport::writeFile(home.filePath(u"Config.ini"_s),
                               "[Base]\r\nCaminho=127.0.0.1/1:/nao/existe.fdb\r\n"
                               "[Pasta]\r\nRotinaAutomatica=S\r\nUsarServico=S\r\n");
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        QStringList args{u"--home"_s, home.path()};
        if (withoutDisplay) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            for (const QString &name : {u"DISPLAY"_s, u"WAYLAND_DISPLAY"_s, u"QT_QPA_PLATFORM"_s})
                env.remove(name);
            process.setProcessEnvironment(env);
        } else {
            args << u"--servico"_s;
        }
        process.start(testsupport::binPath(u"quillon"_s), args);
        QVERIFY(process.waitForStarted());
        Reader output{process};
        QTRY_VERIFY_WITH_TIMEOUT(output().contains(u"Banco de dados indisponível (tentativa 1)"_s),
                                 60000);
        QVERIFY(output().contains(u"127.0.0.1/1:/nao/existe.fdb"_s)
                || output().contains(u"Nova tentativa em 5 s"_s));
        QCOMPARE(::kill(static_cast<pid_t>(process.processId()), SIGTERM), 0);
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitCode(), 143);
        QVERIFY(!QFile::exists(home.filePath(u"Temp_Nrv/Log Teste.txt"_s)));
    }

    // "/AUT": 0 with nothing failing, 1 when an establishment failed (the others still served),
    // 2 when it cannot start; each establishment is asked with its own certificate.
    void automaticRunExitCodes()
    {
        auto fake = fakesefaz::FakeSefaz::start(m_pki.path(), backlog(20));
        QVERIFY_RESULT(fake);
        E2eHome home;
        if (!home.skipReason().isEmpty())
            QSKIP(qPrintable(home.skipReason()));
        QVERIFY_RESULT(home.prepare(**fake, BRANCH));

        const auto empty = home.run({u"/AUT"_s, u"/NM"_s});
        QVERIFY2(empty.finished && empty.exitCode == 0, qPrintable(empty.output));

        auto serial = home.db().scalar(u"SELECT NFE_SERIAL_CERTIFICADO FROM TABFILIAL"_s);
        QVERIFY_RESULT(serial);
        QVERIFY(home.db().exec(u"INSERT INTO TABESTABELECIMENTOREADXML (IDMASTER, CODIGOEMPRESA, "
                               u"CODIGOFILIAL, CHAVECERTIFICADO) VALUES ('E1', 1, 1, ?)"_s,
                               {serial->toString()}));
        // The second establishment's certificate is not in the store: it fails, alone.
        QVERIFY(home.db().exec(u"INSERT INTO TABFILIAL (CODIGOEMPRESA, CODIGO, NOME, CNPJ, UF) "
                               u"VALUES (1, 2, 'OUTRA', '11222333000262', 'SP')"_s));
        QVERIFY(
            home.db().exec(u"INSERT INTO TABESTABELECIMENTOREADXML (IDMASTER, CODIGOEMPRESA, "
                           u"CODIGOFILIAL, CHAVECERTIFICADO) VALUES ('E2', 1, 2, 'DEADBEEF')"_s));
        QVERIFY_RESULT(home.db().commit());
        const auto served = home.run({u"/AUT"_s, u"/NM"_s});
        QVERIFY(served.finished);
        QVERIFY2(served.exitCode == 1, qPrintable(served.output));
        QVERIFY2(served.output.contains(u"DEADBEEF"_s), qPrintable(served.output));
        QVERIFY((*fake)->authority().log().entries(u"NfeConsultaDest"_s).size() > 0);
        const QRegularExpression summary(u"concluída: (\\d+) com erro de 2"_s);
        const auto match = summary.match(served.output);
        QVERIFY2(match.hasMatch(), qPrintable(served.output));
        QVERIFY(match.captured(1).toInt() >= 1);

        // What the office checks afterwards.
        const auto status = home.run({u"--status"_s});
        QVERIFY2(status.finished && status.exitCode == 0, qPrintable(status.output));
        QVERIFY2(status.output.contains(u"Filial 1-1"_s), qPrintable(status.output));
        QVERIFY2(status.output.contains(u"Certificado "_s + serial->toString() + u": válido até"_s),
                 qPrintable(status.output));
        QVERIFY2(status.output.contains(u"Filial 1-2"_s)
                     && status.output.contains(u"Certificado: não configurado"_s),
                 qPrintable(status.output));
    }

    // The window with "Rotina Automática" executes the day's waiting runs on its timer, away from
    // the screen's thread, and the run ends 2 or 3; SIGTERM then closes it.
    void windowExecutesScheduledRuns()
    {
        QTemporaryDir home;
        const QString fdb = home.filePath(u"Quillon.fdb"_s);
        QVERIFY(QDir().mkpath(home.filePath(u"XMLs"_s)));
        QVERIFY_RESULT(createWithWaitingRun(fdb));
        testsupport::writeFile(home.filePath(u"Config.ini"_s),
                               "[Base]\r\nCaminho=" + fdb.toUtf8()
                                   + "\r\n[Pasta]\r\nPasta=" + home.filePath(u"XMLs"_s).toUtf8()
                                   + "\r\nRotinaAutomatica=S\r\nUsarServico=S\r\n");
        QProcess process;
        startWindow(process, home.path());
        QVERIFY(process.waitForStarted());
        const auto dailyLog = [&] {
            QString text;
            const QDir logs(home.filePath(u"Logs"_s));
            for (const QString &file : logs.entryList({u"*.txt"_s}, QDir::Files))
                text += QString::fromUtf8(testsupport::readAll(logs.filePath(file)));
            return text;
        };
        QTRY_VERIFY2_WITH_TIMEOUT(dailyLog().contains(u"Executando Rotina:5, Empresa:1-1"_s),
                                  qPrintable(dailyLog()),
                                  60000);
        QTRY_VERIFY_WITH_TIMEOUT(dailyLog().contains(u"Sincronismo: "_s), 30000);
        QCOMPARE(::kill(static_cast<pid_t>(process.processId()), SIGTERM), 0);
        QVERIFY(process.waitForFinished(60000));
        QCOMPARE(process.exitCode(), 143);
        const auto run = waitingRun(fdb);
        QVERIFY_RESULT(run);
        QVERIFY2(run->first == 2 || run->first == 3, qPrintable(run->second));
        QVERIFY(!run->second.isEmpty());
    }

    // A service started while its database is held elsewhere (here an embedded file another
    // program has open) waits for it without a dialog, logging each retry, and once it is free
    // executes the day's waiting run.
    void serviceProceedsOnceItsDatabaseIsFree()
    {
        QTemporaryDir holderHome;
        QTemporaryDir serviceHome;
        const QString fdb = serviceHome.filePath(u"Quillon.fdb"_s);
        const QString xmls = serviceHome.filePath(u"XMLs"_s);
        QVERIFY(QDir().mkpath(xmls));
        QVERIFY_RESULT(createWithWaitingRun(fdb));
        const QByteArray base = "[Base]\r\nCaminho=" + fdb.toUtf8()
                                + "\r\n[Pasta]\r\nPasta=" + xmls.toUtf8() + "\r\n";
        testsupport::writeFile(holderHome.filePath(u"Config.ini"_s),
                               base + "RotinaAutomatica=N\r\n");
        testsupport::writeFile(serviceHome.filePath(u"Config.ini"_s),
                               base + "RotinaAutomatica=S\r\nUsarServico=S\r\n");
        // Both programs inherit this process's FIREBIRD_LOCK: one lock folder, as on one
        // machine.
        const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();

        QProcess holder;
        holder.setProcessEnvironment(env);
        startWindow(holder, holderHome.path());
        Reader shown{holder};
        QTRY_VERIFY2_WITH_TIMEOUT(shown().contains(u"startup-ms="_s), qPrintable(shown()), 120000);

        QProcess service;
        service.setProcessChannelMode(QProcess::MergedChannels);
        service.setProcessEnvironment(env);
        service.start(testsupport::binPath(u"quillon"_s),
                      {u"--home"_s, serviceHome.path(), u"--servico"_s});
        QVERIFY(service.waitForStarted());
        Reader output{service};
        QTRY_VERIFY2_WITH_TIMEOUT(output().contains(u"Banco de dados indisponível (tentativa 1)"_s),
                                  qPrintable(output()),
                                  60000);
        QCOMPARE(::kill(static_cast<pid_t>(holder.processId()), SIGTERM), 0);
        QVERIFY(holder.waitForFinished(60000));

        QTRY_VERIFY2_WITH_TIMEOUT(output().contains(u"Executando Rotina:5, Empresa:1-1"_s),
                                  qPrintable(output()),
                                  90000);
        QTRY_VERIFY_WITH_TIMEOUT(output().contains(u"Sincronismo: "_s), 30000);
        QCOMPARE(::kill(static_cast<pid_t>(service.processId()), SIGTERM), 0);
        QVERIFY(service.waitForFinished(60000));
        QCOMPARE(service.exitCode(), 143);
        QVERIFY(!QFile::exists(serviceHome.filePath(u"Temp_Nrv/Log Teste.txt"_s)));

        const auto run = waitingRun(fdb);
        QVERIFY_RESULT(run);
        QVERIFY2(run->first == 2 || run->first == 3, qPrintable(run->second));
    }

    // Start-up errors say what is wrong and where: a base folder that is not a folder, and an
    // embedded database file another process holds.
    void startupErrorsSayWhatAndWhere()
    {
        QTemporaryDir dir;
        const QString notAFolder = testsupport::writeFile(dir.filePath(u"arquivo"_s), "x");
        QProcess bad;
        bad.setProcessChannelMode(QProcess::MergedChannels);
        bad.start(testsupport::binPath(u"quillon"_s), {u"--home"_s, notAFolder, u"/AUT"_s});
        QVERIFY(bad.waitForFinished(60000));
        const QString badOutput = QString::fromUtf8(bad.readAll());
        QCOMPARE(bad.exitCode(), 2);
        QVERIFY2(badOutput.contains(u"Pasta base inutilizável"_s) && badOutput.contains(notAFolder),
                 qPrintable(badOutput));

        QTemporaryDir home;
        QProcess window;
        startWindow(window, home.path());
        Reader shown{window};
        QTRY_VERIFY_WITH_TIMEOUT(shown().contains(u"startup-ms="_s), 120000);
        QProcess status;
        status.setProcessChannelMode(QProcess::MergedChannels);
        status.start(testsupport::binPath(u"quillon"_s), {u"--home"_s, home.path(), u"--status"_s});
        QVERIFY(status.waitForFinished(120000));
        QCOMPARE(status.exitCode(), 2);
        ::kill(static_cast<pid_t>(window.processId()), SIGTERM);
        QVERIFY(window.waitForFinished(60000));
        QString log;
        const QDir logs(home.filePath(u"Logs"_s));
        for (const QString &file : logs.entryList({u"*.txt"_s}, QDir::Files))
            log += QString::fromUtf8(testsupport::readAll(logs.filePath(file)));
        QVERIFY2(log.contains(u"está em uso por outro programa"_s)
                     && log.contains(home.filePath(u"Quillon.fdb"_s)),
                 qPrintable(log));
    }

    // The window closes on SIGTERM (a service manager's stop, a logout).
    void windowClosesOnSigterm()
    {
        QTemporaryDir home;
        QProcess process;
        startWindow(process, home.path());
        QVERIFY(process.waitForStarted());
        Reader output{process};
        QTRY_VERIFY_WITH_TIMEOUT(output().contains(u"startup-ms="_s), 120000);
        QCOMPARE(::kill(static_cast<pid_t>(process.processId()), SIGTERM), 0);
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 143);
        QVERIFY(!output().contains(u"rss-kb="_s)); // it did not wait for its own end
    }
};

QTEST_GUILESS_MAIN(tst_UnattendedE2e)
#include "tst_unattended_e2e.moc"
