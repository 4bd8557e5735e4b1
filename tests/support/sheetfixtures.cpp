/*
 * Builds spreadsheet fixture files for tests from FixtureSheet descriptions: .xlsx through
 * libxlsxwriter, plain zips through libarchive, and .xls by hand. The .xls path writes BIFF8
 * records with the little-endian helpers. It assembles a globals substream followed by one
 * substream per sheet, patches each sheet's absolute offset into its sheet record, and wraps the
 * result in an OLE2 compound file. Both workbook writers merge `rows` and `farRows` into one map
 * keyed by 1-based sheet row, and read merged ranges in A1 form with parseCell. Only the first
 * sheet's cells reach the .xls output.
 */
#include "support/sheetfixtures.h"

#include <QFile>
#include <QtEndian>

#include <archive.h>
#include <archive_entry.h>
#include <cstring>
#include <xlsxwriter.h>

namespace testsupport {

namespace {

// Turns an A1 reference into 1-based numbers, reading letters as base-26 digits with A = 1: "B12"
// gives column 2, row 12, and "AA3" gives column 1 × 26 + 1 = 27, row 3. Letters and digits are
// read wherever they appear, and other characters are ignored.
void parseCell(const QString &ref, int &row, int &column)
{
    column = 0;
    row = 0;
    for (const QChar c : ref) {
        if (c.isLetter())
            column = column * 26 + (c.toUpper().unicode() - 'A' + 1);
        else if (c.isDigit())
            row = row * 10 + c.digitValue();
    }
}

// Little-endian writers for BIFF records.
void put16(QByteArray &out, quint16 v)
{
    char b[2];
    qToLittleEndian(v, b);
    out.append(b, 2);
}

void put32(QByteArray &out, quint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

void putDouble(QByteArray &out, double v)
{
    quint64 bits;
    std::memcpy(&bits, &v, sizeof bits);
    char b[8];
    qToLittleEndian(bits, b);
    out.append(b, 8);
}

// Every record is a 2-byte type, a 2-byte payload length, then the payload; this is where the 4
// bytes counted per record in xlsWorkbook's size sums come from.
void record(QByteArray &out, quint16 type, const QByteArray &data)
{
    put16(out, type);
    put16(out, static_cast<quint16>(data.size()));
    out.append(data);
}

// Payload of the record that opens each substream. Only `kind` varies: the globals pass 0x0005 and
// each sheet passes 0x0010.
QByteArray bof(quint16 kind)
{
    QByteArray d;
    put16(d, 0x0600);
    put16(d, kind);
    put16(d, 0x0DBB);
    put16(d, 0x07CC);
    put32(d, 0);
    put32(d, 0x06);
    return d;
}

// A BIFF8 string: UTF-16 when it needs it, else the compressed 8-bit form.
QByteArray biffString(const QString &text, bool shortLength)
{
    // Writes a length byte (shortLength) or a 16-bit length, then a flag byte set to 1 when any
    // character is above 0xFF, then the characters as 16-bit units or single bytes. For example,
    // "Arial" with shortLength becomes 5, 0, then five bytes. The length counts characters, not
    // bytes.
    QByteArray d;
    bool wide = false;
    for (const QChar c : text)
        wide = wide || c.unicode() > 0xFF;
    if (shortLength)
        d.append(static_cast<char>(text.size()));
    else
        put16(d, static_cast<quint16>(text.size()));
    d.append(static_cast<char>(wide ? 1 : 0));
    for (const QChar c : text) {
        if (wide)
            put16(d, c.unicode());
        else
            d.append(static_cast<char>(c.unicode()));
    }
    return d;
}

// Only font 0, the number format and the style/cell flag vary; fourteen trailing zero bytes
// complete the payload.
QByteArray xf(quint16 format, bool style)
{
    QByteArray d;
    put16(d, 0);                       // font
    put16(d, format);                  // number format
    put16(d, style ? 0xFFF5 : 0x0001); // style XF, or cell XF locked with parent 0
    d.append(QByteArray(14, '\0'));
    return d;
}

} // namespace

// Writes all sheets into one workbook. Nothing reaches disk until workbook_close, so its result is
// the function's result; the early false return happens only when the workbook cannot be created.
bool writeXlsx(const QString &path, const QVector<FixtureSheet> &sheets)
{
    lxw_workbook *book = workbook_new(QFile::encodeName(path).constData());
    if (!book)
        return false;
    // One shared date format serves every QDate cell, whatever the sheet's `formats` say.
    lxw_format *date = workbook_add_format(book);
    format_set_num_format(date, "dd/mm/yyyy");
    for (const FixtureSheet &fixture : sheets) {
        lxw_worksheet *sheet = workbook_add_worksheet(book, fixture.name.toUtf8().constData());
        QMap<int, lxw_format *> formats;
        // Creates one format per configured column; it is looked up below by the 1-based column c
        // + 1. Columns without an entry get a null format, which means the default.
        for (auto it = fixture.formats.cbegin(); it != fixture.formats.cend(); ++it) {
            lxw_format *f = workbook_add_format(book);
            format_set_num_format(f, it.value().toUtf8().constData());
            formats.insert(it.key(), f);
        }
        // Dense rows overwrite far rows that share a sheet row number, because insert replaces an
        // existing key; keys stay 1-based and become 0-based rows below.
        QMap<int, QVariantList> all = fixture.farRows;
        for (int r = 0; r < fixture.rows.size(); ++r)
            all.insert(r + 1, fixture.rows.at(r));
        for (auto it = all.cbegin(); it != all.cend(); ++it) {
            const auto row = static_cast<lxw_row_t>(it.key() - 1);
            for (int c = 0; c < it.value().size(); ++c) {
                const QVariant &v = it.value().at(c);
                const auto col = static_cast<lxw_col_t>(c);
                lxw_format *numberFormat = formats.value(c + 1, nullptr);
                // Null and invalid variants are skipped, which leaves the cell blank.
                if (v.isNull() || !v.isValid())
                    continue;
                if (v.canConvert<FixtureFormula>()
                    && v.userType() == qMetaTypeId<FixtureFormula>()) {
                    const auto f = v.value<FixtureFormula>();
                    const QByteArray formula = f.formula.toUtf8();
                    if (f.cached.typeId() == QMetaType::QString)
                        worksheet_write_formula_str(sheet,
                                                    row,
                                                    col,
                                                    formula.constData(),
                                                    nullptr,
                                                    f.cached.toString().toUtf8().constData());
                    else
                        worksheet_write_formula_num(sheet,
                                                    row,
                                                    col,
                                                    formula.constData(),
                                                    numberFormat,
                                                    f.cached.toDouble());
                } else if (v.typeId() == QMetaType::QString) {
                    worksheet_write_string(sheet,
                                           row,
                                           col,
                                           v.toString().toUtf8().constData(),
                                           nullptr);
                } else if (v.typeId() == QMetaType::QDate) {
                    const QDate d = v.toDate();
                    lxw_datetime when{d.year(), d.month(), d.day(), 0, 0, 0};
                    worksheet_write_datetime(sheet, row, col, &when, date);
                } else {
                    worksheet_write_number(sheet, row, col, v.toDouble(), numberFormat);
                }
            }
        }
        // Each merge rewrites its top-left cell with that cell's value as text, taken from the
        // merged row map. A top-left column past the row's end gives empty text, and the range
        // gets no format.
        for (const QString &range : fixture.merged) {
            int r1, c1, r2, c2;
            parseCell(range.section(u':', 0, 0), r1, c1);
            parseCell(range.section(u':', 1, 1), r2, c2);
            const QVariantList first = all.value(r1);
            const QString text = c1 - 1 < first.size() ? first.at(c1 - 1).toString() : QString();
            worksheet_merge_range(sheet,
                                  static_cast<lxw_row_t>(r1 - 1),
                                  static_cast<lxw_col_t>(c1 - 1),
                                  static_cast<lxw_row_t>(r2 - 1),
                                  static_cast<lxw_col_t>(c2 - 1),
                                  text.toUtf8().constData(),
                                  nullptr);
        }
    }
    // workbook_close writes the file and frees the workbook, so `book` must not be used
    // afterwards.
    return workbook_close(book) == LXW_NO_ERROR;
}

// Writes parts in the map's key order, each as a regular file with permissions 0644 and its size
// declared before its header.
bool writeZip(const QString &path, const QMap<QString, QByteArray> &parts)
{
    archive *a = archive_write_new();
    archive_write_set_format_zip(a);
    if (archive_write_open_filename(a, QFile::encodeName(path).constData()) != ARCHIVE_OK) {
        archive_write_free(a);
        return false;
    }
    bool ok = true;
    for (auto it = parts.cbegin(); it != parts.cend(); ++it) {
        archive_entry *entry = archive_entry_new();
        archive_entry_set_pathname(entry, it.key().toUtf8().constData());
        archive_entry_set_size(entry, it.value().size());
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        // Once a step fails, no further headers or data are written, but each entry is still
        // created and freed and the loop runs to the end.
        ok = ok && archive_write_header(a, entry) == ARCHIVE_OK;
        ok = ok
             && archive_write_data(a, it.value().constData(), static_cast<size_t>(it.value().size()))
                    == it.value().size();
        archive_entry_free(entry);
    }
    // Close runs even after a failure, and its result is combined so that a failing close also
    // yields false; the handle is freed on every path past the open.
    ok = archive_write_close(a) == ARCHIVE_OK && ok;
    archive_write_free(a);
    return ok;
}

// Lays out 512-byte sectors in a fixed order: the FAT, then the directory, then each stream in key
// order. Each chain occupies consecutive sectors, and sector n starts at byte 512 × (n + 1)
// because the header fills the first 512 bytes.
QByteArray compoundFile(const QMap<QString, QByteArray> &streams)
{
    constexpr quint32 FREE = 0xFFFFFFFF;
    constexpr quint32 END = 0xFFFFFFFE;
    constexpr quint32 FATSECT = 0xFFFFFFFD;
    constexpr int SECTOR = 512;

    // Sector map: FAT sectors, then the directory, then each stream.
    const int entries = 1 + static_cast<int>(streams.size());
    // Four 128-byte entries fit in a sector, and the directory holds the root plus one entry per
    // stream, rounded up: one stream gives (2 + 3) / 4 = 1 sector.
    const int directorySectors = (entries + 3) / 4;
    QVector<int> streamSectors;
    int dataSectors = 0;
    for (const QByteArray &s : streams) {
        streamSectors.append(static_cast<int>((s.size() + SECTOR - 1) / SECTOR));
        dataSectors += streamSectors.last();
    }
    // Each FAT sector holds 128 four-byte entries and must cover itself, the directory and the
    // data. For one 4096-byte stream: 8 data sectors + 1 directory sector + 1 FAT sector = 10 ≤
    // 128, so one FAT sector suffices.
    int fatSectors = 1;
    while (fatSectors * (SECTOR / 4) < fatSectors + directorySectors + dataSectors)
        ++fatSectors;
    QVector<quint32> fat(fatSectors * (SECTOR / 4), FREE);
    int next = 0;
    // FAT sectors are marked FATSECT. The directory and each stream then form chains in which each
    // sector names the next and the last holds END; in the example above, the FAT is at 0, the
    // directory at 1 and the stream at 2 to 9.
    for (int i = 0; i < fatSectors; ++i)
        fat[next++] = FATSECT;
    const int firstDirectory = next;
    for (int i = 0; i < directorySectors; ++i, ++next)
        fat[next] = i + 1 < directorySectors ? static_cast<quint32>(next + 1) : END;
    QVector<int> starts;
    for (int count : std::as_const(streamSectors)) {
        starts.append(next);
        for (int i = 0; i < count; ++i, ++next)
            fat[next] = i + 1 < count ? static_cast<quint32>(next + 1) : END;
    }

    QByteArray header;
    header.append("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    header.append(QByteArray(16, '\0'));
    put16(header, 0x003E);
    put16(header, 3);
    put16(header, 0xFFFE);
    put16(header, 9);
    put16(header, 6);
    header.append(QByteArray(6, '\0'));
    put32(header, 0);
    put32(header, static_cast<quint32>(fatSectors));
    put32(header, static_cast<quint32>(firstDirectory));
    put32(header, 0);
    put32(header, 4096);
    put32(header, END);
    put32(header, 0);
    put32(header, END);
    put32(header, 0);
    // The header's 109 slots list FAT sectors 0 to fatSectors − 1, and the unused slots are FREE.
    // That brings the header to exactly 512 bytes, so the padding appended below adds nothing.
    for (int i = 0; i < 109; ++i)
        put32(header, i < fatSectors ? static_cast<quint32>(i) : FREE);

    // Fills a 128-byte entry: the name as UTF-16 from offset 0, and its byte length including a
    // terminator at 0x40 ("Workbook" gives (8 + 1) × 2 = 18). Then come the type, no left sibling,
    // and the given right sibling, child, start sector and size.
    const auto entry =
        [](const QString &name, int type, quint32 child, quint32 right, quint32 start, quint64 size) {
            QByteArray e(128, '\0');
            for (int i = 0; i < name.size(); ++i)
                qToLittleEndian<quint16>(name.at(i).unicode(), e.data() + 2 * i);
            qToLittleEndian<quint16>(static_cast<quint16>((name.size() + 1) * 2), e.data() + 0x40);
            e[0x42] = static_cast<char>(type);
            e[0x43] = 1;
            qToLittleEndian<quint32>(0xFFFFFFFF, e.data() + 0x44);
            qToLittleEndian<quint32>(right, e.data() + 0x48);
            qToLittleEndian<quint32>(child, e.data() + 0x4C);
            qToLittleEndian<quint32>(start, e.data() + 0x74);
            qToLittleEndian<quint64>(size, e.data() + 0x78);
            return e;
        };
    // The root entry owns no data, so its start is END and its size is 0; its child is entry 1
    // when there are streams.
    QByteArray directory = entry(QStringLiteral("Root Entry"),
                                 5,
                                 streams.isEmpty() ? 0xFFFFFFFF : 1,
                                 0xFFFFFFFF,
                                 END,
                                 0);
    int index = 0;
    // Streams hang off the root as a chain of right siblings: entry k + 1 points to entry k + 2,
    // and the last points to none.
    for (auto it = streams.cbegin(); it != streams.cend(); ++it, ++index) {
        const quint32 right = index + 1 < streams.size() ? static_cast<quint32>(index + 2)
                                                         : 0xFFFFFFFF;
        directory += entry(it.key(),
                           2,
                           0xFFFFFFFF,
                           right,
                           static_cast<quint32>(starts.at(index)),
                           static_cast<quint64>(it.value().size()));
    }
    // Unused slots in the last directory sector get empty entries whose sibling and child fields
    // say none.
    while (directory.size() < directorySectors * SECTOR) {
        QByteArray empty(128, '\0');
        for (int at : {0x44, 0x48, 0x4C})
            qToLittleEndian<quint32>(0xFFFFFFFF, empty.data() + at);
        directory += empty;
    }

    QByteArray out = header;
    out.append(QByteArray(SECTOR - out.size(), '\0'));
    for (quint32 v : std::as_const(fat))
        put32(out, v);
    out += directory;
    for (const QByteArray &s : streams) {
        out += s;
        // Each stream is padded to a whole sector, and the outer modulo leaves exact multiples
        // unpadded: 4100 bytes get 508 zeros, while 4096 bytes get none.
        out.append(QByteArray((SECTOR - s.size() % SECTOR) % SECTOR, '\0'));
    }
    return out;
}

// Builds the stream in two passes: the globals and the sheet substreams are built first, their
// sizes give each sheet's absolute offset, and only then are the sheet records patched and
// everything concatenated. `sheets` must not be empty, since first() is read.
QByteArray xlsWorkbook(const QVector<FixtureSheet> &sheets, bool encrypted)
{
    // Shared strings of the first sheet.
    QStringList strings;
    // Collects each distinct text of the first sheet in row-then-column order; a text cell's
    // string-table index below is its position in this list.
    const FixtureSheet &first = sheets.first();
    QMap<int, QVariantList> cells = first.farRows;
    for (int r = 0; r < first.rows.size(); ++r)
        cells.insert(r + 1, first.rows.at(r));
    for (const QVariantList &row : std::as_const(cells)) {
        for (const QVariant &v : row) {
            if (v.typeId() == QMetaType::QString && !strings.contains(v.toString()))
                strings << v.toString();
        }
    }

    // XF 0-14 style records, 15 the default cell format, 16 dates, 17 "0.00".
    QByteArray globals;
    record(globals, 0x0809, bof(0x0005));
    // The protection record's payload is fixed bytes and is not derived from any password.
    if (encrypted) {
        QByteArray rc4;
        put16(rc4, 1);
        rc4.append(QByteArray(52, '\x11'));
        record(globals, 0x002F, rc4);
    }
    QByteArray codepage;
    put16(codepage, 0x04B0);
    record(globals, 0x0042, codepage);
    QByteArray font;
    put16(font, 200);
    font.append(QByteArray(12, '\0'));
    font.append(biffString(QStringLiteral("Arial"), true));
    for (int i = 0; i < 4; ++i)
        record(globals, 0x0031, font);
    for (int i = 0; i < 15; ++i)
        record(globals, 0x00E0, xf(0, true));
    record(globals, 0x00E0, xf(0, false));
    record(globals, 0x00E0, xf(14, false));
    record(globals, 0x00E0, xf(2, false));

    // The code writes the string count twice, then each string with a 16-bit length.
    QByteArray sst;
    put32(sst, static_cast<quint32>(strings.size()));
    put32(sst, static_cast<quint32>(strings.size()));
    for (const QString &s : std::as_const(strings))
        sst += biffString(s, false);

    // The sheets' BOUNDSHEET records point at absolute offsets: compute the globals' size first.
    QVector<QByteArray> boundsheets;
    // Each sheet record starts with a 4-byte offset placeholder that is patched once the globals'
    // size is known, followed by two zero bytes and the name with an 8-bit length.
    for (const FixtureSheet &s : sheets) {
        QByteArray b;
        put32(b, 0);
        b.append('\0');
        b.append('\0');
        b += biffString(s.name, true);
        boundsheets.append(b);
    }

    QVector<QByteArray> sheetStreams;
    for (int i = 0; i < sheets.size(); ++i) {
        QByteArray s;
        record(s, 0x0809, bof(0x0010));
        QMap<int, QVariantList> rows;
        // Only the first sheet receives cells; the others are written empty, with zero dimensions.
        if (i == 0)
            rows = cells;
        int lastRow = 0;
        int lastCol = 0;
        for (auto it = rows.cbegin(); it != rows.cend(); ++it) {
            // Row keys are 1-based, so the largest key equals the 0-based index one past the last
            // row; the widest row's length plays the same role for columns.
            lastRow = qMax(lastRow, it.key());
            lastCol = qMax(lastCol, static_cast<int>(it.value().size()));
        }
        QByteArray dims;
        put32(dims, 0);
        put32(dims, static_cast<quint32>(lastRow));
        put16(dims, 0);
        put16(dims, static_cast<quint16>(lastCol));
        put16(dims, 0);
        record(s, 0x0200, dims);
        for (auto it = rows.cbegin(); it != rows.cend(); ++it) {
            const auto r = static_cast<quint16>(it.key() - 1);
            for (int c = 0; c < it.value().size(); ++c) {
                const QVariant &v = it.value().at(c);
                if (v.isNull() || !v.isValid())
                    continue;
                QByteArray d;
                put16(d, r);
                put16(d, static_cast<quint16>(c));
                // Every formula gets XF 15, its cached value as a double (none gives 0), and a
                // 3-byte token stream holding the integer 1, so only the cached number carries the
                // test's value.
                if (v.userType() == qMetaTypeId<FixtureFormula>()) {
                    put16(d, 15);
                    putDouble(d, v.value<FixtureFormula>().cached.toDouble());
                    put16(d, 0);
                    put32(d, 0);
                    put16(d, 3);
                    d.append('\x1E'); // ptgInt
                    put16(d, 1);
                    record(s, 0x0006, d);
                } else if (v.typeId() == QMetaType::QString) {
                    put16(d, 15);
                    // Text is stored as its index into the string table built above.
                    put32(d, static_cast<quint32>(strings.indexOf(v.toString())));
                    record(s, 0x00FD, d);
                } else if (v.typeId() == QMetaType::QDate) {
                    put16(d, 16);
                    // Dates become whole-day counts from the base day in the code, with XF 16, the
                    // date format; the day after the base day is 1.
                    putDouble(d, static_cast<double>(QDate(1899, 12, 30).daysTo(v.toDate())));
                    record(s, 0x0203, d);
                } else {
                    put16(d, 15);
                    putDouble(d, v.toDouble());
                    record(s, 0x0203, d);
                }
            }
        }
        // Merged ranges are written for the first sheet only, all in one record: a count, then for
        // each range the first and last row followed by the first and last column, all 0-based.
        if (i == 0 && !first.merged.isEmpty()) {
            QByteArray m;
            put16(m, static_cast<quint16>(first.merged.size()));
            for (const QString &range : first.merged) {
                int r1, c1, r2, c2;
                parseCell(range.section(u':', 0, 0), r1, c1);
                parseCell(range.section(u':', 1, 1), r2, c2);
                put16(m, static_cast<quint16>(r1 - 1));
                put16(m, static_cast<quint16>(r2 - 1));
                put16(m, static_cast<quint16>(c1 - 1));
                put16(m, static_cast<quint16>(c2 - 1));
            }
            record(s, 0x00E5, m);
        }
        // An empty record of this type ends each sheet substream; the globals end with the same
        // record below.
        record(s, 0x000A, {});
        sheetStreams.append(s);
    }

    // A compound-file stream under 4096 bytes would belong in the mini stream: the globals are
    // padded with a record nobody reads.
    qsizetype globalsSize = globals.size() + 4 + sst.size() + 4;
    // globalsSize already includes the 4-byte headers of the string table and of the closing
    // record; each sheet record adds its header and payload here.
    for (const QByteArray &b : std::as_const(boundsheets))
        globalsSize += 4 + b.size();
    qsizetype total = globalsSize;
    for (const QByteArray &s : std::as_const(sheetStreams))
        total += s.size();
    // When the whole stream is short, one padding record brings it to exactly 4096 bytes: a total
    // of 4000 gives padding 96, which is a 92-byte payload plus its 4-byte header. With less than
    // 4 bytes of padding, the record is a bare header and the stream ends a few bytes past 4096.
    if (total < 4096) {
        const qsizetype padding = 4096 - total;
        record(globals, 0x00EF, QByteArray(qMax<qsizetype>(0, padding - 4), '\0'));
        globalsSize += qMax<qsizetype>(4, padding);
    }

    // Sheet substreams follow the globals in order, so sheet i starts at globalsSize plus the
    // sizes of the sheets before it; these offsets overwrite the placeholders.
    qsizetype offset = globalsSize;
    for (int i = 0; i < boundsheets.size(); ++i) {
        qToLittleEndian<quint32>(static_cast<quint32>(offset), boundsheets[i].data());
        offset += sheetStreams.at(i).size();
    }
    // Every record counted in globalsSize is written before the first sheet substream. Adding or
    // removing one here without changing that sum shifts every sheet offset.
    QByteArray stream = globals;
    for (const QByteArray &b : std::as_const(boundsheets))
        record(stream, 0x0085, b);
    record(stream, 0x00FC, sst);
    record(stream, 0x000A, {});
    for (const QByteArray &s : std::as_const(sheetStreams))
        stream += s;
    // The result is wrapped as the only stream, "Workbook", of a compound file.
    return compoundFile({{QStringLiteral("Workbook"), stream}});
}

} // namespace testsupport
