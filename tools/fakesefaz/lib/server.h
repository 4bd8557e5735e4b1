#pragma once

#include "authority.h"
#include "common/result.h"
#include "pki.h"

#include <QHash>
#include <QObject>
#include <QSslServer>
#include <QThread>

namespace fakesefaz {

// HTTPS with mutual TLS on 127.0.0.1 in front of an Authority: a client must present a
// certificate issued by the test CA, or the handshake is refused. Minimal HTTP/1.1: Content-Length
// and chunked request bodies, "Expect: 100-continue", keep-alive. Runs on the event loop of the
// thread that owns it.
class Server final : public QObject
{
    Q_OBJECT

public:
    Server(Authority &authority, const TestPki &pki, QObject *parent = nullptr);
    ~Server() override;

    // Listens on 127.0.0.1:`port` (0: any free port) and returns the port.
    [[nodiscard]] Result<quint16> listen(quint16 port = 0);
    void close();
    quint16 port() const;
    QString baseUrl() const; // "https://127.0.0.1:PORT"

private:
    struct Connection;
    void acceptPending();
    void readFrom(QSslSocket *socket);
    void process(QSslSocket *socket);
    void send(QSslSocket *socket, const HttpReply &reply, bool keepAlive);

    Authority &m_authority;
    QSslServer m_server;
    QHash<QSslSocket *, Connection *> m_connections;
};

// The same server on a thread of its own, for tests whose client blocks the calling thread.
class ServerThread final
{
public:
    ServerThread(Authority &authority, const TestPki &pki);
    ~ServerThread();
    ServerThread(const ServerThread &) = delete;
    ServerThread &operator=(const ServerThread &) = delete;

    [[nodiscard]] Result<quint16> start(quint16 port = 0);
    void stop();
    quint16 port() const { return m_port; }
    QString baseUrl() const;

private:
    Authority &m_authority;
    TestPki m_pki;
    QThread m_thread;
    QObject *m_context = nullptr;
    Server *m_server = nullptr;
    quint16 m_port = 0;
};

} // namespace fakesefaz
