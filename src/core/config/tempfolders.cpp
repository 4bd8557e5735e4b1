/*
 * Empties the program's temporary folders for the "/CL" switch. LimparPastasTemporarias finds the
 * Temp_Nrv folder under the base folder and has deleteFiles remove the plain, hidden and system
 * files of its Sql subfolder, then those of Temp_Nrv itself, reporting each step on the shared
 * progress. The first file that can't be removed stops the whole run with that file's error.
 */
#include "config/tempfolders.h"

#include "common/supportlogs.h"

#include <QDir>
#include <QFile>

using namespace Qt::StringLiterals;

namespace config {

namespace {

// A missing folder counts as zero files rather than an error. Subfolders are never listed, so they
// and their contents stay.
Result<int> deleteFiles(const QString &folder, const common::Progress &progress)
{
    const QDir dir(folder);
    if (!dir.exists())
        return 0;
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System);
    int done = 0;
    for (const QString &name : names) {
        QFile file(dir.filePath(name));
        if (!file.remove())
            return fail(u"Não foi possível apagar \"%1\": %2"_s.arg(QDir::toNativeSeparators(
                                                                        file.fileName()),
                                                                    file.errorString()));
        ++done;
        progress.advance(done, names.size());
    }
    return done;
}

} // namespace

Result<int> LimparPastasTemporarias(const QString &baseDir, const common::Progress &progress)
{
    const QString temp = common::tempNrvDir(baseDir);
    progress.say(u"Deletando Temp_Nrv\\Sql\\*.*"_s);
    auto sql = deleteFiles(temp + u"/Sql"_s, progress);
    if (!sql)
        return sql;
    progress.say(u"Deletando Temp_Nrv\\*.*"_s);
    auto top = deleteFiles(temp, progress);
    if (!top)
        return top;
    // The total adds both passes, e.g. 3 files in Sql and 2 at the top give 5.
    return *sql + *top;
}

} // namespace config
