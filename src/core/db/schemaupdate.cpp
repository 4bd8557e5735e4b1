/*
 * Brings a Firebird database up to date on an attachment of its own, in this order. First it
 * creates the bookkeeping tables that the scripts read. Then it plans: SQLScript.sql runs when its
 * size differs from the stored IDADESCRIPT and the user confirms a backup; NrvScript.xml runs for
 * items past the highest CODIGO in TABMODIFICACOESNOBANCO; the additive repair runs for missing
 * objects. When none of these has work, it returns before taking any lock. Otherwise ScriptLock
 * takes the ExecutandoScript flag, and Updater runs the scripts through runScript's resumable
 * transactions and then repairs the schema, while failures and pending items collect in the
 * report. The flag is released before the procedure updater is started and the scripts are
 * renamed.
 */
#include "db/schemaupdate.h"

#include "common/process.h"
#include "common/textutil.h"
#include "db/ddlcheck.h"
#include "db/helpers.h"
#include "db/schema.h"
#include "db/scriptfiles.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

using namespace Qt::StringLiterals;

namespace db {

namespace {

// resumeAt compares statements in the same cut and trimmed form that recordLastStatement stores,
// so both places must use this width.
constexpr int TEXTO_SIZE = 1000;    // TabUltimaExecucao.Texto
constexpr int SCRIPT_SIZE = 5000;   // TabModificacoesNoBanco.Script
// Widths passed to textOrNull when applyItem writes an item's row.
constexpr int DESCRICAO_SIZE = 200; // TabModificacoesNoBanco.Tipo, .Descricao
// With lockWaitSeconds at 30, this interval gives about 120 attempts before acquire gives up.
constexpr int LOCK_POLL_MS = 250;

// The tables that planning and the scripts read and write (IDADESCRIPT, TABULTIMAEXECUCAO,
// TABMODIFICACOESNOBANCO). They are created in step 1, before anything queries them.
const QStringList BOOKKEEPING = {u"TABCONFIGEMPRESA"_s,
                                 u"TABMODIFICACOESNOBANCO"_s,
                                 u"TABULTIMAEXECUCAO"_s};

QString cut(const QString &text, int size)
{
    return common::cutToColumn(text, size);
}

QVariant textOrNull(const QString &text, int size)
{
    // Blank or whitespace-only text is stored as NULL, not as an empty string. For example, "  "
    // becomes NULL.
    return text.trimmed().isEmpty() ? QVariant() : QVariant(cut(text, size));
}

// A statement as the engine takes it: no trailing semicolons (DSQL refuses them).
QString statementText(QString sql)
{
    // Trims between chops, so " ALTER X; ; " becomes "ALTER X; ;", then "ALTER X;", then "ALTER
    // X".
    sql = sql.trimmed();
    while (sql.endsWith(u';'))
        sql = sql.chopped(1).trimmed();
    return sql;
}

// Each ";;" piece is trimmed and loses its trailing semicolons. Pieces that statementKind classes
// as Empty are skipped later in runScript.
QStringList statementsOf(const QString &script)
{
    QStringList statements;
    for (const QString &piece : DividirTexto(script, u";;"_s, false))
        statements << statementText(piece);
    return statements;
}

// The ExecutandoScript flag in TABCONFIGEMPRESA. The update that takes it is one statement that
// only succeeds while the flag is down (or its holder is gone), so two programs never both get it.
class ScriptLock
{
public:
    // Keeps references only: the database and the options must outlive the lock.
    ScriptLock(Database &work, const SchemaUpdateOptions &options)
        : m_db(work)
        , m_options(options)
    {}
    // Releasing here means that an early return from the block that owns the lock still lowers the
    // flag.
    ~ScriptLock() { release(); }
    ScriptLock(const ScriptLock &) = delete;
    ScriptLock &operator=(const ScriptLock &) = delete;

    // Tries until the flag is ours, the wait is over or the run is cancelled. `holder` then says
    // who has it.
    bool acquire(const common::Progress &progress, QString &holder)
    {
        QElapsedTimer waited;
        waited.start();
        // Makes sure the waiting message is shown once, not on every poll.
        bool said = false;
        for (;;) {
            // The attempt comes before the time check, so a lockWaitSeconds of 0 still gets one
            // try.
            if (tryOnce(holder))
                return true;
            // Widened to qint64 before multiplying, so a large number of seconds cannot overflow
            // int.
            if (waited.elapsed() >= qint64(m_options.lockWaitSeconds) * 1000
                || progress.isCancelled())
                return false;
            if (!said) {
                progress.say(u"Aguardando outro programa terminar a atualização do banco de "
                             u"dados ("_s
                             + holder + u")..."_s);
                said = true;
            }
            QThread::msleep(LOCK_POLL_MS);
        }
    }

