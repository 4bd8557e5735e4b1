// The commands of the "Configurações Gerais" tab: the FTP test and the checks of the filed tree.
// Each runs one job on a worker thread through the command board.

#include "common/messages.h"
#include "config/settings.h"
#include "gui/commandboard.h"
#include "gui/settingspage.h"
#include "jobs/jobs.h"

#include <QLineEdit>

using namespace Qt::StringLiterals;

namespace gui {

namespace {
const QString BTN_TESTAR_FTP = u"cxButton5_OLD"_s;
const QString BTN_VALIDAR_ARQUIVOS = u"cxButton3"_s;
const QString BTN_VALIDAR_NFES = u"btnCorrigeOrigemDoc"_s;
} // namespace

void SettingsPage::ligarComandos()
{
    m_commands.setLongCommand(BTN_TESTAR_FTP, [this] { testarFtp(); });
    m_commands.setLongCommand(BTN_VALIDAR_ARQUIVOS, [this] { validarArquivos(); });
    m_commands.setLongCommand(BTN_VALIDAR_NFES, [this] { validarNfes(); });
}

void SettingsPage::testarFtp()
{
    // The boxes of the group "FTP" are written through as they are typed: the worker's settings,
    // read again from Config.ini, are what the boxes show.
    m_commands.run({.name = BTN_TESTAR_FTP,
                    .description = m_edits.value(u"edtServidorFTP"_s)->text(),
                    .job = [](jobs::JobEnvironment &env, const common::Progress &) {
                        return jobs::testFtp(env, jobs::ftpSettingsFromConfig(env.settings()));
                    }});
}

void SettingsPage::validarArquivos()
{
    // Every branch's keys, as the check of the filed tree is over the whole tree.
    m_commands.run({.name = BTN_VALIDAR_ARQUIVOS,
                    .description = u"todas as empresas"_s,
                    .job =
                        [](jobs::JobEnvironment &env, const common::Progress &progress) {
                            return jobs::validateFiles(env, std::nullopt, progress);
                        },
                    .caption = CommandBoard::Caption::Count});
}

void SettingsPage::validarNfes()
{
    m_commands.run({.name = BTN_VALIDAR_NFES,
                    .description = u"todas as empresas"_s,
                    .job =
                        [](jobs::JobEnvironment &env, const common::Progress &progress) {
                            return jobs::validateRegisteredNFes(env, std::nullopt, progress);
                        },
                    .caption = CommandBoard::Caption::Count});
}

} // namespace gui
