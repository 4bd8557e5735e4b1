/*
 * Records the status and message of a scheduled run in TABLISTAROTINAAGENDADA, picking one of
 * three updates: status only, a single finished run, or every unfinished run of the same agenda
 * entry from this code on. Each call commits its own transaction. It also passes through a hook
 * that trims process memory.
 */
#include "scheduler/runstatus.h"

#include "common/textutil.h"
#include "db/database.h"
#include "platform/memory.h"

#include <QDateTime>

using namespace Qt::StringLiterals;

namespace scheduler {

Result<> AtualizarRotinaAgendada(
    db::Database &db, int runCode, int status, const QString &message, bool closeFollowing)
{
    // Callers with no scheduled run get success without any database access.
    if (runCode == NO_RUN)
        return {};

    // Cut before binding so an overlong message cannot make the update fail.
    const QString text = common::cutToColumn(message, MESSAGE_COLUMN_SIZE);
    QString sql;
    QVariantList params;
    // Waiting, running and error statuses leave CONCLUSAO as it is.
    if (status != Finalizado) {
        sql = u"UPDATE TABLISTAROTINAAGENDADA SET MENSAGEM = ?, STATUS = ? WHERE CODIGO = ?"_s;
        params = {text, status, runCode};
    } else if (!closeFollowing) {
        sql = u"UPDATE TABLISTAROTINAAGENDADA SET MENSAGEM = ?, STATUS = ?, CONCLUSAO = ? "
              u"WHERE CODIGO = ?"_s;
        // CONCLUSAO takes this machine's clock, not the server's.
        params = {text, status, QDateTime::currentDateTime(), runCode};
    } else {
        // Example: run 40 of entry 7 closes runs 40, 41 and 42 of entry 7, skipping any already at
        // status 2 and every run of other entries.
        sql = u"UPDATE TABLISTAROTINAAGENDADA SET MENSAGEM = ?, STATUS = ?, CONCLUSAO = ? "
              u"WHERE CODIGO >= ? AND CODIGO_AGENDAROTINA = (SELECT CODIGO_AGENDAROTINA FROM "
              u"TABLISTAROTINAAGENDADA WHERE CODIGO = ?) AND STATUS <> 2"_s;
        params = {text, status, QDateTime::currentDateTime(), runCode, runCode};
    }

    db::Transaction transaction(db);
    auto updated = db.exec(sql, params);
    if (!updated)
        return fail(u"Erro ao atualizar Rotina Agendada.\r"_s + updated.error());
    if (auto committed = transaction.commit(); !committed)
        return fail(u"Erro ao atualizar Rotina Agendada.\r"_s + committed.error());
    return {};
}

void LiberarMemoria()
{
    platform::trimProcessMemory();
}

} // namespace scheduler
