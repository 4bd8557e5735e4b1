#pragma once

#include "common/progress.h"
#include "common/result.h"
#include "config/settings.h"
#include "db/database.h"
#include "distribution/keylist.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace common {
class Clock;
class Logger;
} // namespace common
namespace companies {
class CertificateStore;
}
namespace sefaz {
class SoapTransport;
}

namespace jobs {

class ClientFactory;

// What start-up settled, handed to every thread that runs jobs: Config.ini and the base folder,
// the program's name (which names the daily activity log), the parameters of the database
// attachment and the flags taken at start.
struct Origin
{
    QString iniPath = {};
    QString baseDir = {};
    QString programFileName = {};
    db::ConnectionParams connection = {};
    config::StartupFlags flags = {};
    std::optional<bool> captchaHttps = {};
};

// What a job runs in, made once per thread: the settings, the database attachment, the activity
// log, the clock, the certificate store and the web-service clients prepared from them. Jobs take
// everything from here; no front end builds a client or reads a setting for them. An environment
// and everything in it belong to the thread that made it.
class JobEnvironment final
{
public:
    // A new thread's environment, all of it its own: Config.ini read again (every change is
    // written through at once, so this is what the screen shows), a database attachment, a logger
    // writing the daily activity log, the system clock and the certificate store the settings
    // name. Fails when the settings cannot be read or the database cannot be attached.
    [[nodiscard]] static Result<std::unique_ptr<JobEnvironment>> open(const Origin &origin);

    // Over what this thread already holds (the program's start-up objects, a test's): nothing is
    // read or opened, and each part must outlive the environment. Without a database the jobs
    // that need one refuse.
    struct Parts
    {
        config::Settings *settings = nullptr;
        db::Database *database = nullptr;
        common::Logger *log = nullptr;
        config::StartupFlags flags = {};
        QString programFileName = {};
        const common::Clock *clock = nullptr;                // null: the system's
        companies::CertificateStore *certificates = nullptr; // null: the folder the settings name
    };
    explicit JobEnvironment(const Parts &parts);
    ~JobEnvironment();
    JobEnvironment(const JobEnvironment &) = delete;
    JobEnvironment &operator=(const JobEnvironment &) = delete;

    config::Settings &settings() { return *m_settings; }
    const config::Settings &settings() const { return *m_settings; }
    db::Database *database() { return m_database; }
    common::Logger &log() { return *m_log; }
    const common::Clock &clock() const { return *m_clock; }
    companies::CertificateStore &certificates() { return *m_certificates; }
    const config::StartupFlags &flags() const { return m_flags; }
    QString baseDir() const;
    const ClientFactory &clients() const { return *m_clients; }

    // Every client made from now on sends through `transport` (tests); null: the real one.
    void setTransport(std::shared_ptr<sefaz::SoapTransport> transport);
    // How this thread pauses before a repeated request: a worker of the window wakes up when its
    // task is cancelled. Unset, the thread sleeps.
    void setWait(std::function<void(int ms)> wait) { m_wait = std::move(wait); }
    const std::function<void(int ms)> &wait() const { return m_wait; }

    // "Usar Site da NFe em HTTPs" as clicked in this session (never stored): handed to the captcha
    // library each time a download loads it. Unset: the library keeps its own default.
    void setCaptchaHttps(bool on) { m_captchaHttps = on; }
    std::optional<bool> captchaHttps() const { return m_captchaHttps; }

    // For the threads this one starts.
    Origin origin() const;

    // The caller's questions, gauge and cancellation, with every line going to log() (and so to
    // each of its listeners: the daily file, the screen, the console). A caller's own line sink
    // is not used: front ends listen to the logger.
    common::Progress progress(const common::Progress &caller) const;

    // Where documents are filed: the XML root of the settings and the layout options
    // (company-name folders as taken at start and as the file says now).
    distribution::FilingContext filing() const;

private:
    JobEnvironment() = default;
    void makeClients();

    // Owned when the environment was opened for a thread; borrowed otherwise.
    std::unique_ptr<config::Settings> m_ownSettings;
    std::unique_ptr<db::Database> m_ownDatabase;
    std::unique_ptr<common::Logger> m_ownLog;
    std::unique_ptr<companies::CertificateStore> m_ownCertificates;

    config::Settings *m_settings = nullptr;
    db::Database *m_database = nullptr;
    common::Logger *m_log = nullptr;
    const common::Clock *m_clock = nullptr;
    companies::CertificateStore *m_certificates = nullptr;
    config::StartupFlags m_flags;
    QString m_programFileName;
    std::unique_ptr<ClientFactory> m_clients;
    std::function<void(int ms)> m_wait;
    std::optional<bool> m_captchaHttps;
};

} // namespace jobs
