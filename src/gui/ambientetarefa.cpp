/*
 * Builds a task environment whose settings, web-service setup and logger are each owned by the
 * AmbienteTarefa. The settings are loaded before anything else, and criar fails only when that
 * load fails. progress() wraps a screen Progress so that each line is both logged and shown.
 */
#include "gui/ambientetarefa.h"

#include "common/activitylog.h"
#include "common/clock.h"
#include "common/logger.h"
#include "shell/settings.h"
#include "shell/websetup.h"

namespace gui {

AmbienteTarefa::~AmbienteTarefa() = default;

common::Progress AmbienteTarefa::progress(const common::Progress &screen)
{
    common::Progress both = screen;
    // `screen` is captured by value, but `this` is also captured, so the returned Progress must
    // not outlive this environment. Its other members stay as copied from `screen`.
    both.log = [this, screen](const QString &line) {
        m_log->GravarLog(line);
        screen.say(line);
    };
    return both;
}

Result<std::unique_ptr<AmbienteTarefa>> AmbienteTarefa::criar(const OrigemAmbiente &origem)
{
    std::unique_ptr<AmbienteTarefa> ambiente(new AmbienteTarefa);
    ambiente->m_settings = std::make_unique<shell::Settings>(origem.iniPath, origem.baseDir);
    if (auto loaded = ambiente->m_settings->load(); !loaded)
        return fail(loaded.error());
    ambiente->m_setup = std::make_unique<shell::WebServiceSetup>(*ambiente->m_settings);
    ambiente->m_log = std::make_unique<common::Logger>(common::systemClock());
    common::ActivityLogFile(origem.baseDir, origem.programa).listenTo(*ambiente->m_log);
    return ambiente;
}

} // namespace gui
