#pragma once

#include "common/clock.h"
#include "common/progress.h"
#include "common/result.h"
#include "db/database.h"
#include "db/schema.h"
#include "distribution/keylist.h"
#include "scheduler/runstatus.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace sefaz {
class ClientProvider;
class WebServiceClient;
struct EventBatchAnswer;
} // namespace sefaz

namespace manifest {

// The authority accepts 20 events per batch; one place is kept free.
inline constexpr int MAX_EVENTOS_POR_LOTE = 19;
// TABLISTACHAVEACESSO.PROTOCOLOCIENCIA is VARCHAR(30).
inline constexpr int PROTOCOLO_SIZE = db::width::PROTOCOLOCIENCIA;

// The text the distribution service answers for a cancelled NF-e asked by key (cStat 653).
inline constexpr char16_t MOTIVO_NFE_CANCELADA[]
    = u"Rejeicao: NF-e Cancelada, arquivo indisponivel para download";

// A selected row of the key list: the values the command reads from it.
struct SelectedKey
{
    QString chave = {};
    QString protocoloCiencia = {};
};

// What happened to one key that did not end as a registered event and a filed document.
struct KeyProblem
{
    QString chave;
    QString message;
};

// How a command went. Problems are listed per key; none of them stopped the other keys.
struct CienciaSummary
{
    int chaves = 0;              // keys the command worked on
    int lotes = 0;               // event batches sent
    int eventosEnviados = 0;     // events sent
    int eventosRegistrados = 0;  // protocols stored (135 / 136)
    int eventosRejeitados = 0;   // rejections: only their reason was stored
    int downloadsRealizados = 0; // full documents filed
    QList<KeyProblem> problemas;
    // "Processo concluído.\rDownload Realizado    :" + filed + "\rDownload Não Realizado:" + rest
    QString message;

    int downloadsNaoRealizados() const { return chaves - downloadsRealizados; }
};

struct CienciaOptions
{
    distribution::FilingContext filing = {};
    // Decides the 180-day window of the pending selection (the events carry the real moment of
    // their writing, with its UTC offset).
    const common::Clock *clock = &common::systemClock();
    // The scheduled run the routine of the automatic Ciência records its status in, or NO_RUN.
    int runCode = scheduler::NO_RUN;
};

// A command refused before it started is an alert; anything else is an error.
struct CommandError
{
    enum class Code {
        NothingSelected, // "Nenhum documento selecionado."
        FolderMissing,   // "Erro 001: ..."
        Failed,          // the command's own prefix + the cause
    };
    Code code = Code::Failed;
    QString message;

    bool isAlert() const { return code != Code::Failed; }
};

template<typename T>
using CommandResult = tl::expected<T, CommandError>;

// What the answer of one event batch changed.
struct RetornoEventos
{
    int registrados = 0;
    int rejeitados = 0;
    QList<KeyProblem> problemas; // rejections (their reason is stored) and refused answers
};

// Stores the answer of an event batch, one commit per event: PROTOCOLOCIENCIA and MENSAGEM for a
// registered event (135, 136), MENSAGEM alone for a rejection (the old protocol stays). An
// answered event of another type, for a key that was not in `sentKeys`, or registered without a
// usable protocol is logged and reported, and nothing is stored for it; a sent key without an
// answer is reported. Errors (the database) read "RecebeEventoCiencia." + cause.
// A final refusal (duplicate event, deadline passed, cancelled or denied NF-e, conclusive
// manifestation made) is recorded in RECUSACIENCIA so that the key is not sent again. With
// `branch`, only that branch's row of each key is changed.
[[nodiscard]] Result<RetornoEventos> RecebeEventoCiencia(db::Database &db,
                                                         const sefaz::EventBatchAnswer &answer,
                                                         const QStringList &sentKeys,
                                                         const common::Progress &progress = {},
                                                         const companies::Branch *branch = nullptr);

// The "Ciência" command over the selected rows of the key list: the event pass (NF-e keys without
// a protocol, in batches of at most 19 numbered from 1) and then the download by key of every
// selected NF-e, filing each full document of its key. One key's rejection never stops the
// others; a refused batch, or a transport failure, ends the command with
// "Erro ao executar Manifesto de Ciencia.\r" + cause (what was done stays recorded).
[[nodiscard]] CommandResult<CienciaSummary> ManifestarCiencia(db::Database &db,
                                                              sefaz::WebServiceClient &client,
                                                              const sefaz::ClientProvider &clients,
                                                              const companies::Branch &branch,
                                                              const QList<SelectedKey> &rows,
                                                              const CienciaOptions &options,
                                                              const common::Progress &progress = {});

// The NF-e keys of a branch still waiting for Ciência: no protocol (null or empty), model 55,
// dated at most 180 days before `today`, not downloaded (DOWNLOAD 0), situation null or 100, not
// issued by the branch, and never refused for good.
[[nodiscard]] Result<QStringList> SelecionarChavesPendentes(db::Database &db,
                                                            const companies::Branch &branch,
                                                            const QDate &today);

// The NF-e keys of a branch manifested but not downloaded: a Ciência protocol (or an event the
// authority already holds), DOWNLOAD 0, situation null or 100, within the window, and no final
// refusal of the download. Oldest first.
[[nodiscard]] Result<QStringList> SelecionarChavesManifestadas(db::Database &db,
                                                               const companies::Branch &branch,
                                                               const QDate &today);

// The unattended Ciência for one branch: the pending keys and their events, then the download by
// key of the keys manifested on earlier runs and of the ones just manifested. Per-key failures are logged ("Erro ao realizar download por manifesto. Chave:" ...) and
// stored in MENSAGEM (a cancelled NF-e also gets SITUACAO 101), each key committed on its own.
// Failures of the whole routine read "EventoCienciaAutomatica." + cause and are logged.
[[nodiscard]] Result<CienciaSummary> EventoCienciaAutomatica(db::Database &db,
                                                             sefaz::WebServiceClient &client,
                                                             const sefaz::ClientProvider &clients,
                                                             const companies::Branch &branch,
                                                             const CienciaOptions &options,
                                                             const common::Progress &progress = {});

// How a scheduled routine ended: the status and message it leaves on its run.
struct RotinaResultado
{
    int status = scheduler::Finalizado;
    QString message;
    std::optional<CienciaSummary> summary;

    bool ok() const { return status != scheduler::Erro; }
};

// Routine 6, "Ciência Automática", for one branch: "Tarefa iniciada", the automatic Ciência, then
// "Tarefa Finalizada" (or "Certificado Digital não configurado" for a branch without a
// certificate, or "Erro ao excutar tarefa= " + cause), recorded on options.runCode when given.
RotinaResultado ExecutarCienciaAutomatica(db::Database &db,
                                          sefaz::WebServiceClient &client,
                                          const sefaz::ClientProvider &clients,
                                          const companies::Branch &branch,
                                          const CienciaOptions &options,
                                          const common::Progress &progress = {});

} // namespace manifest
