#pragma once

#include "common/result.h"
#include "companies/registry.h"

#include <QAbstractTableModel>

namespace companies {

// The company box of the main window: "Matriz/Filial", "Nome", "CNPJ" over ListarEmpresas.
class EmpresaListModel final : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column { ColumnMF, ColumnNome, ColumnCnpj, ColumnCount };

    using QAbstractTableModel::QAbstractTableModel;

    [[nodiscard]] Result<> reload(db::Database &db);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    const Filial &filial(int row) const { return m_rows.at(row); }
    // The row of a branch, -1 when it is not listed (hidden, or without CNPJ).
    int rowOf(const FilialKey &key) const;

private:
    QVector<Filial> m_rows;
};

} // namespace companies
