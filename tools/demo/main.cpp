// DEMONSTRATION ONLY. Starts a fake tax authority on 127.0.0.1 with generated documents for a
// demo branch, prepares a demo base folder pointed at it (its own database, certificate store
// and XML folder), then runs the program on that folder. Real installations never use this.

#include "common/activitylog.h"
#include "common/clock.h"
#include "common/logger.h"
#include "companies/registry.h"
#include "config/settings.h"
#include "db/schema.h"
#include "fakesefaz.h"
#include "jobs/jobs.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTextStream>

using namespace Qt::StringLiterals;

namespace {

// The same CNPJ is used for the documents the fake authority generates and for the branch row and
// its certificate, so the demo database and the fake agree on whose documents these are.
const QString DEMO_CNPJ = u"11222333000181"_s;

// A function-local static, so every call writes through one stdout stream and its buffer.
QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

// Writes the message to stderr with the program's prefix and returns exit status 1, so callers can
// `return failWith(...)` in one step.
int failWith(const QString &message)
{
    QTextStream(stderr) << u"quillon-demo: "_s << message << Qt::endl;
    return 1;
}

// First start: the demo base folder, its settings, database, certificate and branch.
Result<> prepareHome(const QString &home, fakesefaz::FakeSefaz &fake)
{
    // The folder is created before the settings are loaded. mkpath also succeeds when the folder
    // already exists, so a rerun reaches the same point.
    QDir().mkpath(home);
    config::Settings settings(home + u"/Config.ini"_s, home);
    if (auto loaded = settings.load(); !loaded)
        return loaded;
    const QString database = home + u"/Quillon.fdb"_s;
    // This is checked before anything can create the database. A missing file marks a first start.
    // The settings and the service table are rewritten on every run, but the database, the
    // certificate import and the branch are made only on a first start.
    const bool fresh = !QFileInfo::exists(database);
    const auto set = [&](config::Key key, const QString &value) {
        return settings.setText(key, value);
    };
    // Chained with and_then: the first setText that fails stops the chain, and its error is
    // returned. Both the NF-e and CT-e service keys name the one table file written below.
    auto written
        = set(config::Key::Caminho, database)
              .and_then([&] {
                  return set(config::Key::ArquivoServicosNFe, home + u"/servicos-demo.ini"_s);
              })
              .and_then([&] {
                  return set(config::Key::ArquivoServicosCTe, home + u"/servicos-demo.ini"_s);
              })
              .and_then([&] { return set(config::Key::ArquivoCA, fake.pki().caCertPath()); })
              // The fake authority does not enforce the hour between queries in the demo.
              .and_then([&] { return set(config::Key::IntervaloConsultaDFe, u"0"_s); });
    if (!written)
        return written;
    // The fake's port changes at every start: the service table follows it.
    if (auto table = fake.writeServiceTable(home + u"/servicos-demo.ini"_s); !table)
        return table;
    // On a rerun the existing database already holds the certificate and the branch, so only the
    // refreshed settings and service table are needed.
    if (!fresh)
        return {};

    QDir().mkpath(settings.pastaXml());
    auto db = db::openOrCreate(settings.connectionParams(), true);
    if (!db)
        return fail(db.error());
    auto certificate = fake.branchCertificate(DEMO_CNPJ);
    if (!certificate)
        return fail(certificate.error());
    // The import as the program's command does it.
    common::Logger log(common::systemClock());
    common::ActivityLogFile(home, u"quillon-demo"_s).listenTo(log);
    jobs::JobEnvironment env({.settings = &settings,
                              .database = db->get(),
                              .log = &log,
                              .flags = config::StartupFlags::take(settings),
                              .programFileName = u"quillon-demo"_s});
    const jobs::Outcome imported = jobs::importCertificate(env,
                                                           certificate->pfxPath,
                                                           certificate->password);
    // A missing certificate detail counts as a failure even when the outcome is ok, because the
    // branch below needs its serial.
    const auto *details = imported.detail<jobs::CertificateDetails>();
    if (!imported.ok() || !details)
        return fail(imported.message);
    // Company 1, branch 1 matches the `--empresa 1 --filial 1` passed in no-window mode and the
    // "1-1" name printed by main.
    companies::Filial branch;
    branch.codigoEmpresa = 1;
    branch.codigo = 1;
    branch.nome = u"EMPRESA DEMONSTRAÇÃO LTDA"_s;
    branch.fantasia = u"DEMONSTRAÇÃO"_s;
    branch.uf = u"SP"_s;
    branch.cnpj = DEMO_CNPJ;
    branch.serialCertificado = details->certificate.serial;
    branch.statusEmpresa = 0;
    branch.statusDownloadXml = 1;
    auto saved = companies::GravarFilial(**db, branch, std::nullopt);
    if (!saved)
        return fail(saved.error().message);
    return {};
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        u"Demonstração do Quillon com uma SEFAZ simulada (nunca para uso real)."_s);
    parser.addHelpOption();
    parser.addOption({u"dir"_s, u"Pasta da demonstração."_s, u"pasta"_s, u".run/demo"_s});
    parser.addOption(
        {u"documentos"_s, u"Documentos gerados para a filial de demonstração."_s, u"n"_s, u"400"_s});
    parser.addOption(
        {u"sem-janela"_s, u"Só prepara e consulta pela linha de comando (rotinas 1 e 8)."_s});
    parser.process(app);

