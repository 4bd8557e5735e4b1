/*
 * Table model over a snapshot of CertificateInfo rows taken from a CertificateStore on refresh.
 * Views read it through data and headerData, and the dialog reads the chosen row through
 * certificate(). A failed listing leaves the previous rows in place, while a successful one
 * replaces them all in one reset.
 */
#include "companies/certificatelistmodel.h"

using namespace Qt::StringLiterals;

namespace companies {

Result<QStringList> CertificateListModel::refresh(const CertificateStore &store)
{
    auto listing = store.list();
    if (!listing)
        return fail(listing.error());
    // The swap is wrapped in a model reset so attached views drop their old indexes and rows.
    beginResetModel();
    m_rows = listing->certificates;
    endResetModel();
    return listing->problems;
}

int CertificateListModel::rowCount(const QModelIndex &parent) const
{
    // A flat table: only the invisible root has rows, and a valid parent has none.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int CertificateListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant CertificateListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    const CertificateInfo &c = m_rows.at(index.row());
    // ExpiredRole answers for every column. The tooltip is given only on expired rows.
    if (role == ExpiredRole)
        return c.expired;
    if (role == Qt::ToolTipRole && c.expired)
        return u"Certificado vencido"_s;
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    case ColumnNome:
        return c.nome;
    case ColumnCnpj:
        return c.cnpj;
    case ColumnInicio:
        // Validity times are shown in local time as dates only. An expired row's end date gets "
        // (vencido)".
        return c.dataValidadeInicio.toLocalTime().toString(u"dd/MM/yyyy"_s);
    case ColumnVencimento: {
        const QString date = c.dataValidadeVencimento.toLocalTime().toString(u"dd/MM/yyyy"_s);
        return c.expired ? date + u" (vencido)"_s : date;
    }
    case ColumnSerial:
        return c.serial;
    default:
        return {};
    }
}

QVariant CertificateListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case ColumnNome:
        return u"Nome"_s;
    case ColumnCnpj:
        return u"CPF/CNPJ"_s;
    case ColumnInicio:
        return u"Dt. Inicial"_s;
    case ColumnVencimento:
        return u"Dt. Vencimento"_s;
    case ColumnSerial:
        return u"Número de Serie"_s;
    default:
        return {};
    }
}

} // namespace companies
