/*
 * Implements the three timer ticks of RoutineExecutor over one JobEnvironment. generate() turns
 * agenda entries into runs for the current hour and for any hours a clock jump skipped.
 * resetErrors() closes stale runs and makes today's failed runs wait again. executeWaiting() lists
 * today's waiting runs, claims each one by routine and branch, marks it running and hands it to
 * executeOne(). executeOne() turns away runs that cannot proceed, limits the routine's time with a
 * cooperative check plus a Watchdog thread for hangs, calls the Runner, and then settles the final
 * status from what the routine left in the table.
 */
#include "jobs/executor.h"

#include "common/logger.h"
#include "common/ufcodes.h"
#include "jobs/jobs.h"
#include "jobs/jobsupport.h"
#include "scheduler/agenda.h"
#include "scheduler/runclaim.h"
#include "scheduler/runstatus.h"

#include <QDir>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

using namespace Qt::StringLiterals;

namespace jobs {

namespace {

// The prefix of a routine's error lines in the log.
QString errorPrefix(int routine)
{
    // Routine codes 1 to 7 each have their own prefix. Any other code gets the generic prefix,
    // which is also the text executeOne writes into a failed run's message.
    switch (routine) {
    case 1:
        return u"Erro ao excutar tarefa Consulta Destinadas= "_s;
    case 2:
        return u"Erro ao excutar tarefa Download XML= "_s;
    case 3:
        return u"Erro ao excutar tarefa Upload XML= "_s;
    case 4:
        return u"Erro ao excutar tarefa Sincronismo= "_s;
    case 5:
        return u"Erro ao excutar tarefa Upload de Documentos FTP= "_s;
    case 6:
        return u"Erro ao excutar tarefa Ciência Automática= "_s;
    case 7:
        return u"Erro ao excutar tarefa Consulta SEFAZ RS= "_s;
    default:
        return u"Erro ao excutar tarefa= "_s;
    }
}

// What a run that ended well says when its routine left no text of its own.
QString doneText(int routine)
{
    // This text is used only when the run ended well and its stored status is neither Finalizado
    // nor Erro. Routines 3 and 5 report files sent, routines 4, 6 and 7 report the task finished,
    // and any other routine reports it concluded.
    switch (routine) {
    case 3:
    case 5:
        return u"Arquivos Enviados"_s;
    case 4:
    case 6:
    case 7:
        return u"Tarefa Finalizada"_s;
    default:
        return u"Tarefa Concluida"_s;
    }
}

// Calls `fire` once `after` has passed, unless it is destroyed first.
class Watchdog
{
public:
    // The thread starts inside the constructor and waits on m_done for at most `after`. The
    // predicate covers spurious wakeups, and it also covers a dismissal that happened before the
    // wait began.
    Watchdog(std::chrono::milliseconds after, std::function<void()> fire)
        : m_thread([this, after, fire = std::move(fire)] {
            std::unique_lock lock(m_mutex);
            // wait_for with a predicate returns true once m_dismissed is set, so a watchdog
            // destroyed in time never fires.
            if (m_done.wait_for(lock, after, [this] { return m_dismissed; }))
                return;
            // fire() runs without the mutex held. The destructor can still set the flag, and then
            // waits for fire() in join().
            lock.unlock();
            fire();
        })
    {}
    // The flag is set under the lock, then the thread is woken and joined. A run that ends in time
    // therefore costs one wakeup, while a watchdog that has already fired holds the destructor
    // until fire() returns.
    ~Watchdog()
    {
        {
            std::lock_guard lock(m_mutex);
            m_dismissed = true;
        }
        m_done.notify_all();
        m_thread.join();
    }
    Watchdog(const Watchdog &) = delete;
    Watchdog &operator=(const Watchdog &) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_dismissed = false;
    std::thread m_thread; // last: starts once the members it uses exist
};

// Uses the same wording as the generic error prefix. For example, 600 gives "... tempo limite da
// tarefa esgotado (600 s, TempoLimiteRotinaSegundos)."
QString timeLimitMessage(int seconds)
{
    return u"Erro ao excutar tarefa= tempo limite da tarefa esgotado (%1 s, "
           u"TempoLimiteRotinaSegundos)."_s.arg(seconds);
}

// Routines 1, 2, 6 and 7 are refused when the branch has no certificate serial. Every other
// routine runs without one.
bool needsCertificate(int routine)
{
    return routine == 1 || routine == 2 || routine == 6 || routine == 7;
}

// Flattens a message onto one line for the log and the table: "@S", CR and LF each become a space.
// For example, "a\r\nb" becomes "a  b".
QString oneLine(const QString &text)
{
    return QString(text).replace(u"@S"_s, u" "_s).replace(u'\r', u' ').replace(u'\n', u' ');
}

} // namespace

// Any code outside 1 to 7 gets an empty title and text, and executeOne then skips onBalloon.
RoutineBalloon routineBalloon(int routineCode)
{
    switch (routineCode) {
    case 1:
        return {u"Consulta Destinadas"_s, u"O Sistema esta Consultando seus documentos no SEFAZ"_s};
    case 2:
        return {u"Download XML"_s, u"O Sistema esta realizando o download de seus Arquivos"_s};
    case 3:
        return {u"Upload XML"_s, u"O Sistema esta realizando o upload de seus Arquivos"_s};
    case 4:
        return {u"Sincronismo"_s, u"O Sistema esta Buscando novos Arquivos na pasta monitorada"_s};
    case 5:
        return {u"Upload de Documentos FTP"_s,
                u"O Sistema esta realizando o upload de seus Arquivos para o FTP"_s};
    case 6:
        return {u"Ciência Automática"_s, u"O Sistema esta realizando a Ciência das NF-e"_s};
    case 7:
        return {u"Consulta SEFAZ RS"_s, u"O Sistema esta Consultando seus documentos no SEFAZ RS"_s};
    default:
        return {};
    }
}

// An empty Runner falls back to runRoutine, so callers may pass {}.
RoutineExecutor::RoutineExecutor(JobEnvironment &env, Runner runner)
    : m_env(env)
    , m_runner(runner ? std::move(runner) : Runner(&runRoutine))
{}

// Fails only when there is no database or when some hour's generation fails. In that case
// m_lastGeneration is left unchanged, so the next tick covers the same hours again.
Result<int> RoutineExecutor::generate()
{
    auto db = detail::database(m_env);
    if (!db)
        return fail(db.error());
    const QDateTime now = m_env.clock().now();
    // The current hour, and the hours a jump of the clock skipped since the last tick of the
    // same day (a run is made once whatever the clock does: its generation key is unique).
    int firstHour = now.time().hour();
    // Example: the last tick was at 09:58 and now it is 12:01 on the same day, so firstHour
    // becomes 10 and hours 10, 11 and 12 are generated. On the first tick, or on a new day, only
    // the current hour is generated.
    if (m_lastGeneration.isValid() && m_lastGeneration.date() == now.date()
        && m_lastGeneration.time().hour() < firstHour)
        firstHour = m_lastGeneration.time().hour() + 1;
    const bool consultaDownload = m_env.flags().rotinaConsultaDestAutomatica;
    int made = 0;
    // The result is the sum of the runs made across all the hours. The first hour that fails ends
    // the whole tick with that error.
    for (int hour = firstHour; hour <= now.time().hour(); ++hour) {
        auto runs = scheduler::generateRuns(**db,
                                            now,
                                            hour,
                                            consultaDownload,
                                            [this](const QString &line) {
                                                m_env.log().GravarLog(line);
                                            });
        if (!runs) {
            m_env.log().GravarLog(u"Erro ao Verifica Rotinas Criadas"_s + runs.error());
            return fail(u"Erro ao Verificar Rotinas Criadas\r"_s + runs.error());
        }
        made += *runs;
    }
    // Entries the setting holds back are said once an hour, in the log the office reads.
    const bool newHour = !m_lastGeneration.isValid() || m_lastGeneration.date() != now.date()
                         || m_lastGeneration.time().hour() != now.time().hour();
    // This applies only when automatic consultation is off. A count that fails, or a count of
    // zero, writes nothing.
    if (!consultaDownload && newHour) {
        auto held = scheduler::heldBackEntries(**db, now.date(), now.time().hour());
        if (held && *held > 0)
            m_env.log().GravarLog(scheduler::heldBackMessage(*held));
    }
    // Recorded only after every hour has succeeded; this is what the skipped-hours check on the
    // next tick relies on.
    m_lastGeneration = now;
    scheduler::LiberarMemoria();
    return made;
}

// Stale runs are closed before failed runs are reset. A failed close is only logged and the reset
// still happens. The result is the reset's count or its error.
Result<int> RoutineExecutor::resetErrors()
{
    auto db = detail::database(m_env);
    if (!db)
        return fail(db.error());
    const QDate today = m_env.clock().today();
    if (auto closed = scheduler::closeStaleRuns(**db, today); !closed)
        m_env.log().GravarLog(closed.error());
    else if (*closed > 0)
        m_env.log().GravarLog(
            u"%1 tarefa(s) em espera que não serão mais executadas encerrada(s) com erro."_s.arg(
                *closed));
    auto reset = scheduler::resetFailedRuns(**db, today);
    if (!reset)
        m_env.log().GravarLog(reset.error());
    return reset;
}

bool RoutineExecutor::connectionAlive() const
{
    db::Database *db = m_env.database();
    // Queries the one-row RDB$DATABASE table. No attachment at all, or any error from the query,
    // counts as not alive.
    return db && db->scalar(u"SELECT 1 FROM RDB$DATABASE"_s).has_value();
}

// A missing XML folder returns 0 rather than an error: the tick ends quietly and nothing is taken
// or marked.
Result<int> RoutineExecutor::executeWaiting()
{
    auto db = detail::database(m_env);
    if (!db)
        return fail(db.error());
    // Runs another instance left running when it died are closed at the start of the tick and
    // after each run, so a long tick does not leave them "Em Execução" until it ends.
    const auto closeAbandoned = [&] {
        if (auto closed = scheduler::closeAbandonedRuns(**db); !closed)
            m_env.log().GravarLog(closed.error());
        else if (*closed > 0)
            m_env.log().GravarLog(u"%1 tarefa(s) abandonada(s) por instância parada encerrada(s) "
                                  u"com erro."_s.arg(*closed));
    };
    closeAbandoned();

    // The folder documents are filed in must exist: a configured one that does not is not made.
    const distribution::FilingContext filing = detail::filing(m_env);
    if (filing.xmlRoot.isEmpty() || !QDir(filing.xmlRoot).exists()) {
        m_env.log().GravarLog(
            u"Erro 001: Caminho para Salvar arquivos não foi informado. Operação Abortada"_s);
        return 0;
    }

    const QDate today = m_env.clock().today();
    // Today is the half-open window from midnight to the next midnight. Ordering by routine code
    // and then by run code gives the routine order the ticks follow.
    auto rows = (*db)->query(
        u"SELECT LISTA.CODIGO, LISTA.CODIGOEMPRESA, LISTA.CODIGOFILIAL, AG.CODIGO_ROTINA, "
        u"EMP.UF, EMP.NFE_SERIAL_CERTIFICADO FROM TABLISTAROTINAAGENDADA AS LISTA "
        u"INNER JOIN TABAGENDAROTINA AS AG ON AG.CODIGO = LISTA.CODIGO_AGENDAROTINA "
        u"INNER JOIN TABFILIAL AS EMP ON EMP.CODIGOEMPRESA = LISTA.CODIGOEMPRESA AND EMP.CODIGO = "
        u"LISTA.CODIGOFILIAL WHERE LISTA.STATUS = 0 AND LISTA.DATA >= ? AND LISTA.DATA < ? "
        u"ORDER BY AG.CODIGO_ROTINA ASC, LISTA.CODIGO ASC"_s,
        {QDateTime(today, QTime(0, 0)), QDateTime(today.addDays(1), QTime(0, 0))});
    if (!rows) {
        m_env.log().GravarLog(u"Erro ao excutar tarefa= "_s + rows.error());
        return fail(rows.error());
    }

    int executed = 0;
    // A stop is checked before each row, so the run already executing finishes and no later run
    // starts.
    for (int r = 0; r < rows->size() && !stopRequested(); ++r) {
        const int runCode = rows->value(r, 0).toInt();
        const companies::FilialKey branch{rows->value(r, 1).toInt(), rows->value(r, 2).toInt()};
        const int routine = rows->value(r, 3).toInt();

        // Claim first, then take the run: whoever holds the routine for the branch runs it.
        auto attempt = scheduler::RunClaim::acquire((*db)->params(),
                                                    scheduler::routineClaimKey(routine, branch),
                                                    {.runCode = runCode});
        // An error while claiming ends the whole tick, unlike a busy claim, which only skips this
        // run.
        if (!attempt) {
            m_env.log().GravarLog(attempt.error());
            return fail(attempt.error());
        }
        // Busy means another holder has this routine for this branch. The run stays waiting, and a
        // later tick tries it again.
        if (attempt->busy) {
            m_env.log().GravarLog(u"Tarefa %1 em espera: rotina %2 já em execução para a filial "
                                  u"%3-%4 (%5)."_s.arg(runCode)
                                      .arg(routine)
                                      .arg(branch.codigoEmpresa)
                                      .arg(branch.codigo)
                                      .arg(attempt->busy->describe()));
            continue;
        }
        // STATUS = 0 in the WHERE clause makes this a compare-and-set: exactly one changed row
        // means this instance took the run.
        auto taken = (*db)->exec(u"UPDATE TABLISTAROTINAAGENDADA SET STATUS = 1, MENSAGEM = ? "
                                 u"WHERE CODIGO = ? AND STATUS = 0"_s,
                                 {u"Tarefa Iniciada"_s, runCode});
        if (!taken || *taken != 1 || !(*db)->commit()) {
            (void) (*db)->rollback();
            continue; // another instance took it between the list and the claim
        }
        m_env.log().GravarLog(u"Executando Rotina:%1, Empresa:%2-%3"_s.arg(runCode)
                                  .arg(branch.codigoEmpresa)
                                  .arg(branch.codigo));
        // The claim is still held while the run executes, so no other instance starts the same
        // routine for this branch.
        const Outcome outcome = executeOne(runCode,
                                           routine,
                                           branch,
                                           rows->text(r, u"UF"_s),
                                           rows->text(r, u"NFE_SERIAL_CERTIFICADO"_s));
        attempt->claim.reset(); // released once the run's status is recorded
        ++executed;
        // Called for every run that was taken, whatever its outcome, after the claim is released.
        if (onRunEnded)
            onRunEnded(runCode, outcome);
        closeAbandoned();
        scheduler::LiberarMemoria();
    }
    scheduler::LiberarMemoria();
    return executed;
}

Outcome RoutineExecutor::executeOne(int runCode,
                                    int routine,
                                    const companies::FilialKey &branch,
                                    const QString &uf,
                                    const QString &serial)
{
    // The caller has already checked that the environment has a database, so it is dereferenced
    // here without a test.
    db::Database &db = *m_env.database();
    // record() writes the status and message through AtualizarRotinaAgendada, with the last flag
    // false. A failure to write is only logged.
    const auto record = [&](int status, const QString &message) {
        auto recorded = scheduler::AtualizarRotinaAgendada(db, runCode, status, message, false);
        if (!recorded)
            m_env.log().GravarLog(recorded.error());
    };
    const QString empresa = u"%1-%2"_s.arg(branch.codigoEmpresa).arg(branch.codigo);

    // A UF that maps to no code is taken as 0, so it is turned away like any other UF whose code
    // is not 43. The run ends Finalizado rather than Erro, so resetErrors does not retry it.
    if (routine == ROUTINE_SEFAZ_RS && common::UFParaCodigo(uf).value_or(0) != 43) {
        record(scheduler::Finalizado, u"UF diferente de RS"_s);
        return Outcome::skipped(u"UF diferente de RS"_s);
    }
    if (needsCertificate(routine) && serial.trimmed().isEmpty()) {
        // Nothing was done: an error, so the run is tried again once the certificate is set.
        m_env.log().GravarLog(u"Certificado Digital não configurado - Empresa:"_s + empresa);
        record(scheduler::Erro, u"Certificado Digital não configurado"_s);
        return Outcome::failure(u"Certificado Digital não configurado"_s);
    }
    if (const RoutineBalloon balloon = routineBalloon(routine);
        !balloon.title.isEmpty() && onBalloon)
        onBalloon(balloon);
    if (routine == ROUTINE_DOWNLOAD)
        m_env.log().GravarLog(u"O Sistema esta realizando o download de seus Arquivos - Empresa:"_s
                              + empresa);

    // The run's time limit; a setting that is not a number keeps the default, 0 means none.
    bool limitOk = false;
    // Example: "  90 " gives 90. "abc" or "-5" logs the bad value and takes the default. "0"
    // passes the check and turns off both the cooperative limit and the watchdog.
    int limitSeconds
        = m_env.settings().text(config::Key::TempoLimiteRotina).trimmed().toInt(&limitOk);
    if (!limitOk || limitSeconds < 0) {
        m_env.log().GravarLog(
            u"Configuração inválida: TempoLimiteRotinaSegundos = \"%1\"; usado o padrão."_s.arg(
                m_env.settings().text(config::Key::TempoLimiteRotina)));
        limitSeconds = m_env.settings().defaultText(config::Key::TempoLimiteRotina).toInt();
    }
    const auto started = std::chrono::steady_clock::now();
    const std::chrono::seconds limit(limitSeconds);
    std::atomic<bool> timedOut = false;
    std::unique_ptr<Watchdog> watchdog;
    // The watchdog fires at the limit plus hangGrace. With a 600 s limit and the default five
    // minutes, that is 900 s after the start.
    if (limitSeconds > 0)
        watchdog = std::make_unique<Watchdog>(
            std::chrono::duration_cast<std::chrono::milliseconds>(limit) + hangGrace,
            [this, runCode, limitSeconds, &timedOut, params = db.params()] {
                // If the routine does return after this, the check below still treats the run as
                // timed out.
                timedOut = true;
                const QString reason = u"a tarefa %1 não terminou depois do tempo limite de %2 s "
                                       u"nem atendeu ao pedido de parada."_s.arg(runCode)
                                           .arg(limitSeconds);
                // The stuck routine holds this thread's attachment: the run is closed through
                // one of its own, so it ends 3 whatever becomes of the routine.
                if (auto own = db::Database::open(params))
                    (void) scheduler::AtualizarRotinaAgendada(**own,
                                                              runCode,
                                                              scheduler::Erro,
                                                              u"Erro ao excutar tarefa= "_s + reason,
                                                              false);
                if (onHung)
                    onHung(runCode, reason);
            });

    Outcome outcome;
    try {
        common::Progress progress;
        // The routine polls this. A stop request comes first; otherwise, reaching the limit sets
        // timedOut, and once set it stays set.
        progress.cancelled = [&] {
            if (stopRequested())
                return true;
            if (limitSeconds > 0 && std::chrono::steady_clock::now() - started >= limit)
                timedOut = true;
            return timedOut.load();
        };
        outcome = m_runner(m_env, routine, branch, runCode, progress);
    } catch (const std::exception &e) {
        const QString what = QString::fromLocal8Bit(e.what());
        m_env.log().GravarLog(errorPrefix(routine) + QString::number(runCode) + u"\r"_s + what);
        record(scheduler::Erro, u"Erro ao excutar tarefa= "_s + what);
        return Outcome::failure(what);
    }

    // The routine may already have written its own status. A status that cannot be read counts as
    // still running, so a final status is written below.
    auto status = db.scalar(u"SELECT STATUS FROM TABLISTAROTINAAGENDADA WHERE CODIGO = ?"_s,
                            {runCode});
    const int now = status && status->isValid() ? status->toInt() : scheduler::EmExecucao;
    // Timed out without a stop request: the limit message is reported. A run the routine had
    // already marked Finalizado keeps that status.
    if (timedOut && !stopRequested()) {
        // Past its limit: the run failed with the reason, and the tick goes on.
        const QString message = timeLimitMessage(limitSeconds);
        m_env.log().GravarLog(errorPrefix(routine) + QString::number(runCode) + u"\r"_s + message);
        if (now != scheduler::Finalizado)
            record(scheduler::Erro, message);
        return Outcome::failure(message);
    }
    // A stop request turns even a successful outcome into an interrupted one, keeping its message.
    // A run already Finalizado is not overwritten.
    if (outcome.status == Status::Interrupted || stopRequested()) {
        if (now != scheduler::Finalizado)
            record(scheduler::Erro, scheduler::interruptedRunMessage(oneLine(outcome.message)));
        return outcome.status == Status::Interrupted ? outcome
                                                     : Outcome::interrupted(outcome.message);
    }
    // Failures are logged here even when the routine already recorded Erro itself.
    if (!outcome.ok())
        m_env.log().GravarLog(errorPrefix(routine) + QString::number(runCode) + u"\r"_s
                              + oneLine(outcome.message));
    // Whatever the routine left, the run ends 2 or 3.
    if (now != scheduler::Finalizado && now != scheduler::Erro) {
        if (outcome.ok())
            record(scheduler::Finalizado, doneText(routine));
        else
            record(scheduler::Erro, u"Erro ao excutar tarefa= "_s + oneLine(outcome.message));
    }
    return outcome;
}

} // namespace jobs
