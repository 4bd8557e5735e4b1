/*
 * Extracts ZIP and RAR archives into an existing folder, all or nothing.
 * LibArchiveExtractor::extract first reads the signature and checks a ZIP for its end record. For
 * a RAR it walks the headers itself with RarHeaders, refusing encrypted entries and collecting
 * each file's CRC. Extractor then reads the archive through libarchive, checking every name with
 * safeEntryPath, refusing links and special files, and counting entries and bytes against
 * ArchiveLimits as it writes. For RAR, checkRarCrcs matches the written files to the header list
 * by position, and any failure empties the destination folder again.
 */
#include "filing/archive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <archive.h>
#include <archive_entry.h>
#include <memory>
#include <zlib.h>

using namespace Qt::StringLiterals;

namespace filing {

namespace {

// Deleter for ArchivePtr, so every return path of Extractor::run frees the reader with
// archive_read_free.
struct ReadDeleter
{
    void operator()(archive *a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ReadDeleter>;

// Used as libarchive's block size and as the buffer of the copy and CRC loops.
constexpr qsizetype COPY_CHUNK = 64 * 1024;

// libarchive may have no error text set, in which case a fixed message is used.
QString libarchiveError(archive *a)
{
    const char *text = archive_error_string(a);
    return text ? QString::fromUtf8(text) : u"erro desconhecido da biblioteca de descompactação"_s;
}

// Prefers the UTF-8 name, then the raw bytes decoded with the local file name encoding; an empty
// result is later refused by safeEntryPath.
QString entryName(archive_entry *entry)
{
    if (const char *utf8 = archive_entry_pathname_utf8(entry))
        return QString::fromUtf8(utf8);
    if (const char *raw = archive_entry_pathname(entry))
        return QFile::decodeName(raw);
    return {};
}

// Why an entry that is not a plain file or folder is refused.
QString refusedKind(archive_entry *entry)
{
    // Tested before the type, because a hard link entry is not refused by its type alone.
    if (archive_entry_hardlink(entry))
        return u"é um link físico"_s;
    switch (archive_entry_filetype(entry)) {
    case AE_IFLNK:
        return u"é um link simbólico"_s;
    case AE_IFCHR:
    case AE_IFBLK:
        return u"é um dispositivo"_s;
    case AE_IFIFO:
        return u"é uma fila (FIFO)"_s;
    case AE_IFSOCK:
        return u"é um socket"_s;
    default:
        return u"não é um arquivo comum"_s;
    }
}

// Removes everything below `folder`, keeping the folder itself.
void clearFolder(const QString &folder)
{
    // Hidden and system entries are listed too, so nothing written is left behind. A symbolic link
    // to a folder goes through QFile::remove, which removes the link without descending into its
    // target.
    QDir dir(folder);
    const auto entries = dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System
                                           | QDir::NoDotAndDotDot);
    for (const QFileInfo &info : entries) {
        if (info.isDir() && !info.isSymLink())
            QDir(info.filePath()).removeRecursively();
        else
            QFile::remove(info.filePath());
    }
}

// What the RAR headers say about each file entry. libarchive (3.6) neither checks the CRC of
// stored RAR entries nor reports RAR 5 encryption, so the headers are read here as well: an
// encrypted entry is refused before anything is written, and every file written is checked
// against the CRC its header carries.
struct RarEntry
{
    // Decoded as UTF-8; used only in the password error message.
    QString name;
    bool folder = false;
    // Set from the header flag in RAR 4, or from an extra record of type 1 in RAR 5.
    bool encrypted = false;
    // False when the header carries no CRC or the entry is split over volumes; checkRarCrcs then
    // skips it.
    bool hasCrc = false;
    quint32 crc = 0;
};

// Walks the header chain after the signature, seeking past each block's packed data without
// reading it. It borrows the QFile opened in extract, which must stay open while read() runs.
class RarHeaders
{
public:
    explicit RarHeaders(QFile &file)
        : m_file(file)
        , m_size(file.size())
    {}

    Result<QList<RarEntry>> read()
    {
        // The RAR 5 signature is 8 bytes long, so that walk starts at 8; anything else reaching
        // here matched the 7-byte RAR 4 signature in archiveFormatOf and starts at 7.
        const QByteArray signature = at(0, 8);
        if (signature.startsWith(QByteArray("Rar!\x1a\x07\x01\x00", 8)))
            return readRar5(8);
        return readRar4(7);
    }

private:
    // Returns an empty array when the range leaves the file or the seek fails; callers detect this
    // by comparing the returned size with the size they asked for.
    QByteArray at(qint64 pos, qint64 length)
    {
        if (pos < 0 || length < 0 || pos + length > m_size || !m_file.seek(pos))
            return {};
        return m_file.read(length);
    }

