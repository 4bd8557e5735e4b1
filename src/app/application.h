#pragma once

#include "commandline.h"
#include "common/logger.h"
#include "common/messages.h"
#include "common/supportlogs.h"
#include "config/datamodule.h"
#include "config/settings.h"
#include "jobs/environment.h"
#include "retrydelay.h"

#include <functional>
#include <memory>

namespace app {

// How an unattended start waits for a database that cannot be reached: `attempts` tries in
// all (0: until `stop` says so), the delay growing from `firstDelayMs` to `maxDelayMs`,
// each retry logged.
struct ConnectionRetry
{
    int attempts = 1;
    int firstDelayMs = FIRST_RETRY_MS;
    int maxDelayMs = MAX_RETRY_MS;
    std::function<bool()> stop = {};
};

// The objects that live for the whole run, built once by main() and handed to whoever needs
// them.
class Application final
{
public:
    explicit Application(const CommandLine &commandLine);
    ~Application();

    // Base folder, logs, Config.ini, database and the main thread's job environment, in that
    // order. Problems are reported through `messages` and the program goes on disconnected.
    // Returns false when the base folder or the configuration cannot be used or the database
    // could not be connected (the environment then has no database).
    bool iniciar(common::Messages &messages,
                 const common::Progress &progress = {},
                 const ConnectionRetry &retry = {});

    const CommandLine &commandLine() const { return m_commandLine; }
    const QString &baseDir() const { return m_baseDir; }
    common::Logger &log() { return *m_log; }
    common::TestLog &testLog() { return m_testLog; }
    common::ErrorLog &errorLog() { return m_errorLog; }
    config::Settings &settings() { return *m_settings; }
    config::DataModule &dataModule() { return *m_dataModule; }
    // The jobs of this (the main) thread run here; made by iniciar().
    jobs::JobEnvironment &environment() { return *m_environment; }
    // The executable's file name, which names the daily activity log.
    QString programFileName() const;

    // Errors that must not stop the program ("/NM": test log, otherwise the error log).
    void RegistrarErro(const QString &className, const QString &message);

private:
    CommandLine m_commandLine;
    QString m_baseDir;
    std::unique_ptr<common::Logger> m_log;
    common::TestLog m_testLog;
    common::ErrorLog m_errorLog;
    std::unique_ptr<config::Settings> m_settings;
    std::unique_ptr<config::DataModule> m_dataModule;
    std::unique_ptr<jobs::JobEnvironment> m_environment;
};

int runHeadless(Application &application);
// Whether the settings ask for the automatic routine as a service (no one at the screen).
bool serviceConfigured(Application &application);
int runDesktop(Application &application);

} // namespace app
