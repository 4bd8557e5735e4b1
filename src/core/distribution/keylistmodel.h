#pragma once

#include "common/result.h"
#include "distribution/keylistfilter.h"
#include "distribution/pagedlistmodel.h"

#include <QDate>

namespace distribution {

// The access-key list of a branch, read from the database in pages so that hundreds of
// thousands of keys stay responsive. Sorting and filtering happen in SQL; every value the user
// typed travels as a bound parameter.
class KeyListModel final : public PagedListModel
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

    explicit KeyListModel(QObject *parent = nullptr);

    const KeyListFilter &filter() const { return m_filter; }

    // Rebuilds the list for the filter: the count, the total and the first page.
    [[nodiscard]] Result<> AtualizarListaChaves(const KeyListFilter &filter);
    [[nodiscard]] Result<> refresh() { return AtualizarListaChaves(m_filter); }

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    using PagedListModel::value;
    // The raw value of a row (loaded rows only).
    QVariant value(int row, Column column) const { return PagedListModel::value(row, column); }
    // Whether a row is painted as a problem (cancelled, denied, out of period...).
    bool isFlagged(int row) const;
    // Footer: the sum of the totals of every key the filter matches.
    double totalValue() const { return totals().value(0).toDouble(); }

    static QString situacaoTexto(const QVariant &situacao);

protected:
    QVariant display(int column, const QVariant &raw) const override;

private:
    KeyListFilter m_filter;
};

} // namespace distribution
