#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <memory>

namespace app {

// SIGTERM and SIGINT for a program that must stop cleanly. takeOver(), first thing in main,
// blocks them in every thread and leaves one thread waiting for them: the signal is recorded and a
// byte written to a pipe; work polls received() between items and the event loop hears
// `stopRequested` through the pipe. No other thread is ever interrupted by them (the embedded
// database engine does not survive a system call of its threads cut short), and the Firebird
// client library's own handlers never see them. install() adds our handler as well, for the
// moment a thread lets them through to start another program; it must come after the first
// attachment, and may be called again.
class StopSignals final : public QObject
{
    Q_OBJECT

public:
    static void takeOver();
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
