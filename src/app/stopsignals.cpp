#include "stopsignals.h"

#include <QSocketNotifier>

#include <atomic>
#include <csignal>
#include <fcntl.h>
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

} // namespace

StopSignals &StopSignals::instance()
{
    static StopSignals signals;
    return signals;
}

StopSignals::StopSignals()
{
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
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
