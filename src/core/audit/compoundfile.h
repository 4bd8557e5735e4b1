#pragma once

#include "common/result.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

namespace audit {

// A read-only view of an OLE2 compound file, the container of Excel 97-2003 workbooks and of
// password-protected Office Open XML files. Only what telling them apart and reading one stream
// needs: the stream names and a stream's bytes. Every sector chain is bounds- and loop-checked,
// since the file comes from outside.
class CompoundFile
{
public:
    static bool hasSignature(const QByteArray &head);
    [[nodiscard]] static Result<CompoundFile> parse(QByteArray bytes);

    QStringList streamNames() const;
    bool hasStream(const QString &name) const; // names compare without case
    [[nodiscard]] Result<QByteArray> stream(const QString &name) const;

private:
    struct Entry
    {
        QString name;
        int type = 0;
        quint32 start = 0;
        quint64 size = 0;
    };

    [[nodiscard]] Result<QByteArray> chain(quint32 start, quint64 size) const;
    [[nodiscard]] Result<QByteArray> miniChain(quint32 start, quint64 size) const;

    QByteArray m_bytes;
    int m_sectorSize = 512;
    quint32 m_miniCutoff = 4096;
    QVector<quint32> m_fat;
    QVector<quint32> m_miniFat;
    QByteArray m_miniStream;
    QVector<Entry> m_entries;
};

} // namespace audit
