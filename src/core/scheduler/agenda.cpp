/*
 * Keeps the schedule in TABAGENDAROTINA, one row per routine and full hour with a flag for each
 * weekday and an active flag, and the runs it produces in TABLISTAROTINAAGENDADA. generateRuns
 * turns the active entries of the current hour and weekday into one run per usable branch, and a
 * generation key keeps instances from adding the same run twice. resetFailedRuns, closeStaleRuns
 * and closeAbandonedRuns move runs between statuses, so a run is either taken again or ends at
 * status 3 with a reason. Most writes go through changed, which puts one statement in its own
 * transaction and retries it on conflict. Routines 1, 2, 5 and 6 are left out while "Consulta e
 * Download Automáticos" is off.
 */
#include "scheduler/agenda.h"

#include "db/database.h"
#include "db/helpers.h"
#include "scheduler/runclaim.h"

#include <algorithm>
#include <array>
#include <utility>

using namespace Qt::StringLiterals;

namespace scheduler {

namespace {

// The weekday columns, Sunday first: the only texts that ever name a column in these statements.
const std::array<QString, 7> DAY_COLUMNS
    = {u"DOMINGO"_s, u"SEGUNDA"_s, u"TERCA"_s, u"QUARTA"_s, u"QUINTA"_s, u"SEXTA"_s, u"SABADO"_s};
// Display names in the same Sunday-first order, picked by NomeDiaSemana.
const std::array<QString, 7> DAY_NAMES
    = {u"Domingo"_s, u"Segunda"_s, u"Terca"_s, u"Quarta"_s, u"Quinta"_s, u"Sexta"_s, u"Sabado"_s};

// The routines "Consulta e Download Automáticos" holds back, as the SQL list the statements use.
constexpr std::array HELD_BACK_ROUTINES = {1, 2, 5, 6};
// Produces "(1, 2, 5, 6)" for the IN and NOT IN clauses. It is built only from the constant
// integer list, never from input.
QString heldBackSql()
{
    QStringList codes;
    for (const int routine : HELD_BACK_ROUTINES)
        codes << QString::number(routine);
    return u"("_s + codes.join(u", "_s) + u")"_s;
}

bool isHeldBack(int routine)
{
    return std::find(HELD_BACK_ROUTINES.begin(), HELD_BACK_ROUTINES.end(), routine)
           != HELD_BACK_ROUTINES.end();
}

// Sunday = 0.
int dayIndex(const QDate &date)
{
    // Qt numbers Monday 1 through Sunday 7. Modulo 7 turns Sunday into 0 and leaves Monday at 1,
    // which matches DAY_COLUMNS.
    return date.dayOfWeek() % 7;
}

QTime fullHour(const QTime &time)
{
    // Drops minutes and seconds, since entries are matched by full hour. An invalid time becomes
    // midnight.
    return QTime(time.isValid() ? time.hour() : 0, 0);
}

Result<bool> hourTaken(db::Database &db, int routine, const QTime &hora, int exceptCodigo)
{
    // Counts other entries of the same routine at the same hour. Adding passes -1, so every row
    // counts; updating passes the entry's own code, so the entry does not clash with itself.
    auto found = db.scalar(u"SELECT COUNT(*) FROM TABAGENDAROTINA WHERE CODIGO_ROTINA = ? AND "
                           u"HORA = ? AND CODIGO <> ?"_s,
                           {routine, hora, exceptCodigo});
    if (!found)
        return fail(found.error());
    return found->toInt() > 0;
}

QVariantList dayValues(const AgendaEntry &entry)
{
    QVariantList values;
    // Seven 1 or 0 values in Sunday-first order, the same order as the day columns in the INSERT
    // and UPDATE.
    for (bool day : entry.dias)
        values << (day ? 1 : 0);
    return values;
}

// Each agenda write is one statement in its own transaction, harmless to repeat: one that meets
// another instance's update of the same runs (both resetting or closing them) is tried again.
Result<int> changed(db::Database &db, const QString &sql, const QVariantList &params)
{
    // Runs the statement through db::retryOnConflict, with up to 3 tries.
    return db::retryOnConflict<int>(
        db,
        3,
        [&]() -> Result<int> {
            db::Transaction transaction(db);
            auto count = db.exec(sql, params);
            if (!count)
                return fail(count.error());
            // The row count is returned only after commit, so callers count only committed
            // changes.
            if (auto committed = transaction.commit(); !committed)
                return fail(committed.error());
            return static_cast<int>(*count);
        },
        [] {});
}

} // namespace

QString NomeDiaSemana(const QString &text)
{
    const QString trimmed = text.trimmed();
    // Text shorter than two characters is read as a weekday number, Sunday first: "1" gives
    // "Domingo" and "7" gives "Sabado". Anything else gives an empty string.
    if (trimmed.size() < 2) {
        bool ok = false;
        const int number = trimmed.toInt(&ok);
        if (!ok || number < 1 || number > 7)
            return {};
        return DAY_NAMES[size_t(number - 1)];
    }
    // Longer text is read as a date, first as dd/MM/yyyy and then as ISO. A date that parses
    // neither way gives an empty string.
    QDate date = QDate::fromString(trimmed, u"dd/MM/yyyy"_s);
    if (!date.isValid())
        date = QDate::fromString(trimmed, Qt::ISODate);
    return date.isValid() ? DAY_NAMES[size_t(dayIndex(date))] : QString();
}

QString weekdayColumn(const QDate &date)
{
    return DAY_COLUMNS[size_t(dayIndex(date))];
}

Result<QList<AgendaEntry>> listAgenda(db::Database &db)
{
    auto rows = db.query(u"SELECT * FROM TABAGENDAROTINA ORDER BY CODIGO ASC"_s);
    if (!rows)
        return fail(rows.error());
    QList<AgendaEntry> list;
    for (int r = 0; r < rows->size(); ++r) {
        AgendaEntry entry;
        entry.codigo = rows->value(r, u"CODIGO"_s).toInt();
        entry.codigoRotina = rows->value(r, u"CODIGO_ROTINA"_s).toInt();
        entry.hora = rows->value(r, u"HORA"_s).toTime();
        // A weekday is on only when its column holds exactly 1; NULL or any other value reads as
        // off.
        for (size_t d = 0; d < 7; ++d)
            entry.dias[d] = rows->value(r, DAY_COLUMNS[d]).toInt() == 1;
        entry.ativo = rows->value(r, u"STATUS"_s).toInt() == 1;
        list << entry;
    }
    return list;
}

Result<int> addAgendaEntry(db::Database &db, const AgendaEntry &entry)
{
    const QTime hora = fullHour(entry.hora);
    // Rounded first, then checked: "14:20" where 14:00 exists is the same entry.
    auto taken = hourTaken(db, entry.codigoRotina, hora, -1);
    if (!taken)
        return fail(u"Erro ao Inserir nova Tarefa.\r"_s + taken.error());
    if (*taken)
        return fail(u"Rotina Já cadastrada"_s);
    // Up to five rounds of reading the next code and inserting, because another program can take
    // the code between the two steps.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // A code is never given again while runs name it: the runs of a deleted entry would
        // otherwise be taken for the new entry's (its routine, its history, its retries).
        auto code = db.scalar(u"SELECT COALESCE(MAX(C), 0) + 1 FROM (SELECT MAX(CODIGO) AS C "
                              u"FROM TABAGENDAROTINA UNION ALL SELECT MAX(CODIGO_AGENDAROTINA) "
                              u"AS C FROM TABLISTAROTINAAGENDADA) AS CODIGOS"_s);
        if (!code)
            return fail(u"Erro ao Inserir nova Tarefa.\r"_s + code.error());
        // Parameters follow the column list: code, routine, rounded hour, seven days, status.
        QVariantList params{code->toInt(), entry.codigoRotina, hora};
        params << dayValues(entry) << (entry.ativo ? 1 : 0);
        auto added
            = changed(db,
                      u"INSERT INTO TABAGENDAROTINA (CODIGO, CODIGO_ROTINA, HORA, DOMINGO, "
                      u"SEGUNDA, TERCA, QUARTA, QUINTA, SEXTA, SABADO, STATUS) VALUES (?, ?, "
                      u"?, ?, ?, ?, ?, ?, ?, ?, ?)"_s,
                      params);
        // On success the new code is returned. After the fifth failed insert, the last error is
        // returned.
        if (added)
            return code->toInt();
        // Another program took the code meanwhile: next one.
        if (attempt == 4)
            return fail(u"Erro ao Inserir nova Tarefa.\r"_s + added.error());
    }
    return fail(u"Erro ao Inserir nova Tarefa."_s);
}

