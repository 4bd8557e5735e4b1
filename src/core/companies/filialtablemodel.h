#pragma once

#include "common/result.h"
#include "companies/registry.h"

#include <QAbstractTableModel>

namespace companies {

// The grid of the branch registry: every TABFILIAL row, edited in place, one row stored at a
// time. The last line is the new-row line; rows are never deleted.
class FilialTableModel final : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column {
        ColumnMatriz,
        ColumnCodigo,
        ColumnCnpj,
        ColumnNome,
        ColumnFantasia,
        ColumnUf,
        ColumnStatus,
        ColumnCertificado,
        ColumnSenha,
        ColumnVisivel,
        ColumnCount
    };

    using QAbstractTableModel::QAbstractTableModel;

    // "ATIVO", "INATIVO", "CONTRATO ENCERRADO", "EXTINTA" for STATUSEMPRESA 0..3.
    static QStringList statusTexts();
    static QString newRowText();

    [[nodiscard]] Result<> load(db::Database &db);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    bool isNewRowLine(int row) const { return row == m_entries.size(); }
    // Adds an empty branch above the new-row line and returns its row.
    int appendNewRow();
    bool isDirty(int row) const;
    bool isNew(int row) const;
    const Filial &filial(int row) const { return m_entries.at(row).data; }

    // Puts a certificate serial into the row (stored with the row's next save).
    void setSerial(int row, const QString &serial);

    // Validates and stores the row; on success the row shows what was stored.
    [[nodiscard]] SaveResult submitRow(db::Database &db, int row);
    // Drops the row's pending changes; a new row disappears.
    void revertRow(int row);

private:
    struct Entry
    {
        Filial data;
        Filial saved;
        std::optional<FilialKey> original; // empty until the row is stored
        bool dirty = false;
    };

    void markChanged(int row, int column);

    QVector<Entry> m_entries;
};

} // namespace companies
