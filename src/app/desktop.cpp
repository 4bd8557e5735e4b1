// The desktop program: the opening form while connecting, then the main window.

#include "application.h"
#include "config/helpdatabase.h"
#include "executorthread.h"
#include "gui/mainwindow.h"
#include "gui/messagedialog.h"
#include "gui/smallforms.h"
#include "stopsignals.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLibraryInfo>
#include <QSystemTrayIcon>
#include <QTextStream>
#include <QTimer>
#include <QTranslator>

using namespace Qt::StringLiterals;

namespace app {

namespace {

qint64 residentKb()
{
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

} // namespace

int runDesktop(Application &application)
{
    QElapsedTimer clock;
    clock.start();
    // Qt's own dialogs and buttons (file choosers, "Fechar") in Portuguese, when the system has
    // Qt's translations; without them they stay in English.
    QTranslator qtTexts;
    if (qtTexts.load(QLocale(QLocale::Portuguese, QLocale::Brazil),
                     u"qtbase"_s,
                     u"_"_s,
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(&qtTexts);
    const CommandLine &cl = application.commandLine();
    gui::GuiMessages messages(application.baseDir(),
                              application.log(),
                              cl.switches,
                              &application.settings());
    config::Settings &settings = application.settings();
    messages.setAjuda([&settings](int id) {
        gui::frmHelp help;
        help.setLoader([&settings](int helpId) { return config::lerAjuda(settings, helpId); });
        if (help.carregar(id))
            help.exec();
    });

    // Service mode has nobody at the screen: no dialog may wait, from the very first message
    // (an unreachable database, a "/CL" error) on; the database is waited for instead.
    const bool service = serviceConfigured(application);
    if (service)
        messages.setUnattended(true);
    StopSignals::instance().install();
    ConnectionRetry retry;
    retry.stop = [] { return StopSignals::received() != 0; };
    if (service)
        retry.attempts = 0;

    gui::frmAbertura abertura;
    abertura.show();
    QCoreApplication::processEvents();
    application.iniciar(messages,
                        {.log = [&](const QString &line) { abertura.mostrarProgresso(line, 0, 0); },
                         .step =
                             [&](qint64 done, qint64 total) {
                                 abertura.mostrarProgresso(QString(), done, total);
                             }},
                        retry);
    abertura.close();
    // The database client library put its own handlers in when it attached: ours again, so a
    // service manager's stop closes the window.
    StopSignals::instance().install();
    if (StopSignals::received() != 0)
        return StopSignals::exitCode();

    config::DataModule &dm = application.dataModule();
    if (dm.flags().rotinaAutomatica && dm.flags().usarServico)
        messages.setUnattended(true);

    gui::F_Principal window({.environment = &application.environment(), .messages = &messages});
    messages.setMainWindow(&window);
    // The screen log panel is one more listener of the activity log.
    QObject::connect(&application.log(),
                     &common::Logger::logged,
                     &window,
                     [&window](const common::LogLine &line) { window.appendLog(line.text()); });
    QObject::connect(&application.log(),
                     &common::Logger::problem,
                     &window,
                     &gui::F_Principal::appendLog);
    // The automatic routine's timers run the executor of the job layer on a thread of its own.
    ExecutorThread executor(application.environment().origin(),
                            [] { return StopSignals::received() != 0; });
    QObject::connect(executor.worker(),
                     &ExecutorWorker::logLine,
                     &window,
                     &gui::F_Principal::appendLog);
    QObject::connect(executor.worker(),
                     &ExecutorWorker::problem,
                     &window,
                     [&application](const QString &text) { application.log().GravarLog(text); });
    QObject::connect(executor.worker(),
                     &ExecutorWorker::balloon,
                     &window,
                     [&window](const QString &title, const QString &text) {
                         // The tray shows it when it is there ("Usar Serviço" off).
                         auto *tray = window.findChild<QSystemTrayIcon *>(u"TrayIcon1"_s);
                         if (tray && tray->isVisible())
                             tray->showMessage(title, text, QSystemTrayIcon::Information, 6000);
                     });
    window.setTimerHandlers([&] { executor.request(ExecutorWorker::Execute); },
                            [&] { executor.request(ExecutorWorker::Generate); },
                            [&] { executor.request(ExecutorWorker::ResetErrors); });
    QObject::connect(&StopSignals::instance(), &StopSignals::stopRequested, &window, [&] {
        executor.stop();
        application.log().GravarLog(u"Encerrando por sinal recebido."_s);
        window.close();
        QCoreApplication::quit();
    });
    window.FormCreate();
    application.log().GravarLog(u"Criou TF_PRINCIPAL"_s);
    application.log().GravarLog(u"Sistema Iniciado"_s);
    window.exibirInicial();

    if (cl.exitWhenShown) {
        // For tests and the benchmark: report once the window is up, then end.
        QTimer::singleShot(0, &window, [&] {
            QTextStream(stdout) << "startup-ms=" << clock.elapsed() << Qt::endl;
            QTimer::singleShot(cl.exitDelayMs, &window, [] {
                QTextStream(stdout) << "rss-kb=" << residentKb() << Qt::endl;
                QCoreApplication::quit();
            });
        });
    }
    const int code = QApplication::exec();
    return StopSignals::received() != 0 ? StopSignals::exitCode() : code;
}

} // namespace app
