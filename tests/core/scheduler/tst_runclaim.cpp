/*
 * Tests the claim that lets only one instance run a routine at a time, kept as one
 * TABEXECUCAOROTINA row per key. tryClaim, renewClaim and releaseClaim are first called directly
 * on a test database, including a threaded race across separate attachments. Next comes the
 * RunClaim object, which holds a claim for its own lifetime and marks it on the holding thread.
 * Last comes the job layer, which checks the claim before any routine work starts. A tryClaim
 * result reads three ways: an outer failure is an error, an empty inner value means the caller
 * won, and a filled inner value describes the current holder.
 */
#include "config/settings.h"
#include "jobs/jobs.h"
#include "scheduler/runclaim.h"
#include "support/fakeclock.h"
#include "support/testdatabase.h"
#include "support/testlogger.h"
#include "support/testutil.h"

#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <barrier>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Claim key used by the first tests. It is a literal, so expiredClaimIsTakenOver can insert a row
// under it by hand.
const QString KEY = u"ROTINA 1 EMPRESA 1 FILIAL 1"_s;

// Counts the claim rows for a key. A failed query gives -1, so a broken query never passes a
// comparison with 0 or 1.
int claimRows(db::Database &db, const QString &key)
{
    auto count = db.scalar(u"SELECT COUNT(*) FROM TABEXECUCAOROTINA WHERE CHAVE = ?"_s, {key});
    // scalar returns an optional-like result; a failed query leaves it empty and falls through to
    // -1.
    return count ? count->toInt() : -1;
}

} // namespace

