#pragma once

#include <QString>

namespace config {

// Where Config.ini, the logs, the default database and Temp_Nrv live: `--home DIR`, else the
// environment variable QUILLON_HOME, else the executable's folder when it is a portable install
// (writable and holding Config.ini), else the per-user data folder.
struct BaseDirChoice
{
    QString home;        // --home
    QString environment; // QUILLON_HOME
    QString executableDir;
    QString userDataDir; // QStandardPaths::AppDataLocation
};
QString resolveBaseDir(const BaseDirChoice &choice);

// The same, from this process's arguments and environment.
QString resolveBaseDir(const QString &homeArgument, const QString &executableDir);

} // namespace config
