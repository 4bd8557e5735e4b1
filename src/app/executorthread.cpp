/*
 * Runs the automatic routine on a thread of its own. The worker builds its job environment and
 * executor at the first tick that is due, and builds them again after a failure leaves the
 * connection dead. ExecutorThread owns the thread and queues ticks on it. `busy` is set before a
 * tick is queued, and every return path of tick clears it, so only one tick is queued or running
 * at a time.
 */
#include "executorthread.h"

#include "common/logger.h"
#include "jobs/executor.h"

using namespace Qt::StringLiterals;

namespace app {

ExecutorWorker::ExecutorWorker(jobs::Origin origin, std::function<bool()> stopWhen)
    : m_origin(std::move(origin))
    , m_stopWhen(std::move(stopWhen))
{}

ExecutorWorker::~ExecutorWorker() = default;

void ExecutorWorker::requestStop()
{
    // Set first, so a tick that is already queued returns at once, even before an executor exists.
    m_stop = true;
    // The executor object belongs to the worker's thread, but its stop flag is atomic.
    if (m_executor)
        m_executor->requestStop();
}

void ExecutorWorker::tick(int which)
{
    if (m_stop) {
        busy = false;
        return;
    }
    if (!m_env) {
        if (!m_retry.due()) {
            busy = false;
            return;
        }
        auto opened = jobs::JobEnvironment::open(m_origin);
        if (!opened) {
            // failed() is called inside the message, so the delay starts now and the text gives
            // it: 5 s after the first failure, then 10 s, 20 s and so on, up to 300 s.
            Q_EMIT problem(u"Rotina automática: %1 Nova tentativa em %2 s."_s
                               .arg(QString(opened.error()).replace(u'\r', u' '),
                                    QString::number(m_retry.failed() / 1000)));
            busy = false;
            return;
        }
        // reset() is true only after earlier failures, so reconnection is announced only when
        // something had failed.
        if (m_retry.reset())
            Q_EMIT problem(u"Rotina automática: banco de dados reconectado."_s);
        m_env = std::move(*opened);
        connect(&m_env->log(), &common::Logger::logged, this, [this](const common::LogLine &line) {
            Q_EMIT logLine(line.text());
        });
        m_executor = std::make_unique<jobs::RoutineExecutor>(*m_env);
        // The executor stops for either this worker's flag or the caller's predicate.
        m_executor->stopWhen = [this] { return m_stop.load() || (m_stopWhen && m_stopWhen()); };
        m_executor->onBalloon = [this](const jobs::RoutineBalloon &b) {
            m_env->log().GravarLog(b.title + u": "_s + b.text);
            Q_EMIT balloon(b.title, b.text);
        };
        // The window cannot start itself again: it says so, and the other instances (or the
        // service) take the runs once this one is closed.
        m_executor->onHung = [this](int, const QString &reason) {
            Q_EMIT problem(u"Tarefa travada: "_s + reason
                           + u" Feche e abra o programa para que as tarefas agendadas continuem."_s);
        };
    }
    // An unknown `which` value does no work.
    Result<int> done = 0;
    switch (which) {
    case Generate:
        done = m_executor->generate();
        break;
    case Execute:
        done = m_executor->executeWaiting();
        break;
    case ResetErrors:
        done = m_executor->resetErrors();
        break;
    default:
        break;
    }
    if (!done) {
        m_env->log().GravarLog(done.error());
        // A dead attachment is made again at the next tick.
        if (!m_executor->connectionAlive()) {
            // The executor was built from *m_env, so it is released first.
            m_executor.reset();
            m_env.reset();
        }
    }
    busy = false;
}

ExecutorThread::ExecutorThread(jobs::Origin origin, std::function<bool()> stopWhen)
    : m_worker(new ExecutorWorker(std::move(origin), std::move(stopWhen)))
{
    m_thread.setObjectName(u"executor"_s);
    m_worker->moveToThread(&m_thread);
    // The worker is deleted once the thread's event loop has ended, not by this object.
    connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread.start();
}

ExecutorThread::~ExecutorThread()
{
    // Stop comes before quit, so a running routine ends at its next item and wait() can return.
    stop();
    m_thread.quit();
    m_thread.wait();
}

void ExecutorThread::request(ExecutorWorker::Tick which)
{
    bool idle = false;
    // The tick is queued only when busy changes from false to true here; otherwise the request is
    // dropped.
    if (!m_worker->busy.compare_exchange_strong(idle, true))
        return;
    // Queued by name, so tick runs on the worker's thread.
    QMetaObject::invokeMethod(m_worker, "tick", Qt::QueuedConnection, Q_ARG(int, int(which)));
}

void ExecutorThread::stop()
{
    m_worker->requestStop();
}

} // namespace app
