/*
 * Serves a database list to a grid one page at a time. reload counts the matching rows, together
 * with any aggregates set by setTotals, and loads the first page. The view then calls canFetchMore
 * and fetchMore, which append the next PAGE_SIZE rows through loadPage, using the FROM/WHERE text
 * and parameters kept from the last reload. sort stores the column and order and reloads, so the
 * database always does the ordering. setDatabase must be called before reload, which otherwise
 * fails. Errors are kept with the model's prefix for lastError().
 */
#include "distribution/pagedlistmodel.h"

#include "db/database.h"

#include <QDate>
#include <QDateTime>
#include <QLocale>

using namespace Qt::StringLiterals;

namespace distribution {

PagedListModel::PagedListModel(QVector<ColumnSpec> columns,
                               QString orderBy,
                               QSet<int> checkColumns,
                               QString errorPrefix,
                               QObject *parent)
    : QAbstractTableModel(parent)
    , m_columns(std::move(columns))
    , m_orderBy(std::move(orderBy))
    , m_checkColumns(std::move(checkColumns))
    , m_errorPrefix(std::move(errorPrefix))
{}

// Keeps the prefixed message for lastError() and returns the same text as the failure.
Result<> PagedListModel::failure(const QString &cause)
{
    m_lastError = m_errorPrefix + cause;
    return fail(m_lastError);
}

void PagedListModel::clear()
{
    // Emptying m_fromWhere turns loadPage into a no-op. With m_totalRows at 0, canFetchMore also
    // stays false until the next reload.
    beginResetModel();
    m_rows.clear();
    m_totalRows = 0;
    m_totals.clear();
    m_fromWhere.clear();
    m_params.clear();
    m_lastError.clear();
    endResetModel();
}

Result<> PagedListModel::reload(const QString &fromWhere, const QVariantList &params)
{
    // The old rows go first, so on any failure below the grid is left empty rather than showing
    // the previous list.
    clear();
    if (!m_db)
        return failure(u"Banco de dados não conectado."_s);
    // The aggregates share the count's statement, so they are computed over exactly the rows that
    // are counted.
    const QString aggregates = m_totalsSelect.isEmpty() ? QString() : u", "_s + m_totalsSelect;
    auto counted = m_db->query(u"SELECT COUNT(*)"_s + aggregates + fromWhere, params);
    if (!counted)
        return failure(counted.error());
    // The filter is kept only after the count succeeds, so a failed reload leaves loadPage with
    // nothing to read.
    m_fromWhere = fromWhere;
    m_params = params;
    m_totalRows = counted->value(0, 0).toInt();
    // Column 0 is the count; the rest of the first row, in setTotals order, becomes totals().
    m_totals = counted->isEmpty() ? QVariantList() : counted->row(0).mid(1);
    if (auto page = loadPage(); !page)
        return failure(page.error());
    return {};
}

Result<> PagedListModel::loadPage()
{
    if (!m_db || m_fromWhere.isEmpty())
        return {};
    QString sql = u"SELECT "_s;
    for (int c = 0; c < m_columns.size(); ++c) {
        if (c > 0)
            sql += u", "_s;
        sql += QString::fromUtf16(m_columns.at(c).select);
    }
    // fromWhere is appended with no separator, here and in the count, so it has to begin with a
    // space and its FROM clause.
    sql += m_fromWhere + u" ORDER BY "_s;
    // A user sort goes first and m_orderBy follows it as the tie-break. An out-of-range column,
    // such as the initial -1, sorts by m_orderBy alone.
    if (m_sortColumn >= 0 && m_sortColumn < m_columns.size()) {
        // A position in the select list: no text from outside reaches the statement.
        sql += QString::number(m_sortColumn + 1)
               + (m_sortOrder == Qt::AscendingOrder ? u" ASC, "_s : u" DESC, "_s);
    }
    sql += m_orderBy + u" ROWS ? TO ?"_s;
    QVariantList params = m_params;
    // The next page starts after the rows already held. With 500 loaded, ROWS 501 TO 1000 asks for
    // the 1-based rows 501 to 1000, both ends included.
    const int first = static_cast<int>(m_rows.size()) + 1;
    params << first << first + PAGE_SIZE - 1;
    auto rows = m_db->query(sql, params);
    if (!rows)
        return fail(rows.error());
    if (rows->isEmpty())
        return {};
    const int at = static_cast<int>(m_rows.size());
    beginInsertRows({}, at, at + rows->size() - 1);
    for (int i = 0; i < rows->size(); ++i)
        m_rows.append(rows->row(i));
    endInsertRows();
    return {};
}

int PagedListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int PagedListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_columns.size());
}

bool PagedListModel::canFetchMore(const QModelIndex &parent) const
{
    // More rows exist while fewer are loaded than the last reload counted. clear() and a failed
    // fetch both make this false.
    return !parent.isValid() && m_rows.size() < m_totalRows;
}

void PagedListModel::fetchMore(const QModelIndex &parent)
{
    if (parent.isValid())
        return;
    if (auto page = loadPage(); !page) {
        // The error is kept for lastError() because the view's fetchMore call has no way to
        // receive it.
        m_lastError = m_errorPrefix + page.error();
        // Stop asking: the view would otherwise retry on every scroll.
        m_totalRows = static_cast<int>(m_rows.size());
    }
}

void PagedListModel::sort(int column, Qt::SortOrder order)
{
    m_sortColumn = column;
    m_sortOrder = order;
    if (m_fromWhere.isEmpty())
        return;
    // Copies are needed because reload begins with clear(). That empties m_fromWhere and m_params,
    // which would otherwise erase the arguments reload was given by reference.
    const QString fromWhere = m_fromWhere;
    const QVariantList params = m_params;
    (void) reload(fromWhere, params);
}

QVariant PagedListModel::value(int row, int column) const
{
    if (row < 0 || row >= m_rows.size())
        return {};
    return m_rows.at(row).value(column);
}

QVariant PagedListModel::display(int, const QVariant &raw) const
{
    // Null stays empty rather than showing a default value of its type; subclasses override
    // display per column and may fall back to this.
    if (raw.isNull())
        return {};
    if (raw.typeId() == QMetaType::QDate)
        return raw.toDate().toString(u"dd/MM/yyyy"_s);
    if (raw.typeId() == QMetaType::QDateTime)
        return raw.toDateTime().toString(u"dd/MM/yyyy hh:mm:ss"_s);
    return raw;
}

QVariant PagedListModel::money(const QVariant &raw)
{
    if (raw.isNull())
        return {};
    // Uses the Brazilian Portuguese locale whatever the system locale is, with two decimals.
    return QString(
        u"R$ "_s + QLocale(QLocale::Portuguese, QLocale::Brazil).toString(raw.toDouble(), 'f', 2));
}

QVariant PagedListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const QVariant raw = m_rows.at(index.row()).value(index.column());
    const bool check = m_checkColumns.contains(index.column());
    // Check columns show only a box, and get no display text. The box is Checked when the stored
    // value is 1 and unchecked for anything else.
    if (role == Qt::CheckStateRole && check)
        return raw.toInt() == 1 ? Qt::Checked : Qt::Unchecked;
    // EditRole gives the unformatted value, e.g. a QDate rather than its dd/MM/yyyy text.
    if (role == Qt::EditRole)
        return raw;
    if (role != Qt::DisplayRole || check)
        return {};
    return display(index.column(), raw);
}

QVariant PagedListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0
        || section >= m_columns.size())
        return QAbstractTableModel::headerData(section, orientation, role);
    return QString::fromUtf16(m_columns.at(section).caption);
}

} // namespace distribution
