/*
 * Serves HTTPS with client certificates on the loopback address in front of an Authority.
 * acceptPending gives each socket a Connection holding its parse state. readFrom appends incoming
 * bytes, and process parses the headers and then a Content-Length or chunked body. Each complete
 * request goes to Authority::handle, and send writes the reply. A delayed reply marks the
 * connection busy, and a timer resumes parsing later. ServerThread runs a Server on a QThread of
 * its own, creating and deleting it there through blocking queued calls.
 */
#include "server.h"

#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace fakesefaz {

namespace {

// process answers 431 once this many bytes are buffered without the blank line that ends the
// headers.
constexpr qsizetype MAX_HEADER_BYTES = 64 * 1024;
// Limits both a declared Content-Length and the running total of a chunked body.
constexpr qsizetype MAX_BODY_BYTES = 32 * 1024 * 1024;

// Text for the status line; any status not listed still goes out with its number, followed by
// "Unknown".
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 410:
        return "Gone";
    case 413:
        return "Payload Too Large";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    default:
        return "Unknown";
    }
}

// A socket without a peer certificate yields an empty identity. Otherwise the CNPJ is the last
// ':'-separated part of the subject CN, kept only if it has 14 characters and parses as a positive
// number. For example, "LOJA:00000000000191" gives "00000000000191", and a CN with no ':' is
// tested whole. The subject and the PEM are recorded even when no CNPJ is found.
ClientIdentity identityOf(QSslSocket *socket)
{
    ClientIdentity identity;
    const QSslCertificate cert = socket->peerCertificate();
    if (cert.isNull())
        return identity;
    const QString cn = cert.subjectInfo(QSslCertificate::CommonName).value(0);
    const QString cnpj = cn.section(u':', -1);
    if (cnpj.size() == 14 && cnpj.toULongLong() > 0)
        identity.cnpj = cnpj;
    identity.subject = cert.subjectDisplayName();
    identity.certPem = cert.toPem();
    return identity;
}

// Decodes a complete chunked body from the front of `buffer`; false while incomplete.
bool takeChunked(QByteArray &buffer, QByteArray &body, bool &malformed)
{
    // pos walks the chunks without consuming them, so an incomplete body leaves the buffer
    // untouched and is parsed again from the start on the next read.
    qsizetype pos = 0;
    QByteArray out;
    for (;;) {
        const qsizetype lineEnd = buffer.indexOf("\r\n", pos);
        if (lineEnd < 0)
            return false;
        bool ok = false;
        // Chunk extensions after ';' are dropped, and the size is hexadecimal: "1a;x=y" gives 26.
        const qint64 size
            = buffer.mid(pos, lineEnd - pos).split(';').value(0).trimmed().toLongLong(&ok, 16);
        if (!ok || size < 0 || out.size() + size > MAX_BODY_BYTES) {
            malformed = true;
            return false;
        }
        pos = lineEnd + 2;
        if (size == 0) {
            // Starting the search two bytes back lets the CRLF that ends the "0" line serve as the
            // first half of the final blank line. "0\r\n\r\n" then matches at once, and any
            // trailer lines before the blank line are discarded along with it.
            const qsizetype end = buffer.indexOf("\r\n\r\n", pos - 2);
            if (end < 0)
                return false;
            buffer.remove(0, end + 4);
            body = out;
            return true;
        }
        // The chunk data plus its trailing two bytes must be present. For "5\r\nhello\r\n", that
        // is pos + 7.
        if (buffer.size() < pos + size + 2)
            return false;
        out += buffer.mid(pos, size);
        pos += size + 2;
    }
}

} // namespace

// Per-socket state. haveHeaders tells whether the front of buffer is body or a new request. busy
// stops process while a delayed reply is pending, so pipelined requests wait in buffer.
struct Server::Connection
{
    QByteArray buffer;
    bool haveHeaders = false;
    bool busy = false;
    bool chunked = false;
    bool keepAlive = true;
    qsizetype contentLength = 0;
    HttpRequest request;
    ClientIdentity identity;
};

Server::Server(Authority &authority, const TestPki &pki, QObject *parent)
    : QObject(parent)
    , m_authority(authority)
{
    // The server shows the test PKI's certificate and accepts only peers whose certificate
    // verifies against the test CA, using TLS 1.2 or later.
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(QSslCertificate(pki.serverCertPem(), QSsl::Pem));
    config.setPrivateKey(QSslKey(pki.serverKeyPem(), QSsl::Rsa, QSsl::Pem));
    config.setCaCertificates(QSslCertificate::fromData(pki.caCertPem(), QSsl::Pem));
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    config.setProtocol(QSsl::TlsV1_2OrLater);
    m_server.setSslConfiguration(config);
    connect(&m_server, &QSslServer::pendingConnectionAvailable, this, &Server::acceptPending);
    connect(&m_server,
            &QSslServer::errorOccurred,
            this,
            [this](QSslSocket *socket, QAbstractSocket::SocketError) {
                // Errors on sockets that never became encrypted, such as failed handshakes, are
                // reported to the authority as refused connections.
                if (!socket->isEncrypted())
                    m_authority.recordRefusedConnection(socket->errorString());
            });
}

