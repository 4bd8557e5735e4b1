#pragma once

// The routine executor: what the three timers of the automatic routine do, without any window.
// The window's timers, the service mode and the tests drive the same object, each tick on the
// thread that owns the environment.
//
//   generate()      once a minute: today's runs of the current hour (and of any hour a clock jump
//                   skipped since the last tick of the same day) for every eligible branch;
//   executeWaiting() every ten seconds: closes runs whose executor died, then claims and executes
//                   today's waiting runs in routine order, each through jobs::runRoutine;
//   resetErrors()   hourly (first after 20 s): failed runs of today wait again.
//
// Several instances may drive executors over one database: a run is executed by the one that
// claims it (its routine and branch) and turns it from waiting to running; the others leave it.

#include "common/result.h"
#include "jobs/environment.h"
#include "jobs/outcome.h"

#include <QDateTime>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>

namespace jobs {

// Title and text of the notification shown when a routine starts; empty for routine 8.
struct RoutineBalloon
{
    QString title = {};
    QString text = {};
};
RoutineBalloon routineBalloon(int routineCode);

class RoutineExecutor final
{
public:
    using Runner = std::function<Outcome(JobEnvironment &env,
                                         int routineCode,
                                         const companies::FilialKey &branch,
                                         int runCode,
                                         const common::Progress &progress)>;

    // `runner` defaults to jobs::runRoutine (tests put a stand-in).
    explicit RoutineExecutor(JobEnvironment &env, Runner runner = {});

    [[nodiscard]] Result<int> generate();
    // Runs executed in this tick (not counting those left to other instances).
    [[nodiscard]] Result<int> executeWaiting();
    [[nodiscard]] Result<int> resetErrors();

    // Whether the environment's attachment still answers. After a failed tick, false means the
    // database went away: the caller makes the attachment (and this executor) again.
    bool connectionAlive() const;

    // Makes the running routine stop at its next item and the tick end; the run is recorded as
    // interrupted. Safe to call from a signal handler's wake-up or another thread.
    void requestStop() { m_stop = true; }
    bool stopRequested() const { return m_stop || (stopWhen && stopWhen()); }

    // Also polled as a stop request (a signal received, the window closing).
    std::function<bool()> stopWhen = {};

    // Called before each routine's work with its notification (tray balloon, or a log line).
    std::function<void(const RoutineBalloon &)> onBalloon = {};
    // Called after each run with its code and outcome.
    std::function<void(int runCode, const Outcome &)> onRunEnded = {};

    // Each run has a time limit ("TempoLimiteRotinaSegundos"): past it the routine is asked to
    // stop at its next item and its run ends "3 - Erro" with the reason, and the tick goes on with
    // the next run. A routine still running `hangGrace` after that is stuck in a call that never
    // returns: a watchdog thread closes its run as "3 - Erro" through an attachment of its own,
    // then calls onHung with the run and the reason (the service exits so that its manager starts
    // it again; the window says so).
    std::function<void(int runCode, const QString &reason)> onHung = {};
    std::chrono::milliseconds hangGrace = std::chrono::minutes(5);

private:
    Outcome executeOne(int runCode,
                       int routine,
                       const companies::FilialKey &branch,
                       const QString &uf,
                       const QString &serial);

    JobEnvironment &m_env;
    Runner m_runner;
    std::atomic<bool> m_stop = false;
    QDateTime m_lastGeneration;
};

} // namespace jobs
