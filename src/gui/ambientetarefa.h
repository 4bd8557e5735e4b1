#pragma once

#include "common/progress.h"
#include "common/result.h"

#include <QString>

#include <memory>

namespace common {
class Logger;
}
namespace shell {
class Settings;
class WebServiceSetup;
} // namespace shell

namespace gui {

// Where a long command finds its configuration: taken on the GUI thread, used on the worker.
struct OrigemAmbiente
{
    QString iniPath;
    QString baseDir;
    QString programa; // the activity log's program name
};

// The objects a long command needs on its worker thread, made there: the settings read again
// from Config.ini (every change is written through at once), the web-service setup over them
// (with the certificate store they name) and an activity log writer. Nothing the GUI thread owns is
// shared with the worker.
class AmbienteTarefa final
{
public:
    [[nodiscard]] static Result<std::unique_ptr<AmbienteTarefa>> criar(const OrigemAmbiente &origem);
    ~AmbienteTarefa();

    shell::Settings &settings() { return *m_settings; }
    const shell::WebServiceSetup &setup() const { return *m_setup; }
    common::Logger &log() { return *m_log; }
    // `screen` with its lines also kept in the activity log.
    common::Progress progress(const common::Progress &screen);

private:
    AmbienteTarefa() = default;

    std::unique_ptr<shell::Settings> m_settings;
    std::unique_ptr<shell::WebServiceSetup> m_setup;
    std::unique_ptr<common::Logger> m_log;
};

} // namespace gui
