// Excel 97-2003 workbooks (.xls). Cell values come from freexl. freexl does not read formula
// results, so the sheet's records are walked here as well to learn which cells are formulas
// (reported as unreadable, never taken as empty), which areas are merged and whether the
// workbook is encrypted.
#include "audit/compoundfile.h"
#include "audit/numberformat.h"
#include "audit/workbookreaders.h"

#include <QDateTime>
#include <QFile>
#include <QSet>
#include <QtEndian>

#include <freexl.h>

using namespace Qt::StringLiterals;

namespace audit {

namespace {

constexpr quint16 REC_FORMULA = 0x0006;
constexpr quint16 REC_EOF = 0x000A;
constexpr quint16 REC_FILEPASS = 0x002F;
constexpr quint16 REC_BOUNDSHEET = 0x0085;
constexpr quint16 REC_MERGEDCELLS = 0x00E5;
constexpr quint16 REC_BOF = 0x0809;

QString protectedMessage()
{
    return u"A planilha está protegida por senha. Abra-a no Excel, retire a senha "
           u"(Arquivo > Informações > Proteger Pasta de Trabalho) e salve-a de novo."_s;
}

// What scanRecords learns from the raw records, kept for the reader's lifetime and consulted by
// cell() and mergedRanges().
struct SheetRecords
{
    bool encrypted = false;
    int firstSheetType = 0; // 0 worksheet, 2 chart, 6 macro sheet
    QSet<quint32> formulas; // (row << 16) | column, 0-based
    QVector<MergedRange> merged;
};

// Walks the workbook stream's records: the globals up to their EOF, then the first sheet's.
Result<SheetRecords> scanRecords(const QByteArray &stream)
{
    SheetRecords out;
    const auto u16 = [&](qsizetype at) {
        return qFromLittleEndian<quint16>(stream.constData() + at);
    };
    const auto u32 = [&](qsizetype at) {
        return qFromLittleEndian<quint32>(stream.constData() + at);
    };
    qsizetype at = 0;
    qint64 firstSheet = -1;
    // Each record is a 4-byte header, a little-endian 16-bit type and then a 16-bit length,
    // followed by that many data bytes; the next record starts right after them.
    while (at + 4 <= stream.size()) {
        const quint16 type = u16(at);
        const quint16 length = u16(at + 2);
        const qsizetype data = at + 4;
        // A length running past the stream's end is refused, so the u16/u32 reads of this record
        // stay inside the buffer.
        if (data + length > stream.size())
            return fail(u"O arquivo está danificado (registro incompleto)."_s);
        // Encryption ends the walk at once with `encrypted` set; openXlsWorkbook turns that into
        // the password message rather than an error about a damaged file.
        if (type == REC_FILEPASS) {
            out.encrypted = true;
            return out;
        }
        // Only the first BOUNDSHEET (the first tab) counts: its first 4 data bytes hold the stream
        // offset of that sheet's BOF record, and its sixth byte holds the sheet type checked in
        // openXlsWorkbook. A record shorter than 6 bytes is passed over.
        if (type == REC_BOUNDSHEET && firstSheet < 0 && length >= 6) {
            firstSheet = u32(data);
            out.firstSheetType = static_cast<unsigned char>(stream.at(data + 5));
        }
        at = data + length;
        if (type == REC_EOF)
            break;
    }
    // No BOUNDSHEET leaves firstSheet at -1; the offset must also leave room for a record header
    // so that u16(at) below stays in bounds.
    if (firstSheet < 0 || firstSheet + 4 > stream.size())
        return fail(u"O arquivo está danificado (pasta de trabalho sem planilhas)."_s);
    at = firstSheet;
    if (u16(at) != REC_BOF)
        return fail(u"O arquivo está danificado (início da planilha não encontrado)."_s);
    // depth counts BOF minus EOF records; only records at depth 1 belong to the sheet itself, and
    // the sheet's own EOF brings depth back to 0 and ends the walk. A stream that ends first just
    // ends the walk with what was gathered.
    int depth = 0;
    while (at + 4 <= stream.size()) {
        const quint16 type = u16(at);
        const quint16 length = u16(at + 2);
        const qsizetype data = at + 4;
        if (data + length > stream.size())
            return fail(u"O arquivo está danificado (registro incompleto)."_s);
        if (type == REC_BOF) {
            ++depth; // charts embedded in the sheet bring their own BOF/EOF
        } else if (type == REC_EOF) {
            if (--depth == 0)
                break;
        } else if (depth == 1 && type == REC_FORMULA && length >= 4) {
            // The key is built from the record's first two fields, row and then column, both
            // 0-based: row 2, column 3 gives 0x00020003, the same key that cell() builds.
            out.formulas.insert((static_cast<quint32>(u16(data)) << 16) | u16(data + 2));
        } else if (depth == 1 && type == REC_MERGEDCELLS && length >= 2) {
            // The count comes from the record, but each 8-byte entry (first row, last row, first
            // column, last column) is read only while it fits inside the record's length. A count
            // larger than the data therefore stops at the data's end. Entries are made 1-based.
            const int count = u16(data);
            for (int i = 0; i < count && data + 2 + 8 * (i + 1) <= data + length; ++i) {
                const qsizetype r = data + 2 + 8 * i;
                out.merged.append({u16(r) + 1, u16(r + 2) + 1, u16(r + 4) + 1, u16(r + 6) + 1});
            }
        }
        at = data + length;
    }
    return out;
}

// unique_ptr calls this deleter only for a non-null handle, so freexl_close never receives null.
struct FreeXlClose
{
    void operator()(const void *handle) const { freexl_close(handle); }
};
using FreeXlHandle = std::unique_ptr<const void, FreeXlClose>;

// Turns freexl's open return codes into the Portuguese detail placed inside the open error;
// unknown codes are shown by number.
QString freexlError(int rc)
{
    switch (rc) {
    case FREEXL_INSUFFICIENT_MEMORY:
        return u"memória insuficiente"_s;
    case FREEXL_BIFF_WORKBOOK_NOT_FOUND:
        return u"a pasta de trabalho não foi encontrada no arquivo"_s;
    case FREEXL_UNSUPPORTED_CHARSET:
    case FREEXL_INVALID_CHARACTER:
        return u"codificação de caracteres não suportada"_s;
    case FREEXL_CRAFTED_FILE:
        return u"arquivo adulterado"_s;
    default:
        return u"erro %1 do leitor de .xls"_s.arg(rc);
    }
}

class XlsWorkbook final : public Workbook
{
public:
    XlsWorkbook(FreeXlHandle handle, QStringList names, SheetRecords records)
        : m_handle(std::move(handle))
        , m_names(std::move(names))
        , m_records(std::move(records))
    {}