Result<> updateAgendaEntry(db::Database &db, const AgendaEntry &entry)
{
    const QTime hora = fullHour(entry.hora);
    // The routine is read from the stored row, because the UPDATE never changes CODIGO_ROTINA. A
    // result with no value means no row has this code.
    auto routine = db.scalar(u"SELECT CODIGO_ROTINA FROM TABAGENDAROTINA WHERE CODIGO = ?"_s,
                             {entry.codigo});
    if (!routine)
        return fail(u"Erro ao Alterar Tarefa.\r"_s + routine.error());
    if (!routine->isValid())
        return fail(u"Tarefa %1 não encontrada."_s.arg(entry.codigo));
    auto taken = hourTaken(db, routine->toInt(), hora, entry.codigo);
    if (!taken)
        return fail(u"Erro ao Alterar Tarefa.\r"_s + taken.error());
    if (*taken)
        return fail(u"Rotina Já cadastrada"_s);
    // Only hour, days and status change; the code goes last, for the WHERE clause.
    QVariantList params{hora};
    params << dayValues(entry) << (entry.ativo ? 1 : 0) << entry.codigo;
    auto done
        = changed(db,
                  u"UPDATE TABAGENDAROTINA SET HORA = ?, DOMINGO = ?, SEGUNDA = ?, TERCA = ?, "
                  u"QUARTA = ?, QUINTA = ?, SEXTA = ?, SABADO = ?, STATUS = ? WHERE CODIGO "
                  u"= ?"_s,
                  params);
    if (!done)
        return fail(u"Erro ao Alterar Tarefa.\r"_s + done.error());
    return {};
}

