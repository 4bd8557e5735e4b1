/*
 * Presents the access-key list of one company and branch as a paged grid read from the database.
 * COLUMNS gives the select expression and caption of each Column, and whereFor turns a
 * KeyListFilter into the FROM/WHERE text with its bound values in placeholder order.
 * AtualizarListaChaves keeps the filter and hands that text to the PagedListModel base's reload.
 * Reading rows goes through the base; data and display only add right alignment and turn raw codes
 * into readable text.
 */
#include "distribution/keylistmodel.h"

using namespace Qt::StringLiterals;

namespace distribution {

namespace {

// clang-format off
// One select-list entry per column, in the Column order, with its grid caption.
const QVector<PagedListModel::ColumnSpec> COLUMNS = {
    {u"LC.DOWNLOAD", u"Download"},
    {u"LC.CCEPOSSUI", u"CCe"},
    {u"LC.NOTATRANSP", u"Nota Transp."},
    {u"LC.NUMERODOCUMENTO", u"Nº Doc."},
    {u"LC.VALORTOTAL", u"Valor Total"},
    {u"CASE LEFT(RIGHT(LC.CHAVEACESSO, 24), 2) WHEN '55' THEN 'NFe' WHEN '57' THEN 'CTe' WHEN '65' THEN 'NFCe' WHEN '59' THEN 'CFe' END", u"NFe/CTe/NFCe"},
    {u"LC.DATAEMISSAO", u"Dt. Emissão"},
    {u"LC.DATASAIDA", u"Dt. Saída"},
    {u"LC.SITUACAO", u"Situação"},
    {u"LC.SITUACAO", u"Situação cstat"},
    {u"LC.CHAVEACESSO", u"Chave de Acesso"},
    {u"(SELECT FIRST 1 C.XCORRECAO FROM TABCARTADECORRECAONFE C WHERE C.CHAVEACESSO = LC.CHAVEACESSO ORDER BY C.NSEQ DESC)", u"Carta de Correção"},
    {u"(SELECT MAX(C.NSEQ) FROM TABCARTADECORRECAONFE C WHERE C.CHAVEACESSO = LC.CHAVEACESSO)", u"Nº. Seq. CCe"},
    {u"LC.SERIE", u"Série"},
    {u"LC.DATA", u"Mês/Ano"},
    {u"LEFT(CAST(LC.DATA AS VARCHAR(10)), 7)", u"Ano/Mês"},
    {u"LC.MENSAGEM", u"Mensagem"},
    {u"E.NOME", u"Empresa"},
    {u"E.CNPJ", u"CNPJ"},
    {u"LC.CNPJEMITENTE", u"CNPJ Emitente"},
    {u"LC.CODIGO_CHAVEACESSO", u"CODIGO_CHAVEACESSO"},
    {u"LC.CODIGOEMPRESA", u"CODIGOEMPRESA"},
    {u"LC.UPLOAD", u"Up. DataSnap"},
    {u"LC.UPLOADFTP", u"Up. FTP"},
    {u"CASE WHEN LEFT(RIGHT(LC.CHAVEACESSO, 24), 2) IN ('55', '65') THEN "
     u"  CASE WHEN E.CNPJ IS DISTINCT FROM LC.CNPJEMITENTE THEN 'Entrada' WHEN LC.ORIGEM = 0 THEN 'Entrada' ELSE 'Saída' END "
     u"WHEN LEFT(RIGHT(LC.CHAVEACESSO, 24), 2) IN ('57', '59') THEN "
     u"  CASE WHEN E.CNPJ IS DISTINCT FROM LC.CNPJEMITENTE THEN 'Entrada' ELSE 'Saída' END "
     u"ELSE 'Saída' END",
     u"Origem Nota"},
    {u"LC.PROTOCOLOCIENCIA", u"Prot. Ciência"},
    {u"LC.URL", u"URL"},
    {u"LC.URLPARADOWNLOAD", u"URLPARADOWNLOAD"},
    {u"LC.CNPJTRANSPORTADORA", u"CNPJ Transportadora"},
    {u"LC.ORIGEM", u"ORIGEM"},
};
// clang-format on

struct WhereClause
{
    // Starts with " FROM "; each ? in it is filled from params in the same order.
    QString text;
    QVariantList params;
};

// The model digits of the key (positions 21-22); empty for every model.
QString modelCode(KeyListFilter::Modelo modelo)
{
    switch (modelo) {
    case KeyListFilter::Modelo::NFe:
        return u"55"_s;
    case KeyListFilter::Modelo::CTe:
        return u"57"_s;
    case KeyListFilter::Modelo::NFCe:
        return u"65"_s;
    case KeyListFilter::Modelo::CFe:
        return u"59"_s;
    case KeyListFilter::Modelo::Ambos:
        break;
    }
    return {};
}

// Each condition is appended together with its value, so placeholders and params stay paired; a
// condition added without its value, or out of order, shifts every later binding. The inner join
// to TABFILIAL supplies E.NOME and E.CNPJ, so a key whose branch has no TABFILIAL row is not
// listed.
WhereClause whereFor(const KeyListFilter &filter)
{
    WhereClause where;
    where.text
        = u" FROM TABLISTACHAVEACESSO LC INNER JOIN TABFILIAL E ON E.CODIGOEMPRESA = "
          u"LC.CODIGOEMPRESA "
          "AND E.CODIGO = LC.CODIGOFILIAL WHERE LC.CODIGOEMPRESA = ? AND LC.CODIGOFILIAL = ?"_s;
    where.params = {filter.empresa, filter.filial};
    // On a 44-character key, LEFT(RIGHT(key, 24), 2) takes characters 21 and 22. Ambos gives an
    // empty code, so no model condition is added.
    if (const QString model = modelCode(filter.modelo); !model.isEmpty()) {
        where.text += u" AND LEFT(RIGHT(LC.CHAVEACESSO, 24), 2) = ?"_s;
        where.params.append(model);
    }
    if (!filter.numeroDocumento.trimmed().isEmpty()) {
        bool ok = false;
        const int number = filter.numeroDocumento.trimmed().toInt(&ok);
        if (ok) {
            where.text += u" AND LC.NUMERODOCUMENTO = ?"_s;
            where.params.append(number);
        } else {
            // Not a document number: nothing can match.
            where.text += u" AND 1 = 0"_s;
        }
    }
    if (!filter.cnpjEmitente.trimmed().isEmpty()) {
        where.text += u" AND LC.CNPJEMITENTE = ?"_s;
        where.params.append(filter.cnpjEmitente.trimmed());
    }
    // A range is added only when both ends are set; either one alone is ignored. Both bounds move
    // to day 1 of their month, so a start on day 15 still takes rows dated day 1 of that month.
    if (filter.inicio.isValid() && filter.fim.isValid()) {
        where.text += u" AND LC.DATA BETWEEN ? AND ?"_s;
        where.params.append(QDate(filter.inicio.year(), filter.inicio.month(), 1));
        where.params.append(QDate(filter.fim.year(), filter.fim.month(), 1));
    }
    // A key stays when the branch has no TABNSU row for it, or has at least one row with a
    // non-empty URLARQUIVONSU.
    if (filter.naoCadNotaTransp) {
        // Keys whose ledger rows of the branch were all passed over (documents it only
        // transports: recorded without a file) are hidden; a document filed from the
        // distribution keeps the path of its copy in the row and stays.
        where.text += u" AND (NOT EXISTS (SELECT 1 FROM TABNSU N WHERE N.CHAVEACESSO = "
                      u"LC.CHAVEACESSO AND N.CODIGOEMPRESA = LC.CODIGOEMPRESA AND "
                      u"N.CODIGOFILIAL = LC.CODIGOFILIAL) OR EXISTS "
                      "(SELECT 1 FROM TABNSU N WHERE N.CHAVEACESSO = LC.CHAVEACESSO AND "
                      "N.CODIGOEMPRESA = LC.CODIGOEMPRESA AND N.CODIGOFILIAL = LC.CODIGOFILIAL "
                      "AND COALESCE(N.URLARQUIVONSU, '') <> ''))"_s;
    }
    return where;
}

} // namespace

// COLUMNS is passed in Column order, so each Column value indexes its own select expression.
KeyListModel::KeyListModel(QObject *parent)
    : PagedListModel(COLUMNS,
                     u"LC.CODIGO_CHAVEACESSO"_s,
                     {Download, CCe, Upload, UploadFtp},
                     u"Erro ao Atualizar Lista de Chaves de Acesso\r"_s,
                     parent)
{
    // totalValue reads the first totals entry, which is this sum.
    setTotals(u"SUM(LC.VALORTOTAL)"_s);
}

// Null, and any code not listed below (text that toInt reads as 0 included), gives an empty
// string.
QString KeyListModel::situacaoTexto(const QVariant &situacao)
{
    if (situacao.isNull())
        return {};
    switch (situacao.toInt()) {
    case 100:
        return u"Autorizado"_s;
    case 101:
        return u"Cancelado"_s;
    case 110:
        return u"Denegado"_s;
    case 526:
        return u"Ano-Mes da Chave de Acesso com atraso superior a 6 meses em relacao ao Ano-Mes atual"_s;
    default:
        return {};
    }
}

Result<> KeyListModel::AtualizarListaChaves(const KeyListFilter &filter)
{
    // Stored before reload, so refresh repeats this filter even when this reload fails.
    m_filter = filter;
    const WhereClause where = whereFor(m_filter);
    return reload(where.text, where.params);
}

bool KeyListModel::isFlagged(int row) const
{
    // As text, "100" sorts below "101" and is not flagged, while "110" and "526" are; "2" sorts
    // above "101", and "1" below it.
    const QVariant situacao = value(row, Situacao);
    if (situacao.isNull())
        return false;
    // Compared as text, as the ERP's screens do: CT-e codes 1 and 2 land on either side.
    return situacao.toString() >= u"101"_s;
}

QVariant KeyListModel::data(const QModelIndex &index, int role) const
{
    // Only the two numeric columns change alignment; every other role and column is left to the
    // base.
    if (role == Qt::TextAlignmentRole
        && (index.column() == ValorTotal || index.column() == NumeroDocumento))
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    return PagedListModel::data(index, role);
}

QVariant KeyListModel::display(int column, const QVariant &raw) const
{
    switch (column) {
    case NotaTransp:
        // Any value but 1, null included, shows as Falso.
        return raw.toInt() == 1 ? u"VERDADEIRO"_s : u"Falso"_s;
    case ValorTotal:
        return money(raw);
    case SituacaoTexto:
        return situacaoTexto(raw);
    default:
        return PagedListModel::display(column, raw);
    }
}

} // namespace distribution
