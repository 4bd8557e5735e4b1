/*
 * Builds the "Documentos" tab: a grid bound to DocumentosListModel, "Atualizar" and "Sincronizar
 * Arquivos" buttons, and a memo for the synchronisation log. ligarComandos binds refresh as a
 * plain command and synchronisation as a long one. Synchronisation runs syncMonitoredFolders
 * through CommandBoard::run with its output in the memo, then refreshes the list for the chosen
 * branch.
 */
#include "gui/documentospage.h"

#include "common/messages.h"
#include "distribution/documentoslistmodel.h"
#include "gui/commandboard.h"
#include "gui/companypanel.h"
#include "gui/formbuilders.h"
#include "jobs/jobs.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using namespace gui::detail;

namespace gui {

DocumentosPage::DocumentosPage(jobs::JobEnvironment &environment,
                               common::Messages &messages,
                               CommandBoard &commands,
                               const CompanyPanel &company,
                               QWidget *parent)
    : QWidget(parent)
    , m_env(environment)
    , m_messages(messages)
    , m_commands(commands)
    , m_company(company)
{
    setObjectName(u"tbsDocumentos"_s);
    auto *layout = new QVBoxLayout(this);
    m_cxGridDocumentos = grid(this, u"cxGridDocumentos"_s);
    // The grid gets three parts of the height for each one the memo gets.
    layout->addWidget(m_cxGridDocumentos, 3);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_commands.newCommand(this, u"cxButton2"_s, u"&Atualizar"_s));
    buttons->addWidget(
        m_commands.newCommand(this, u"btnSincronizarArquivos"_s, u"&Sincronizar Arquivos"_s));
    buttons->addStretch();
    layout->addLayout(buttons);
    m_memArquivos = memo(this, u"memArquivos"_s);
    layout->addWidget(m_memArquivos, 1);

    m_documentos = new distribution::DocumentosListModel(this);
    // The database may be null here; AtualizarListaDocumentos checks it before use.
    m_documentos->setDatabase(m_env.database());
    m_cxGridDocumentos->setModel(m_documentos);
    m_cxGridDocumentos->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The Url column takes up any spare width.
    m_cxGridDocumentos->horizontalHeader()
        ->setSectionResizeMode(distribution::DocumentosListModel::Url, QHeaderView::Stretch);
}

void DocumentosPage::ligarComandos()
{
    m_commands.setCommand(u"cxButton2"_s, [this] { AtualizarListaDocumentos(); });
    // Refresh is a plain command; synchronisation goes through setLongCommand instead.
    m_commands.setLongCommand(u"btnSincronizarArquivos"_s, [this] { sincronizar(); });
}

void DocumentosPage::sincronizar()
{
    // The files say whose they are: every branch's documents are filed, whatever is chosen.
    const auto &empresa = m_company.empresaSelecionada();
    // With no branch chosen, a default-built FilialKey is passed to the job.
    const companies::FilialKey filial = empresa ? empresa->key() : companies::FilialKey{};
    m_commands.run({.name = u"btnSincronizarArquivos"_s,
                    .description = u"pastas monitoradas"_s,
                    .job =
                        [filial](jobs::JobEnvironment &env, const common::Progress &progress) {
                            return jobs::syncMonitoredFolders(env, filial, progress);
                        },
                    .view = {m_memArquivos, nullptr},
                    .after = [this](const jobs::Outcome &) { AtualizarListaDocumentos(); }});
}

void DocumentosPage::AtualizarListaDocumentos()
{
    // With no database this does nothing and shows no message.
    if (!m_env.database())
        return;
    const auto &empresa = m_company.empresaSelecionada();
    // With no branch chosen, both empresa and filial are passed as 0.
    auto refreshed = m_documentos->AtualizarListaDocumentos(empresa ? empresa->empresa : 0,
                                                            empresa ? empresa->filial : 0);
    if (!refreshed)
        m_messages.MensagemErro(refreshed.error());
}

} // namespace gui
