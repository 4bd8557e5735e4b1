#include "common/process.h"

#include <QProcess>

#include <csignal>
#include <pthread.h>

namespace common {

bool startDetachedProgram(const QString &program,
                          const QStringList &arguments,
                          const QString &workingDirectory,
                          qint64 *pid)
{
    // A child inherits the signal mask of the thread that starts it: the stop signals are let
    // through for the moment of the start, so the program can be stopped as any other.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    sigset_t previous;
    pthread_sigmask(SIG_UNBLOCK, &stops, &previous);
    const bool started = QProcess::startDetached(program, arguments, workingDirectory, pid);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return started;
}

} // namespace common
