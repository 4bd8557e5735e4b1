#include "common/activitylog.h"

#include "common/supportlogs.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

using namespace Qt::StringLiterals;

namespace common {

ActivityLog::ActivityLog(const QString &baseDir, const QString &programFileName, QObject *parent)
    : QObject(parent)
    , m_baseDir(baseDir)
    , m_programFileName(programFileName)
    , m_now([] { return QDateTime::currentDateTime(); })
{}

QString ActivityLog::fileFor(const QString &part) const
{
    QString name = part.isEmpty() ? m_now().date().toString(u"yyyy-MM-dd"_s) : part;
    const qsizetype slash = name.indexOf(u'\\');
    if (slash >= 0)
        name[slash] = u'_';
    // The part never carries a folder: a remaining separator would leave Logs/.
    name.replace(u'/', u'_');
    return m_baseDir + u"/Logs/Log"_s + m_programFileName + u'_' + name + u".txt"_s;
}

void ActivityLog::GravarLog(const QString &message, const QString &part)
{
    const QDateTime now = m_now();
    const QString line = now.toString(u"dd/MM/yyyy hh:mm:ss"_s) + u" : "_s + message;
    const QString path = fileFor(part);
    // The log tells what the companies' documents are: Logs/ and its files are the owner's only.
    const QString folder = QFileInfo(path).absolutePath();
    if (!m_folderChecked || !QFileInfo::exists(folder))
        m_folderChecked = ensureOwnerOnlyDir(folder).has_value();
    QFile file(path);
    const bool existed = file.exists();
    if (file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        if (!existed)
            file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        file.write(line.toUtf8() + "\r\n");
    } else {
        // Nothing better to do than to say so where a listener may see it.
        Q_EMIT lineWritten(now.toString(u"hh:mm:ss"_s) + u" : Erro "_s + file.errorString());
    }
    Q_EMIT lineWritten(line);
}

} // namespace common
