#pragma once

#include "common/progress.h"
#include "common/result.h"
#include "db/database.h"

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

// Codes stored in TABNSU.TPEVENTO for what an NSU held (events keep their own six-digit code).
inline constexpr int TPEVENTO_RESNFE = 100001;
inline constexpr int TPEVENTO_PROCNFE = 200002;
inline constexpr int TPEVENTO_PROCCTE = 100002;

} // namespace distribution