    // Little-endian, width bytes from pos; for example bytes 0x34 0x12 with width 2 give 0x1234.
    // Callers check the header length before each call, since out-of-range bytes are not guarded
    // here.
    static quint32 le(const QByteArray &bytes, qsizetype pos, int width)
    {
        quint32 value = 0;
        for (int i = width - 1; i >= 0; --i)
            value = (value << 8) | static_cast<quint8>(bytes.at(pos + i));
        return value;
    }

    static Result<QList<RarEntry>> broken(const QString &why)
    {
        return fail(u"arquivo compactado danificado ou incompleto: "_s + why);
    }

    // Each RAR 4 block starts with 7 bytes: type at 2, flags at 3 and 4, header size at 5 and 6.
    // The next block lies at pos + size + data.
    Result<QList<RarEntry>> readRar4(qint64 pos)
    {
        QList<RarEntry> entries;
        while (pos < m_size) {
            const QByteArray head = at(pos, 7);
            if (head.size() < 7)
                return broken(u"cabeçalho RAR incompleto"_s);
            const quint8 type = static_cast<quint8>(head.at(2));
            const quint32 flags = le(head, 3, 2);
            const quint32 size = le(head, 5, 2);
            // A size of at least 7 also guarantees that pos advances, so the loop cannot spin on
            // one block.
            if (size < 7)
                return broken(u"cabeçalho RAR inválido"_s);
            const QByteArray header = at(pos, size);
            if (header.size() != qsizetype(size))
                return broken(u"cabeçalho RAR incompleto"_s);
            // Packed bytes that follow the header and are skipped; zero for blocks that carry
            // none.
            qint64 data = 0;
            if (type == 0x73 && (flags & 0x0080))
                return fail(u"o arquivo compactado é protegido por senha"_s);
            // Both types share one layout: packed size at 7, CRC at 16, name length at 26, name at
            // 32. With flag 0x0100 a high 32-bit packed size sits at 32 and the name moves to 40;
            // for example a low part of 0x10 and a high part of 1 give 0x100000010. Only 0x74
            // blocks become entries.
            if (type == 0x74 || type == 0x7a) {
                if (size < 32)
                    return broken(u"cabeçalho de arquivo RAR inválido"_s);
                data = le(header, 7, 4);
                qsizetype nameAt = 32;
                if (flags & 0x0100) {
                    if (size < 40)
                        return broken(u"cabeçalho de arquivo RAR inválido"_s);
                    data += qint64(le(header, 32, 4)) << 32;
                    nameAt = 40;
                }
                const qsizetype nameSize = le(header, 26, 2);
                if (type == 0x74) {
                    RarEntry entry;
                    // The name is taken up to the first NUL byte and decoded as UTF-8.
                    entry.name = QString::fromUtf8(header.mid(nameAt, nameSize).split('\0').first());
                    // A folder needs all three bits of 0x00E0 set.
                    entry.folder = (flags & 0x00E0) == 0x00E0;
                    entry.encrypted = flags & 0x0004;
                    // Entries split over volumes carry the CRC of the whole file only.
                    entry.hasCrc = !(flags & 0x0003);
                    entry.crc = le(header, 16, 4);
                    entries.append(entry);
                }
            } else if (flags & 0x8000) {
                if (size < 11)
                    return broken(u"cabeçalho RAR inválido"_s);
                data = le(header, 7, 4);
            }
            // A 0x7b block ends the walk; any bytes after it are not read.
            if (type == 0x7b)
                break;
            pos += size + data;
        }
        return entries;
    }

    // A RAR 5 variable-length integer at `pos` of `bytes`; advances `pos`.
    static bool vint(const QByteArray &bytes, qsizetype &pos, quint64 &value)
    {
        value = 0;
        for (int shift = 0; shift < 64 && pos < bytes.size(); shift += 7) {
            const quint8 byte = static_cast<quint8>(bytes.at(pos++));
            value |= quint64(byte & 0x7F) << shift;
            if (!(byte & 0x80))
                return true;
        }
        return false;
    }

