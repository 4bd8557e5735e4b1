#pragma once

#include "common/progress.h"
#include "common/result.h"
#include "db/database.h"
#include "distribution/keylist.h"
#include "manifest/ciencia.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace common {
class Logger;
}

namespace sefaz {
class SoapTransport;
struct ClientConfig;
} // namespace sefaz

namespace manifest {

// The fixed text stored instead of a library message longer than the column.
inline constexpr char16_t MENSAGEM_DOWNLOAD_LONGA[]
    = u"Erro ao Realizar Download da Chave de Acesso. Verifique se o certificado digital "
      u"utilizado tem autorização para realizar este processo";

struct OpcoesDownload
{
    distribution::FilingContext filing = {};
    // The captcha download library ("Programas"/"Brivex"); loaded at the first key that needs it.
    QString bibliotecaCaptcha = {};
    // The item of "Servidor de Capctha" (Config.ini "Pasta"/"ServidorCAPTCHA").
    int servidorCaptcha = 0;
    // The proxy of Config.ini ("Proxy"), handed to the library once it is loaded, so its
    // connections go out the same way whichever front end runs the download. Empty host: none.
    struct ProxyCaptcha
    {
        QString host = {};
        int porta = 0;
        QString usuario = {};
        QString senha = {};
    };
    ProxyCaptcha proxyCaptcha = {};
    // "Usar Site da NFe em HTTPs" as the user chose it in this session; unset: not handed on.
    std::optional<bool> httpsCaptcha = {};
    // The branch's client settings (its certificate) for the direct links; asked at most once per
    // run, and only when a link is tried.
    std::function<Result<sefaz::ClientConfig>()> configuracaoCliente = {};
    // How the direct links are fetched; empty: the real HTTPS client.
    std::shared_ptr<sefaz::SoapTransport> transport = {};
    // Lines of the activity log only (some to log files of their own); the screen's go through
    // the progress.
    common::Logger *log = nullptr;
};

// How a download command or routine went.
struct ResumoDownload
{
    int chaves = 0;              // keys worked on
    int downloadsRealizados = 0; // documents filed (or found already filed) and recorded
    QList<KeyProblem> problemas; // why each of the others was not
    // The library could not be loaded (missing file, not a library): the keys that needed it were
    // not downloaded. Already in the log; the window shows it once, an unattended run fails.
    QString erroBiblioteca = {};
    // A captcha was cancelled ("CANCELAR"): the library was not used for the keys after it.
    bool cancelado = false;
    // The routine: whether the branch had no key to download, how many keys of the branch are
    // still not downloaded afterwards, and the status and message of its run.
    bool semDocumentos = false;
    int pendentes = 0;
    int status = 0;
    // The routine: the run's message; the command: the closing message for the window.
    QString mensagem = {};

    int downloadsNaoRealizados() const { return chaves - downloadsRealizados; }
};

// Routine 2, "Download de Documentos": every key of the branch not downloaded yet (DOWNLOAD 0).
// Per key: a file already filed for it is recorded without a download; otherwise the stored link
// (URLPARADOWNLOAD) is fetched with the branch's certificate, or the captcha library downloads it
// (with the branch's certificate when it has one) and a failure stores the library's message
// (cut or replaced by the fixed text when longer than the column) and the link it offers, which
// is then tried at once. A document obtained is kept only when it is the key's own signed
// document: it is filed by its tpNF (CT-e: by whether the branch issued it) from the original
// bytes, and the branch's row points at it with its values; anything else is never kept or
// counted. CF-e keys, and models the library does not serve, are skipped with a reason; one bad
// key never ends the routine. The summary carries the run's status ("Finalizado" when no key of
// the branch remains to download, else "Erro") and message. Errors (the database, the XML
// folder) are logged and read "Erro ao baixar notas:" + cause.
[[nodiscard]] Result<ResumoDownload> DownloadAutomaticoPorChavedeAcesso(
    db::Database &db,
    const companies::Branch &branch,
    const OpcoesDownload &opcoes,
    const common::Progress &progress = {});

// "Baixar XML": the same per-key work for the keys selected in the key list (rows of the branch),
// whether downloaded or not. Refused with "Nenhum documento selecionado." or the "Erro 001" alert;
// other errors read "Erro ao Realizar Download\r" + cause. The summary's message is the closing
// one: "Processo Concluído.\rDownloads Realizados   : " + filed + "\rDonwload Não Realizados: " +
// rest.
[[nodiscard]] CommandResult<ResumoDownload> BaixarXML(db::Database &db,
                                                      const companies::Branch &branch,
                                                      const QStringList &chaves,
                                                      const OpcoesDownload &opcoes,
                                                      const common::Progress &progress = {});

} // namespace manifest
