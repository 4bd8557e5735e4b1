/*
 * Appends logged lines to text files under Logs/ in the base folder. fileFor picks the file from
 * the line's part, or from its date when the part is empty. append writes one UTF-8 line ending in
 * CRLF, and listenTo runs append for each line a Logger emits.
 */
#include "common/activitylog.h"

#include "common/logger.h"
#include "common/supportlogs.h"

#include <QDir>
#include <QFile>

using namespace Qt::StringLiterals;

namespace common {

ActivityLogFile::ActivityLogFile(QString baseDir, QString programFileName)
    : m_baseDir(std::move(baseDir))
    , m_programFileName(std::move(programFileName))
{}

QString ActivityLogFile::fileFor(const QString &part, const QDate &day) const
{
    QString name = part.isEmpty() ? day.toString(u"yyyy-MM-dd"_s) : part;
    // Only the first backslash is replaced here, while the slash replacement below covers every
    // '/'. For example, base "B", program "P" and part "x/y" give "B/Logs/LogP_x_y.txt".
    const qsizetype slash = name.indexOf(u'\\');
    if (slash >= 0)
        name[slash] = u'_';
    // The part never carries a folder: a remaining separator would leave Logs/.
    name.replace(u'/', u'_');
    return m_baseDir + u"/Logs/Log"_s + m_programFileName + u'_' + name + u".txt"_s;
}

Result<> ActivityLogFile::append(const LogLine &line) const
{
    const QString path = fileFor(line.part, line.when.date());
    // The log tells what the companies' documents are: Logs/ and its files are the owner's only.
    const QString folder = QFileInfo(path).absolutePath();
    // The folder is checked again after a failed attempt or if it has vanished; once the check
    // succeeds, later calls skip it.
    if (!m_folderChecked || !QFileInfo::exists(folder))
        m_folderChecked = ensureOwnerOnlyDir(folder).has_value();
    QFile file(path);
    const bool existed = file.exists();
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return fail(file.errorString());
    // Owner-only permissions go only on a file this call created, so an existing file keeps its
    // own permissions.
    if (!existed)
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (file.write(line.text().toUtf8() + "\r\n") < 0)
        return fail(file.errorString());
    return {};
}

void ActivityLogFile::listenTo(Logger &logger) const
{
    // The lambda holds its own copy of this object, so its folder flag is separate from the
    // original's; with the logger as context, the connection ends when the logger is destroyed.
    QObject::connect(&logger, &Logger::logged, &logger, [file = *this, &logger](const LogLine &line) {
        if (auto written = file.append(line); !written)
            logger.reportProblem(u"Erro "_s + written.error());
    });
}

} // namespace common
