#include "jobs/clientfactory.h"

#include "companies/branch.h"
#include "companies/certificatestore.h"
#include "config/settings.h"
#include "sefaz/webserviceclient.h"

using namespace Qt::StringLiterals;

namespace jobs {

ClientFactory::ClientFactory(const config::Settings &settings)
    : m_settings(settings)
    , m_ownStore(std::make_unique<companies::FolderCertificateStore>(
          settings.text(config::Key::PastaCertificados)))
    , m_store(*m_ownStore)
{}

ClientFactory::ClientFactory(const config::Settings &settings,
                             const companies::CertificateStore &store)
    : m_settings(settings)
    , m_store(store)
{}

ClientFactory::~ClientFactory() = default;

std::unique_ptr<sefaz::WebServiceClient> ClientFactory::make(sefaz::Family family) const
{
    return std::make_unique<sefaz::WebServiceClient>(family, m_transport);
}

QString ClientFactory::caFile() const
{
    return m_settings.text(config::Key::ArquivoCA).trimmed();
}

QString ClientFactory::caFolder() const
{
    return m_settings.text(config::Key::PastaCA).trimmed();
}

Result<std::shared_ptr<const sefaz::ServiceTable>> ClientFactory::services() const
{
    if (!m_services) {
        auto table
            = sefaz::ServiceTable::load(m_settings.text(config::Key::ArquivoServicosNFe).trimmed(),
                                        m_settings.text(config::Key::ArquivoServicosCTe).trimmed());
        if (!table)
            return fail(table.error());
        m_services = std::make_shared<const sefaz::ServiceTable>(std::move(*table));
    }
    return m_services;
}

Result<sefaz::ClientConfig> ClientFactory::clientConfig(const QString &serial,
                                                        const QString &password) const
{
    if (serial.trimmed().isEmpty())
        return fail(
            u"Certificado digital não configurado para a empresa.@SInforme o certificado em \"Buscar Certificado\"."_s);
    auto certificate = m_store.find(serial, password.trimmed());
    if (!certificate)
        return fail(certificate.error());
    auto table = services();
    if (!table)
        return fail(table.error());
    sefaz::ClientConfig config;
    config.certificate = std::move(*certificate);
    config.services = *table;
    config.caFile = caFile();
    config.caFolder = caFolder();
    if (m_settings.flag(config::Key::ProxyAtivado)
        && !m_settings.text(config::Key::ProxyHost).trimmed().isEmpty()) {
        config.proxy.enabled = true;
        config.proxy.host = m_settings.text(config::Key::ProxyHost).trimmed();
        config.proxy.port = m_settings.number(config::Key::ProxyPort);
        config.proxy.user = m_settings.text(config::Key::ProxyUser);
        config.proxy.password = m_settings.text(config::Key::ProxyPass);
    }
    return config;
}

Result<> ClientFactory::CarregarConfiguracaoNFe(sefaz::WebServiceClient &client,
                                                const QString &serial,
                                                const QString &password) const
{
    // Nothing of the previous branch may survive a failed preparation.
    client.clearConfiguration();
    auto config = clientConfig(serial, password);
    if (!config)
        return fail(u"Falha ao Carregar Configurações da Empresa para NFe.\r"_s + config.error());
    return sefaz::CarregarConfiguracaoNFe(client, *config);
}

Result<> ClientFactory::CarregarConfiguracaoCTe(sefaz::WebServiceClient &client,
                                                const QString &serial) const
{
    client.clearConfiguration();
    auto config = clientConfig(serial, {});
    if (!config)
        return fail(u"Falha ao Carregar Configurações da Empresa para CTe.\r"_s + config.error());
    return sefaz::CarregarConfiguracaoCTe(client, *config);
}

Result<> ClientFactory::prepare(sefaz::WebServiceClient &client,
                                const companies::Branch &branch) const
{
    if (!sefaz::isNFeFamily(client.family()))
        return CarregarConfiguracaoCTe(client, branch.serial);
    return CarregarConfiguracaoNFe(client, branch.serial, branch.senha);
}

} // namespace jobs
