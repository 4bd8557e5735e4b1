// The headless commands (cron, systemd, servers, tests): each runs a job of the job layer on the
// main thread and reports its outcome on the console and in the exit code.

#include "routines.h"

#include "application.h"
#include "jobs/automaticrun.h"
#include "jobs/jobs.h"
#include "scheduler/routinecatalog.h"
#include "stopsignals.h"

#include <QDate>
#include <QFileInfo>
#include <QTextStream>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <optional>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace app {

namespace {

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

QTextStream &err()
{
    static QTextStream stream(stderr);
    return stream;
}

// The gauge of a console: a line each tenth of the way.
common::Progress consoleProgress(int &lastPercent, const QString &label = u"Consultando..."_s)
{
    return {.step = [&lastPercent, label](qint64 done, qint64 total) {
        const int percent = total > 0 ? static_cast<int>(done * 100 / total) : 0;
        if (percent / 10 != lastPercent / 10) {
            lastPercent = percent;
            out() << label << u' ' << qMin(percent, 100) << u'%' << Qt::endl;
        }
    }};
}

// The closing message: on the console (the error stream for a failure) and in the day's log.
int report(Application &application, const jobs::Outcome &outcome, int exitCode)
{
    const QString text = outcome.plainText();
    if (!text.isEmpty()) {
        (exitCode == 0 ? out() : err()) << text << Qt::endl;
        application.log().GravarLog(QString(text).replace(u'\n', u' '));
    }
    return exitCode;
}

// Stops between items once SIGTERM or SIGINT came.
bool signalled()
{
    return StopSignals::received() != 0;
}

// The certificate's password, from the environment or typed without echo; nothing when a stop
// signal comes while waiting for it (the terminal gets its echo back either way).
std::optional<QString> readPassword()
{
    const QByteArray env = qgetenv("QUILLON_SENHA_CERTIFICADO");
    if (!env.isNull())
        return QString::fromLocal8Bit(env);
    err() << "Senha do certificado: " << Qt::flush;
    termios saved = {};
    const bool tty = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
    if (tty) {
        termios silent = saved;
        silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &silent);
    }
    // The stop signals are taken by a thread of their own and never end a read here: the line
    // is waited for in short polls that look at them.
    bool ready = false;
    while (!signalled()) {
        pollfd input{.fd = STDIN_FILENO, .events = POLLIN, .revents = 0};
        if (::poll(&input, 1, 200) != 0) {
            ready = true;
            break;
        }
    }
    std::optional<QString> password;
    if (ready && !signalled()) {
        std::string line;
        std::getline(std::cin, line);
        password = QString::fromLocal8Bit(line);
    }
    if (tty) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        err() << Qt::endl;
    }
    return password;
}

// A command stopped by a signal: said in the log and on the console, and its exit code.
int stoppedBySignal(Application &application, const QString &what)
{
    const QString line = u"%1 interrompida pelo sinal %2."_s.arg(what).arg(
        StopSignals::received() == SIGINT ? u"SIGINT"_s : u"SIGTERM"_s);
    application.log().GravarLog(line);
    err() << line << Qt::endl;
    return StopSignals::exitCode();
}

// The end of a command that stops between items: its outcome reported, and the signal's exit
// code when one stopped it (what the job filed before it stopped stays committed).
int finish(Application &application, const jobs::Outcome &outcome, int exitCode, const QString &what)
{
    if (!signalled())
        return report(application, outcome, exitCode);
    report(application, outcome, 1);
    return stoppedBySignal(application, what);
}

} // namespace

ConsoleEcho::ConsoleEcho(common::Logger &log)
    : m_connection(
        QObject::connect(&log, &common::Logger::logged, &log, [](const common::LogLine &line) {
            out() << line.message << Qt::endl;
        }))
{}

ConsoleEcho::~ConsoleEcho()
{
    QObject::disconnect(m_connection);
}

QString routineList()
{
    QString text;
    for (const scheduler::RoutineInfo &routine : scheduler::rotinasPadrao()) {
        text += u"  %1 - %2%3\n"_s.arg(routine.codigo)
                    .arg(routine.descricao,
                         jobs::routineAvailable(routine.codigo) ? QString()
                                                                : u" (ainda não disponível)"_s);
    }
    return text;
}

