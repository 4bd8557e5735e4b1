/*
 * Tests how audit::openWorkbook opens workbooks and how Workbook::readRows returns their cells.
 * Each test writes a file into the shared temporary folder, opens it, then reads the chosen
 * columns through a callback that gets one row at a time. The cells in each row follow the order
 * of the columns asked for. Formatted cells come back as their displayed text, and formulas as
 * their cached results. Files that are not workbooks, or that have broken parts, must fail with a
 * Portuguese message; the tests check only a fragment of that message.
 */
#include "audit/spreadsheet.h"
#include "support/sheetfixtures.h"
#include "support/testutil.h"

#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using testsupport::FixtureFormula;
using testsupport::FixtureSheet;
using Kind = audit::SheetCell::Kind;

namespace {

// One callback call as seen by the test: the sheet's row number and the cells in the order the
// columns were asked for.
struct ReadRow
{
    int row;
    QVector<audit::SheetCell> cells;
};

// Gathers every row by returning true from the callback each time. On failure it only warns and
// returns the rows gathered so far, so a test fails on the counts that follow, with the reader's
// message in the log.
QVector<ReadRow> readAll(audit::Workbook &book, const QVector<int> &columns)
{
    QVector<ReadRow> out;
    auto done = book.readRows(columns, [&](int row, const QVector<audit::SheetCell> &cells) {
        out.append({row, cells});
        return true;
    });
    if (!done)
        qWarning("%s", qPrintable(done.error()));
    return out;
}

// Wraps a formula's text and its cached result for the fixture writer; the reader is expected to
// hand back the cached result, never the formula text.
QVariant formula(const QString &text, const QVariant &cached)
{
    return QVariant::fromValue(FixtureFormula{text, cached});
}

// The smallest Office Open XML workbook around a hand-written sheet.
QMap<QString, QByteArray> handMadeXlsx(const QByteArray &sheetXml)
{
    // The keys are the paths of the zip entries. The workbook names a single sheet "Dados", which
    // rId1 links to worksheets/sheet1.xml. Tests can therefore swap in their own sheet XML, or
    // edit the relationship type, as refusesBrokenWorkbookParts does.
    return {
        {u"[Content_Types].xml"_s,
         "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/"
         "content-types\"/>"},
        {u"_rels/.rels"_s,
         "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/"
         "2006/relationships\"><Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/"
         "officeDocument/2006/relationships/officeDocument\" Target=\"xl/workbook.xml\"/>"
         "</Relationships>"},
        {u"xl/workbook.xml"_s,
         "<?xml version=\"1.0\"?><workbook xmlns=\"http://schemas.openxmlformats.org/"
         "spreadsheetml/2006/main\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/"
         "2006/relationships\"><sheets><sheet name=\"Dados\" sheetId=\"1\" r:id=\"rId1\"/>"
         "</sheets></workbook>"},
        {u"xl/_rels/workbook.xml.rels"_s,
         "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/"
         "2006/relationships\"><Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/"
         "officeDocument/2006/relationships/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
         "</Relationships>"},
        {u"xl/worksheets/sheet1.xml"_s, sheetXml},
    };
}

} // namespace

// All tests share m_dir, so a file name reused across data rows, such as bad.xlsx, is overwritten
// each time.
class tst_Spreadsheet final : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    QString path(const QString &name) const { return m_dir.filePath(name); }

