/*
 * Uploads files to an FTP server, tests logins over libcurl, and builds the remote folder of a
 * filed document. Each public call first runs initCurlOnce. It then turns the settings into a URL
 * with remoteUrl, which takes the host from urlHost, the port from portOf and the levels from
 * remoteFolderLevels. Next it opens a Session, whose configure sets the options every call shares;
 * the call adds its own options and runs perform. An upload streams the local file through
 * readChunk with its Upload counters, then asks the server on the same handle for the size it
 * stored. Failures come back as messages built by Session::explain, with the password blotted out.
 */
#include "ftp/ftpclient.h"

#include "common/fiscalids.h"
#include "common/textutil.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <curl/curl.h>
#include <memory>
#include <mutex>

using namespace Qt::StringLiterals;

namespace ftp {

namespace {

constexpr int STANDARD_PORT = 21;

// curl_global_init must run once in the process before easy handles are made; call_once keeps that
// true when several threads arrive at once.
void initCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter
{
    void operator()(CURL *curl) const { curl_easy_cleanup(curl); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

QString semConexao()
{
    return u"Não foi possível conectar ao Servidor FTP."_s;
}

// A host name or address as it may stand in a URL; anything else (a path, credentials, blanks)
// is refused rather than passed on.
Result<QString> urlHost(const QString &servidor)
{
    const QString host = servidor.trimmed();
    if (host.isEmpty())
        return fail(u"Servidor FTP não informado."_s);
    // Any colon marks the host as an IPv6 address, the only form allowed to carry colons, and it
    // is wrapped in brackets: "fe80::1" gives "[fe80::1]", while "user@host" or "host/x" is
    // refused.
    const bool ipv6 = host.contains(u':');
    for (const QChar c : host) {
        const bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')
                           || (c >= u'0' && c <= u'9') || c == u'.' || c == u'-';
        if (!plain && !(ipv6 && c == u':'))
            return fail(u"Servidor FTP inválido: \"%1\"."_s.arg(host));
    }
    return ipv6 ? u"["_s + host + u']' : host;
}

Result<int> portOf(const FtpSettings &settings)
{
    // Zero or a negative port means the standard 21; a port above 65535 fails, so the result
    // always fits a TCP port.
    if (settings.porta <= 0)
        return STANDARD_PORT;
    if (settings.porta > 65535)
        return fail(u"Porta do FTP inválida: %1."_s.arg(settings.porta));
    return settings.porta;
}

// The URL of a remote folder (ending in "/") or file. Levels are percent-encoded one by one, so
// a name never becomes a separator; a folder that starts at the root begins with "%2F".
Result<QString> remoteUrl(const FtpSettings &settings,
                          const QString &remoteFolder,
                          const QString &fileName)
{
    auto host = urlHost(settings.servidor);
    if (!host)
        return fail(host.error());
    auto port = portOf(settings);
    if (!port)
        return fail(port.error());
    auto levels = remoteFolderLevels(remoteFolder);
    if (!levels)
        return fail(levels.error());
    const QString trimmed = remoteFolder.trimmed();
    // The leading separator is only seen here, because remoteFolderLevels drops the empty level
    // before it.
    const bool fromRoot = trimmed.startsWith(u'/') || trimmed.startsWith(u'\\');
    QString path;
    for (int i = 0; i < levels->size(); ++i) {
        // The root slash joins the first level before encoding. So folder "\base\123" with file
        // "a.xml" gives "%2Fbase/123/a.xml", which curl takes as a path from the server's root
        // rather than from the login folder.
        const QString level = (i == 0 && fromRoot ? u"/"_s : QString()) + levels->at(i);
        path += QString::fromLatin1(QUrl::toPercentEncoding(level)) + u'/';
    }
    // A folder of just "/" has no levels, so the root is written alone as "%2F/".
    if (fromRoot && levels->isEmpty())
        path = u"%2F/"_s;
    // An empty file name leaves the URL ending in "/", which is how testarConexao points at the
    // login folder itself.
    path += QString::fromLatin1(QUrl::toPercentEncoding(fileName));
    return u"ftp://"_s + *host + u':' + QString::number(*port) + u'/' + path;
}

// Counters readChunk shares with enviarArquivo: the file being read, the bytes handed to curl, and
// whether a local read failed.
struct Upload
{
    QFile *file = nullptr;
    qint64 sent = 0;
    bool readError = false;
};

// curl's read callback fills at most size*count bytes from the file. Returning 0 at its end tells
// curl the upload is complete. A failed read sets readError and aborts the transfer, so the caller
// can report the local file rather than curl's abort code.
size_t readChunk(char *buffer, size_t size, size_t count, void *userdata)
{
    auto *upload = static_cast<Upload *>(userdata);
    const qint64 got = upload->file->read(buffer, static_cast<qint64>(size * count));
    if (got < 0) {
        upload->readError = true;
        return CURL_READFUNC_ABORT;
    }
    upload->sent += got;
    return static_cast<size_t>(got);
}

// Write callback that drops anything the server sends, reporting every byte as consumed so curl
// does not stop with a write error.
size_t discard(char *, size_t size, size_t count, void *)
{
    return size * count;
}

// One curl easy handle with options built from one FtpSettings. It keeps a reference to those
// settings, so they must outlive it, and curl is given a pointer to m_error, which lives inside
// this object.
class Session
{
public:
    // curl_easy_init may return null; every caller checks handle() before configure.
    explicit Session(const FtpSettings &settings)
        : m_settings(settings)
        , m_curl(curl_easy_init())
    {
        m_error[0] = '\0';
    }

    CURL *handle() const { return m_curl.get(); }

    void configure(const QString &url)
    {
        CURL *h = m_curl.get();
        m_url = url.toUtf8();
        curl_easy_setopt(h, CURLOPT_URL, m_url.constData());
        // Only the ftp scheme is allowed on this handle, whatever the URL holds.
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "ftp");
        // NOSIGNAL stops curl from using signals for its timeouts, which matters when calls run on
        // threads other than the main one.
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, m_error);
        // Credentials go through their own options, never into the URL, so no message or log
        // that shows a URL can show them.
        m_user = m_settings.usuario.toUtf8();
        m_password = m_settings.senha.toUtf8();
        curl_easy_setopt(h, CURLOPT_USERNAME, m_user.constData());
        curl_easy_setopt(h, CURLOPT_PASSWORD, m_password.constData());
        // A null FTPPORT leaves curl in passive mode, trying EPSV before PASV.
        if (m_settings.passivo) {
            curl_easy_setopt(h, CURLOPT_FTPPORT, static_cast<char *>(nullptr));
            curl_easy_setopt(h, CURLOPT_FTP_USE_EPSV, 1L);
            // The address in a PASV answer is ignored: data goes to the server we logged into.
            curl_easy_setopt(h, CURLOPT_FTP_SKIP_PASV_IP, 1L);
        } else {
            curl_easy_setopt(h, CURLOPT_FTPPORT, "-"); // the address of the control connection
            curl_easy_setopt(h, CURLOPT_FTP_USE_EPRT, 1L);
            // In active mode the server connects back for the data, and the connect timeout also
            // caps that wait.
            curl_easy_setopt(h, CURLOPT_ACCEPTTIMEOUT_MS, long(m_settings.connectTimeoutMs));
        }
        // Binary transfer: no line-ending conversion of the bytes.
        curl_easy_setopt(h, CURLOPT_TRANSFERTEXT, 0L);
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, long(m_settings.connectTimeoutMs));
        // The silence limit is in whole seconds and is at least 1: 20000 ms gives 20 s, and 500 ms
        // gives 1 s. It caps the wait for any server answer. With a speed floor of 1 byte per
        // second, it is also the longest a stalled transfer may last.
        const long silence = qMax(1, m_settings.transferTimeoutMs / 1000);
        curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, silence);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, silence);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard);
    }

    CURLcode perform()
    {
        // The buffer is cleared before each run, so explain never shows text left by an earlier
        // run on the same handle, as between the upload and its size check.
        m_error[0] = '\0';
        return curl_easy_perform(m_curl.get());
    }

    // curl's explanation, with a Portuguese lead for the failures users meet. The password is
    // never part of it; should a server echo it, it is blotted out.
    QString explain(CURLcode code) const
    {
        // curl's own error-buffer text is preferred; when it is empty, the generic text for the
        // code is used.
        QString detail = QString::fromUtf8(m_error[0] ? m_error : curl_easy_strerror(code));
        if (!m_settings.senha.isEmpty())
            detail.replace(m_settings.senha, u"***"_s);
        // Resolve, connect, timeout, accept and odd-reply codes all read as "could not connect"
        // followed by curl's detail. Login and folder refusals get their own lead, and any other
        // code shows the detail alone.
        switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_FTP_ACCEPT_TIMEOUT:
        case CURLE_FTP_ACCEPT_FAILED:
        case CURLE_WEIRD_SERVER_REPLY:
            return semConexao() + u' ' + detail;
        case CURLE_LOGIN_DENIED:
            return u"O servidor FTP recusou o usuário ou a senha (%1)."_s.arg(detail);
        case CURLE_REMOTE_ACCESS_DENIED:
            return u"O servidor FTP recusou a pasta remota (%1)."_s.arg(detail);
        default:
            return detail;
        }
    }

