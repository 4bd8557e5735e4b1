// Office Open XML workbooks (.xlsx): the zip read with libarchive, its parts with libxml2's
// streaming reader. The first worksheet is never loaded whole: a sheet of a million rows streams
// straight from the archive.
#include "audit/numberformat.h"
#include "audit/workbookreaders.h"

#include <QFile>
#include <QHash>
#include <QLocale>

#include <archive.h>
#include <archive_entry.h>
#include <cstring>
#include <libxml/xmlreader.h>

using namespace Qt::StringLiterals;

namespace audit {

namespace {

// Parts other than worksheets (strings, styles) are read into memory; past these sizes a file is
// refused rather than exhausting memory.
constexpr qint64 MAX_PART_BYTES = 1024LL * 1024 * 1024;
// Counts the uncompressed XML bytes of the first sheet as readSheet hands them over; past this
// limit the read fails and streamSheet reports the sheet as too large.
constexpr qint64 MAX_SHEET_BYTES = 8LL * 1024 * 1024 * 1024;

// The two namespaces a sheet's relationship id attribute may carry, tried in this order by
// parseWorkbook.
const char REL_NS[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
const char REL_NS_STRICT[] = "http://purl.oclc.org/ooxml/officeDocument/relationships";

// The deleters free the archive and the XML reader on every early return.
struct ArchiveFree
{
    void operator()(archive *a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveFree>;

struct ReaderFree
{
    void operator()(xmlTextReader *r) const { xmlFreeTextReader(r); }
};
using ReaderPtr = std::unique_ptr<xmlTextReader, ReaderFree>;

QString corrupt(const QString &detail)
{
    return u"A planilha está danificada ou não é um arquivo .xlsx válido (%1)."_s.arg(detail);
}

// Only the zip format is enabled, and 1 << 16 is the block size libarchive reads the file in. A
// file that does not open as a zip fails here with libarchive's message wrapped by corrupt().
Result<ArchivePtr> openZip(const QString &path)
{
    ArchivePtr a(archive_read_new());
    archive_read_support_format_zip(a.get());
    if (archive_read_open_filename(a.get(), QFile::encodeName(path).constData(), 1 << 16)
        != ARCHIVE_OK)
        return fail(corrupt(QString::fromUtf8(archive_error_string(a.get()))));
    return a;
}

// The UTF-8 name is preferred, with the local 8-bit one as a fallback. Backslashes become slashes
// and one leading slash is dropped, so "/xl/workbook.xml" and "xl\workbook.xml" both match the
// resolved target "xl/workbook.xml".
QString entryName(archive_entry *entry)
{
    const char *utf8 = archive_entry_pathname_utf8(entry);
    QString name = utf8 ? QString::fromUtf8(utf8)
                        : QString::fromLocal8Bit(archive_entry_pathname(entry));
    name.replace(u'\\', u'/');
    if (name.startsWith(u'/'))
        name.remove(0, 1);
    return name;
}

Result<QByteArray> readEntry(archive *a, const QString &name)
{
    // Reads the current entry to its end in 64 KiB chunks. The size check comes before the append,
    // so one part never holds more than MAX_PART_BYTES.
    QByteArray data;
    char buffer[1 << 16];
    for (;;) {
        const la_ssize_t got = archive_read_data(a, buffer, sizeof buffer);
        if (got < 0)
            return fail(corrupt(name + u": "_s + QString::fromUtf8(archive_error_string(a))));
        if (got == 0)
            break;
        if (data.size() + got > MAX_PART_BYTES)
            return fail(corrupt(name + u" grande demais"_s));
        data.append(buffer, static_cast<qsizetype>(got));
    }
    return data;
}

// Resolves a relationship target against the folder of the part that names it.
QString resolveTarget(const QString &baseFolder, const QString &target)
{
    // An absolute target starts at the archive root and a relative one at baseFolder. A ".." drops
    // one folder but stops at the root, and a "." is ignored. With base "xl",
    // "worksheets/sheet1.xml" gives "xl/worksheets/sheet1.xml", "../docProps/app.xml" gives
    // "docProps/app.xml", and "/xl/styles.xml" gives "xl/styles.xml".
    QString t = target;
    t.replace(u'\\', u'/');
    QStringList parts = t.startsWith(u'/') ? QStringList()
                                           : baseFolder.split(u'/', Qt::SkipEmptyParts);
    for (const QString &piece : t.split(u'/', Qt::SkipEmptyParts)) {
        if (piece == u".."_s) {
            if (!parts.isEmpty())
                parts.removeLast();
        } else if (piece != u"."_s) {
            parts << piece;
        }
    }
    return parts.join(u'/');
}

// "xl/workbook.xml" gives "xl"; a part at the root gives an empty string.
QString folderOf(const QString &part)
{
    const qsizetype slash = part.lastIndexOf(u'/');
    return slash < 0 ? QString() : part.left(slash);
}

// A thin owner of libxml2's streaming reader over one part, keeping the first error.
class Xml
{
public:
    // Takes ownership of the reader, which is null when libxml2 could not create one (ok() tells).
    // The error handler is registered with this object's address.
    Xml(xmlTextReaderPtr reader, QString part)
        : m_reader(reader)
        , m_part(std::move(part))
    {
        if (m_reader)
            xmlTextReaderSetStructuredErrorHandler(m_reader.get(), &Xml::onError, this);
    }
    // The error handler keeps `this`: an Xml never moves (returned by guaranteed elision only).
    Xml(const Xml &) = delete;
    Xml &operator=(const Xml &) = delete;

    bool ok() const { return m_reader != nullptr; }
    // 1: a node, 0: the end, -1: an error (see error()).
    int next() { return xmlTextReaderRead(m_reader.get()); }
    int type() const { return xmlTextReaderNodeType(m_reader.get()); }
    bool isElement(const char *name) const { return type() == XML_READER_TYPE_ELEMENT && is(name); }
    bool isEnd(const char *name) const { return type() == XML_READER_TYPE_END_ELEMENT && is(name); }
    bool is(const char *name) const
    {
        const xmlChar *local = xmlTextReaderConstLocalName(m_reader.get());
        return local && std::strcmp(reinterpret_cast<const char *>(local), name) == 0;
    }
    // An empty element such as <t/> produces no end node, so callers that count or wait for end
    // nodes check this first.
    bool isEmptyElement() const { return xmlTextReaderIsEmptyElement(m_reader.get()) == 1; }
    bool isText() const
    {
        const int t = type();
        return t == XML_READER_TYPE_TEXT || t == XML_READER_TYPE_CDATA
               || t == XML_READER_TYPE_SIGNIFICANT_WHITESPACE || t == XML_READER_TYPE_WHITESPACE;
    }
    QString value() const
    {
        return QString::fromUtf8(
            reinterpret_cast<const char *>(xmlTextReaderConstValue(m_reader.get())));
    }
    // The bytes are kept undecoded; readCell collects <v> content this way and makeCell decodes it
    // according to the cell type.
    QByteArray rawValue() const
    {
        return QByteArray(reinterpret_cast<const char *>(xmlTextReaderConstValue(m_reader.get())));
    }
    // A missing attribute reads as an empty array, which the callers treat as absent.
    QByteArray attribute(const char *name) const
    {
        xmlChar *v = xmlTextReaderGetAttribute(m_reader.get(),
                                               reinterpret_cast<const xmlChar *>(name));
        return take(v);
    }
    QByteArray attributeNs(const char *name, const char *ns) const
    {
        xmlChar *v = xmlTextReaderGetAttributeNs(m_reader.get(),
                                                 reinterpret_cast<const xmlChar *>(name),
                                                 reinterpret_cast<const xmlChar *>(ns));
        return take(v);
    }
    xmlTextReaderPtr reader() const { return m_reader.get(); }
    // Gives the part name plus the first message libxml2 reported, or a generic text when it
    // reported none.
    QString error() const
    {
        return corrupt(m_part + u": "_s + (m_error.isEmpty() ? u"XML inválido"_s : m_error));
    }

private:
    // Copies a string libxml2 allocated, then releases the original with xmlFree.
    static QByteArray take(xmlChar *v)
    {
        if (!v)
            return {};
        QByteArray out(reinterpret_cast<const char *>(v));
        xmlFree(v);
        return out;
    }
    // Only the first error message is kept; later ones are ignored.
    static void onError(void *self, xmlErrorPtr error)
    {
        auto *xml = static_cast<Xml *>(self);
        if (xml->m_error.isEmpty() && error && error->message)
            xml->m_error = QString::fromUtf8(error->message).trimmed();
    }

    ReaderPtr m_reader;
    QString m_part;
    QString m_error;
};

// No network, no entities, no DTD: the part comes from a file someone sent.
constexpr int XML_OPTIONS = XML_PARSE_NONET | XML_PARSE_COMPACT;

// The returned Xml is built in place at the caller, so the address the error handler holds stays
// valid.
Xml xmlFromMemory(const QByteArray &data, const QString &part)
{
    return Xml(xmlReaderForMemory(data.constData(),
                                  static_cast<int>(data.size()),
                                  nullptr,
                                  nullptr,
                                  XML_OPTIONS),
               part);
}

struct Relationship
{
    QString target;
    QString type;
};

// Maps each relationship Id to its type and to its target resolved against baseFolder. External
// targets are left out because they are not parts of the archive. A repeated Id keeps the last one
// read.
Result<QHash<QString, Relationship>> parseRelationships(const QByteArray &data,
                                                        const QString &part,
                                                        const QString &baseFolder)
{
    QHash<QString, Relationship> out;
    Xml xml = xmlFromMemory(data, part);
    int rc;
    while ((rc = xml.next()) == 1) {
        if (!xml.isElement("Relationship"))
            continue;
        if (xml.attribute("TargetMode") == "External")
            continue;
        out.insert(QString::fromUtf8(xml.attribute("Id")),
                   {resolveTarget(baseFolder, QString::fromUtf8(xml.attribute("Target"))),
                    QString::fromUtf8(xml.attribute("Type"))});
    }
    if (rc < 0)
        return fail(xml.error());
    return out;
}

QString cellText(Xml &xml, const char *endName)
{
    // The text of the <t> elements up to </endName>, leaving out phonetic runs (<rPh>).
    QString text;
    bool inT = false;
    int phonetic = 0;
    // An empty start element has no end node, so waiting for </endName> would read on into the
    // following elements.
    if (xml.isEmptyElement())
        return text;
    while (xml.next() == 1) {
        if (xml.isEnd(endName))
            break;
        if (xml.type() == XML_READER_TYPE_ELEMENT) {
            // Empty <rPh/> and <t/> elements are not counted, since no end node would undo them.
            // Example: <si><r><t>Ab</t></r><rPh><t>x</t></rPh><r><t>c</t></r></si> gives "Abc".
            if (xml.is("rPh") && !xml.isEmptyElement())
                ++phonetic;
            else if (xml.is("t") && !xml.isEmptyElement())
                inT = true;
        } else if (xml.type() == XML_READER_TYPE_END_ELEMENT) {
            if (xml.is("rPh"))
                --phonetic;
            else if (xml.is("t"))
                inT = false;
        } else if (inT && phonetic == 0 && xml.isText()) {
            // Whitespace nodes inside <t> count too, so a string's leading and trailing spaces are
            // kept.
            text += xml.value();
        }
    }
    return text;
}

// Cell references: "AB12" -> column 28, row 12. Zero when absent or malformed.
void parseReference(const QByteArray &ref, int &column, int &row)
{
    // Only upper-case letters count, so "$A$1" or "a1" stops at once and leaves both parts at 0. A
    // part past Excel's limits is set to -1, which streamSheet refuses.
    column = 0;
    row = 0;
    qsizetype i = 0;
    while (i < ref.size() && ref.at(i) >= 'A' && ref.at(i) <= 'Z') {
        column = column * 26 + (ref.at(i) - 'A' + 1);
        if (column > MAX_SHEET_COLUMNS) {
            column = -1;
            return;
        }
        ++i;
    }
    while (i < ref.size() && ref.at(i) >= '0' && ref.at(i) <= '9') {
        row = row * 10 + (ref.at(i) - '0');
        if (row > MAX_SHEET_ROWS) {
            row = -1;
            return;
        }
        ++i;
    }
}

// A single reference is a one-cell area; "B2:D5" gives rows 2 to 5 and columns 2 to 4.
MergedRange parseRange(const QByteArray &ref)
{
    const qsizetype colon = ref.indexOf(':');
    MergedRange range;
    parseReference(colon < 0 ? ref : ref.left(colon), range.firstColumn, range.firstRow);
    if (colon < 0) {
        range.lastColumn = range.firstColumn;
        range.lastRow = range.firstRow;
    } else {
        parseReference(ref.mid(colon + 1), range.lastColumn, range.lastRow);
    }
    return range;
}

class XlsxWorkbook final : public Workbook
{
public:
    explicit XlsxWorkbook(QString path)
        : m_path(std::move(path))
    {}

    // Must succeed before readRows() is called; it finds the first sheet's entry and loads the
    // shared strings and styles.
    [[nodiscard]] Result<> load();

    QStringList sheetNames() const override { return m_sheetNames; }
    QVector<MergedRange> mergedRanges() const override { return m_merged; }
    [[nodiscard]] Result<> readRows(
        const QVector<int> &columns,
        const std::function<bool(int, const QVector<SheetCell> &)> &onRow) override;

private:
    [[nodiscard]] Result<> parseWorkbook(const QByteArray &data, const QString &part);
    [[nodiscard]] Result<> parseSharedStrings(const QByteArray &data, const QString &part);
    [[nodiscard]] Result<> parseStyles(const QByteArray &data, const QString &part);
    [[nodiscard]] Result<> streamSheet(
        archive *a,
        const QVector<int> &columns,
        const std::function<bool(int, const QVector<SheetCell> &)> &onRow);
    SheetCell readCell(Xml &xml) const;
    SheetCell makeCell(const QByteArray &type,
                       int style,
                       bool hasValue,
                       const QByteArray &value,
                       const QString &inlineText,
                       bool hasFormula) const;

    QString m_path;
    QStringList m_sheetNames;
    // Relationship ids in tab order, parallel to m_sheetNames; only the first one is ever
    // resolved.
    QStringList m_sheetRelIds;
    // The first sheet's entry name as the archive spells it; readRows() searches for it again on
    // every call.
    QString m_sheetPart;
    // Set from workbookPr and passed to number formatting and serialToDate for numeric cells.
    bool m_date1904 = false;
    QVector<QString> m_sharedStrings;
    QVector<int> m_xfFormat;                         // per cell style: index into m_formats
    QVector<NumberFormat> m_formats{NumberFormat()}; // index 0 is General
    QVector<MergedRange> m_merged;
};

Result<> XlsxWorkbook::load()
{
    auto zip = openZip(m_path);
    if (!zip)
        return fail(zip.error());
    QHash<QString, QByteArray> parts; // by lower-case name
    QHash<QString, QString> names;    // lower-case -> as stored
    archive_entry *entry = nullptr;
    int rc;
    bool odf = false;
    // A single pass over the archive. Small XML and .rels parts are kept, keyed by lower-case
    // name, while sheets, charts, drawings, themes and media are skipped unread. Every entry's
    // name is still recorded, so the first sheet can be checked for without loading it.
    while ((rc = archive_read_next_header(zip->get(), &entry)) == ARCHIVE_OK) {
        const QString name = entryName(entry);
        const QString lower = name.toLower();
        names.insert(lower, name);
        // These entry names only serve a clearer message later, when no workbook part turns up.
        if (lower == u"mimetype"_s || lower == u"content.xml"_s)
            odf = true;
        const bool wanted = (lower.endsWith(u".xml"_s) || lower.endsWith(u".rels"_s))
                            && !lower.contains(u"/worksheets/"_s)
                            && !lower.contains(u"/chartsheets/"_s)
                            && !lower.contains(u"/drawings/"_s) && !lower.contains(u"/charts/"_s)
                            && !lower.contains(u"/theme/"_s) && !lower.contains(u"/media/"_s);
        if (!wanted) {
            archive_read_data_skip(zip->get());
            continue;
        }
        auto data = readEntry(zip->get(), name);
        if (!data)
            return fail(data.error());
        parts.insert(lower, *data);
    }
    // Any header status other than OK ends the loop, and only a clean end of the archive is
    // accepted.
    if (rc != ARCHIVE_EOF)
        return fail(corrupt(QString::fromUtf8(archive_error_string(zip->get()))));

    // This default is kept when there is no root .rels; an officeDocument relationship found there
    // replaces it.
    QString workbookPart = u"xl/workbook.xml"_s;
    if (parts.contains(u"_rels/.rels"_s)) {
        auto rels = parseRelationships(parts.value(u"_rels/.rels"_s), u"_rels/.rels"_s, {});
        if (!rels)
            return fail(rels.error());
        for (const Relationship &rel : std::as_const(*rels)) {
            if (rel.type.endsWith(u"/officeDocument"_s))
                workbookPart = rel.target;
        }
    }
    // Parts are keyed in lower case, so part names are compared without regard to case.
    if (!parts.contains(workbookPart.toLower())) {
        if (odf)
            return fail(u"O arquivo é uma planilha do LibreOffice/OpenOffice (.ods), não do Excel. "
                        u"Abra-o e salve como .xlsx."_s);
        return fail(corrupt(u"falta a pasta de trabalho "_s + workbookPart));
    }
    if (auto ok = parseWorkbook(parts.value(workbookPart.toLower()), workbookPart); !ok)
        return ok;

    const QString base = folderOf(workbookPart);
    // The workbook's relationships sit in a _rels folder beside it: "xl/workbook.xml" gives
    // "xl/_rels/workbook.xml.rels", and a root "workbook.xml" gives "_rels/workbook.xml.rels".
    const QString relsPart = (base.isEmpty() ? QString() : base + u'/') + u"_rels/"_s
                             + workbookPart.mid(base.isEmpty() ? 0 : base.size() + 1) + u".rels"_s;
    auto rels = parseRelationships(parts.value(relsPart.toLower()), relsPart, base);
    if (!rels)
        return fail(rels.error());
    if (m_sheetNames.isEmpty())
        return fail(u"A pasta de trabalho não tem planilhas."_s);
    // The first tab's r:id selects its relationship. An unknown id yields an empty type, which
    // fails the worksheet test below just as a chart sheet does.
    const Relationship first = rels->value(m_sheetRelIds.first());
    if (!first.type.endsWith(u"/worksheet"_s)) {
        return fail(
            u"A primeira planilha (\"%1\") não é uma planilha de dados%2; os dados a auditar "
            u"devem estar na primeira planilha da pasta."_s
                .arg(m_sheetNames.first(),
                     first.type.endsWith(u"/chartsheet"_s) ? u" (é um gráfico)"_s : QString()));
    }
    // The entry is kept in the archive's own spelling. The check uses `names`, which lists every
    // entry, because worksheet parts were skipped and are not in `parts`.
    m_sheetPart = names.value(first.target.toLower(), first.target);
    if (!names.contains(first.target.toLower()))
        return fail(corrupt(u"falta a planilha "_s + first.target));

    // Strings and styles are found through the workbook's relationships, not by fixed names.
    // Without them no shared strings exist and every number uses General.
    for (const Relationship &rel : std::as_const(*rels)) {
        const QByteArray data = parts.value(rel.target.toLower());
        if (rel.type.endsWith(u"/sharedStrings"_s)) {
            if (auto ok = parseSharedStrings(data, rel.target); !ok)
                return ok;
        } else if (rel.type.endsWith(u"/styles"_s)) {
            if (auto ok = parseStyles(data, rel.target); !ok)
                return ok;
        }
    }
    return {};
}

Result<> XlsxWorkbook::parseWorkbook(const QByteArray &data, const QString &part)
{
    Xml xml = xmlFromMemory(data, part);
    int rc;
    while ((rc = xml.next()) == 1) {
        // "1" and "true" select the 1904 date system; any other value, or no attribute, keeps it
        // off.
        if (xml.isElement("workbookPr")) {
            const QByteArray v = xml.attribute("date1904");
            m_date1904 = v == "1" || v == "true";
        } else if (xml.isElement("sheet")) {
            // The id is read from the transitional namespace first and then from the strict one.
            // The name and the id are appended together, so both lists stay parallel even when the
            // id is missing.
            QByteArray id = xml.attributeNs("id", REL_NS);
            if (id.isEmpty())
                id = xml.attributeNs("id", REL_NS_STRICT);
            m_sheetNames << QString::fromUtf8(xml.attribute("name"));
            m_sheetRelIds << QString::fromUtf8(id);
        }
    }
    if (rc < 0)
        return fail(xml.error());
    return {};
}

Result<> XlsxWorkbook::parseSharedStrings(const QByteArray &data, const QString &part)
{
    Xml xml = xmlFromMemory(data, part);
    int rc;
    // Each <si> becomes one entry in document order, so the index in a cell of type "s" is its
    // position here.
    while ((rc = xml.next()) == 1) {
        if (xml.isElement("si"))
            m_sharedStrings.append(cellText(xml, "si"));
    }
    if (rc < 0)
        return fail(xml.error());
    return {};
}

Result<> XlsxWorkbook::parseStyles(const QByteArray &data, const QString &part)
{
    QHash<int, QString> custom;
    QVector<int> xfIds;
    Xml xml = xmlFromMemory(data, part);
    bool inCellXfs = false;
    int rc;
    while ((rc = xml.next()) == 1) {
        // Collects custom formats by id, and each <xf> of cellXfs in order, whose position is the
        // cell's style number. <xf> elements outside cellXfs are not taken.
        if (xml.isElement("numFmt")) {
            custom.insert(xml.attribute("numFmtId").toInt(),
                          QString::fromUtf8(xml.attribute("formatCode")));
        } else if (xml.isElement("cellXfs")) {
            inCellXfs = !xml.isEmptyElement();
        } else if (xml.isEnd("cellXfs")) {
            inCellXfs = false;
        } else if (inCellXfs && xml.isElement("xf")) {
            // A missing numFmtId reads as 0, which is General.
            xfIds.append(xml.attribute("numFmtId").toInt());
        }
    }
    if (rc < 0)
        return fail(xml.error());

    // Each distinct numFmtId is built into a NumberFormat only once, and a custom code replaces
    // the built-in one with the same id. Example: xf ids 0, 14, 164, 14 give the formats General,
    // built-in 14 and custom 164, and m_xfFormat 0, 1, 2, 1.
    QHash<int, int> byId;
    m_formats = {NumberFormat()};
    byId.insert(0, 0);
    for (int id : std::as_const(xfIds)) {
        if (!byId.contains(id)) {
            const QString code = custom.contains(id) ? custom.value(id)
                                                     : NumberFormat::builtinCode(id);
            byId.insert(id, static_cast<int>(m_formats.size()));
            m_formats.append(NumberFormat(code));
        }
        m_xfFormat.append(byId.value(id));
    }
    return {};
}

SheetCell XlsxWorkbook::makeCell(const QByteArray &type,
                                 int style,
                                 bool hasValue,
                                 const QByteArray &value,
                                 const QString &inlineText,
                                 bool hasFormula) const
{
    SheetCell cell;
    // An inline string takes its text from <is>, whatever <v> holds.
    if (type == "inlineStr") {
        cell.kind = SheetCell::Kind::Text;
        cell.text = inlineText;
        return cell;
    }
    if (!hasValue) {
        // A formula saved without its result (written by a program that does not calculate).
        if (hasFormula)
            cell.kind = SheetCell::Kind::Unreadable;
        return cell;
    }
    // An index that is not a number or is out of range makes the cell Unreadable rather than empty
    // text.
    if (type == "s") {
        bool ok = false;
        const int index = value.trimmed().toInt(&ok);
        if (!ok || index < 0 || index >= m_sharedStrings.size()) {
            cell.kind = SheetCell::Kind::Unreadable;
            return cell;
        }
        cell.kind = SheetCell::Kind::Text;
        cell.text = m_sharedStrings.at(index);
    } else if (type == "str") {
        // The string result of a formula.
        cell.kind = SheetCell::Kind::Text;
        cell.text = QString::fromUtf8(value);
    } else if (type == "b") {
        // Only "1" is true; any other content reads as false.
        cell.kind = SheetCell::Kind::Boolean;
        cell.text = value.trimmed() == "1" ? u"VERDADEIRO"_s : u"FALSO"_s;
    } else if (type == "e") {
        cell.kind = SheetCell::Kind::Error;
        cell.text = QString::fromUtf8(value);
    } else if (type == "d") {
        // An ISO date stored as text. The value becomes days since 1899-12-30 whatever m_date1904
        // says, and the time of day is dropped: "1900-01-01T12:00:00" gives 2.
        const QDateTime when = QDateTime::fromString(QString::fromLatin1(value).trimmed(),
                                                     Qt::ISODate);
        const QDate day = when.isValid() ? when.date()
                                         : QDate::fromString(QString::fromLatin1(value).trimmed(),
                                                             Qt::ISODate);
        if (!day.isValid()) {
            cell.kind = SheetCell::Kind::Unreadable;
            return cell;
        }
        cell.kind = SheetCell::Kind::Number;
        cell.date = day;
        cell.value = static_cast<double>(QDate(1899, 12, 30).daysTo(day));
        cell.text = day.toString(u"dd/MM/yyyy"_s);
    } else {
        // Type "n" or no type: a number shown through its style's format, falling back to General
        // when the style number lies outside cellXfs. An empty <v/> fails the conversion and so
        // becomes Unreadable.
        bool ok = false;
        const double number = value.trimmed().toDouble(&ok);
        if (!ok) {
            cell.kind = SheetCell::Kind::Unreadable;
            return cell;
        }
        cell.kind = SheetCell::Kind::Number;
        cell.value = number;
        const NumberFormat &format = style >= 0 && style < m_xfFormat.size()
                                         ? m_formats.at(m_xfFormat.at(style))
                                         : m_formats.first();
        cell.text = format.format(number, m_date1904);
        if (format.isDate())
            cell.date = serialToDate(number, m_date1904);
    }
    return cell;
}

SheetCell XlsxWorkbook::readCell(Xml &xml) const
{
    // The attributes are read while the reader is still on <c>, before it moves into the children.
    const QByteArray type = xml.attribute("t");
    const QByteArray s = xml.attribute("s");
    const int style = s.isEmpty() ? 0 : s.toInt();
    bool hasValue = false;
    bool hasFormula = false;
    QByteArray value;
    QString inlineText;
    if (!xml.isEmptyElement()) {
        // Reads the children up to </c>. The text of <v> may arrive in several text nodes and is
        // joined. Only the presence of <f> matters, not its formula text.
        while (xml.next() == 1 && !xml.isEnd("c")) {
            if (xml.isElement("v")) {
                hasValue = true;
                if (!xml.isEmptyElement()) {
                    while (xml.next() == 1 && !xml.isEnd("v")) {
                        if (xml.isText())
                            value += xml.rawValue();
                    }
                }
            } else if (xml.isElement("f")) {
                hasFormula = true;
            } else if (xml.isElement("is")) {
                inlineText = cellText(xml, "is");
            }
        }
    }
    return makeCell(type, style, hasValue, value, inlineText, hasFormula);
}

// State for libxml2's read callback: the archive positioned at the sheet entry, the bytes
// delivered so far, and whether the size limit was hit.
struct SheetStream
{
    archive *a = nullptr;
    qint64 total = 0;
    bool tooBig = false;
};

// Returning -1 makes the XML reader report an error; tooBig lets streamSheet tell a size refusal
// apart from a damaged file.
int readSheet(void *context, char *buffer, int len)
{
    auto *stream = static_cast<SheetStream *>(context);
    const la_ssize_t got = archive_read_data(stream->a, buffer, static_cast<size_t>(len));
    if (got < 0)
        return -1;
    stream->total += got;
    if (stream->total > MAX_SHEET_BYTES) {
        stream->tooBig = true;
        return -1;
    }
    return static_cast<int>(got);
}

// The archive belongs to readRows(), which frees it, so closing the XML input does nothing.
int closeSheet(void *)
{
    return 0;
}

Result<> XlsxWorkbook::streamSheet(archive *a,
                                   const QVector<int> &columns,
                                   const std::function<bool(int, const QVector<SheetCell> &)> &onRow)
{
    SheetStream stream{a, 0, false};
    // The sheet is parsed straight from the archive entry, chunk by chunk.
    Xml xml(xmlReaderForIO(&readSheet, &closeSheet, &stream, nullptr, nullptr, XML_OPTIONS),
            m_sheetPart);
    if (!xml.ok())
        return fail(corrupt(m_sheetPart));

    int maxColumn = 0;
    for (int c : columns)
        maxColumn = qMax(maxColumn, c);
    // Where each wanted column goes in the row handed out (a column may be wanted twice).
    QVector<QVector<int>> slots(maxColumn + 1);
    // Example: columns {3, 1, 3} give slots[1] = {1} and slots[3] = {0, 2}. A column of 0 or below
    // gets no slot and stays Empty in every row.
    for (int i = 0; i < columns.size(); ++i) {
        if (columns.at(i) > 0)
            slots[columns.at(i)].append(i);
    }

    // Cleared so that a second readRows() does not add the areas twice.
    m_merged.clear();
    QVector<SheetCell> cells(columns.size());
    bool rowHasCells = false;
    int row = 0;
    int previousRow = 0;
    bool rowNumbered = true;
    int column = 0;
    bool stopped = false;
    // Hands out the gathered row only if a wanted cell had content and the caller has not stopped,
    // then clears the row for the next one.
    const auto flush = [&] {
        if (rowHasCells && !stopped && !onRow(row, cells))
            stopped = true;
        cells.fill(SheetCell());
        rowHasCells = false;
    };
    int rc = 1;
    bool standing = false; // skipping a cell left the reader on a node not yet looked at
    // After onRow() stops the run, parsing still goes on to the end, because <mergeCell> elements
    // follow the sheet data. Cells are stepped over unread from then on, so mergedRanges() stays
    // complete.
    for (;;) {
        if (!standing && (rc = xml.next()) != 1)
            break;
        standing = false;
        const int type = xml.type();
        if (type == XML_READER_TYPE_END_ELEMENT) {
            if (xml.is("row"))
                flush();
            continue;
        }
        if (type != XML_READER_TYPE_ELEMENT)
            continue;
        if (xml.is("row")) {
            const QByteArray r = xml.attribute("r");
            // A row without "r" follows the previous one. Numbers must rise strictly and stay
            // within Excel's limit, so a repeated, lower, zero or non-numeric "r" is refused.
            // Example: after row 5, a <row> without "r" becomes 6, while r="5" fails.
            const int number = r.isEmpty() ? row + 1 : r.toInt();
            if (number <= row || number > MAX_SHEET_ROWS)
                return fail(corrupt(u"linha %1 fora de ordem"_s.arg(number)));
            previousRow = row;
            row = number;
            // rowNumbered and previousRow let the row's first cell correct a guessed row number
            // below.
            rowNumbered = !r.isEmpty();
            column = 0;
            // <row/> produces no end node, so it is flushed here.
            if (xml.isEmptyElement())
                flush();
        } else if (xml.is("c")) {
            const QByteArray ref = xml.attribute("r");
            // A cell without "r" is taken as the one right after the row's previous cell.
            int refColumn = column + 1;
            int refRow = 0;
            if (!ref.isEmpty())
                parseReference(ref, refColumn, refRow);
            // A row written without its number takes the number of its first cell.
            if (refRow > 0 && refRow != row && !rowNumbered && column == 0 && refRow > previousRow)
                row = refRow;
            // Example: after row 3, a <row> without "r" is taken as 4, and if its first cell is
            // "C7" the row becomes 7. A reference with letters only (row 0) is accepted for the
            // current row. A column of 0 or -1, a row past the limit, or a row other than the
            // current one is refused.
            if (refColumn <= 0 || refRow < 0 || (refRow != 0 && refRow != row))
                return fail(corrupt(u"referência de célula inválida "_s + QString::fromLatin1(ref)));
            column = refColumn;
            // Skips cells in columns nobody asked for, and every cell once the caller has stopped.
            if (stopped || column > maxColumn || slots.at(column).isEmpty()) {
                // Columns nobody asked for are stepped over without reading their values.
                rc = xmlTextReaderNext(xml.reader());
                if (rc != 1)
                    break;
                // xmlTextReaderNext() already leaves the reader on the cell's next sibling, so the
                // loop must look at that node before reading again.
                standing = true;
                continue;
            }
            const SheetCell cell = readCell(xml);
            // Empty cells neither overwrite the slots nor mark the row as having content.
            if (cell.kind != SheetCell::Kind::Empty) {
                for (int slot : slots.at(column))
                    cells[slot] = cell;
                rowHasCells = true;
            }
        } else if (xml.is("mergeCell")) {
            // mergeCell refs are taken as they come; a malformed one yields 0 or -1 in its fields.
            m_merged.append(parseRange(xml.attribute("ref")));
        }
    }
    // Checked before rc, because a refusal by readSheet also shows up as a parse error.
    if (stream.tooBig)
        return fail(corrupt(m_sheetPart + u" grande demais"_s));
    if (rc < 0)
        return fail(xml.error());
    // Hands out anything still gathered; a row closed by its end tag has already been flushed.
    flush();
    return {};
}

Result<> XlsxWorkbook::readRows(const QVector<int> &columns,
                                const std::function<bool(int, const QVector<SheetCell> &)> &onRow)
{
    // A new archive reader on each call, because libarchive reads entries forward only, so the
    // sheet entry has to be found again from the start.
    auto zip = openZip(m_path);
    if (!zip)
        return fail(zip.error());
    archive_entry *entry = nullptr;
    int rc;
    while ((rc = archive_read_next_header(zip->get(), &entry)) == ARCHIVE_OK) {
        // Compared without regard to case, like the part lookups in load().
        if (entryName(entry).compare(m_sheetPart, Qt::CaseInsensitive) == 0)
            return streamSheet(zip->get(), columns, onRow);
        archive_read_data_skip(zip->get());
    }
    return fail(corrupt(u"falta a planilha "_s + m_sheetPart));
}

} // namespace

Result<std::unique_ptr<Workbook>> openXlsxWorkbook(const QString &path)
{
    // load() reads everything except the worksheet; the cells are streamed later by readRows().
    auto workbook = std::make_unique<XlsxWorkbook>(path);
    if (auto ok = workbook->load(); !ok)
        return fail(ok.error());
    return std::unique_ptr<Workbook>(std::move(workbook));
}

} // namespace audit
