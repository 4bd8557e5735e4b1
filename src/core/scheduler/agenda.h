#pragma once

// The weekly agenda (TABAGENDAROTINA) and the runs made from it (TABLISTAROTINAAGENDADA): the
// entries, the hourly generation of runs for every eligible branch, the hourly reset of failed
// runs and the closing of runs whose executor died.

#include "common/result.h"
#include "companies/branch.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QTime>

#include <array>
#include <functional>

namespace db {
class Database;
}

namespace scheduler {

// Weekday name of a day number (1 Sunday .. 7 Saturday) or of a date text; empty when unusable.
QString NomeDiaSemana(const QString &text);
// The weekday column of a date: "DOMINGO" .. "SABADO".
QString weekdayColumn(const QDate &date);

// One agenda entry. Days are Sunday first.
struct AgendaEntry
{
    int codigo = 0;
    int codigoRotina = 0;
    QTime hora = {};
    std::array<bool, 7> dias = {};
    bool ativo = true;
};

[[nodiscard]] Result<QList<AgendaEntry>> listAgenda(db::Database &db);
// Adds an entry (its hour cut to the full hour; the code max + 1) and commits. A routine already
// scheduled at that hour fails with "Rotina Já cadastrada" and nothing is written. Returns the code.
[[nodiscard]] Result<int> addAgendaEntry(db::Database &db, const AgendaEntry &entry);
// Changes an entry's hour, days and active flag (never its routine) and commits. Moving it onto
// an hour its routine already has fails with "Rotina Já cadastrada": no other entry is touched.
[[nodiscard]] Result<> updateAgendaEntry(db::Database &db, const AgendaEntry &entry);
// Deletes an entry and cancels its runs still waiting (status 3 with a message; history kept).
[[nodiscard]] Result<> deleteAgendaEntry(db::Database &db, int codigo);

// The history filter; status -1 and routine 0 mean all.
struct RunFilter
{
    QDate from = {};
    QDate to = {};
    int routine = 0;
    int status = -1;
};
struct RunRow
{
    int codigo = 0;
    int agenda = 0;
    int routine = 0;
    companies::FilialKey branch = {};
    int status = 0;
    QDateTime data = {};
    QDateTime conclusao = {};
    QString mensagem = {};
};
[[nodiscard]] Result<QList<RunRow>> listRuns(db::Database &db, const RunFilter &filter);

// Creates the runs of `hour` on the day of `now` (entries active at that full hour and weekday; with
// `consultaDownloadAutomatica` off, routines 1, 2, 5 and 6 are left out) for every eligible
// branch, once per entry, branch and day whoever else generates at the same moment. Each run is
// committed on its own, stamped `now`. `log` gets "Rotina Agendada. ..." per run. Returns the runs created.
[[nodiscard]] Result<int> generateRuns(db::Database &db,
                                       const QDateTime &now,
                                       int hour,
                                       bool consultaDownloadAutomatica,
                                       const std::function<void(const QString &)> &log = {});

// Active agenda entries that get no runs while "Consulta e Download Automáticos" is off (routines
// 1, 2, 5 and 6): every one, or only those of `hour` on the weekday of `day` when `day` is valid.
[[nodiscard]] Result<int> heldBackEntries(db::Database &db, const QDate &day = {}, int hour = -1);

// Said when heldBackEntries() finds some: the agenda would otherwise stay silent about them.
QString heldBackMessage(int entries);

// What a user creating an entry of `routine` should know when the settings keep it from running
// (the automatic routine off, or the queries of routines 1, 2, 5 and 6 off); empty when it runs.
QString agendaNotice(int routine, bool rotinaAutomatica, bool consultaDownloadAutomatica);

// Puts failed runs of `today` back to waiting; earlier days keep their history, and runs whose
// entry or branch is gone stay as they are. Returns how many.
[[nodiscard]] Result<int> resetFailedRuns(db::Database &db, const QDate &today);

// Waiting runs that will never be taken end as "3 - Erro" with the reason: those of an earlier
// day, of a deleted agenda entry or of a branch no longer registered. Returns how many.
[[nodiscard]] Result<int> closeStaleRuns(db::Database &db, const QDate &today);
QString missedRunMessage();
QString deletedEntryRunMessage();
QString missingBranchRunMessage();

// Runs left "1 - Em Execução" whose claim is gone or expired (their instance crashed or was
// killed) end as "3 - Erro" with the reason. Returns how many.
[[nodiscard]] Result<int> closeAbandonedRuns(db::Database &db);

// Message of a run closed that way, and of a run stopped by a stop request.
QString abandonedRunMessage();
QString interruptedRunMessage(const QString &why);

} // namespace scheduler
