// Service mode (--servico) and the status report (--status): the automatic routine without a
// window, for systemd and servers, and what an office checks on it.

#include "application.h"
#include "db/database.h"
#include "jobs/executor.h"
#include "jobs/officestatus.h"
#include "retrydelay.h"
#include "routines.h"
#include "scheduler/runclaim.h"
#include "stopsignals.h"

#include <QCoreApplication>
#include <QTextStream>
#include <QTimer>

#include <cstdlib>

using namespace Qt::StringLiterals;

namespace app {

namespace {

constexpr int EXECUTE_MS = 10000;
constexpr int GENERATE_MS = 60000;
constexpr int FIRST_RESET_MS = 20000;
constexpr int RESET_MS = 3600000;

// The service's attachment and executor, remade when the database goes away.
class Service
{
public:
    explicit Service(Application &application)
        : m_app(application)
    {}

    // Connected, or trying again once the growing delay is over.
    bool connected()
    {
        if (m_executor)
            return true;
        if (!m_retry.due())
            return false;
        auto opened = db::Database::open(m_app.settings().connectionParams());
        if (!opened) {
            m_app.log().GravarLog(u"Banco de dados indisponível: %1 Nova tentativa em %2 s."_s
                                      .arg(QString(opened.error()).replace(u'\r', u' '))
                                      .arg(m_retry.failed() / 1000));
            return false;
        }
        if (m_db)
            m_app.log().GravarLog(u"Banco de dados reconectado."_s);
        m_retry.reset();
        m_db = std::move(*opened);
        m_env = std::make_unique<jobs::JobEnvironment>(
            jobs::JobEnvironment::Parts{.settings = &m_app.settings(),
                                        .database = m_db.get(),
                                        .log = &m_app.log(),
                                        .flags = m_app.dataModule().flags(),
                                        .programFileName = m_app.programFileName()});
        m_executor = std::make_unique<jobs::RoutineExecutor>(*m_env);
        m_executor->stopWhen = [] { return StopSignals::received() != 0; };
        m_executor->onBalloon = [this](const jobs::RoutineBalloon &balloon) {
            m_app.log().GravarLog(balloon.title + u": "_s + balloon.text);
        };
        // A routine stuck in a call that never returns holds the only thread (the executor has
        // closed its run): the process ends, so that the service manager starts it again
        // (Restart=on-failure) and the other runs go on.
        m_executor->onHung = [this](int, const QString &reason) {
            m_app.log().GravarLog(u"Tarefa travada: "_s + reason
                                  + u" O serviço será encerrado para ser reiniciado."_s);
            std::_Exit(1);
        };
        return true;
    }

    // One tick's work; a failure that left the attachment dead drops it for a reconnection.
    void tick(Result<int> (jobs::RoutineExecutor::*work)())
    {
        if (m_busy || StopSignals::received() != 0 || !connected())
            return;
        m_busy = true;
        auto done = (m_executor.get()->*work)();
        m_busy = false;
        if (done)
            return;
        m_app.log().GravarLog(done.error());
        if (!m_executor->connectionAlive()) {
            m_app.log().GravarLog(u"Conexão com o banco de dados perdida; reconectando."_s);
            m_executor.reset();
            m_env.reset();
            m_retry.reset(); // the next tick tries at once
        }
    }

    void stop()
    {
        if (m_executor)
            m_executor->requestStop();
    }

private:
    Application &m_app;
    std::unique_ptr<db::Database> m_db;
    std::unique_ptr<jobs::JobEnvironment> m_env;
    std::unique_ptr<jobs::RoutineExecutor> m_executor;
    RetryDelay m_retry;
    bool m_busy = false;
};

} // namespace

int runServico(Application &application)
{
    if (!application.environment().database()) {
        application.log().GravarLog(u"Serviço não iniciado: sem conexão com o banco de dados."_s);
        return 2;
    }
    application.log().GravarLog(
        u"Serviço iniciado: tarefas agendadas sem janela (instância %1)."_s.arg(
            scheduler::instanceName()));
    Service service(application);
    QTimer execute;
    QTimer generate;
    QTimer reset;
    QObject::connect(&generate, &QTimer::timeout, [&] {
        service.tick(&jobs::RoutineExecutor::generate);
    });
    QObject::connect(&execute, &QTimer::timeout, [&] {
        service.tick(&jobs::RoutineExecutor::executeWaiting);
    });
    QObject::connect(&reset, &QTimer::timeout, [&] {
        reset.setInterval(RESET_MS);
        service.tick(&jobs::RoutineExecutor::resetErrors);
    });
    QObject::connect(&StopSignals::instance(), &StopSignals::stopRequested, [&] {
        service.stop();
        QCoreApplication::quit();
    });
    generate.start(GENERATE_MS);
    execute.start(EXECUTE_MS);
    reset.start(FIRST_RESET_MS);
    QTimer::singleShot(0, [&] {
        service.tick(&jobs::RoutineExecutor::generate);
        service.tick(&jobs::RoutineExecutor::executeWaiting);
    });
    if (StopSignals::received() == 0)
        QCoreApplication::exec();
    application.log().GravarLog(u"Serviço encerrado."_s);
    return StopSignals::exitCode();
}

int runStatus(Application &application)
{
    jobs::JobEnvironment &env = application.environment();
    if (!env.database()) {
        QTextStream(stderr) << "Sem conexão com o banco de dados." << Qt::endl;
        return 2;
    }
    auto status = jobs::officeStatus(env);
    if (!status) {
        QTextStream(stderr) << status.error() << Qt::endl;
        return 1;
    }
    QTextStream out(stdout);
    for (const QString &line : jobs::officeStatusLines(*status))
        out << line << Qt::endl;
    return 0;
}

} // namespace app