    // Each RAR 5 block is a 4-byte CRC, a vint header size, then a header holding type, flags, an
    // extra area size (flag 0x1) and a data size (flag 0x2).
    Result<QList<RarEntry>> readRar5(qint64 pos)
    {
        // 2 MiB is the largest value three vint bytes can reach, which matches the 7 bytes read
        // below.
        constexpr quint64 MAX_HEADER = 2 * 1024 * 1024;
        QList<RarEntry> entries;
        while (pos < m_size) {
            // CRC32, then the header size, then the header.
            const QByteArray lead = at(pos, qMin<qint64>(4 + 3, m_size - pos));
            qsizetype at4 = 4;
            quint64 headerSize = 0;
            // At least one size byte must follow the CRC. A zero or oversized header is refused
            // before anything is allocated for it.
            if (lead.size() < 5 || !vint(lead, at4, headerSize) || headerSize == 0
                || headerSize > MAX_HEADER)
                return broken(u"cabeçalho RAR incompleto"_s);
            const QByteArray header = at(pos + at4, qint64(headerSize));
            if (header.size() != qsizetype(headerSize))
                return broken(u"cabeçalho RAR incompleto"_s);
            qsizetype p = 0;
            quint64 type = 0, flags = 0, extraSize = 0, dataSize = 0;
            if (!vint(header, p, type) || !vint(header, p, flags)
                || ((flags & 0x1) && !vint(header, p, extraSize))
                || ((flags & 0x2) && !vint(header, p, dataSize)) || extraSize > headerSize)
                return broken(u"cabeçalho RAR inválido"_s);
            if (type == 4)
                return fail(u"o arquivo compactado é protegido por senha"_s);
            if (type == 2) {
                auto entry = rar5File(header, p, extraSize, flags);
                if (!entry)
                    return fail(entry.error());
                entries.append(*entry);
            }
            if (type == 5)
                break;
            // Advances by at least 5 bytes, because at4 is at least 5 and headerSize at least 1.
            if (dataSize > quint64(m_size))
                return broken(u"tamanho de entrada RAR inválido"_s);
            pos += at4 + qint64(headerSize) + qint64(dataSize);
        }
        return entries;
    }

    // p points just past the generic fields. File flag 0x2 skips a 4-byte field, and flag 0x4
    // means a CRC follows.
    static Result<RarEntry> rar5File(const QByteArray &header,
                                     qsizetype p,
                                     quint64 extraSize,
                                     quint64 headerFlags)
    {
        RarEntry entry;
        quint64 fileFlags = 0, unpacked = 0, attributes = 0, compression = 0, host = 0,
                nameSize = 0;
        if (!vint(header, p, fileFlags) || !vint(header, p, unpacked)
            || !vint(header, p, attributes))
            return fail(u"arquivo compactado danificado ou incompleto: cabeçalho RAR inválido"_s);
        if (fileFlags & 0x2)
            p += 4;
        if (fileFlags & 0x4) {
            if (p + 4 > header.size())
                return fail(
                    u"arquivo compactado danificado ou incompleto: cabeçalho RAR inválido"_s);
            entry.crc = le(header, p, 4);
            entry.hasCrc = !(headerFlags & 0x18); // not split over volumes
            p += 4;
        }
        if (!vint(header, p, compression) || !vint(header, p, host) || !vint(header, p, nameSize)
            || p + qsizetype(nameSize) > header.size())
            return fail(u"arquivo compactado danificado ou incompleto: cabeçalho RAR inválido"_s);
        entry.name = QString::fromUtf8(header.mid(p, qsizetype(nameSize)));
        entry.folder = fileFlags & 0x1;
        // The extra area: records of size, type and data; type 1 is file encryption.
        qsizetype e = header.size() - qsizetype(extraSize);
        while (e < header.size()) {
            quint64 recordSize = 0, recordType = 0;
            qsizetype start = e;
            if (!vint(header, e, recordSize) || e + qsizetype(recordSize) > header.size())
                return fail(
                    u"arquivo compactado danificado ou incompleto: cabeçalho RAR inválido"_s);
            const qsizetype next = e + qsizetype(recordSize);
            // A record size of zero is refused, so e always moves forward and the loop ends.
            if (!vint(header, e, recordType) || recordSize == 0 || next <= start)
                return fail(
                    u"arquivo compactado danificado ou incompleto: cabeçalho RAR inválido"_s);
            if (recordType == 1)
                entry.encrypted = true;
            e = next;
        }
        return entry;
    }