    void release()
    {
        // Makes a second call (explicit, then from the destructor) do nothing.
        if (!m_held)
            return;
        // Cleared before the UPDATE, so a failed release is not retried by the destructor.
        m_held = false;
        // Matches only while this attachment is the holder. A flag another program has taken over
        // is left untouched.
        auto done = m_db.exec(u"UPDATE TABCONFIGEMPRESA SET EXECUTANDOSCRIPT = 0, "
                              u"EXECUTANDOSCRIPTDESDE = NULL, EXECUTANDOSCRIPTCONEXAO = NULL "
                              u"WHERE EXECUTANDOSCRIPTCONEXAO = CURRENT_CONNECTION"_s)
                        .and_then([&](qint64) { return m_db.commit(); });
        if (!done)
            (void) m_db.rollback();
        // Should the release fail, the flag names this attachment, which ends with the update:
        // the next program takes it over.
    }

    QString tookOverFrom() const { return m_tookOverFrom; }

private:
    // Three steps, each committed on its own: stamp an untimed flag, read the holder, then try the
    // conditional take. Only the row count of the take decides the result.
    bool tryOnce(QString &holder)
    {
        // A flag set by a program that records neither its attachment nor the time starts its
        // clock when first seen here.
        auto stamped = m_db.exec(u"UPDATE TABCONFIGEMPRESA SET EXECUTANDOSCRIPTDESDE = "
                                 u"CURRENT_TIMESTAMP WHERE COALESCE(EXECUTANDOSCRIPT, 0) <> 0 AND "
                                 u"EXECUTANDOSCRIPTDESDE IS NULL"_s)
                           .and_then([&](qint64) { return m_db.commit(); });
        if (!stamped)
            (void) m_db.rollback();

        // Reads the holder only to describe it in messages and to test whether its attachment
        // still exists.
        auto state = m_db.query(u"SELECT FIRST 1 EXECUTANDOSCRIPTDESDE, EXECUTANDOSCRIPTCONEXAO "
                                u"FROM TABCONFIGEMPRESA WHERE COALESCE(EXECUTANDOSCRIPT, 0) <> 0"_s);
        QVariant deadHolder;
        QString current;
        // When this read fails or the flag is down, current stays empty and deadHolder stays NULL.
        // The "= ?" branch of the take then compares with NULL and matches nothing.
        if (state && !state->isEmpty()) {
            const QVariant since = state->value(0, 0);
            const QVariant attachment = state->value(0, 1);
            current = attachment.isNull()
                          ? u"desde %1"_s.arg(since.toDateTime().toString(u"dd/MM/yyyy hh:mm:ss"_s))
                          : u"conexão %1, desde %2"_s.arg(attachment.toString(),
                                                          since.toDateTime().toString(
                                                              u"dd/MM/yyyy hh:mm:ss"_s));
            // Passing the dead attachment's id lets the take below match it and replace it.
            if (!attachment.isNull() && !attachmentAlive(attachment.toLongLong()))
                deadHolder = attachment.toLongLong();
        }
        // Succeeds in exactly three cases: the flag is down, its holder is the dead attachment
        // found above, or it has no attachment and its time is older than staleLockMinutes.
        auto taken = m_db.exec(
            u"UPDATE TABCONFIGEMPRESA SET EXECUTANDOSCRIPT = 1, EXECUTANDOSCRIPTDESDE = "
            u"CURRENT_TIMESTAMP, EXECUTANDOSCRIPTCONEXAO = CURRENT_CONNECTION "
            u"WHERE COALESCE(EXECUTANDOSCRIPT, 0) = 0 OR EXECUTANDOSCRIPTCONEXAO = ? "
            u"OR (EXECUTANDOSCRIPTCONEXAO IS NULL AND EXECUTANDOSCRIPTDESDE < "
            u"DATEADD(MINUTE, -CAST(? AS INTEGER), CURRENT_TIMESTAMP))"_s,
            {deadHolder, m_options.staleLockMinutes});
        if (!taken) {
            // Another program changed the flag at the same moment: it is theirs.
            (void) m_db.rollback();
            // The engine's message stands in for a holder description when the flag was not seen
            // set.
            holder = current.isEmpty() ? taken.error() : current;
            return false;
        }
        if (auto committed = m_db.commit(); !committed) {
            (void) m_db.rollback();
            holder = committed.error();
            return false;
        }
        // No row changed: a live or recent holder still has the flag.
        if (*taken == 0) {
            holder = current;
            return false;
        }
        m_held = true;
        // current is non-empty only if the flag was up when it was read, so a non-empty value here
        // names the holder that was replaced.
        m_tookOverFrom = current;
        return true;
    }

