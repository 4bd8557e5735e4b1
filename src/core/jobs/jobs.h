#pragma once

// The job layer: one entry point per user command and routine. Each takes the environment of the
// calling thread, a branch key (company and branch codes) and its parameters; loads the branch,
// the settings, the certificate and a prepared web-service client itself; checks what the
// command needs before anything is sent; and returns one Outcome. The window, the headless
// command, "/AUT" and the routine executor only call these.
//
// Every entry reports its lines through env.log(); the caller's Progress gives the questions,
// the gauge and the cancellation. Entries that serve a scheduled run take its code and leave the
// run "Finalizado" or "Erro" with its message (never "Em Execução"); scheduler::NO_RUN records
// nothing.

#include "audit/auditlists.h"
#include "audit/auditoria.h"
#include "common/progress.h"
#include "companies/branch.h"
#include "distribution/keyimport.h"
#include "distribution/nsuledger.h"
#include "ftp/ftpclient.h"
#include "jobs/environment.h"
#include "jobs/outcome.h"
#include "manifest/ciencia.h"
#include "scheduler/runstatus.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace jobs {

// Routine codes of the catalogue that several entries share a claim by.
enum RoutineCode : int {
    ROUTINE_NFE_QUERY = 1,
    ROUTINE_DOWNLOAD = 2,
    ROUTINE_UPLOAD = 3,
    ROUTINE_FOLDER_SYNC = 4,
    ROUTINE_FTP_UPLOAD = 5,
    ROUTINE_CIENCIA = 6,
    ROUTINE_SEFAZ_RS = 7,
    ROUTINE_CTE_QUERY = 8,
};

// Runs `work` only while this process holds, in the database, the claim of routine `routineCode`
// for `branch` (scheduler/runclaim.h), so that the same routine never runs twice at once for a
// branch, from this instance or any other sharing the database: the window's commands, the
// headless routine and the executor alike. When another holds it, the work does not run and the
// outcome is Skipped ("Rotina N já em execução para a filial E-F: instância desde ..."), recorded
// on `runCode`. Called again inside a claim the thread already holds, it just runs `work`. The
// progress handed to `work` also reports cancellation when the claim was lost (taken over after
// this instance stopped renewing it). Without a database the work runs unclaimed (and refuses by
// itself). Every entry that does a routine's work wraps itself in this; runRoutine does it for
// every code.
Outcome exclusively(JobEnvironment &env,
                    int routineCode,
                    const companies::FilialKey &branch,
                    int runCode,
                    const common::Progress &progress,
                    const std::function<Outcome(const common::Progress &)> &work);
// The same for a command that is not a routine of the catalogue (scheduler::commandClaimKey):
// while another holds `claimKey`, Skipped with `busyMessage` followed by who holds it.
Outcome exclusively(JobEnvironment &env,
                    const QString &claimKey,
                    const QString &busyMessage,
                    int runCode,
                    const common::Progress &progress,
                    const std::function<Outcome(const common::Progress &)> &work);

// "Consultar Destinadas" (NF-e) and "Consultar CTe"; routines 1 and 8. Everything the national
// distribution service holds for the branch since its last validated NSU, filed and recorded.
// Skipped while the authority's interval since the branch's last complete query is not over
// (nextQuery says when). Details: DistributionDetails.
Outcome queryDistribution(JobEnvironment &env,
                          const companies::FilialKey &branch,
                          distribution::Service service,
                          const common::Progress &progress = {},
                          int runCode = scheduler::NO_RUN);

// "Ciência" over the rows selected in the key list: the event for the NF-e keys without a
// protocol, then the download by key of every selected NF-e. Skipped with nothing selected.
// Details: CienciaDetails.
Outcome manifestCiencia(JobEnvironment &env,
                        const companies::FilialKey &branch,
                        const QList<manifest::SelectedKey> &rows,
                        const common::Progress &progress = {});

// Routine 6, "Manifesto de Ciência": the unattended Ciência of the branch's pending NF-e keys and
// their download by key. Skipped ("Certificado Digital não configurado") for a branch without a
// certificate. Details: CienciaDetails when it ran.
Outcome automaticCiencia(JobEnvironment &env,
                         const companies::FilialKey &branch,
                         const common::Progress &progress = {},
                         int runCode = scheduler::NO_RUN);

// "Consultar Situação" of the selected keys. `serial`, when given and not the branch's, names
// another certificate of the store (the issuer's or the recipient's), opened with the password
// kept at import. Skipped with nothing selected. Details: SituationDetails.
Outcome querySituation(JobEnvironment &env,
                       const companies::FilialKey &branch,
                       const QStringList &keys,
                       const QString &serial = {},
                       const common::Progress &progress = {});