Result<> deleteAgendaEntry(db::Database &db, int codigo)
{
    // Both statements share one transaction. Waiting runs of the entry are closed with status 3
    // and a message, then the entry is deleted, so no waiting run is left pointing at a removed
    // entry. If either statement fails, the function returns without committing.
    db::Transaction transaction(db);
    auto cancelled = db.exec(u"UPDATE TABLISTAROTINAAGENDADA SET STATUS = 3, MENSAGEM = ? WHERE "
                             u"CODIGO_AGENDAROTINA = ? AND STATUS = 0"_s,
                             {u"Tarefa excluída da agenda antes de ser executada."_s, codigo});
    if (!cancelled)
        return fail(u"Erro ao Excluir Tarefa.\r"_s + cancelled.error());
    auto removed = db.exec(u"DELETE FROM TABAGENDAROTINA WHERE CODIGO = ?"_s, {codigo});
    if (!removed)
        return fail(u"Erro ao Excluir Tarefa.\r"_s + removed.error());
    return transaction.commit();
}

Result<QList<RunRow>> listRuns(db::Database &db, const RunFilter &filter)
{
    QString sql = u"SELECT LISTA.CODIGO, LISTA.CODIGO_AGENDAROTINA, AG.CODIGO_ROTINA, "
                  u"LISTA.CODIGOEMPRESA, LISTA.CODIGOFILIAL, LISTA.STATUS, LISTA.DATA, "
                  u"LISTA.CONCLUSAO, LISTA.MENSAGEM FROM TABLISTAROTINAAGENDADA AS LISTA "
                  u"INNER JOIN TABAGENDAROTINA AS AG ON AG.CODIGO = LISTA.CODIGO_AGENDAROTINA "
                  u"WHERE LISTA.DATA >= ? AND LISTA.DATA < ?"_s;
    // Both ends of the date range are included. The end is midnight after filter.to, compared with
    // "<", so runs at any time on filter.to match.
    QVariantList params{QDateTime(filter.from, QTime(0, 0)),
                        QDateTime(filter.to.addDays(1), QTime(0, 0))};
    // A routine of 0 or less, or a status below 0, means that column is not filtered.
    if (filter.routine > 0) {
        sql += u" AND AG.CODIGO_ROTINA = ?"_s;
        params << filter.routine;
    }
    if (filter.status >= 0) {
        sql += u" AND LISTA.STATUS = ?"_s;
        params << filter.status;
    }
    sql += u" ORDER BY LISTA.CODIGO ASC"_s;
    auto rows = db.query(sql, params);
    if (!rows)
        return fail(u"Erro ao Filtrar Histório\r"_s + rows.error());
    QList<RunRow> list;
    for (int r = 0; r < rows->size(); ++r) {
        // Columns are read by position, in the order of the SELECT.
        list << RunRow{.codigo = rows->value(r, 0).toInt(),
                       .agenda = rows->value(r, 1).toInt(),
                       .routine = rows->value(r, 2).toInt(),
                       .branch = {rows->value(r, 3).toInt(), rows->value(r, 4).toInt()},
                       .status = rows->value(r, 5).toInt(),
                       .data = rows->value(r, 6).toDateTime(),
                       .conclusao = rows->value(r, 7).toDateTime(),
                       .mensagem = rows->value(r, 8).toString()};
    }
    return list;
}

