#pragma once

#include "common/result.h"
#include "config/settings.h"
#include "distribution/keylist.h"
#include "fakesefaz.h"
#include "jobs/clientfactory.h"

#include <QDate>
#include <QString>

#include <memory>

namespace companies {
class CertificateStore;
class FolderCertificateStore;
} // namespace companies

namespace testsupport {

// An NF-e (or NFC-e) the fake authority knows: issued by `issuer` to `dest`, signed protocol and
// all, with a valid key.
struct NFeOptions
{
    QString issuer = {};
    QString dest = {};
    qint64 number = 1;
    int situation = 100; // 100 authorised, 101 cancelled, 110 denied
    int model = 55;
    int cUF = 35;
    QDate issued = {}; // empty: five days ago
    qint64 totalCents = 150000;
    int tpNF = 1;
};
fakesefaz::NFeRecord makeNFeRecord(const NFeOptions &nfeOptions);

// The fake tax authority reached the way the program reaches the real one: Config.ini names the
// fake's service tables and CA, the branch's certificate is imported into a certificate store,
// and a ClientFactory prepares clients from both. Everything lives below `dir`.
class FakeSefazEnvironment
{
public:
    [[nodiscard]] static Result<std::unique_ptr<FakeSefazEnvironment>> start(
        const QString &dir,
        const QString &branchCnpj,
        fakesefaz::Scenario scenario = {},
        const fakesefaz::FakeSefazOptions &options = {});
    ~FakeSefazEnvironment();

    fakesefaz::FakeSefaz &fake() { return *m_fake; }
    fakesefaz::Authority &authority() { return m_fake->authority(); }
    config::Settings &settings() { return *m_settings; }
    const jobs::ClientFactory &setup() const { return *m_setup; }
    companies::CertificateStore &certificates();
    // The branch whose certificate is in the store (state code from `uf`).
    companies::Branch branch(int empresa = 1, int filial = 1, int cUF = 35) const;
    QString certificateSerial() const { return m_serial; }

private:
    FakeSefazEnvironment() = default;

    std::unique_ptr<fakesefaz::FakeSefaz> m_fake;
    std::unique_ptr<config::Settings> m_settings;
    std::unique_ptr<companies::FolderCertificateStore> m_store;
    std::unique_ptr<jobs::ClientFactory> m_setup;
    QString m_cnpj;
    QString m_serial;
};

} // namespace testsupport
