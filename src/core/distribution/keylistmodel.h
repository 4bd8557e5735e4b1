#pragma once

#include "common/result.h"

#include <QAbstractTableModel>
#include <QDate>
#include <QStringList>
#include <QVector>

namespace db {
class Database;
}

namespace distribution {

// What the "Consulta" page filters the key list by.
struct KeyListFilter
{
    enum class Modelo { NFe, CTe, NFCe, CFe, Ambos };

    int empresa = 0;
    int filial = 0;
    Modelo modelo = Modelo::Ambos;
    QDate inicio = {}; // first day of the initial month
    QDate fim = {};    // first day of the final month (the whole month is included)
    QString numeroDocumento = {};
    QString cnpjEmitente = {};
    bool naoCadNotaTransp = false; // hide keys whose only ledger rows were passed over
};

// The access-key list of a branch, read from the database in pages so that hundreds of
// thousands of keys stay responsive. Sorting and filtering happen in SQL; every value the user
// typed travels as a bound parameter.
class KeyListModel final : public QAbstractTableModel
{
    Q_OBJECT

public:
    // Columns, in the grid's order.
    enum Column {
        Download,
        CCe,
        NotaTransp,
        NumeroDocumento,
        ValorTotal,
        Doc,
        DataEmissao,
        DataSaida,
        SituacaoTexto,
        Situacao,
        ChaveAcesso,
        XCorrecao,
        NSeq,
        Serie,
        Data,
        MesAno,
        Mensagem,
        Nome,
        Cnpj,
        CnpjEmitente,
        CodigoChaveAcesso,
        CodigoEmpresa,
        Upload,
        UploadFtp,
        OrigemDoc,
        ProtocoloCiencia,
        Url,
        UrlParaDownload,
        CnpjTransportadora,
        Origem,
        ColumnCount
    };
    Q_ENUM(Column)

    static constexpr int PAGE_SIZE = 500;

    explicit KeyListModel(QObject *parent = nullptr);

    void setDatabase(db::Database *db) { m_db = db; }
    const KeyListFilter &filter() const { return m_filter; }

    // Rebuilds the list for the filter: the count, the total and the first page.
    [[nodiscard]] Result<> AtualizarListaChaves(const KeyListFilter &filter);
    [[nodiscard]] Result<> refresh() { return AtualizarListaChaves(m_filter); }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section,
                        Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    bool canFetchMore(const QModelIndex &parent) const override;
    void fetchMore(const QModelIndex &parent) override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    // The raw value of a row (loaded rows only).
    QVariant value(int row, Column column) const;
    // Whether a row is painted as a problem (cancelled, denied, out of period...).
    bool isFlagged(int row) const;

    // Footer: how many keys the filter matches and the sum of their totals.
    int totalRows() const { return m_totalRows; }
    double totalValue() const { return m_totalValue; }
    QString lastError() const { return m_lastError; }

    static QString situacaoTexto(const QVariant &situacao);

private:
    Result<> loadPage();

    db::Database *m_db = nullptr;
    KeyListFilter m_filter;
    QVector<QVariantList> m_rows;
    int m_totalRows = 0;
    double m_totalValue = 0;
    int m_sortColumn = -1;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
    QString m_lastError;
};

} // namespace distribution