    // Asked on an attachment of its own: the monitoring tables are a snapshot taken once per
    // transaction, and this one's lives as long as the update.
    bool attachmentAlive(qint64 id) const
    {
        // Opens a new attachment on each probe. When it cannot open, the answer is "alive", so the
        // flag is never taken on uncertain grounds.
        auto probe = Database::open(m_db.params());
        if (!probe)
            return true; // cannot tell: assume the holder is alive
        auto count
            = (*probe)->scalar(u"SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = ?"_s,
                               {id});
        // A failed count also counts as alive. Only a successful count of 0 marks the holder dead.
        return !count || count->toInt() > 0;
    }

    Database &m_db;
    const SchemaUpdateOptions &m_options;
    bool m_held = false;
    QString m_tookOverFrom;
};

// Holds the options, progress and report that every step shares, and turns each failure into a
// line of report.erros through problem or fault. AtualizarEsquema calls its planners first and its
// workers only while ScriptLock is held.
class Updater
{
public:
    Updater(Database &work,
            const SchemaUpdateOptions &options,
            const common::Progress &progress,
            SchemaUpdateReport &report)
        : m_db(work)
        , m_options(options)
        , m_progress(progress)
        , m_report(report)
    {}

    void log(const QString &line) const
    {
        // Logging is optional: without a gravarLog callback, lines go only to the report where
        // callers add them.
        if (m_options.gravarLog)
            m_options.gravarLog(line);
    }

    QString scriptPath(const char16_t *name) const
    {
        // Script files are looked up only in scriptsDir. usable rejects every path when that
        // directory is empty.
        return QDir(m_options.scriptsDir).filePath(QString::fromUtf16(name));
    }

    // A present, trusted script file; a refused one is reported.
    bool usable(const QString &path)
    {
        // A missing file is not an error: it means there is nothing to run. Only a file that fails
        // the trust check is reported.
        if (m_options.scriptsDir.isEmpty() || !QFileInfo::exists(path))
            return false;
        if (auto trusted = checkScriptFileTrusted(path); !trusted) {
            problem(u"EXmlScript"_s, trusted.error());
            return false;
        }
        return true;
    }

    // A failure that is not a statement's.
    void problem(const QString &className, const QString &text)
    {
        if (m_options.registrarErro)
            m_options.registrarErro(className, text);
        log(text);
        // Every problem ends up in report.erros, which SchemaUpdateReport::mensagem joins into one
        // message.
        m_report.erros << text;
    }

    // A failing statement: its text is kept for support and named in the message.
    void fault(const QString &className,
               const QString &context,
               const QString &sql,
               const QString &message)
    {
        QString text = context + u": "_s + message + u"\r\nComando: "_s + sql;
        if (m_options.sqlCopies) {
            // The timestamp to the millisecond plus the fault counter keeps names distinct. The
            // third fault of a run saves to AtualizarEsquema_<yyyyMMddhhmmsszzz>_3.sql.
            const QString file = u"AtualizarEsquema_%1_%2.sql"_s
                                     .arg(QDateTime::currentDateTime().toString(
                                         u"yyyyMMddhhmmsszzz"_s))
                                     .arg(++m_faults);
            const QString saved = m_options.sqlCopies->save(file, sql);
            if (!saved.isEmpty())
                text += u"@SComando SQL salvo em \""_s + QDir::toNativeSeparators(saved) + u'"';
        }
        problem(className, text);
    }

    using Record = std::function<Result<>(const QString &lastRun, bool final)>;

