#pragma once

#include "common/result.h"

#include <QDate>
#include <QString>

namespace common {

class Logger;
struct LogLine;

// The daily activity log: Logs/Log<program file>_<yyyy-MM-dd>.txt under the base folder, one line
// per event ("dd/MM/yyyy hh:mm:ss : message"). A listener of a Logger; lines are appended, never
// by rewriting the file.
class ActivityLogFile final
{
public:
    ActivityLogFile(QString baseDir, QString programFileName);

    // `part` replaces the date in the file name; the first backslash in it becomes "_".
    QString fileFor(const QString &part, const QDate &day) const;
    [[nodiscard]] Result<> append(const LogLine &line) const;

    // Keeps every line `logger` gets from now on, for as long as the logger lives; a line that
    // cannot be written is reported on the logger.
    void listenTo(Logger &logger) const;

    QString baseDir() const { return m_baseDir; }
    QString programFileName() const { return m_programFileName; }

private:
    QString m_baseDir;
    QString m_programFileName;
    // Whether the log folder was made the owner's only in this process.
    mutable bool m_folderChecked = false;
};

} // namespace common
