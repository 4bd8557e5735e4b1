#pragma once

#include "common/result.h"
#include "sefaz/clientprovider.h"
#include "sefaz/soaptransport.h"
#include "sefaz/webserviceclient.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace testsupport {

// The web-service transport of the tests: it records every request and answers from a queue of
// replies (or failures), then with `standing` when the queue is empty. With `passThrough` it
// forwards each request to that transport instead (recording it all the same), e.g. to reach
// the fake tax authority over real TLS.
class FakeTransport final : public sefaz::SoapTransport
{
public:
    QList<sefaz::HttpRequest> requests;
    QList<Result<sefaz::HttpReply>> replies;
    // Without a queued reply: this one; unset, the request fails.
    std::optional<Result<sefaz::HttpReply>> standing;
    std::shared_ptr<sefaz::SoapTransport> passThrough;
    // Called with each request before it is answered (e.g. to note what was asked).
    std::function<void(const sefaz::HttpRequest &)> onRequest;

    // A 200 reply with `body`.
    static sefaz::HttpReply ok(const QByteArray &body,
                               const QByteArray &contentType = "application/soap+xml")
    {
        return sefaz::HttpReply{200, contentType, body};
    }
    void reply(const QByteArray &body, const QByteArray &contentType = "application/soap+xml")
    {
        replies.append(ok(body, contentType));
    }
    void failNext(const QString &why) { replies.append(fail(why)); }

    Result<sefaz::HttpReply> post(const sefaz::HttpRequest &request) override
    {
        requests.append(request);
        if (onRequest)
            onRequest(request);
        if (passThrough)
            return passThrough->post(request);
        if (!replies.isEmpty())
            return replies.takeFirst();
        if (standing)
            return *standing;
        return fail(QStringLiteral("nenhuma resposta preparada"));
    }
};

// Clients over one transport, prepared with one fixed configuration whatever the branch: for
// domain tests that need no certificate store.
class FakeClientProvider final : public sefaz::ClientProvider
{
public:
    FakeClientProvider(std::shared_ptr<sefaz::SoapTransport> transport, sefaz::ClientConfig config)
        : m_transport(std::move(transport))
        , m_config(std::move(config))
    {}

    std::unique_ptr<sefaz::WebServiceClient> make(sefaz::Family family) const override
    {
        return std::make_unique<sefaz::WebServiceClient>(family, m_transport);
    }
    Result<> prepare(sefaz::WebServiceClient &client, const companies::Branch &) const override
    {
        ++preparations;
        return client.configure(m_config);
    }

    mutable int preparations = 0;

private:
    std::shared_ptr<sefaz::SoapTransport> m_transport;
    sefaz::ClientConfig m_config;
};

} // namespace testsupport