private:
    const FtpSettings &m_settings;
    Easy m_curl;
    QByteArray m_url;
    QByteArray m_user;
    QByteArray m_password;
    char m_error[CURL_ERROR_SIZE];
};

} // namespace

Result<QStringList> remoteFolderLevels(const QString &folder)
{
    QStringList levels;
    for (const QString &part :
         QString(folder).replace(u'\\', u'/').split(u'/', Qt::SkipEmptyParts)) {
        const QString level = part.trimmed();
        if (level.isEmpty() || level == u"."_s)
            continue;
        if (level == u".."_s)
            return fail(u"Pasta remota inválida: \"%1\"."_s.arg(folder));
        for (const QChar c : level) {
            if (c.unicode() < 0x20)
                return fail(u"Pasta remota inválida: \"%1\"."_s.arg(folder));
        }
        levels << level;
    }
    return levels;
}

Result<QString> pastaRemotaFTP(const QString &base,
                               bool criaDirFTP,
                               const QString &cnpjFilial,
                               const QString &chave,
                               EnvioFTP envio)
{
    // With the option off, the base is returned unchecked, and the CNPJ and key are not looked at.
    if (!criaDirFTP)
        return base;
    if (!common::isDigits(cnpjFilial, 14))
        return fail(u"CNPJ inválido para a pasta do FTP: \"%1\"."_s.arg(cnpjFilial));
    if (!common::AccessKey::isWellFormed(chave))
        return fail(u"Chave de acesso inválida para a pasta do FTP: \"%1\"."_s.arg(chave));
    // isWellFormed was checked just above, so fromDigits is taken as holding a key.
    const common::AccessKey key = *common::AccessKey::fromDigits(chave);
    // The branch issued the document when the key's issuer CNPJ is its own. For example, base
    // "base" with issuer 12345678000190 in a batch upload gives "base\12345678000190\saidas\20"
    // plus the key's year and month. Any other branch files it under "\Entradas\20".
    const bool emitente = key.issuer() == cnpjFilial;
    const QString saida = envio == EnvioFTP::Lote ? u"\\saidas\\20"_s : u"\\Saida\\20"_s;
    return base + u'\\' + cnpjFilial + (emitente ? saida : u"\\Entradas\\20"_s) + key.yearMonth();
}

