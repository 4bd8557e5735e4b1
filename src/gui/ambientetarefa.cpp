#include "gui/ambientetarefa.h"

#include "common/activitylog.h"
#include "shell/settings.h"
#include "shell/websetup.h"

namespace gui {

AmbienteTarefa::~AmbienteTarefa() = default;

Result<std::unique_ptr<AmbienteTarefa>> AmbienteTarefa::criar(const OrigemAmbiente &origem)
{
    std::unique_ptr<AmbienteTarefa> ambiente(new AmbienteTarefa);
    ambiente->m_settings = std::make_unique<shell::Settings>(origem.iniPath, origem.baseDir);
    if (auto loaded = ambiente->m_settings->load(); !loaded)
        return fail(loaded.error());
    ambiente->m_setup = std::make_unique<shell::WebServiceSetup>(*ambiente->m_settings);
    ambiente->m_log = std::make_unique<common::ActivityLog>(origem.baseDir, origem.programa);
    return ambiente;
}

} // namespace gui