Result<int> heldBackEntries(db::Database &db, const QDate &day, int hour)
{
    QString sql = u"SELECT COUNT(*) FROM TABAGENDAROTINA WHERE STATUS = 1 AND CODIGO_ROTINA IN "_s
                  + heldBackSql();
    QVariantList params;
    // An invalid day counts every active held-back entry. A valid day counts only those at that
    // hour with that weekday set.
    if (day.isValid()) {
        sql += u" AND HORA = ? AND "_s + weekdayColumn(day) + u" = 1"_s;
        params << QTime(hour, 0);
    }
    auto count = db.scalar(sql, params);
    if (!count)
        return fail(u"Erro ao ler a agenda de tarefas.\r"_s + count.error());
    return count->toInt();
}

QString heldBackMessage(int entries)
{
    return u"%1 tarefa(s) da agenda das rotinas 1, 2, 5 e 6 não geram execuções: \"Consulta e "
           u"Download Automáticos\" está desligado em Configurações Gerais."_s.arg(entries);
}

QString agendaNotice(int routine, bool rotinaAutomatica, bool consultaDownloadAutomatica)
{
    // The held-back case is checked first, so when both settings are off the message names both.
    if (isHeldBack(routine) && !consultaDownloadAutomatica)
        return u"Tarefa criada. As rotinas 1, 2, 5 e 6 só geram execuções com \"Rotina "
               u"Automática\" e \"Consulta e Download Automáticos\" ligados em Configurações "
               u"Gerais (valem a partir do próximo início do programa)."_s;
    if (!rotinaAutomatica)
        return u"Tarefa criada. A agenda só é executada com \"Rotina Automática\" ligada em "
               u"Configurações Gerais (vale a partir do próximo início do programa) ou pelo "
               u"serviço (quillon --servico)."_s;
    // An empty message means nothing stops the new entry from running.
    return {};
}

