#include "application.h"

#include "common/activitylog.h"
#include "common/clock.h"
#include "config/basedir.h"
#include "config/startup.h"
#include "config/tempfolders.h"
#include "db/helpers.h"
#include "db/schemaupdate.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace app {

namespace {

QString baseDirFor(const CommandLine &commandLine)
{
    return config::resolveBaseDir(commandLine.home, QCoreApplication::applicationDirPath());
}

} // namespace

Application::Application(const CommandLine &commandLine)
    : m_commandLine(commandLine)
    , m_baseDir(baseDirFor(commandLine))
    , m_testLog(m_baseDir)
    , m_errorLog(m_baseDir)
{
    // Everything below holds the companies' data: the owner's only.
    (void) common::ensureOwnerOnlyDir(m_baseDir);
    m_log = std::make_unique<common::Logger>(common::systemClock());
    common::ActivityLogFile(m_baseDir, programFileName()).listenTo(*m_log);
    m_settings = std::make_unique<config::Settings>(QDir(m_baseDir).filePath(u"Config.ini"_s),
                                                    m_baseDir);
    m_dataModule = std::make_unique<config::DataModule>(*m_settings, *m_log);
}

Application::~Application() = default;

QString Application::programFileName() const
{
    return QFileInfo(QCoreApplication::applicationFilePath()).fileName();
}

void Application::RegistrarErro(const QString &className, const QString &message)
{
    common::RegistrarErro(m_testLog,
                          m_errorLog,
                          m_commandLine.switches.semMensagens,
                          className,
                          message);
}

void Application::iniciar(common::Messages &messages, const common::Progress &progress)
{
    if (m_commandLine.switches.limparTemporarios) {
        auto cleaned = config::LimparPastasTemporarias(m_baseDir, progress);
        if (!cleaned)
            messages.MensagemErro(u"ERROR 556820\r"_s + cleaned.error());
    }
    // Made here, after "/CL" (which empties it of files, never of itself), for the whole run.
    (void) common::ensureOwnerOnlyDir(common::tempNrvDir(m_baseDir));

    // The error log follows the ERP's configuration as soon as a database is connected, also for
    // what the schema update registers.
    m_errorLog.setSource(config::erpErrorLogSource([this] { return m_dataModule->database(); }));
    // The delivered schema scripts come from the installation folder.
    const db::SqlErrorLog sqlCopies(m_baseDir);
    common::Progress asking = progress;
    asking.ask = [&messages](const QString &question) {
        return messages.MensagemPergunta(question, false);
    };
    auto started = m_dataModule->start(
        asking,
        db::SchemaUpdateOptions{.scriptsDir = QCoreApplication::applicationDirPath(),
                                .sa = m_commandLine.switches.forcarAtualizacao,
                                .sat = m_commandLine.switches.forcarAtualizacaoTotal,
                                .unattended = m_commandLine.headless(),
                                .sqlCopies = &sqlCopies,
                                .registrarErro = [this](const QString &c, const QString &m) {
                                    RegistrarErro(c, m);
                                }});
    m_environment = std::make_unique<jobs::JobEnvironment>(
        jobs::JobEnvironment::Parts{.settings = m_settings.get(),
                                    .database = m_dataModule->database(),
                                    .log = m_log.get(),
                                    .flags = m_dataModule->flags(),
                                    .programFileName = programFileName()});
    if (!started) {
        m_log->GravarLog(u"Erro na Inicialização"_s + started.error());
        messages.MensagemErro(started.error());
        return;
    }
    for (const QString &problem : m_dataModule->problems())
        messages.MensagemErro(problem);
}

} // namespace app