class TestRunClaim : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Held, refused to a second holder with the first one's name, then free again once released.
    void claimIsExclusiveUntilReleased()
    {
        QUILLON_TEST_DATABASE(tdb);
        // After the key come the instance name, the token, the run code and a duration of 300. The
        // token is the value releaseClaim and renewClaim later have to match.
        auto first = scheduler::tryClaim(tdb.db(), KEY, u"a:1"_s, u"t1"_s, 7, 300);
        QVERIFY_RESULT(first);
        // An empty inner value means this call now holds the claim.
        QVERIFY(!first->has_value());

        auto second = scheduler::tryClaim(tdb.db(), KEY, u"b:2"_s, u"t2"_s, 8, 300);
        QVERIFY_RESULT(second);
        // Refusal carries the holder's instance name and run code (a:1, 7), not the caller's own
        // b:2 and 8.
        QVERIFY(second->has_value());
        QCOMPARE((*second)->instancia, u"a:1"_s);
        QCOMPARE((*second)->runCode, 7);

        // Another routine or branch is another claim.
        auto other = scheduler::tryClaim(tdb.db(),
                                         scheduler::routineClaimKey(1, {1, 2}),
                                         u"b:2"_s,
                                         u"t3"_s,
                                         -1,
                                         300);
        // A key built for routine 1 on branch {1, 2} is a separate row, so b:2 wins it while KEY
        // stays held by a:1.
        QVERIFY(other && !other->has_value());

        // Only its holder releases it.
        QVERIFY(scheduler::releaseClaim(tdb.db(), KEY, u"t2"_s));
        // Only the matching token t1 deletes the row, which then lets b:2 win on the next call.
        QCOMPARE(claimRows(tdb.db(), KEY), 1);
        QVERIFY(scheduler::releaseClaim(tdb.db(), KEY, u"t1"_s));
        QCOMPARE(claimRows(tdb.db(), KEY), 0);
        auto again = scheduler::tryClaim(tdb.db(), KEY, u"b:2"_s, u"t2"_s, 8, 300);
        QVERIFY(again && !again->has_value());
    }

    // A holder that died stops renewing: once its claim expires another instance takes it over,
    // and the old holder's renewal then reports the claim lost.
    void expiredClaimIsTakenOver()
    {
        QUILLON_TEST_DATABASE(tdb);
        // Seeds a dead holder whose start is one day back and whose expiry is an hour back. The
        // CAST makes 1/24 a fraction of a day, because integer division would give 0 and put the
        // expiry at the current moment.
        QVERIFY(tdb.db().exec(u"INSERT INTO TABEXECUCAOROTINA (CHAVE, INSTANCIA, TOKEN, "
                              u"CODIGOEXECUCAO, INICIO, EXPIRA) VALUES (?, ?, ?, ?, "
                              u"CURRENT_TIMESTAMP - 1, CURRENT_TIMESTAMP - CAST(1 AS "
                              u"DOUBLE PRECISION) / 24)"_s,
                              {KEY, u"morto:1"_s, u"velho"_s, 3}));
        QVERIFY(tdb.db().commit());

        auto taken = scheduler::tryClaim(tdb.db(), KEY, u"vivo:2"_s, u"novo"_s, 4, 300);
        QVERIFY_RESULT(taken);
        QVERIFY(!taken->has_value());
        // The dead holder's renewal is not an error: the outer result succeeds and carries false,
        // meaning the claim is lost.
        auto renewedByDead = scheduler::renewClaim(tdb.db(), KEY, u"velho"_s, 300);
        QVERIFY(renewedByDead);
        QVERIFY(!*renewedByDead);
        // Renewing with the new token succeeds and pushes the expiry ahead again.
        auto renewedByLive = scheduler::renewClaim(tdb.db(), KEY, u"novo"_s, 300);
        QVERIFY(renewedByLive && *renewedByLive);
        // The takeover rewrote the single row in place, so it now holds the new instance and run
        // code 4.
        auto holder = tdb.db().query(u"SELECT INSTANCIA, CODIGOEXECUCAO FROM TABEXECUCAOROTINA"_s);
        QVERIFY(holder);
        QCOMPARE(holder->text(0, u"INSTANCIA"_s), u"vivo:2"_s);
        QCOMPARE(holder->value(0, u"CODIGOEXECUCAO"_s).toInt(), 4);

        // A live claim (expiry ahead) is not taken over.
        auto refused = scheduler::tryClaim(tdb.db(), KEY, u"outro:3"_s, u"x"_s, 5, 300);
        // A filled inner value here means the refused caller is told who holds the claim.
        QVERIFY(refused && refused->has_value());
    }

    // Several attachments (as several instances) race for one free claim, and for one expired
    // claim: exactly one wins each round.
    void racingInstancesHaveOneWinner_data()
    {
        // Each round is run twice: once on a key with no row, and once on a key with a
        // pre-inserted expired row.
        QTest::addColumn<bool>("expired");
        QTest::newRow("free") << false;
        QTest::newRow("expired") << true;
    }
    void racingInstancesHaveOneWinner()
    {
        QFETCH(bool, expired);
        QUILLON_TEST_DATABASE(tdb);
        constexpr int INSTANCES = 4;
        constexpr int ROUNDS = 6;
        // One attachment per racing instance, each opened from the same parameters, so each thread
        // claims through its own connection as separate instances would.
        std::vector<std::unique_ptr<db::Database>> attachments;
        for (int i = 0; i < INSTANCES; ++i) {
            auto opened = db::Database::open(tdb.params());
            QVERIFY_RESULT(opened);
            attachments.push_back(std::move(*opened));
        }
        for (int round = 0; round < ROUNDS; ++round) {
            // A fresh key per round, so the previous round's winner does not still hold it.
            const QString key = u"CORRIDA %1"_s.arg(round);
            if (expired) {
                // This row expired one day ago, so any of the racers may take it over.
                QVERIFY(tdb.db().exec(u"INSERT INTO TABEXECUCAOROTINA (CHAVE, INSTANCIA, TOKEN, "
                                      u"INICIO, EXPIRA) VALUES (?, 'morto:1', 'velho', "
                                      u"CURRENT_TIMESTAMP, CURRENT_TIMESTAMP - 1)"_s,
                                      {key}));
                QVERIFY(tdb.db().commit());
            }
            // Counters are atomic because all four threads bump them concurrently.
            std::atomic<int> winners = 0;
            std::atomic<int> errors = 0;
            // The barrier releases all four threads together, so their claims overlap as closely
            // as possible.
            std::barrier start(INSTANCES);
            std::vector<std::thread> threads;
            for (int i = 0; i < INSTANCES; ++i) {
                threads.emplace_back([&, i] {
                    start.arrive_and_wait();
                    auto claimed = scheduler::tryClaim(*attachments[size_t(i)],
                                                       key,
                                                       u"inst:%1"_s.arg(i),
                                                       u"tok%1"_s.arg(i),
                                                       round,
                                                       300);
                    // A lost race must come back as a refusal, not an error, so errors has to stay
                    // 0.
                    if (!claimed)
                        ++errors;
                    else if (!claimed->has_value())
                        ++winners;
                });
            }
            for (std::thread &t : threads)
                t.join();
            QCOMPARE(errors.load(), 0);
            // Exactly one thread gets the empty inner value, whether the row was absent or
            // expired.
            QCOMPARE(winners.load(), 1);
        }
    }

    // The held claim lives in its own attachment and thread: visible to everyone at once, known
    // to the thread that holds it, and gone when the object is.
    void heldClaimIsSeenAndReleased()
    {
        QUILLON_TEST_DATABASE(tdb);
        {
            // acquire opens its own attachment from the parameters and records run code 12 on the
            // claim row.
            auto held = scheduler::RunClaim::acquire(tdb.params(), KEY, {.runCode = 12});
            QVERIFY_RESULT(held);
            QVERIFY(held->claim);
            // heldHere answers for the calling thread only: true here, and false in the thread
            // started below.
            QVERIFY(scheduler::RunClaim::heldHere(KEY));
            // The row is already committed and visible through the test's separate attachment.
            QCOMPARE(claimRows(tdb.db(), KEY), 1);

            bool busyElsewhere = false;
            // A second thread in the same process is not the holder, so its acquire is refused.
            // busy then reports run code 12 and this process's own instanceName.
            std::thread([&] {
                QVERIFY(!scheduler::RunClaim::heldHere(KEY));
                auto second = scheduler::RunClaim::acquire(tdb.params(), KEY, {});
                busyElsewhere = second && !second->claim && second->busy
                                && second->busy->runCode == 12
                                && second->busy->instancia == scheduler::instanceName();
            }).join();
            QVERIFY(busyElsewhere);
            // The refused attempt left the held claim intact.
            QVERIFY(!held->claim->lost());
        }
        // Leaving the scope destroyed held, which deleted the row and cleared the thread's mark.
        QVERIFY(!scheduler::RunClaim::heldHere(KEY));
        QCOMPARE(claimRows(tdb.db(), KEY), 0);
    }

    // The job layer: a routine whose claim another instance holds is skipped, says by whom, and
    // leaves its scheduled run with that message; the work never starts. Inside a claim the
    // thread holds, the entry runs.
    void jobsSkipARoutineClaimedElsewhere()
    {
        // Temporary directory holding the Config.ini that Settings reads and writes.
        QTemporaryDir base;
        QUILLON_TEST_DATABASE(tdb);
        testsupport::CapturedLog log;
        testsupport::FakeClock clock;
        config::Settings settings(base.filePath(u"Config.ini"_s), base.path());
        jobs::JobEnvironment env({.settings = &settings,
                                  .database = &tdb.db(),
                                  .log = &log.logger,
                                  .flags = config::StartupFlags::take(settings),
                                  .programFileName = u"quillon"_s,
                                  .clock = &clock});
        // Scheduled run 50 of agenda 1 for company 1, branch 1, with STATUS 1; runRoutine is given
        // this code below.
        QVERIFY(tdb.db().exec(u"INSERT INTO TABLISTAROTINAAGENDADA (CODIGO, CODIGO_AGENDAROTINA, "
                              u"DATA, STATUS, CODIGOEMPRESA, CODIGOFILIAL) VALUES "
                              u"(50, 1, CURRENT_TIMESTAMP, 1, 1, 1)"_s));
        QVERIFY(tdb.db().commit());
        // Another instance takes routine 1's claim for branch {1, 1} directly, with token t.
        auto other = scheduler::tryClaim(tdb.db(),
                                         scheduler::routineClaimKey(1, {1, 1}),
                                         u"servidor2:77"_s,
                                         u"t"_s,
                                         -1,
                                         300);
        QVERIFY(other && !other->has_value());

        // routine 1, the window's NF-e query: both the same claim
        const jobs::Outcome routine = jobs::runRoutine(env, 1, {1, 1}, 50);
        // Skipped means the routine's work never started; the message names the claim's holder.
        QCOMPARE(routine.status, jobs::Status::Skipped);
        QVERIFY2(routine.message.contains(u"já em execução"_s)
                     && routine.message.contains(u"servidor2:77"_s),
                 qPrintable(routine.message));
        auto run = tdb.db().query(
            u"SELECT STATUS, MENSAGEM FROM TABLISTAROTINAAGENDADA WHERE CODIGO = 50"_s);
        QVERIFY(run);
        // The skip finishes run 50 with the same message, so it does not stay in its running
        // status.
        QCOMPARE(run->value(0, u"STATUS"_s).toInt(), int(scheduler::Finalizado));
        QCOMPARE(run->text(0, u"MENSAGEM"_s), routine.message);
        const jobs::Outcome query = jobs::queryDistribution(env, {1, 1}, distribution::Service::NFe);
        QCOMPARE(query.status, jobs::Status::Skipped);
        // CT-e is another routine: not held.
        const jobs::Outcome cte = jobs::queryDistribution(env, {1, 1}, distribution::Service::CTe);
        // The CT-e query uses another key, so it is not refused for the claim.
        QVERIFY(!cte.message.contains(u"já em execução"_s));

        // Held here: the nested entry runs (and fails on the missing branch, not on the claim).
        bool ran = false;
        // Frees the claim with its token t, so exclusively can take it next.
        QVERIFY(scheduler::releaseClaim(tdb.db(), scheduler::routineClaimKey(1, {1, 1}), u"t"_s));
        // exclusively holds routine 1's claim for branch {1, 1} (run code -1) while the lambda
        // runs. The nested runRoutine sees the claim held by this thread and goes ahead.
        const jobs::Outcome outer
            = jobs::exclusively(env, 1, {1, 1}, -1, {}, [&](const common::Progress &) {
                  ran = true;
                  return jobs::runRoutine(env, 1, {1, 1});
              });
        QVERIFY(ran);
        QVERIFY2(!outer.message.contains(u"já em execução"_s), qPrintable(outer.message));
        // After exclusively returns, its claim row is gone.
        QCOMPARE(claimRows(tdb.db(), scheduler::routineClaimKey(1, {1, 1})), 0);
    }
};

QTEST_GUILESS_MAIN(TestRunClaim)
#include "tst_runclaim.moc"
