#include "platform/filesync.h"

#include <QFile>
#include <QSet>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace platform {

Result<> syncToDisk(const QStringList &paths)
{
    const auto failure = [](const QString &path) {
        return fail(u"não foi possível gravar \"%1\" no disco: %2"_s
                        .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    };
    QSet<dev_t> synced;
    for (const QString &path : paths) {
        const QByteArray name = QFile::encodeName(path);
        struct stat info = {};
        if (::stat(name.constData(), &info) != 0)
            return failure(path);
        if (synced.contains(info.st_dev))
            continue;
        const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return failure(path);
        const int done = ::syncfs(fd);
        const int error = errno;
        ::close(fd);
        errno = error;
        if (done != 0)
            return failure(path);
        synced.insert(info.st_dev);
    }
    return {};
}

} // namespace platform
