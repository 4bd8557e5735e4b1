#pragma once

#include "common/progress.h"
#include "common/result.h"
#include "db/database.h"
#include "distribution/keylist.h"

#include <QString>

namespace common {
class ActivityLog;
}

namespace sefaz {
class WebServiceClient;
}

namespace distribution {

struct OpcoesConsultaDest
{
    FilingContext filing = {};
    common::ActivityLog *log = nullptr;
    // The command has always given up after the 501st request.
    int maxRequisicoes = 501;
};

// How "Cons. últimos 15 dias" went.
struct ResumoConsultaDest
{
    int requisicoes = 0;
    int resumos = 0;      // resNFe items received
    int chavesNovas = 0;  // keys the list did not hold yet
    QString ultNSU = {};  // the last NSU the service said it searched
    int cStat = 0;        // of the last answer
    QString xMotivo = {}; // of the last answer
    // Why the query stopped before the service said it had nothing more (a request that failed,
    // a status other than 137/138); empty otherwise. Already written to the log.
    QString erro = {};
};

// "Cons. últimos 15 dias": the NF-e destinadas query of the national environment from NSU 0,
// listing the key of every NF-e summary (resNFe) received; cancellation and correction summaries
// are ignored. The client must be prepared for the branch. The loop always ends: when the
// service says there is nothing more (indCont 0), on any status other than 137/138, when the
// returned NSU does not advance, after `maxRequisicoes` requests, or when cancelled. The real
// service has been switched off by the authority, so against it the first request fails; that,
// like every failure of the exchange, is logged and returned in `erro`, never shown as an error.
// Each answer's keys are committed together. Fails only on a database error.
[[nodiscard]] Result<ResumoConsultaDest> ConsultarNFeDestinadas(db::Database &db,
                                                                sefaz::WebServiceClient &client,
                                                                const Branch &branch,
                                                                const OpcoesConsultaDest &options,
                                                                const common::Progress &progress
                                                                = {});

} // namespace distribution