// The "Consulta RS" tab's parameters of a SEFAZ-RS accounting integration query.
struct SefazRsRequest
{
    bool cte = false;         // "Tipo Consulta" "Cte"
    bool homologacao = false; // "Amb. Homologação": tpAmb 2, same address
    QString modelo = {};      // "Modelo.:"; empty sends "55"
    bool baixarXml = true;    // "Baixa XML": indXML 1
    int indEmit = 7;
    int indDest = 7;     // indToma for CT-e
    QString ultNSU = {}; // "Últ. NSU.:"; empty: the branch's highest in the SEFAZ-RS ledger
};
// "Consultar SEFAZ RS" for the branch (its CNPJ and certificate): the requests page by page, every
// document filed, every NSU recorded in the SEFAZ-RS ledger. Details: SefazRsDetails.
Outcome querySefazRs(JobEnvironment &env,
                     const companies::FilialKey &branch,
                     const SefazRsRequest &request,
                     const common::Progress &progress = {});

// "Cons. últimos 15 dias", from the window and from the "/AUT" run: the former NF-e destinadas
// query (from NSU 0) of the branch, listing every key received; held as routine 1 of the branch,
// so it never runs beside another NF-e query of it. `serial`, when given, names the certificate to
// use instead of the branch's (the "/AUT" establishment's). The service is retired on the real
// authority: a failed exchange is logged and listed in the outcome's problems, never an error or
// a message box; only a database error fails. Details: DestinadasDetails.
Outcome queryRecentDestinadas(JobEnvironment &env,
                              const companies::FilialKey &branch,
                              const QString &serial = {},
                              const common::Progress &progress = {});

// Adds a PKCS#12 file to the certificate store after checking its password. Needs no database.
// Details: CertificateDetails.
Outcome importCertificate(JobEnvironment &env, const QString &pfxPath, const QString &password);

// A key typed into the key list ("edtIncluiChave"): listed for the branch, committed.
Outcome enterKey(JobEnvironment &env, const companies::FilialKey &branch, const QString &chave);

// ---- Download by key, the destinadas query and the SEFAZ-RS routine ----

// Routine 2, "Download de Documentos": every key of the branch not downloaded yet, by its stored
// link or through the captcha library ("Programas"/"Brivex"; on Linux "libbrivex.so" below the
// base folder unless the setting names another). Done when no key of the branch remains to
// download, Failed otherwise or when the library cannot be loaded (logged, never a dialog).
// Skipped without a certificate. Details: DownloadDetails.
Outcome downloadDocuments(JobEnvironment &env,
                          const companies::FilialKey &branch,
                          const common::Progress &progress = {},
                          int runCode = scheduler::NO_RUN);

// "Baixar XML": the same per-key work for the keys selected in the key list, whether downloaded
// or not. Skipped with nothing selected. A library that cannot be loaded is in the message (the
// window shows it once). Details: DownloadDetails.
Outcome downloadSelected(JobEnvironment &env,
                         const companies::FilialKey &branch,
                         const QStringList &keys,
                         const common::Progress &progress = {});

// Routine 7, "Consultar SEFAZ RS": querySefazRs for models 55, 65 and 57 in turn when the branch's
// state code is 43; any other state is Done with "UF diferente de RS" without a request.
// Details: SefazRsDetails of the last query that ran.
Outcome sefazRsRoutine(JobEnvironment &env,
                       const companies::FilialKey &branch,
                       const common::Progress &progress = {},
                       int runCode = scheduler::NO_RUN);

// ---- Monitored folders and FTP ----

// "Sincronizar" and routine 4, "Sincronizar pasta Monitorada": SincronizarPastaXML of both
// monitored folders ("CaminhoMonitorado", "CaminhoMonitorado2") and, when "CaminhoMonitoradoDocs"
// is set, SincronizarPastaDocumentos into "CaminhoDocs", for every registered branch (the files
// say whose they are; `branch` only names the run). One bad file never ends it; the job fails
// at the end when some file failed. A second start while one runs in this process is Skipped.
// Details: SyncDetails.
Outcome syncMonitoredFolders(JobEnvironment &env,
                             const companies::FilialKey &branch,
                             const common::Progress &progress = {},
                             int runCode = scheduler::NO_RUN);

// The FTP settings of Config.ini (group "FTP" and "Criar Diretórios no FTP" aside).
ftp::FtpSettings ftpSettingsFromConfig(const config::Settings &settings);

// "&Testar FTP" with the boxes of the group "FTP". Done: "Conexão Realizada com Sucesso!";
// Failed: "Conexão não Realizada!" with the cause (never the password).
Outcome testFtp(JobEnvironment &env, const ftp::FtpSettings &settings);

// Routine 5, "Upload de Documentos FTP": every downloaded document of any branch not sent yet,
// to the server of Config.ini; each marked sent (UPLOADFTP 1) only after the server confirmed
// it. Done when nothing is pending afterwards, Failed ("Arquivos pendentes: N", or the send's
// error) otherwise. `client` null: libcurl. Details: FtpDetails.
Outcome uploadPendingToFtp(JobEnvironment &env,
                           const companies::FilialKey &branch,
                           const common::Progress &progress = {},
                           int runCode = scheduler::NO_RUN,
                           ftp::FtpClient *client = nullptr);

