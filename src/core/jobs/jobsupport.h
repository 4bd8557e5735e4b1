#pragma once

// What the entries of the job layer share. Internal to src/core/jobs.

#include "companies/branch.h"
#include "jobs/environment.h"
#include "jobs/outcome.h"

#include <atomic>

namespace jobs::detail {

// Holds `flag` while it lives when it was free: a command that must not run twice at once in
// this process (a folder import, a validation) starts only when taken() is true.
class RunningFlag final
{
public:
    explicit RunningFlag(std::atomic_bool &flag)
        : m_flag(flag)
        , m_taken(!flag.exchange(true))
    {}
    ~RunningFlag()
    {
        if (m_taken)
            m_flag = false;
    }
    RunningFlag(const RunningFlag &) = delete;
    RunningFlag &operator=(const RunningFlag &) = delete;
    bool taken() const { return m_taken; }

private:
    std::atomic_bool &m_flag;
    bool m_taken;
};

// The thread's attachment, or why a job cannot run without one.
[[nodiscard]] Result<db::Database *> database(JobEnvironment &env);

// Where the job files documents. The default folder below the base folder is ours to make; a
// configured one must already exist (the loops refuse a missing one).
distribution::FilingContext filing(JobEnvironment &env);

// The branch of `key` as a job works for it: its TABFILIAL row as it is now, its state code, its
// company folder (made when company-name folders are on) and its certificate password.
[[nodiscard]] Result<companies::Branch> loadBranch(db::Database &db,
                                                   const companies::FilialKey &key,
                                                   const distribution::FilingContext &filing);

// What every job for one branch starts from: the thread's attachment, where documents are filed
// and the branch as it is now.
struct BranchContext
{
    db::Database &db;
    distribution::FilingContext filing;
    companies::Branch branch;
};

// Opens the context of a job for `key`: database(), filing() and loadBranch() in one call, so
// every entry refuses a missing database or branch with the same message.
[[nodiscard]] Result<BranchContext> openBranch(JobEnvironment &env, const companies::FilialKey &key);

// A command run with a certificate other than the branch's own: a serial of blanks (or the
// branch's own) keeps its certificate and password; another one is used without the stored password.
void useCertificate(companies::Branch &branch, const QString &serial);

// "1-1 NOME (CNPJ ...)", for log lines.
QString describe(const companies::Branch &branch);

// Leaves a scheduled run with the outcome's status and `message` (cut to its column); a failure
// to record is logged. Nothing for NO_RUN.
void recordRun(JobEnvironment &env, int runCode, const Outcome &outcome, const QString &message);

// Ends a routine with `outcome`: leaves its scheduled run with the outcome's message and, when a
// scheduled run failed and the routine has an error line of its own, logs
// "<errorPrefix><run code>\r<message>". Returns the outcome, for `return finishRun(...)`.
Outcome finishRun(JobEnvironment &env,
                  int runCode,
                  Outcome outcome,
                  const QString &errorPrefix = {});

} // namespace jobs::detail
