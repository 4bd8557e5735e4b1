/*
 * Sends one HTTPS POST through libcurl, with the client certificate and private key passed as
 * in-memory PEM blobs and the server checked only against the trust bundle loaded for that
 * request. post checks the URL, the certificate and the trust sources before it creates a handle.
 * It then sets every option on a fresh easy handle, runs the transfer, and turns the outcome into
 * an HttpReply or a Portuguese error message that names the URL. writeBody gathers the answer body
 * into a Sink whose byte cap applies alongside curl's own file-size limit. libcurl's global
 * initialisation runs once per process, behind a once_flag.
 */
#include "sefaz/curltransport.h"

#include "sefaz/truststore.h"

#include <QUrl>

#include <curl/curl.h>
#include <memory>
#include <mutex>

using namespace Qt::StringLiterals;

namespace sefaz {

namespace {

// call_once makes curl_global_init run a single time for the process, even when several threads
// reach this at once; later calls return at once.
void initCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// These deleters let unique_ptr release the easy handle and the header list on every return path
// of post, the early failures included.
struct EasyDeleter
{
    void operator()(CURL *curl) const { curl_easy_cleanup(curl); }
};
struct SlistDeleter
{
    void operator()(curl_slist *list) const { curl_slist_free_all(list); }
};

// maxBytes is set by post before the transfer, and tooBig records that writeBody refused data, so
// post can report an over-size answer instead of curl's generic write error.
struct Sink
{
    QByteArray body;
    qint64 maxBytes = 0;
    bool tooBig = false;
};

// Appends each chunk while the running total stays within maxBytes. Example: with maxBytes at 10
// MiB and 9.5 MiB already held, a 1 MiB chunk sets tooBig and drops what was gathered. It then
// returns 0, which is less than size * count, so curl stops with a write error.
size_t writeBody(char *data, size_t size, size_t count, void *userdata)
{
    auto *sink = static_cast<Sink *>(userdata);
    const qint64 bytes = static_cast<qint64>(size * count);
    if (sink->body.size() + bytes > sink->maxBytes) {
        sink->tooBig = true;
        sink->body.clear();
        return 0; // makes curl abort the transfer
    }
    sink->body.append(data, static_cast<qsizetype>(bytes));
    return size * count;
}

// Whole mebibytes read as MiB and anything else as bytes: 10485760 gives "10 MiB", 1000000 gives
// "1000000 bytes".
QString sizeText(qint64 bytes)
{
    return bytes % (1024 * 1024) == 0 ? u"%1 MiB"_s.arg(bytes / (1024 * 1024))
                                      : u"%1 bytes"_s.arg(bytes);
}

// A short Portuguese explanation in front of curl's own message for the failures users meet.
// `trust` names the authorities the server was checked against.
QString hintFor(CURLcode code, const QString &curlMessage, const QString &trust)
{
    // Lower-casing the message once lets the substring tests below ignore how the TLS backend
    // capitalises its text.
    const QString lower = curlMessage.toLower();
    // This comes before the general verification failure so that a host-name mismatch gets its own
    // hint instead of the trust-chain one.
    if (code == CURLE_PEER_FAILED_VERIFICATION && lower.contains(u"subject name"))
        return u"O nome do servidor não confere com o seu certificado."_s;
    if (code == CURLE_PEER_FAILED_VERIFICATION)
        return u"O certificado do servidor não é confiável segundo as autoridades certificadoras "
               "em uso: %1. Para os serviços da SEFAZ, a cadeia da ICP-Brasil deve estar na "
               "pasta de autoridades."_s.arg(trust);
    if (code == CURLE_SSL_CERTPROBLEM)
        return u"Certificado digital do cliente inválido ou chave privada incompatível."_s;
    if (code == CURLE_SSL_CACERT_BADFILE)
        return u"Arquivo de autoridades certificadoras (CA) inválido."_s;
    // A TLS alert that mentions a certificate, an unknown CA, a handshake failure or access denied
    // counts as the server rejecting the client certificate, whatever the curl code. It comes
    // after the specific codes, so those keep their own hints.
    if (lower.contains(u"alert")
        && (lower.contains(u"certificate") || lower.contains(u"unknown ca")
            || lower.contains(u"handshake failure") || lower.contains(u"access denied")))
        return u"O servidor recusou o certificado digital do cliente."_s;
    if (code == CURLE_GOT_NOTHING)
        return u"O servidor encerrou a conexão sem responder (verifique se o certificado digital "
               "do cliente é aceito pelo serviço)."_s;
    if (code == CURLE_OPERATION_TIMEDOUT)
        return u"Tempo de espera esgotado."_s;
    if (code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST
        || code == CURLE_COULDNT_RESOLVE_PROXY)
        return u"Não foi possível conectar ao servidor."_s;
    // An empty hint makes post show curl's message on its own.
    return {};
}

} // namespace

// Constructing a transport already performs the global libcurl set-up, before any post runs.
CurlTransport::CurlTransport()
{
    initCurlOnce();
}

// Every check that needs no network comes first, so a bad URL, a missing certificate or an
// unusable trust bundle fails without opening a connection.
Result<HttpReply> CurlTransport::post(const HttpRequest &request)
{
    // After the first call the once_flag turns this into a no-op.
    initCurlOnce();
    const QString url = request.url;
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.scheme().compare(u"https"_s, Qt::CaseInsensitive) != 0
        || parsed.host().isEmpty())
        return fail(u"Endereço do serviço inválido (é exigido HTTPS): \"%1\""_s.arg(url));
    // The connection needs the client certificate, so a request whose certificate is null or has
    // no key PEM is refused before any connection is made.
    if (request.certificate.isNull() || request.certificate.keyPem.isEmpty())
        return fail(u"Certificado digital não carregado: a conexão com %1 exige o certificado "
                    "do cliente."_s.arg(url));
    const TrustSources trustSources{request.caFile, request.caFolder};
    auto trust = loadTrustBundle(trustSources);
    if (!trust)
        return fail(u"Não é possível verificar o servidor %1: %2"_s.arg(url, trust.error()));

