/*
 * Picks the program's base folder from four candidates in a fixed priority and returns it as an
 * absolute path. The second overload gathers those candidates from the command-line argument, the
 * QUILLON_HOME variable and Qt's per-user data location, then defers to the first.
 */
#include "config/basedir.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace config {

QString resolveBaseDir(const BaseDirChoice &choice)
{
    if (!choice.home.trimmed().isEmpty())
        return QDir(choice.home.trimmed()).absolutePath();
    if (!choice.environment.trimmed().isEmpty())
        return QDir(choice.environment.trimmed()).absolutePath();
    if (!choice.executableDir.isEmpty()) {
        const QFileInfo dir(choice.executableDir);
        // The executable's folder wins only when it is writable and already holds Config.ini;
        // otherwise the per-user folder is used.
        if (dir.isDir() && dir.isWritable()
            && QFileInfo::exists(QDir(choice.executableDir).filePath(u"Config.ini"_s)))
            return dir.absoluteFilePath();
    }
    return QDir(choice.userDataDir).absolutePath();
}

QString resolveBaseDir(const QString &homeArgument, const QString &executableDir)
{
    BaseDirChoice choice;
    choice.home = homeArgument;
    choice.environment = qEnvironmentVariable("QUILLON_HOME");
    choice.executableDir = executableDir;
    choice.userDataDir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    return resolveBaseDir(choice);
}

} // namespace config
