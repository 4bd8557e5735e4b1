/*
 * Keeps the TABNSU ledger of NSUs for each company, branch and service, and reports on it.
 * GerarListaNSU lists the NSUs an answer announces as open rows and commits them. As items are
 * handled, AlterarStatusNSU files an NSU, RegistrarNSUAberto records one that failed, and
 * MarcarLacunas turns those never delivered into gaps; these three leave the commit to the caller.
 * UltimoNSUValidado gives the restart point, and NSUsEmAberto and ContaNSU read back what stays
 * open. NSUs are stored as zero-filled text and compared after CAST to BIGINT.
 */
#include "distribution/nsuledger.h"

#include "common/fiscalids.h"
#include "db/helpers.h"
#include "db/schema.h"

#include <QDate>

using namespace Qt::StringLiterals;

namespace distribution {

namespace {

// Tries of a ledger write that meets another run's rows of the same NSUs.
constexpr int LEDGER_ATTEMPTS = 3;

} // namespace

QString serviceName(Service service)
{
    // Every value other than NFe is named CT-e.
    return service == Service::NFe ? u"NF-e"_s : u"CT-e"_s;
}

QString formatNsu(qint64 nsu)
{
    return common::Nsu(nsu).text();
}

qint64 parseNsu(const QString &text)
{
    return common::Nsu::parse(text).value();
}

Result<qint64> GerarListaNSU(db::Database &db,
                             Service service,
                             int empresa,
                             int filial,
                             int cStat,
                             qint64 firstItemNsu,
                             qint64 maxNsu,
                             const common::Progress &progress,
                             qint64 *listedUpTo)
{
    // Checked first: a 137 answer returns 0 without reading the ledger or touching listedUpTo.
    if (cStat == 137)
        return 0;
    // Example: once an answer listed through 500, *listedUpTo is 500, and a later answer with
    // maxNsu 480 returns 0 with no query. A value started below zero never stops a non-negative
    // maxNsu here.
    if (listedUpTo && *listedUpTo >= maxNsu)
        return 0;
    const int webservice = static_cast<int>(service);
    // Compared as numbers: rows written by other programs may not all be 15 digits wide.
    auto highest = db.scalar(
        u"SELECT MAX(CAST(NSU AS BIGINT)) FROM TABNSU WHERE WEBSERVICE = ? AND CODIGOEMPRESA = ? "
        "AND CODIGOFILIAL = ?"_s,
        {webservice, empresa, filial});
    if (!highest)
        return fail(u"Erro ao Gerar Lista de NSU:\r"_s + highest.error());
    // A null MAX (no row for the branch and service) and a highest NSU of 0 both count as nothing
    // listed.
    const qint64 listed = highest->isNull() ? 0 : highest->toLongLong();
    // Example: highest listed 1200 and maxNsu 1250 give start 1201. An empty ledger with
    // firstItemNsu 1 starts at 1.
    const qint64 start = listed != 0 ? listed + 1 : firstItemNsu;
    // Stored before the range checks, so an answer that lists nothing still tells later answers
    // how far the ledger goes.
    if (listedUpTo)
        *listedUpTo = listed;
    // A firstItemNsu of 0 on an empty ledger, or a ledger already past maxNsu, lists nothing.
    if (start <= 0 || start > maxNsu)
        return 0;

    progress.say(u"Cadastrando NSU:"_s + formatNsu(start) + u" de "_s + formatNsu(maxNsu));
    // Another run of the branch may be listing the same NSUs at the same moment: an NSU it listed
    // first is left as it is, and a listing that meets its uncommitted rows is tried again.
    auto inserted = db::retryOnConflict<qint64>(
        db,
        LEDGER_ATTEMPTS,
        [&] {
            // The block walks start..maxNsu one NSU at a time and zero-fills each to 15 characters
            // as the NSU column holds it. An existing row is skipped, and a unique-key error from
            // a row another run inserted meanwhile is swallowed, so the loop goes on. The commit
            // is part of the attempt, and db.rollback() is the second callback given to
            // retryOnConflict.
            return db
                .exec(u"EXECUTE BLOCK (EMP INTEGER = ?, FIL INTEGER = ?, WS INTEGER = ?, "
                      u"INICIO BIGINT = ?, FIM BIGINT = ?) "
                      "AS DECLARE N BIGINT; DECLARE T VARCHAR(20); "
                      "BEGIN "
                      "  N = INICIO; "
                      "  WHILE (N <= FIM) DO "
                      "  BEGIN "
                      "    T = LPAD(CAST(:N AS VARCHAR(15)), 15, '0'); "
                      "    IF (NOT EXISTS (SELECT 1 FROM TABNSU WHERE CODIGOEMPRESA = :EMP "
                      "AND CODIGOFILIAL = :FIL AND WEBSERVICE = :WS AND NSU = :T)) THEN "
                      "    BEGIN "
                      "      INSERT INTO TABNSU (CODIGO_NSU, NSU, CODIGOEMPRESA, "
                      "CODIGOFILIAL, STATUSNSU, WEBSERVICE) "
                      "      VALUES (GEN_ID(GEN_NSU, 1), :T, :EMP, :FIL, 0, :WS); "
                      "      WHEN GDSCODE unique_key_violation, GDSCODE no_dup DO "
                      "      BEGIN END "
                      "    END "
                      "    N = N + 1; "
                      "  END "
                      "END"_s,
                      {empresa, filial, webservice, start, maxNsu})
                .and_then([&](qint64 rows) { return db.commit().map([rows] { return rows; }); });
        },
        [&] { (void) db.rollback(); });
    if (!inserted)
        return fail(u"Erro ao Gerar Lista de NSU:\r"_s + inserted.error());
    // Moved only after the commit succeeded, so a failed listing leaves the mark at what the
    // ledger held.
    if (listedUpTo)
        *listedUpTo = maxNsu;
    // The size of the range, not the rows inserted: 1201..1250 counts 50 even if another run
    // already wrote some of them.
    const qint64 count = maxNsu - start + 1;
    // A one-NSU range already showed its only number in the first message.
    if (count > 1)
        progress.say(u"Cadastrando NSU:"_s + formatNsu(maxNsu) + u" de "_s + formatNsu(maxNsu));
    return count;
}

Result<QString> UltimoNSUValidado(db::Database &db, int empresa, int filial, bool tabNsu, int service)
{
    // Both tables are queried with the same columns.
    const QString table = tabNsu ? u"TABNSU"_s : u"TABNSUSEFAZRS"_s;
    auto highest = db.scalar(u"SELECT MAX(CAST(NSU AS BIGINT)) FROM "_s + table
                                 + u" WHERE WEBSERVICE = ? AND STATUSNSU = 1 "
                                   "AND CODIGOEMPRESA = ? AND CODIGOFILIAL = ?"_s,
                             {service, empresa, filial});
    if (!highest)
        return fail(u"Erro ao Buscar último nsu validado.\r"_s + highest.error());
    return formatNsu(highest->isNull() ? 0 : highest->toLongLong());
}

Result<> AlterarStatusNSU(db::Database &db,
                          Service service,
                          const QString &nsu,
                          int status,
                          int empresa,
                          int filial,
                          const QString &chave,
                          int tpEvento,
                          const QString &arquivo)
{
    // Parsing and formatting again makes "123" and its zero-filled form address the same row. The
    // nine values follow the casts of the USING select in order, and DATA is set to today's date
    // on both update and insert.
    const QString key = formatNsu(parseNsu(nsu));
    // One statement on the ledger's natural key: the row is updated, or recorded when the ledger
    // never listed the NSU (listing failed midway, or an answer out of order), so a processed
    // item is never left without its row. Columns of limited size are cut, never refused.
    auto merged = db::execOnNaturalKey(
        db,
        u"MERGE INTO TABNSU T USING (SELECT CAST(? AS VARCHAR(20)) AS NSU, CAST(? AS INTEGER) AS "
        u"EMP, CAST(? AS INTEGER) AS FIL, CAST(? AS INTEGER) AS WS, CAST(? AS SMALLINT) AS "
        u"STATUSNSU, CAST(? AS INTEGER) AS TPEVENTO, CAST(? AS VARCHAR(50)) AS CHAVE, CAST(? AS "
        u"VARCHAR(500)) AS ARQUIVO, CAST(? AS DATE) AS DATA FROM RDB$DATABASE) S "
        u"ON T.NSU = S.NSU AND T.CODIGOEMPRESA = S.EMP AND T.CODIGOFILIAL = S.FIL AND "
        u"T.WEBSERVICE = S.WS "
        u"WHEN MATCHED THEN UPDATE SET STATUSNSU = S.STATUSNSU, TPEVENTO = S.TPEVENTO, "
        u"CHAVEACESSO = S.CHAVE, URLARQUIVONSU = S.ARQUIVO, DATA = S.DATA "
        u"WHEN NOT MATCHED THEN INSERT (CODIGO_NSU, NSU, CODIGOEMPRESA, CODIGOFILIAL, STATUSNSU, "
        u"WEBSERVICE, TPEVENTO, CHAVEACESSO, URLARQUIVONSU, DATA) VALUES (GEN_ID(GEN_NSU, 1), "
        u"S.NSU, S.EMP, S.FIL, S.STATUSNSU, S.WS, S.TPEVENTO, S.CHAVE, S.ARQUIVO, S.DATA)"_s,
        {key,
         empresa,
         filial,
         static_cast<int>(service),
         status,
         tpEvento,
         chave.left(db::width::CHAVEACESSO),
         arquivo.left(db::width::URL),
         QDate::currentDate()});
    if (!merged)
        return fail(u"Erro ao Alterar Status NSU: "_s + merged.error());
    return {};
}

Result<> RegistrarNSUAberto(
    db::Database &db, Service service, qint64 nsu, int empresa, int filial, const QString &motivo)
{
    const QString key = formatNsu(nsu);
    // Cut to the MENSAGEM width so a long reason does not make the write fail. An empty motivo
    // leaves MENSAGEM empty, and MarcarLacunas may then turn the row into a gap. The UPDATE skips
    // filed rows, so a filed NSU is not reopened.
    const QString text = motivo.left(db::width::MENSAGEM);
    auto updated
        = db.exec(u"UPDATE TABNSU SET STATUSNSU = 0, MENSAGEM = ?, DATA = ? WHERE NSU = ? "
                  u"AND CODIGOEMPRESA = ? AND CODIGOFILIAL = ? AND WEBSERVICE = ? "
                  u"AND STATUSNSU <> 1"_s,
                  {text, QDate::currentDate(), key, empresa, filial, static_cast<int>(service)});
    if (!updated)
        return fail(u"Erro ao registrar NSU em aberto: "_s + updated.error());
    if (*updated > 0)
        return {};
    // No row, or the NSU was filed already (by a run of another workstation): insert only the
    // missing row.
    auto inserted = db::execOnNaturalKey(
        db,
        u"INSERT INTO TABNSU (CODIGO_NSU, NSU, CODIGOEMPRESA, CODIGOFILIAL, STATUSNSU, WEBSERVICE, "
        u"MENSAGEM, DATA) SELECT GEN_ID(GEN_NSU, 1), ?, ?, ?, 0, ?, ?, ? FROM RDB$DATABASE "
        u"WHERE NOT EXISTS (SELECT 1 FROM TABNSU WHERE NSU = ? AND CODIGOEMPRESA = ? AND "
        u"CODIGOFILIAL = ? AND WEBSERVICE = ?)"_s,
        {key,
         empresa,
         filial,
         static_cast<int>(service),
         text,
         QDate::currentDate(),
         key,
         empresa,
         filial,
         static_cast<int>(service)});
    if (!inserted)
        return fail(u"Erro ao registrar NSU em aberto: "_s + inserted.error());
    return {};
}

Result<> MarcarLacunas(
    db::Database &db, Service service, int empresa, int filial, qint64 after, qint64 upTo)
{
    // An empty or reversed range does nothing. With after 100 and upTo 105, NSUs 101 to 105 are
    // touched and 100 is not.
    if (upTo <= after)
        return {};
    // Only open rows with no message change; rows recorded with a reason by RegistrarNSUAberto
    // stay at 0.
    auto updated = db.exec(u"UPDATE TABNSU SET STATUSNSU = 2 WHERE CODIGOEMPRESA = ? AND "
                           u"CODIGOFILIAL = ? AND WEBSERVICE = ? AND STATUSNSU = 0 AND "
                           u"COALESCE(MENSAGEM, '') = '' AND CAST(NSU AS BIGINT) > ? AND "
                           u"CAST(NSU AS BIGINT) <= ?"_s,
                           {empresa, filial, static_cast<int>(service), after, upTo});
    if (!updated)
        return fail(u"Erro ao marcar lacunas de NSU: "_s + updated.error());
    return {};
}

Result<QList<OpenNsu>> NSUsEmAberto(
    db::Database &db, Service service, int empresa, int filial, int limit)
{
    // The upper bound is the highest filed NSU; it comes back as text and is parsed again for
    // binding.
    auto highest = UltimoNSUValidado(db, empresa, filial, true, static_cast<int>(service));
    if (!highest)
        return fail(highest.error());
    // The limit goes into the text as a number floored at 0, so a negative limit lists nothing. An
    // NSU that also has a filed row is left out, and rows come lowest NSU first.
    auto rows = db.query(u"SELECT FIRST %1 CAST(NSU AS BIGINT) AS N, MENSAGEM FROM TABNSU T "
                         u"WHERE T.CODIGOEMPRESA = ? AND T.CODIGOFILIAL = ? AND T.WEBSERVICE = ? "
                         u"AND T.STATUSNSU = 0 AND CAST(T.NSU AS BIGINT) < ? AND NOT EXISTS "
                         u"(SELECT 1 FROM TABNSU P WHERE P.CODIGOEMPRESA = T.CODIGOEMPRESA AND "
                         u"P.CODIGOFILIAL = T.CODIGOFILIAL AND P.WEBSERVICE = T.WEBSERVICE AND "
                         u"P.NSU = T.NSU AND P.STATUSNSU = 1) ORDER BY 1"_s.arg(qMax(0, limit)),
                         {empresa, filial, static_cast<int>(service), parseNsu(*highest)});
    if (!rows)
        return fail(u"Erro ao buscar NSUs em aberto: "_s + rows.error());
    QList<OpenNsu> open;
    for (int i = 0; i < rows->size(); ++i)
        open.append({rows->value(i, 0).toLongLong(), rows->text(i, u"MENSAGEM"_s).trimmed()});
    return open;
}

Result<NsuAccount> ContaNSU(db::Database &db, Service service, int empresa, int filial, int listLimit)
{
    NsuAccount account;
    account.service = service;
    auto counts
        = db.query(u"SELECT MIN(CAST(NSU AS BIGINT)), MAX(CAST(NSU AS BIGINT)), "
                   u"COUNT(DISTINCT IIF(STATUSNSU = 1, CAST(NSU AS BIGINT), NULL)), "
                   u"COUNT(DISTINCT CAST(NSU AS BIGINT)) FROM TABNSU WHERE CODIGOEMPRESA = ? AND "
                   u"CODIGOFILIAL = ? AND WEBSERVICE = ?"_s,
                   {empresa, filial, static_cast<int>(service)});
    if (!counts)
        return fail(u"Erro ao contar NSUs: "_s + counts.error());
    // On an empty ledger MIN is null, and the account returns with every count at 0.
    if (counts->isEmpty() || counts->value(0, 0).isNull())
        return account;
    account.first = counts->value(0, 0).toLongLong();
    account.last = counts->value(0, 1).toLongLong();
    account.filed = counts->value(0, 2).toLongLong();
    const qint64 distinct = counts->value(0, 3).toLongLong();
    // An NSU with a filed row is filed, whatever other rows of it say; one with only gap rows is
    // a gap; what has neither is open. NSUs without any row were skipped by the authority.
    auto open
        = db.scalar(u"SELECT COUNT(DISTINCT CAST(NSU AS BIGINT)) FROM TABNSU T WHERE "
                    u"T.CODIGOEMPRESA = ? AND T.CODIGOFILIAL = ? AND T.WEBSERVICE = ? AND "
                    u"T.STATUSNSU = 0 AND NOT EXISTS (SELECT 1 FROM TABNSU P WHERE "
                    u"P.CODIGOEMPRESA = T.CODIGOEMPRESA AND P.CODIGOFILIAL = T.CODIGOFILIAL "
                    u"AND P.WEBSERVICE = T.WEBSERVICE AND P.NSU = T.NSU AND P.STATUSNSU = 1)"_s,
                    {empresa, filial, static_cast<int>(service)});
    if (!open)
        return fail(u"Erro ao contar NSUs: "_s + open.error());
    account.open = open->toLongLong();
    // The first term counts numbers in the range with no row at all; the second counts NSUs whose
    // rows are all gaps, floored at 0. Example: first 1, last 10, 8 distinct, 5 filed, 2 open
    // gives gaps 2 + 1 = 3, and 5 + 3 + 2 = 10.
    account.gaps = (account.last - account.first + 1 - distinct)
                   + qMax<qint64>(0, distinct - account.filed - account.open);
    // The same open rows as NSUsEmAberto, but with no upper bound, so open NSUs past the highest
    // filed one are listed too.
    auto rows = db.query(u"SELECT FIRST %1 CAST(NSU AS BIGINT) AS N, MENSAGEM FROM TABNSU T "
                         u"WHERE T.CODIGOEMPRESA = ? AND T.CODIGOFILIAL = ? AND T.WEBSERVICE = ? "
                         u"AND T.STATUSNSU = 0 AND NOT EXISTS (SELECT 1 FROM TABNSU P WHERE "
                         u"P.CODIGOEMPRESA = T.CODIGOEMPRESA AND P.CODIGOFILIAL = T.CODIGOFILIAL "
                         u"AND P.WEBSERVICE = T.WEBSERVICE AND P.NSU = T.NSU AND P.STATUSNSU = 1) "
                         u"ORDER BY 1"_s.arg(qMax(0, listLimit)),
                         {empresa, filial, static_cast<int>(service)});
    if (!rows)
        return fail(u"Erro ao contar NSUs: "_s + rows.error());
    for (int i = 0; i < rows->size(); ++i)
        account.openNsus.append(
            {rows->value(i, 0).toLongLong(), rows->text(i, u"MENSAGEM"_s).trimmed()});
    return account;
}

} // namespace distribution
