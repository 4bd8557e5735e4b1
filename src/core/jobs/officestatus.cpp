/*
 * Builds the office status report in two steps. officeStatus() reads the whole office in five
 * queries: branches with a CNPJ, the last run of each routine, query blocks, open NSUs and live
 * claims. It groups the per-branch rows in hashes keyed by company and branch codes, then walks
 * the branches once to build one BranchState each, matching serials against the certificate store.
 * officeStatusLines() turns that snapshot into printed lines, comparing dates with the captured
 * now. A failed query fails the whole report; a failed certificate listing does not.
 */
#include "jobs/officestatus.h"

#include "companies/certificate.h"
#include "companies/certificatestore.h"
#include "db/database.h"
#include "jobs/jobsupport.h"
#include "scheduler/agenda.h"
#include "scheduler/routinecatalog.h"

#include <QHash>
#include <QMap>

using namespace Qt::StringLiterals;

namespace jobs {

namespace {

// A branch's codes, as the rows of every query name it.
using BranchCodes = QPair<int, int>;

// Every query here puts the company code in column 0 and the branch code in column 1, so one
// helper keys all the hashes.
BranchCodes codesOf(const db::Rows &rows, int row)
{
    return {rows.value(row, 0).toInt(), rows.value(row, 1).toInt()};
}

QString when(const QDateTime &moment)
{
    // An invalid moment, such as one read from a NULL date column, prints as "-".
    return moment.isValid() ? moment.toString(u"dd/MM/yyyy hh:mm:ss"_s) : u"-"_s;
}

distribution::Service serviceOf(const QVariant &webservice)
{
    // Any WEBSERVICE value other than the CTe code, including NULL or text that does not convert,
    // counts as NFe.
    return webservice.toInt() == static_cast<int>(distribution::Service::CTe)
               ? distribution::Service::CTe
               : distribution::Service::NFe;
}

} // namespace

Result<OfficeStatus> officeStatus(JobEnvironment &env)
{
    auto opened = detail::database(env);
    if (!opened)
        return fail(opened.error());
    db::Database &db = **opened;
    OfficeStatus status;
    // now is taken once from the environment's clock, so every comparison in the report uses the
    // same moment.
    status.now = env.clock().now();

    // Branches with a NULL or empty CNPJ are left out, and the order of this query becomes the
    // order of the report.
    auto branches = db.query(u"SELECT CODIGOEMPRESA, CODIGO, NOME, CNPJ, NFE_SERIAL_CERTIFICADO "
                             u"FROM TABFILIAL WHERE CNPJ IS NOT NULL AND CNPJ <> '' ORDER BY "
                             u"CODIGOEMPRESA, CODIGO"_s);
    // The last run of each routine per branch: the highest run code of the group.
    auto runs = db.query(
        u"SELECT L.CODIGOEMPRESA, L.CODIGOFILIAL, U.CODIGO_ROTINA, L.STATUS, L.DATA, L.MENSAGEM "
        u"FROM (SELECT L2.CODIGOEMPRESA, L2.CODIGOFILIAL, A2.CODIGO_ROTINA, MAX(L2.CODIGO) AS "
        u"ULTIMA FROM TABLISTAROTINAAGENDADA L2 JOIN TABAGENDAROTINA A2 ON A2.CODIGO = "
        u"L2.CODIGO_AGENDAROTINA GROUP BY L2.CODIGOEMPRESA, L2.CODIGOFILIAL, A2.CODIGO_ROTINA) U "
        u"JOIN TABLISTAROTINAAGENDADA L ON L.CODIGO = U.ULTIMA"_s);
    // Rows are appended in the order read, so ORDER BY WEBSERVICE keeps each branch's block list
    // in service order.
    auto blocks = db.query(u"SELECT CODIGOEMPRESA, CODIGOFILIAL, WEBSERVICE, PROXIMACONSULTA, "
                           u"MOTIVO FROM TABCONSULTADFEBLOQUEIO ORDER BY WEBSERVICE"_s);
    // Open below the highest filed NSU of the same branch and service: what only the per-NSU
    // retries ask again. The highest ones are found in one pass over the ledger.
    auto open = db.query(
        u"SELECT T.CODIGOEMPRESA, T.CODIGOFILIAL, T.WEBSERVICE, COUNT(*), "
        u"MIN(CAST(T.NSU AS BIGINT)) FROM TABNSU T JOIN (SELECT CODIGOEMPRESA, CODIGOFILIAL, "
        u"WEBSERVICE, MAX(CAST(NSU AS BIGINT)) AS ULTIMO FROM TABNSU WHERE STATUSNSU = ? GROUP BY "
        u"CODIGOEMPRESA, CODIGOFILIAL, WEBSERVICE) H ON H.CODIGOEMPRESA = T.CODIGOEMPRESA AND "
        u"H.CODIGOFILIAL = T.CODIGOFILIAL AND H.WEBSERVICE = T.WEBSERVICE WHERE T.STATUSNSU = ? "
        u"AND CAST(T.NSU AS BIGINT) < H.ULTIMO GROUP BY T.CODIGOEMPRESA, T.CODIGOFILIAL, "
        u"T.WEBSERVICE ORDER BY T.WEBSERVICE"_s,
        {distribution::NSU_PROCESSADO, distribution::NSU_ABERTO});
    // Only claims that have not expired are listed. The comparison uses the database's
    // CURRENT_TIMESTAMP, not env.clock().
    auto claims = db.query(u"SELECT CHAVE, INSTANCIA, INICIO, EXPIRA FROM TABEXECUCAOROTINA "
                           u"WHERE EXPIRA >= CURRENT_TIMESTAMP ORDER BY CHAVE"_s);
    // All five queries run before any of them is checked. The first failure in this order is the
    // one reported, with the common prefix.
    for (const auto *rows : {&branches, &runs, &blocks, &open, &claims}) {
        if (!*rows)
            return fail(u"Erro ao ler a situação das filiais.\r"_s + rows->error());
    }
    // Held-back entries are counted only when automatic query and download is off; otherwise the
    // field stays 0.
    if (!env.flags().rotinaConsultaDestAutomatica) {
        auto held = scheduler::heldBackEntries(db);
        if (!held)
            return fail(u"Erro ao ler a situação das filiais.\r"_s + held.error());
        status.heldBackEntries = *held;
    }

    QHash<BranchCodes, QMap<int, RoutineRunState>> lastRuns;
    QHash<int, QString> descriptions;
    // Descriptions come from the default routine list. A routine code missing from that list gets
    // an empty description.
    for (const scheduler::RoutineInfo &routine : scheduler::rotinasPadrao())
        descriptions.insert(routine.codigo, routine.descricao);
    // Each branch has a QMap keyed by routine code, so values() later yields its runs in routine
    // code order. A routine appearing twice for a branch keeps the last row.
    for (int r = 0; r < runs->size(); ++r) {
        const int routine = runs->value(r, 2).toInt();
        lastRuns[codesOf(*runs, r)].insert(routine,
                                           {.routine = routine,
                                            .description = descriptions.value(routine),
                                            .date = runs->value(r, 4).toDateTime(),
                                            .status = runs->value(r, 3).toInt(),
                                            .message = runs->text(r, u"MENSAGEM"_s)});
    }
    QHash<BranchCodes, QList<NextQueryState>> nextQueries;
    // Blocks are appended, not replaced, so one branch can have an entry for each service.
    for (int r = 0; r < blocks->size(); ++r) {
        nextQueries[codesOf(*blocks, r)].append({.service = serviceOf(blocks->value(r, 2)),
                                                 .next = blocks->value(r, 3).toDateTime(),
                                                 .reason = blocks->text(r, u"MOTIVO"_s)});
    }
    QHash<BranchCodes, QList<OpenNsuState>> openNsus;
    // The count and the lowest NSU come from BIGINT expressions in the query and are read as
    // 64-bit values.
    for (int r = 0; r < open->size(); ++r) {
        openNsus[codesOf(*open, r)].append({.service = serviceOf(open->value(r, 2)),
                                            .count = open->value(r, 3).toLongLong(),
                                            .lowest = open->value(r, 4).toLongLong()});
    }
    QHash<QString, companies::CertificateInfo> certificates;
    // A failed store listing leaves the map empty, so every configured serial then reads as not
    // found instead of failing the report.
    if (auto listed = env.certificates().list()) {
        for (const companies::CertificateInfo &info : std::as_const(listed->certificates))
            certificates.insert(companies::normalizeSerial(info.serial), info);
    }

    for (int b = 0; b < branches->size(); ++b) {
        BranchState branch;
        const BranchCodes key = codesOf(*branches, b);
        branch.key = {key.first, key.second};
        branch.nome = branches->text(b, u"NOME"_s);
        branch.cnpj = branches->text(b, u"CNPJ"_s);
        // value() returns empty lists for a branch with no runs, blocks or open NSUs.
        branch.lastRuns = lastRuns.value(key).values();
        branch.nextQueries = nextQueries.value(key);
        branch.openNsus = openNsus.value(key);
        // The serial is trimmed, so a column holding only blanks counts as not configured.
        branch.certificate.serial = branches->text(b, u"NFE_SERIAL_CERTIFICADO"_s).trimmed();
        if (branch.certificate.serial.isEmpty()) {
            branch.certificate.kind = CertificateState::Kind::NotSet;
        } else if (const auto found = certificates.constFind(
                       companies::normalizeSerial(branch.certificate.serial));
                   found == certificates.constEnd()) {
            branch.certificate.kind = CertificateState::Kind::NotFound;
        } else {
            branch.certificate.kind = CertificateState::Kind::Found;
            // Only a found certificate gets an expiry; for the other kinds, expires stays a
            // default QDateTime.
            branch.certificate.expires = found->dataValidadeVencimento;
        }
        status.branches.append(branch);
    }
    for (int c = 0; c < claims->size(); ++c) {
        status.running.append({.key = claims->text(c, u"CHAVE"_s),
                               .instance = claims->text(c, u"INSTANCIA"_s),
                               .since = claims->value(c, 2).toDateTime(),
                               .expires = claims->value(c, 3).toDateTime()});
    }
    return status;
}

QStringList officeStatusLines(const OfficeStatus &status)
{
    QStringList lines;
    // The held-back warning, when present, is printed before any branch line.
    if (status.heldBackEntries > 0)
        lines << scheduler::heldBackMessage(status.heldBackEntries);
    if (status.branches.isEmpty())
        lines << u"Nenhuma filial com CNPJ cadastrada: cadastre-as em \"Cadastro de Empresa\"."_s;
    for (const BranchState &branch : status.branches) {
        lines << u"Filial %1-%2 %3 (CNPJ %4)"_s.arg(branch.key.codigoEmpresa)
                     .arg(branch.key.codigo)
                     .arg(branch.nome, branch.cnpj);
        for (const RoutineRunState &run : branch.lastRuns) {
            lines << u"  Rotina %1 %2: %3 %4 %5"_s.arg(run.routine)
                         .arg(run.description,
                              when(run.date),
                              scheduler::runStatusText(run.status),
                              run.message);
        }
        for (const NextQueryState &next : branch.nextQueries) {
            // A next time not after now prints as "liberada", and its reason is dropped.
            const bool waiting = next.next > status.now;
            lines << u"  Próxima consulta %1: %2%3"_s.arg(distribution::serviceName(next.service),
                                                          waiting ? when(next.next) : u"liberada"_s,
                                                          waiting ? u" ("_s + next.reason + u")"_s
                                                                  : QString());
        }
        for (const OpenNsuState &open : branch.openNsus) {
            lines << u"  NSUs em aberto %1: %2 (o primeiro: %3)"_s
                         .arg(distribution::serviceName(open.service),
                              QString::number(open.count),
                              distribution::formatNsu(open.lowest));
        }
        const CertificateState &certificate = branch.certificate;
        switch (certificate.kind) {
        case CertificateState::Kind::NotSet:
            lines << u"  Certificado: não configurado"_s;
            break;
        case CertificateState::Kind::NotFound:
            lines << u"  Certificado %1: não encontrado no repositório"_s.arg(certificate.serial);
            break;
        case CertificateState::Kind::Found: {
            // Days are counted from the captured now. For example, 10 days left gives "ATENÇÃO:
            // vence em 10 dia(s)", 30 or more gives "válido", and a negative count gives
            // "VENCIDO".
            const qint64 days = status.now.daysTo(certificate.expires);
            const QString state = days < 0 ? u"VENCIDO"_s
                                  : days < CERTIFICATE_WARNING_DAYS
                                      ? u"ATENÇÃO: vence em %1 dia(s)"_s.arg(days)
                                      : u"válido"_s;
            lines << u"  Certificado %1: válido até %2 (%3)"_s.arg(certificate.serial,
                                                                   when(certificate.expires),
                                                                   state);
            break;
        }
        }
    }
    // The running section, with its heading, appears only when at least one live claim was read.
    if (!status.running.isEmpty()) {
        lines << u"Em execução:"_s;
        for (const RunningClaim &claim : status.running) {
            lines << u"  %1: %2 desde %3 (reserva até %4)"_s.arg(claim.key,
                                                                 claim.instance,
                                                                 when(claim.since),
                                                                 when(claim.expires));
        }
    }
    return lines;
}

} // namespace jobs