    // Runs a script's statements in one transaction. DDL that a later data statement may use is
    // committed before that statement (the engine does not let a transaction use the objects it
    // creates); `record` writes the script's bookkeeping in the same commit as its work. A
    // statement whose effect is already in the database is passed over, so a script stopped
    // halfway can run again. On a failure everything since the last commit is rolled back.
    bool runScript(const QStringList &statements,
                   const Record &record,
                   const QString &className,
                   const QString &context)
    {
        // Set once DDL has run in the open transaction. The next non-DDL statement forces a commit
        // first.
        bool ddlPending = false;
        // Includes statements skipped as already applied, so the recorded resume point moves past
        // them too.
        QString lastRun;
        QStringList segment;
        // The record runs before the commit, so the bookkeeping and the statements it describes
        // are committed together. final is false for the commits in mid-script.
        const auto commitSegment = [&](bool final) {
            if (record) {
                if (auto recorded = record(lastRun, final); !recorded) {
                    (void) m_db.rollback();
                    fault(className, context, segment.join(u";;\n"_s), recorded.error());
                    return false;
                }
            }
            if (auto committed = m_db.commit(); !committed) {
                (void) m_db.rollback();
                fault(className, context, segment.join(u";;\n"_s), committed.error());
                return false;
            }
            // Cleared only after a successful commit, so a fault shows exactly the statements that
            // were rolled back.
            segment.clear();
            return true;
        };
        for (const QString &sql : statements) {
            const StatementKind kind = statementKind(sql);
            if (kind == StatementKind::Empty)
                continue;
            // For "CREATE TABLE T ...;; INSERT INTO T ...": the CREATE runs and sets ddlPending,
            // then the INSERT first commits it with record(lastRun = CREATE, false), and the final
            // commit follows the INSERT.
            if (kind != StatementKind::Ddl && ddlPending) {
                if (!commitSegment(false))
                    return false;
                ddlPending = false;
            }
            if (kind == StatementKind::Ddl) {
                // Only DDL is checked against the database. Data statements always run again on a
                // rerun.
                auto applied = alreadyApplied(m_db, sql);
                if (!applied) {
                    (void) m_db.rollback();
                    fault(className, context, sql, applied.error());
                    return false;
                }
                // A skipped statement still becomes lastRun but is not added to segment, since
                // nothing was executed for it.
                if (*applied) {
                    lastRun = sql;
                    continue;
                }
            }
            const Result<> done = kind == StatementKind::Query
                                      ? m_db.query(sql).map([](const Rows &) {})
                                      : m_db.exec(sql).map([](qint64) {});
            // Work from segments committed earlier stays, together with its recorded lastRun, so a
            // later run can resume after it.
            if (!done) {
                (void) m_db.rollback();
                fault(className, context, sql, done.error());
                return false;
            }
            segment << sql;
            lastRun = sql;
            ddlPending = ddlPending || kind == StatementKind::Ddl;
        }
        // Runs even when every statement was skipped or the list is empty, so the final
        // bookkeeping is still written.
        return commitSegment(true);
    }

    Result<QVariant> readValue(const QString &sql)
    {
        auto value = m_db.scalar(sql);
        (void) m_db.commit();
        return value;
    }

    // --- SQLScript.sql -------------------------------------------------------------------

    struct SqlPlan
    {
        // Set only once the file was found, trusted and read.
        bool present = false;
        bool run = false;
        bool rename = false;
        bool forced = false; // by "/SA" or "/SAT": the stored size was not looked at
        qint64 size = 0;
        QString text;
        // Empty when the run is forced: a forced run starts from the first statement.
        QString lastExecuted; // where the last run of the script stopped
    };

    // Steps 4.1 to 4.6: whether the SQL script runs, after the question. `force` may be turned off
    // by the answer.
    SqlPlan planSqlScript(bool &force)
    {
        SqlPlan plan;
        const QString path = scriptPath(SQL_SCRIPT);
        // Leaves every field false or empty, so neither the run nor the rename happens.
        if (!usable(path))
            return plan;
        auto text = readScriptText(path);
        if (!text) {
            problem(u"EXmlScript"_s, u"Erro 1148871: "_s + text.error());
            return plan;
        }
        plan.present = true;
        plan.text = *text;
        plan.rename = text->contains(u"DELETAR;"_s);
        // Only a fallback. When IDADESCRIPT can be read, the size comparison below replaces this
        // value.
        plan.run = !force && text->contains(u"EXECUTAR;"_s);
        plan.size = tamanhoScript(QFileInfo(path).size());
        plan.forced = force;
        if (force) {
            plan.run = true;
        } else if (auto stored = readValue(u"SELECT IDADESCRIPT FROM TABCONFIGEMPRESA"_s)) {
            // A size other than the stored one marks a new script. For example, a stored 1200
            // against 1350 gives run = true.
            plan.run = stored->toLongLong() != plan.size;
        }
        if (!plan.run)
            return plan;
        if (!force) {
            auto read = m_db.query(
                u"SELECT FIRST 1 TEXTO FROM TABULTIMAEXECUCAO ORDER BY ID DESC"_s);
            if (read && !read->isEmpty())
                plan.lastExecuted = read->text(0, u"TEXTO"_s).trimmed();
            (void) m_db.commit();
        }

        // Matches "<server>:" anywhere in the location, case-insensitively. A developmentServer of
        // "srv" matches a location "SRV:/dados/base.fdb".
        const bool development = !m_options.developmentServer.isEmpty()
                                 && m_db.params().location.toUpper().contains(
                                     m_options.developmentServer.toUpper() + u':');
        const QString question = development ? perguntaServidorDesenvolvimento() : perguntaBackup();
        bool answer = false;
        // With no one to answer, the answer is no, and the script stays pending in the report.
        if (m_options.unattended) {
            const QString pending = u"Script \"SQLScript.sql\" pendente: a atualização pede "
                                    u"confirmação de backup e ninguém está à tela para "
                                    u"responder (resposta \"Não\")."_s;
            log(pending);
            m_report.pendencias << pending;
        } else {
            answer = m_progress.confirm(question, false);
            if (!answer) {
                const QString pending = u"Script \"SQLScript.sql\" não executado: o usuário não "
                                        u"confirmou o backup."_s;
                log(pending);
                m_report.pendencias << pending;
            }
        }
        // Overrides the earlier decision: without a yes, the script does not run.
        plan.run = answer;
        // Outside development, the answer also becomes the force flag. A yes makes the XML script
        // run; a no stops an /SA or /SAT from forcing it.
        if (!development)
            force = answer;
        return plan;
    }

