#pragma once

// The window's automatic routine: the executor runs on a thread of its own, in a job environment
// of its own, so the window stays responsive while a routine works for minutes. The window's
// timers only ask for ticks; a tick asked while one is running is dropped (the next timer comes).

#include "jobs/environment.h"
#include "retrydelay.h"

#include <QObject>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>

namespace jobs {
class RoutineExecutor;
struct RoutineBalloon;
} // namespace jobs

namespace app {

class ExecutorWorker final : public QObject
{
    Q_OBJECT

public:
    enum Tick { Generate, Execute, ResetErrors };

    ExecutorWorker(jobs::Origin origin, std::function<bool()> stopWhen);
    ~ExecutorWorker() override;

    std::atomic<bool> busy = false;
    void requestStop();

public Q_SLOTS:
    void tick(int which);

Q_SIGNALS:
    void logLine(const QString &text);
    // What the worker could not write to a log of its own (its environment could not be made).
    void problem(const QString &text);
    void balloon(const QString &title, const QString &text);

private:
    jobs::Origin m_origin;
    std::function<bool()> m_stopWhen;
    std::unique_ptr<jobs::JobEnvironment> m_env;
    std::unique_ptr<jobs::RoutineExecutor> m_executor;
    std::atomic<bool> m_stop = false;
    // A database that cannot be reached is tried again after a growing delay, not every tick.
    RetryDelay m_retry;
};

class ExecutorThread final : public QObject
{
    Q_OBJECT

public:
    ExecutorThread(jobs::Origin origin, std::function<bool()> stopWhen);
    ~ExecutorThread() override;

    // Asks for a tick unless one is running.
    void request(ExecutorWorker::Tick which);
    // Makes the running routine stop at its next item; the thread ends with the object.
    void stop();
    ExecutorWorker *worker() const { return m_worker; }

private:
    QThread m_thread;
    ExecutorWorker *m_worker = nullptr;
};

} // namespace app
