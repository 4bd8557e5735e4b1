#pragma once

#include "common/progress.h"
#include "common/result.h"
#include "sefaz/soaptransport.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace sefaz {
struct ClientConfig;
}

namespace manifest {

// Whether `xml` is the full document of `chave`, as it may be filed under the key's name: a
// well-formed document without DTD whose root is nfeProc (NF-e, NFC-e) or cteProc (CT-e, CT-e OS)
// in the layout's namespace, whose first infNFe / infCte is the key's ("Id" = "NFe" / "CTe" +
// key), and which carries its XML signature. The error says why it is refused.
[[nodiscard]] Result<> conferirDocumentoCompleto(const QByteArray &xml, const QString &chave);

struct DownloadDireto
{
    bool gravado = false; // the file was written with the key's full document
    QString motivo;       // why nothing was written
};

// Fetches a document from a direct link with the branch's client certificate (an HTTPS POST with
// an empty body, 30 s time-outs, "text/xml; charset=utf-8") and writes it to `arquivo`
// (atomically) only when it is the full document of `chave`; anything else (an error page, a
// summary, another key's document) leaves the file as it was. Failures of the exchange or of the
// writing are logged and read "Erro ao Executar Download Via URL Direta." + cause.
[[nodiscard]] Result<DownloadDireto> DownloadViaURLDireta(
    const QString &url,
    const QString &chave,
    const QString &arquivo,
    const sefaz::ClientConfig &config,
    const common::Progress &progress = {},
    std::shared_ptr<sefaz::SoapTransport> transport = {});

} // namespace manifest
