#pragma once

#include "common/result.h"
#include "sefaz/clientprovider.h"
#include "sefaz/webserviceclient.h"

#include <QString>

#include <memory>

namespace companies {
class CertificateStore;
struct Branch;
} // namespace companies
namespace config {
class Settings;
}

namespace jobs {

// Prepares the web-service clients for a branch from the program's settings: the certificate
// from the store (by serial), the service table (shipped, with the override files of Config.ini),
// the trusted authorities, the proxy and the time-outs. Every preparation starts afresh.
class ClientFactory final : public sefaz::ClientProvider
{
public:
    // With the certificate store the settings name ("Certificados"/"Pasta").
    explicit ClientFactory(const config::Settings &settings);
    ClientFactory(const config::Settings &settings, const companies::CertificateStore &store);
    ~ClientFactory() override;

    // Requests of the clients made here go through `transport` (tests); null: the real one.
    void setTransport(std::shared_ptr<sefaz::SoapTransport> transport)
    {
        m_transport = std::move(transport);
    }
    [[nodiscard]] std::unique_ptr<sefaz::WebServiceClient> make(sefaz::Family family) const override;
    // What the clients made here send through; null: the real transport.
    const std::shared_ptr<sefaz::SoapTransport> &transport() const { return m_transport; }

    [[nodiscard]] Result<sefaz::ClientConfig> clientConfig(const QString &serial,
                                                           const QString &password) const;

    [[nodiscard]] Result<> CarregarConfiguracaoNFe(sefaz::WebServiceClient &client,
                                                   const QString &serial,
                                                   const QString &password) const;
    [[nodiscard]] Result<> CarregarConfiguracaoCTe(sefaz::WebServiceClient &client,
                                                   const QString &serial) const;
    // The one the client's family needs, for the branch's serial and password.
    [[nodiscard]] Result<> prepare(sefaz::WebServiceClient &client,
                                   const companies::Branch &branch) const override;

    // The service table, loaded once.
    [[nodiscard]] Result<std::shared_ptr<const sefaz::ServiceTable>> services() const;
    // Trusted authorities for the servers besides the system's: the extra file ("ArquivoCA",
    // may be empty) and the folder ("PastaCA", by default <base>/Certificados/AC).
    QString caFile() const;
    QString caFolder() const;

private:
    const config::Settings &m_settings;
    std::unique_ptr<companies::CertificateStore> m_ownStore;
    const companies::CertificateStore &m_store;
    mutable std::shared_ptr<const sefaz::ServiceTable> m_services;
    std::shared_ptr<sefaz::SoapTransport> m_transport;
};

} // namespace jobs
