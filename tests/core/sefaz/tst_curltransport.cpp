/*
 * Tests CurlTransport, a blocking HTTPS client that posts SOAP requests with a client certificate,
 * mostly against a loopback server. initTestCase builds two authorities and their leaf
 * certificates in a temporary directory. LoopbackHttps is a QSslServer that demands a client
 * certificate and sends one configurable answer per connection. Because curl blocks,
 * postWhileServing runs the post on a worker thread while the test thread's event loop drives the
 * server. The cases cover trust failures both ways, checks made before connecting, a size limit,
 * an idle time-out, and a full WebServiceClient call through a redirected service table.
 */
#include "common/atomicfile.h"
#include "sefaz/curltransport.h"
#include "sefaz/webserviceclient.h"
#include "support/testpki.h"
#include "support/testutil.h"

#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <optional>
#include <thread>

using namespace Qt::StringLiterals;
using sefaz::HttpReply;
using sefaz::HttpRequest;

namespace {

// A one-answer HTTPS server on 127.0.0.1 that asks for a client certificate.
class LoopbackHttps final : public QObject
{
public:
    // What the server sends back; any status, 500 included, uses the same reply path.
    QByteArray replyBody = "<ok/>";
    int replyStatus = 200;
    // When false the server reads the request but never answers, which forces a time-out.
    bool answer = true;
    int dripMs = 0; // send the body in ten parts this far apart
    // Raw bytes received, headers included, appended across every connection.
    QByteArray request;
    // Common name of the last client certificate, or empty when the certificate has none.
    QString peerCommonName;
    // Connections accepted; stays 0 when the client gives up before connecting.
    int connections = 0;

    // Takes the server certificate, an RSA key and the authority client certificates must chain
    // to. Returns false when the key file cannot be opened or listening fails.
    bool start(const QString &certPem, const QString &keyPem, const QString &clientCaPem)
    {
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setLocalCertificate(QSslCertificate::fromPath(certPem).value(0));
        QFile key(keyPem);
        if (!key.open(QIODevice::ReadOnly))
            return false;
        config.setPrivateKey(QSslKey(key.readAll(), QSsl::Rsa));
        config.setCaCertificates(QSslCertificate::fromPath(clientCaPem));
        // VerifyPeer makes the handshake require a client certificate signed by clientCaPem.
        config.setPeerVerifyMode(QSslSocket::VerifyPeer);
        m_server.setSslConfiguration(config);
        // QSslServer queues a connection only after its handshake, so serve can read the peer
        // certificate at once.
        connect(&m_server, &QTcpServer::pendingConnectionAvailable, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                serve(qobject_cast<QSslSocket *>(socket));
        });
        // Port 0 lets the system pick a free port; url() reads it back.
        return m_server.listen(QHostAddress::LocalHost, 0);
    }

