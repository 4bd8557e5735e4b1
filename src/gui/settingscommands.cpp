// The commands of the "Configurações Gerais" tab.

#include "common/messages.h"
#include "gui/commandboard.h"
#include "gui/settingspage.h"
#include "jobs/jobs.h"

using namespace Qt::StringLiterals;

namespace gui {

void SettingsPage::ligarComandos() {}

void SettingsPage::testarFtp() {}

void SettingsPage::validarArquivos() {}

void SettingsPage::validarNfes() {}

} // namespace gui
