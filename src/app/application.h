#pragma once

#include "commandline.h"
#include "common/logger.h"
#include "common/messages.h"
#include "common/supportlogs.h"
#include "shell/datamodule.h"
#include "shell/settings.h"

#include <memory>

namespace app {

// The objects that live for the whole run, built once by main() and handed to whoever needs
// them.
class Application final
{
public:
    explicit Application(const CommandLine &commandLine);

    // Base folder, logs, Config.ini and database, in that order. Problems are reported through
    // `messages` and the program goes on disconnected.
    void iniciar(common::Messages &messages, const common::Progress &progress = {});

    const CommandLine &commandLine() const { return m_commandLine; }
    const QString &baseDir() const { return m_baseDir; }
    common::Logger &log() { return *m_log; }
    // The executable's file name, which names the daily activity log.
    QString programFileName() const;
    common::TestLog &testLog() { return m_testLog; }
    common::ErrorLog &errorLog() { return m_errorLog; }
    shell::Settings &settings() { return *m_settings; }
    shell::DataModule &dataModule() { return *m_dataModule; }

    // Errors that must not stop the program ("/NM": test log, otherwise the error log).
    void RegistrarErro(const QString &className, const QString &message);

private:
    CommandLine m_commandLine;
    QString m_baseDir;
    std::unique_ptr<common::Logger> m_log;
    common::TestLog m_testLog;
    common::ErrorLog m_errorLog;
    std::unique_ptr<shell::Settings> m_settings;
    std::unique_ptr<shell::DataModule> m_dataModule;
};

int runHeadless(Application &application);
int runDesktop(Application &application);

} // namespace app
