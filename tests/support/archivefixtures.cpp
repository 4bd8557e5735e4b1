/*
 * Builds ZIP, RAR 4 and RAR 5 archives in memory from ArchiveEntry lists. ZIP goes through
 * libarchive, which writes into a QByteArray through a callback. The RAR formats are laid out byte
 * by byte with local helpers for CRC-32, little-endian integers and variable-length integers.
 * Every RAR entry is stored uncompressed, so its packed and unpacked sizes are equal and its CRC
 * covers the stored bytes, and each RAR block carries a CRC of its header.
 */
#include "support/archivefixtures.h"

#include <archive.h>
#include <archive_entry.h>
#include <array>
#include <memory>

namespace testsupport {

namespace {

// Table-driven, least-significant-bit-first CRC-32. The table is built once on first call, and the
// register starts all ones and is inverted at the end, so empty input yields 0.
quint32 crc32(const QByteArray &data)
{
    static const auto table = [] {
        std::array<quint32, 256> t{};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : data)
        crc = table[(crc ^ static_cast<quint8>(byte)) & 0xFFu] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

// Writes the low 16 bits, low byte first: 0x1234 becomes 0x34, 0x12.
void le16(QByteArray &out, quint32 value)
{
    out.append(static_cast<char>(value & 0xFF));
    out.append(static_cast<char>((value >> 8) & 0xFF));
}

// Two le16 calls, low half first, give four bytes, low byte first.
void le32(QByteArray &out, quint32 value)
{
    le16(out, value & 0xFFFF);
    le16(out, value >> 16);
}

// Seven bits per byte, lowest group first, with the high bit set while more follow: 300 becomes
// 0xAC 0x02, and 0 still writes one zero byte.
void vint(QByteArray &out, quint64 value)
{
    do {
        quint8 byte = value & 0x7F;
        value >>= 7;
        if (value)
            byte |= 0x80;
        out.append(static_cast<char>(byte));
    } while (value);
}

// 2024-03-05 10:20:30 in MS-DOS form.
constexpr quint32 DOS_TIME = ((2024 - 1980) << 25) | (3 << 21) | (5 << 16) | (10 << 11) | (20 << 5)
                             | (30 / 2);

// Unix modes, with the file-type bits above the permission bits, written as RAR attributes.
constexpr quint32 MODE_FILE = 0100644;
constexpr quint32 MODE_DIR = 040755;
constexpr quint32 MODE_LINK = 0120777;

// Lets unique_ptr free the libarchive writer on every return path.
struct WriteDeleter
{
    void operator()(archive *a) const { archive_write_free(a); }
};

// libarchive write callback: client is the output QByteArray, and returning the full length
// reports every byte as written.
la_ssize_t appendTo(archive *, void *client, const void *buffer, size_t length)
{
    static_cast<QByteArray *>(client)->append(static_cast<const char *>(buffer),
                                              static_cast<qsizetype>(length));
    return static_cast<la_ssize_t>(length);
}

} // namespace

// Encryption is chosen once, before opening, so a single encrypted entry makes every entry in the
// archive encrypted.
QByteArray zipArchive(const QList<ArchiveEntry> &entries, bool stored)
{
    QByteArray out;
    std::unique_ptr<archive, WriteDeleter> a(archive_write_new());
    archive_write_set_format_zip(a.get());
    archive_write_set_bytes_in_last_block(a.get(), 1); // no padding after the archive
    archive_write_set_options(a.get(), stored ? "zip:compression=store" : "zip:compression=deflate");
    for (const ArchiveEntry &e : entries) {
        if (e.encrypted) {
            archive_write_set_options(a.get(), "zip:encryption=zipcrypt");
            archive_write_set_passphrase(a.get(), "segredo");
            break;
        }
    }
    archive_write_open(a.get(), &out, nullptr, appendTo, nullptr);
    for (const ArchiveEntry &e : entries) {
        archive_entry *entry = archive_entry_new();
        archive_entry_set_pathname_utf8(entry, e.path.toUtf8().constData());
        // A fixed modification time keeps the output identical from run to run.
        archive_entry_set_mtime(entry, 1709644830, 0);
        switch (e.kind) {
        case ArchiveEntry::Kind::File:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_perm(entry, 0644);
            // A positive zeroBytes replaces data as the declared size; those bytes are written
            // below.
            archive_entry_set_size(entry, e.zeroBytes > 0 ? e.zeroBytes : e.data.size());
            break;
        case ArchiveEntry::Kind::Folder:
            archive_entry_set_filetype(entry, AE_IFDIR);
            archive_entry_set_perm(entry, 0755);
            break;
        case ArchiveEntry::Kind::Symlink:
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_perm(entry, 0777);
            archive_entry_set_symlink_utf8(entry, e.linkTarget.toUtf8().constData());
            break;
        case ArchiveEntry::Kind::Hardlink:
            // A hard link is a regular-file entry with a link target and no permissions set.
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_hardlink_utf8(entry, e.linkTarget.toUtf8().constData());
            break;
        }
        archive_write_header(a.get(), entry);
        if (e.kind == ArchiveEntry::Kind::File) {
            if (e.zeroBytes > 0) {
                const QByteArray chunk(1024 * 1024, '\0');
                // Written in 1 MiB pieces, so large sizes need no large buffer: 2.5 MiB is written
                // as 1 MiB, 1 MiB and 0.5 MiB.
                for (qint64 left = e.zeroBytes; left > 0; left -= chunk.size())
                    archive_write_data(a.get(),
                                       chunk.constData(),
                                       static_cast<size_t>(qMin<qint64>(left, chunk.size())));
            } else {
                archive_write_data(a.get(), e.data.constData(), static_cast<size_t>(e.data.size()));
            }
        }
        archive_entry_free(entry);
    }
    // Closing flushes the last data and the central directory into out through appendTo.
    archive_write_close(a.get());
    return out;
}

QByteArray rar4Archive(const QList<ArchiveEntry> &entries)
{
    QByteArray out("Rar!\x1a\x07\x00", 7);
    // Each RAR 4 block is its 2-byte CRC followed by the header bytes; any stored data is appended
    // separately after the block.
    const auto block = [&out](QByteArray header) {
        // HEAD_CRC: the low half of the CRC-32 of everything after the field.
        QByteArray crc;
        le16(crc, crc32(header) & 0xFFFF);
        out += crc + header;
    };

    QByteArray main;
    main.append(char(0x73));
    le16(main, 0);  // flags
    // 13 counts the whole block: 2 CRC, 1 type, 2 flags, 2 size, 2 reserved and 4 more.
    le16(main, 13); // size
    le16(main, 0);  // reserved
    le32(main, 0);
    block(main);

    for (const ArchiveEntry &e : entries) {
        const QByteArray name = e.path.toUtf8();
        // A copy, so folders and links can replace it without touching the entry.
        QByteArray data = e.data;
        quint32 flags = 0x8000; // LONG_BLOCK: a data area follows
        quint32 mode = MODE_FILE;
        if (e.kind == ArchiveEntry::Kind::Folder) {
            flags |= 0x00E0; // the dictionary bits all set mark a folder
            mode = MODE_DIR;
            data.clear();
        } else if (e.kind == ArchiveEntry::Kind::Symlink || e.kind == ArchiveEntry::Kind::Hardlink) {
            // RAR 4 keeps Unix links as a file whose mode says link and whose data is the target.
            mode = MODE_LINK;
            data = e.linkTarget.toUtf8();
        }
        // Only the header flag changes; the stored bytes stay as given.
        if (e.encrypted)
            flags |= 0x0004;
        QByteArray header;
        header.append(char(0x74));
        le16(header, flags);
        // 32 is the fixed length from the CRC through the attribute field, so the name's length is
        // added: a 5-byte name gives 37.
        le16(header, 32 + static_cast<quint32>(name.size()));
        le32(header, static_cast<quint32>(data.size())); // packed
        le32(header, static_cast<quint32>(data.size())); // unpacked
        header.append(char(3));                          // host: Unix
        le32(header, crc32(data));
        le32(header, DOS_TIME);
        header.append(char(20));   // version needed: 2.0
        header.append(char(0x30)); // method: store
        le16(header, static_cast<quint32>(name.size()));
        le32(header, mode);
        header += name;
        block(header);
        out += data;
    }

    QByteArray end;
    end.append(char(0x7B));
    le16(end, 0x4000);
    // 7 is the block's whole length: 2 CRC, 1 type, 2 flags and 2 size.
    le16(end, 7);
    block(end);
    return out;
}

QByteArray rar5Archive(const QList<ArchiveEntry> &entries)
{
    QByteArray out("Rar!\x1a\x07\x01\x00", 8);
    // CRC-32 of the size field and the header, then both.
    const auto block = [&out](const QByteArray &header) {
        QByteArray sized;
        // The size counts only the header, not itself or the CRC: a 3-byte header gets size byte
        // 0x03 and a CRC over those 4 bytes.
        vint(sized, static_cast<quint64>(header.size()));
        sized += header;
        le32(out, crc32(sized));
        out += sized;
    };

    QByteArray main;
    vint(main, 1); // type: main archive header
    vint(main, 0); // header flags
    vint(main, 0); // archive flags
    block(main);

    for (const ArchiveEntry &e : entries) {
        const QByteArray name = e.path.toUtf8();
        // Only plain files carry data; folders and links get an empty data area.
        QByteArray data = e.kind == ArchiveEntry::Kind::File ? e.data : QByteArray();
        // Each extra record is prefixed by its vint length, and the area's total length goes into
        // the header only when it is not empty.
        QByteArray extra;
        if (e.kind == ArchiveEntry::Kind::Symlink || e.kind == ArchiveEntry::Kind::Hardlink) {
            QByteArray record;
            vint(record, 5); // file system redirection
            // The redirection type follows the entry kind, then a flags vint of 0 and the
            // length-prefixed target.
            vint(record, e.kind == ArchiveEntry::Kind::Symlink ? 1 : 4);
            vint(record, 0);
            const QByteArray target = e.linkTarget.toUtf8();
            vint(record, static_cast<quint64>(target.size()));
            record += target;
            vint(extra, static_cast<quint64>(record.size()));
            extra += record;
        }
        if (e.encrypted) {
            QByteArray record;
            vint(record, 1); // file encryption
            vint(record, 0); // version: AES-256
            vint(record, 0); // flags
            record.append(char(15));
            record += QByteArray(32, '\x5a'); // salt and IV
            vint(extra, static_cast<quint64>(record.size()));
            extra += record;
        }
        QByteArray header;
        vint(header, 2);              // type: file header
        quint64 headerFlags = 0x0002; // data area present
        // Flag 0x0001 announces the extra area, whose size is then written right after the flags.
        if (!extra.isEmpty())
            headerFlags |= 0x0001;
        vint(header, headerFlags);
        if (!extra.isEmpty())
            vint(header, static_cast<quint64>(extra.size()));
        vint(header, static_cast<quint64>(data.size()));
        const bool folder = e.kind == ArchiveEntry::Kind::Folder;
        vint(header, 0x0004 | (folder ? 0x0001 : 0)); // CRC-32 present
        vint(header, static_cast<quint64>(data.size()));
        // Hard links get the plain-file mode here, unlike RAR 4, where every link uses MODE_LINK.
        vint(header,
             folder                                  ? MODE_DIR
             : e.kind == ArchiveEntry::Kind::Symlink ? MODE_LINK
                                                     : MODE_FILE);
        le32(header, crc32(data));
        vint(header, 0); // compression: version 0, store
        vint(header, 1); // host: Unix
        vint(header, static_cast<quint64>(name.size()));
        header += name;
        header += extra;
        block(header);
        out += data;
    }

    QByteArray end;
    // Closing block, framed like the others; the zeros after its type are its flag fields.
    vint(end, 5);
    vint(end, 0);
    vint(end, 0);
    block(end);
    return out;
}

} // namespace testsupport
