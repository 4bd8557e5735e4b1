#pragma once

#include "ftp/ftpclient.h"

#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSet>

// The FTP client of the tests of code that uploads: it keeps what it was sent, by remote path,
// and fails the files it is told to (as a dropped connection would).
namespace testsupport {

class FakeFtpClient final : public ftp::FtpClient
{
public:
    QMap<QString, QByteArray> stored; // "level/level/name" -> bytes
    QSet<QString> failing;            // local file names whose upload fails
    bool refuseLogin = false;
    int connections = 0;

    Result<> testarConexao(const ftp::FtpSettings &) override
    {
        ++connections;
        if (refuseLogin)
            return fail(QStringLiteral("O servidor FTP recusou o usuário ou a senha."));
        return {};
    }

    Result<> enviarArquivo(const ftp::FtpSettings &settings,
                           const QString &localFile,
                           const QString &remoteFolder,
                           bool) override
    {
        if (auto login = testarConexao(settings); !login)
            return login;
        const QString name = QFileInfo(localFile).fileName();
        if (failing.contains(name))
            return fail(
                QStringLiteral("Erro ao enviar \"%1\" ao FTP: conexão interrompida.").arg(name));
        auto levels = ftp::remoteFolderLevels(remoteFolder);
        if (!levels)
            return fail(levels.error());
        QFile file(localFile);
        if (!file.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("Arquivo não encontrado: \"%1\".").arg(localFile));
        stored.insert((*levels + QStringList{name}).join(u'/'), file.readAll());
        return {};
    }
};

} // namespace testsupport