    // The statement after which the last run stopped, or where a missing added column shows the
    // database is behind; from the start when neither is found.
    int resumeAt(const QStringList &statements, const QString &last)
    {
        // No recorded statement means the script starts from its first statement.
        if (last.isEmpty())
            return 0;
        for (int i = 0; i < statements.size(); ++i) {
            const QString &sql = statements.at(i);
            // A match resumes with the next statement.
            if (sql.left(TEXTO_SIZE).trimmed() == last)
                return i + 1;
            const QString upper = sql.toUpper();
            // A column added by an earlier statement that is still missing shows the database is
            // behind, so the run restarts there. For [A, ALTER TABLE T ADD C, B] with last = B, a
            // missing C gives 1; otherwise B is reached and the result is 3.
            if (upper.contains(u"ALTER TABLE"_s) && upper.contains(u"ADD "_s)) {
                auto applied = alreadyApplied(m_db, sql);
                // A failed check is ignored, and the search goes on.
                if (applied && !*applied)
                    return i;
            }
        }
        return 0;
    }

    Result<> recordLastStatement(const QString &sql)
    {
        // Stored in the same form that resumeAt compares against.
        const QString text = sql.left(TEXTO_SIZE).trimmed();
        // Updates every row. An insert follows only when the table has no row, and the first one
        // gets ID 1.
        auto updated = m_db.exec(u"UPDATE TABULTIMAEXECUCAO SET TEXTO = ?"_s, {text});
        if (!updated)
            return fail(updated.error());
        if (*updated > 0)
            return {};
        return m_db
            .exec(u"INSERT INTO TABULTIMAEXECUCAO (ID, TEXTO) VALUES ((SELECT COALESCE(1 + "
                  u"MAX(ID), 1) FROM TABULTIMAEXECUCAO), ?)"_s,
                  {text})
            .map([](qint64) {});
    }

    bool walkSqlScript(const SqlPlan &plan)
    {
        // Another program may have run this very file while we waited for the flag.
        if (!plan.forced) {
            // The same size stored means the other program's run reached its final commit.
            auto stored = readValue(u"SELECT IDADESCRIPT FROM TABCONFIGEMPRESA"_s);
            if (stored && stored->toLongLong() == plan.size) {
                log(u"Script \"SQLScript.sql\" já aplicado por outro programa."_s);
                return true;
            }
        }
        const QString &last = plan.lastExecuted;
        QString text = plan.text;
        // The markers are removed before splitting, so they never reach the engine as statements.
        text.remove(u"EXECUTAR;"_s).remove(u"DELETAR;"_s);
        const QStringList statements = statementsOf(text);
        const int start = resumeAt(statements, last);
        m_progress.say(u"Executando Sql..."_s);
        // IDADESCRIPT is written only in the final commit. A run that stops earlier therefore
        // leaves the size unequal, and the next run resumes after the recorded lastRun.
        const bool ran = runScript(
            statements.mid(start),
            [&](const QString &lastRun, bool final) -> Result<> {
                if (!lastRun.isEmpty()) {
                    if (auto recorded = recordLastStatement(lastRun); !recorded)
                        return recorded;
                }
                if (!final)
                    return {};
                return m_db.exec(u"UPDATE TABCONFIGEMPRESA SET IDADESCRIPT = ?"_s, {plan.size})
                    .map([](qint64) {});
            },
            u"ESqlScript"_s,
            u"Erro 543: script \"SQLScript.sql\""_s);
        if (ran) {
            m_report.scriptSqlExecutado = true;
            log(u"Script \"SQLScript.sql\" executado."_s);
        }
        return ran;
    }

