/*
 * Lists TABNFEDESTINADAS rows for the received-summaries tab. The column table maps each Column
 * value, in the same order, to its field and header. AtualizarListaDestinadas builds the
 * FROM/WHERE text and its parameters from a DestinadasFilter and hands them to reload.
 */
#include "distribution/destinadaslistmodel.h"

using namespace Qt::StringLiterals;

namespace distribution {

namespace {

// clang-format off
const QVector<PagedListModel::ColumnSpec> COLUMNS = {
    {u"D.CHAVEACESSO",       u"Chave de Acesso"},
    {u"D.NOTAFISCAL",        u"Número NFe"},
    {u"D.CNPJ",              u"CNPJ Emitente"},
    {u"D.RAZAOSOCIAL",       u"Razão Social"},
    {u"D.IE",                u"IE"},
    {u"D.DATAEMISSAO",       u"Dt. Emissão"},
    {u"D.TOTALNOTA",         u"Valor Total"},
    {u"D.TIPOOPERACAO",      u"Tipo Operação"},
    {u"D.SITUACAONFE",       u"Situação"},
    {u"D.SITUACAOMANIFESTO", u"Manifesto"},
    {u"D.MOTIVO",            u"Motivo"},
    {u"D.NSU",               u"NSU"},
    {u"D.DATAINCLUSAO",      u"Dt. Inclusão"},
};
// clang-format on

} // namespace

// Rows come sorted by issue date, then by IDMASTER.
DestinadasListModel::DestinadasListModel(QObject *parent)
    : PagedListModel(COLUMNS,
                     u"D.DATAEMISSAO, D.IDMASTER"_s,
                     {},
                     u"Erro ao Atualizar Destinadas.\r"_s,
                     parent)
{}

Result<> DestinadasListModel::AtualizarListaDestinadas(const DestinadasFilter &filter)
{
    QString where = u" FROM TABNFEDESTINADAS D WHERE D.CODIGOEMPRESA = ? AND D.CODIGOFILIAL = ?"
                    u" AND D.DATAEMISSAO BETWEEN ? AND ?"_s;
    QVariantList params{filter.empresa, filter.filial, filter.emissaoInicial, filter.emissaoFinal};
    // Only indices from 0 up to just below the "Todas" value filter. manifesto is stored as it is,
    // while situacao is stored as index + 1: 2 "Canceladas" becomes SITUACAONFE 3.
    if (filter.manifesto >= 0 && filter.manifesto < DestinadasFilter::MANIFESTO_TODAS) {
        where += u" AND D.SITUACAOMANIFESTO = ?"_s;
        params << filter.manifesto;
    }
    if (filter.situacao >= 0 && filter.situacao < DestinadasFilter::SITUACAO_TODAS) {
        where += u" AND D.SITUACAONFE = ?"_s;
        params << filter.situacao + 1;
    }
    const QString numeros = filter.numeros.trimmed();
    if (!numeros.isEmpty()) {
        // The box takes a list of numbers; each one travels as a parameter of its own, and
        // anything that is not a number matches nothing.
        const QStringList parts = numeros.split(u',');
        if (parts.size() > MAX_NUMEROS)
            return failure(u"Informe no máximo %1 números de NF-e."_s.arg(MAX_NUMEROS));
        QStringList marks;
        for (const QString &part : parts) {
            bool ok = false;
            const int numero = part.trimmed().toInt(&ok);
            // Example: "12, 15" adds IN (?, ?) with 12 and 15. A part that is not a non-negative
            // number, as in "12,,15" or "12a", empties the list and returns success without
            // querying.
            if (!ok || numero < 0) {
                clear();
                return {};
            }
            marks << u"?"_s;
            params << numero;
        }
        where += u" AND D.NOTAFISCAL IN ("_s + marks.join(u", "_s) + u')';
    }
    return reload(where, params);
}

QVariant DestinadasListModel::display(int column, const QVariant &raw) const
{
    // Only the total is shown as money; every other column uses the base formatting.
    return column == TotalNota ? money(raw) : PagedListModel::display(column, raw);
}

} // namespace distribution
