// The desktop program: the opening form while connecting, then the main window.

#include "application.h"
#include "config/helpdatabase.h"
#include "gui/mainwindow.h"
#include "gui/messagedialog.h"
#include "gui/smallforms.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTextStream>
#include <QTimer>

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

    gui::frmAbertura abertura;
    abertura.show();
    QCoreApplication::processEvents();
    application.iniciar(messages,
                        {.log = [&](const QString &line) { abertura.mostrarProgresso(line, 0, 0); },
                         .step =
                             [&](qint64 done, qint64 total) {
                                 abertura.mostrarProgresso(QString(), done, total);
                             }});
    abertura.close();

    config::DataModule &dm = application.dataModule();
    // Service mode has nobody at the screen: no dialog may wait.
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
    return QApplication::exec();
}

} // namespace app
