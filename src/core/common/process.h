#pragma once

#include <QString>
#include <QStringList>

namespace common {

// Starts another program on its own (it outlives us), from an argument list, never a shell line.
// The program gets the default handling of SIGTERM and SIGINT even though this process keeps them
// blocked in its threads (one thread waits for them). False when it could not be started.
bool startDetachedProgram(const QString &program,
                          const QStringList &arguments,
                          const QString &workingDirectory = {},
                          qint64 *pid = nullptr);

} // namespace common