Result<int> generateRuns(db::Database &db,
                         const QDateTime &now,
                         int hour,
                         bool consultaDownloadAutomatica,
                         const std::function<void(const QString &)> &log)
{
    // Logging is optional; a null function is skipped.
    const auto say = [&log](const QString &line) {
        if (log)
            log(line);
    };
    const QDate day = now.date();
    QString sql = u"SELECT CODIGO FROM TABAGENDAROTINA WHERE STATUS = 1 AND HORA = ? AND "_s
                  + weekdayColumn(day) + u" = 1"_s;
    // With the setting off, held-back routines produce no runs at all.
    if (!consultaDownloadAutomatica)
        sql += u" AND CODIGO_ROTINA NOT IN "_s + heldBackSql();
    sql += u" ORDER BY CODIGO_ROTINA"_s;
    auto entries = db.query(sql, {QTime(hour, 0)});
    if (!entries)
        return fail(u"Erro ao Criar Lista de Tarefas.\rSQL:"_s + sql + u"\r\r"_s + entries.error());
    // With no entry due this hour, the function returns 0 without reading the branches.
    if (entries->isEmpty())
        return 0;
    // A branch with an empty CNPJ is as unusable as one without.
    auto branches = db.query(u"SELECT CODIGOEMPRESA, CODIGO FROM TABFILIAL WHERE CNPJ IS NOT NULL "
                             u"AND CNPJ <> '' AND COALESCE(STATUSEMPRESA, 0) = 0 AND "
                             u"COALESCE(STATUSEMPRESADOWNLOADXML, 1) = 1 ORDER BY CODIGOEMPRESA "
                             u"ASC, CODIGO ASC"_s);
    if (!branches)
        return fail(u"Erro ao Criar Lista de Tarefas.\r"_s + branches.error());

    // Bounds of the current day, used to find a run already made today for the same entry and
    // branch.
    const QDateTime dayStart(day, QTime(0, 0));
    const QDateTime dayEnd(day.addDays(1), QTime(0, 0));
    const QDateTime created = now;
    int made = 0;
    for (int e = 0; e < entries->size(); ++e) {
        const int entry = entries->value(e, 0).toInt();
        for (int b = 0; b < branches->size(); ++b) {
            const int empresa = branches->value(b, 0).toInt();
            const int filial = branches->value(b, 1).toInt();
            // The key has the form entry:yyyyMMdd:company:branch. For entry 4, company 1 and
            // branch 2 it reads 4:<day>:1:2. A run with this key, or any run of the same entry and
            // branch dated today, counts as already made.
            const QString key = u"%1:%2:%3:%4"_s.arg(entry)
                                    .arg(day.toString(u"yyyyMMdd"_s))
                                    .arg(empresa)
                                    .arg(filial);
            const auto exists = [&]() -> Result<bool> {
                auto found = db.scalar(u"SELECT COUNT(*) FROM TABLISTAROTINAAGENDADA WHERE "
                                       u"(CHAVEGERACAO = ?) OR (DATA >= ? AND DATA < ? AND "
                                       u"CODIGOEMPRESA = ? AND CODIGOFILIAL = ? AND "
                                       u"CODIGO_AGENDAROTINA = ?)"_s,
                                       {key, dayStart, dayEnd, empresa, filial, entry});
                if (!found)
                    return fail(found.error());
                return found->toInt() > 0;
            };
            auto present = exists();
            if (!present)
                return fail(u"Erro ao Criar Lista de Tarefas.\r"_s + present.error());
            if (*present)
                continue;
            bool inserted = false;
            QString lastError;
            for (int attempt = 0; attempt < 5 && !inserted; ++attempt) {
                // The code is computed inside the INSERT as MAX + 1, so two instances can pick the
                // same one. The conflicting statement fails and the loop checks again.
                auto added = changed(db,
                                     u"INSERT INTO TABLISTAROTINAAGENDADA (CODIGO, "
                                     u"CODIGO_AGENDAROTINA, DATA, STATUS, CODIGOEMPRESA, "
                                     u"CODIGOFILIAL, CHAVEGERACAO) VALUES ((SELECT "
                                     u"COALESCE(MAX(CODIGO), 0) + 1 FROM TABLISTAROTINAAGENDADA), "
                                     u"?, ?, 0, ?, ?, ?)"_s,
                                     {entry, created, empresa, filial, key});
                if (added) {
                    inserted = true;
                    break;
                }
                lastError = added.error();
                // Another instance made this run (its key) or took the code: look again.
                auto nowPresent = exists();
                // Stops retrying once the run exists, whoever made it. An error during this check
                // does not stop the loop.
                if (nowPresent && *nowPresent)
                    break;
            }
            if (inserted) {
                ++made;
                say(u"Rotina Agendada. Rotina:%1; ChaveEmpresa:%2-%3"_s.arg(entry).arg(empresa).arg(
                    filial));
            } else if (!lastError.isEmpty()) {
                // After the tries, a failure counts only if the run still does not exist. If
                // another instance made it, this branch is skipped without error and without being
                // counted.
                auto nowPresent = exists();
                if (!nowPresent || !*nowPresent)
                    return fail(u"Erro ao Criar Lista de Tarefas.\r"_s + lastError);
            }
        }
    }
    if (made > 0)
        say(u"Criar Lista De Rotinas - CommitRetaining"_s);
    // The count includes only runs this call inserted, not runs that were already there.
    return made;
}

// Sets runs dated today or later back to 0 when their status is anything other than 0, 1 or 2, so
// they are taken again. Runs whose entry or branch is gone stay as they are.
Result<int> resetFailedRuns(db::Database &db, const QDate &today)
{
    // Only runs that can still run: their entry and their branch are there.
    auto reset = changed(db,
                         u"UPDATE TABLISTAROTINAAGENDADA L SET STATUS = 0 WHERE L.STATUS <> 2 AND "
                         u"L.STATUS <> 1 AND L.STATUS <> 0 AND L.DATA >= ? AND EXISTS (SELECT 1 "
                         u"FROM TABAGENDAROTINA A WHERE A.CODIGO = L.CODIGO_AGENDAROTINA) AND "
                         u"EXISTS (SELECT 1 FROM TABFILIAL F WHERE F.CODIGOEMPRESA = "
                         u"L.CODIGOEMPRESA AND F.CODIGO = L.CODIGOFILIAL)"_s,
                         {QDateTime(today, QTime(0, 0))});
    if (!reset)
        return fail(u"Erro ao atualizar Status de Erro das Tarefas.\r"_s + reset.error());
    return *reset;
}

