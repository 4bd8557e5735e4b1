#pragma once

#include "common/progress.h"
#include "common/result.h"
#include "db/database.h"
#include "distribution/keylist.h"
#include "rsintegration/sefazrs.h"

#include <QDate>
#include <QString>
#include <QStringList>

namespace common {
class ActivityLog;
}

namespace sefaz {
class WebServiceClient;
}

namespace rsintegration {

// Pages asked in one run at most: a service that kept answering would otherwise keep the run
// going for ever. The next run goes on from the ledger.
inline constexpr int MAX_PAGINAS_SEFAZRS = 200;

struct OpcoesSefazRS
{
    distribution::FilingContext filing = {}; // where documents are filed (XML root, layout)
    ArquivosSefazRS arquivos = {};           // program folder of the message copies, clock
    bool homologacao = false;                // "Amb. Homologação": tpAmb 2, same address
    QString ultNSUInformado = {};            // "Últ. NSU.:"; empty: the ledger's highest NSU
    bool usarDataSaida = false;              // "Usar Dt. Saída para Salvar XML"
    int maxPaginas = MAX_PAGINAS_SEFAZRS;
    common::ActivityLog *log = nullptr;
};

// How a query went.
struct ResumoSefazRS
{
    int paginas = 0;            // answers whose batch was processed
    int elementos = 0;          // batch elements received
    int documentos = 0;         // full documents filed (NF-e, NFC-e, CT-e)
    int eventos = 0;            // events recorded
    int chaves = 0;             // elements carrying only a key, listed
    int naoTratados = 0;        // elements of a kind the program does not handle, saved raw
    int invalidos = 0;          // elements that could not be read, saved raw
    QStringList problemas;      // one line per element saved raw (also in the log)
    qint64 ultimoNSU = -1;      // the highest NSU received, -1 when none
    int cStat = 0;              // of the last answer
    QString xMotivo;            // of the last answer
    bool limitePaginas = false; // stopped after maxPaginas with more to ask
    // For the window: "Consulta concluída." + the service's reason when the last answer had no
    // batch, "Consulta Concluída com sucesso." otherwise.
    QString mensagem;
};

// The unattended query of one branch and one model ("55" NF-e, "65" NFC-e, "57" CT-e): the
// fixed indicators of the model (NF-e and NFC-e: indEmit 7, indDest 7; CT-e: indEmit 3,
// indToma 3), full documents (indXML 1), from the typed NSU or the ledger's highest. `client` is
// an NF-e client prepared for the branch (both services are asked with it). Every document filed
// marks its key downloaded on the branch's row with the file's real URL; every NSU received is
// recorded in TABNSUSEFAZRS with the element it came with, so an interrupted query resumes after
// the last one recorded. Pages follow one another while the last NSU of a batch is the
// service's ultNSURet and advances, up to maxPaginas. An element that cannot be read, or of a
// kind not handled, is saved raw under "<XML root>/logs", logged and its NSU recorded; the rest of
// the batch goes on. Errors (request, database, writing a file) read "Erro ao realizar
// consulta:\r\r" + cause.
[[nodiscard]] Result<ResumoSefazRS> ConsultarSefazRS(db::Database &db,
                                                     sefaz::WebServiceClient &client,
                                                     const distribution::Branch &branch,
                                                     const QString &modelo,
                                                     const OpcoesSefazRS &opcoes,
                                                     const common::Progress &progress = {});

// The button "Consultar SEFAZ RS": the parameters of the "Consulta RS" tab (type, model, the two
// indicators, indXML). Their ultNSU and tpAmb are replaced by the options' typed NSU (or the
// ledger's) and environment. Otherwise as ConsultarSefazRS.
[[nodiscard]] Result<ResumoSefazRS> ConsultarSefazRSParametros(db::Database &db,
                                                               sefaz::WebServiceClient &client,
                                                               const distribution::Branch &branch,
                                                               ParametrosSefazRS parametros,
                                                               const OpcoesSefazRS &opcoes,
                                                               const common::Progress &progress
                                                               = {});

// What one answer asks of the paging.
struct PaginaSefazRS
{
    bool proxima = false; // ask again from `ultimoNSU`
    qint64 ultimoNSU = -1;
};

// Processes one answer of the service for a branch and model: reads cStat, ultNSURet and the
// batch, saves the unpacked batch as "ConsutaSefazRS/Retorno/retornoDescompactado-<moment> .xml",
// and, for cStat 118, files and records every element. `ultNSUPedido` is the NSU the request
// was sent from. Errors are logged and read "TrataRetornoWebServiceRSContador." + cause.
[[nodiscard]] Result<PaginaSefazRS> TrataRetornoWebServiceRSContador(
    db::Database &db,
    const distribution::Branch &branch,
    const QByteArray &answer,
    bool cte,
    const QString &modelo,
    qint64 ultNSUPedido,
    const OpcoesSefazRS &opcoes,
    ResumoSefazRS &resumo,
    const common::Progress &progress = {});

// Records an NSU of the branch's service for the model in TABNSUSEFAZRS (status 1, DATA today),
// or moves DATA of the row already there. Not committed: the caller commits it with the rows of
// the same element. Errors read "Erro ao Gerar Lista de NSU Sefaz RS:\r" + cause.
[[nodiscard]] Result<> GravarNSUSefazRS(
    db::Database &db, int empresa, int filial, const QString &modelo, qint64 nsu, const QDate &hoje);

} // namespace rsintegration
