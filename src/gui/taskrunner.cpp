/*
 * Runs named tasks each on its own QThread and brings their progress and results back to the GUI
 * thread. A TaskState is shared by shared_ptr between the runner, the worker's TaskContext and the
 * progress lambdas. Cancelling sets its flag and wakes every wait on its condition, which ends
 * TaskContext::wait and any pending question. The worker opens its own job environment, runs the
 * work and ends the thread. The thread's finished signal reaches finished(), which runs the
 * continuation and emits taskFinished. The destructor cancels and joins every thread after cutting
 * that signal, so continuations of those tasks never run.
 */
#include "gui/taskrunner.h"

#include "common/logger.h"

#include <QDeadlineTimer>
#include <QMutex>
#include <QThread>
#include <QWaitCondition>

#include <exception>

using namespace Qt::StringLiterals;

namespace gui {

namespace detail {

// Shared between a task's worker and the GUI thread. The mutex guards every field.
struct TaskState
{
    QMutex mutex;
    // One condition serves both cancellation and answered questions, so each waiter rechecks its
    // own condition after waking.
    QWaitCondition wake; // cancellation, answers
    bool cancelled = false;
    // True while a queued progressStep call has been posted but not yet run on the GUI thread.
    bool stepPending = false;
    qint64 stepDone = 0;
    qint64 stepTotal = 0;
};

} // namespace detail

using detail::TaskState;

namespace {

// Allocated per question and shared between the worker waiting and the queued GUI call, so
// whichever finishes last frees it.
struct Question
{
    bool answered = false;
    bool answer = false;
};

} // namespace

TaskContext::TaskContext(jobs::JobEnvironment &environment,
                         std::shared_ptr<TaskState> state,
                         common::Progress progress)
    : m_environment(environment)
    , m_state(std::move(state))
    , m_progress(std::move(progress))
{}

bool TaskContext::isCancelled() const
{
    const QMutexLocker lock(&m_state->mutex);
    return m_state->cancelled;
}

// The loop absorbs wakeups meant for answers and any spurious ones; for example wait(5000)
// cancelled after one second returns then, not at five.
void TaskContext::wait(int ms) const
{
    const QDeadlineTimer deadline(ms);
    const QMutexLocker lock(&m_state->mutex);
    while (!m_state->cancelled && !deadline.hasExpired())
        m_state->wake.wait(&m_state->mutex, deadline);
}

TaskRunner::TaskRunner(jobs::Origin origin, QObject *parent)
    : QObject(parent)
    , m_origin(std::move(origin))
{}

// All tasks are cancelled first so they wind down in parallel, then each is joined. Disconnecting
// before wait stops the queued finished() call, so no continuation touches the half-destroyed
// runner.
TaskRunner::~TaskRunner()
{
    for (const Task &task : std::as_const(m_tasks)) {
        const QMutexLocker lock(&task.state->mutex);
        task.state->cancelled = true;
        task.state->wake.wakeAll();
    }
    for (const Task &task : std::as_const(m_tasks)) {
        task.thread->disconnect(this);
        task.thread->wait();
        delete task.thread;
    }
}

void TaskRunner::cancel(const QString &name)
{
    const auto it = m_tasks.constFind(name);
    if (it == m_tasks.cend())
        return;
    const QMutexLocker lock(&it->state->mutex);
    it->state->cancelled = true;
    it->state->wake.wakeAll();
}

common::Progress TaskRunner::progressFor(const QString &name,
                                         const std::shared_ptr<TaskState> &state)
{
    // Every lambda below runs on the worker; `this` is only used as the context of queued
    // calls, which Qt drops if the runner is gone.
    common::Progress progress;
    progress.log = [this, name](const QString &line) {
        QMetaObject::invokeMethod(
            this, [this, name, line] { Q_EMIT logLine(name, line); }, Qt::QueuedConnection);
    };
    // Coalesces steps by storing only the latest values and posting at most one call while one is
    // pending; steps 1, 2 and 3 before the GUI runs give a single progressStep carrying 3.
    progress.step = [this, name, state](qint64 done, qint64 total) {
        {
            const QMutexLocker lock(&state->mutex);
            state->stepDone = done;
            state->stepTotal = total;
            if (state->stepPending)
                return;
            state->stepPending = true;
        }
        QMetaObject::invokeMethod(
            this,
            [this, name, state] {
                qint64 done = 0;
                qint64 total = 0;
                {
                    const QMutexLocker lock(&state->mutex);
                    state->stepPending = false;
                    done = state->stepDone;
                    total = state->stepTotal;
                }
                Q_EMIT progressStep(name, done, total);
            },
            Qt::QueuedConnection);
    };
    progress.cancelled = [state] {
        const QMutexLocker lock(&state->mutex);
        return state->cancelled;
    };
    // The question is posted to the GUI thread and the worker then blocks on the shared condition.
    // It returns true only when answered yes; cancellation, or no m_ask, gives false.
    progress.ask = [this, state](const QString &text) {
        auto question = std::make_shared<Question>();
        QMetaObject::invokeMethod(
            this,
            [this, state, question, text] {
                const bool answer = m_ask ? m_ask(text) : false;
                const QMutexLocker lock(&state->mutex);
                question->answer = answer;
                question->answered = true;
                state->wake.wakeAll();
            },
            Qt::QueuedConnection);
        // Not a blocking queued call: cancelling (closing the window) must be able to free a
        // worker that waits for an answer nobody will give.
        const QMutexLocker lock(&state->mutex);
        while (!question->answered && !state->cancelled)
            state->wake.wait(&state->mutex);
        return question->answered && question->answer;
    };
    return progress;
}

bool TaskRunner::startErased(const QString &name,
                             std::function<void(TaskContext *, const QString &)> run,
                             std::function<void()> finish)
{
    // A running name is refused; the name stays taken until finished() removes it.
    if (m_tasks.contains(name))
        return false;
    auto state = std::make_shared<TaskState>();
    common::Progress progress = progressFor(name, state);
    const jobs::Origin origin = m_origin;
    // The lambda owns copies of the progress, the state and the origin, so it never reads runner
    // members from the worker thread.
    QThread *thread = QThread::create([run = std::move(run), state, progress, origin] {
        // Nothing may escape a thread: an exception becomes the task's error.
        try {
            // Opened on the worker so its database attachment and logger belong to this thread;
            // failure reaches run with a null context and the error text.
            auto environment = jobs::JobEnvironment::open(origin);
            if (!environment) {
                run(nullptr, environment.error());
                return;
            }
            // The screen log panel is one more listener of the worker's activity log.
            const common::Progress screen = progress;
            // The logger itself is the receiver context, so the connection ends with the
            // environment when the lambda's scope closes.
            connect(&(*environment)->log(),
                    &common::Logger::logged,
                    &(*environment)->log(),
                    [screen](const common::LogLine &line) { screen.say(line.message); });
            TaskContext context(**environment, state, progress);
            (*environment)->setWait([&context](int ms) { context.wait(ms); });
            run(&context, {});
        } catch (const std::exception &e) {
            run(nullptr, u"Erro inesperado na tarefa: "_s + QString::fromLocal8Bit(e.what()));
        } catch (...) {
            run(nullptr, u"Erro inesperado na tarefa."_s);
        }
    });
    thread->setObjectName(name);
    // Inserted before start, so finished() always finds the entry even if the work ends at once.
    m_tasks.insert(name, Task{thread, state, std::move(finish)});
    connect(thread, &QThread::finished, this, [this, name] { finished(name); });
    thread->start();
    Q_EMIT taskStarted(name);
    return true;
}

// The take removes the name first, so isRunning is already false while the continuation runs; an
// unknown name yields a Task with a null thread and returns.
void TaskRunner::finished(const QString &name)
{
    Task task = m_tasks.take(name);
    if (!task.thread)
        return;
    // finished is emitted just before the thread ends, so wait() makes sure it has stopped before
    // deleteLater frees it.
    task.thread->wait();
    task.thread->deleteLater();
    if (task.finish)
        task.finish();
    Q_EMIT taskFinished(name);
}

} // namespace gui
