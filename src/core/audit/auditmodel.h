#pragma once

#include "audit/auditlists.h"

#include <QAbstractTableModel>
#include <QModelIndexList>
#include <QStringList>

namespace audit {

// One result list for a grid: the rows of a run, the list's columns and captions, the footer
// totals. The same rows the headless command exports.
class AuditTableModel final : public QAbstractTableModel
{
    Q_OBJECT

public:
    // The raw value of a cell (int, double, QDate, QString), for sorting and exports.
    static constexpr int RawRole = Qt::UserRole + 1;

    explicit AuditTableModel(Lista lista, QObject *parent = nullptr);

    Lista lista() const { return m_lista; }
    const QVector<Coluna> &columns() const { return m_columns; }
    const QVector<AuditRow> &rows() const { return m_rows; }
    Totais totais() const { return m_totais; }

    void setRows(QVector<AuditRow> rows);
    void clear() { setRows({}); }

    // The keys of the selected rows, each once, in row order ("Importar ChaveAcesso",
    // "Exportar XML").
    QStringList chaves(const QModelIndexList &selection) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    Lista m_lista;
    QVector<Coluna> m_columns;
    QVector<AuditRow> m_rows;
    Totais m_totais;
};

} // namespace audit
