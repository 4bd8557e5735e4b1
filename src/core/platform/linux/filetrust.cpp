#include "platform/filetrust.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace platform {

QString untrustedFileReason(const QString &path)
{
    struct stat file = {};
    if (::stat(QFile::encodeName(path).constData(), &file) != 0)
        return u"não foi possível ler suas permissões."_s;
    if (file.st_uid != ::geteuid() && file.st_uid != 0)
        return u"pertence a outro usuário."_s;
    if (file.st_mode & (S_IWGRP | S_IWOTH))
        return u"outros usuários podem alterá-lo."_s;
    struct stat folder = {};
    const QString dir = QFileInfo(path).absolutePath();
    if (::stat(QFile::encodeName(dir).constData(), &folder) != 0)
        return u"não foi possível ler as permissões da pasta."_s;
    // A folder others may write to lets them replace the file, unless it is sticky (as /tmp).
    if ((folder.st_mode & (S_IWGRP | S_IWOTH)) && !(folder.st_mode & S_ISVTX))
        return u"outros usuários podem alterar a pasta \"%1\"."_s.arg(dir);
    return {};
}

} // namespace platform
