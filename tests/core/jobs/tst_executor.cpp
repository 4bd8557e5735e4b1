/*
 * Tests the routine executor and the scheduler functions around it against a test database, a fake
 * clock and a captured log. Each test builds a Fixture: a temporary Config.ini with the automatic
 * routine flags on, the database, and a JobEnvironment tying them together. Helpers insert
 * branches, agenda entries and runs, and read a run's status and message back. The tests drive
 * generate, executeWaiting and resetErrors with routine callbacks written in the test, then check
 * run statuses, messages, log lines, balloons and claim rows. When the database reports a skip
 * reason, each test is skipped.
 */
#include "config/settings.h"
#include "jobs/executor.h"
#include "jobs/jobs.h"
#include "jobs/officestatus.h"
#include "scheduler/agenda.h"
#include "scheduler/runclaim.h"
#include "support/fakeclock.h"
#include "support/testdatabase.h"
#include "support/testlogger.h"
#include "support/testutil.h"

#include <QMap>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <barrier>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

using namespace Qt::StringLiterals;
using jobs::Outcome;

namespace {

// Friday 1 May 2026, 10:05.
const QDateTime NOW(QDate(2026, 5, 1), QTime(10, 5));

// Settings with the automatic routine and its queries on, in a temporary base folder.
struct Base
{
    // Declared before settings, so the folder is created first and removed only after the settings
    // object is gone.
    QTemporaryDir dir;
    std::unique_ptr<config::Settings> settings;
    Base()
    {
        // The INI is written before Settings reads it; if opening fails, the settings start
        // without these keys.
        QFile ini(dir.filePath(u"Config.ini"_s));
        if (ini.open(QIODevice::WriteOnly))
            ini.write("[Rotina]\r\nRotinaAutomatica=S\r\nRotinaConsultaDestAutomatica=S\r\n");
        ini.close();
        settings = std::make_unique<config::Settings>(dir.filePath(u"Config.ini"_s), dir.path());
    }
};

struct Fixture
{
    Base base;
    testsupport::TestDatabase tdb;
    testsupport::CapturedLog log;
    testsupport::FakeClock clock{NOW};
    // Declared last, so it is destroyed before the database, log and clock it points to; it stays
    // null when the database is unusable.
    std::unique_ptr<jobs::JobEnvironment> env;

    Fixture()
    {
        // On a database error or skip reason env stays null; FIXTURE stops the test before
        // anything uses it.
        if (!tdb.error().isEmpty() || !tdb.skipReason().isEmpty())
            return;
        // The flags are read from the settings and then forced on, whatever the INI holds.
        auto flags = config::StartupFlags::take(*base.settings);
        flags.rotinaAutomatica = true;
        flags.rotinaConsultaDestAutomatica = true;
        env = std::make_unique<jobs::JobEnvironment>(
            jobs::JobEnvironment::Parts{.settings = base.settings.get(),
                                        .database = &tdb.db(),
                                        .log = &log.logger,
                                        .flags = flags,
                                        .programFileName = u"quillon"_s,
                                        .clock = &clock});
    }
    db::Database &db() { return tdb.db(); }