Server::~Server()
{
    close();
}

Result<quint16> Server::listen(quint16 port)
{
    if (!m_server.listen(QHostAddress::LocalHost, port))
        return fail(u"Não foi possível escutar em 127.0.0.1:"_s + QString::number(port) + u": "_s
                    + m_server.errorString());
    return m_server.serverPort();
}

void Server::close()
{
    m_server.close();
    // The map is copied and cleared first, so nothing that runs during abort can find these
    // entries. disconnect(this) also keeps the disconnected lambda from deleting the same
    // Connection twice.
    const auto connections = m_connections;
    m_connections.clear();
    for (auto it = connections.begin(); it != connections.end(); ++it) {
        it.key()->disconnect(this);
        it.key()->abort();
        // The socket goes through deleteLater, while the Connection, which has no other owner, is
        // deleted directly.
        it.key()->deleteLater();
        delete it.value();
    }
}

quint16 Server::port() const
{
    return m_server.serverPort();
}

QString Server::baseUrl() const
{
    return u"https://127.0.0.1:"_s + QString::number(port());
}

void Server::acceptPending()
{
    while (m_server.hasPendingConnections()) {
        auto *socket = qobject_cast<QSslSocket *>(m_server.nextPendingConnection());
        if (!socket)
            continue;
        auto *connection = new Connection;
        connection->identity = identityOf(socket);
        m_connections.insert(socket, connection);
        connect(socket, &QSslSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QSslSocket::disconnected, this, [this, socket] {
            delete m_connections.take(socket);
            socket->deleteLater();
        });
        // Bytes already buffered when the connection was made would otherwise wait for another
        // readyRead.
        if (socket->bytesAvailable() > 0)
            readFrom(socket);
    }
}

void Server::readFrom(QSslSocket *socket)
{
    // A null lookup means the socket was already removed, for example by close or by its
    // disconnected handler.
    Connection *connection = m_connections.value(socket);
    if (!connection)
        return;
    connection->buffer += socket->readAll();
    process(socket);
}

void Server::process(QSslSocket *socket)
{
    Connection *c = m_connections.value(socket);
    // Each pass handles one request, so pipelined requests in one read are all answered. The loop
    // stops when data is incomplete, when a delayed reply is pending, or when the connection has
    // gone.
    while (c && !c->busy) {
        if (!c->haveHeaders) {
            const qsizetype end = c->buffer.indexOf("\r\n\r\n");
            if (end < 0) {
                if (c->buffer.size() > MAX_HEADER_BYTES)
                    send(socket, HttpReply{431, "text/plain", "header too large", 0, {}}, false);
                return;
            }
            const QList<QByteArray> lines = c->buffer.left(end).split('\n');
            c->buffer.remove(0, end + 4);
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            // The request line must have exactly three space-separated parts, as in "POST
            // /ws/x.asmx HTTP/1.1".
            if (first.size() != 3 || !first.at(2).startsWith("HTTP/1.")) {
                send(socket, HttpReply{400, "text/plain", "bad request line", 0, {}}, false);
                return;
            }
            c->request = HttpRequest{};
            c->request.method = first.at(0);
            const QByteArray target = first.at(1);
            const qsizetype question = target.indexOf('?');
            c->request.path = question < 0 ? target : target.left(question);
            c->request.query = question < 0 ? QByteArray() : target.mid(question + 1);
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines.at(i).indexOf(':');
                if (colon > 0)
                    c->request.headers.insert(lines.at(i).left(colon).trimmed().toLower(),
                                              lines.at(i).mid(colon + 1).trimmed());
            }
            const QByteArray connectionHeader = c->request.headers.value("connection").toLower();
            // HTTP/1.1 stays open unless the client sends "close"; HTTP/1.0 stays open only with
            // "keep-alive".
            c->keepAlive = first.at(2) == "HTTP/1.1" ? connectionHeader != "close"
                                                     : connectionHeader == "keep-alive";
            c->chunked = c->request.headers.value("transfer-encoding").toLower().contains("chunked");
            bool ok = true;
            // A missing Content-Length counts as 0. A non-numeric, negative or oversized value is
            // answered with 413, and the connection is closed.
            c->contentLength = c->request.headers.contains("content-length")
                                   ? c->request.headers.value("content-length").toLongLong(&ok)
                                   : 0;
            if (!ok || c->contentLength < 0 || c->contentLength > MAX_BODY_BYTES) {
                send(socket, HttpReply{413, "text/plain", "body too large", 0, {}}, false);
                return;
            }
            c->haveHeaders = true;
            // libcurl waits for this before sending a large body.
            if (c->request.headers.value("expect").toLower() == "100-continue"
                && c->buffer.size() < c->contentLength)
                socket->write("HTTP/1.1 100 Continue\r\n\r\n");
        }
        // A chunked transfer encoding takes precedence over any Content-Length.
        if (c->chunked) {
            bool malformed = false;
            if (!takeChunked(c->buffer, c->request.body, malformed)) {
                if (malformed)
                    send(socket, HttpReply{400, "text/plain", "bad chunked body", 0, {}}, false);
                return;
            }
        } else {
            if (c->buffer.size() < c->contentLength)
                return;
            c->request.body = c->buffer.left(c->contentLength);
            c->buffer.remove(0, c->contentLength);
        }
        // Resets the state so the next pass parses fresh headers from the remaining buffer.
        c->haveHeaders = false;
        const HttpReply reply = m_authority.handle(c->request, c->identity);
        const bool keepAlive = c->keepAlive;
        if (reply.delayMs > 0) {
            c->busy = true;
            // The socket may close or be deleted during the delay, so the timer checks both the
            // QPointer and the map. After sending, it resumes parsing whatever was buffered
            // meanwhile.
            QPointer<QSslSocket> guard(socket);
            QTimer::singleShot(reply.delayMs, this, [this, guard, reply, keepAlive] {
                if (!guard || !m_connections.contains(guard.data()))
                    return;
                m_connections.value(guard.data())->busy = false;
                send(guard.data(), reply, keepAlive);
                if (guard && m_connections.contains(guard.data()))
                    process(guard.data());
            });
            return;
        }
        send(socket, reply, keepAlive);
        // Looked up again because send may abort or disconnect the socket, which can remove its
        // entry; a null entry ends the loop.
        c = m_connections.value(socket);
    }
}

