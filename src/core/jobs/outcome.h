#pragma once

#include "audit/auditoria.h"
#include "companies/certificatestore.h"
#include "distribution/consultadest.h"
#include "distribution/keyimport.h"
#include "distribution/nsuledger.h"
#include "filing/validation.h"
#include "intake/folderimport.h"
#include "manifest/ciencia.h"
#include "manifest/downloadchave.h"
#include "manifest/situacao.h"
#include "rsintegration/lotesefazrs.h"
#include "scheduler/runstatus.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <variant>

namespace jobs {

// How a job ended. It drives the scheduled run's status and the headless exit code.
enum class Status {
    Done,        // ran to its end
    Skipped,     // refused or skipped, with an alert, but no error: the authority's interval is not
                 // over, nothing was selected, a routine's branch has no certificate
    Failed,      // could not start (no database, no such branch, no folder, no certificate) or
                 // stopped on an error, or some of its items failed
    Interrupted, // stopped by the user (or the window closing) between two items
};

// How a screen tells the user about the end; a headless run prints the message instead.
enum class Notice { None, Information, Alert, Error };

// One item (an access key, an NSU) that did not end well; the others went on.
struct ItemProblem
{
    QString item = {}; // empty when the message names it
    QString message = {};

    QString line() const;
};

// What a job's own kind adds, for the screens and routines that need more than the outcome.
struct DistributionDetails
{
    int cStat = 0; // of the last answer
    QString xMotivo = {};
    QString ultNSU = {};
    QString maxNSU = {};
    int batches = 0; // answers processed
    bool reachedEnd = false;
    QStringList openNsus = {}; // NSUs still open after the run, each with why
    int recovered = 0;         // open NSUs of earlier runs closed by this one
};
struct CienciaDetails
{
    manifest::CienciaSummary summary = {};
};
struct SituationDetails
{
    QList<manifest::SituacaoResultado> results = {};
};
struct SefazRsDetails
{
    rsintegration::ResumoSefazRS summary = {};
};
struct CertificateDetails
{
    companies::CertificateInfo certificate = {};
};
struct NsuReportDetails
{
    QList<distribution::NsuAccount> accounts = {}; // NF-e, then CT-e
};
struct AutomaticRunDetails
{
    bool started = true; // false: no database, or the establishments could not be read
    int establishments = 0;
};

struct DownloadDetails
{
    manifest::ResumoDownload summary = {};
};
struct DestinadasDetails
{
    distribution::ResumoConsultaDest summary = {};
};
struct SyncDetails
{
    // One per folder that was imported, in order: "CaminhoMonitorado", "CaminhoMonitorado2",
    // the documents folder.
    QStringList folders = {};
    QList<intake::SyncSummary> summaries = {};
};
struct FtpDetails
{
    int sent = 0;
    int missing = 0; // rows whose file was not found
    int pending = 0; // rows still not sent afterwards (the batch)
};
struct AuditDetails
{
    audit::AuditResult result = {};
};
struct KeyImportDetails
{
    distribution::KeyImportSummary summary = {};
};
struct XmlExportDetails
{
    distribution::XmlExportSummary summary = {};
};
struct ValidationDetails
{
    filing::ValidationSummary summary = {};
};

using Details = std::variant<std::monostate,
                             DistributionDetails,
                             CienciaDetails,
                             SituationDetails,
                             SefazRsDetails,
                             CertificateDetails,
                             AutomaticRunDetails,
                             DownloadDetails,
                             DestinadasDetails,
                             SyncDetails,
                             FtpDetails,
                             AuditDetails,
                             KeyImportDetails,
                             XmlExportDetails,
                             ValidationDetails,

                             NsuReportDetails>;

// The one result of every job, whatever front end ran it.
struct Outcome
{
    Status status = Status::Done;
    // The closing message, in the user's words (Portuguese, with its "@S" detail when any).
    QString message = {};
    Notice notice = Notice::None;
    int processed = 0; // items the job worked on (documents, keys)
    int failed = 0;    // items that went wrong, each listed in `problems`
    QList<ItemProblem> problems = {};
    // Distribution: the earliest moment the branch may ask again; invalid when none is known.
    QDateTime nextQuery = {};
    Details details = {};

    static Outcome done(const QString &message, Notice notice = Notice::Information);
    static Outcome skipped(const QString &message);
    static Outcome failure(const QString &message, Notice notice = Notice::Error);
    static Outcome interrupted(const QString &message);

    bool ok() const { return status == Status::Done || status == Status::Skipped; }
    // The status a scheduled run is left with: 2 "Finalizado" or 3 "Erro".
    scheduler::RunStatus runStatus() const;
    // The headless command's exit code: 0, or 1 when the job failed or was interrupted.
    int exitCode() const;
    // The message on one line per part ("@S" and carriage returns become line breaks).
    QString plainText() const;

    template<typename T>
    const T *detail() const
    {
        return std::get_if<T>(&details);
    }
};

} // namespace jobs
