/*
 * Read-only table over the branches that ListarEmpresas returns. reload replaces all rows in one
 * model reset, and data, headerData and rowOf read that same vector by row index.
 */
#include "companies/empresalistmodel.h"

using namespace Qt::StringLiterals;

namespace companies {

Result<> EmpresaListModel::reload(db::Database &db)
{
    auto rows = ListarEmpresas(db);
    // On a failed query the rows already shown stay as they were.
    if (!rows)
        return fail(rows.error());
    beginResetModel();
    m_rows = std::move(*rows);
    endResetModel();
    return {};
}

int EmpresaListModel::rowCount(const QModelIndex &parent) const
{
    // Child indexes have no rows, which keeps the model flat.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int EmpresaListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant EmpresaListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole))
        return {};
    // Rows come straight from m_rows, so the index row must be below rowCount.
    const Filial &f = m_rows.at(index.row());
    switch (index.column()) {
    case ColumnMF:
        return f.mf;
    case ColumnNome:
        return f.nome;
    case ColumnCnpj:
        return f.cnpj;
    default:
        return {};
    }
}

QVariant EmpresaListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case ColumnMF:
        return u"Matriz/Filial"_s;
    case ColumnNome:
        return u"Nome"_s;
    case ColumnCnpj:
        return u"CNPJ"_s;
    default:
        return {};
    }
}

int EmpresaListModel::rowOf(const FilialKey &key) const
{
    for (int i = 0; i < m_rows.size(); ++i) {
        // Searches linearly, matching both codes; a branch that the listing query filtered out
        // gives -1.
        if (m_rows.at(i).codigoEmpresa == key.codigoEmpresa && m_rows.at(i).codigo == key.codigo)
            return i;
    }
    return -1;
}

} // namespace companies
