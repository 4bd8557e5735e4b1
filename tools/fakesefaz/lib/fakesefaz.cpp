/*
 * Runs a fake tax authority for tests by tying together a test PKI, a scenario-driven Authority
 * and an HTTPS server. start opens the PKI in a directory and applies the issuer identity, log
 * file and schema folder to the authority. It then starts serving, either from a ServerThread or
 * from a Server in the caller's thread, and keeps the port that came back. The URL helpers build
 * on that port, and the destructor stops the thread before the server is released.
 */
#include "fakesefaz.h"

#include "server.h"

using namespace Qt::StringLiterals;

namespace fakesefaz {

FakeSefaz::FakeSefaz(const TestPki &pki, Scenario scenario)
    : m_pki(pki)
    , m_authority(std::move(scenario))
{}

FakeSefaz::~FakeSefaz()
{
    // Stopping the serving thread first means no request is still running while the authority and
    // PKI that were handed to it are torn down.
    if (m_thread)
        m_thread->stop();
    m_server.reset();
}

Result<std::unique_ptr<FakeSefaz>> FakeSefaz::start(const QString &dir,
                                                    Scenario scenario,
                                                    const FakeSefazOptions &options)
{
    auto pki = TestPki::open(dir);
    if (!pki)
        return fail(pki.error());
    // The constructor is private, so std::make_unique cannot reach it and the object is created
    // with new inside this member.
    std::unique_ptr<FakeSefaz> fake(new FakeSefaz(*pki, std::move(scenario)));
    if (auto issuer = pki->issuerIdentity())
        fake->m_authority.setIssuerIdentity(*issuer);
    if (!options.logFile.isEmpty())
        fake->m_authority.log().setFile(options.logFile);
    if (!options.schemaDir.isEmpty())
        fake->m_authority.setSchemaDir(options.schemaDir);
    // Each branch below overwrites this value, so the failure only survives if neither server is
    // created.
    Result<quint16> port = fail(u"servidor não iniciado"_s);
    if (options.ownThread) {
        fake->m_thread = std::make_unique<ServerThread>(fake->m_authority, fake->m_pki);
        port = fake->m_thread->start(options.port);
    } else {
        fake->m_server = std::make_unique<Server>(fake->m_authority, fake->m_pki);
        port = fake->m_server->listen(options.port);
    }
    if (!port)
        return fail(port.error());
    // This is the port reported by the server, which is the one every URL helper uses. With
    // options.port 0 it is whichever port was actually bound.
    fake->m_port = *port;
    return fake;
}

QString FakeSefaz::baseUrl() const
{
    return u"https://127.0.0.1:"_s + QString::number(m_port);
}

QString FakeSefaz::url(const QString &path) const
{
    return baseUrl() + path;
}

QString FakeSefaz::directDownloadUrl(const QString &key) const
{
    return baseUrl() + u"/download/nfe/"_s + key;
}

Result<BranchCertificate> FakeSefaz::branchCertificate(const QString &cnpj) const
{
    return m_pki.ensureBranchCertificate(cnpj);
}

Result<> FakeSefaz::writeServiceTable(const QString &path, ServiceFamily family) const
{
    return fakesefaz::writeServiceTable(path, baseUrl(), family);
}

} // namespace fakesefaz