// "Enviar Doc. Para FTP": the selected keys of the branch with the boxes of the group "FTP"
// (`remoteBase` is "Caminho Externo:"), whatever their UPLOADFTP. A missing file is reported and
// the others go on. Skipped with nothing selected. Details: FtpDetails.
Outcome sendSelectedToFtp(JobEnvironment &env,
                          const companies::FilialKey &branch,
                          const QStringList &keys,
                          const ftp::FtpSettings &settings,
                          const QString &remoteBase,
                          const common::Progress &progress = {},
                          ftp::FtpClient *client = nullptr);

// Routine 3, "Upload de Documentos": starts the sibling upload program ("Programas"/"Quorvel")
// with an argument list and waits for it (at most `waitMs`), then Done "Arquivos Enviados" when
// no key is left with UPLOAD 0, else Failed "Arquivos pendentes: N". A missing program: Failed
// "Arquivo não Encontrado: " + its path.
Outcome uploadDocumentsProgram(JobEnvironment &env,
                               const companies::FilialKey &branch,
                               const common::Progress &progress = {},
                               int runCode = scheduler::NO_RUN,
                               int waitMs = 60000);

// ---- Audit, key import and export ----

// What the audit tab (or --auditoria) asks for; the company and branch come from the key.
struct AuditJobRequest
{
    bool todasFiliais = false;
    QDate de = {};
    QDate ate = {};
    // Empty: against the ERP's entries; a file: against that spreadsheet, with `planilha`'s
    // columns (those left 0 are taken from Config.ini "EXCEL").
    QString planilhaArquivo = {};
    audit::PlanilhaConfig planilha = {};
    // When set, the whole run is written there (by its extension) once it ran.
    QString saida = {};
};
// "Auditar" and the headless audit: the same passes for the tab and the command line.
// Details: AuditDetails.
Outcome runAudit(JobEnvironment &env,
                 const companies::FilialKey &branch,
                 const AuditJobRequest &request,
                 const common::Progress &progress = {});
// The export of one grid of the audit tab (by the file's extension).
Outcome exportAuditList(JobEnvironment &env,
                        const QString &path,
                        audit::Lista lista,
                        const QVector<audit::AuditRow> &rows);

// "Ler Arquivo SPED" / "Ler Arquivo txt" into the branch's key list. A second key import while one
// runs in this process is Skipped. Details: KeyImportDetails.
Outcome importKeysSped(JobEnvironment &env,
                       const companies::FilialKey &branch,
                       const QString &path,
                       const distribution::PlainKeyColumns &plain = {},
                       const common::Progress &progress = {});
Outcome importKeysTxt(JobEnvironment &env,
                      const companies::FilialKey &branch,
                      const QString &path,
                      const common::Progress &progress = {});
// "Importar ChaveAcesso" of the audit's missing notes. Details: KeyImportDetails.
Outcome importAuditKeys(JobEnvironment &env,
                        const companies::FilialKey &branch,
                        const QStringList &keys);
// "Exportar XML" of the chosen rows into `folder`. Details: XmlExportDetails.
Outcome exportXml(JobEnvironment &env,
                  const companies::FilialKey &branch,
                  const QList<distribution::XmlExportItem> &items,
                  const QString &folder);

// ---- Validation of filed documents ----

// "Validar Arquivos" and "Validar NFes cadastradas.": over one branch's keys, or every branch's
// when `branch` is empty. A second validation while one runs in this process is Skipped.
// Details: ValidationDetails.
Outcome validateFiles(JobEnvironment &env,
                      const std::optional<companies::FilialKey> &branch = std::nullopt,
                      const common::Progress &progress = {});
Outcome validateRegisteredNFes(JobEnvironment &env,
                               const std::optional<companies::FilialKey> &branch = std::nullopt,
                               const common::Progress &progress = {});
// "--nsu-report": the NSU accounting of the branch per distribution service: every NSU from the
// first to the last filed, a gap of the authority, or open with its last error. Reads only; Failed
// when the database cannot be read. The message lists it; details: NsuReportDetails.
Outcome nsuReport(JobEnvironment &env, const companies::FilialKey &branch);

// A routine of the catalogue (TABROTINA, codes 1 to 8) for one branch: 1 queryDistribution NF-e,
// 2 downloadDocuments, 3 uploadDocumentsProgram, 4 syncMonitoredFolders, 5 uploadPendingToFtp,
// 6 automaticCiencia, 7 sefazRsRoutine, 8 queryDistribution CT-e. A code outside the catalogue
// fails with "Rotina desconhecida: N".
// Every code runs inside its claim (see exclusively()): Skipped while another holds it.
Outcome runRoutine(JobEnvironment &env,
                   int routineCode,
                   const companies::FilialKey &branch,
                   int runCode = scheduler::NO_RUN,
                   const common::Progress &progress = {});
// Whether runRoutine has a job for the code.
bool routineAvailable(int routineCode);

} // namespace jobs