    QFile &m_file;
    qint64 m_size;
};

// zlib's CRC-32, seeded with crc32(0, Z_NULL, 0) and fed in COPY_CHUNK pieces; an empty file gives
// that seed value. checkRarCrcs compares it directly with the CRC from the RAR header.
Result<quint32> crcOfFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(file.errorString());
    uLong crc = crc32(0L, Z_NULL, 0);
    QByteArray buffer(COPY_CHUNK, Qt::Uninitialized);
    for (;;) {
        const qint64 got = file.read(buffer.data(), buffer.size());
        if (got < 0)
            return fail(file.errorString());
        if (got == 0)
            break;
        crc = crc32(crc,
                    reinterpret_cast<const Bytef *>(buffer.constData()),
                    static_cast<uInt>(got));
    }
    return static_cast<quint32>(crc);
}

// ZIP archives end with their central directory; libarchive falls back to reading the entries one
// by one when it is missing, so a cut-off file would pass as complete.
bool hasZipEnd(QFile &file)
{
    // 22 bytes for the smallest end record plus up to 65535 bytes of comment. A file smaller than
    // that is searched from byte 0.
    constexpr qint64 LONGEST_END = 22 + 65535;
    const qint64 from = qMax<qint64>(0, file.size() - LONGEST_END);
    if (!file.seek(from))
        return false;
    // The record may appear anywhere in the tail, not only at its start.
    return file.readAll().contains("PK\x05\x06");
}

// Holds the counters and file list across all entries of one run(); a new instance is needed for
// each archive.
class Extractor
{
public:
    Extractor(const QString &destination, const ArchiveLimits &limits)
        : m_destination(destination)
        , m_limits(limits)
    {}

    Result<Extraction> run(const QString &path)
    {
        ArchivePtr a(archive_read_new());
        if (!a)
            return fail(u"sem memória para abrir o arquivo compactado"_s);
        // Only the formats offices exchange documents in; no compression filters, so a tar.gz or
        // anything else libarchive knows is not taken for an archive here.
        archive_read_support_format_zip(a.get());
        archive_read_support_format_rar(a.get());
        archive_read_support_format_rar5(a.get());
        if (archive_read_open_filename(a.get(), QFile::encodeName(path).constData(), COPY_CHUNK)
            != ARCHIVE_OK)
            return fail(u"arquivo compactado danificado ou incompleto: "_s
                        + libarchiveError(a.get()));

        for (;;) {
            archive_entry *entry = nullptr;
            const int status = archive_read_next_header(a.get(), &entry);
            if (status == ARCHIVE_EOF)
                break;
            // A warning here is about the name's character set: the raw name is still checked.
            if (status < ARCHIVE_WARN || !entry)
                return fail(u"arquivo compactado danificado ou incompleto: "_s
                            + libarchiveError(a.get()));
            if (auto done = entryStep(a.get(), entry); !done)
                return fail(done.error());
        }
        return m_result;
    }

private:
    // The counter rises before any check, so folders and refused entries count too; with
    // maxEntries 20000, the 20001st entry fails. The name is checked before the type, so an entry
    // named with ".." fails on its path even when it is a link.
    Result<> entryStep(archive *a, archive_entry *entry)
    {
        if (++m_result.entries > m_limits.maxEntries)
            return fail(u"o arquivo compactado tem mais de %1 entradas"_s.arg(m_limits.maxEntries));
        const QString name = entryName(entry);
        auto relative = safeEntryPath(name);
        if (!relative)
            return fail(relative.error());
        if (archive_entry_is_encrypted(entry))
            return fail(u"a entrada \"%1\" é protegida por senha"_s.arg(name));
        const auto type = archive_entry_filetype(entry);
        // mkpath also succeeds on a folder that already exists, so a folder listed twice is
        // accepted, unlike a file listed twice.
        if (type == AE_IFDIR && !archive_entry_hardlink(entry)) {
            if (!QDir().mkpath(m_destination + u'/' + *relative))
                return fail(u"não foi possível criar a pasta da entrada \"%1\""_s.arg(name));
            return {};
        }
        if (type != AE_IFREG || archive_entry_hardlink(entry))
            return fail(u"a entrada \"%1\" %2"_s.arg(name, refusedKind(entry)));
        // A declared size over the cap fails before any byte is written. When no size is declared,
        // only the byte count in writeEntry enforces the cap.
        if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > m_limits.maxEntryBytes)
            return tooBig(name);
        return writeEntry(a, name, *relative);
    }

