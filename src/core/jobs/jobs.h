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

#include "common/progress.h"
#include "companies/branch.h"
#include "distribution/nsuledger.h"
#include "jobs/environment.h"
#include "jobs/outcome.h"
#include "manifest/ciencia.h"
#include "scheduler/runstatus.h"

#include <QString>
#include <QStringList>

#include <functional>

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

// "Cons. últimos 15 dias": the former NF-e destinadas query (from NSU 0) of the branch, listing
// every key received. `serial`, when given, names the certificate to use instead of the branch's
// (the "/AUT" establishment's). A failed exchange is logged and listed in the outcome's problems,
// never an error; only a database error fails.
Outcome queryRecentDestinadas(JobEnvironment &env,
                              const companies::FilialKey &branch,
                              const QString &serial = {},
                              const common::Progress &progress = {});

// Adds a PKCS#12 file to the certificate store after checking its password. Needs no database.
// Details: CertificateDetails.
Outcome importCertificate(JobEnvironment &env, const QString &pfxPath, const QString &password);

// A key typed into the key list ("edtIncluiChave"): listed for the branch, committed.
Outcome enterKey(JobEnvironment &env, const companies::FilialKey &branch, const QString &chave);

// A routine of the catalogue (TABROTINA, codes 1 to 8) for one branch: 1 queryDistribution NF-e,
// 6 automaticCiencia, 8 queryDistribution CT-e. The others fail with "Rotina N ainda não
// disponível." until their jobs exist; a code outside the catalogue with "Rotina desconhecida: N".
// Every code runs inside its claim (see exclusively()): Skipped while another holds it.
Outcome runRoutine(JobEnvironment &env,
                   int routineCode,
                   const companies::FilialKey &branch,
                   int runCode = scheduler::NO_RUN,
                   const common::Progress &progress = {});
// Whether runRoutine has a job for the code.
bool routineAvailable(int routineCode);

} // namespace jobs
