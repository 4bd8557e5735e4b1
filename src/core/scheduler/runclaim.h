#pragma once

// Claims on routine runs, kept in the database (TABEXECUCAOROTINA) so that every instance that
// shares it sees them: before a routine runs for a branch, the instance takes the claim of that
// routine and branch; a second instance (or a second command of the same one) finds it taken and
// stays away. A claim carries the instance's name and an expiry that its holder pushes forward
// while it works; a claim whose holder crashed or was killed expires and may then be taken over.
// Times are the database server's, so the machines' clocks need not agree.

#include "common/result.h"
#include "companies/branch.h"
#include "db/database.h"

#include <QDateTime>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>

namespace scheduler {

// How long a claim lives without being renewed, and how often its holder renews it.
constexpr int CLAIM_TTL_SECONDS = 300;
constexpr int CLAIM_RENEW_SECONDS = 60;

// "host:pid", the name this process gives its claims.
QString instanceName();

// The claim key of a routine for a branch: "ROTINA 1 EMPRESA 2 FILIAL 3".
QString routineClaimKey(int routineCode, const companies::FilialKey &branch);

// Commands that are not routines of the catalogue but must not run twice at once either, from the
// window, a headless command or another instance: they work on the same files and rows.
inline constexpr QStringView CLAIM_KEY_IMPORT = u"IMPORTACAO CHAVES";
inline constexpr QStringView CLAIM_FILE_VALIDATION = u"VALIDACAO ARQUIVOS";
// The monitored folders are the same for every branch, so their import is one claim for all.
inline constexpr QStringView CLAIM_MONITORED_FOLDERS = u"PASTAS MONITORADAS";

// The claim key of such a command for a branch: "IMPORTACAO CHAVES EMPRESA 2 FILIAL 3"; without a
// branch (the command covers every branch) the command's name alone.
QString commandClaimKey(QStringView command,
                        const std::optional<companies::FilialKey> &branch = std::nullopt);

// Who holds a claim that could not be taken.
struct ClaimHolder
{
    QString instancia = {};
    QDateTime inicio = {};
    QDateTime expira = {};
    int runCode = -1;
    QString token = {};      // the holder's, for a takeover that only one instance wins
    bool holderGone = false; // held by a process of this machine that no longer exists

    // "servidor:1234 desde 14/05/2026 10:00:03", for messages.
    QString describe() const;
};

// The single-statement operations, each committed on `db` (whose shared transaction must hold
// nothing of the caller's). tryClaim takes a free or expired claim: an empty holder means it was
// taken; otherwise who holds it. Only one of several concurrent callers can win, whatever
// attachment or machine they run on.
[[nodiscard]] Result<std::optional<ClaimHolder>> tryClaim(db::Database &db,
                                                          const QString &key,
                                                          const QString &instance,
                                                          const QString &token,
                                                          int runCode,
                                                          int ttlSeconds);
// Pushes the expiry of a claim this token holds; false when it is no longer held (it expired and
// was taken over, or was released).
[[nodiscard]] Result<bool> renewClaim(db::Database &db,
                                      const QString &key,
                                      const QString &token,
                                      int ttlSeconds);
[[nodiscard]] Result<> releaseClaim(db::Database &db, const QString &key, const QString &token);

// A claim held for as long as the object lives. It works on an attachment of its own, in a thread
// of its own that renews the claim every CLAIM_RENEW_SECONDS, so the claim is committed and
// renewed independently of the work's transaction; it is released when the object is destroyed.
// While it lives, heldHere(key) is true on the thread that took it (the job layer's entries use
// that to run inside a claim their caller already took).
class RunClaim final
{
public:
    struct Options
    {
        int runCode = -1;
        int ttlSeconds = CLAIM_TTL_SECONDS;
        int renewSeconds = CLAIM_RENEW_SECONDS;
        QString instance = {}; // empty: instanceName()
    };

    // The claim, or who holds it (busy), or why the database could not be asked (error).
    struct Attempt
    {
        std::unique_ptr<RunClaim> claim;
        std::optional<ClaimHolder> busy;
    };
    [[nodiscard]] static Result<Attempt> acquire(const db::ConnectionParams &params,
                                                 const QString &key,
                                                 const Options &options);

    ~RunClaim();
    RunClaim(const RunClaim &) = delete;
    RunClaim &operator=(const RunClaim &) = delete;

    const QString &key() const { return m_key; }
    // True once a renewal found the claim taken over (the work should stop at its next item).
    bool lost() const;

    static bool heldHere(const QString &key);

private:
    class Keeper;
    RunClaim(QString key, std::unique_ptr<Keeper> keeper);
    QString m_key;
    std::unique_ptr<Keeper> m_keeper;
};

} // namespace scheduler
