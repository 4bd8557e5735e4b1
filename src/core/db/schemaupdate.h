#pragma once

#include "common/progress.h"
#include "db/database.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace db {

class SqlErrorLog;

struct SchemaUpdateOptions
{
    // The installation folder: where the delivered "SQLScript.sql", "SQLScript2.sql",
    // "SQLScript3.sql" and "NrvScript.xml" are read from (never the user-writable base folder).
    QString scriptsDir = {};
    bool sa = false;  // "/SA": force the update; XML items above (item count - 1000) run again
    bool sat = false; // "/SAT": force it whole; also SQLScript2/3 and the procedure updater
    // Nobody is at the screen ("/AUT", service mode, headless commands): questions take the safe
    // answer "Não" and what they guard stays pending, logged.
    bool unattended = false;
    QString vostrel = {}; // the stored-procedure updater (Programas/Vostrel)
    // A database location naming this server (followed by ":") gets the short question.
    QString developmentServer = {};
    // How long to wait for another program applying the scripts to this database.
    int lockWaitSeconds = 300;
    // A flag left by a program that does not say which attachment set it expires after this.
    int staleLockMinutes = 60;
    // How long a statement of the update waits for a table another program has in use (the ERP
    // open on the same database): the script then fails, whole, and is tried at the next start.
    int lockTimeoutSeconds = 10;

    // Support copy of each failing statement (Temp_Nrv/Sql) and the error log.
    const SqlErrorLog *sqlCopies = nullptr;
    std::function<void(const QString &className, const QString &message)> registrarErro = {};
    // A line for the activity log.
    std::function<void(const QString &line)> gravarLog = {};
    // Starts a program without waiting, with an argument list; false when it could not start.
    // Empty: common::startDetachedProgram.
    std::function<bool(const QString &program, const QStringList &arguments)> startProgram = {};
};

struct SchemaUpdateReport
{
    QList<int> itensAplicados;       // XML script items applied and recorded, in order
    bool scriptSqlExecutado = false; // "SQLScript.sql" ran to its end and its size was stored
    QStringList scriptsSqlExtras;    // "SQLScript2.sql" / "SQLScript3.sql" that ran
    bool vostrelIniciado = false;
    QStringList criados;    // objects the schema repair created
    QStringList pendencias; // what is left for a later start, and why
    QStringList erros;      // failures, each with its statement

    // For the user: empty when there is nothing to say.
    QString mensagem() const;
};

// The schema update run right after the program connects:
//  1. the bookkeeping the scripts need (TabModificacoesNoBanco, TabUltimaExecucao, the
//     ExecutandoScript flag) is created when missing;
//  2. "SQLScript.sql", when its size differs from the stored one (or with "/SA", "/SAT"), runs
//     after the backup question is answered yes, from where its last run stopped; its size is
//     stored only once every statement ran;
//  3. with "/SAT", "SQLScript2.sql" and "SQLScript3.sql" run and the procedure updater starts;
//  4. the XML script's items above the highest one recorded run, each recorded once it ran;
//  5. whatever the schema description has that the database still lacks is created.
// Steps 2 to 5 run while this program holds ExecutandoScript, taken atomically; a flag whose
// holder is gone (its attachment is no longer there, or it named none and is older than
// staleLockMinutes) is taken over. Each script runs in one transaction, so a failing statement
// leaves the database as it was; DDL that later statements of the same script use is committed
// first, and statements whose effect is already there are passed over, so the script can run
// again. A failure stops its script (later items stand on earlier ones), is saved for support and
// logged, and the update goes on with the next step: it never fails the connection.
SchemaUpdateReport AtualizarEsquema(Database &db,
                                    const SchemaUpdateOptions &options,
                                    const common::Progress &progress = {});

// The questions of the SQL script.
QString perguntaBackup();
QString perguntaServidorDesenvolvimento();

} // namespace db
