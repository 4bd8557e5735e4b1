#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <memory>

namespace app {

// SIGTERM and SIGINT for a program that must stop cleanly: the handler only records the signal
// and writes a byte to a pipe (all a handler may safely do); work polls received() between items
// and the event loop hears `stopRequested` through the pipe. The Firebird client library puts
// its own handlers in when it first attaches a database, and those swallow the signals: install()
// must come after the first attachment, and may be called again.
class StopSignals final : public QObject
{
    Q_OBJECT

public:
    static StopSignals &instance();

    // Puts our handlers in (again) for SIGTERM and SIGINT.
    void install();
    // The signal received, or 0.
    static int received();
    // 128 + the signal: the exit code of a command stopped by it (143 SIGTERM, 130 SIGINT).
    static int exitCode();

Q_SIGNALS:
    void stopRequested(int signal);

private:
    StopSignals();
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace app
