/*
 * Keeps every entry in memory under m_mutex and, when a path is set, appends it to that file as
 * one compact JSON line, reopening the file on each append. Readers get copies taken under the
 * lock, and clear empties only the memory list.
 */
#include "requestlog.h"

#include <QFile>
#include <QJsonDocument>
#include <QMutexLocker>

using namespace Qt::StringLiterals;

namespace fakesefaz {

void RequestLog::setFile(const QString &path)
{
    QMutexLocker lock(&m_mutex);
    m_file = path;
}

void RequestLog::append(const QJsonObject &entry)
{
    QMutexLocker lock(&m_mutex);
    m_entries << entry;
    if (m_file.isEmpty())
        return;
    QFile file(m_file);
    // A file that fails to open is skipped; the entry is still kept in memory.
    if (file.open(QIODevice::WriteOnly | QIODevice::Append))
        file.write(QJsonDocument(entry).toJson(QJsonDocument::Compact) + '\n');
}

QList<QJsonObject> RequestLog::entries() const
{
    QMutexLocker lock(&m_mutex);
    return m_entries;
}

QList<QJsonObject> RequestLog::entries(const QString &service) const
{
    QMutexLocker lock(&m_mutex);
    QList<QJsonObject> result;
    for (const QJsonObject &entry : m_entries) {
        if (entry.value(u"service"_s).toString() == service)
            result << entry;
    }
    return result;
}

qsizetype RequestLog::size() const
{
    QMutexLocker lock(&m_mutex);
    return m_entries.size();
}

void RequestLog::clear()
{
    QMutexLocker lock(&m_mutex);
    m_entries.clear();
}

} // namespace fakesefaz