    std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
    if (!curl)
        return fail(
            u"Erro de comunicação com %1: não foi possível iniciar o cliente HTTP."_s.arg(url));
    CURL *h = curl.get();

    // curl writes its failure text here. Zero-filling the buffer means an empty first byte shows
    // that curl left no message.
    char errorBuffer[CURL_ERROR_SIZE] = {};
    Sink sink;
    // A request without a positive limit of its own takes the default cap.
    sink.maxBytes = request.maxAnswerBytes > 0 ? request.maxAnswerBytes : DEFAULT_MAX_ANSWER_BYTES;

    const QByteArray urlBytes = url.toUtf8();
    // CURL_BLOB_COPY makes libcurl copy each blob when the option is set, so the local arrays only
    // need to outlive the setopt calls.
    curl_blob caBlob{trust->pem.data(), static_cast<size_t>(trust->pem.size()), CURL_BLOB_COPY};
    QByteArray certChain = request.certificate.certPem;
    // When a chain is present it goes after the leaf certificate, with a newline between them, so
    // a single PEM blob holds the leaf followed by the chain.
    if (!request.certificate.chainPem.isEmpty())
        certChain += '\n' + request.certificate.chainPem;
    curl_blob certBlob{certChain.data(), static_cast<size_t>(certChain.size()), CURL_BLOB_COPY};
    // This is a local copy so it can be zeroed after the transfer. Taking data() for the blob
    // detaches it from the request's key.
    QByteArray keyPem = request.certificate.keyPem;
    curl_blob keyBlob{keyPem.data(), static_cast<size_t>(keyPem.size()), CURL_BLOB_COPY};

    std::unique_ptr<curl_slist, SlistDeleter> headers;
    // curl_slist_append returns the head of the list, so the old head is released from the
    // unique_ptr and the returned one adopted; ownership stays in one place.
    auto addHeader = [&headers](const QByteArray &line) {
        headers.reset(curl_slist_append(headers.release(), line.constData()));
    };
    addHeader("Content-Type: " + request.contentType);
    // An empty Expect header stops curl from sending "Expect: 100-continue" and waiting for an
    // interim reply before it posts the body.
    addHeader("Expect:");
    if (!request.soapAction.isEmpty())
        addHeader("SOAPAction: \"" + request.soapAction.toUtf8() + '"');

    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
    // NOSIGNAL keeps curl from using signals for its time-outs, which matters when several threads
    // post at the same time.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_URL, urlBytes.constData());
    // Limiting the protocols to https and refusing redirects keep the request from being moved to
    // another scheme or host.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, "Quillon");
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // POSTFIELDS does not copy the body, so request.body must stay unchanged until
    // curl_easy_perform returns. The explicit size lets the body contain NUL bytes.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.constData());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &writeBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    // curl gets the same cap, so it can refuse an answer whose declared length is already too
    // large. writeBody applies the cap to the bytes actually received.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(sink.maxBytes));

