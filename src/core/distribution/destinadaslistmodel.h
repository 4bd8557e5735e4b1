#pragma once

#include "distribution/pagedlistmodel.h"

#include <QDate>
#include <QString>

namespace distribution {

// What the received-summaries tab filters TABNFEDESTINADAS by.
struct DestinadasFilter
{
    static constexpr int MANIFESTO_TODAS = 5; // "5 - Todas"
    static constexpr int SITUACAO_TODAS = 3;  // "4 - Todas"

    int empresa = 0;
    int filial = 0;
    QDate emissaoInicial = {};
    QDate emissaoFinal = {};
    // Index of "Manifesto": 0 "Sem Manifesto" .. 4 "Ciência" match SITUACAOMANIFESTO.
    int manifesto = MANIFESTO_TODAS;
    // Index of "Situação": 0 "Autorizadas", 1 "Denegadas", 2 "Canceladas" match SITUACAONFE 1..3.
    int situacao = SITUACAO_TODAS;
    // "Número NFe": document numbers separated by commas.
    QString numeros = {};
};

// The NF-e summaries received for a branch (TABNFEDESTINADAS), newest issue date last.
class DestinadasListModel final : public PagedListModel
{
    Q_OBJECT

public:
    enum Column {
        ChaveAcesso,
        NotaFiscal,
        Cnpj,
        RazaoSocial,
        Ie,
        DataEmissao,
        TotalNota,
        TipoOperacao,
        SituacaoNfe,
        SituacaoManifesto,
        Motivo,
        Nsu,
        DataInclusao,
        ColumnCount
    };

    // The most numbers "Número NFe" may list.
    static constexpr int MAX_NUMEROS = 1000;

    explicit DestinadasListModel(QObject *parent = nullptr);

    // Errors read "Erro ao Atualizar Destinadas.\r" + cause.
    [[nodiscard]] Result<> AtualizarListaDestinadas(const DestinadasFilter &filter);

protected:
    QVariant display(int column, const QVariant &raw) const override;
};

} // namespace distribution
