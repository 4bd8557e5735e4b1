#include "application.h"
#include "commandline.h"
#include "stopsignals.h"

#include <QApplication>
#include <QCoreApplication>
#include <QLocale>
#include <QTextStream>

#include <memory>

using namespace Qt::StringLiterals;

int main(int argc, char **argv)
{
    // Before any thread exists: every thread made later inherits the block of the stop signals.
    app::StopSignals::takeOver();
    // Decide before any Qt application object exists: headless runs must not need a display.
    const app::CommandLine commandLine = app::parseCommandLine(app::argumentsOf(argc, argv));
    if (!commandLine.error.isEmpty()) {
        QTextStream(stderr) << commandLine.error << Qt::endl;
        return 2;
    }
    if (commandLine.command == app::Command::Ajuda) {
        QTextStream(stdout) << app::helpText();
        return 0;
    }
    QCoreApplication::setOrganizationName(u"Norvane"_s);
    QCoreApplication::setApplicationName(u"Quillon"_s);
    QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));

    // The window needs a display. Without one, an installation set up to run as a service
    // ("Rotina Automática" and "Usar Serviço") runs as --servico does; any other is told how to
    // start instead of Qt aborting.
    const bool display = !qEnvironmentVariableIsEmpty("DISPLAY")
                         || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
                         || !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
    if (!commandLine.headless() && !display) {
        QCoreApplication coreApp(argc, argv);
        app::CommandLine asService = commandLine;
        asService.command = app::Command::Servico;
        app::Application application(asService);
        if (app::serviceConfigured(application))
            return app::runHeadless(application);
        QTextStream(stderr) << "Nenhuma tela disponível para abrir a janela. Sem tela, use "
                               "quillon --servico, --rotina, /AUT ou --status (quillon --help), "
                               "ou abra a janela com xvfb-run."
                            << Qt::endl;
        return 2;
    }

    std::unique_ptr<QCoreApplication> qtApp;
    if (commandLine.headless())
        qtApp = std::make_unique<QCoreApplication>(argc, argv);
    else
        qtApp = std::make_unique<QApplication>(argc, argv);

    app::Application application(commandLine);
    return commandLine.headless() ? app::runHeadless(application) : app::runDesktop(application);
}