    QStringList sheetNames() const override { return m_names; }
    QVector<MergedRange> mergedRanges() const override { return m_records.merged; }

    [[nodiscard]] Result<> readRows(
        const QVector<int> &columns,
        const std::function<bool(int, const QVector<SheetCell> &)> &onRow) override
    {
        // The dimensions are asked for on each call; rows are 0-based here and are handed to onRow
        // 1-based.
        unsigned rows = 0;
        unsigned short width = 0;
        if (freexl_worksheet_dimensions(m_handle.get(), &rows, &width) != FREEXL_OK)
            return fail(u"Não foi possível ler as dimensões da planilha."_s);
        // One vector is reused for every row; each requested cell is overwritten before the row
        // goes out.
        QVector<SheetCell> cells(columns.size());
        for (unsigned r = 0; r < rows; ++r) {
            bool any = false;
            for (int i = 0; i < columns.size(); ++i) {
                cells[i] = cell(r, columns.at(i), width);
                any = any || cells.at(i).kind != SheetCell::Kind::Empty;
            }
            // A row whose requested cells are all Empty is left out. Unreadable counts as content,
            // so a row with only formulas still reaches the caller. Stopping early returns
            // success, just like reaching the last row.
            if (any && !onRow(static_cast<int>(r) + 1, cells))
                break;
        }
        return {};
    }

private:
    SheetCell cell(unsigned row, int column, unsigned short width) const
    {
        SheetCell out;
        // A column numbered 0 or lower, or past the sheet's width, reads as Empty without asking
        // freexl.
        if (column <= 0 || column > width)
            return out;
        const auto col = static_cast<unsigned short>(column - 1);
        FreeXL_CellValue value;
        // A cell freexl fails on becomes Unreadable, never Empty, so it cannot pass for a blank
        // cell.
        if (freexl_get_cell_value(m_handle.get(), row, col, &value) != FREEXL_OK) {
            out.kind = SheetCell::Kind::Unreadable;
            return out;
        }
        switch (value.type) {
        case FREEXL_CELL_INT:
            out.kind = SheetCell::Kind::Number;
            out.value = value.value.int_value;
            out.text = QString::number(value.value.int_value);
            break;
        case FREEXL_CELL_DOUBLE:
            out.kind = SheetCell::Kind::Number;
            out.value = value.value.double_value;
            out.text = generalNumber(value.value.double_value);
            break;
        case FREEXL_CELL_TEXT:
        case FREEXL_CELL_SST_TEXT:
            out.kind = SheetCell::Kind::Text;
            out.text = QString::fromUtf8(value.value.text_value);
            break;
        case FREEXL_CELL_DATE:
        // freexl hands dates as text. The value is rebuilt as a day serial counted from
        // 1899-12-30, so 1900-01-01 gives 2. The time of day is left out of `value`, though
        // DATETIME keeps it in `text`.
        case FREEXL_CELL_DATETIME: {
            const QString text = QString::fromUtf8(value.value.text_value);
            const QDateTime when = QDateTime::fromString(text, u"yyyy-MM-dd HH:mm:ss"_s);
            const QDate day = when.isValid() ? when.date()
                                             : QDate::fromString(text, u"yyyy-MM-dd"_s);
            out.kind = SheetCell::Kind::Number;
            out.date = day;
            out.value = static_cast<double>(QDate(1899, 12, 30).daysTo(day));
            out.text = value.type == FREEXL_CELL_DATE ? day.toString(u"dd/MM/yyyy"_s)
                                                      : when.toString(u"dd/MM/yyyy hh:mm"_s);
            break;
        }
        case FREEXL_CELL_TIME:
            out.kind = SheetCell::Kind::Text;
            out.text = QString::fromUtf8(value.value.text_value);
            break;
        // Blank cells and any other kinds land here. A cell at which scanRecords saw a FORMULA
        // record has a result freexl did not give, so it becomes Unreadable; every other such cell
        // stays Empty.
        default:
            if (m_records.formulas.contains((row << 16) | col))
                out.kind = SheetCell::Kind::Unreadable;
            break;
        }
        return out;
    }

