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

namespace jobs {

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

// Adds a PKCS#12 file to the certificate store after checking its password. Needs no database.
// Details: CertificateDetails.
Outcome importCertificate(JobEnvironment &env, const QString &pfxPath, const QString &password);

// A key typed into the key list ("edtIncluiChave"): listed for the branch, committed.
Outcome enterKey(JobEnvironment &env, const companies::FilialKey &branch, const QString &chave);

// "--nsu-report": the NSU accounting of the branch per distribution service: every NSU from the
// first to the last filed, a gap of the authority, or open with its last error. Reads only; Failed
// when the database cannot be read. The message lists it; details: NsuReportDetails.
Outcome nsuReport(JobEnvironment &env, const companies::FilialKey &branch);

// A routine of the catalogue (TABROTINA, codes 1 to 8) for one branch: 1 queryDistribution NF-e,
// 6 automaticCiencia, 8 queryDistribution CT-e. The others fail with "Rotina N ainda não
// disponível." until their jobs exist; a code outside the catalogue with "Rotina desconhecida: N".
Outcome runRoutine(JobEnvironment &env,
                   int routineCode,
                   const companies::FilialKey &branch,
                   int runCode = scheduler::NO_RUN,
                   const common::Progress &progress = {});
// Whether runRoutine has a job for the code.
bool routineAvailable(int routineCode);

} // namespace jobs
