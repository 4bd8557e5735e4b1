/*
 * Runs a one-connection-at-a-time FTP server on a background thread. It answers a small fixed set
 * of commands and truncates or lies about STOR uploads as configured. The constructor blocks until
 * the thread is listening and has reported its port. The destructor sets m_stop and joins, which
 * every wait loop notices within one poll interval. The last upload is shared with the test thread
 * under m_mutex.
 */
#include "support/loopbackftp.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <future>

namespace testsupport {

namespace {

// Every blocking wait uses this limit, so a stop request is seen within about 100 ms.
constexpr int POLL_MS = 100;

void reply(QTcpSocket &socket, const QByteArray &line)
{
    socket.write(line + "\r\n");
    socket.flush();
    // The reply is flushed and waited on so the blocked client gets it before the server acts on
    // the next step.
    socket.waitForBytesWritten(1000);
}

} // namespace

LoopbackFtpServer::LoopbackFtpServer(qint64 cutAfterBytes, AfterCut afterCut)
    : m_cutAfter(cutAfterBytes)
    , m_afterCut(afterCut)
{
    // If listening fails, port 0 is reported and the thread exits at once.
    std::promise<quint16> listening;
    auto port = listening.get_future();
    m_thread = std::thread([this, &listening] {
        QTcpServer server;
        const bool ok = server.listen(QHostAddress::LocalHost, 0);
        listening.set_value(ok ? server.serverPort() : 0);
        // Sessions run one at a time; a second client waits until the current one ends.
        while (ok && !m_stop) {
            if (!server.waitForNewConnection(POLL_MS))
                continue;
            std::unique_ptr<QTcpSocket> control(server.nextPendingConnection());
            if (control)
                session(*control);
        }
    });
    m_port = port.get();
}

LoopbackFtpServer::~LoopbackFtpServer()
{
    m_stop = true;
    m_thread.join();
}

QByteArray LoopbackFtpServer::received() const
{
    std::lock_guard lock(m_mutex);
    return m_received;
}

void LoopbackFtpServer::session(QTcpSocket &control)
{
    reply(control, "220 loopback");
    // Each session has its own data listener, which every EPSV/PASV reopens on a new port.
    QTcpServer data;
    while (!m_stop && control.state() == QAbstractSocket::ConnectedState) {
        if (!control.canReadLine()) {
            control.waitForReadyRead(POLL_MS);
            continue;
        }
        const QByteArray line = control.readLine().trimmed();
        const qsizetype space = line.indexOf(' ');
        const QByteArray verb = (space < 0 ? line : line.left(space)).toUpper();
        if (verb == "USER") {
            reply(control, "331 password please");
        } else if (verb == "PASS") {
            reply(control, "230 logged in");
        } else if (verb == "PWD") {
            reply(control, "257 \"/\"");
        } else if (verb == "CWD" || verb == "TYPE" || verb == "MKD") {
            reply(control, "250 ok");
        } else if (verb == "REST") {
            reply(control, "350 restarting at 0");
        } else if (verb == "EPSV" || verb == "PASV") {
            data.close();
            data.listen(QHostAddress::LocalHost, 0);
            const quint16 port = data.serverPort();
            // PASV splits the port into high and low bytes, e.g. 50000 is sent as 195,80
            // (195*256+80).
            if (verb == "EPSV")
                reply(control,
                      "229 Entering Extended Passive Mode (|||" + QByteArray::number(port) + "|)");
            else
                reply(control,
                      "227 Entering Passive Mode (127,0,0,1," + QByteArray::number(port / 256) + ","
                          + QByteArray::number(port % 256) + ")");
        } else if (verb == "STOR") {
            // This counts every STOR, including one that gets no data connection.
            ++m_stores;
            reply(control, "150 go ahead");
            if (!data.waitForNewConnection(5000)) {
                reply(control, "425 no data connection");
                continue;
            }
            std::unique_ptr<QTcpSocket> channel(data.nextPendingConnection());
            QByteArray got;
            // An honest cut resets the connection after `m_cutAfter` bytes; the lying server takes
            // everything the client sends and keeps only that much.
            const bool lie = m_afterCut == AfterCut::Lie;
            // The honest modes read at most the bytes still missing up to m_cutAfter and then
            // stop. Lie mode keeps reading until the client has been silent for 2 s.
            while ((lie || got.size() < m_cutAfter)
                   && (channel->bytesAvailable() > 0 || channel->waitForReadyRead(2000)))
                got += channel->read(lie ? channel->bytesAvailable() : m_cutAfter - got.size());
            {
                std::lock_guard lock(m_mutex);
                // Both modes keep only the first m_cutAfter bytes, replacing the previous upload.
                m_received = got.left(m_cutAfter);
            }
            channel->abort();
            reply(control,
                  m_afterCut == AfterCut::Abort ? "426 Connection closed; transfer aborted"
                                                : "226 Transfer complete");
        } else if (verb == "SIZE") {
            std::lock_guard lock(m_mutex);
            // SIZE ignores its file name and reports the length of the last STOR.
            reply(control, "213 " + QByteArray::number(m_received.size()));
        } else if (verb == "QUIT") {
            reply(control, "221 bye");
            break;
        } else {
            reply(control, "502 not implemented");
        }
    }
    control.disconnectFromHost();
}

} // namespace testsupport