    Result<> tooBig(const QString &name) const
    {
        return fail(u"a entrada \"%1\" passa de %2 bytes descompactada"_s.arg(name).arg(
            m_limits.maxEntryBytes));
    }

    // Creates the parent folders first, since an archive may list a file without listing its
    // folder.
    Result<> writeEntry(archive *a, const QString &name, const QString &relative)
    {
        const QString target = m_destination + u'/' + relative;
        if (!QDir().mkpath(QFileInfo(target).absolutePath()))
            return fail(u"não foi possível criar a pasta da entrada \"%1\""_s.arg(name));
        // NewOnly (O_EXCL) refuses an existing name, and with it anything placed there before:
        // an archive naming one file twice is refused rather than keeping either copy.
        QFile out(target);
        if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return fail(
                u"não foi possível gravar a entrada \"%1\": %2"_s.arg(name, out.errorString()));
        QByteArray buffer(COPY_CHUNK, Qt::Uninitialized);
        qint64 written = 0;
        for (;;) {
            const la_ssize_t got = archive_read_data(a, buffer.data(), buffer.size());
            if (got == 0)
                break;
            // Warnings while reading data are checksum failures: the content is not trusted.
            if (got < 0)
                return fail(u"arquivo compactado danificado ou incompleto (entrada \"%1\"): %2"_s
                                .arg(name, libarchiveError(a)));
            // The counters are updated before the write, so a chunk that crosses a cap is never
            // written. For example, with a 64 MiB cap, 1024 chunks of 64 KiB reach exactly the cap
            // and pass; one more byte fails.
            written += got;
            m_result.totalBytes += got;
            if (written > m_limits.maxEntryBytes)
                return tooBig(name);
            if (m_result.totalBytes > m_limits.maxTotalBytes)
                return fail(
                    u"o conteúdo descompactado passa de %1 bytes"_s.arg(m_limits.maxTotalBytes));
            if (out.write(buffer.constData(), got) != got)
                return fail(
                    u"não foi possível gravar a entrada \"%1\": %2"_s.arg(name, out.errorString()));
        }
        if (!out.flush())
            return fail(
                u"não foi possível gravar a entrada \"%1\": %2"_s.arg(name, out.errorString()));
        out.close();
        // Files are appended only after a complete write and in archive order, which checkRarCrcs
        // relies on to pair them with the headers.
        m_result.files.append(relative);
        return {};
    }

    QString m_destination;
    ArchiveLimits m_limits;
    Extraction m_result;
};

// Every file written against the CRC of its header, in archive order.
Result<> checkRarCrcs(const QList<RarEntry> &headers,
                      const QString &destination,
                      const Extraction &extraction)
{
    // The pairing is by position, so the two lists must have the same length; extract leaves
    // folders out of the header list to match.
    if (headers.size() != extraction.files.size())
        return fail(u"arquivo compactado danificado: %1 arquivos nos cabeçalhos, %2 extraídos"_s
                        .arg(headers.size())
                        .arg(extraction.files.size()));
    for (qsizetype i = 0; i < headers.size(); ++i) {
        if (!headers.at(i).hasCrc)
            continue;
        auto crc = crcOfFile(destination + u'/' + extraction.files.at(i));
        if (!crc)
            return fail(
                u"não foi possível conferir a entrada \"%1\": %2"_s.arg(extraction.files.at(i),
                                                                        crc.error()));
        if (*crc != headers.at(i).crc)
            return fail(u"arquivo compactado danificado: a entrada \"%1\" não confere com o seu "
                        u"CRC"_s.arg(extraction.files.at(i)));
    }
    return {};
}
} // namespace

// A head shorter than 8 bytes can still match ZIP or the 7-byte RAR 4 signature.
ArchiveFormat archiveFormatOf(const QByteArray &head)
{
    // Local file header, or the end record of an archive without entries.
    if (head.startsWith("PK\x03\x04") || head.startsWith("PK\x05\x06"))
        return ArchiveFormat::Zip;
    static const QByteArray RAR4("Rar!\x1a\x07\x00", 7);
    static const QByteArray RAR5("Rar!\x1a\x07\x01\x00", 8);
    if (head.startsWith(RAR4) || head.startsWith(RAR5))
        return ArchiveFormat::Rar;
    return ArchiveFormat::None;
}