    FreeXlHandle m_handle;
    QStringList m_names;
    SheetRecords m_records;
};

} // namespace

// The raw records are scanned first, so encryption, a damaged stream and the first tab's type are
// all known; after that freexl opens the same file again by path to read the cell values.
Result<std::unique_ptr<Workbook>> openXlsWorkbook(const QString &path, const CompoundFile &file)
{
    // Workbook is preferred when both streams exist; openWorkbook has already checked that one of
    // them does.
    const QString streamName = file.hasStream(u"Workbook"_s) ? u"Workbook"_s : u"Book"_s;
    auto stream = file.stream(streamName);
    if (!stream)
        return fail(stream.error());
    auto records = scanRecords(*stream);
    if (!records)
        return fail(records.error());
    if (records->encrypted)
        return fail(protectedMessage());

    const void *raw = nullptr;
    const int rc = freexl_open(QFile::encodeName(path).constData(), &raw);
    // The handle is owned before rc is checked, so any handle freexl hands back is closed on every
    // failing return below.
    FreeXlHandle handle(raw);
    if (rc != FREEXL_OK)
        return fail(u"Não foi possível ler a planilha .xls (%1)."_s.arg(freexlError(rc)));
    unsigned count = 0;
    if (freexl_get_info(handle.get(), FREEXL_BIFF_SHEET_COUNT, &count) != FREEXL_OK || count == 0)
        return fail(u"A pasta de trabalho não tem planilhas."_s);
    QStringList names;
    for (unsigned i = 0; i < count; ++i) {
        const char *name = nullptr;
        freexl_get_worksheet_name(handle.get(), static_cast<unsigned short>(i), &name);
        // A sheet whose name freexl does not give keeps its place with an empty name, so the list
        // stays indexed like the tabs.
        names << (name ? QString::fromUtf8(name) : QString());
    }
    // This is checked after the names are read so the message can quote the first tab's name; type
    // 0 is a worksheet.
    if (records->firstSheetType != 0)
        return fail(u"A primeira planilha (\"%1\") não é uma planilha de dados; os dados a auditar "
                    u"devem estar na primeira planilha da pasta."_s.arg(names.value(0)));
    // readRows reads whichever sheet is active, so the first one is selected here once.
    if (freexl_select_active_worksheet(handle.get(), 0) != FREEXL_OK)
        return fail(u"Não foi possível abrir a primeira planilha da pasta."_s);
    return std::unique_ptr<Workbook>(
        new XlsWorkbook(std::move(handle), std::move(names), std::move(*records)));
}

} // namespace audit