private Q_SLOTS:
    void readsAnXlsxAsDisplayed()
    {
        FixtureSheet sheet;
        sheet.rows = {
            {u"CNPJ"_s, u"Número"_s, u"Emissão"_s, u"Total"_s},
            {1234567000189.0, 42, QDate(2024, 3, 5), 1234.5},
            {u"Avião & Cia"_s, formula(u"=1+1"_s, 2), formula(u"=\"a\"&\"b\""_s, u"ab"_s), 0.1},
        };
        // A lone row far below the others, to check that sparse rows keep their real row number.
        sheet.farRows = {{5000, {u"último"_s}}};
        // Formats keyed by column number. Column 1 pads 1234567000189 (13 digits) to the 14-digit
        // "01234567000189". Column 4 turns 1234.5 into "1.234,50", with a dot for thousands and a
        // comma for decimals.
        sheet.formats = {{1, u"00000000000000"_s}, {4, u"#,##0.00"_s}};
        // B5:C6 should come back as firstRow 5 and lastColumn 3, since column C is the third.
        sheet.merged = {u"B5:C6"_s};
        FixtureSheet second;
        second.name = u"Resumo"_s;
        second.rows = {{u"x"_s}};
        // The second sheet is there only for sheetNames; the first sheet keeps its default name,
        // which the comparison below expects to be "Notas".
        QVERIFY(testsupport::writeXlsx(path(u"a.xlsx"_s), {sheet, second}));

        auto book = audit::openWorkbook(path(u"a.xlsx"_s));
        QVERIFY_RESULT(book);
        QCOMPARE((*book)->sheetNames(), (QStringList{u"Notas"_s, u"Resumo"_s}));
        // Columns in the order asked, one of them twice; rows without any of them left out.
        const auto rows = readAll(**book, {4, 1, 3, 1});
        // Rows 1, 2, 3 and 5000 each hold at least one of the asked columns. Row 5000 has only
        // column 1 and still counts.
        QCOMPARE(rows.size(), 4);
        QCOMPARE(rows.at(0).row, 1);
        QCOMPARE(rows.at(0).cells.at(0).text, u"Total"_s);

        // With columns {4, 1, 3, 1}, index 0 is Total, 1 and 3 are both column 1, and 2 is the
        // date, shown as dd/MM/yyyy.
        const auto &data = rows.at(1).cells;
        QCOMPARE(data.at(0).kind, Kind::Number);
        QCOMPARE(data.at(0).text, u"1.234,50"_s);
        QCOMPARE(data.at(0).value, 1234.5);
        QCOMPARE(data.at(1).text, u"01234567000189"_s);
        QCOMPARE(data.at(3).text, u"01234567000189"_s);
        QCOMPARE(data.at(2).text, u"05/03/2024"_s);
        QCOMPARE(data.at(2).date, QDate(2024, 3, 5));

        const auto &third = rows.at(2).cells;
        // The accent and the ampersand must survive the round trip through the sheet's XML
        // unchanged.
        QCOMPARE(third.at(1).text, u"Avião & Cia"_s);
        QCOMPARE(third.at(2).kind, Kind::Text); // the cached result of a text formula
        QCOMPARE(third.at(2).text, u"ab"_s);
        // Column 4's format also applies to 0.1, which gives "0,10".
        QCOMPARE(third.at(0).text, u"0,10"_s);

        // In row 5000 only column 1 is filled, at index 1 of the asked order.
        QCOMPARE(rows.at(3).row, 5000);
        QCOMPARE(rows.at(3).cells.at(1).text, u"último"_s);
        const auto merged = (*book)->mergedRanges();
        QCOMPARE(merged.size(), 1);
        QCOMPARE(merged.first().firstRow, 5);
        QCOMPARE(merged.first().lastColumn, 3);

        // Reading again gives the same rows; stopping early is honoured.
        int seen = 0;
        // The callback returns true on the first call (1 < 2) and false on the second (2 < 2).
        // Reading stops there, yet readRows still reports success.
        QVERIFY_RESULT((*book)->readRows({1}, [&](int, const QVector<audit::SheetCell> &) {
            return ++seen < 2;
        }));
        QCOMPARE(seen, 2);
    }

    void formulasWithoutTheirValueAreUnreadable()
    {
        // Inline strings, cells without references, a formula saved without its result.
        const QByteArray sheet
            = "<?xml version=\"1.0\"?><worksheet xmlns=\"http://schemas.openxmlformats.org/"
              "spreadsheetml/2006/main\"><sheetData>"
              "<row r=\"2\"><c t=\"inlineStr\"><is><t>12345678000195</t></is></c>"
              "<c><f>SUM(X1:X9)</f></c><c t=\"b\"><v>1</v></c></row>"
              "<row><c r=\"A4\" t=\"inlineStr\"><is><r><t>a</t></r><r><t>b</t></r>"
              "<rPh><t>x</t></rPh></is></c><c r=\"C4\" t=\"e\"><v>#N/A</v></c></row>"
              "</sheetData><mergeCells count=\"1\"><mergeCell ref=\"A10:B10\"/></mergeCells>"
              "</worksheet>";
        QVERIFY(testsupport::writeZip(path(u"hand.xlsx"_s), handMadeXlsx(sheet)));
        auto book = audit::openWorkbook(path(u"hand.xlsx"_s));
        QVERIFY_RESULT(book);
        // The first sheet's name comes from workbook.xml, not from the part's file name.
        QCOMPARE((*book)->firstSheet(), u"Dados"_s);
        const auto rows = readAll(**book, {1, 2, 3});
        // Only rows 2 and 4 exist; merge cells add no rows.
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows.at(0).row, 2);
        QCOMPARE(rows.at(0).cells.at(0).text, u"12345678000195"_s);
        // The cells in row 2 have no r attribute, so they take columns A, B and C by position. B
        // is a formula with no saved value, which must be Unreadable rather than empty.
        QCOMPARE(rows.at(0).cells.at(1).kind, Kind::Unreadable);
        // A boolean cell holding 1 is shown as the Portuguese word for true.
        QCOMPARE(rows.at(0).cells.at(2).text, u"VERDADEIRO"_s);
        QCOMPARE(rows.at(1).row, 4); // a row without its number takes its cells' number
        // Rich-text runs are joined as "ab", and the phonetic rPh text is left out.
        QCOMPARE(rows.at(1).cells.at(0).text, u"ab"_s);
        // A cell of type "e" is an Error, not text.
        QCOMPARE(rows.at(1).cells.at(2).kind, Kind::Error);
        QCOMPARE((*book)->mergedRanges().size(), 1);
    }

    // Does the same with the old binary format, built by the fixture's xls writer.
    void readsAnXls()
    {
        FixtureSheet sheet;
        sheet.rows = {
            {u"CNPJ"_s, u"Número"_s, u"Emissão"_s},
            {u"12345678000195"_s, 42, QDate(2024, 3, 5)},
            {u"Ação"_s, formula(u"=1"_s, 7), 1.5},
        };
        sheet.merged = {u"A6:A7"_s};
        FixtureSheet second;
        second.name = u"Outra"_s;
        testsupport::writeFile(path(u"a.xls"_s), testsupport::xlsWorkbook({sheet, second}));

        auto book = audit::openWorkbook(path(u"a.xls"_s));
        QVERIFY_RESULT(book);
        QCOMPARE((*book)->sheetNames(), (QStringList{u"Notas"_s, u"Outra"_s}));
        const auto rows = readAll(**book, {1, 2, 3});
        // Header, data and the formula row: three rows.
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows.at(1).cells.at(0).text, u"12345678000195"_s);
        QCOMPARE(rows.at(1).cells.at(1).value, 42.0);
        QCOMPARE(rows.at(1).cells.at(2).date, QDate(2024, 3, 5));
        QCOMPARE(rows.at(1).cells.at(2).text, u"05/03/2024"_s);
        QCOMPARE(rows.at(2).cells.at(0).text, u"Ação"_s);
        // The old format's reader cannot give a formula's value: never taken as empty.
        QCOMPARE(rows.at(2).cells.at(1).kind, Kind::Unreadable);
        // 1.5 has no number format, so it shows with a comma decimal and no padded decimals.
        QCOMPARE(rows.at(2).cells.at(2).text, u"1,5"_s);
        QCOMPARE((*book)->mergedRanges().size(), 1);
        // A6:A7 ends on row 7.
        QCOMPARE((*book)->mergedRanges().first().lastRow, 7);
    }

    // Each row pairs some file content with a fragment of the expected error. The test checks only
    // that the message contains the fragment.
    void refusesWhatIsNotAWorkbook_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("message");

        QTest::newRow("empty") << QByteArray() << u"está vazio"_s;
        QTest::newRow("csv renamed")
            << QByteArray("CNPJ;Numero;Valor\r\n12345678000195;1;10,00\r\n")
            << u"é um arquivo de texto (um CSV"_s;
        // The length is given because the leading zero byte would end a C string.
        QTest::newRow("binary") << QByteArray("\x00\x01\x02\x03garbage", 11)
                                << u"não é uma planilha do Excel (.xlsx ou .xls)"_s;
        QTest::newRow("truncated zip")
            << QByteArray("PK\x03\x04\x14\x00\x00\x00", 8) << u"danificada"_s;
        // A compound file holding EncryptionInfo and EncryptedPackage streams is how a
        // password-protected xlsx is stored.
        QTest::newRow("encrypted xlsx")
            << testsupport::compoundFile({{u"EncryptionInfo"_s, QByteArray(4096, 'i')},
                                          {u"EncryptedPackage"_s, QByteArray(8192, 'p')}})
            << u"protegida por senha"_s;
        // A compound file with only a WordDocument stream: a container of the right kind that
        // holds no workbook.
        QTest::newRow("word document")
            << testsupport::compoundFile({{u"WordDocument"_s, QByteArray(4096, 'w')}})
            << u"não uma planilha do Excel"_s;
        FixtureSheet sheet;
        sheet.rows = {{u"a"_s}};
        // The extra true argument asks the fixture writer for a password-protected xls, as the row
        // name says.
        QTest::newRow("encrypted xls")
            << testsupport::xlsWorkbook({sheet}, true) << u"protegida por senha"_s;
        QByteArray broken = testsupport::xlsWorkbook({sheet});
        // Cutting the file to 1500 bytes keeps the old format's header but loses its streams.
        broken.truncate(1500);
        QTest::newRow("truncated xls") << broken << u"danificado"_s;
    }

    void refusesWhatIsNotAWorkbook()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, message);
        // Every row is written as bad.xlsx, so the content decides the outcome, not the extension.
        const QString file = testsupport::writeFile(path(u"bad.xlsx"_s), content);
        auto book = audit::openWorkbook(file);
        QVERIFY(!book);
        QVERIFY2(book.error().contains(message), qPrintable(book.error()));
    }

    void refusesBrokenWorkbookParts()
    {
        // A zip that is no workbook, and a workbook whose first sheet is a chart.
        QVERIFY(testsupport::writeZip(path(u"odf.xlsx"_s),
                                      {{u"mimetype"_s, "application/vnd.oasis"},
                                       {u"content.xml"_s, "<x/>"}}));
        // A zip with a mimetype entry must be named as an .ods file, not called damaged.
        auto odf = audit::openWorkbook(path(u"odf.xlsx"_s));
        QVERIFY(!odf);
        QVERIFY2(odf.error().contains(u".ods"_s), qPrintable(odf.error()));

        // The sheet XML stops in the middle of a cell. Opening still succeeds; the error only
        // comes from readRows, and it names the broken part.
        auto parts = handMadeXlsx("<worksheet><sheetData><row r=\"1\"><c r=\"A1\"><v>1</v>");
        QVERIFY(testsupport::writeZip(path(u"cut.xlsx"_s), parts));
        auto cut = audit::openWorkbook(path(u"cut.xlsx"_s));
        QVERIFY_RESULT(cut);
        auto read = (*cut)->readRows({1},
                                     [](int, const QVector<audit::SheetCell> &) { return true; });
        QVERIFY(!read);
        QVERIFY2(read.error().contains(u"sheet1.xml"_s), qPrintable(read.error()));

        // Changing the relationship type to chartsheet makes opening fail at once, because the
        // first sheet is then a chart.
        parts[u"xl/_rels/workbook.xml.rels"_s].replace("/worksheet\"", "/chartsheet\"");
        QVERIFY(testsupport::writeZip(path(u"chart.xlsx"_s), parts));
        auto chart = audit::openWorkbook(path(u"chart.xlsx"_s));
        QVERIFY(!chart);
        QVERIFY2(chart.error().contains(u"é um gráfico"_s), qPrintable(chart.error()));
    }
};

QTEST_GUILESS_MAIN(tst_Spreadsheet)
#include "tst_spreadsheet.moc"