    bool runExtraScript(const char16_t *name)
    {
        const QString path = scriptPath(name);
        // A missing extra script counts as success.
        if (!usable(path))
            return true;
        auto text = readScriptText(path);
        if (!text) {
            problem(u"ESqlScript"_s, text.error());
            return false;
        }
        const QString fileName = QString::fromUtf16(name);
        // The label is 2 for a name containing '2' and 3 for any other.
        m_progress.say(u"Script %1: "_s.arg(fileName.contains(u'2') ? 2 : 3)
                       + text->simplified().left(80));
        // The whole file runs as a single statement, with no ";;" split and no bookkeeping, so
        // nothing is resumed or recorded.
        const bool ran = runScript({statementText(*text)},
                                   {},
                                   u"ESqlScript"_s,
                                   u"Erro no script \"%1\""_s.arg(fileName));
        if (ran)
            m_report.scriptsSqlExtras << fileName;
        return ran;
    }

    void renameScripts()
    {
        for (const char16_t *name : {SQL_SCRIPT, SQL_SCRIPT2, SQL_SCRIPT3}) {
            const QString path = scriptPath(name);
            if (!QFileInfo::exists(path))
                continue;
            // Swaps the last four characters, so a name ending ".sql" gets ".txt".
            const QString target = path.chopped(4) + u".txt"_s;
            // QFile::copy will not overwrite an existing file, so an earlier .txt is removed
            // first.
            QFile::remove(target);
            // Copy then remove. A failure leaves a pending item, not an error.
            if (!QFile::copy(path, target) || !QFile::remove(path)) {
                const QString text = u"Não foi possível renomear \"%1\" para \"%2\"."_s
                                         .arg(QDir::toNativeSeparators(path),
                                              QDir::toNativeSeparators(target));
                log(text);
                m_report.pendencias << text;
            }
        }
    }

    void startVostrel()
    {
        const QString program = m_options.vostrel;
        if (program.isEmpty() || !QFileInfo(program).isFile()) {
            problem(u"EXmlScript"_s,
                    u"O atualizador de procedures não foi encontrado em \"%1\". Informe o seu "
                    u"caminho na chave \"Vostrel\" da seção \"Programas\" do Config.ini."_s.arg(
                        QDir::toNativeSeparators(program)));
            return;
        }
        // The procedure updater receives the database location as its only argument.
        const QStringList arguments = {m_db.params().location};
        // The startProgram callback, when set, replaces the detached start.
        const bool started = m_options.startProgram
                                 ? m_options.startProgram(program, arguments)
                                 : common::startDetachedProgram(program, arguments);
        if (!started) {
            problem(u"EXmlScript"_s,
                    u"Não foi possível iniciar o atualizador de procedures \"%1\"."_s.arg(
                        QDir::toNativeSeparators(program)));
            return;
        }
        m_report.vostrelIniciado = true;
        log(u"Atualizador de procedures iniciado: "_s + QDir::toNativeSeparators(program));
    }

    // --- NrvScript.xml --------------------------------------------------------------------

    Result<int> highestApplied()
    {
        // Gives 0 for an empty table, so every item counts as unapplied.
        auto value = readValue(u"SELECT COALESCE(MAX(CODIGO), 0) FROM TABMODIFICACOESNOBANCO"_s);
        if (!value)
            return fail(value.error());
        return value->toInt();
    }

    bool applyItem(const ScriptItem &item)
    {
        // Writes the item's row only with the final commit. An item stopped after an intermediate
        // commit has no row, so it runs again from its start, with already-applied DDL skipped.
        const Record record = [&](const QString &, bool final) -> Result<> {
            if (!final)
                return {};
            // MATCHING (CODIGO) lets a forced rerun of an id overwrite its earlier row instead of
            // failing.
            return m_db
                .exec(u"UPDATE OR INSERT INTO TABMODIFICACOESNOBANCO (CODIGO, DATAHORRA, TIPO, "
                      u"DESCRICAO, SCRIPT) VALUES (?, CURRENT_TIMESTAMP, ?, ?, ?) MATCHING "
                      u"(CODIGO)"_s,
                      {item.id,
                       textOrNull(item.tipo, DESCRICAO_SIZE),
                       textOrNull(item.descricao, DESCRICAO_SIZE),
                       textOrNull(item.script, SCRIPT_SIZE)})
                .map([](qint64) {});
        };
        return runScript(statementsOf(item.script),
                         record,
                         u"EXmlScript"_s,
                         u"Erro SCPx0100 (EXmlScript): item %1 (%2) do script \"NrvScript.xml\""_s
                             .arg(item.id)
                             .arg(item.descricao));
    }