    // Every statement is committed at once, so rows are visible to other attachments, such as
    // those opened in the two-instance and hung-run tests. On failure it warns and returns false.
    bool exec(const QString &sql, const QVariantList &params = {})
    {
        auto done = db().exec(sql, params);
        if (!done) {
            qWarning() << done.error();
            return false;
        }
        return bool(db().commit());
    }
    // A null cnpj is stored as SQL NULL while an empty one stays an empty string, which lets tests
    // tell "no CNPJ" from "empty CNPJ". Status and download default to NULL.
    bool addBranch(int filial,
                   const QString &cnpj,
                   const QString &serial = u"ABC123"_s,
                   const QString &uf = u"SP"_s,
                   const QVariant &status = {},
                   const QVariant &download = {})
    {
        return exec(u"INSERT INTO TABFILIAL (CODIGOEMPRESA, CODIGO, NOME, CNPJ, UF, "
                    u"NFE_SERIAL_CERTIFICADO, STATUSEMPRESA, STATUSEMPRESADOWNLOADXML) VALUES "
                    u"(1, ?, ?, ?, ?, ?, ?, ?)"_s,
                    {filial,
                     u"LOJA %1"_s.arg(filial),
                     cnpj.isNull() ? QVariant() : QVariant(cnpj),
                     uf,
                     serial,
                     status,
                     download});
    }
    // Day columns run from DOMINGO at index 0. Weekday -1 marks all seven; weekday 3 gives
    // 0,0,0,1,0,0,0, so only QUARTA. The time is stored as the full hour.
    bool addEntry(int codigo, int routine, int hour, bool active = true, int weekday = -1)
    {
        QVariantList params{codigo, routine, QTime(hour, 0)};
        for (int d = 0; d < 7; ++d)
            params << ((weekday < 0 || weekday == d) ? 1 : 0);
        params << (active ? 1 : 0);
        return exec(u"INSERT INTO TABAGENDAROTINA (CODIGO, CODIGO_ROTINA, HORA, DOMINGO, SEGUNDA, "
                    u"TERCA, QUARTA, QUINTA, SEXTA, SABADO, STATUS) VALUES (?, ?, ?, ?, ?, ?, ?, "
                    u"?, ?, ?, ?)"_s,
                    params);
    }
    // Company code is always 1; the run is dated NOW unless told otherwise.
    bool addRun(int codigo, int entry, int filial, int status = 0, const QDateTime &at = NOW)
    {
        return exec(u"INSERT INTO TABLISTAROTINAAGENDADA (CODIGO, CODIGO_AGENDAROTINA, DATA, "
                    u"STATUS, CODIGOEMPRESA, CODIGOFILIAL) VALUES (?, ?, ?, ?, 1, ?)"_s,
                    {codigo, entry, at, status, filial});
    }
    // Returns {-1, empty} when the query fails or the run does not exist, so a missing row never
    // compares equal to a real status.
    QPair<int, QString> run(int codigo)
    {
        auto rows
            = db().query(u"SELECT STATUS, MENSAGEM FROM TABLISTAROTINAAGENDADA WHERE CODIGO = ?"_s,
                         {codigo});
        if (!rows || rows->isEmpty())
            return {-1, {}};
        return {rows->value(0, 0).toInt(), rows->text(0, u"MENSAGEM"_s)};
    }
    // -1 on query failure keeps an error apart from a true count of 0.
    int count(const QString &sql, const QVariantList &params = {})
    {
        auto value = db().scalar(sql, params);
        return value ? value->toInt() : -1;
    }
};

// Unbraced on purpose: it declares f in the caller's scope. The skip reason is checked before the
// error, and QSKIP and QFAIL return from the test function.
#define FIXTURE(f) \
    Fixture f; \
    if (!f.tdb.skipReason().isEmpty()) \
        QSKIP(qPrintable(f.tdb.skipReason())); \
    if (!f.tdb.error().isEmpty()) \
    QFAIL(qPrintable(f.tdb.error()))

} // namespace

