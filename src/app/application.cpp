/*
 * Builds the objects that live for the whole run and starts the database, retrying while a failure
 * looks passing. The constructor resolves the base folder, makes it owner-only, and creates the
 * logger with the daily activity log file listening, then the Config.ini settings and the data
 * module, each later one taking the earlier ones. iniciar() checks the base folder, optionally
 * empties the temporary folders, points the error log at the ERP's configuration, starts the data
 * module and retries with a growing delay while worthRetrying() allows it. Every return path of
 * iniciar() leaves a job environment; when the base folder is unusable, that environment has a
 * null database. serviceConfigured() reads the settings on its own to tell whether nobody is at
 * the screen.
 */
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
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QTextStream>
#include <QThread>

using namespace Qt::StringLiterals;

namespace app {

namespace {

QString baseDirFor(const CommandLine &commandLine)
{
    return config::resolveBaseDir(commandLine.home, QCoreApplication::applicationDirPath());
}

} // namespace

// Members initialize in declaration order, and m_baseDir is declared before the test and error
// logs that take it, so they get the resolved folder; m_log sits between them but is only made in
// the body.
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
    // The data module gets the settings and the logger; members are destroyed in reverse
    // declaration order, so m_dataModule goes before m_settings and m_log.
    m_dataModule = std::make_unique<config::DataModule>(*m_settings, *m_log);
}

Application::~Application() = default;

QString Application::programFileName() const
{
    return QFileInfo(QCoreApplication::applicationFilePath()).fileName();
}

// The "/NM" switch (semMensagens) is passed on so that the shared RegistrarErro can choose the
// test log or the error log.
void Application::RegistrarErro(const QString &className, const QString &message)
{
    common::RegistrarErro(m_testLog,
                          m_errorLog,
                          m_commandLine.switches.semMensagens,
                          className,
                          message);
}

namespace {

// Why the base folder cannot hold the program's files, or empty.
QString baseFolderProblem(const QString &baseDir)
{
    // The checks run in order and the first failing one gives the text; for example, a regular
    // file at the path passes exists() and fails at isDir(). An empty result means the folder can
    // be used.
    const QFileInfo info(baseDir);
    if (!info.exists())
        return u"Pasta base inutilizável: \"%1\" não existe e não pôde ser criada."_s.arg(baseDir);
    if (!info.isDir())
        return u"Pasta base inutilizável: \"%1\" não é uma pasta."_s.arg(baseDir);
    if (!info.isWritable())
        return u"Pasta base inutilizável: sem permissão de escrita em \"%1\" (dono: %2)."_s
            .arg(baseDir, info.owner());
    return {};
}

bool inUse(const QString &error)
{
    // The text is lowercased first, so the engine's capitalization does not matter; any one of the
    // phrases is enough.
    const QString lower = error.toLower();
    return lower.contains(u"\"lock\" operation"_s) || lower.contains(u"already opened"_s)
           || lower.contains(u"in use"_s) || lower.contains(u"resource temporarily unavailable"_s);
}

// The connection error with what is wrong and where, for the cases the engine words obscurely.
QString explainConnectionError(const db::ConnectionParams &params, const QString &error)
{
    // A server location only gets the server appended after a "\r"; the in-use and missing-file
    // explanations apply to local files only.
    if (db::Database::isServerLocation(params.location))
        return error + u"\rServidor: "_s + params.location;
    if (inUse(error)) {
        return u"O arquivo do banco de dados \"%1\" está em uso por outro programa (o banco "
               u"embutido só pode ser aberto por um processo de cada vez). Feche a outra "
               u"instância ou use um servidor Firebird ([Base] Caminho=servidor:arquivo).\r"_s.arg(
                   params.location)
               + error;
    }
    const QFileInfo file(params.location);
    // Explained only when the file is missing and its folder cannot be written; a missing file in
    // a writable folder keeps the engine's own error.
    if (!file.exists() && !QFileInfo(file.absolutePath()).isWritable())
        return u"O arquivo do banco de dados \"%1\" não existe e a pasta \"%2\" não permite "
               u"criá-lo.\r"_s.arg(params.location, file.absolutePath())
               + error;
    return error;
}

// A server that is down or unreachable, or a file another process holds, may come back; a
// missing file or a refused login does not by waiting.
bool worthRetrying(const db::ConnectionParams &params, const QString &error)
{
    // A held file is retried even when it is local; any other local failure is not. A server error
    // is retried unless its text mentions a password or a login.
    if (inUse(error))
        return true;
    if (!db::Database::isServerLocation(params.location))
        return false;
    const QString lower = error.toLower();
    return !lower.contains(u"password"_s) && !lower.contains(u"login"_s);
}

void waitFor(int ms, const std::function<bool()> &stop)
{
    QElapsedTimer waited;
    waited.start();
    // An empty stop function waits the full time. Otherwise stop is checked between slices of
    // about 100 ms, so a stop is seen within about one slice, and events keep being processed
    // meanwhile.
    while (waited.elapsed() < ms && !(stop && stop())) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
        QThread::msleep(100);
    }
}

} // namespace

