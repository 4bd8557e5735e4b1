/*
 * Holds one result list for a view. setRows swaps in a whole run at once and recomputes the footer
 * totals, so totais() always matches rows(). data() answers from the same field functions the
 * exports use: the grid text, the raw value under RawRole, and right alignment for numeric
 * columns. chaves() turns a view's selection into access keys.
 */
#include "audit/auditmodel.h"

#include <QSet>

#include <algorithm>

namespace audit {

AuditTableModel::AuditTableModel(Lista lista, QObject *parent)
    : QAbstractTableModel(parent)
    , m_lista(lista)
    , m_columns(colunas(lista))
{}

void AuditTableModel::setRows(QVector<AuditRow> rows)
{
    // The model reset tells attached views that every row changed; the totals are recomputed
    // before it ends.
    beginResetModel();
    m_rows = std::move(rows);
    m_totais = somarTotais(m_rows);
    endResetModel();
}

QStringList AuditTableModel::chaves(const QModelIndexList &selection) const
{
    QVector<int> rows;
    // Indexes of another model are skipped, since their row numbers mean nothing here. A selection
    // holds one index per cell, so a row selected across nine columns appears nine times; the sort
    // and the seen set leave each key once, in row order.
    for (const QModelIndex &index : selection) {
        if (index.isValid() && index.model() == this)
            rows.append(index.row());
    }
    std::sort(rows.begin(), rows.end());
    QStringList out;
    QSet<QString> seen;
    for (int r : std::as_const(rows)) {
        const QString key = m_rows.at(r).chaveAcesso;
        if (!seen.contains(key)) {
            seen.insert(key);
            out << key;
        }
    }
    return out;
}

int AuditTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int AuditTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_columns.size());
}

QVariant AuditTableModel::data(const QModelIndex &index, int role) const
{
    // Row and column are checked against the current data, so an index left over from before
    // setRows gets an empty answer.
    if (!index.isValid() || index.row() >= m_rows.size() || index.column() >= m_columns.size())
        return {};
    const AuditRow &row = m_rows.at(index.row());
    const Campo campo = m_columns.at(index.column()).campo;
    switch (role) {
    case Qt::DisplayRole:
        return textoCampo(row, campo);
    case RawRole:
        return valorCampo(row, campo);
    case Qt::TextAlignmentRole:
        return campoNumerico(campo) ? QVariant(int(Qt::AlignRight | Qt::AlignVCenter)) : QVariant();
    default:
        return {};
    }
}

QVariant AuditTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0
        || section >= m_columns.size())
        return {};
    return m_columns.at(section).titulo;
}

} // namespace audit