class TestExecutor : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Entries of the current hour and weekday make one run per eligible branch, once however
    // often the clock ticks; a jump of the clock over an hour still makes the skipped hour's runs.
    void generationMakesEachRunOnce()
    {
        FIXTURE(f);
        // Only branches 1 and 6 are eligible: 2 and 3 lack a CNPJ, 4 has company status 1 and 5
        // has download 0. Branch 1 has NULLs and 6 explicit 0 and 1, and both count.
        QVERIFY(f.addBranch(1, u"11222333000181"_s));
        QVERIFY(f.addBranch(2, u""_s));                                       // empty CNPJ
        QVERIFY(f.addBranch(3, QString()));                                   // no CNPJ
        QVERIFY(f.addBranch(4, u"11222333000262"_s, u"X"_s, u"SP"_s, 1));     // inactive company
        QVERIFY(f.addBranch(5, u"11222333000343"_s, u"X"_s, u"SP"_s, {}, 0)); // no download
        QVERIFY(f.addBranch(6, u"11222333000424"_s, u"X"_s, u"SP"_s, 0, 1));
        // At 10:05 on a Friday, entries 1 and 2 match. Entry 3 is inactive, entry 4 is set for
        // weekday index 3 only, and entries 5 and 6 are for 11:00 and 12:00.
        QVERIFY(f.addEntry(1, 4, 10));
        QVERIFY(f.addEntry(2, 6, 10));
        QVERIFY(f.addEntry(3, 4, 10, false));   // inactive
        QVERIFY(f.addEntry(4, 7, 10, true, 3)); // Wednesdays only
        QVERIFY(f.addEntry(5, 4, 11));
        QVERIFY(f.addEntry(6, 8, 12));

        jobs::RoutineExecutor executor(*f.env);
        auto made = executor.generate();
        QVERIFY_RESULT(made);
        // 2 entries × 2 branches = 4 runs, all waiting with status 0.
        QCOMPARE(*made, 4); // entries 1 and 2 for branches 1 and 6
        QCOMPARE(f.count(u"SELECT COUNT(*) FROM TABLISTAROTINAAGENDADA WHERE CODIGOFILIAL IN "
                         u"(1, 6) AND STATUS = 0"_s),
                 4);
        QVERIFY(f.log.text().contains(u"Rotina Agendada. Rotina:1; ChaveEmpresa:1-1"_s));

        // The next ticks of the hour, and another executor (another instance), make nothing.
        f.clock.advance(60);
        QCOMPARE(*executor.generate(), 0);
        // A fresh executor on the same database also makes nothing, so the guard does not rest on
        // one executor's own memory.
        jobs::RoutineExecutor other(*f.env);
        QCOMPARE(*other.generate(), 0);

        // The clock jumps from 10:06 to 12:30: hour 11 is not lost, hour 12 is made.
        f.clock.set(QDateTime(NOW.date(), QTime(12, 30)));
        // Hour 11 (entry 5) and hour 12 (entry 6) each give 2 runs, so 4 new runs and 8 in all.
        QCOMPARE(*executor.generate(), 4);
        QCOMPARE(f.count(u"SELECT COUNT(*) FROM TABLISTAROTINAAGENDADA"_s), 8);
        // Set back an hour: nothing twice.
        f.clock.set(QDateTime(NOW.date(), QTime(11, 10)));
        // Hour 11 was already made during the jump, so going back to it adds nothing.
        QCOMPARE(*executor.generate(), 0);
    }

    // Without "Consulta e Download Automáticos" routines 1, 2, 5 and 6 get no runs.
    void queriesOffLeavesTheirRoutinesOut()
    {
        FIXTURE(f);
        QVERIFY(f.addBranch(1, u"11222333000181"_s));
        for (int routine = 1; routine <= 8; ++routine)
            QVERIFY(f.addEntry(routine, routine, 10));
        // The last argument turns the queries off. With one entry per routine 1–8, whose codes
        // equal the routine codes, only routines 3, 4, 7 and 8 make runs.
        auto made = scheduler::generateRuns(f.db(), NOW, 10, false);
        QVERIFY_RESULT(made);
        QCOMPARE(*made, 4);
        QCOMPARE(f.count(u"SELECT COUNT(*) FROM TABLISTAROTINAAGENDADA WHERE CODIGO_AGENDAROTINA "
                         u"IN (1, 2, 5, 6)"_s),
                 0);

        // Said, not silent: once an hour in the log, and at the head of the status report.
        auto flags = config::StartupFlags::take(*f.base.settings);
        flags.rotinaConsultaDestAutomatica = false;
        jobs::JobEnvironment off(jobs::JobEnvironment::Parts{.settings = f.base.settings.get(),
                                                             .database = &f.tdb.db(),
                                                             .log = &f.log.logger,
                                                             .flags = flags,
                                                             .programFileName = u"quillon"_s,
                                                             .clock = &f.clock});
        jobs::RoutineExecutor executor(off);
        // The runs for hour 10 already exist from the direct call, yet the tick still logs the
        // held-back entries.
        QVERIFY_RESULT(executor.generate());
        f.clock.advance(60);
        QVERIFY_RESULT(executor.generate());
        const QString held = u"4 tarefa(s) da agenda das rotinas 1, 2, 5 e 6 não geram execuções"_s;
        // Two ticks in the same hour log the notice once.
        QCOMPARE(f.log.text().count(held), 1);
        f.clock.advance(3600);
        QVERIFY_RESULT(executor.generate());
        // At 11:06 no entry is due, so nothing new is logged.
        QCOMPARE(f.log.text().count(held), 1); // no entry at 11:00

        auto status = jobs::officeStatus(off);
        QVERIFY_RESULT(status);
        QCOMPARE(status->heldBackEntries, 4);
        // The held-back notice is the first line of the status report; the environment with
        // queries on holds nothing back.
        QVERIFY(jobs::officeStatusLines(*status).value(0).startsWith(held));
        auto withQueries = jobs::officeStatus(*f.env);
        QVERIFY_RESULT(withQueries);
        QCOMPARE(withQueries->heldBackEntries, 0);
    }

    // The status each routine's run ends with.
    void runsEndFinishedOrFailed_data()
    {
        QTest::addColumn<int>("routine");
        QTest::addColumn<QString>("serial");
        QTest::addColumn<QString>("uf");
        // The first line below reads: routine 1 with a serial in SP, routine reports done, called,
        // ends status 2 with "Tarefa Concluida".
        QTest::addColumn<int>("result"); // 0 done, 1 failed, 2 throws, 3 records its own text
        QTest::addColumn<bool>("called");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::newRow("1 ok") << 1 << u"S"_s << u"SP"_s << 0 << true << 2 << u"Tarefa Concluida"_s;
        // Routines 1 and 6 need a certificate serial: an empty or blank one ends the run with
        // status 3 without calling the routine. Routines 3, 4 and 8 run without one.
        QTest::newRow("1 no certificate")
            << 1 << u""_s << u"SP"_s << 0 << false << 3 << u"Certificado Digital não configurado"_s;
        QTest::newRow("6 no certificate") << 6 << u" "_s << u"SP"_s << 0 << false << 3
                                          << u"Certificado Digital não configurado"_s;
        QTest::newRow("3 no serial needed")
            << 3 << u""_s << u"SP"_s << 0 << true << 2 << u"Arquivos Enviados"_s;
        QTest::newRow("4") << 4 << u""_s << u"SP"_s << 0 << true << 2 << u"Tarefa Finalizada"_s;
        // Routine 7 outside RS ends finished without being called; in RS it runs.
        QTest::newRow("7 outside RS")
            << 7 << u"S"_s << u"SP"_s << 0 << false << 2 << u"UF diferente de RS"_s;
        QTest::newRow("7 RS") << 7 << u"S"_s << u"RS"_s << 0 << true << 2 << u"Tarefa Finalizada"_s;
        QTest::newRow("8 ends like 1")
            << 8 << u""_s << u"SP"_s << 0 << true << 2 << u"Tarefa Concluida"_s;
        // A failure or an exception ends status 3, with its text after the fixed prefix. Unknown
        // routine code 9 is still called and fails like any other.
        QTest::newRow("5 failed") << 5 << u""_s << u"SP"_s << 1 << true << 3
                                  << u"Erro ao excutar tarefa= falhou o envio"_s;
        QTest::newRow("2 throws") << 2 << u"S"_s << u"SP"_s << 2 << true << 3
                                  << u"Erro ao excutar tarefa= estouro"_s;
        QTest::newRow("1 own text") << 1 << u"S"_s << u"SP"_s << 3 << true << 3 << u"próprio"_s;
        QTest::newRow("unknown code") << 9 << u""_s << u"SP"_s << 1 << true << 3
                                      << u"Erro ao excutar tarefa= falhou o envio"_s;
    }
    void runsEndFinishedOrFailed()
    {
        QFETCH(int, routine);
        QFETCH(QString, serial);
        QFETCH(QString, uf);
        QFETCH(int, result);
        QFETCH(bool, called);
        QFETCH(int, status);
        QFETCH(QString, message);
        FIXTURE(f);
        QVERIFY(f.addBranch(1, u"11222333000181"_s, serial, uf));
        QVERIFY(f.addEntry(1, routine, 10));
        // Run 10 of entry 1 for branch 1 is waiting today.
        QVERIFY(f.addRun(10, 1, 1));
        bool ran = false;
        jobs::RoutineExecutor executor(
            *f.env,
            [&](jobs::JobEnvironment &env, int, const companies::FilialKey &, int run, auto &) {
                ran = true;
                // The run is taken and claimed while its routine works.
                if (f.run(run).first != 1
                    || !scheduler::RunClaim::heldHere(scheduler::routineClaimKey(routine, {1, 1})))
                    return Outcome::failure(u"não reservada"_s);
                if (result == 2)
                    throw std::runtime_error("estouro");
                // The routine writes status 3 and its own text; the executor then keeps that text
                // instead of the returned failure "x".
                if (result == 3) {
                    (void) scheduler::AtualizarRotinaAgendada(*env.database(),
                                                              run,
                                                              3,
                                                              u"próprio"_s,
                                                              false);
                    return Outcome::failure(u"x"_s);
                }
                return result == 0 ? Outcome::done(u"ok"_s) : Outcome::failure(u"falhou o envio"_s);
            });
        QList<jobs::RoutineBalloon> balloons;
        executor.onBalloon = [&](const jobs::RoutineBalloon &b) { balloons << b; };
        auto executed = executor.executeWaiting();
        QVERIFY_RESULT(executed);
        QCOMPARE(*executed, 1);
        QCOMPARE(ran, called);
        QCOMPARE(f.run(10), qMakePair(status, message));
        // A balloon is shown for each routine that was called, except 8 and the unknown 9.
        QCOMPARE(balloons.size(), called && routine != 8 && routine != 9 ? 1 : 0);
        // No claim row is left after the run ends, whatever the outcome.
        QCOMPARE(f.count(u"SELECT COUNT(*) FROM TABEXECUCAOROTINA"_s), 0);
    }

    // Today's waiting runs in routine order; earlier days', other states' and deleted entries'
    // runs are left alone. A stop request ends the running one as interrupted and leaves the
    // rest waiting.
    void executesTodaysWaitingRunsInRoutineOrder()
    {
        FIXTURE(f);
        QVERIFY(f.addBranch(1, u"11222333000181"_s));
        // Entry 1 is routine 4 at 15:00, entry 2 routine 3 at 09:00 and entry 3 routine 5 at
        // 09:00. Run 22 is yesterday's, 23 already finished (status 2), and 24 points to a missing
        // entry.
        QVERIFY(f.addEntry(1, 4, 15));
        QVERIFY(f.addEntry(2, 3, 9));
        QVERIFY(f.addEntry(3, 5, 9));
        QVERIFY(f.addRun(20, 1, 1));
        QVERIFY(f.addRun(21, 2, 1));
        QVERIFY(f.addRun(22, 2, 1, 0, NOW.addDays(-1)));
        QVERIFY(f.addRun(23, 2, 1, 2));
        QVERIFY(f.addRun(24, 99, 1)); // its entry was deleted
        QVERIFY(f.addRun(25, 3, 1));
        QList<int> order;
        // The callback needs the executor, which does not exist yet; the pointer is filled in
        // before executeWaiting.
        jobs::RoutineExecutor *self = nullptr;
        jobs::RoutineExecutor executor(*f.env,
                                       [&](jobs::JobEnvironment &,
                                           int routine,
                                           const companies::FilialKey &,
                                           int run,
                                           const common::Progress &progress) {
                                           order << run;
                                           if (routine == 4) {
                                               // Stopping from inside the routine makes its
                                               // progress report cancelled, so it returns
                                               // interrupted.
                                               self->requestStop();
                                               return progress.isCancelled()
                                                          ? Outcome::interrupted(u"parado"_s)
                                                          : Outcome::done(u"x"_s);
                                           }
                                           return Outcome::done(u"ok"_s);
                                       });
        self = &executor;
        QVERIFY_RESULT(executor.executeWaiting());
        // Run 21 (routine 3) comes before 20 (routine 4). Run 25 at 09:00 would precede 20 if runs
        // went by hour, so the order is by routine.
        QCOMPARE(order, QList<int>({21, 20}));
        QCOMPARE(f.run(21).first, 2);
        QCOMPARE(f.run(20).first, 3);
        QVERIFY2(f.run(20).second.contains(u"interrompida"_s), qPrintable(f.run(20).second));
        QCOMPARE(f.run(25).first, 0); // routine 5 comes after the stop
        QCOMPARE(f.run(22).first, 0);
        QCOMPARE(f.run(24).first, 0);
    }

    // The hourly reset retries today's failures only; a run whose instance died (no live claim)
    // is closed as failed, one whose claim is alive is left running.
    void failedAndAbandonedRuns()
    {
        FIXTURE(f);
        QVERIFY(f.addBranch(1, u"11222333000181"_s));
        QVERIFY(f.addEntry(1, 4, 10));
        // Run 30 failed today and 31 failed yesterday. Runs 32–34 are in status 1: 32 has no
        // claim, and 33 and 34 get claim rows below.
        QVERIFY(f.addRun(30, 1, 1, 3));
        QVERIFY(f.addRun(31, 1, 1, 3, NOW.addDays(-1)));
        QVERIFY(f.addRun(32, 1, 1, 1));
        QVERIFY(f.addRun(33, 1, 1, 1));
        QVERIFY(f.addRun(34, 1, 1, 1));
        // 33 is held by a live instance, 34 by one whose claim expired.
        QVERIFY(f.exec(u"INSERT INTO TABEXECUCAOROTINA (CHAVE, INSTANCIA, TOKEN, CODIGOEXECUCAO, "
                       u"INICIO, EXPIRA) VALUES ('A', 'vivo:1', 'a', 33, CURRENT_TIMESTAMP, "
                       u"CURRENT_TIMESTAMP + 1)"_s));
        QVERIFY(f.exec(u"INSERT INTO TABEXECUCAOROTINA (CHAVE, INSTANCIA, TOKEN, CODIGOEXECUCAO, "
                       u"INICIO, EXPIRA) VALUES ('B', 'morto:2', 'b', 34, CURRENT_TIMESTAMP - 1, "
                       u"CURRENT_TIMESTAMP - CAST(1 AS DOUBLE PRECISION) / 24)"_s));
        // 35 was held by a process of this machine that was killed: its claim has not expired
        // yet, but its holder is known gone, so the run is closed now and the claim dropped.
        QProcess gone;
        // cat waits on its input; closing that input lets it exit, so its host:pid names an
        // instance known to be gone.
        gone.start(u"cat"_s);
        QVERIFY(gone.waitForStarted());
        const QString deadHere = QSysInfo::machineHostName() + u':'
                                 + QString::number(gone.processId());
        gone.closeWriteChannel();
        QVERIFY(gone.waitForFinished());
        QVERIFY(f.addRun(35, 1, 1, 1));
        QVERIFY(f.exec(u"INSERT INTO TABEXECUCAOROTINA (CHAVE, INSTANCIA, TOKEN, CODIGOEXECUCAO, "
                       u"INICIO, EXPIRA) VALUES ('C', ?, 'c', 35, CURRENT_TIMESTAMP, "
                       u"CURRENT_TIMESTAMP + 1)"_s,
                       {deadHere}));

        // 36 is left running by an instance that dies while this tick is under way: it is closed
        // before the tick ends.
        bool died = false;
        jobs::RoutineExecutor executor(*f.env,
                                       [&](jobs::JobEnvironment &,
                                           int,
                                           const companies::FilialKey &,
                                           int,
                                           const common::Progress &) {
                                           // Only the first call adds run 36 in status 1 with no
                                           // claim; every call returns a failure.
                                           if (!std::exchange(died, true))
                                               (void) f.addRun(36, 1, 1, 1);
                                           return Outcome::failure(u"de novo"_s);
                                       });
        auto reset = executor.resetErrors();
        QVERIFY_RESULT(reset);
        // Only run 30 is set back to waiting; yesterday's failure 31 is not.
        QCOMPARE(*reset, 1);
        QCOMPARE(f.run(30).first, 0);
        QCOMPARE(f.run(31).first, 3); // yesterday's history is kept

        QVERIFY_RESULT(executor.executeWaiting());
        // The retried run fails again and keeps the failure text.
        QCOMPARE(f.run(30), qMakePair(3, u"Erro ao excutar tarefa= de novo"_s));
        QCOMPARE(f.run(32), qMakePair(3, scheduler::abandonedRunMessage()));
        QCOMPARE(f.run(33).first, 1);
        QCOMPARE(f.run(34), qMakePair(3, scheduler::abandonedRunMessage()));
        QCOMPARE(f.run(35), qMakePair(3, scheduler::abandonedRunMessage()));
        QVERIFY(died);
        // Run 36, added during the tick, is closed as abandoned before executeWaiting returns.
        QCOMPARE(f.run(36), qMakePair(3, scheduler::abandonedRunMessage()));
        // The dead local holder's claim C is deleted, while live claim A stays.
        QCOMPARE(f.count(u"SELECT COUNT(*) FROM TABEXECUCAOROTINA WHERE CHAVE = 'C'"_s), 0);
        QCOMPARE(f.count(u"SELECT COUNT(*) FROM TABEXECUCAOROTINA WHERE CHAVE = 'A'"_s), 1);
    }

    // Waiting runs the executor would never take end failed with their reason; the hourly retry
    // brings back only runs that can still run; a new entry never takes the code of a deleted
    // one whose runs are in the history (they would run as the new entry's routine).
    void runsThatCanNoLongerRunEnd()
    {
        FIXTURE(f);
        QVERIFY(f.addBranch(1, u"11222333000181"_s));
        QVERIFY(f.addEntry(1, 4, 10));
        QVERIFY(f.addEntry(2, 5, 10));
        // Run 51 and failed run 53 belong to branch 9, which is never added.
        QVERIFY(f.addRun(50, 1, 1, 0, NOW.addDays(-1))); // yesterday's, never taken
        QVERIFY(f.addRun(51, 1, 9, 0));                  // of a branch not registered
        QVERIFY(f.addRun(52, 2, 1, 3));                  // failed today; its entry is deleted
        QVERIFY(f.addRun(53, 1, 9, 3));                  // failed today; its branch is gone
        QVERIFY(f.addRun(54, 1, 1, 0));                  // waiting today: left alone
        // Entry 2 is deleted after run 52 failed, and run 55 refers to entry 7, which never exists
        // here.
        QVERIFY_RESULT(scheduler::deleteAgendaEntry(f.db(), 2));
        QVERIFY(f.addRun(55, 7, 1, 0)); // its entry removed by another program

        jobs::RoutineExecutor executor(*f.env,
                                       [](jobs::JobEnvironment &,
                                          int,
                                          const companies::FilialKey &,
                                          int,
                                          const common::Progress &) {
                                           return Outcome::done(u"ok"_s);
                                       });
        auto reset = executor.resetErrors();
        QVERIFY_RESULT(reset);
        // Neither 52 nor 53 can run any more, so the reset brings nothing back.
        QCOMPARE(*reset, 0);
        QCOMPARE(f.run(50), qMakePair(3, scheduler::missedRunMessage()));
        QCOMPARE(f.run(51), qMakePair(3, scheduler::missingBranchRunMessage()));
        QCOMPARE(f.run(52).first, 3);
        QCOMPARE(f.run(53).first, 3);
        QCOMPARE(f.run(54), qMakePair(0, QString()));
        QCOMPARE(f.run(55), qMakePair(3, scheduler::deletedEntryRunMessage()));

        scheduler::AgendaEntry entry{.codigoRotina = 1, .hora = QTime(10, 0)};
        entry.dias.fill(true);
        auto added = scheduler::addAgendaEntry(f.db(), entry);
        QVERIFY_RESULT(added);
        // Entry 1 still exists and the history holds entries 2 and 7, so the new code is 8, one
        // past 7, rather than a code whose runs would be taken as this routine's.
        QCOMPARE(*added, 8);
        reset = executor.resetErrors();
        QVERIFY_RESULT(reset);
        QCOMPARE(*reset, 0);
        // A second reset still leaves 52 failed, so it is not picked up by the new entry either.
        QCOMPARE(f.run(52).first, 3);
    }

    // A run past its time limit is asked to stop and ends failed with the reason while the next
    // run still executes; a routine stuck in a call that ignores the stop is reported as hung.
    void runsPastTheirTimeLimit()
    {
        FIXTURE(f);
        QVERIFY(f.addBranch(1, u"11222333000181"_s));
        QVERIFY(f.addBranch(2, u"11222333000262"_s));
        QVERIFY(f.addEntry(1, 4, 10));
        QVERIFY(f.addRun(60, 1, 1));
        QVERIFY(f.addRun(61, 1, 2));
        // The limit is set on the shared settings before the executor runs.
        QVERIFY(f.base.settings->setText(config::Key::TempoLimiteRotina, u"1"_s));

        // onHung sets this flag while the stuck routine polls it, so they run on different
        // threads; otherwise the test could never end.
        std::atomic<bool> release = false;
        QList<int> ran;
        jobs::RoutineExecutor executor(*f.env,
                                       [&](jobs::JobEnvironment &,
                                           int,
                                           const companies::FilialKey &,
                                           int run,
                                           const common::Progress &progress) {
                                           ran << run;
                                           if (run == 61)
                                               return Outcome::done(u"ok"_s);
                                           // Polls the stop, as every routine does between items.
                                           while (!progress.isCancelled())
                                               QThread::msleep(20);
                                           return Outcome::interrupted(u"parada"_s);
                                       });
        QVERIFY_RESULT(executor.executeWaiting());
        QCOMPARE(ran, QList<int>({60, 61}));
        QCOMPARE(f.run(60).first, 3);
        QVERIFY2(f.run(60).second.contains(u"tempo limite"_s), qPrintable(f.run(60).second));
        QCOMPARE(f.run(61).first, 2);

        // Stuck: the stop is never looked at.
        QVERIFY(f.addRun(62, 1, 1));
        QString hung;
        int statusWhenHung = -1;
        std::mutex mutex;
        jobs::RoutineExecutor stuck(*f.env,
                                    [&](jobs::JobEnvironment &,
                                        int,
                                        const companies::FilialKey &,
                                        int,
                                        const common::Progress &) {
                                        while (!release)
                                            QThread::msleep(20);
                                        return Outcome::done(u"ok"_s);
                                    });
        // Shortened so the hung report comes soon after the stop is ignored.
        stuck.hangGrace = std::chrono::milliseconds(300);
        stuck.onHung = [&](int run, const QString &reason) {
            // Told once the run is closed, through an attachment other than the stuck one.
            int status = -1;
            // A separate attachment reads the status, so the check does not go through the one the
            // stuck routine is using; it must already be 3.
            if (auto own = db::Database::open(f.tdb.params())) {
                if (auto value
                    = (*own)->scalar(u"SELECT STATUS FROM TABLISTAROTINAAGENDADA WHERE CODIGO = ?"_s,
                                     {run}))
                    status = value->toInt();
            }
            {
                std::lock_guard lock(mutex);
                hung = QString::number(run) + u": "_s + reason;
                statusWhenHung = status;
            }
            // Lets the stuck routine return so that executeWaiting can finish.
            release = true;
        };
        QVERIFY_RESULT(stuck.executeWaiting());
        // Read after executeWaiting returns, when onHung has already run.
        QVERIFY2(hung.startsWith(u"62: "_s), qPrintable(hung));
        QCOMPARE(statusWhenHung, 3);
        QCOMPARE(f.run(62).first, 3);
    }

    // Two instances, each with its own attachment, execute the same day's runs at the same time:
    // every run is executed exactly once and ends 2.
    void twoInstancesShareTheRuns()
    {
        FIXTURE(f);
        constexpr int BRANCHES = 6;
        for (int b = 1; b <= BRANCHES; ++b)
            QVERIFY(f.addBranch(b, u"1122233300%1"_s.arg(b, 4, 10, QLatin1Char('0'))));
        QVERIFY(f.addEntry(1, 4, 10));
        QVERIFY(f.addEntry(2, 3, 10));
        // 2 entries × 6 branches = 12 runs, made with queries on.
        QVERIFY_RESULT(scheduler::generateRuns(f.db(), NOW, 10, true));
        QCOMPARE(f.count(u"SELECT COUNT(*) FROM TABLISTAROTINAAGENDADA"_s), 2 * BRANCHES);

        std::mutex mutex;
        QMap<int, int> calls;
        // Both threads wait here so their executeWaiting calls overlap.
        std::barrier start(2);
        const auto instance = [&](QString *error) {
            // Each instance opens its own attachment; the fixture's committed inserts are visible
            // to it.
            auto opened = db::Database::open(f.tdb.params());
            if (!opened) {
                *error = opened.error();
                return;
            }
            testsupport::CapturedLog log;
            // Own log and clock per thread; the flags are copied from the fixture's environment.
            testsupport::FakeClock clock{NOW};
            jobs::JobEnvironment env({.settings = f.base.settings.get(),
                                      .database = opened->get(),
                                      .log = &log.logger,
                                      .flags = f.env->flags(),
                                      .programFileName = u"quillon"_s,
                                      .clock = &clock});
            jobs::RoutineExecutor executor(env,
                                           [&](jobs::JobEnvironment &e,
                                               int,
                                               const companies::FilialKey &,
                                               int run,
                                               const common::Progress &) {
                                               {
                                                   // Both threads write the map, hence the lock.
                                                   std::lock_guard lock(mutex);
                                                   ++calls[run];
                                               }
                                               // Some database work, as a routine does.
                                               (void) e.database()->scalar(
                                                   u"SELECT COUNT(*) FROM TABFILIAL"_s);
                                               return Outcome::done(u"ok"_s);
                                           });
            start.arrive_and_wait();
            auto executed = executor.executeWaiting();
            if (!executed)
                *error = executed.error();
        };
        QString errorA, errorB;
        std::thread a(instance, &errorA);
        std::thread b(instance, &errorB);
        a.join();
        b.join();
        QVERIFY2(errorA.isEmpty(), qPrintable(errorA));
        QVERIFY2(errorB.isEmpty(), qPrintable(errorB));
        // Runs left waiting by one (claimed by the other at that moment) are done by a later tick.
        jobs::RoutineExecutor last(*f.env,
                                   [&](jobs::JobEnvironment &,
                                       int,
                                       const companies::FilialKey &,
                                       int run,
                                       const common::Progress &) {
                                       ++calls[run];
                                       return Outcome::done(u"ok"_s);
                                   });
        QVERIFY_RESULT(last.executeWaiting());
        // All 12 runs were called, each exactly once, and all ended with status 2.
        QCOMPARE(calls.size(), 2 * BRANCHES);
        for (auto it = calls.cbegin(); it != calls.cend(); ++it)
            QVERIFY2(it.value() == 1,
                     qPrintable(u"run %1 executed %2 times"_s.arg(it.key()).arg(it.value())));
        QCOMPARE(f.count(u"SELECT COUNT(*) FROM TABLISTAROTINAAGENDADA WHERE STATUS = 2"_s),
                 2 * BRANCHES);
    }

    // Agenda edits: the hour is kept to the full hour, a duplicate routine and hour is refused on
    // insert and on edit without touching the other entry, and a deleted entry's waiting runs
    // are cancelled, never started.
    void agendaEditsNeverLoseAnotherEntry()
    {
        FIXTURE(f);
        scheduler::AgendaEntry entry{.codigoRotina = 4, .hora = QTime(14, 30)};
        entry.dias.fill(true);
        auto first = scheduler::addAgendaEntry(f.db(), entry);
        QVERIFY_RESULT(first);
        // Same routine and same full hour as 14:30, so it is refused as a duplicate.
        entry.hora = QTime(14, 20);
        auto duplicate = scheduler::addAgendaEntry(f.db(), entry);
        QVERIFY(!duplicate);
        QCOMPARE(duplicate.error(), u"Rotina Já cadastrada"_s);
        entry.hora = QTime(15, 0);
        auto second = scheduler::addAgendaEntry(f.db(), entry);
        QVERIFY_RESULT(second);

        // Moving the second onto 14:00 is refused; the first keeps its row.
        scheduler::AgendaEntry moved = entry;
        moved.codigo = *second;
        // 14:45 falls in hour 14, taken by the first entry, so the edit is refused and both rows
        // stay as they were.
        moved.hora = QTime(14, 45);
        QVERIFY(!scheduler::updateAgendaEntry(f.db(), moved));
        auto list = scheduler::listAgenda(f.db());
        QVERIFY_RESULT(list);
        QCOMPARE(list->size(), 2);
        // The first entry entered at 14:30 is listed at 14:00.
        QCOMPARE(list->at(0).hora, QTime(14, 0));
        QCOMPARE(list->at(1).hora, QTime(15, 0));

        QVERIFY(f.addBranch(1, u"11222333000181"_s));
        QVERIFY(f.addRun(40, *first, 1));
        QVERIFY_RESULT(scheduler::deleteAgendaEntry(f.db(), *first));
        // Deleting the entry ends its waiting run 40 with status 3.
        QCOMPARE(f.run(40).first, 3);
        auto history = scheduler::listRuns(f.db(), {.from = NOW.date(), .to = NOW.date()});
        QVERIFY_RESULT(history);
        QVERIFY(history->isEmpty()); // the history joins the agenda: its entry is gone

        QCOMPARE(scheduler::NomeDiaSemana(u"1"_s), u"Domingo"_s);
        // "1" names Domingo; "8" is out of range and gives an empty string.
        QCOMPARE(scheduler::NomeDiaSemana(u"8"_s), QString());
        QCOMPARE(scheduler::weekdayColumn(QDate(2026, 5, 3)), u"DOMINGO"_s);
    }
};

QTEST_GUILESS_MAIN(TestExecutor)
#include "tst_executor.moc"