    // The server is always checked, against the authorities gathered above only.
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // Clearing CAINFO and CAPATH removes the default stores, so only the in-memory bundle set next
    // decides whether the server is trusted.
    curl_easy_setopt(h, CURLOPT_CAINFO, static_cast<char *>(nullptr));
    curl_easy_setopt(h, CURLOPT_CAPATH, static_cast<char *>(nullptr));
    // Some libcurl builds or TLS backends do not support CAINFO_BLOB. The request then fails
    // instead of falling back to any other store.
    if (curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &caBlob) != CURLE_OK)
        return fail(u"Erro de comunicação com %1: a biblioteca HTTP não aceita a lista de "
                    "autoridades certificadoras em memória."_s.arg(url));

    curl_easy_setopt(h, CURLOPT_SSLCERTTYPE, "PEM");
    curl_easy_setopt(h, CURLOPT_SSLCERT_BLOB, &certBlob);
    curl_easy_setopt(h, CURLOPT_SSLKEYTYPE, "PEM");
    curl_easy_setopt(h, CURLOPT_SSLKEY_BLOB, &keyBlob);

    // A time-out of zero or less leaves curl's own default in place.
    if (request.connectTimeoutMs > 0)
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connectTimeoutMs));
    if (request.timeoutMs > 0) {
        // The time-out is one of silence: a large answer that keeps coming is not cut at the
        // time a small one takes (its size is bounded above instead). Below a byte a second for
        // that long counts as silence; a far wider bound on the whole transfer keeps a trickling
        // server from holding an unattended run for ever.
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        // The stall window is rounded up to whole seconds: 1500 ms gives 2 s, and 1 ms gives 1 s.
        curl_easy_setopt(h,
                         CURLOPT_LOW_SPEED_TIME,
                         static_cast<long>((request.timeoutMs + 999) / 1000));
        // The whole-transfer limit is twenty times the silence time-out but never less than ten
        // minutes: 30000 ms gives 600000 ms, and 60000 ms gives 1200000 ms.
        curl_easy_setopt(h,
                         CURLOPT_TIMEOUT_MS,
                         static_cast<long>(qMax<qint64>(qint64(request.timeoutMs) * 20, 600000)));
    }

    // These are declared at function scope so their bytes stay valid for the whole call, not just
    // inside the branch.
    QByteArray proxyHost, proxyUser, proxyPassword;
    if (request.proxy.enabled && !request.proxy.host.isEmpty()) {
        proxyHost = request.proxy.host.toUtf8();
        curl_easy_setopt(h, CURLOPT_PROXY, proxyHost.constData());
        // Without a positive port, curl takes the port from the proxy string or uses its own
        // default.
        if (request.proxy.port > 0)
            curl_easy_setopt(h, CURLOPT_PROXYPORT, static_cast<long>(request.proxy.port));
        if (!request.proxy.user.isEmpty()) {
            proxyUser = request.proxy.user.toUtf8();
            proxyPassword = request.proxy.password.toUtf8();
            curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, proxyUser.constData());
            curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, proxyPassword.constData());
        }
    } else {
        // An empty proxy also keeps environment variables from routing the request elsewhere.
        curl_easy_setopt(h, CURLOPT_PROXY, "");
    }

    // This blocks until the transfer ends, fails, or hits a time-out or the size limit.
    const CURLcode code = curl_easy_perform(h);
    // The key copy is not needed any more; do not leave it lying in memory longer than needed.
    keyPem.fill('\0');

    // Either the callback refused data or curl refused the declared length. Both cases report the
    // cap instead of curl's write-error text.
    if (sink.tooBig || code == CURLE_FILESIZE_EXCEEDED)
        return fail(u"Erro de comunicação com %1: a resposta excede o limite de %2 e foi "
                    "descartada."_s.arg(url, sizeText(sink.maxBytes)));
    if (code != CURLE_OK) {
        // curl's error buffer is preferred because it is usually more specific; the generic text
        // for the code is the fallback.
        const QString curlMessage = errorBuffer[0] ? QString::fromUtf8(errorBuffer).trimmed()
                                                   : QString::fromUtf8(curl_easy_strerror(code));
        const QString hint = hintFor(code, curlMessage, describeTrust(trustSources, *trust));
        // Example: a time-out gives "Erro de comunicação com <url>: Tempo de espera esgotado."
        // followed by curl's text. With no hint, curl's text follows the colon directly.
        return fail(u"Erro de comunicação com %1: %2%3"_s
                        .arg(url, hint.isEmpty() ? QString() : hint + u' ', curlMessage));
    }

    HttpReply reply;
    long status = 0;
    // Any HTTP status counts as a reply here; the caller decides what a 4xx or 5xx means.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    reply.httpStatus = static_cast<int>(status);
    char *contentType = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &contentType) == CURLE_OK && contentType)
        reply.contentType = QByteArray(contentType);
    // Moving the body avoids copying a possibly large answer.
    reply.body = std::move(sink.body);
    return reply;
}

} // namespace sefaz