void Server::send(QSslSocket *socket, const HttpReply &reply, bool keepAlive)
{
    // Drop closes the connection without writing a byte.
    if (reply.transport == HttpReply::Transport::Drop) {
        socket->abort();
        return;
    }
    const bool truncate = reply.transport == HttpReply::Transport::Truncate;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' '
                      + reasonPhrase(reply.status) + "\r\n";
    if (!reply.contentType.isEmpty())
        head += "Content-Type: " + reply.contentType + "\r\n";
    // Content-Length always states the full body size. With Truncate, only the first half is
    // written and the connection then closes: for a 1000-byte body, the header says 1000 and 500
    // bytes arrive.
    head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    // The headers imitate an IIS/ASP.NET server.
    head += "Cache-Control: private\r\nServer: Microsoft-IIS/10.0\r\nX-Powered-By: ASP.NET\r\n";
    head += keepAlive && !truncate ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
    head += "\r\n";
    socket->write(head);
    socket->write(truncate ? reply.body.left(reply.body.size() / 2) : reply.body);
    if (!keepAlive || truncate)
        socket->disconnectFromHost();
}

// ---- ServerThread ---------------------------------------------------------------------------

ServerThread::ServerThread(Authority &authority, const TestPki &pki)
    : m_authority(authority)
    , m_pki(pki)
{
    m_thread.setObjectName(u"fakesefaz-server"_s);
}

ServerThread::~ServerThread()
{
    stop();
}

Result<quint16> ServerThread::start(quint16 port)
{
    // Calling start again while running returns the port already in use.
    if (m_server)
        return m_port;
    m_context = new QObject;
    // Invoked calls on m_context run on m_thread. The blocking connection waits for them, so
    // capturing result by reference is sound, and the Server and its sockets belong to that
    // thread.
    m_context->moveToThread(&m_thread);
    m_thread.start();
    Result<quint16> result = fail(u"servidor não iniciado"_s);
    QMetaObject::invokeMethod(
        m_context,
        [&] {
            m_server = new Server(m_authority, m_pki);
            result = m_server->listen(port);
        },
        Qt::BlockingQueuedConnection);
    if (!result) {
        // A failed listen tears the thread down again before the error is returned.
        stop();
        return result;
    }
    m_port = *result;
    return result;
}

void ServerThread::stop()
{
    // Does nothing unless start ran.
    if (!m_context)
        return;
    QMetaObject::invokeMethod(
        m_context,
        [this] {
            // The Server is deleted on its own thread before the thread stops. m_context is
            // deleted only after wait, once nothing can still run on it.
            delete m_server;
            m_server = nullptr;
        },
        Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
    delete m_context;
    m_context = nullptr;
}

QString ServerThread::baseUrl() const
{
    // Uses the last started port, which is 0 before any successful start.
    return u"https://127.0.0.1:"_s + QString::number(m_port);
}

} // namespace fakesefaz
