#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Archives for the tests, made here rather than taken from elsewhere: ZIP through libarchive's own
// writer, RAR through small writers of the stored (uncompressed) method of RAR 1.5-4.x and RAR 5,
// which libarchive reads but cannot write. Entries may be hostile on purpose.
namespace testsupport {

struct ArchiveEntry
{
    enum class Kind { File, Folder, Symlink, Hardlink };
    QString path;
    QByteArray data = {};
    Kind kind = Kind::File;
    QString linkTarget = {}; // Symlink and Hardlink
    qint64 zeroBytes = 0;    // ZIP only: the content is this many zero bytes (bombs), not `data`
    bool encrypted = false;  // ZIP: the whole archive gets a password; RAR: this entry
};

// Deflated unless `stored`.
QByteArray zipArchive(const QList<ArchiveEntry> &entries, bool stored = false);
QByteArray rar4Archive(const QList<ArchiveEntry> &entries);
QByteArray rar5Archive(const QList<ArchiveEntry> &entries);

} // namespace testsupport
