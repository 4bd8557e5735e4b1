#include "platform/filesync.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace platform {

Result<> syncToDisk(const QStringList &paths)
{
    // No call flushes a whole file system here: each file is flushed on its own.
    for (const QString &path : paths) {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
        const int done = fd < 0 ? -1 : ::fsync(fd);
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        if (done != 0)
            return fail(u"não foi possível gravar \"%1\" no disco: %2"_s
                            .arg(path, QString::fromLocal8Bit(std::strerror(error))));
    }
    return {};
}

} // namespace platform
