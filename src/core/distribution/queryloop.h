#pragma once

#include "common/clock.h"
#include "common/progress.h"
#include "common/result.h"
#include "db/database.h"
#include "distribution/consultaguard.h"
#include "distribution/keylist.h"
#include "distribution/nsuledger.h"

#include <QDateTime>
#include <QStringList>

#include <functional>
#include <optional>

namespace sefaz {
class ClientProvider;
class WebServiceClient;
struct DistAnswer;
} // namespace sefaz

namespace distribution {

struct QueryOptions
{
    FilingContext filing = {};
    bool naoCadNotaTransp = false; // "Não Cad. NFe a ser transportada"
    bool automatico = false;       // unattended: record the run status instead of showing dialogs
    int runCode = -1;              // scheduled run to update at the end, or -1
    // Prepares the client for the branch (certificate, environment, time-outs) before each call;
    // null leaves the client as it is.
    const sefaz::ClientProvider *clients = nullptr;
    // Waits between a failed call and its one repetition; tests pass a recorder.
    std::function<void(int ms)> wait = {};
    // Decides when the branch may ask again.
    const common::Clock *clock = &common::systemClock();
    // How long the authority wants a branch left alone after its backlog ends (cStat 656 otherwise).
    int intervaloSegundos = INTERVALO_CONSULTA_SEGUNDOS;
};

// How a distribution query went.
struct QueryOutcome
{
    int cStat = 0;        // of the last answer
    QString xMotivo = {}; // of the last answer
    QString ultNSU = {};
    QString maxNSU = {};
    int batches = 0;                // answers processed
    int items = 0;                  // items handled (filed, recorded or passed over)
    int failed = 0;                 // items that could not be filed; their NSUs stay open
    QStringList problems = {};      // one line per failed item
    bool reachedEnd = false;        // the authority has nothing more for now
    QDateTime proximaConsulta = {}; // when the next query may run (valid after the end or a 656)
    QString message = {};           // what to tell the user
};

// Retry policy: a transport failure (or a rejection other than 656) is repeated once after
// 18000 ms; a 656 is never repeated, its block is recorded instead. After a successful call the
// NSUs up to maxNSU are listed in the ledger (`listedUpTo` as GerarListaNSU takes it). Errors
// read "Erro ao Enviar Consulta:" + cause.
[[nodiscard]] Result<sefaz::DistAnswer> EnviarConsulta(db::Database &db,
                                                       sefaz::WebServiceClient &client,
                                                       Service service,
                                                       const companies::Branch &branch,
                                                       const QString &ultNSU,
                                                       const QueryOptions &options,
                                                       const common::Progress &progress = {},
                                                       qint64 *listedUpTo = nullptr);

// Walks the answer the client holds, batch by batch, filing every item and recording its NSU,
// until the authority's highest NSU is reached. One bad item is reported and skipped (its NSU
// stays open). Each answer is one unit of work: its items' files are written first, then their
// rows and ledger marks are committed together, so a crash never shows an NSU done whose
// document is missing.
[[nodiscard]] Result<QueryOutcome> ConsultarDistribuicao(db::Database &db,
                                                         sefaz::WebServiceClient &client,
                                                         Service service,
                                                         const companies::Branch &branch,
                                                         const QueryOptions &options,
                                                         const common::Progress &progress = {});

// The whole query as the commands and the routine run it: the interval guard, the last
// validated NSU, the first call and the loop. An early query is refused with the guard's message
// (the error carries it) unless `ignoreGuard`.
struct QueryRefused
{
    QString message;
    QDateTime proximaConsulta;
};
[[nodiscard]] Result<QueryOutcome> consultarDocumentos(db::Database &db,
                                                       sefaz::WebServiceClient &client,
                                                       Service service,
                                                       const companies::Branch &branch,
                                                       const QueryOptions &options,
                                                       const common::Progress &progress = {},
                                                       std::optional<QueryRefused> *refused
                                                       = nullptr);

inline constexpr int ESPERA_REPETICAO_MS = 18000;

} // namespace distribution
