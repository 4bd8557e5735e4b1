#pragma once

#include "common/result.h"

#include <QAbstractTableModel>
#include <QSet>
#include <QVector>

namespace db {
class Database;
}

namespace distribution {

// A read-only list for a grid, read from the database in pages so that long lists open at once.
// Subclasses name the columns and build the FROM / WHERE part with bound parameters.
class PagedListModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    struct ColumnSpec
    {
        const char16_t *select;  // select-list expression
        const char16_t *caption; // grid header
    };

    static constexpr int PAGE_SIZE = 500;

    void setDatabase(db::Database *db) { m_db = db; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section,
                        Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    bool canFetchMore(const QModelIndex &parent) const override;
    void fetchMore(const QModelIndex &parent) override;
    // Sorting happens in SQL: the list is read again in the new order.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    // The raw value of a loaded row.
    QVariant value(int row, int column) const;
    // How many rows the last reload matched (loaded or not).
    int totalRows() const { return m_totalRows; }
    // The aggregates named by setTotals(), over every row the last reload matched.
    const QVariantList &totals() const { return m_totals; }
    QString lastError() const { return m_lastError; }

protected:
    // `orderBy` must end in a unique key so that pages neither skip nor repeat rows.
    PagedListModel(QVector<ColumnSpec> columns,
                   QString orderBy,
                   QSet<int> checkColumns,
                   QString errorPrefix,
                   QObject *parent);

    // Replaces the list: counts the rows of `fromWhere` and loads the first page. The error
    // carries the model's prefix.
    [[nodiscard]] Result<> reload(const QString &fromWhere, const QVariantList &params);
    // Empties the list without asking the database (a filter that cannot match anything).
    void clear();
    // Aggregates counted with the rows at each reload, e.g. "SUM(T.VALOR)".
    void setTotals(QString selectList) { m_totalsSelect = std::move(selectList); }
    [[nodiscard]] Result<> failure(const QString &cause);

    virtual QVariant display(int column, const QVariant &raw) const;
    // A money column as the grids show it ("R$ 1.234,50"); empty for null.
    static QVariant money(const QVariant &raw);

private:
    Result<> loadPage();

    db::Database *m_db = nullptr;
    QVector<ColumnSpec> m_columns;
    QString m_orderBy;
    QSet<int> m_checkColumns;
    QString m_errorPrefix;
    QString m_fromWhere;
    QVariantList m_params;
    QVector<QVariantList> m_rows;
    int m_totalRows = 0;
    QString m_totalsSelect;
    QVariantList m_totals;
    int m_sortColumn = -1;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
    QString m_lastError;
};

} // namespace distribution
