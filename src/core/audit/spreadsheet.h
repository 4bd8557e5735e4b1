#pragma once

#include "common/result.h"

#include <QDate>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <memory>

namespace audit {

// One cell of a worksheet as its reader gives it.
struct SheetCell
{
    enum class Kind {
        Empty,
        Text,
        Number, // `value` holds it; `date` is set when its format shows a date
        Boolean,
        Error,      // "#N/D" and friends
        Unreadable, // a formula whose value the file does not carry (or the reader cannot read)
    };
    Kind kind = Kind::Empty;
    QString text = {}; // as a user sees it in a Brazilian installation
    double value = 0;
    QDate date = {};

    bool isBlank() const
    {
        return kind == Kind::Empty || (kind == Kind::Text && text.trimmed().isEmpty());
    }
};

// A merged area, 1-based and inclusive.
struct MergedRange
{
    int firstRow = 0;
    int lastRow = 0;
    int firstColumn = 0;
    int lastColumn = 0;
};

// A workbook opened for reading its first worksheet, the one a user sees first in the tab order.
class Workbook
{
public:
    virtual ~Workbook() = default;

    virtual QStringList sheetNames() const = 0;
    QString firstSheet() const
    {
        const QStringList names = sheetNames();
        return names.isEmpty() ? QString() : names.first();
    }

    // Streams the first worksheet's rows in ascending order, each with the cells of `columns`
    // (1-based) in that order; rows without any of those cells may be left out. `onRow` returns
    // false to stop early. The rows are read from the file once per call.
    [[nodiscard]] virtual Result<> readRows(
        const QVector<int> &columns,
        const std::function<bool(int row, const QVector<SheetCell> &cells)> &onRow)
        = 0;

    // The first worksheet's merged areas (complete once readRows() has read the whole sheet).
    virtual QVector<MergedRange> mergedRanges() const = 0;
};

// Opens a workbook by its content, whatever its extension says: an Office Open XML workbook
// (.xlsx) or an Excel 97-2003 one (.xls). Files of any other kind, password-protected and
// damaged workbooks are refused with a message that says which.
[[nodiscard]] Result<std::unique_ptr<Workbook>> openWorkbook(const QString &path);

// Excel's sheet limits.
inline constexpr int MAX_SHEET_ROWS = 1048576;
inline constexpr int MAX_SHEET_COLUMNS = 16384;

// "A", "B" ... "XFD" for 1-based column numbers.
QString columnLetters(int column);

} // namespace audit