    QString url() const
    {
        return u"https://127.0.0.1:%1/ws/Servico.asmx"_s.arg(m_server.serverPort());
    }

private:
    void serve(QSslSocket *socket)
    {
        ++connections;
        peerCommonName = socket->peerCertificate().subjectInfo(QSslCertificate::CommonName).value(0);
        // Data may arrive in pieces, so each readyRead appends and the server answers only once
        // the headers and the whole body have arrived.
        connect(socket, &QIODevice::readyRead, this, [this, socket] {
            request += socket->readAll();
            const qsizetype headerEnd = request.indexOf("\r\n\r\n");
            if (headerEnd < 0)
                return;
            // Searches a lowercased copy so any header case matches. 15 is the length of
            // content-length:, so "Content-Length: 18" gives " 18", trimmed to 18, the size of the
            // test body.
            const qsizetype lengthAt = request.toLower().indexOf("content-length:");
            const qsizetype length = lengthAt < 0 ? 0
                                                  : request
                                                        .mid(lengthAt + 15,
                                                             request.indexOf("\r\n", lengthAt)
                                                                 - lengthAt - 15)
                                                        .trimmed()
                                                        .toLongLong();
            // The full request is headerEnd + 4 bytes of headers and blank line, plus the body
            // length.
            if (request.size() < headerEnd + 4 + length || !answer)
                return;
            // Drip mode sends the headers first and then the body a tenth at a time. 2000 bytes at
            // 250 ms gives 200 bytes per tick and about 2.5 s in all.
            if (dripMs > 0) {
                socket->write("HTTP/1.1 " + QByteArray::number(replyStatus)
                              + " X\r\nContent-Type: application/soap+xml; charset=utf-8\r\n"
                                "Connection: close\r\nContent-Length: "
                              + QByteArray::number(replyBody.size()) + "\r\n\r\n");
                // Parented to the socket, so the timer goes away with it.
                auto *timer = new QTimer(socket);
                // Shared so the count of sent bytes persists across the lambda's calls.
                auto sent = std::make_shared<qsizetype>(0);
                const qsizetype part = qMax<qsizetype>(1, replyBody.size() / 10);
                connect(timer, &QTimer::timeout, socket, [this, socket, timer, sent, part] {
                    socket->write(replyBody.mid(*sent, part));
                    *sent += part;
                    if (*sent >= replyBody.size()) {
                        timer->stop();
                        // Closes once the last part is out, matching the Connection: close header.
                        socket->disconnectFromHost();
                    }
                });
                timer->start(dripMs);
                return;
            }
            socket->write("HTTP/1.1 " + QByteArray::number(replyStatus)
                          + " X\r\nContent-Type: application/soap+xml; charset=utf-8\r\n"
                            "Connection: close\r\nContent-Length: "
                          + QByteArray::number(replyBody.size()) + "\r\n\r\n" + replyBody);
            // The immediate reply is written in one piece, then the connection closes.
            socket->disconnectFromHost();
        });
    }

    QSslServer m_server;
};

} // namespace

class tst_CurlTransport final : public QObject
{
    Q_OBJECT

private:
    // Holds every PKI file; openssl s_server also runs inside it.
    QTemporaryDir m_dir;
    // Built only in initTestCase, after the tool and TLS checks pass.
    std::optional<testsupport::TestPki> m_pki;

    // Default request with the named client certificate and ca.pem as the authority. The long
    // time-outs mean only the tests that lower them reach one.
    HttpRequest requestTo(const QString &url, const QString &clientName = u"client"_s) const
    {
        HttpRequest request;
        request.url = url;
        request.contentType = sefaz::soap12ContentType(u"http://exemplo/wsdl/acao"_s);
        request.body = "<soap12:Envelope/>";
        const auto certificate = m_pki->certificate(clientName);
        // A missing certificate leaves the field at its default; the missing-certificate case
        // clears it explicitly instead.
        if (certificate)
            request.certificate = *certificate;
        request.caFile = m_pki->path(u"ca.pem"_s);
        request.timeoutMs = 20000;
        request.connectTimeoutMs = 20000;
        return request;
    }

    // curl blocks; the server needs this thread's event loop.
    static Result<HttpReply> postWhileServing(const HttpRequest &request)
    {
        // Stays empty until the worker assigns it; it is read only after join.
        std::optional<Result<HttpReply>> result;
        std::atomic_bool done = false;
        std::thread worker([&] {
            sefaz::CurlTransport transport;
            result = transport.post(request);
            done = true;
        });
        // qWaitFor spins this thread's event loop, which lets the server answer. After 60 s it
        // only warns, and join then waits for curl's own time-out.
        if (!QTest::qWaitFor([&] { return done.load(); }, 60000))
            qWarning("the request did not end in time; waiting for its own time-out");
        worker.join();
        return *result;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Missing openssl or a missing Qt TLS backend skips every test in this class.
        if (!testsupport::TestPki::opensslAvailable())
            QSKIP("the openssl command is missing: the HTTPS transport tests are NOT run");
        if (!QSslSocket::supportsSsl())
            QSKIP("Qt has no TLS backend: the HTTPS transport tests are NOT run");
        QVERIFY(m_dir.isValid());
        m_pki.emplace(m_dir.path());
        QVERIFY_RESULT(m_pki->makeCa(u"ca"_s, u"AC Teste"_s));
        QVERIFY_RESULT(m_pki->makeLeaf(u"server"_s, u"ca"_s, u"servidor"_s, true));
        // The client's common name carries a company name and CNPJ, checked later on the server
        // side.
        QVERIFY_RESULT(
            m_pki->makeLeaf(u"client"_s, u"ca"_s, u"EMPRESA TESTE:12345678000195"_s, false));
        // A second, unrelated authority signs the rogue server and the stranger client.
        QVERIFY_RESULT(m_pki->makeCa(u"other"_s, u"AC Estranha"_s));
        QVERIFY_RESULT(m_pki->makeLeaf(u"rogue"_s, u"other"_s, u"impostor"_s, true));
        QVERIFY_RESULT(m_pki->makeLeaf(u"stranger"_s, u"other"_s, u"DESCONHECIDA"_s, false));
    }