// None gives an empty string.
QString archiveFormatName(ArchiveFormat format)
{
    switch (format) {
    case ArchiveFormat::Zip:
        return u"ZIP"_s;
    case ArchiveFormat::Rar:
        return u"RAR"_s;
    case ArchiveFormat::None:
        break;
    }
    return {};
}

// For example "a\\.\\b//c.xml" gives "a/b/c.xml", "C:x" is refused as a drive path, and "./" is
// refused as having no file name. Control characters are shown as '?' in the error message.
Result<QString> safeEntryPath(const QString &entryName)
{
    if (entryName.isEmpty())
        return fail(u"o arquivo compactado tem uma entrada sem nome"_s);
    for (const QChar c : entryName) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
            QString shown = entryName;
            for (QChar &s : shown) {
                if (s.unicode() < 0x20 || s.unicode() == 0x7f)
                    s = u'?';
            }
            return fail(u"a entrada \"%1\" tem caracteres de controle no nome"_s.arg(shown));
        }
    }
    QString name = entryName;
    name.replace(u'\\', u'/');
    // A letter followed by a colon counts as a drive even without a separator after it.
    const bool drive = name.size() >= 2 && name.at(1) == u':' && name.at(0).isLetter();
    if (name.startsWith(u'/') || drive)
        return fail(u"a entrada \"%1\" tem caminho absoluto"_s.arg(entryName));
    QStringList parts;
    // SkipEmptyParts collapses doubled, leading and trailing separators before "." and ".." are
    // judged.
    for (const QString &part : name.split(u'/', Qt::SkipEmptyParts)) {
        if (part == u"."_s)
            continue;
        if (part == u".."_s)
            return fail(u"a entrada \"%1\" sai da pasta de extração (\"..\")"_s.arg(entryName));
        parts.append(part);
    }
    if (parts.isEmpty())
        return fail(u"a entrada \"%1\" não tem nome de arquivo"_s.arg(entryName));
    return parts.join(u'/');
}

Result<Extraction> LibArchiveExtractor::extract(const QString &archivePath,
                                                const QString &destination,
                                                const ArchiveLimits &limits)
{
    QFile probe(archivePath);
    if (!probe.open(QIODevice::ReadOnly))
        return fail(u"não foi possível ler o arquivo: "_s + probe.errorString());
    // ARCHIVE_SIGNATURE_BYTES covers the longest signature, the 8 bytes of RAR 5.
    const ArchiveFormat format = archiveFormatOf(probe.read(ARCHIVE_SIGNATURE_BYTES));
    if (format == ArchiveFormat::None)
        return fail(u"o arquivo não é um ZIP nem um RAR"_s);
    // The destination is checked before any work, because clearFolder later empties it on failure.
    if (!QFileInfo(destination).isDir())
        return fail(
            u"a pasta de extração \"%1\" não existe"_s.arg(QDir::toNativeSeparators(destination)));
    // hasZipEnd reuses the open probe and seeks on its own.
    if (format == ArchiveFormat::Zip && !hasZipEnd(probe))
        return fail(u"arquivo compactado danificado ou incompleto: o ZIP não tem o diretório "
                    u"central (arquivo cortado)"_s);
    QList<RarEntry> rarFiles;
    if (format == ArchiveFormat::Rar) {
        auto headers = RarHeaders(probe).read();
        if (!headers)
            return fail(headers.error());
        // Encryption is refused for folder entries too, before anything is written.
        for (const RarEntry &entry : std::as_const(*headers)) {
            if (entry.encrypted)
                return fail(u"a entrada \"%1\" é protegida por senha"_s.arg(entry.name));
            // Folders are left out so the list lines up with Extraction::files, which holds
            // regular files only.
            if (!entry.folder)
                rarFiles.append(entry);
        }
    }
    // Closed before libarchive opens the same path on its own.
    probe.close();

    Extractor extractor(destination, limits);
    auto done = extractor.run(archivePath);
    // CRCs are compared only after a complete extraction, so every listed file exists on disk.
    if (done && format == ArchiveFormat::Rar) {
        if (auto checked = checkRarCrcs(rarFiles, destination, *done); !checked)
            done = fail(checked.error());
    }
    // Every failure, including a CRC mismatch, empties the destination, which keeps extraction all
    // or nothing.
    if (!done)
        clearFolder(destination);
    return done;
}

} // namespace filing
