#pragma once

#include "common/result.h"
#include "distribution/keylist.h"
#include "distribution/queryloop.h"
#include "sefaz/webserviceclient.h"

#include <QString>

#include <memory>

namespace companies {
class CertificateStore;
struct EmpresaSelecionada;
} // namespace companies

namespace shell {

class Settings;

// Prepares the web-service clients for a branch from the program's settings: the certificate
// from the store (by serial), the service table (shipped, with the override files of Config.ini),
// the trusted authorities, the proxy and the time-outs. Every preparation starts afresh.
class WebServiceSetup
{
public:
    // With the certificate store the settings name ("Certificados"/"Pasta").
    explicit WebServiceSetup(const Settings &settings);
    WebServiceSetup(const Settings &settings, const companies::CertificateStore &store);
    ~WebServiceSetup();

    [[nodiscard]] Result<sefaz::ClientConfig> clientConfig(const QString &serial,
                                                           const QString &password) const;

    [[nodiscard]] Result<> CarregarConfiguracaoNFe(sefaz::WebServiceClient &client,
                                                   const QString &serial,
                                                   const QString &password) const;
    [[nodiscard]] Result<> CarregarConfiguracaoCTe(sefaz::WebServiceClient &client,
                                                   const QString &serial) const;
    // The one the client's family needs, for the branch's serial and password.
    [[nodiscard]] Result<> prepare(sefaz::WebServiceClient &client,
                                   const distribution::Branch &branch) const;

    // The service table, loaded once.
    [[nodiscard]] Result<std::shared_ptr<const sefaz::ServiceTable>> services() const;
    // Trusted authorities for the servers besides the system's: the extra file ("ArquivoCA",
    // may be empty) and the folder ("PastaCA", by default <base>/Certificados/AC).
    QString caFile() const;
    QString caFolder() const;

private:
    const Settings &m_settings;
    std::unique_ptr<companies::CertificateStore> m_ownStore;
    const companies::CertificateStore &m_store;
    mutable std::shared_ptr<const sefaz::ServiceTable> m_services;
};

// The branch as the routines see it, from the company chosen in the main window.
distribution::Branch branchFrom(const companies::EmpresaSelecionada &empresa);

// Where documents are filed, from the settings: the XML root and the layout options (the
// company-name flag both as taken at start and as the file says now).
distribution::FilingContext filingFrom(const Settings &settings, bool usarPastaNomeEmpresaAtStart);

// The distribution query options from the settings: filing, the transporter option, the
// interval, and the client prepared by `setup`.
distribution::QueryOptions opcoesConsulta(const Settings &settings,
                                          const WebServiceSetup &setup,
                                          common::ActivityLog *log,
                                          bool naoCadNotaTransp,
                                          bool usarPastaNomeEmpresaAtStart);

} // namespace shell
