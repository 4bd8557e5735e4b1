/*
 * Turns the program settings and a certificate store into the configuration a
 * sefaz::WebServiceClient needs. clientConfig gathers the certificate found by serial and
 * password, the shared service table, the CA paths and an optional proxy. The CarregarConfiguracao
 * methods clear the client first and then pass that config to the NFe or CTe loader, and prepare
 * picks between them by the client's family. The free functions at the end copy a selected company
 * and the settings into the distribution types, and opcoesConsulta wires prepare in as the query's
 * client preparer.
 */
#include "shell/websetup.h"

#include "companies/certificatestore.h"
#include "companies/registry.h"
#include "shell/settings.h"

using namespace Qt::StringLiterals;

namespace shell {

// Builds and owns a store over the configured certificate folder. m_store refers to that owned
// store, so it must already exist when m_store is bound.
WebServiceSetup::WebServiceSetup(const Settings &settings)
    : m_settings(settings)
    , m_ownStore(std::make_unique<companies::FolderCertificateStore>(
          settings.text(Key::PastaCertificados)))
    , m_store(*m_ownStore)
{}

// The given store is only referenced, so it must outlive this object; m_ownStore stays empty.
WebServiceSetup::WebServiceSetup(const Settings &settings, const companies::CertificateStore &store)
    : m_settings(settings)
    , m_store(store)
{}

WebServiceSetup::~WebServiceSetup() = default;

QString WebServiceSetup::caFile() const
{
    return m_settings.text(Key::ArquivoCA).trimmed();
}

QString WebServiceSetup::caFolder() const
{
    return m_settings.text(Key::PastaCA).trimmed();
}

Result<std::shared_ptr<const sefaz::ServiceTable>> WebServiceSetup::services() const
{
    // The table is loaded once and cached for later calls, even from this const method. A failed
    // load leaves the cache empty, so the next call tries again.
    if (!m_services) {
        auto table = sefaz::ServiceTable::load(m_settings.text(Key::ArquivoServicosNFe).trimmed(),
                                               m_settings.text(Key::ArquivoServicosCTe).trimmed());
        if (!table)
            return fail(table.error());
        m_services = std::make_shared<const sefaz::ServiceTable>(std::move(*table));
    }
    return m_services;
}

Result<sefaz::ClientConfig> WebServiceSetup::clientConfig(const QString &serial,
                                                          const QString &password) const
{
    // A blank serial fails before the store is searched.
    if (serial.trimmed().isEmpty())
        return fail(
            u"Certificado digital não configurado para a empresa.@SInforme o certificado em \"Buscar Certificado\"."_s);
    // The password is trimmed before the lookup; the CTe path passes an empty one.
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
    // The proxy is set only when it is enabled and the host is not blank; otherwise config.proxy
    // keeps its defaults.
    if (m_settings.flag(Key::ProxyAtivado) && !m_settings.text(Key::ProxyHost).trimmed().isEmpty()) {
        config.proxy.enabled = true;
        config.proxy.host = m_settings.text(Key::ProxyHost).trimmed();
        config.proxy.port = m_settings.number(Key::ProxyPort);
        config.proxy.user = m_settings.text(Key::ProxyUser);
        config.proxy.password = m_settings.text(Key::ProxyPass);
    }
    return config;
}

Result<> WebServiceSetup::CarregarConfiguracaoNFe(sefaz::WebServiceClient &client,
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

Result<> WebServiceSetup::CarregarConfiguracaoCTe(sefaz::WebServiceClient &client,
                                                  const QString &serial) const
{
    // Cleared first, as in the NFe path, so a failed preparation leaves nothing from an earlier
    // branch in the client.
    client.clearConfiguration();
    auto config = clientConfig(serial, {});
    if (!config)
        return fail(u"Falha ao Carregar Configurações da Empresa para CTe.\r"_s + config.error());
    return sefaz::CarregarConfiguracaoCTe(client, *config);
}

Result<> WebServiceSetup::prepare(sefaz::WebServiceClient &client,
                                  const distribution::Branch &branch) const
{
    // Any family outside the NFe family goes the CTe way, which passes no certificate password.
    if (!sefaz::isNFeFamily(client.family()))
        return CarregarConfiguracaoCTe(client, branch.serial);
    return CarregarConfiguracaoNFe(client, branch.serial, branch.senha);
}

distribution::Branch branchFrom(const companies::EmpresaSelecionada &empresa)
{
    distribution::Branch branch;
    branch.empresa = empresa.CodigoEmpresa;
    branch.filial = empresa.CodigoFilial;
    branch.cnpj = empresa.Cnpj;
    branch.cUF = empresa.CodigoUF;
    branch.pastaEmpresa = empresa.PastaEmpresa;
    branch.serial = empresa.SerialCertificado;
    branch.senha = empresa.SenhaCertificado;
    branch.nome = empresa.Nome;
    return branch;
}

distribution::FilingContext filingFrom(const Settings &settings, bool usarPastaNomeEmpresaAtStart)
{
    distribution::FilingContext filing;
    filing.xmlRoot = settings.pastaXml();
    // usarPastaNomeEmpresa takes the caller's value captured at start, while
    // usarPastaNomeEmpresaIni reads the current setting, so both values are kept.
    filing.layout.usarPastaNomeEmpresa = usarPastaNomeEmpresaAtStart;
    filing.layout.usarPastaNomeEmpresaIni = settings.flag(Key::UsarPastaNomeEmpresa);
    filing.layout.naoCriarSubPasta = settings.flag(Key::NaoCriarSubPasta);
    return filing;
}

distribution::QueryOptions opcoesConsulta(const Settings &settings,
                                          const WebServiceSetup &setup,
                                          common::ActivityLog *log,
                                          bool naoCadNotaTransp,
                                          bool usarPastaNomeEmpresaAtStart)
{
    distribution::QueryOptions options;
    options.filing = filingFrom(settings, usarPastaNomeEmpresaAtStart);
    options.naoCadNotaTransp = naoCadNotaTransp;
    options.log = log;
    // A negative interval in the settings becomes 0.
    options.intervaloSegundos = qMax(0, settings.number(Key::IntervaloConsultaDFe));
    // The lambda captures `setup` by reference, so the setup must outlive the returned options and
    // every query that uses them.
    options.prepareClient = [&setup](sefaz::WebServiceClient &client,
                                     const distribution::Branch &branch) {
        return setup.prepare(client, branch);
    };
    return options;
}

} // namespace shell
