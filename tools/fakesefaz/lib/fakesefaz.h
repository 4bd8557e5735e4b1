#pragma once

// The fake tax authority in one object: test PKI, scenario-driven authority and HTTPS server.
//
//   auto fake = fakesefaz::FakeSefaz::start(tempDir.path(), scenario);
//   auto cert = (*fake)->branchCertificate(u"12345678000195"_s);   // .pfx + password
//   (*fake)->writeServiceTable(tempDir.filePath(u"servicos.ini"_s));
//   ... run the client against (*fake)->baseUrl() ...
//   (*fake)->authority().log().entries(u"NFeDistribuicaoDFe"_s);

#include "authority.h"
#include "common/result.h"
#include "pki.h"
#include "scenario.h"
#include "servicetable.h"

#include <memory>

namespace fakesefaz {

struct FakeSefazOptions
{
    quint16 port = 0;       // 0: any free port
    bool ownThread = true;  // serve from a thread of its own (clients may block the caller)
    QString logFile = {};   // append the request log here as JSON lines
    QString schemaDir = {}; // validate requests against the official XSDs in this folder
};

class Server;
class ServerThread;

class FakeSefaz final
{
public:
    // Opens (or creates) the PKI in `dir`, loads the scenario and starts listening.
    [[nodiscard]] static Result<std::unique_ptr<FakeSefaz>> start(
        const QString &dir, Scenario scenario = {}, const FakeSefazOptions &options = {});
    ~FakeSefaz();

    Authority &authority() { return m_authority; }
    const TestPki &pki() const { return m_pki; }
    quint16 port() const { return m_port; }
    QString baseUrl() const;
    QString url(const QString &path) const;
    QString directDownloadUrl(const QString &key) const;

    // The branch's client certificate (<dir>/<cnpj>.pfx and its password), issued when missing.
    [[nodiscard]] Result<BranchCertificate> branchCertificate(const QString &cnpj) const;
    [[nodiscard]] Result<> writeServiceTable(const QString &path,
                                             ServiceFamily family = ServiceFamily::All) const;

private:
    FakeSefaz(const TestPki &pki, Scenario scenario);

    TestPki m_pki;
    Authority m_authority;
    std::unique_ptr<ServerThread> m_thread;
    std::unique_ptr<Server> m_server;
    quint16 m_port = 0;
};

} // namespace fakesefaz
