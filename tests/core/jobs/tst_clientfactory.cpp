/*
 * Tests that preparing a web-service client applies the proxy from the settings only while its
 * flag is on, and that every preparation starts again from nothing. A local CONNECT proxy runs on
 * its own thread. It records the host:port of each tunnel request, then relays bytes both ways, so
 * the test can compare the recorded targets with the fake authority's address. One fake authority
 * environment is started in a temporary folder for the whole test case and shared by both tests.
 */
#include "config/settings.h"
#include "jobs/clientfactory.h"
#include "support/fakesefazenv.h"
#include "support/testutil.h"

#include <QMutex>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

using namespace Qt::StringLiterals;

namespace {

// The same value names the fake environment's branch and is passed as the second argument of every
// distribuicaoDFe call.
const QString BRANCH = u"11222333000181"_s;

// An HTTP CONNECT proxy on its own thread, recording where it was asked to go.
class ConnectProxy final : public QObject
{
public:
    // The thread is started before the object moves onto it. listen then runs there through a
    // blocking queued call, so the server exists and m_port is set before the constructor returns,
    // and port() can read it afterwards without a lock.
    ConnectProxy()
    {
        m_thread.start();
        moveToThread(&m_thread);
        QMetaObject::invokeMethod(
            this, [this] { listen(); }, Qt::BlockingQueuedConnection);
    }
    // The server is destroyed on the proxy thread, where it was created, while that thread's event
    // loop still runs; quit and wait come only afterwards.
    ~ConnectProxy() override
    {
        QMetaObject::invokeMethod(
            this, [this] { m_server.reset(); }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    quint16 port() const { return m_port; }
    QStringList targets() const
    {
        // m_targets is appended on the proxy thread while the test reads it from the main thread,
        // hence the mutex on both sides.
        QMutexLocker lock(&m_mutex);
        return m_targets;
    }

private:
    void listen()
    {
        m_server = std::make_unique<QTcpServer>();
        // Port 0 lets the system choose a free port; serverPort then reports the chosen one.
        m_server->listen(QHostAddress::LocalHost, 0);
        m_port = m_server->serverPort();
        connect(m_server.get(), &QTcpServer::newConnection, this, [this] {
            // One signal may stand for several queued connections, so the loop drains them all.
            while (QTcpSocket *client = m_server->nextPendingConnection())
                serve(client);
        });
    }

    void serve(QTcpSocket *client)
    {
        // The heap buffer is shared by the lambdas below and deleted when the client socket is
        // destroyed; it gathers bytes until the request head is complete.
        auto *head = new QByteArray;
        connect(client, &QTcpSocket::readyRead, this, [this, client, head] {
            // After the tunnel is set up the buffer is null and the property is true, so a later
            // run of this handler parses nothing.
            if (head->isNull() && client->property("tunnel").toBool())
                return;
            head->append(client->readAll());
            // The head ends at the first empty line. Until it arrives, further reads are appended
            // and the handler waits.
            const qsizetype end = head->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const QList<QByteArray> request = head->left(end).split(' ');
            const QString target = QString::fromLatin1(request.value(1));
            {
                QMutexLocker lock(&m_mutex);
                m_targets.append(target);
            }
            // Bytes that came after the empty line already belong to the tunnelled stream, so they
            // are kept and sent upstream once it connects.
            const QByteArray early = head->mid(end + 4);
            *head = QByteArray();
            client->setProperty("tunnel", true);
            // Removes this parser so that the relay connected below is the only reader of the
            // client.
            disconnect(client, &QTcpSocket::readyRead, this, nullptr);
            // Parented to the client, so the upstream socket is deleted along with it.
            auto *upstream = new QTcpSocket(client);
            connect(upstream, &QTcpSocket::connected, client, [client, upstream, early] {
                // The 200 reply is sent only once upstream is connected, so the client starts
                // talking only when relaying can work.
                client->write("HTTP/1.1 200 Connection established\r\n\r\n");
                if (!early.isEmpty())
                    upstream->write(early);
            });
            connect(upstream, &QTcpSocket::readyRead, client, [client, upstream] {
                client->write(upstream->readAll());
            });
            connect(client, &QTcpSocket::readyRead, upstream, [client, upstream] {
                upstream->write(client->readAll());
            });
            // Closing chains: upstream closing ends the client; the client's end schedules its
            // deletion, which takes the upstream child and, through destroyed, the buffer.
            connect(upstream, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
            connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
            upstream->connectToHost(target.section(u':', 0, 0), target.section(u':', 1).toUShort());
        });
        connect(client, &QObject::destroyed, this, [head] { delete head; });
    }

    QThread m_thread;
    std::unique_ptr<QTcpServer> m_server;
    quint16 m_port = 0;
    mutable QMutex m_mutex;
    QStringList m_targets;
};

} // namespace

class tst_ClientFactory final : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Created in initTestCase and used by every test; the proxy test changes its settings in
    // place.
    std::unique_ptr<testsupport::FakeSefazEnvironment> m_env;

private Q_SLOTS:
    void initTestCase()
    {
        auto env = testsupport::FakeSefazEnvironment::start(m_dir.path(), BRANCH);
        QVERIFY_RESULT(env);
        m_env = std::move(*env);
    }

    // The proxy of Config.ini carries every request to the authority, and only while it is on.
    void proxyAppliesToRequests()
    {
        // Declared before the client, so it is destroyed after the client's connections.
        ConnectProxy proxy;
        config::Settings &settings = m_env->settings();
        QVERIFY_RESULT(settings.setText(config::Key::ProxyHost, u"127.0.0.1"_s));
        QVERIFY_RESULT(settings.setNumber(config::Key::ProxyPort, proxy.port()));
        QVERIFY_RESULT(settings.setFlag(config::Key::ProxyAtivado, true));

        sefaz::WebServiceClient client(sefaz::Family::NFe);
        QVERIFY_RESULT(m_env->setup().prepare(client, m_env->branch()));
        auto answer = client.distribuicaoDFe(35, BRANCH, u"0"_s);
        QVERIFY2(answer, qPrintable(answer ? QString() : answer.error().message));
        const QString authority = u"127.0.0.1:"_s + QString::number(m_env->fake().port());
        // With the proxy on, exactly one tunnel was asked for, and its target is the fake
        // authority's address.
        QCOMPARE(proxy.targets(), QStringList{authority});

        QVERIFY_RESULT(settings.setFlag(config::Key::ProxyAtivado, false));
        QVERIFY_RESULT(m_env->setup().prepare(client, m_env->branch()));
        // With the proxy off the call may succeed or fail; only the unchanged count of proxy
        // targets matters here.
        QVERIFY(client.distribuicaoDFe(35, BRANCH, u"0"_s) || client.lastAnswer());
        QCOMPARE(proxy.targets().size(), 1);
    }

    // A failed preparation leaves nothing of the previous branch behind.
    void everyPreparationStartsAfresh()
    {
        sefaz::WebServiceClient client(sefaz::Family::NFe);
        QVERIFY_RESULT(m_env->setup().prepare(client, m_env->branch()));
        QVERIFY(client.isConfigured());
        companies::Branch other = m_env->branch();
        other.serial = u"0BADC0DE"_s;
        auto refused = m_env->setup().prepare(client, other);
        // Preparing the same client for a branch with an unknown certificate serial fails, and the
        // message names that serial.
        QVERIFY(!refused);
        QVERIFY(refused.error().startsWith(
            u"Falha ao Carregar Configurações da Empresa para NFe.\r"_s));
        QVERIFY(refused.error().contains(u"0BADC0DE"_s));
        // The failed preparation also drops the configuration left by the earlier successful one.
        QVERIFY(!client.isConfigured());

        // With no serial at all, a client of another family fails with a different message.
        other.serial.clear();
        sefaz::WebServiceClient cte(sefaz::Family::CTe);
        auto noSerial = m_env->setup().prepare(cte, other);
        QVERIFY(!noSerial);
        QVERIFY(noSerial.error().contains(u"Certificado digital não configurado"_s));
    }
};

QTEST_GUILESS_MAIN(tst_ClientFactory)
#include "tst_clientfactory.moc"
