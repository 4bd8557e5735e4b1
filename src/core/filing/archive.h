#pragma once

#include "common/result.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace filing {

// The archive formats dropped files may come in. Recognised by their first bytes, never by the
// file name: "a.zip.txt" holding text is no archive, and an archive named "notas" is one.
enum class ArchiveFormat { None, Zip, Rar };

// How many leading bytes archiveFormatOf needs to see.
inline constexpr qsizetype ARCHIVE_SIGNATURE_BYTES = 8;

ArchiveFormat archiveFormatOf(const QByteArray &head);
QString archiveFormatName(ArchiveFormat format);

// Caps of one extraction. The defaults hold a month of a busy branch's documents in one archive
// and stop a bomb (a small file that expands into gigabytes) long before the disk fills.
struct ArchiveLimits
{
    qint64 maxEntries = 20000;
    qint64 maxEntryBytes = 64LL * 1024 * 1024;
    qint64 maxTotalBytes = 1024LL * 1024 * 1024;
};

struct Extraction
{
    QStringList files = {}; // the regular files written, relative to the destination ("a/b.xml")
    qint64 entries = 0;     // every entry of the archive, folders included
    qint64 totalBytes = 0;  // bytes written
};

// Extracts archives into a folder. All or nothing: an unsafe entry (absolute path, "..", a link,
// a device), an encrypted entry, a cap exceeded or a damaged archive fails the whole extraction
// with the reason, and whatever was written below the destination is removed again.
class ArchiveExtractor
{
public:
    virtual ~ArchiveExtractor() = default;

    // `destination` is an existing, empty folder the caller owns (a private temporary folder).
    [[nodiscard]] virtual Result<Extraction> extract(const QString &archive,
                                                     const QString &destination,
                                                     const ArchiveLimits &limits)
        = 0;
};

// ZIP and RAR (RAR 1.5-4.x and RAR 5, stored or compressed) through libarchive, in process.
class LibArchiveExtractor final : public ArchiveExtractor
{
public:
    [[nodiscard]] Result<Extraction> extract(const QString &archive,
                                             const QString &destination,
                                             const ArchiveLimits &limits) override;
};

// The path of an archive entry as a relative path below the destination ("a/b.xml"), or why it
// may not be written: absolute paths, drive letters, ".." levels and control characters are
// refused; backslashes count as separators, as Windows archivers write them.
[[nodiscard]] Result<QString> safeEntryPath(const QString &entryName);

} // namespace filing
