#pragma once

#include "common/progress.h"
#include "common/result.h"
#include "db/database.h"
#include "jobs/environment.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QThread;

namespace gui {

namespace detail {
struct TaskState;
}

// What a task's work sees on its worker thread: its own job environment (made on that thread from
// the window's origin: settings read again, its own database attachment, a logger writing the
// daily log; all closed there when the work ends) and a progress sink whose lines, gauge steps and
// questions travel to the GUI thread. The lines of the environment's logger travel too.
class TaskContext final
{
public:
    TaskContext(jobs::JobEnvironment &environment,
                std::shared_ptr<detail::TaskState> state,
                common::Progress progress);

    jobs::JobEnvironment &environment() { return m_environment; }
    db::Database &db() { return *m_environment.database(); }
    const common::Progress &progress() const { return m_progress; }
    bool isCancelled() const;
    // Waits up to `ms` milliseconds; returns early when the task is cancelled. For the pauses of
    // retry policies, so closing the window never waits for them.
    void wait(int ms) const;

private:
    jobs::JobEnvironment &m_environment;
    std::shared_ptr<detail::TaskState> m_state;
    common::Progress m_progress;
};

// Runs long core operations off the GUI thread, one thread per task, so the window stays
// responsive. A task has a name; a second start under a running name is refused. The result
// comes back to a continuation on the GUI thread. Destroying the runner cancels every task,
// answers their pending questions "no" and waits for them; continuations of tasks that end
// that way are not run.
class TaskRunner final : public QObject
{
    Q_OBJECT

public:
    explicit TaskRunner(jobs::Origin origin, QObject *parent = nullptr);
    ~TaskRunner() override;

    // How questions of the work (Progress::ask) are answered on the GUI thread; without it they
    // get "no".
    void setAsk(std::function<bool(const QString &question)> ask) { m_ask = std::move(ask); }

    // Starts `work` on a new thread. `done` runs on the GUI thread with the work's result, or
    // with an error when the worker's environment could not be made (settings, database). False (and nothing is
    // started) when a task of that name is still running.
    template<typename T>
    bool start(const QString &name,
               std::function<Result<T>(TaskContext &)> work,
               std::function<void(Result<T>)> done)
    {
        auto result = std::make_shared<std::optional<Result<T>>>();
        return startErased(
            name,
            [work = std::move(work), result](TaskContext *context, const QString &failure) {
                if (context)
                    result->emplace(work(*context));
                else
                    result->emplace(fail(failure));
            },
            [done = std::move(done), result] {
                if (done && result->has_value())
                    done(std::move(**result));
            });
    }

    bool isRunning(const QString &name) const { return m_tasks.contains(name); }
    bool isBusy() const { return !m_tasks.isEmpty(); }
    QStringList running() const { return m_tasks.keys(); }
    // Asks a task to stop at its next check; its continuation still runs.
    void cancel(const QString &name);

Q_SIGNALS:
    void taskStarted(const QString &name);
    // After the continuation ran.
    void taskFinished(const QString &name);
    void logLine(const QString &name, const QString &line);
    // Coalesced: when steps come faster than the GUI takes them, only the latest is delivered.
    void progressStep(const QString &name, qint64 done, qint64 total);

private:
    struct Task
    {
        QThread *thread = nullptr;
        std::shared_ptr<detail::TaskState> state;
        std::function<void()> finish;
    };

    // `run` gets a context, or null and the reason the worker could not start.
    bool startErased(const QString &name,
                     std::function<void(TaskContext *, const QString &failure)> run,
                     std::function<void()> finish);
    common::Progress progressFor(const QString &name,
                                 const std::shared_ptr<detail::TaskState> &state);
    void finished(const QString &name);

    jobs::Origin m_origin;
    std::function<bool(const QString &)> m_ask;
    QHash<QString, Task> m_tasks;
};

} // namespace gui