    void clientCertificateReachesServer()
    {
        LoopbackHttps server;
        server.replyBody = "<resposta>ok</resposta>";
        QVERIFY(server.start(m_pki->path(u"server.pem"_s),
                             m_pki->path(u"server.key"_s),
                             m_pki->path(u"ca.pem"_s)));
        const auto reply = postWhileServing(requestTo(server.url()));
        QVERIFY_RESULT(reply);
        QCOMPARE(reply->httpStatus, 200);
        QCOMPARE(reply->body, QByteArray("<resposta>ok</resposta>"));
        // The server saw the client certificate's common name, so the certificate was sent and
        // accepted.
        QCOMPARE(server.peerCommonName, u"EMPRESA TESTE:12345678000195"_s);
        QVERIFY(server.request.startsWith("POST /ws/Servico.asmx HTTP/1.1\r\n"));
        // The SOAP action travels as a parameter of Content-Type.
        QVERIFY(server.request.contains("Content-Type: application/soap+xml; charset=utf-8; "
                                        "action=\"http://exemplo/wsdl/acao\"\r\n"));
        QVERIFY(server.request.endsWith("\r\n\r\n<soap12:Envelope/>"));
    }

    // Any HTTP status is an answer of the server; the caller reads faults out of the body.
    void httpErrorStatusIsAReply()
    {
        LoopbackHttps server;
        server.replyStatus = 500;
        server.replyBody = "<Envelope><Body><Fault/></Body></Envelope>";
        QVERIFY(server.start(m_pki->path(u"server.pem"_s),
                             m_pki->path(u"server.key"_s),
                             m_pki->path(u"ca.pem"_s)));
        const auto reply = postWhileServing(requestTo(server.url()));
        QVERIFY_RESULT(reply);
        QCOMPARE(reply->httpStatus, 500);
        QCOMPARE(reply->body, server.replyBody);
    }

    void serverFromAnotherAuthorityIsRefused()
    {
        LoopbackHttps server;
        // The server certificate comes from the other authority, while the client trusts only
        // ca.pem.
        QVERIFY(server.start(m_pki->path(u"rogue.pem"_s),
                             m_pki->path(u"rogue.key"_s),
                             m_pki->path(u"ca.pem"_s)));
        const auto reply = postWhileServing(requestTo(server.url()));
        QVERIFY(!reply);
        QVERIFY2(reply.error().contains(u"não é confiável"_s), qPrintable(reply.error()));
        QVERIFY(reply.error().contains(server.url()));
        // The error names what the server was checked against.
        QVERIFY2(reply.error().contains(m_pki->path(u"ca.pem"_s)), qPrintable(reply.error()));
        // The handshake is refused before any HTTP bytes are sent.
        QVERIFY(server.request.isEmpty());
    }

    // The TLS alert of a server that refuses the client certificate reaches the user as such.
    // (openssl s_server sends the alert; a Qt server would only drop the connection.)
    void clientCertificateRefusedByServer()
    {
        // A probe finds a free port and then closes it, so s_server can bind that port.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        const quint16 port = probe.serverPort();
        probe.close();
        QProcess server;
        server.setProcessChannelMode(QProcess::MergedChannels);
        server.setWorkingDirectory(m_dir.path());
        // One connection only; -Verify 1 demands a client certificate, and -verify_return_error
        // ends the handshake with an alert when it does not verify. File names are relative to the
        // PKI directory set as the working directory.
        server.start(u"openssl"_s,
                     {u"s_server"_s,
                      u"-accept"_s,
                      QString::number(port),
                      u"-naccept"_s,
                      u"1"_s,
                      u"-cert"_s,
                      u"server.pem"_s,
                      u"-key"_s,
                      u"server.key"_s,
                      u"-CAfile"_s,
                      u"ca.pem"_s,
                      u"-Verify"_s,
                      u"1"_s,
                      u"-verify_return_error"_s,
                      u"-www"_s});
        QByteArray output;
        // Waits until s_server reports it is accepting.
        QVERIFY(QTest::qWaitFor(
            [&] {
                server.waitForReadyRead(100);
                output += server.readAll();
                return output.contains("ACCEPT");
            },
            20000));

        // Posted on this thread, since the server is a separate process and needs no event loop
        // here.
        sefaz::CurlTransport transport;
        const auto reply = transport.post(
            requestTo(u"https://127.0.0.1:%1/ws"_s.arg(port), u"stranger"_s));
        // Killed because s_server may still be waiting after the single attempt.
        server.kill();
        server.waitForFinished();
        QVERIFY(!reply);
        QVERIFY2(reply.error().contains(u"recusou o certificado digital"_s),
                 qPrintable(reply.error()));
    }

