/*
 * Builds the per-thread JobEnvironment in one of two ways. open() creates and owns every part from
 * an Origin. The Parts constructor borrows what the caller already holds and owns only a
 * certificate store, when it has to make one. Either way, every accessor reads the plain pointers
 * m_settings, m_database, m_log, m_clock and m_certificates. makeClients() runs last because the
 * ClientFactory is made from the settings and the certificate store those pointers name. origin()
 * packs the environment back into an Origin for a new thread, and progress() and filing() derive
 * per-job views from the same state.
 */
#include "jobs/environment.h"

#include "common/activitylog.h"
#include "common/clock.h"
#include "common/logger.h"
#include "companies/certificatestore.h"
#include "jobs/clientfactory.h"

using namespace Qt::StringLiterals;

namespace jobs {

Result<std::unique_ptr<JobEnvironment>> JobEnvironment::open(const Origin &origin)
{
    // The default constructor is private, so the object is made with new here rather than through
    // make_unique.
    std::unique_ptr<JobEnvironment> env(new JobEnvironment);
    env->m_ownSettings = std::make_unique<config::Settings>(origin.iniPath, origin.baseDir);
    // Settings are read before the database is attached, so a bad Config.ini is reported first. On
    // any early return env is dropped, and with it whatever was already made.
    if (auto loaded = env->m_ownSettings->load(); !loaded)
        return fail(u"Erro ao ler o arquivo de configuração:\r"_s + loaded.error());
    auto database = db::Database::open(origin.connection);
    if (!database)
        return fail(u"Erro ao conectar ao banco de dados para a tarefa.\r"_s + database.error());
    env->m_ownDatabase = std::move(*database);
    env->m_ownLog = std::make_unique<common::Logger>(common::systemClock());
    common::ActivityLogFile(origin.baseDir, origin.programFileName).listenTo(*env->m_ownLog);
    env->m_ownCertificates = std::make_unique<companies::FolderCertificateStore>(
        env->m_ownSettings->text(config::Key::PastaCertificados));

    // The pointer fields are set only after every owned part exists, so the accessors work the
    // same way whether the environment owns its parts or borrows them.
    env->m_settings = env->m_ownSettings.get();
    env->m_database = env->m_ownDatabase.get();
    env->m_log = env->m_ownLog.get();
    env->m_clock = &common::systemClock();
    env->m_certificates = env->m_ownCertificates.get();
    env->m_flags = origin.flags;
    env->m_programFileName = origin.programFileName;
    env->m_captchaHttps = origin.captchaHttps;
    // This comes last because the factory is made from *m_settings and *m_certificates.
    env->makeClients();
    return env;
}

JobEnvironment::JobEnvironment(const Parts &parts)
    : m_settings(parts.settings)
    , m_database(parts.database)
    , m_log(parts.log)
    , m_clock(parts.clock ? parts.clock : &common::systemClock())
    , m_flags(parts.flags)
    , m_programFileName(parts.programFileName)
{
    // Settings and log are required. A null database is accepted here and left for each job to
    // refuse.
    Q_ASSERT(m_settings && m_log);
    if (parts.certificates) {
        m_certificates = parts.certificates;
    } else {
        // Unlike open(), this store is also given the clock, which may be one a test passed in.
        m_ownCertificates = std::make_unique<companies::FolderCertificateStore>(
            m_settings->text(config::Key::PastaCertificados), *m_clock);
        m_certificates = m_ownCertificates.get();
    }
    makeClients();
}

JobEnvironment::~JobEnvironment() = default;

void JobEnvironment::makeClients()
{
    m_clients = std::make_unique<ClientFactory>(*m_settings, *m_certificates);
}

QString JobEnvironment::baseDir() const
{
    return m_settings->baseDir();
}

void JobEnvironment::setTransport(std::shared_ptr<sefaz::SoapTransport> transport)
{
    m_clients->setTransport(std::move(transport));
}

Origin JobEnvironment::origin() const
{
    Origin origin;
    origin.iniPath = m_settings->iniPath();
    origin.baseDir = m_settings->baseDir();
    origin.programFileName = m_programFileName;
    // A live attachment's own parameters take precedence. Without an attachment, the connection
    // parameters from the settings are handed on.
    origin.connection = m_database ? m_database->params() : m_settings->connectionParams();
    origin.flags = m_flags;
    origin.captchaHttps = m_captchaHttps;
    return origin;
}

common::Progress JobEnvironment::progress(const common::Progress &caller) const
{
    common::Progress progress = caller;
    common::Logger *log = m_log;
    // The lambda captures the Logger pointer, not this. Any line sink the caller set is replaced.
    progress.log = [log](const QString &line) { log->GravarLog(line); };
    return progress;
}

distribution::FilingContext JobEnvironment::filing() const
{
    distribution::FilingContext filing;
    filing.xmlRoot = m_settings->pastaXml();
    filing.layout.usarPastaNomeEmpresa = m_flags.usarPastaNomeEmpresa;
    // The company-name folder option is carried twice: once from the flags taken at start, and
    // once from what the file says now.
    filing.layout.usarPastaNomeEmpresaIni = m_settings->flag(config::Key::UsarPastaNomeEmpresa);
    filing.layout.naoCriarSubPasta = m_settings->flag(config::Key::NaoCriarSubPasta);
    return filing;
}

} // namespace jobs
