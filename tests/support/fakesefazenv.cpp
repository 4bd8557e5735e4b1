/*
 * Builds the fake tax authority setup that the tests run against, plus sample NF-e records for it.
 * start() launches the fake below `dir` and writes its NF-e and CT-e service tables. It then
 * points a Config.ini at those tables, the fake's CA and a certificate folder, and imports the
 * branch certificate into that folder. A ClientFactory is built last from the settings and the
 * store. branch() later reuses the CNPJ given to start() and the serial of the imported
 * certificate.
 */
#include "support/fakesefazenv.h"

#include "companies/certificatestore.h"
#include "config/settings.h"
#include "documents.h"
#include "fiscalkeys.h"
#include "jobs/clientfactory.h"

#include <QDir>

using namespace Qt::StringLiterals;

namespace testsupport {

fakesefaz::NFeRecord makeNFeRecord(const NFeOptions &nfeOptions)
{
    // With no issue date given, the note is dated five days before today.
    const QDate issued = nfeOptions.issued.isValid() ? nfeOptions.issued
                                                     : QDate::currentDate().addDays(-5);
    fakesefaz::NFeData nfe;
    nfe.issued = QDateTime(issued, QTime(13, 0), Qt::UTC);
    // cNF is fixed, so the key varies only with state, date, issuer, model and number.
    nfe.key = fakesefaz::makeAccessKey({.cUF = nfeOptions.cUF,
                                        .issued = issued,
                                        .cnpj = nfeOptions.issuer,
                                        .model = nfeOptions.model,
                                        .number = nfeOptions.number,
                                        .cNF = 12345678});
    nfe.tpNF = nfeOptions.tpNF;
    nfe.emitter = fakesefaz::Party{.cnpj = nfeOptions.issuer,
                                   .name = u"FORNECEDOR & CIA LTDA"_s,
                                   .ie = u"123456789012"_s};
    nfe.dest = fakesefaz::Party{.cnpj = nfeOptions.dest,
                                .name = u"DESTINATÁRIO LTDA"_s,
                                .ie = u"987654321098"_s};
    nfe.totalCents = nfeOptions.totalCents;
    // The protocol number is "135" plus the note number padded to 12 digits, e.g. number 42 gives
    // "135000000000042".
    nfe.nProt = u"135"_s + QString::number(nfeOptions.number).rightJustified(12, u'0');
    nfe.authorized = nfe.issued.addSecs(120);
    // The protocol status is 110 only for a denied note. A cancelled one (101) keeps the
    // authorisation status 100, and the cancellation shows only in `record.situation`.
    nfe.protocolStatus = nfeOptions.situation == 110 ? 110 : 100;

    fakesefaz::NFeRecord record;
    record.key = nfe.key;
    record.data = nfe;
    record.situation = nfeOptions.situation;
    record.issuerCnpj = nfeOptions.issuer;
    record.destCnpj = nfeOptions.dest;
    return record;
}

// The members are destroyed in reverse order of declaration: factory, store, settings, then the
// fake.
FakeSefazEnvironment::~FakeSefazEnvironment() = default;

companies::CertificateStore &FakeSefazEnvironment::certificates()
{
    return *m_store;
}

Result<std::unique_ptr<FakeSefazEnvironment>> FakeSefazEnvironment::start(
    const QString &dir,
    const QString &branchCnpj,
    fakesefaz::Scenario scenario,
    const fakesefaz::FakeSefazOptions &options)
{
    // The constructor is private, so std::make_unique cannot reach it.
    std::unique_ptr<FakeSefazEnvironment> env(new FakeSefazEnvironment);
    env->m_cnpj = branchCnpj;
    if (!QDir().mkpath(dir))
        return fail(u"cannot create "_s + dir);
    // Any failure from here on returns an error and discards the partly built environment.
    auto fake = fakesefaz::FakeSefaz::start(dir + u"/fake"_s, std::move(scenario), options);
    if (!fake)
        return fail(fake.error());
    env->m_fake = std::move(*fake);

    const QString nfeTable = dir + u"/servicos-nfe.ini"_s;
    const QString cteTable = dir + u"/servicos-cte.ini"_s;
    if (auto written = env->m_fake->writeServiceTable(nfeTable, fakesefaz::ServiceFamily::NFe);
        !written)
        return fail(written.error());
    if (auto written = env->m_fake->writeServiceTable(cteTable, fakesefaz::ServiceFamily::CTe);
        !written)
        return fail(written.error());

    // The settings are created after both tables are written, and loaded before any value is set
    // so the loaded file does not overwrite them.
    env->m_settings = std::make_unique<config::Settings>(dir + u"/Config.ini"_s, dir);
    if (auto loaded = env->m_settings->load(); !loaded)
        return fail(loaded.error());
    for (const auto &[key, value] :
         {std::pair{config::Key::ArquivoServicosNFe, nfeTable},
          std::pair{config::Key::ArquivoServicosCTe, cteTable},
          std::pair{config::Key::ArquivoCA, env->m_fake->pki().caCertPath()},
          std::pair{config::Key::PastaCertificados, QString(dir + u"/certificados"_s)}}) {
        if (auto set = env->m_settings->setText(key, value); !set)
            return fail(set.error());
    }

    auto certificate = env->m_fake->branchCertificate(branchCnpj);
    if (!certificate)
        return fail(certificate.error());
    // This is the same folder written to PastaCertificados above, so the program and the tests
    // share one store.
    env->m_store = std::make_unique<companies::FolderCertificateStore>(dir + u"/certificados"_s);
    auto imported = env->m_store->importFile(certificate->pfxPath, certificate->password);
    if (!imported)
        return fail(imported.error());
    // The serial comes from the import rather than from the fake, and branch() uses it.
    env->m_serial = imported->serial;
    env->m_setup = std::make_unique<jobs::ClientFactory>(*env->m_settings, *env->m_store);
    return env;
}

companies::Branch FakeSefazEnvironment::branch(int empresa, int filial, int cUF) const
{
    companies::Branch branch;
    branch.empresa = empresa;
    branch.filial = filial;
    branch.cnpj = m_cnpj;
    branch.cUF = cUF;
    branch.serial = m_serial;
    branch.nome = u"EMPRESA DE TESTE"_s;
    return branch;
}

} // namespace testsupport