    // Made absolute so the paths stored in the settings and passed to the child program do not
    // depend on its working directory. The default `.run/demo` is resolved against the current
    // directory.
    const QString dir = QDir(parser.value(u"dir"_s)).absolutePath();
    fakesefaz::Scenario scenario;
    scenario.windowSeconds = 0;
    fakesefaz::GenerateOptions generate;
    generate.cnpj = DEMO_CNPJ;
    // A non-numeric, zero or negative `--documentos` still yields one document. For example, "abc"
    // converts to 0, and qMax gives 1.
    generate.count = qMax(1, parser.value(u"documentos"_s).toInt());
    generate.seed = 2026;
    scenario.generate(generate);
    // The scenario must be generated before this point, because it is moved into the fake. Its
    // files go under `dir/sefaz`, apart from the program's home folder.
    auto fake = fakesefaz::FakeSefaz::start(dir + u"/sefaz"_s, std::move(scenario));
    if (!fake)
        return failWith(fake.error());

    const QString home = dir + u"/home"_s;
    // Runs after the fake has started, because prepareHome writes the fake's service table and CA
    // path.
    if (auto prepared = prepareHome(home, **fake); !prepared)
        return failWith(prepared.error());

    out() << u"=== DEMONSTRAÇÃO ===\n"_s << u"SEFAZ simulada em "_s << (*fake)->baseUrl()
          << u" com "_s << generate.count << u" documentos de teste\n"_s
          << u"para a filial \"1-1 EMPRESA DEMONSTRAÇÃO LTDA\" (CNPJ "_s << DEMO_CNPJ << u").\n"_s
          << u"Pasta base da demonstração: "_s << home << u"\n"_s
          << u"Escolha a empresa em \"Selecionar Empresa/CNPJ\" e clique em \"Consultar Destinadas\".\n"_s
          << Qt::endl;

    // The program is expected beside this executable.
    const QString quillon = QCoreApplication::applicationDirPath() + u"/quillon"_s;
    if (parser.isSet(u"sem-janela"_s)) {
        int status = 0;
        // Routines 1 and 8 run as separate processes, in that order, and the second runs even when
        // the first fails. The exit codes are OR-ed, so the result is non-zero when either one is.
        // For example, 0 | 1 gives 1.
        for (const QString &routine : {u"1"_s, u"8"_s}) {
            status |= QProcess::execute(quillon,
                                        {u"--home"_s,
                                         home,
                                         u"--rotina"_s,
                                         routine,
                                         u"--empresa"_s,
                                         u"1"_s,
                                         u"--filial"_s,
                                         u"1"_s});
        }
        return status;
    }
    // Without `--sem-janela`, the program is started on the demo home only, and its exit code
    // becomes the demo's.
    return QProcess::execute(quillon, {u"--home"_s, home});
}