    // Refused before any connection: nothing is sent without the branch's certificate and
    // without a way to check the server.
    void missingSettingsAreReportedBeforeConnecting_data()
    {
        QTest::addColumn<bool>("dropCertificate");
        QTest::addColumn<bool>("dropCa");
        QTest::addColumn<QString>("mentions");
        // Clearing the certificate and naming a CA file that does not exist should each stop the
        // request early.
        QTest::newRow("no client certificate")
            << true << false << u"Certificado digital não carregado"_s;
        QTest::newRow("extra CA file missing") << false << true << u"(CA) não encontrado"_s;
    }
    void missingSettingsAreReportedBeforeConnecting()
    {
        QFETCH(bool, dropCertificate);
        QFETCH(bool, dropCa);
        QFETCH(QString, mentions);
        LoopbackHttps server;
        QVERIFY(server.start(m_pki->path(u"server.pem"_s),
                             m_pki->path(u"server.key"_s),
                             m_pki->path(u"ca.pem"_s)));
        HttpRequest request = requestTo(server.url());
        if (dropCertificate)
            request.certificate = {};
        if (dropCa)
            request.caFile = m_dir.filePath(u"nao-existe.pem"_s);
        const auto reply = postWhileServing(request);
        QVERIFY(!reply);
        QVERIFY2(reply.error().contains(mentions), qPrintable(reply.error()));
        // Zero connections shows the refusal happened before any connect.
        QCOMPARE(server.connections, 0);
    }

    void oversizedAnswerIsDropped()
    {
        LoopbackHttps server;
        // A 2 MiB answer against a 1 MiB limit; the error states the limit in MiB.
        server.replyBody = QByteArray(2 * 1024 * 1024, 'x');
        QVERIFY(server.start(m_pki->path(u"server.pem"_s),
                             m_pki->path(u"server.key"_s),
                             m_pki->path(u"ca.pem"_s)));
        HttpRequest request = requestTo(server.url());
        request.maxAnswerBytes = 1024 * 1024;
        const auto reply = postWhileServing(request);
        QVERIFY(!reply);
        QVERIFY2(reply.error().contains(u"excede o limite de 1 MiB"_s), qPrintable(reply.error()));
    }

    void silentServerTimesOut()
    {
        LoopbackHttps server;
        // With answer off and a 1.5 s time-out, the silent server runs the time-out out.
        server.answer = false;
        QVERIFY(server.start(m_pki->path(u"server.pem"_s),
                             m_pki->path(u"server.key"_s),
                             m_pki->path(u"ca.pem"_s)));
        HttpRequest request = requestTo(server.url());
        request.timeoutMs = 1500;
        const auto reply = postWhileServing(request);
        QVERIFY(!reply);
        QVERIFY2(reply.error().contains(u"Tempo de espera esgotado"_s), qPrintable(reply.error()));
    }

    // The time-out is one of silence: an answer that keeps coming may take longer in all.
    void steadyAnswerOutlastsTheTimeOut()
    {
        LoopbackHttps server;
        // Each gap of 250 ms stays under the 1000 ms time-out, although the whole answer takes
        // about 2.5 s.
        server.replyBody = QByteArray(2000, 'x');
        server.dripMs = 250;
        QVERIFY(server.start(m_pki->path(u"server.pem"_s),
                             m_pki->path(u"server.key"_s),
                             m_pki->path(u"ca.pem"_s)));
        HttpRequest request = requestTo(server.url());
        request.timeoutMs = 1000;
        const auto reply = postWhileServing(request);
        QVERIFY2(reply, qPrintable(reply ? QString() : reply.error()));
        QCOMPARE(reply->body.size(), 2000);
    }

