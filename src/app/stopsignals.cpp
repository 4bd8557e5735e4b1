#include "stopsignals.h"

#include <QSocketNotifier>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace app {

namespace {

std::atomic<int> g_received = 0;
int g_pipe[2] = {-1, -1};

void onSignal(int signal)
{
    int expected = 0;
    g_received.compare_exchange_strong(expected, signal);
    if (g_pipe[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
    }
}

sigset_t stopSet()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

} // namespace

void StopSignals::takeOver()
{
    static std::atomic<bool> done = false;
    if (done.exchange(true))
        return;
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        g_pipe[0] = g_pipe[1] = -1;
    // Blocked here, before any other thread exists, so every thread made later (the database
    // engine's, Qt's) inherits the block and no system call of theirs is ever interrupted; the
    // one thread below takes the signals as they come.
    const sigset_t set = stopSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set] {
        for (;;) {
            int signal = 0;
            if (sigwait(&set, &signal) == 0)
                onSignal(signal);
        }
    }).detach();
}

StopSignals &StopSignals::instance()
{
    static StopSignals signals;
    return signals;
}

StopSignals::StopSignals()
{
    takeOver();
    if (g_pipe[0] < 0)
        return;
    m_notifier = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] {
        char buffer[16];
        while (::read(g_pipe[0], buffer, sizeof buffer) > 0) {
        }
        Q_EMIT stopRequested(g_received.load());
    });
}

void StopSignals::install()
{
    // Also a handler of ours, for a thread that lets the signals through for a moment (starting
    // another program): the database client library puts its own in when it first attaches.
    struct sigaction action = {};
    action.sa_handler = &onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

int StopSignals::received()
{
    return g_received.load();
}

int StopSignals::exitCode()
{
    const int signal = g_received.load();
    return signal == 0 ? 0 : 128 + signal;
}

} // namespace app
