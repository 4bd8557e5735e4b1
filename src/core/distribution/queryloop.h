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

inline constexpr int ESPERA_REPETICAO_MS = 18000;
inline constexpr int NSU_REPETICOES_POR_EXECUCAO = 10;
inline constexpr int MAX_CONSULTAS_POR_EXECUCAO = 2000;
// However short the configured interval, a 656 means the authority has blocked the CNPJ for an
// hour: asking within it only extends the block.
inline constexpr int BLOQUEIO_656_SEGUNDOS = 3600;
// NSUs the ledger lists ahead of the loop from one answer at most.
inline constexpr qint64 NSU_LISTAGEM_MAXIMA = 1000;
// Transport failures in a row after which a batch of single queries stops: the authority is not
// answering, and waiting out every time-out would hold the run for nothing.
inline constexpr int FALHAS_SEGUIDAS_MAXIMAS = 3;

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
    // Open NSUs (items that failed to file) asked again by themselves per run, at its start and
    // its end: each is a query of the authority's hourly key-query allowance.
    int reaskBudget = NSU_REPETICOES_POR_EXECUCAO;
    // Distribution requests one run may make before it stops and says why: a server that moves
    // ultNSU by one while maxNSU stays far ahead would otherwise keep it going for ever.
    int maxRequests = MAX_CONSULTAS_POR_EXECUCAO;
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
    QStringList openNsus = {};      // NSUs still open after the run, one line each with why
    int recovered = 0;              // open NSUs of earlier runs filed (or found gaps) by this one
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
// Items whose NSU is not above the asked one (`askedUltNSU`, the branch's last validated NSU when
// empty) or is above the answer's maxNSU are refused and reported, never recorded. An item that
// fails leaves its NSU open with why (asked again later by PerguntarNSUsEmAberto); the NSUs an
// answer passes over are recorded as the authority's gaps. Each item's bytes are released once
// it is filed. The run stops after `maxRequests` requests, saying so.
[[nodiscard]] Result<QueryOutcome> ConsultarDistribuicao(db::Database &db,
                                                         sefaz::WebServiceClient &client,
                                                         Service service,
                                                         const companies::Branch &branch,
                                                         const QueryOptions &options,
                                                         const common::Progress &progress = {},
                                                         const QString &askedUltNSU = {});

// How asking the open NSUs again went.
struct ReaskSummary
{
    int asked = 0;     // single queries made
    int recovered = 0; // filed, or found to be gaps
    QList<qint64> recoveredNsus = {};
    QString stopped = {}; // why the batch stopped early (656, the authority not answering)
};
// Asks each open NSU below the branch's last validated one by itself (consNSU), at most `budget`
// of them, lowest first: filed when the authority serves it, closed as a gap when it has nothing
// there (137), left open with the new reason otherwise. A 656 is recorded in the interval guard
// and ends the batch, as do FALHAS_SEGUIDAS_MAXIMAS transport failures in a row.
[[nodiscard]] Result<ReaskSummary> PerguntarNSUsEmAberto(db::Database &db,
                                                         sefaz::WebServiceClient &client,
                                                         Service service,
                                                         const companies::Branch &branch,
                                                         const QueryOptions &options,
                                                         int budget,
                                                         const common::Progress &progress = {});

// The whole query as the commands and the routine run it: the interval guard, the open NSUs of
// earlier runs (within `reaskBudget`), the last validated NSU, the first call, the loop, then the
// open NSUs again with what is left of the budget; the NSUs still open are in `openNsus`. An early query is refused with the guard's message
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

} // namespace distribution