    // The whole road of the demo: a table redirected to a local server, a prepared client, the
    // real transport.
    void clientThroughRedirectedTable()
    {
        LoopbackHttps server;
        server.replyBody
            = "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body>"
              "<nfeDistDFeInteresseResponse xmlns=\"http://www.portalfiscal.inf.br/nfe/wsdl/"
              "NFeDistribuicaoDFe\"><nfeDistDFeInteresseResult><retDistDFeInt xmlns=\"http://"
              "www.portalfiscal.inf.br/nfe\" versao=\"1.01\"><tpAmb>1</tpAmb><cStat>137</cStat>"
              "<xMotivo>Nenhum documento localizado</xMotivo><ultNSU>000000000000042</ultNSU>"
              "<maxNSU>000000000000042</maxNSU></retDistDFeInt></nfeDistDFeInteresseResult>"
              "</nfeDistDFeInteresseResponse></soap:Body></soap:Envelope>";
        QVERIFY(server.start(m_pki->path(u"server.pem"_s),
                             m_pki->path(u"server.key"_s),
                             m_pki->path(u"ca.pem"_s)));
        // Keeps the scheme, host and port only. writeRedirectedOverrides writes the NF-e and CT-e
        // INI files pointing at that base, and the table loads from them.
        const QString base = QUrl(server.url()).adjusted(QUrl::RemovePath).toString();
        QVERIFY_RESULT(sefaz::writeRedirectedOverrides(m_pki->path(u"nfe.ini"_s),
                                                       m_pki->path(u"cte.ini"_s),
                                                       base));
        const auto table = sefaz::ServiceTable::load(m_pki->path(u"nfe.ini"_s),
                                                     m_pki->path(u"cte.ini"_s));
        QVERIFY_RESULT(table);

        sefaz::WebServiceClient client(sefaz::Family::NFe);
        sefaz::ClientConfig config;
        const auto certificate = m_pki->certificate(u"client"_s);
        QVERIFY_RESULT(certificate);
        config.certificate = *certificate;
        config.caFile = m_pki->path(u"ca.pem"_s);
        // The client gets its own copy of the loaded table.
        config.services = std::make_shared<const sefaz::ServiceTable>(*table);
        QVERIFY_RESULT(sefaz::CarregarConfiguracaoNFe(client, config));

        std::optional<sefaz::WsResult<sefaz::DistAnswer>> answer;
        std::atomic_bool done = false;
        // Same worker-thread pattern as postWhileServing, so the server keeps running on this
        // thread.
        std::thread worker([&] {
            answer = client.distribuicaoDFe(35, u"18715523000105"_s, u"41"_s);
            done = true;
        });
        const bool finished = QTest::qWaitFor([&] { return done.load(); }, 60000);
        worker.join();
        QVERIFY(finished);
        // A failed call is reported through its message rather than a bare false.
        if (!answer->has_value())
            QFAIL(qPrintable(answer->error().message));
        QCOMPARE((*answer)->cStat, 137);
        QCOMPARE((*answer)->ultNSU, u"000000000000042"_s);
        // The table redirected the real service path onto the loopback server.
        QVERIFY(server.request.startsWith(
            "POST /NFeDistribuicaoDFe/NFeDistribuicaoDFe.asmx HTTP/1.1\r\n"));
        QCOMPARE(server.peerCommonName, u"EMPRESA TESTE:12345678000195"_s);
    }

    void onlyHttpsAddresses()
    {
        // A plain http address is refused without trying port 1.
        HttpRequest request = requestTo(u"http://127.0.0.1:1/ws"_s);
        sefaz::CurlTransport transport;
        const auto reply = transport.post(request);
        QVERIFY(!reply);
        QVERIFY2(reply.error().contains(u"HTTPS"_s), qPrintable(reply.error()));
    }
};

QTEST_GUILESS_MAIN(tst_CurlTransport)
#include "tst_curltransport.moc"
