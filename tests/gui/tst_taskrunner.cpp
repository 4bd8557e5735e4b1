/*
 * Tests gui::TaskRunner, which runs named work on a separate thread with a TaskContext holding its
 * own database attachment, environment and progress channel. It then hands the work's Result to a
 * continuation on the GUI thread. Log lines, progress steps and confirmation questions made by the
 * work reach the GUI thread through signals and the setAsk callback. The tests cover normal
 * completion, destruction while work is blocked, and a failed attachment.
 */
#include "common/logger.h"
#include "gui/taskrunner.h"
#include "support/testdatabase.h"
#include "support/testutil.h"

#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>

using namespace Qt::StringLiterals;

namespace {

// Builds the runner's jobs::Origin from a temporary folder; Config.ini there is never written, and
// only the connection differs between tests.
jobs::Origin origin(const QTemporaryDir &base, const db::ConnectionParams &params)
{
    return {.iniPath = base.filePath(u"Config.ini"_s),
            .baseDir = base.path(),
            .programFileName = u"quillon"_s,
            .connection = params};
}

} // namespace

class tst_TaskRunner final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The work runs on its own thread with its own environment and attachment; its lines (its
    // own and its logger's), steps and questions reach the GUI thread, and a running name cannot
    // start twice.
    void workOffTheGuiThread()
    {
        QUILLON_TEST_DATABASE(tdb);
        QTemporaryDir base;
        gui::TaskRunner runner(origin(base, tdb.params()));
        // Kept so callbacks and work can tell which thread is running them.
        QThread *gui = QThread::currentThread();
        QStringList asked;
        // Returns true, so the work's confirm, asked with default false, can only come back true
        // through this callback; the suffix records the thread it ran on.
        runner.setAsk([&](const QString &question) {
            asked << question + (QThread::currentThread() == gui ? u" (gui)"_s : u" (worker)"_s);
            return true;
        });
        QStringList lines;
        connect(&runner, &gui::TaskRunner::logLine, this, [&](const QString &, const QString &line) {
            lines << line;
        });
        QList<qint64> steps;
        connect(&runner,
                &gui::TaskRunner::progressStep,
                this,
                [&](const QString &, qint64 done, qint64) { steps << done; });

        struct Seen
        {
            bool offGui = false;
            bool answer = false;
            bool ownAttachment = false;
        };
        std::optional<Result<Seen>> result;
        const bool started = runner.start<Seen>(
            u"t"_s,
            [gui, &tdb](gui::TaskContext &context) -> Result<Seen> {
                Seen seen;
                seen.offGui = QThread::currentThread() != gui;
                // The attachment is compared by address with the test's own, and a query proves it
                // works; a failed query reaches the continuation as an error.
                seen.ownAttachment = &context.db() != &tdb.db();
                auto one = context.db().scalar(u"SELECT 1 FROM RDB$DATABASE"_s);
                if (!one)
                    return fail(one.error());
                for (int i = 1; i <= 2; ++i)
                    context.progress().say(u"linha %1"_s.arg(i));
                // Written through the environment's logger rather than progress, yet expected as
                // the third logLine.
                context.environment().log().GravarLog(u"linha 3"_s);
                // A thousand small steps give the runner room to merge them; the checks below
                // allow any count up to 1000.
                for (int i = 1; i <= 1000; ++i)
                    context.progress().advance(i, 1000);
                seen.answer = context.progress().confirm(u"Continuar?"_s, false);
                return seen;
            },
            [&](Result<Seen> r) { result = std::move(r); });
        QVERIFY(started);
        QVERIFY(runner.isRunning(u"t"_s));
        // A second start under a running name returns false and runs nothing, so an empty
        // continuation is passed.
        QVERIFY(!runner.start<int>(u"t"_s, [](gui::TaskContext &) -> Result<int> { return 1; }, {}));

        // The spy cannot miss the signal: the work is blocked in confirm until this thread
        // processes events, which first happens inside wait.
        QSignalSpy finished(&runner, &gui::TaskRunner::taskFinished);
        QVERIFY(finished.wait(30000));
        QVERIFY(result.has_value());
        QVERIFY_RESULT(*result);
        QVERIFY((*result)->offGui);
        QVERIFY((*result)->ownAttachment);
        QVERIFY((*result)->answer);
        // Asked exactly once, and on the GUI thread.
        QCOMPARE(asked, QStringList{u"Continuar? (gui)"_s});
        QCOMPARE(lines, (QStringList{u"linha 1"_s, u"linha 2"_s, u"linha 3"_s}));
        // Steps are coalesced, never reordered, and the last one always arrives.
        QVERIFY(!steps.isEmpty() && steps.size() <= 1000);
        QVERIFY(std::is_sorted(steps.begin(), steps.end()));
        QCOMPARE(steps.last(), 1000);
        QVERIFY(!runner.isBusy());
    }

    // Closing the window while work waits (for an answer or a retry pause) must not hang: the
    // work is told to stop, and its continuation is not run on a window that is going away.
    void destroyingCancelsWaitingWork()
    {
        QUILLON_TEST_DATABASE(tdb);
        QTemporaryDir base;
        auto runner = std::make_unique<gui::TaskRunner>(origin(base, tdb.params()));
        // Starts true, so the later check shows that cancelling made confirm return false despite
        // its true default.
        std::atomic<bool> answered{true};
        std::atomic<bool> pauseCancelled{false};
        // Each work releases once just before blocking, so acquire(2) returns only when both are
        // waiting.
        QSemaphore waiting;
        bool continued = false;
        runner->setAsk([](const QString &) { return true; });
        QVERIFY(runner->start<int>(
            u"pergunta"_s,
            [&](gui::TaskContext &context) -> Result<int> {
                waiting.release();
                answered = context.progress().confirm(u"Nunca respondida"_s, true);
                return 0;
            },
            [&](Result<int>) { continued = true; }));
        QVERIFY(runner->start<int>(
            u"pausa"_s,
            [&](gui::TaskContext &context) -> Result<int> {
                waiting.release();
                // Ten minutes; the test finishes quickly only if cancellation ends the wait early.
                context.wait(600000);
                pauseCancelled = context.isCancelled();
                return 0;
            },
            [&](Result<int>) { continued = true; }));
        // Both are at their wait, and no event is processed here: the question's delivery is
        // still queued for the GUI thread when the runner goes.
        waiting.acquire(2);
        // Destroying the runner cancels both works and waits for them to return, since the next
        // checks read their results.
        runner.reset();
        QVERIFY(!answered);
        QVERIFY(pauseCancelled);
        // Queued deliveries are processed now, after destruction, and neither continuation may
        // run.
        QCoreApplication::processEvents();
        QVERIFY(!continued);
    }

    void attachmentFailureReachesTheContinuation()
    {
        QTemporaryDir dir;
        db::ConnectionParams params;
        // A database file that does not exist in an empty folder, so attaching fails before the
        // work is called.
        params.location = dir.filePath(u"nao-existe.fdb"_s);
        gui::TaskRunner runner(origin(dir, params));
        bool ran = false;
        std::optional<Result<int>> result;
        QVERIFY(runner.start<int>(
            u"t"_s,
            [&](gui::TaskContext &) -> Result<int> {
                ran = true;
                return 1;
            },
            [&](Result<int> r) { result = std::move(r); }));
        QSignalSpy finished(&runner, &gui::TaskRunner::taskFinished);
        QVERIFY(finished.wait(30000));
        QVERIFY(!ran);
        // The continuation still runs, with the connection error instead of a value.
        QVERIFY(result && !*result);
        QVERIFY2(result->error().startsWith(u"Erro ao conectar ao banco de dados"_s),
                 qPrintable(result->error()));
    }
};

QTEST_MAIN(tst_TaskRunner)
#include "tst_taskrunner.moc"