QString missedRunMessage()
{
    return u"Erro ao excutar tarefa= não executada no dia agendado."_s;
}

QString deletedEntryRunMessage()
{
    // The same text deleteAgendaEntry writes directly, so both paths leave the same message.
    return u"Tarefa excluída da agenda antes de ser executada."_s;
}

QString missingBranchRunMessage()
{
    return u"Erro ao excutar tarefa= filial não encontrada no cadastro."_s;
}

// Three statements, each in its own transaction: waiting runs of deleted entries, then of missing
// branches, then of earlier days. A run that matches more than one is closed by the first, with
// that message, because later statements only select status 0. If one statement fails, the earlier
// ones stay committed.
Result<int> closeStaleRuns(db::Database &db, const QDate &today)
{
    // Waiting runs the executor will never take (it takes today's, of an entry and a branch that
    // exist) end as failed with the reason, so every run ends.
    const QDateTime dayStart(today, QTime(0, 0));
    const std::array<std::pair<QString, QVariantList>, 3> statements = {{
        {u"UPDATE TABLISTAROTINAAGENDADA L SET STATUS = 3, MENSAGEM = ?, CONCLUSAO = "
         u"CURRENT_TIMESTAMP WHERE L.STATUS = 0 AND NOT EXISTS (SELECT 1 FROM TABAGENDAROTINA A "
         u"WHERE A.CODIGO = L.CODIGO_AGENDAROTINA)"_s,
         {deletedEntryRunMessage()}},
        {u"UPDATE TABLISTAROTINAAGENDADA L SET STATUS = 3, MENSAGEM = ?, CONCLUSAO = "
         u"CURRENT_TIMESTAMP WHERE L.STATUS = 0 AND NOT EXISTS (SELECT 1 FROM TABFILIAL F WHERE "
         u"F.CODIGOEMPRESA = L.CODIGOEMPRESA AND F.CODIGO = L.CODIGOFILIAL)"_s,
         {missingBranchRunMessage()}},
        {u"UPDATE TABLISTAROTINAAGENDADA L SET STATUS = 3, MENSAGEM = ?, CONCLUSAO = "
         u"CURRENT_TIMESTAMP WHERE L.STATUS = 0 AND L.DATA < ?"_s,
         {missedRunMessage(), dayStart}},
    }};
    int closed = 0;
    for (const auto &[sql, params] : statements) {
        auto count = changed(db, sql, params);
        if (!count)
            return fail(u"Erro ao encerrar tarefas que não serão executadas.\r"_s + count.error());
        closed += *count;
    }
    // The total number of runs closed by the three statements.
    return closed;
}

QString abandonedRunMessage()
{
    return u"Erro ao excutar tarefa= execução interrompida: a instância que a executava parou "
           u"(reserva expirada)."_s;
}

QString interruptedRunMessage(const QString &why)
{
    // The reason is appended after the common prefix.
    return u"Erro ao excutar tarefa= execução interrompida: "_s + why;
}

// Runs at status 1 end at status 3 when no claim in TABEXECUCAOROTINA names them with EXPIRA at or
// after now. Dead local claims are released before this check.
Result<int> closeAbandonedRuns(db::Database &db)
{
    // A holder killed on this machine is known dead now; elsewhere only its expiry tells.
    if (auto released = releaseDeadLocalClaims(db); !released)
        return fail(u"Erro ao encerrar tarefas abandonadas.\r"_s + released.error());
    auto closed = changed(db,
                          u"UPDATE TABLISTAROTINAAGENDADA L SET STATUS = 3, MENSAGEM = ?, "
                          u"CONCLUSAO = CURRENT_TIMESTAMP WHERE L.STATUS = 1 AND NOT EXISTS "
                          u"(SELECT 1 FROM TABEXECUCAOROTINA C WHERE C.CODIGOEXECUCAO = L.CODIGO "
                          u"AND C.EXPIRA >= CURRENT_TIMESTAMP)"_s,
                          {abandonedRunMessage()});
    if (!closed)
        return fail(u"Erro ao encerrar tarefas abandonadas.\r"_s + closed.error());
    return *closed;
}

} // namespace scheduler
