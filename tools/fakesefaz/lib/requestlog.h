#pragma once

#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QString>

namespace fakesefaz {

// Every request the fake authority answers, one JSON object each: kept in memory for tests and,
// when a file is set, appended to it as one line per request.
class RequestLog final
{
public:
    void setFile(const QString &path);
    void append(const QJsonObject &entry);
    QList<QJsonObject> entries() const;
    // Entries whose "service" is `service`.
    QList<QJsonObject> entries(const QString &service) const;
    qsizetype size() const;
    void clear();

private:
    mutable QMutex m_mutex;
    QList<QJsonObject> m_entries;
    QString m_file;
};

} // namespace fakesefaz