    void runXmlScript(const XmlScript &script, bool force)
    {
        auto highest = highestApplied();
        if (!highest) {
            problem(u"EXmlScript"_s, u"Erro SCPx0100 (EXmlScript): "_s + highest.error());
            return;
        }
        const qsizetype count = script.items.size();
        int start = *highest;
        // /SAT reapplies every item. /SA reapplies items above count - 1000, so 1500 items give
        // start 500, and a count under 1000 gives a negative start that takes all of them.
        if (force && m_options.sat)
            start = 0;
        else if (force && m_options.sa)
            start = int(count) - 1000;
        static const QString SPIN[] = {u" / "_s, u" — "_s, u" \\ "_s, u" — "_s};
        int turn = 0;
        for (const ScriptItem &item : script.items) {
            // Inactive items are skipped without a row in TABMODIFICACOESNOBANCO.
            if (item.id <= start || !item.ativo)
                continue;
            m_progress.say(u"Script Xml: "_s + CompletarTexto(QString::number(item.id), 4, u"E"_s)
                           + SPIN[turn++ % 4] + QString::number(count));
            // Progress is measured in item ids against the last item's id.
            m_progress.advance(item.id, script.items.last().id);
            if (!applyItem(item))
                return; // later items stand on this one
            m_report.itensAplicados << item.id;
            log(u"Script Xml: item %1 aplicado (%2)."_s.arg(item.id).arg(item.descricao));
        }
        // The items read before the reading stopped have been applied. The reason is reported
        // here, while AtualizarEsquema reports it only when the script does not run.
        if (!script.problem.isEmpty()) {
            problem(u"EXmlScript"_s,
                    u"Erro SCPx0100 (EXmlScript): leitura do script \"NrvScript.xml\" "
                    u"interrompida: "_s
                        + script.problem);
        }
    }

    void repair()
    {
        // A full additive repair after the scripts, creating anything they left missing.
        const SchemaRepair repair = repairSchema(m_db);
        for (const SchemaFailure &failure : repair.failures) {
            fault(u"ESchema"_s,
                  u"Erro ao atualizar o banco de dados: não foi possível criar "_s + failure.object,
                  failure.sql,
                  failure.message);
        }
        if (!repair.created.isEmpty())
            log(u"Criados no banco de dados: "_s + repair.created.join(u", "_s));
        m_report.criados << repair.created;
    }