Result<> CurlFtpClient::testarConexao(const FtpSettings &settings)
{
    initCurlOnce();
    // An empty folder and file name give the login folder's URL; a bad host or port fails here,
    // before any connection is tried.
    auto url = remoteUrl(settings, QString(), QString());
    if (!url)
        return fail(url.error());
    Session session(settings);
    if (!session.handle())
        return fail(semConexao());
    session.configure(*url);
    // Connect and log in only: no listing, no transfer.
    curl_easy_setopt(session.handle(), CURLOPT_NOBODY, 1L);
    const CURLcode code = session.perform();
    if (code != CURLE_OK)
        return fail(session.explain(code));
    return {};
}

Result<> CurlFtpClient::enviarArquivo(const FtpSettings &settings,
                                      const QString &localFile,
                                      const QString &remoteFolder,
                                      bool criarPastas)
{
    initCurlOnce();
    const QFileInfo info(localFile);
    if (!info.isFile())
        return fail(u"Arquivo não encontrado: \"%1\"."_s.arg(localFile));
    QFile file(localFile);
    if (!file.open(QIODevice::ReadOnly))
        return fail(u"Não foi possível ler \"%1\": %2"_s.arg(localFile, file.errorString()));
    // The size read here is the one declared to curl and the one every later check must match.
    const qint64 size = file.size();
    auto url = remoteUrl(settings, remoteFolder, info.fileName());
    if (!url)
        return fail(url.error());

    Session session(settings);
    if (!session.handle())
        return fail(semConexao());
    session.configure(*url);
    CURL *h = session.handle();
    Upload upload{&file};
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, readChunk);
    curl_easy_setopt(h, CURLOPT_READDATA, &upload);
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, curl_off_t(size));
    // With criarPastas, curl creates each missing level of the URL's path as it goes; without it,
    // a missing folder fails the transfer.
    curl_easy_setopt(h,
                     CURLOPT_FTP_CREATE_MISSING_DIRS,
                     criarPastas ? long(CURLFTP_CREATE_DIR) : long(CURLFTP_CREATE_DIR_NONE));
    const CURLcode code = session.perform();
    // A local read failure is checked before curl's code, since curl reports it only as an abort.
    if (upload.readError)
        return fail(u"Não foi possível ler \"%1\": %2"_s.arg(localFile, file.errorString()));
    if (code != CURLE_OK)
        return fail(
            u"Erro ao enviar \"%1\" ao FTP: %2"_s.arg(info.fileName(), session.explain(code)));
    curl_off_t uploaded = 0;
    curl_easy_getinfo(h, CURLINFO_SIZE_UPLOAD_T, &uploaded);
    // Both the bytes readChunk handed over and curl's own count must equal the size. A 1000-byte
    // file of which 800 bytes went out fails with "800 de 1000 bytes".
    if (upload.sent != size || uploaded != size)
        return fail(u"Envio de \"%1\" ao FTP incompleto: %2 de %3 bytes."_s.arg(info.fileName())
                        .arg(qint64(uploaded))
                        .arg(size));

    // The server said the transfer is complete; its own size of the file must agree. A server
    // that cannot tell the size (no SIZE command) is taken at its word.
    curl_easy_setopt(h, CURLOPT_UPLOAD, 0L);
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    // The check reuses the handle and URL, so only what the upload changed is set back; a check
    // never creates folders.
    curl_easy_setopt(h, CURLOPT_FTP_CREATE_MISSING_DIRS, long(CURLFTP_CREATE_DIR_NONE));
    const CURLcode check = session.perform();
    // Only a "not found" answer fails here; any other error from the check leaves remoteSize at
    // -1, and the upload stands.
    if (check == CURLE_REMOTE_FILE_NOT_FOUND)
        return fail(u"O servidor FTP não guardou \"%1\"."_s.arg(info.fileName()));
    curl_off_t remoteSize = -1;
    if (check == CURLE_OK)
        curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &remoteSize);
    // A size of -1 means the server gave none, which is taken as agreement.
    if (remoteSize >= 0 && remoteSize != size)
        return fail(u"O servidor FTP guardou %1 de %2 bytes de \"%3\"."_s.arg(qint64(remoteSize))
                        .arg(size)
                        .arg(info.fileName()));
    return {};
}

} // namespace ftp
