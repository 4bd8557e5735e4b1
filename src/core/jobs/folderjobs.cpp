// "Sincronizar" and routine 4, the FTP commands and routines 3 and 5.

#include "common/fiscalids.h"
#include "common/logger.h"
#include "common/messagetext.h"
#include "common/process.h"
#include "common/textutil.h"
#include "config/settings.h"
#include "filing/folderlayout.h"
#include "ftp/ftpclient.h"
#include "intake/folderimport.h"
#include "jobs/jobs.h"
#include "jobs/jobsupport.h"
#include "scheduler/runclaim.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <atomic>

using namespace Qt::StringLiterals;

namespace jobs {

namespace {

// One folder import at a time in this process: the button and the routine share it.
std::atomic_bool g_syncRunning{false};

// Leaves a scheduled run and, when it failed, writes the routine's own error line.
void finishRun(JobEnvironment &env,
               int runCode,
               const Outcome &outcome,
               const QString &errorPrefix,
               bool closeFollowing = false)
{
    // Commands run outside the schedule pass NO_RUN, and nothing is logged or recorded for them.
    if (runCode == scheduler::NO_RUN)
        return;
    // The error line is written even when there is no database to record the run in.
    if (!outcome.ok())
        env.log().GravarLog(errorPrefix + QString::number(runCode) + u"\r"_s + outcome.message);
    if (!env.database())
        return;
    // The message is cut to the column size so that a long detail list fits the column.
    // closeFollowing takes effect only on success.
    auto recorded
        = scheduler::AtualizarRotinaAgendada(*env.database(),
                                             runCode,
                                             outcome.runStatus(),
                                             common::cutToColumn(outcome.message,
                                                                 scheduler::MESSAGE_COLUMN_SIZE),
                                             closeFollowing && outcome.ok());
    if (!recorded)
        env.log().GravarLog(recorded.error());
}

// Example: folder "C:/in" with 10 examined, 8 filed, 1 skipped and 1 failed gives "C:/in: 10
// arquivo(s) examinado(s), 8 arquivado(s), 1 ignorado(s), 1 com erro". The clause about deleted
// originals is added only when at least one original was deleted.
QString summaryLine(const QString &folder, const intake::SyncSummary &s)
{
    return u"%1: %2 arquivo(s) examinado(s), %3 arquivado(s), %4 ignorado(s), %5 com erro%6"_s
        .arg(folder)
        .arg(s.examined)
        .arg(s.filed)
        .arg(s.skippedCount)
        .arg(s.failedCount)
        .arg(s.deleted > 0 ? u", %1 original(is) apagado(s)"_s.arg(s.deleted) : QString());
}

const QString LOG_FTP = u"0"_s; // the FTP batch's own log file

// The import of the monitored folders, inside its claims.
Outcome syncClaimed(JobEnvironment &env, const common::Progress &caller, int runCode)
{
    const QString prefix = u"Erro ao excutar tarefa Sincronismo= "_s;
    const common::Progress progress = env.progress(caller);
    // The flag is process-wide and shared with the window's button. When another import in this
    // process holds it, taken() is false and this run ends as skipped at once instead of waiting.
    const detail::RunningFlag running(g_syncRunning);
    if (!running.taken()) {
        // The import already running files everything this one would.
        Outcome busy = Outcome::skipped(u"A sincronização das pastas já está em execução."_s);
        finishRun(env, runCode, busy, prefix);
        return busy;
    }
    auto db = detail::database(env);
    if (!db) {
        Outcome failed = Outcome::failure(db.error());
        finishRun(env, runCode, failed, prefix);
        return failed;
    }
    const distribution::FilingContext filing = detail::filing(env);
    const config::Settings &settings = env.settings();
    const QString tempNrv = QDir(env.baseDir()).filePath(u"Temp_Nrv"_s);
    const bool deletar = settings.flag(config::Key::DeletarArqOrig);

    // The import borrows the environment's clock and logger for the length of this call.
    intake::SyncContext context;
    context.clock = &env.clock();
    context.log = &env.log();

    SyncDetails details;
    QStringList lines;
    QStringList errors;
    int processed = 0;
    int failed = 0;
    // Every folder tried is added to details.folders, with a summary in the same position. A
    // failure of the whole folder adds an empty summary so the two lists stay aligned, and puts
    // its error in errors. Each failed file adds one error line of its own.
    const auto account = [&](const QString &folder, const Result<intake::SyncSummary> &summary) {
        details.folders << folder;
        if (!summary) {
            errors << summary.error();
            details.summaries << intake::SyncSummary{};
            return;
        }
        details.summaries << *summary;
        processed += summary->filed;
        failed += summary->failedCount;
        lines << summaryLine(folder, *summary);
        for (const intake::SyncIssue &issue : summary->failed)
            errors << issue.path + u": "_s + issue.reason;
    };

    // The branches are read once and reused for every folder, and the commit after the read ends
    // it before the long import begins.
    auto branches = intake::filiaisParaSincronizar(**db);
    if (!branches) {
        Outcome outcome = Outcome::failure(branches.error());
        finishRun(env, runCode, outcome, prefix);
        return outcome;
    }
    (void) (*db)->commit();

    intake::XmlSyncSettings xml;
    xml.pastaXml = filing.xmlRoot;
    xml.layout = filing.layout;
    xml.deletarArquivoOriginal = deletar;
    xml.tempNrv = tempNrv;
    // The two XML folders are imported in order. An empty setting, or a cancellation, skips a
    // folder without adding it to details.
    for (const config::Key key : {config::Key::CaminhoMonitorado, config::Key::CaminhoMonitorado2}) {
        const QString folder = settings.text(key).trimmed();
        if (folder.isEmpty() || progress.isCancelled())
            continue;
        progress.say(u"Sincronizando a pasta "_s + folder);
        account(folder,
                intake::SincronizarPastaXML(**db, folder, xml, *branches, context, progress));
    }
    if (const QString docs = settings.text(config::Key::CaminhoMonitoradoDocs).trimmed();
        !docs.isEmpty() && !progress.isCancelled()) {
        intake::DocumentsSyncSettings documents;
        documents.caminhoDocs = settings.text(config::Key::CaminhoDocs).trimmed();
        documents.layout = filing.layout;
        documents.deletarArquivoOriginal = deletar;
        documents.tempNrv = tempNrv;
        progress.say(u"Sincronizando a pasta de documentos "_s + docs);
        // A documents folder with no destination still counts as tried, with an error, so the run
        // fails instead of reporting that no folder is configured.
        if (documents.caminhoDocs.isEmpty())
            account(docs,
                    fail(u"Pasta de destino dos documentos (\"Copiar para:\") não informada."_s));
        else
            account(docs,
                    intake::SincronizarPastaDocumentos(**db,
                                                       docs,
                                                       documents,
                                                       *branches,
                                                       context,
                                                       progress));
    }

    // The checks run in order. With no folder tried the run is skipped, even if it was cancelled.
    // A cancellation comes before errors, and success needs both no cancellation and no error.
    Outcome outcome;
    if (details.folders.isEmpty()) {
        outcome = Outcome::skipped(u"Nenhuma pasta monitorada configurada."_s);
    } else if (progress.isCancelled()) {
        outcome = Outcome::interrupted(common::withDetail(u"Sincronização interrompida."_s, lines));
    } else if (errors.isEmpty()) {
        outcome = Outcome::done(u"Tarefa Finalizada"_s, Notice::None);
        for (const QString &line : std::as_const(lines))
            progress.say(line);
    } else {
        // One bad file was left in place and the rest filed; the run still says so.
        for (const QString &line : std::as_const(lines))
            progress.say(line);
        // Only the first 20 errors go into the message. outcome.problems, filled below, keeps all
        // of them.
        outcome = Outcome::failure(
            common::withDetail(u"Sincronização concluída com erros: %1 arquivo(s) não "
                               "sincronizado(s)."_s.arg(failed),
                               errors.mid(0, 20)));
    }
    // processed counts the files filed and failed counts the files that failed, summed over all
    // the folders.
    outcome.processed = processed;
    outcome.failed = failed;
    for (const QString &error : std::as_const(errors))
        outcome.problems.append({{}, error});
    outcome.details = details;
    // The import covers every branch: the runs of the same entry after this one are done too.
    finishRun(env, runCode, outcome, prefix, true);
    return outcome;
}

} // namespace

Outcome syncMonitoredFolders(JobEnvironment &env,
                             const companies::FilialKey &branch,
                             const common::Progress &caller,
                             int runCode)
{
    // The window's "Sincronizar" and routine 4 of the branch are one claim. The folders are the
    // same for every branch, so the import also holds one claim for all of them: two instances
    // running routine 4 for two branches would otherwise pick up the same files at once.
    return exclusively(env, ROUTINE_FOLDER_SYNC, branch, runCode, caller, [&](const auto &p) {
        // The claims are taken outer first: the routine and branch, then the key shared by every
        // branch's import. syncClaimed runs only while both are held.
        return exclusively(env,
                           scheduler::commandClaimKey(scheduler::CLAIM_MONITORED_FOLDERS),
                           u"A sincronização das pastas monitoradas já está em execução"_s,
                           runCode,
                           p,
                           [&](const common::Progress &q) { return syncClaimed(env, q, runCode); });
    });
}

// FTP mode is active only when FtpAtivo trims to exactly "S"; anything else, empty included, means
// passive. Server and base path are trimmed, but user and password are used as stored.
ftp::FtpSettings ftpSettingsFromConfig(const config::Settings &settings)
{
    ftp::FtpSettings ftp;
    ftp.servidor = settings.text(config::Key::FtpServidor).trimmed();
    ftp.porta = settings.number(config::Key::FtpPorta);
    ftp.usuario = settings.text(config::Key::FtpUsuario);
    ftp.senha = settings.text(config::Key::FtpSenha);
    ftp.passivo = settings.text(config::Key::FtpAtivo).trimmed() != u"S"_s;
    return ftp;
}

// Only tests the connection. A failure is logged and returned with the error as its detail.
Outcome testFtp(JobEnvironment &env, const ftp::FtpSettings &settings)
{
    ftp::CurlFtpClient client;
    auto connected = client.testarConexao(settings);
    if (!connected) {
        env.log().GravarLog(u"Conexão não Realizada! "_s + connected.error());
        return Outcome::failure(
            common::withDetail(u"Conexão não Realizada!"_s, {connected.error()}));
    }
    return Outcome::done(u"Conexão Realizada com Sucesso!"_s);
}

// The batch upload takes every downloaded row that has a stored path and has not been sent yet,
// across all companies; the branch argument is not used. Every return goes through finish, so the
// run is always recorded.
Outcome uploadPendingToFtp(JobEnvironment &env,
                           const companies::FilialKey &,
                           const common::Progress &caller,
                           int runCode,
                           ftp::FtpClient *client)
{
    const QString prefix = u"Erro ao excutar tarefa Upload de Documentos FTP= "_s;
    const common::Progress progress = env.progress(caller);
    const auto finish = [&](Outcome outcome) {
        finishRun(env, runCode, outcome, prefix);
        return outcome;
    };
    auto db = detail::database(env);
    if (!db)
        return finish(Outcome::failure(db.error()));
    ftp::CurlFtpClient curl;
    // A caller's client replaces the curl client, which is built either way.
    ftp::FtpClient &ftp = client ? *client : curl;
    const config::Settings &settings = env.settings();
    const ftp::FtpSettings ftpSettings = ftpSettingsFromConfig(settings);
    const QString base = settings.text(config::Key::FtpCaminhoExterno).trimmed();
    const bool criaDir = settings.flag(config::Key::CriaDirFTP);
    const QString root = detail::filing(env).xmlRoot;
    common::Logger &log = env.log();

    auto rows = (*db)->query(u"SELECT L.CODIGO_CHAVEACESSO, L.URL, L.CHAVEACESSO, F.CNPJ "
                             "FROM TABLISTACHAVEACESSO L INNER JOIN TABFILIAL F ON "
                             "F.CODIGOEMPRESA = L.CODIGOEMPRESA AND F.CODIGO = L.CODIGOFILIAL "
                             "WHERE L.DOWNLOAD = 1 AND (L.UPLOADFTP = 0 OR L.UPLOADFTP IS NULL) "
                             "AND L.URL IS NOT NULL ORDER BY L.CODIGOEMPRESA, "
                             "L.CODIGO_CHAVEACESSO"_s);
    if (!rows)
        return finish(Outcome::failure(rows.error()));
    (void) (*db)->commit();
    // An empty list is logged, but the pending count below still decides the outcome.
    if (rows->isEmpty())
        log.GravarLog(u"Sincronismo de XML Concluído. Não há informações a serem sincronizadas!"_s,
                      LOG_FTP);

    FtpDetails details;
    QString error;
    for (int r = 0; r < rows->size(); ++r) {
        if (progress.isCancelled())
            break;
        // advance(r, size) reports r of size items done, and the loop ends with size of size.
        progress.advance(r, rows->size());
        const qint64 id = rows->value(r, 0).toLongLong();
        const QString url = rows->text(r, u"URL"_s).trimmed();
        const QString chave = rows->text(r, u"CHAVEACESSO"_s).trimmed();
        const QString cnpj = rows->text(r, u"CNPJ"_s).trimmed();
        // The stored path never leads outside the XML root.
        auto local = filing::storedToNative(root, url);
        // A stored path that does not resolve, or a file that no longer exists, counts as missing
        // and leaves the row unsent. The log shows the resolved path, or the root joined with the
        // URL.
        if (!local || !QFileInfo(*local).isFile()) {
            log.GravarLog((local ? *local : root + u'/' + url)
                              + u" Arquivo= Arquivo não Encontrado"_s,
                          LOG_FTP);
            ++details.missing;
            continue;
        }
        auto remote = ftp::pastaRemotaFTP(base, criaDir, cnpj, chave, ftp::EnvioFTP::Lote);
        if (!remote) {
            log.GravarLog(u"Não fez Upload para FTP: "_s + chave + u" Erro:"_s + remote.error(),
                          LOG_FTP);
            ++details.missing;
            continue;
        }
        auto sent = ftp.enviarArquivo(ftpSettings, *local, *remote, criaDir);
        // A failed send ends the loop and becomes the run's error. A missing file or a bad remote
        // path only skips its own row.
        if (!sent) {
            log.GravarLog(u"Não fez Upload para FTP: "_s + chave + u" Arquivo ="_s + *local
                              + u" Erro:"_s + sent.error(),
                          LOG_FTP);
            error = sent.error();
            break;
        }
        // Only this row: another branch's row of the same key has a file of its own.
        auto marked = (*db)->exec(u"UPDATE TABLISTACHAVEACESSO SET UPLOADFTP = 1 WHERE "
                                  "CODIGO_CHAVEACESSO = ?"_s,
                                  {id});
        // Each row is committed on its own, so rows already sent stay marked if a later row fails.
        Result<> committed = marked ? (*db)->commit() : Result<>(fail(marked.error()));
        if (!committed) {
            error = committed.error();
            break;
        }
        ++details.sent;
    }
    progress.advance(rows->size(), rows->size());
    if (!error.isEmpty())
        log.GravarLog(u"Não foi possivel conectar-se ao servidor para realizar o backup. Erro: "_s
                          + error,
                      LOG_FTP);
    log.GravarLog(u"Sincronismo Concluído."_s, LOG_FTP);

    // The pending count covers the whole table, so rows skipped as missing, or left unsent by a
    // break, keep the run failing with their number. Example: 5 rows, 4 sent and 1 missing gives
    // "Arquivos pendentes: 1".
    auto pending = (*db)->scalar(u"SELECT COUNT(*) FROM TABLISTACHAVEACESSO WHERE DOWNLOAD = 1 "
                                 "AND (UPLOADFTP = 0 OR UPLOADFTP IS NULL) AND URL IS NOT NULL"_s);
    (void) (*db)->commit();
    // -1 marks a count that failed. In that case the outcome below carries the query's error.
    details.pending = pending ? pending->toInt() : -1;

    // The order decides the status: a cancellation first, then a send or commit error, then a
    // failed count, then rows still pending.
    Outcome outcome;
    if (progress.isCancelled())
        outcome = Outcome::interrupted(
            u"Envio interrompido. Arquivos enviados: %1"_s.arg(details.sent));
    else if (!error.isEmpty())
        outcome = Outcome::failure(error);
    else if (!pending)
        outcome = Outcome::failure(pending.error());
    else if (details.pending > 0)
        outcome = Outcome::failure(u"Arquivos pendentes: %1"_s.arg(details.pending));
    else
        outcome = Outcome::done(u"Arquivos Enviados"_s, Notice::None);
    outcome.processed = details.sent;
    // The missing rows, plus one when a send or commit ended the loop.
    outcome.failed = details.missing + (error.isEmpty() ? 0 : 1);
    outcome.details = details;
    return finish(outcome);
}

// Sends the chosen keys of one branch, using the caller's FTP settings and remote base. There is
// no run to record. An FTP or database error returns at once, while a file that cannot be found is
// collected as a problem and the loop goes on.
Outcome sendSelectedToFtp(JobEnvironment &env,
                          const companies::FilialKey &key,
                          const QStringList &keys,
                          const ftp::FtpSettings &settings,
                          const QString &remoteBase,
                          const common::Progress &caller,
                          ftp::FtpClient *client)
{
    const common::Progress progress = env.progress(caller);
    if (keys.isEmpty())
        return Outcome::skipped(u"Nenhum documento selecionado."_s);
    auto opened = detail::openBranch(env, key);
    if (!opened)
        return Outcome::failure(opened.error());
    auto &[db, filing, branch] = *opened;
    ftp::CurlFtpClient curl;
    ftp::FtpClient &ftp = client ? *client : curl;
    const bool criaDir = env.settings().flag(config::Key::CriaDirFTP);

    FtpDetails details;
    Outcome outcome;
    for (qsizetype i = 0; i < keys.size(); ++i) {
        if (progress.isCancelled())
            break;
        progress.advance(i, keys.size());
        const QString chave = keys.at(i).trimmed();
        // Looks for at most one row for this key in this branch. An empty result is allowed, and
        // the file is then looked for only by its key.
        auto rows = db.query(u"SELECT FIRST 1 CODIGO_CHAVEACESSO, URL, ORIGEM FROM "
                             "TABLISTACHAVEACESSO WHERE CHAVEACESSO = ? AND CODIGOEMPRESA = ? "
                             "AND CODIGOFILIAL = ?"_s,
                             {chave, branch.empresa, branch.filial});
        if (!rows)
            return Outcome::failure(u"Erro ao Enviar Arquivo para FTP.\r\n\r\n"_s + rows.error());
        (void) db.commit();
        // The row's stored file first, then where the layout puts it for its origin.
        QString local;
        if (!rows->isEmpty()) {
            if (auto stored = filing::storedToNative(filing.xmlRoot,
                                                     rows->text(0, u"URL"_s).trimmed());
                stored && QFileInfo(*stored).isFile())
                local = *stored;
        }
        // The layout search needs a key of full length. It also runs when no row exists, with an
        // empty origin.
        if (local.isEmpty() && chave.size() == common::AccessKey::LENGTH) {
            const QString origem = rows->isEmpty() ? QString()
                                                   : rows->text(0, u"ORIGEM"_s).trimmed();
            if (auto found = filing::LocalizarArquivoXML(filing.xmlRoot,
                                                         chave,
                                                         branch.pastaEmpresa,
                                                         branch.cnpj,
                                                         {},
                                                         origem,
                                                         filing.layout);
                found && QFileInfo(*found).isFile())
                local = *found;
        }
        if (local.isEmpty()) {
            ++details.missing;
            outcome.problems.append({chave, u"Arquivo não Encontrado"_s});
            continue;
        }
        // The command uses EnvioFTP::Comando, while the batch uses Lote.
        auto remote
            = ftp::pastaRemotaFTP(remoteBase, criaDir, branch.cnpj, chave, ftp::EnvioFTP::Comando);
        if (!remote) {
            ++details.missing;
            outcome.problems.append({chave, remote.error()});
            continue;
        }
        if (auto sent = ftp.enviarArquivo(settings, local, *remote, criaDir); !sent)
            return Outcome::failure(u"Erro ao Enviar Arquivo para FTP.\r\n\r\n"_s + sent.error());
        // Marks by key and branch, so every row of this key in the branch is set; the batch marks
        // a single row by its code.
        auto marked = db.exec(u"UPDATE TABLISTACHAVEACESSO SET UPLOADFTP = 1 WHERE "
                              "CHAVEACESSO = ? AND CODIGOEMPRESA = ? AND CODIGOFILIAL = ?"_s,
                              {chave, branch.empresa, branch.filial});
        Result<> committed = marked ? db.commit() : Result<>(fail(marked.error()));
        if (!committed)
            return Outcome::failure(u"Erro ao Enviar Arquivo para FTP.\r\n\r\n"_s
                                    + committed.error());
        ++details.sent;
    }
    progress.advance(keys.size(), keys.size());
    QStringList lines;
    for (const ItemProblem &p : std::as_const(outcome.problems))
        lines << p.line();
    const QString message = common::withDetail(u"Arquivos enviados: %1"_s.arg(details.sent), lines);
    // A cancellation gives Interrupted; otherwise the result is Done even when files were missing.
    // The notice is an Alert only when there were problems.
    outcome.status = progress.isCancelled() ? Status::Interrupted : Status::Done;
    outcome.message = message;
    outcome.notice = lines.isEmpty() ? Notice::Information : Notice::Alert;
    outcome.processed = details.sent;
    outcome.failed = details.missing;
    outcome.details = details;
    return outcome;
}

// Starts the configured upload program detached, waits waitMs, and then counts the rows still not
// uploaded to decide the run.
Outcome uploadDocumentsProgram(JobEnvironment &env,
                               const companies::FilialKey &,
                               const common::Progress &caller,
                               int runCode,
                               int waitMs)
{
    const QString prefix = u"Erro ao excutar tarefa Upload XML= "_s;
    const common::Progress progress = env.progress(caller);
    const auto finish = [&](Outcome outcome) {
        finishRun(env, runCode, outcome, prefix);
        return outcome;
    };
    auto db = detail::database(env);
    if (!db)
        return finish(Outcome::failure(db.error()));
    QString program = env.settings().text(config::Key::ProgramaQuorvel);
    // "Quorvel.exe" (the default) stands for "Quorvel" beside it on systems without ".exe".
    if (!QFileInfo(program).isFile() && program.endsWith(u".exe"_s, Qt::CaseInsensitive)
        && QFileInfo(program.chopped(4)).isFile())
        program.chop(4);
    // The program is checked again after the ".exe" fallback, so a missing program fails the run
    // before anything is started.
    if (!QFileInfo(program).isFile())
        return finish(
            Outcome::failure(u"Arquivo não Encontrado: "_s + QDir::toNativeSeparators(program)));
    // An argument list, never a shell line; the program runs on its own, as it always has.
    qint64 pid = 0;
    // Started from the program's own folder, with no arguments. Failing to start it fails the run.
    if (!common::startDetachedProgram(program, {}, QFileInfo(program).absolutePath(), &pid))
        return finish(
            Outcome::failure(u"Não foi possível iniciar "_s + QDir::toNativeSeparators(program)));
    progress.say(u"O Sistema esta realizando o upload de seus Arquivos"_s);
    // Its own time to send, then the flags it set are read.
    const QDeadlineTimer deadline(waitMs);
    // Waits in slices of at most 500 ms, so a cancellation is seen within one slice. When the
    // environment has a wait hook it is used, so a window worker wakes up on cancel. Example: 1200
    // ms waits about 500, 500 and 200.
    while (!deadline.hasExpired() && !progress.isCancelled()) {
        const int slice = int(qMin<qint64>(500, deadline.remainingTime()));
        if (env.wait())
            env.wait()(slice);
        else
            QThread::msleep(ulong(slice));
    }
    // Counts over the whole table, not just one branch, and is read even after a cancelled wait.
    auto pending = (*db)->scalar(u"SELECT COUNT(*) FROM TABLISTACHAVEACESSO WHERE UPLOAD = 0 OR "
                                 "UPLOAD IS NULL"_s);
    (void) (*db)->commit();
    if (!pending)
        return finish(Outcome::failure(pending.error()));
    // Any row not yet uploaded fails the run with the count; zero means the files were sent.
    if (pending->toInt() > 0)
        return finish(Outcome::failure(u"Arquivos pendentes: %1"_s.arg(pending->toInt())));
    return finish(Outcome::done(u"Arquivos Enviados"_s, Notice::None));
}

} // namespace jobs
