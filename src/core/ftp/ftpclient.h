#pragma once

#include "common/result.h"

#include <QString>
#include <QStringList>

namespace ftp {

// How to reach the FTP server: from Config.ini "FTP" (the batch) or from the boxes of the group
// "FTP" (the command and "&Testar FTP").
struct FtpSettings
{
    QString servidor = {}; // "SERVIDOR": host name or address
    int porta = 0;         // "PortaFTP"; 0 (empty or not a number) is the standard port 21
    QString usuario = {};  // "FTP_USER"
    QString senha = {};    // "FTP_SENHA": never logged, never put in a URL or a message
    bool passivo = false;  // "ATIVO" other than "S", or "Passivo" chosen
    int connectTimeoutMs = 20000;
    // The longest silence of the server, during a transfer or waiting for an answer.
    int transferTimeoutMs = 20000;
};

// The FTP upload. Binary transfers only (TYPE I): the server keeps the filed bytes as they are.
class FtpClient
{
public:
    virtual ~FtpClient() = default;

    // ConectarFTP: connects and logs in (the "&Testar FTP" button).
    [[nodiscard]] virtual Result<> testarConexao(const FtpSettings &settings) = 0;

    // EnviarArquivoFTP: stores `localFile` under its own name in `remoteFolder` (levels split on
    // "\" and "/"; a leading one starts at the server's root, otherwise at the login folder),
    // replacing a file of that name. With `criarPastas` the missing levels are created one at a
    // time. Succeeds only when the server confirmed the whole transfer and holds the file's full
    // size; anything else is an error and the file must not be marked as sent.
    [[nodiscard]] virtual Result<> enviarArquivo(const FtpSettings &settings,
                                                 const QString &localFile,
                                                 const QString &remoteFolder,
                                                 bool criarPastas)
        = 0;
};

// The client over libcurl; each call is a connection of its own.
class CurlFtpClient final : public FtpClient
{
public:
    [[nodiscard]] Result<> testarConexao(const FtpSettings &settings) override;
    [[nodiscard]] Result<> enviarArquivo(const FtpSettings &settings,
                                         const QString &localFile,
                                         const QString &remoteFolder,
                                         bool criarPastas) override;
};

// The levels of a remote folder: "base\12345678000190\saidas\202403" and "base/…" alike.
// A level ".." is refused.
[[nodiscard]] Result<QStringList> remoteFolderLevels(const QString &folder);

// Where a document goes on the server. With "Criar Diretórios no FTP" off: the base folder.
// On: base + "\" + the branch CNPJ + "\saidas\20" + YYMM (the batch) or "\Saida\20" + YYMM (the
// command) when the branch issued the document (its CNPJ at positions 7-20 of the key), else
// "\Entradas\20" + YYMM. The CNPJ and the key must be digits of their length.
enum class EnvioFTP { Lote, Comando };
[[nodiscard]] Result<QString> pastaRemotaFTP(const QString &base,
                                             bool criaDirFTP,
                                             const QString &cnpjFilial,
                                             const QString &chave,
                                             EnvioFTP envio);

} // namespace ftp
