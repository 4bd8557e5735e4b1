#pragma once

#include "common/progress.h"
#include "common/result.h"
#include "db/database.h"

#include <QList>
#include <QString>

namespace distribution {

// The two national distribution services; their NSUs are separate sequences per branch.
enum class Service { NFe = 0, CTe = 1 };
// "NF-e" or "CT-e", as messages name the services.
QString serviceName(Service service);

// An NSU as the services write it: 15 digits, zero-filled.
QString formatNsu(qint64 nsu);
// Non-numeric text counts as 0, as the services treat it.
qint64 parseNsu(const QString &text);

// Lists in TABNSU (status 0) every NSU after the highest one already listed for the branch and
// service, up to and including `maxNsu`; a branch with nothing listed starts at `firstItemNsu`.
// One set-based statement, committed. Does nothing for an answer without documents (137).
// Returns how many NSUs were listed.
// `listedUpTo`, when given, carries what a run already knows is listed from one answer to the
// next: an answer whose maxNSU is within it needs no look at the ledger (whose highest NSU costs
// a scan of every row of the branch). Start it below zero; it is updated.
[[nodiscard]] Result<qint64> GerarListaNSU(db::Database &db,
                                           Service service,
                                           int empresa,
                                           int filial,
                                           int cStat,
                                           qint64 firstItemNsu,
                                           qint64 maxNsu,
                                           const common::Progress &progress = {},
                                           qint64 *listedUpTo = nullptr);

// Where the next distribution request starts: the highest processed NSU of the branch and
// service ("000000000000000" when there is none). `tabNsu` false reads the SEFAZ-RS ledger.
[[nodiscard]] Result<QString> UltimoNSUValidado(
    db::Database &db, int empresa, int filial, bool tabNsu, int service);

// Marks one NSU of one service processed with what it held. Not committed: the caller commits it
// together with the files and rows of the same item.
[[nodiscard]] Result<> AlterarStatusNSU(db::Database &db,
                                        Service service,
                                        const QString &nsu,
                                        int status,
                                        int empresa,
                                        int filial,
                                        const QString &chave,
                                        int tpEvento,
                                        const QString &arquivo);

// What TABNSU.STATUSNSU says of an NSU.
inline constexpr int NSU_ABERTO = 0;     // listed or failed, not filed yet: asked again
inline constexpr int NSU_PROCESSADO = 1; // filed (or recorded when the branch does not keep it)
inline constexpr int NSU_LACUNA = 2;     // the authority has nothing at it for the branch

// Records an NSU whose item could not be filed: open, with why. Not committed.
[[nodiscard]] Result<> RegistrarNSUAberto(
    db::Database &db, Service service, qint64 nsu, int empresa, int filial, const QString &motivo);

// Marks the open NSUs in (after, upTo] that the authority skipped in its answer (listed ahead,
// never delivered) as gaps, leaving those that failed (they carry a message) open. Not committed.
[[nodiscard]] Result<> MarcarLacunas(
    db::Database &db, Service service, int empresa, int filial, qint64 after, qint64 upTo);

// One open NSU and why it is open (empty when it was listed and never reached).
struct OpenNsu
{
    qint64 nsu = 0;
    QString motivo = {};
};
// The open NSUs below the highest processed one (the ones the next distNSU never asks again),
// lowest first, at most `limit`.
[[nodiscard]] Result<QList<OpenNsu>> NSUsEmAberto(
    db::Database &db, Service service, int empresa, int filial, int limit);

// The accounting of one service's ledger of a branch: every NSU from the first to the last is
// filed, a gap of the authority (recorded or never listed) or open.
struct NsuAccount
{
    Service service = Service::NFe;
    qint64 first = 0; // 0: nothing recorded
    qint64 last = 0;
    qint64 filed = 0;
    qint64 gaps = 0;
    qint64 open = 0;
    QList<OpenNsu> openNsus = {}; // the first of them, for display
};
[[nodiscard]] Result<NsuAccount> ContaNSU(
    db::Database &db, Service service, int empresa, int filial, int listLimit = 200);

// Codes stored in TABNSU.TPEVENTO for what an NSU held (events keep their own six-digit code).
inline constexpr int TPEVENTO_RESNFE = 100001;
inline constexpr int TPEVENTO_PROCNFE = 200002;
inline constexpr int TPEVENTO_PROCCTE = 100002;

} // namespace distribution
