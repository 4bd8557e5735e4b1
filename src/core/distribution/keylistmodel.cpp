#include "distribution/keylistmodel.h"

#include "db/database.h"

using namespace Qt::StringLiterals;

namespace distribution {

namespace {

// clang-format off
// One select-list entry per column, in the Column order.
const char16_t *const SELECT_LIST[KeyListModel::ColumnCount] = {
    u"LC.DOWNLOAD",
    u"LC.CCEPOSSUI",
    u"LC.NOTATRANSP",
    u"LC.NUMERODOCUMENTO",
    u"LC.VALORTOTAL",
    u"CASE LEFT(RIGHT(LC.CHAVEACESSO, 24), 2) WHEN '55' THEN 'NFe' WHEN '57' THEN 'CTe' WHEN '65' THEN 'NFCe' WHEN '59' THEN 'CFe' END",
    u"LC.DATAEMISSAO",
    u"LC.DATASAIDA",
    u"LC.SITUACAO",
    u"LC.SITUACAO",
    u"LC.CHAVEACESSO",
    u"(SELECT FIRST 1 C.XCORRECAO FROM TABCARTADECORRECAONFE C WHERE C.CHAVEACESSO = LC.CHAVEACESSO ORDER BY C.NSEQ DESC)",
    u"(SELECT MAX(C.NSEQ) FROM TABCARTADECORRECAONFE C WHERE C.CHAVEACESSO = LC.CHAVEACESSO)",
    u"LC.SERIE",
    u"LC.DATA",
    u"LEFT(CAST(LC.DATA AS VARCHAR(10)), 7)",
    u"LC.MENSAGEM",
    u"E.NOME",
    u"E.CNPJ",
    u"LC.CNPJEMITENTE",
    u"LC.CODIGO_CHAVEACESSO",
    u"LC.CODIGOEMPRESA",
    u"LC.UPLOAD",
    u"LC.UPLOADFTP",
    u"CASE WHEN LEFT(RIGHT(LC.CHAVEACESSO, 24), 2) IN ('55', '65') THEN "
    u"  CASE WHEN E.CNPJ IS DISTINCT FROM LC.CNPJEMITENTE THEN 'Entrada' WHEN LC.ORIGEM = 0 THEN 'Entrada' ELSE 'Saída' END "
    u"WHEN LEFT(RIGHT(LC.CHAVEACESSO, 24), 2) IN ('57', '59') THEN "
    u"  CASE WHEN E.CNPJ IS DISTINCT FROM LC.CNPJEMITENTE THEN 'Entrada' ELSE 'Saída' END "
    u"ELSE 'Saída' END",
    u"LC.PROTOCOLOCIENCIA",
    u"LC.URL",
    u"LC.URLPARADOWNLOAD",
    u"LC.CNPJTRANSPORTADORA",
    u"LC.ORIGEM",
};

const char16_t *const CAPTIONS[KeyListModel::ColumnCount] = {
    u"Download", u"CCe", u"Nota Transp.", u"Nº Doc.", u"Valor Total", u"NFe/CTe/NFCe", u"Dt. Emissão",
    u"Dt. Saída", u"Situação", u"Situação cstat", u"Chave de Acesso", u"Carta de Correção", u"Nº. Seq. CCe",
    u"Série", u"Mês/Ano", u"Ano/Mês", u"Mensagem", u"Empresa", u"", u"CNPJ Emitente", u"", u"",
    u"Up. DataSnap", u"Up. FTP", u"Origem Nota", u"Prot. Ciência", u"", u"", u"CNPJ Transportadora", u"",
};
// clang-format on

struct WhereClause
{
    QString text;
    QVariantList params;
};

WhereClause whereFor(const KeyListFilter &filter)
{
    WhereClause where;
    where.text
        = u" FROM TABLISTACHAVEACESSO LC INNER JOIN TABFILIAL E ON E.CODIGOEMPRESA = "
          u"LC.CODIGOEMPRESA "
          "AND E.CODIGO = LC.CODIGOFILIAL WHERE LC.CODIGOEMPRESA = ? AND LC.CODIGOFILIAL = ?"_s;
    where.params = {filter.empresa, filter.filial};
    switch (filter.modelo) {
    case KeyListFilter::Modelo::NFe:
        where.text += u" AND LEFT(RIGHT(LC.CHAVEACESSO, 24), 2) = '55'"_s;
        break;
    case KeyListFilter::Modelo::CTe:
        where.text += u" AND LEFT(RIGHT(LC.CHAVEACESSO, 24), 2) = '57'"_s;
        break;
    case KeyListFilter::Modelo::NFCe:
        where.text += u" AND LEFT(RIGHT(LC.CHAVEACESSO, 24), 2) = '65'"_s;
        break;
    case KeyListFilter::Modelo::CFe:
        where.text += u" AND LEFT(RIGHT(LC.CHAVEACESSO, 24), 2) = '59'"_s;
        break;
    case KeyListFilter::Modelo::Ambos:
        break;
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
    if (filter.inicio.isValid() && filter.fim.isValid()) {
        where.text += u" AND LC.DATA BETWEEN ? AND ?"_s;
        where.params.append(QDate(filter.inicio.year(), filter.inicio.month(), 1));
        where.params.append(QDate(filter.fim.year(), filter.fim.month(), 1));
    }
    if (filter.naoCadNotaTransp) {
        // Keys whose ledger rows were all passed over (transported notes) are hidden.
        where.text += u" AND (NOT EXISTS (SELECT 1 FROM TABNSU N WHERE N.CHAVEACESSO = "
                      u"LC.CHAVEACESSO) OR EXISTS "
                      "(SELECT 1 FROM TABNSU N WHERE N.CHAVEACESSO = LC.CHAVEACESSO AND "
                      "(N.TPEVENTO IS NULL OR "
                      "N.TPEVENTO IN (100001, 100002))))"_s;
    }
    return where;
}

bool isCheckColumn(int column)
{
    return column == KeyListModel::Download || column == KeyListModel::CCe
           || column == KeyListModel::Upload || column == KeyListModel::UploadFtp;
}

} // namespace

KeyListModel::KeyListModel(QObject *parent)
    : QAbstractTableModel(parent)
{}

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
    const auto failure = [this](const QString &cause) {
        m_lastError = u"Erro ao Atualizar Lista de Chaves de Acesso\r"_s + cause;
        return fail(m_lastError);
    };
    beginResetModel();
    m_filter = filter;
    m_rows.clear();
    m_totalRows = 0;
    m_totalValue = 0;
    m_lastError.clear();
    endResetModel();
    if (!m_db)
        return failure(u"Banco de dados não conectado."_s);
    const WhereClause where = whereFor(m_filter);
    auto totals = m_db->query(u"SELECT COUNT(*), SUM(LC.VALORTOTAL)"_s + where.text, where.params);
    if (!totals)
        return failure(totals.error());
    m_totalRows = totals->value(0, 0).toInt();
    m_totalValue = totals->value(0, 1).toDouble();
    auto page = loadPage();
    if (!page)
        return failure(page.error());
    return {};
}

Result<> KeyListModel::loadPage()
{
    if (!m_db)
        return {};
    const WhereClause where = whereFor(m_filter);
    QString sql = u"SELECT "_s;
    for (int c = 0; c < ColumnCount; ++c) {
        if (c > 0)
            sql += u", "_s;
        sql += QString::fromUtf16(SELECT_LIST[c]);
    }
    sql += where.text;
    sql += u" ORDER BY "_s;
    if (m_sortColumn >= 0 && m_sortColumn < ColumnCount) {
        // Positions refer to the select list, so no user text ever reaches the statement.
        sql += QString::number(m_sortColumn + 1)
               + (m_sortOrder == Qt::AscendingOrder ? u" ASC, "_s : u" DESC, "_s);
    }
    sql += u"LC.CODIGO_CHAVEACESSO ROWS ? TO ?"_s;
    QVariantList params = where.params;
    const int first = static_cast<int>(m_rows.size()) + 1;
    params.append(first);
    params.append(first + PAGE_SIZE - 1);
    auto rows = m_db->query(sql, params);
    if (!rows)
        return fail(rows.error());
    if (rows->isEmpty())
        return {};
    beginInsertRows({},
                    static_cast<int>(m_rows.size()),
                    static_cast<int>(m_rows.size()) + rows->size() - 1);
    for (int i = 0; i < rows->size(); ++i)
        m_rows.append(rows->row(i));
    endInsertRows();
    return {};
}

int KeyListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int KeyListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

bool KeyListModel::canFetchMore(const QModelIndex &parent) const
{
    return !parent.isValid() && m_rows.size() < m_totalRows;
}

void KeyListModel::fetchMore(const QModelIndex &parent)
{
    if (parent.isValid())
        return;
    auto page = loadPage();
    if (!page)
        m_lastError = u"Erro ao Atualizar Lista de Chaves de Acesso\r"_s + page.error();
}

void KeyListModel::sort(int column, Qt::SortOrder order)
{
    m_sortColumn = column;
    m_sortOrder = order;
    (void) refresh();
}

QVariant KeyListModel::value(int row, Column column) const
{
    if (row < 0 || row >= m_rows.size())
        return {};
    return m_rows.at(row).value(column);
}

bool KeyListModel::isFlagged(int row) const
{
    const QVariant situacao = value(row, Situacao);
    if (situacao.isNull())
        return false;
    // Compared as text, as the ERP's screens do: CT-e codes 1 and 2 land on either side.
    return situacao.toString() >= u"101"_s;
}

QVariant KeyListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const int column = index.column();
    const QVariant raw = m_rows.at(index.row()).value(column);
    if (role == Qt::CheckStateRole && isCheckColumn(column))
        return raw.toInt() == 1 ? Qt::Checked : Qt::Unchecked;
    if (role == Qt::TextAlignmentRole && (column == ValorTotal || column == NumeroDocumento))
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return {};
    if (role == Qt::EditRole)
        return raw;
    switch (column) {
    case Download:
    case CCe:
    case Upload:
    case UploadFtp:
        return {};
    case NotaTransp:
        return raw.toInt() == 1 ? u"VERDADEIRO"_s : u"Falso"_s;
    case ValorTotal:
        return raw.isNull() ? QVariant()
                            : QVariant(u"R$ "_s
                                       + QLocale(QLocale::Portuguese, QLocale::Brazil)
                                             .toString(raw.toDouble(), 'f', 2));
    case SituacaoTexto:
        return situacaoTexto(raw);
    case DataEmissao:
    case DataSaida:
    case Data:
        return raw.isNull() ? QVariant() : QVariant(raw.toDate().toString(u"dd/MM/yyyy"_s));
    default:
        return raw;
    }
}

QVariant KeyListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0
        || section >= ColumnCount)
        return QAbstractTableModel::headerData(section, orientation, role);
    const QString caption = QString::fromUtf16(CAPTIONS[section]);
    if (!caption.isEmpty())
        return caption;
    return QString::fromUtf16(SELECT_LIST[section]).section(u'.', -1);
}

} // namespace distribution