int runRotina(Application &application)
{
    const CommandLine &cl = application.commandLine();
    int lastPercent = -1;
    jobs::Outcome outcome;
    const int runCode = cl.tarefa >= 0 ? cl.tarefa : scheduler::NO_RUN;
    {
        const ConsoleEcho echo(application.log());
        application.log().GravarLog(
            u"Rotina %1 para a empresa %2-%3"_s.arg(cl.rotina).arg(cl.empresa).arg(cl.filial));
        common::Progress progress = consoleProgress(lastPercent);
        progress.cancelled = &signalled;
        outcome = jobs::runRoutine(application.environment(),
                                   cl.rotina,
                                   companies::FilialKey{cl.empresa, cl.filial},
                                   runCode,
                                   progress);
    }
    // A scheduled run stopped by a signal is left interrupted by the job itself.
    return finish(application, outcome, outcome.exitCode(), u"Rotina %1"_s.arg(cl.rotina));
}

int runRelatorioNsu(Application &application)
{
    const CommandLine &cl = application.commandLine();
    const jobs::Outcome outcome = jobs::nsuReport(application.environment(),
                                                  companies::FilialKey{cl.empresa, cl.filial});
    return report(application, outcome, outcome.exitCode());
}

int runImportarCertificado(Application &application)
{
    const QString file = application.commandLine().certificado;
    const std::optional<QString> password = QFileInfo(file).isFile() ? readPassword()
                                                                     : std::optional(QString());
    if (!password)
        return stoppedBySignal(application, u"Importação do certificado"_s);
    const jobs::Outcome outcome = jobs::importCertificate(application.environment(),
                                                          file,
                                                          *password);
    return report(application, outcome, outcome.exitCode());
}

int runAuditoria(Application &application)
{
    const CommandLine &cl = application.commandLine();
    jobs::AuditJobRequest request;
    request.de = QDate::fromString(cl.de, Qt::ISODate);
    request.ate = QDate::fromString(cl.ate, Qt::ISODate);
    request.todasFiliais = cl.todasFiliais;
    request.planilhaArquivo = cl.planilha;
    request.saida = cl.saida;
    if (!request.de.isValid() || !request.ate.isValid()) {
        err() << u"Data inválida: use AAAA-MM-DD."_s << Qt::endl;
        return 2;
    }
    jobs::Outcome outcome;
    {
        const ConsoleEcho echo(application.log());
        common::Progress progress;
        progress.cancelled = &signalled;
        outcome = jobs::runAudit(application.environment(),
                                 companies::FilialKey{cl.empresa, qMax(cl.filial, 0)},
                                 request,
                                 progress);
    }
    return finish(application, outcome, outcome.exitCode(), u"Auditoria"_s);
}

int runValidacao(Application &application)
{
    const CommandLine &cl = application.commandLine();
    std::optional<companies::FilialKey> branch;
    if (cl.empresa >= 0 && cl.filial >= 0)
        branch = companies::FilialKey{cl.empresa, cl.filial};
    int lastPercent = -1;
    jobs::Outcome outcome;
    {
        const ConsoleEcho echo(application.log());
        // Stops between documents: each correction is committed on its own.
        common::Progress progress = consoleProgress(lastPercent, u"Validando..."_s);
        progress.cancelled = &signalled;
        outcome = cl.command == Command::ValidarArquivos
                      ? jobs::validateFiles(application.environment(), branch, progress)
                      : jobs::validateRegisteredNFes(application.environment(), branch, progress);
    }
    return finish(application, outcome, outcome.exitCode(), u"Validação"_s);
}

int runRotinaAutomatica(Application &application)
{
    common::Progress progress;
    progress.cancelled = &signalled;
    jobs::Outcome outcome;
    {
        const ConsoleEcho echo(application.log());
        outcome = jobs::runAutomatic(application.environment(), progress);
    }
    return finish(application, outcome, jobs::automaticExitCode(outcome), u"Rotina automática"_s);
}

} // namespace app
