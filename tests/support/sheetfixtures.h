#pragma once

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QString>
#include <QVariant>
#include <QVector>

namespace testsupport {

// A formula cell: its text and the value a spreadsheet program saved with it (none: the file
// carries no value, as programs that do not calculate write them).
struct FixtureFormula
{
    QString formula;
    QVariant cached = {};
};

// One worksheet of a fixture workbook. Row i of `rows` is sheet row i + 1; a cell is a QString
// (text), an int or double (number), a QDate (date shown dd/mm/yyyy), a FixtureFormula, or null
// (blank). Sparse rows far down the sheet go in `farRows` (sheet row -> cells).
struct FixtureSheet
{
    QString name = QStringLiteral("Notas");
    QVector<QVariantList> rows = {};
    QMap<int, QVariantList> farRows = {};
    QStringList merged = {};         // "A3:A4"
    QMap<int, QString> formats = {}; // 1-based column -> number format of its numeric cells
};

// An .xlsx workbook written by libxlsxwriter.
bool writeXlsx(const QString &path, const QVector<FixtureSheet> &sheets);

// A zip of the given parts (name -> bytes), for hand-made Office Open XML files.
bool writeZip(const QString &path, const QMap<QString, QByteArray> &parts);

// An OLE2 compound file holding the given streams (each padded by the caller to 4096 bytes or
// more, so that no mini stream is needed).
QByteArray compoundFile(const QMap<QString, QByteArray> &streams);

// An Excel 97-2003 (.xls, BIFF8) workbook with the given sheets; the first sheet's cells as in
// FixtureSheet (formulas are written with their cached number). `encrypted` adds the record
// that marks a password-protected workbook.
QByteArray xlsWorkbook(const QVector<FixtureSheet> &sheets, bool encrypted = false);

} // namespace testsupport

Q_DECLARE_METATYPE(testsupport::FixtureFormula)
