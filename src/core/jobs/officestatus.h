#pragma once

// What `quillon --status` tells an office about its unattended installation: per branch, the last
// run of each routine and its result, when the next distribution query is allowed, the NSUs still
// open, and the certificate's expiry; and which routines are running now, by which instance.

#include "common/result.h"
#include "companies/branch.h"
#include "distribution/nsuledger.h"
#include "jobs/environment.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

namespace jobs {

struct RoutineRunState
{
    int routine = 0;
    QString description = {};
    QDateTime date = {};
    int status = 0; // TABLISTAROTINAAGENDADA.STATUS
    QString message = {};
};

struct NextQueryState
{
    distribution::Service service = distribution::Service::NFe;
    QDateTime next = {};
    QString reason = {};
};

// The NSUs of one service the next query will not ask again by itself (below the highest filed
// one and not filed): they wait for the per-NSU retries.
struct OpenNsuState
{
    distribution::Service service = distribution::Service::NFe;
    qint64 count = 0;
    qint64 lowest = 0;
};

struct CertificateState
{
    enum class Kind { NotSet, NotFound, Found };
    Kind kind = Kind::NotSet;
    QString serial = {};
    QDateTime expires = {};
};

struct BranchState
{
    companies::FilialKey key = {};
    QString nome = {};
    QString cnpj = {};
    QList<RoutineRunState> lastRuns = {}; // in routine code order, only routines that ran
    QList<NextQueryState> nextQueries = {};
    QList<OpenNsuState> openNsus = {};
    CertificateState certificate = {};
};

struct RunningClaim
{
    QString key = {};
    QString instance = {};
    QDateTime since = {};
    QDateTime expires = {};
};

struct OfficeStatus
{
    QDateTime now = {};
    QList<BranchState> branches = {}; // those with a CNPJ, in code order
    QList<RunningClaim> running = {};
    // Active agenda entries of routines 1, 2, 5 and 6 that get no runs because "Consulta e
    // Download Automáticos" is off (0 when it is on).
    int heldBackEntries = 0;
};

// A certificate expiring within this many days is pointed out.
inline constexpr int CERTIFICATE_WARNING_DAYS = 30;

// Reads the state of every branch: a handful of set-based queries, whatever the number of
// branches and the length of the history.
[[nodiscard]] Result<OfficeStatus> officeStatus(JobEnvironment &env);

// The report as printed, one line each.
QStringList officeStatusLines(const OfficeStatus &status);

} // namespace jobs