bool Application::iniciar(common::Messages &messages,
                          const common::Progress &progress,
                          const ConnectionRetry &retry)
{
    // The environment is still made, with a null database, so environment() has an object after
    // this early return.
    if (const QString problem = baseFolderProblem(m_baseDir); !problem.isEmpty()) {
        m_log->GravarLog(u"Erro na Inicialização"_s + problem);
        // The log may be unwritable too: the console always gets it.
        QTextStream(stderr) << problem << Qt::endl;
        messages.MensagemErro(problem);
        m_environment = std::make_unique<jobs::JobEnvironment>(
            jobs::JobEnvironment::Parts{.settings = m_settings.get(),
                                        .database = nullptr,
                                        .log = m_log.get(),
                                        .programFileName = programFileName()});
        return false;
    }
    if (m_commandLine.switches.limparTemporarios) {
        auto cleaned = config::LimparPastasTemporarias(m_baseDir, progress);
        // A failed cleaning is reported but does not stop the start.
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
    // A copy, so the caller's progress stays as given; the schema update's questions go to
    // messages.MensagemPergunta.
    common::Progress asking = progress;
    asking.ask = [&messages](const QString &question) {
        return messages.MensagemPergunta(question, false);
    };
    // Wrapped in a lambda so that each retry starts the data module with the same options;
    // unattended follows headless(), so any command other than the window gets no questions.
    const auto start = [&] {
        return m_dataModule
            ->start(asking,
                    db::SchemaUpdateOptions{.scriptsDir = QCoreApplication::applicationDirPath(),
                                            .sa = m_commandLine.switches.forcarAtualizacao,
                                            .sat = m_commandLine.switches.forcarAtualizacaoTotal,
                                            .unattended = m_commandLine.headless(),
                                            .sqlCopies = &sqlCopies,
                                            .registrarErro = [this](const QString &c,
                                                                    const QString &m) {
                                                RegistrarErro(c, m);
                                            }});
    };
    auto started = start();
    // Unattended, nobody can click "try again": wait for the database, longer each time.
    int delay = retry.firstDelayMs;
    // No retry when the configuration did not load or worthRetrying() says no. With attempts 0
    // only stop ends the loop; the default of 1 never enters it; attempts 3 gives at most three
    // starts, since the loop runs for attempt 1 and 2.
    for (int attempt = 1;
         !started && m_dataModule->configurationLoaded()
         && worthRetrying(m_settings->connectionParams(), started.error())
         && (retry.attempts == 0 || attempt < retry.attempts) && !(retry.stop && retry.stop());
         ++attempt) {
        m_log->GravarLog(
            u"Banco de dados indisponível (tentativa %1): %2 Nova tentativa em %3 s."_s.arg(attempt)
                .arg(QString(started.error()).replace(u'\r', u' '))
                .arg(delay / 1000));
        waitFor(delay, retry.stop);
        // Checked again after the wait, so a stop that came during it does not start one more
        // connection.
        if (retry.stop && retry.stop())
            break;
        // The delay doubles up to the cap: a first delay of 2000 ms and a cap of 10000 ms give
        // waits of 2, 4, 8, 10, 10 s.
        delay = qMin(delay * 2, retry.maxDelayMs);
        started = start();
        if (started)
            m_log->GravarLog(u"Banco de dados conectado na tentativa %1."_s.arg(attempt + 1));
    }
    // The explanation is added only when the configuration loaded; otherwise the data module's own
    // error stands.
    if (!started && m_dataModule->configurationLoaded())
        started = fail(explainConnectionError(m_settings->connectionParams(), started.error()));
    // Built on success and on failure; the database is whatever the data module holds at this
    // point.
    m_environment = std::make_unique<jobs::JobEnvironment>(
        jobs::JobEnvironment::Parts{.settings = m_settings.get(),
                                    .database = m_dataModule->database(),
                                    .log = m_log.get(),
                                    .flags = m_dataModule->flags(),
                                    .programFileName = programFileName()});
    if (!started) {
        m_log->GravarLog(u"Erro na Inicialização"_s + started.error());
        messages.MensagemErro(started.error());
        return false;
    }
    // Problems that did not stop the start are shown only after a successful one.
    for (const QString &problem : m_dataModule->problems())
        messages.MensagemErro(problem);
    return true;
}

bool serviceConfigured(Application &application)
{
    config::Settings &settings = application.settings();
    // A missing Config.ini returns false without calling load(); a failed load returns false too.
    if (!settings.fileExists() || !settings.load())
        return false;
    return settings.flag(config::Key::RotinaAutomatica) && settings.flag(config::Key::UsarServico);
}

} // namespace app