    Database &m_db;
    const SchemaUpdateOptions &m_options;
    const common::Progress &m_progress;
    SchemaUpdateReport &m_report;
    int m_faults = 0;
};

} // namespace

QString perguntaBackup()
{
    return u"        ATENÇÃO SENHOR USUÁRIO\r\rNeste momento o sistema irá atualizar as tabelas de "
           u"dados, só execute esta ação caso ja tenha feito um BACKUP dos DADOS\rCaso não tenha "
           u"feito BACKUP, clicar em não.\rTem certeza que deseja continuar? "_s;
}

QString perguntaServidorDesenvolvimento()
{
    return u"Deseja Realmente Rodar o SCRIPT?"_s;
}

QString SchemaUpdateReport::mensagem() const
{
    // No errors give an empty message.
    if (erros.isEmpty())
        return {};
    // One message, one detail part ("@S") holding where each failing statement was saved.
    QStringList texts;
    QStringList details;
    for (const QString &erro : erros) {
        // A text without "@S" gives marker -1, and left(-1) returns the whole text.
        const qsizetype marker = erro.indexOf(u"@S"_s);
        texts << erro.left(marker);
        if (marker >= 0)
            details << erro.mid(marker + 2);
    }
    QString text = u"Erro ao atualizar o banco de dados:\r\r"_s + texts.join(u"\r\r"_s);
    if (!details.isEmpty())
        text += u"@S"_s + details.join(u"\r"_s);
    return text;
}

SchemaUpdateReport AtualizarEsquema(Database &db,
                                    const SchemaUpdateOptions &options,
                                    const common::Progress &progress)
{
    SchemaUpdateReport report;
    // The update works on an attachment of its own, with transactions of its own: the program's
    // shared transaction is left alone, and the flag's holder is this attachment, which ends
    // with the update (or with the process, should it die).
    ConnectionParams params = db.params();
    // Only the update's own attachment gets this lock timeout. The caller's connection keeps its
    // own.
    params.lockTimeoutSeconds = options.lockTimeoutSeconds;
    auto opened = Database::open(params);
    // No attachment means no Updater, so the error is recorded here directly.
    if (!opened) {
        const QString text = u"Erro ao atualizar o banco de dados: "_s + opened.error();
        if (options.registrarErro)
            options.registrarErro(u"ESchema"_s, text);
        report.erros << text;
        return report;
    }
    Database &work = **opened;
    Updater updater(work, options, progress, report);

    // 1. What the scripts themselves need.
    {
        // Must come before planning, which reads these tables.
        const SchemaRepair bookkeeping = repairSchema(work, BOOKKEEPING);
        for (const SchemaFailure &failure : bookkeeping.failures) {
            updater.fault(u"ESchema"_s,
                          u"Erro ao atualizar o banco de dados: não foi possível criar "_s
                              + failure.object,
                          failure.sql,
                          failure.message);
        }
        report.criados << bookkeeping.created;
    }

    // 2. What there is to do.
    bool force = options.sa || options.sat;
    // May change force: see planSqlScript's answer handling.
    const Updater::SqlPlan sql = updater.planSqlScript(force);

    XmlScript xml;
    bool xmlReadable = false;
    const QString xmlPath = updater.scriptPath(XML_SCRIPT);
    if (updater.usable(xmlPath)) {
        auto read = readXmlScript(xmlPath);
        if (read) {
            xml = *read;
            xmlReadable = true;
        } else {
            updater.problem(u"EXmlScript"_s, u"Erro SCPx0100 (EXmlScript): "_s + read.error());
        }
    }
    bool runXml = false;
    if (xmlReadable && !xml.items.isEmpty()) {
        auto highest = updater.highestApplied();
        // Runs when SQLScript.sql runs, when forced, or when the file holds items past the highest
        // recorded one. A failed read of that highest value alone does not start a run.
        runXml = sql.run || force || (highest && *highest < xml.items.last().id);
    }
    // Reported here only when runXmlScript will not run, since that function reports the same
    // problem itself.
    if (!runXml && !xml.problem.isEmpty()) {
        updater.problem(u"EXmlScript"_s,
                        u"Erro SCPx0100 (EXmlScript): leitura do script \"NrvScript.xml\" "
                        u"interrompida: "_s
                            + xml.problem);
    }
    auto missing = missingSchema(work);
    // A failed check counts as work to do, so the repair runs and reports what fails.
    const bool repairNeeded = !missing || !missing->isEmpty();
    // Nothing to do: returns without ever touching the flag.
    if (!sql.run && !runXml && !repairNeeded)
        return report;

    // 3. The work, while this program holds the flag.
    bool sqlDone = false;
    {
        // The block bounds the flag. It is released when the block ends, before the post-work
        // steps below.
        ScriptLock lock(work, options);
        QString holder;
        if (!lock.acquire(progress, holder)) {
            const QString pending = u"Atualização do banco de dados pendente: outro programa a "
                                    u"está executando ("_s
                                    + holder + u")."_s;
            updater.log(pending);
            report.pendencias << pending;
            return report;
        }
        if (!lock.tookOverFrom().isEmpty()) {
            updater.log(u"ExecutandoScript deixado por um programa que terminou ("_s
                        + lock.tookOverFrom() + u"): assumido por este."_s);
        }
        if (sql.run) {
            sqlDone = updater.walkSqlScript(sql);
            // The extra scripts follow only a successful SQL run under /SAT, and their results do
            // not change sqlDone.
            if (sqlDone && options.sat) {
                updater.runExtraScript(SQL_SCRIPT2);
                updater.runExtraScript(SQL_SCRIPT3);
            }
        }
        // The XML items run even when SQLScript.sql failed.
        if (runXml)
            updater.runXmlScript(xml, force);
        updater.repair();
    }

    // 4. After the work: the procedure updater and the scripts set aside.
    if (sqlDone && options.sat)
        updater.startVostrel();
    // Renames only after a successful run of a script that asked for it with "DELETAR;".
    if (sqlDone && sql.rename)
        updater.renameScripts();
    return report;
}

} // namespace db
