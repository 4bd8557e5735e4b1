/*
 * Builds the NSU report of a branch. RelatorioNSU reads one ledger account for each distribution
 * service, and that list of accounts is then shown either as text lines by linhasRelatorioNSU or
 * as a table by NsuReportModel. Both views show an account with no NSU on record as a bare service
 * line. They follow each other account with one entry per open NSU it carries, using the stored
 * reason or a default text when the reason is empty. The model is filled only through setAccounts,
 * which rebuilds every row inside a model reset.
 */
#include "distribution/nsureport.h"

using namespace Qt::StringLiterals;

namespace distribution {

// Reads the accounts in a fixed order, NF-e then CT-e. The first ContaNSU error is returned as it
// is, and no partial list is produced.
Result<QList<NsuAccount>> RelatorioNSU(db::Database &db, int empresa, int filial)
{
    QList<NsuAccount> accounts;
    for (const Service service : {Service::NFe, Service::CTe}) {
        auto account = ContaNSU(db, service, empresa, filial);
        if (!account)
            return fail(account.error());
        accounts.append(*account);
    }
    return accounts;
}

QStringList linhasRelatorioNSU(const QList<NsuAccount> &accounts)
{
    QStringList lines;
    for (const NsuAccount &account : accounts) {
        // A first NSU of 0 means the account has nothing on record, so its counts and open list
        // are not printed.
        if (account.first == 0) {
            lines << u"%1: nenhum NSU registrado."_s.arg(serviceName(account.service));
            continue;
        }
        // The service and both NSU bounds fill %1 to %3 in a single arg call; the counts then take
        // %4 to %6 one at a time.
        lines << u"%1: NSU %2 a %3: %4 arquivado(s), %5 lacuna(s) da SEFAZ, %6 em aberto."_s
                     .arg(serviceName(account.service),
                          formatNsu(account.first),
                          formatNsu(account.last))
                     .arg(account.filed)
                     .arg(account.gaps)
                     .arg(account.open);
        for (const OpenNsu &open : account.openNsus)
            lines << u"  NSU %1 em aberto: %2"_s.arg(formatNsu(open.nsu),
                                                     open.motivo.isEmpty()
                                                         ? u"ainda não processado"_s
                                                         : open.motivo);
        // openNsus may hold fewer entries than the open count, and the rest are summed up in one
        // line. For example, 12 open with 10 listed gives "... e mais 2.".
        if (account.open > account.openNsus.size())
            lines << u"  ... e mais %1."_s.arg(account.open - account.openNsus.size());
    }
    return lines;
}

NsuReportModel::NsuReportModel(QObject *parent)
    : QAbstractTableModel(parent)
{}

void NsuReportModel::setAccounts(const QList<NsuAccount> &accounts)
{
    // The whole list is replaced inside a reset, so attached views drop every old row at once.
    beginResetModel();
    m_rows.clear();
    for (const NsuAccount &account : accounts) {
        Row row;
        row.servico = serviceName(account.service);
        // Left empty for an account with nothing on record, as in the text report.
        if (account.first != 0) {
            row.primeiro = formatNsu(account.first);
            row.ultimo = formatNsu(account.last);
        }
        row.arquivados = account.filed;
        row.lacunas = account.gaps;
        row.emAberto = account.open;
        row.situacao = account.open == 0 ? u"Nenhum NSU em aberto"_s
                                         : u"%1 NSU(s) em aberto"_s.arg(account.open);
        m_rows.append(row);
        // Detail rows set only the service, the open NSU in the Primeiro column and the reason.
        // Their count fields stay as invalid QVariants, which data() returns as empty cells.
        for (const OpenNsu &open : account.openNsus) {
            Row line;
            line.servico = row.servico;
            line.primeiro = formatNsu(open.nsu);
            line.situacao = open.motivo.isEmpty() ? u"ainda não processado"_s : open.motivo;
            m_rows.append(line);
        }
    }
    endResetModel();
}

int NsuReportModel::rowCount(const QModelIndex &parent) const
{
    // A flat table: a valid parent has no children, here and in columnCount.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int NsuReportModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant NsuReportModel::data(const QModelIndex &index, int role) const
{
    // Only the display role carries text. Any other role, or a row past the list, gets an invalid
    // QVariant.
    if (!index.isValid() || index.row() >= m_rows.size() || role != Qt::DisplayRole)
        return {};
    const Row &row = m_rows.at(index.row());
    switch (index.column()) {
    case Servico:
        return row.servico;
    case Primeiro:
        return row.primeiro;
    case Ultimo:
        return row.ultimo;
    case Arquivados:
        return row.arquivados;
    case Lacunas:
        return row.lacunas;
    case EmAberto:
        return row.emAberto;
    case Situacao:
        return row.situacao;
    default:
        return {};
    }
}

QVariant NsuReportModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    // The titles follow the order of the Column enum. The Primeiro column is captioned "NSU"
    // because detail rows put the open NSU there.
    static const QStringList titles = {u"Serviço"_s,
                                       u"NSU"_s,
                                       u"Último NSU"_s,
                                       u"Arquivados"_s,
                                       u"Lacunas"_s,
                                       u"Em aberto"_s,
                                       u"Situação"_s};
    return section >= 0 && section < titles.size() ? titles.at(section) : QVariant();
}

} // namespace distribution
