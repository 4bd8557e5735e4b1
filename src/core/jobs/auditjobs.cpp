// The audits, key import, XML export and the validation of filed documents.

#include "audit/auditexport.h"
#include "audit/auditoria.h"
#include "common/logger.h"
#include "common/messagetext.h"
#include "config/settings.h"
#include "distribution/keyimport.h"
#include "filing/validation.h"
#include "jobs/jobs.h"
#include "jobs/jobsupport.h"
#include "scheduler/runclaim.h"

#include <QUuid>

#include <atomic>

using namespace Qt::StringLiterals;

namespace jobs {

namespace {

// One key import and one validation at a time in this process: a second click, or the window
// and a headless command of the same process, never run a second one inside the first.
std::atomic_bool g_keyImportRunning{false};
// Shared by both validations, so a file validation and an NFe validation also exclude each other
// within the process.
std::atomic_bool g_validationRunning{false};

// A column box of the group "Excel" given as 0 takes the value of Config.ini.
void completeFromSettings(audit::PlanilhaConfig &config, const config::Settings &settings)
{
    // Only boxes left at 0 are filled from Config.ini, through numeroDaCaixa; any nonzero box the
    // caller gave is kept.
    const auto fill = [&settings](int &value, config::Key key) {
        if (value == 0)
            value = audit::numeroDaCaixa(settings.text(key));
    };
    fill(config.linhaInicial, config::Key::ExcelLinhaInicial);
    fill(config.colCnpjEmitente, config::Key::ExcelColCNPJEmit);
    fill(config.colNumero, config::Key::ExcelColNumero);
    fill(config.colSerie, config::Key::ExcelColSerie);
    fill(config.colValorTotal, config::Key::ExcelColValorTotal);
    fill(config.colDataEmissao, config::Key::ExcelColDataemissao);
    fill(config.colChaveAcesso, config::Key::ExcelColChaveAcesso);
}

// A failed import becomes interrupted when progress was cancelled, otherwise a failure. On
// success, added lines count as processed and rejected lines as failed, and each sample rejected
// line becomes a "Linha N" problem. A cancel seen after a successful read keeps these counts but
// turns the status to Interrupted.
Outcome keyImportOutcome(const Result<distribution::KeyImportSummary> &summary,
                         const common::Progress &progress)
{
    if (!summary)
        return progress.isCancelled() ? Outcome::interrupted(summary.error())
                                      : Outcome::failure(summary.error());
    Outcome outcome = Outcome::done(summary->message);
    outcome.processed = summary->adicionadas;
    outcome.failed = summary->rejeitadas;
    for (const distribution::RejectedLine &line : summary->exemplos)
        outcome.problems.append({u"Linha %1"_s.arg(line.linha), line.motivo});
    if (progress.isCancelled())
        outcome.status = Status::Interrupted;
    outcome.details = KeyImportDetails{*summary};
    return outcome;
}

// Runs inside the cross-instance claim taken by validation, and only then takes the in-process
// flag. importKeys takes the two in the opposite order.
Outcome validationClaimed(JobEnvironment &env,
                          const std::optional<companies::FilialKey> &branch,
                          const common::Progress &caller,
                          bool files)
{
    const common::Progress progress = env.progress(caller);
    const detail::RunningFlag running(g_validationRunning);
    if (!running.taken())
        return Outcome::skipped(u"A validação dos arquivos já está em execução."_s);
    // The database is opened only after the flag is taken, so a second validation is skipped
    // without opening a connection.
    auto db = detail::database(env);
    if (!db)
        return Outcome::failure(db.error());
    const distribution::FilingContext filing = detail::filing(env);
    filing::ValidationSetup setup;
    setup.xmlRoot = filing.xmlRoot;
    setup.layout = filing.layout;
    setup.log = &env.log();
    setup.programFileName = env.origin().programFileName;
    setup.branch = branch;
    // files chooses between checking the filed files and checking the registered NFes; both get
    // the same setup, including the optional branch.
    auto summary = files ? filing::ValidarArquivos(**db, setup, progress)
                         : filing::ValidarNFesCadastradas(**db, setup, progress);
    if (!summary)
        return Outcome::failure(summary.error());
    // A cancelled validation still returns its counts, as an interrupted outcome.
    Outcome outcome = summary->cancelled ? Outcome::interrupted(summary->message)
                                         : Outcome::done(summary->message);
    outcome.processed = summary->checked;
    // Corrected rows are not counted as failures; only missing, unreadable and mismatched rows
    // are.
    outcome.failed = summary->missing + summary->unreadable + summary->mismatched;
    outcome.details = ValidationDetails{*summary};
    progress.say(u"Registros: %1; conferidos: %2; corrigidos: %3; sem arquivo: %4; ilegíveis: %5; "
                 "de outra chave: %6."_s.arg(summary->rows)
                     .arg(summary->checked)
                     .arg(summary->corrected)
                     .arg(summary->missing)
                     .arg(summary->unreadable)
                     .arg(summary->mismatched));
    return outcome;
}

// Both validations correct the same rows: one claim, of the branch or of every branch, covers
// them from any instance (the window's commands and --validar-arquivos / --validar-nfes).
Outcome validation(JobEnvironment &env,
                   const std::optional<companies::FilialKey> &branch,
                   const common::Progress &caller,
                   bool files)
{
    // The claim key is built from the validation kind and the optional branch. The same key and
    // message serve whether files is true or false.
    return exclusively(env,
                       scheduler::commandClaimKey(scheduler::CLAIM_FILE_VALIDATION, branch),
                       u"A validação dos arquivos já está em execução"_s,
                       scheduler::NO_RUN,
                       caller,
                       [&](const common::Progress &p) {
                           return validationClaimed(env, branch, p, files);
                       });
}

} // namespace

// Runs one audit for a branch, or for every branch when todasFiliais is set. It can write a
// spreadsheet of the result when saida is given.
Outcome runAudit(JobEnvironment &env,
                 const companies::FilialKey &key,
                 const AuditJobRequest &job,
                 const common::Progress &caller)
{
    const common::Progress progress = env.progress(caller);
    auto db = detail::database(env);
    if (!db)
        return Outcome::failure(db.error());
    // The database is opened before the period is checked. A one-day period (ate equal to de)
    // passes; an end before the start is an alert.
    if (!job.de.isValid() || !job.ate.isValid() || job.ate < job.de)
        return Outcome::failure(u"Período inválido: informe a data inicial e a final."_s,
                                Notice::Alert);
    audit::AuditRequest request;
    request.empresa = key.codigoEmpresa;
    request.filial = key.codigo;
    request.todasFiliais = job.todasFiliais;
    request.dataInicio = job.de;
    request.dataFim = job.ate;
    // A spreadsheet is read only when its file is named; otherwise request.origem keeps its
    // default.
    if (!job.planilhaArquivo.isEmpty()) {
        request.origem = audit::Origem::Excel;
        request.planilha = job.planilha;
        request.planilha.arquivo = job.planilhaArquivo;
        completeFromSettings(request.planilha, env.settings());
    }
    auto result = audit::Auditar(**db, request, progress);
    if (!result) {
        // Alert becomes a failure shown as an alert, Cancelled becomes interrupted, and Failed
        // falls through to a plain failure.
        switch (result.error().code) {
        case audit::AuditError::Code::Alert:
            return Outcome::failure(result.error().message, Notice::Alert);
        case audit::AuditError::Code::Cancelled:
            return Outcome::interrupted(result.error().message);
        case audit::AuditError::Code::Failed:
            break;
        }
        return Outcome::failure(result.error().message);
    }
    const QString counts = u"Auditoria concluída. Notas: %1; Notas Faltantes: %2; "
                           "Divergências: %3."_s.arg(result->notas.size())
                               .arg(result->notasFaltantes.size())
                               .arg(result->divergencias.size());
    progress.say(counts);
    Outcome outcome = Outcome::done(counts, Notice::None);
    // processed is the audit's document count, not the number of notes in the message.
    outcome.processed = result->documentos;
    if (!job.saida.isEmpty()) {
        // A failed export turns the outcome into a failure but keeps processed. The audit details
        // are still attached below either way.
        if (auto written = audit::ExportarAuditoria(job.saida, *result); !written) {
            outcome = Outcome::failure(u"Auditoria concluída, mas o arquivo não foi gravado: "_s
                                       + written.error());
            outcome.processed = result->documentos;
        } else {
            outcome.message = counts + u"\rArquivo gravado: "_s + job.saida;
        }
    }
    outcome.details = AuditDetails{std::move(*result)};
    return outcome;
}

// An empty grid writes no file and is reported as skipped; a write error is also logged before it
// is returned.
Outcome exportAuditList(JobEnvironment &env,
                        const QString &path,
                        audit::Lista lista,
                        const QVector<audit::AuditRow> &rows)
{
    if (rows.isEmpty())
        return Outcome::skipped(QStringView(audit::SEM_INFORMACOES).toString());
    if (auto written = audit::ExportarGradeAuditoria(path, lista, rows); !written) {
        env.log().GravarLog(written.error());
        return Outcome::failure(written.error());
    }
    Outcome outcome = Outcome::done(u"Arquivo gravado: "_s + path);
    outcome.processed = int(rows.size());
    return outcome;
}

namespace {

// One key import at a time in this process, into the branch's list: `read` does the reading.
template<typename Read>
Outcome importKeys(JobEnvironment &env,
                   const companies::FilialKey &key,
                   const common::Progress &progress,
                   Read read)
{
    // The in-process flag comes first: a second import in the same process is skipped before any
    // claim is tried. The RunningFlag lives until return, so it covers the whole claimed run.
    const detail::RunningFlag running(g_keyImportRunning);
    if (!running.taken())
        return Outcome::skipped(u"Uma importação de chaves já está em execução."_s);
    // Another instance importing into the same branch's list would race on the same keys.
    return exclusively(env,
                       scheduler::commandClaimKey(scheduler::CLAIM_KEY_IMPORT, key),
                       u"Uma importação de chaves já está em execução para a filial %1-%2"_s
                           .arg(key.codigoEmpresa)
                           .arg(key.codigo),
                       scheduler::NO_RUN,
                       progress,
                       [&](const common::Progress &claimed) {
                           // The branch is opened only once the claim is held, and read gets the
                           // claim's progress.
                           auto opened = detail::openBranch(env, key);
                           if (!opened)
                               return Outcome::failure(opened.error());
                           auto &[db, filing, branch] = *opened;
                           return keyImportOutcome(read(db, branch, filing, claimed), claimed);
                       });
}

} // namespace

// Imports keys from a SPED file, with the plain-text column layout passed through to
// LerArquivoSped.
Outcome importKeysSped(JobEnvironment &env,
                       const companies::FilialKey &key,
                       const QString &path,
                       const distribution::PlainKeyColumns &plain,
                       const common::Progress &caller)
{
    const common::Progress progress = env.progress(caller);
    return importKeys(
        env,
        key,
        progress,
        [&](db::Database &db, const auto &branch, const auto &filing, const auto &claimed) {
            return distribution::LerArquivoSped(db, branch, filing, path, plain, claimed);
        });
}

// Imports keys from a TXT file into the branch's list.
Outcome importKeysTxt(JobEnvironment &env,
                      const companies::FilialKey &key,
                      const QString &path,
                      const common::Progress &caller)
{
    const common::Progress progress = env.progress(caller);
    return importKeys(env,
                      key,
                      progress,
                      [&](db::Database &db, const auto &branch, const auto &filing, const auto &p) {
                          return distribution::LerArquivoTxt(db, branch, filing, path, p);
                      });
}

// An empty selection is skipped before the flag or the claim is taken. Unlike the file imports, no
// env.progress is made; a default-constructed Progress goes in.
Outcome importAuditKeys(JobEnvironment &env,
                        const companies::FilialKey &key,
                        const QStringList &keys)
{
    if (keys.isEmpty())
        return Outcome::skipped(QStringView(distribution::NENHUM_REGISTRO_SELECIONADO).toString());
    return importKeys(env,
                      key,
                      {},
                      [&](db::Database &db, const auto &branch, const auto &filing, const auto &) {
                          return distribution::ImportarChavesAcesso(db, branch, filing, keys);
                      });
}

// Copies the selected documents' XML files into folder; an empty selection is skipped before the
// branch is opened.
Outcome exportXml(JobEnvironment &env,
                  const companies::FilialKey &key,
                  const QList<distribution::XmlExportItem> &items,
                  const QString &folder)
{
    if (items.isEmpty())
        return Outcome::skipped(u"Nenhum documento selecionado."_s);
    auto opened = detail::openBranch(env, key);
    if (!opened)
        return Outcome::failure(opened.error());
    // The commit's result is discarded, and the export runs either way.
    auto &[db, filing, branch] = *opened;
    (void) db.commit();
    auto summary = distribution::ExportarXML(items, branch, filing, folder);
    if (!summary)
        return Outcome::failure(summary.error());
    // Copied files count as processed and missing ones as failed, and each missing key becomes a
    // problem.
    Outcome outcome = Outcome::done(summary->message);
    outcome.processed = summary->copiados;
    outcome.failed = summary->naoEncontrados;
    for (const QString &chave : summary->chavesNaoEncontradas)
        outcome.problems.append({chave, u"Arquivo não encontrado"_s});
    outcome.details = XmlExportDetails{*summary};
    return outcome;
}

// files = true: checks the filed files.
Outcome validateFiles(JobEnvironment &env,
                      const std::optional<companies::FilialKey> &branch,
                      const common::Progress &progress)
{
    return validation(env, branch, progress, true);
}

// files = false: checks the registered NFes, under the same claim and flag as validateFiles.
Outcome validateRegisteredNFes(JobEnvironment &env,
                               const std::optional<companies::FilialKey> &branch,
                               const common::Progress &progress)
{
    return validation(env, branch, progress, false);
}

} // namespace jobs
