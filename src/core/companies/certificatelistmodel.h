#pragma once

#include "common/result.h"
#include "companies/certificatestore.h"

#include <QAbstractTableModel>

namespace companies {

// The list of the certificate selection dialog. Expired certificates stay in the list, marked.
class CertificateListModel final : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column {
        ColumnNome,
        ColumnCnpj,
        ColumnInicio,
        ColumnVencimento,
        ColumnSerial,
        ColumnCount
    };
    enum Role { ExpiredRole = Qt::UserRole + 1 };

    using QAbstractTableModel::QAbstractTableModel;

    // Replaces the list with the store's certificates; returns the store's problems (unreadable
    // files) for the caller to show.
    [[nodiscard]] Result<QStringList> refresh(const CertificateStore &store);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    const CertificateInfo &certificate(int row) const { return m_rows.at(row); }

private:
    QVector<CertificateInfo> m_rows;
};

} // namespace companies
