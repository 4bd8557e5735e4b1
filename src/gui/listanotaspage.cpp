/*
 * Builds the received-summaries page: a row of filters (emission date range, manifest and
 * situation combos, note number edit), an "Atualizar" button created through the CommandBoard, and
 * a read-only grid over a DestinadasListModel. iniciar presets the dates, and ligarComandos binds
 * the button to AtualizarListaDestinadas. That method turns the filters and the selected company
 * into a DestinadasFilter and refreshes the model.
 */
#include "gui/listanotaspage.h"

#include "common/messages.h"
#include "distribution/destinadaslistmodel.h"
#include "gui/commandboard.h"
#include "gui/companypanel.h"
#include "gui/formbuilders.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using namespace gui::detail;

namespace gui {

ListaNotasPage::ListaNotasPage(jobs::JobEnvironment &environment,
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
    setObjectName(u"tbsListaNotas"_s);
    auto *layout = new QVBoxLayout(this);
    auto *filtros = new QHBoxLayout;
    m_edtDtEmissaoIni = date(this, u"edtDtEmissaoIni"_s);
    m_edtDtEmissaoFim = date(this, u"edtDtEmissaoFim"_s);
    m_cbbManifesto = combo(this,
                           u"cbbManifesto"_s,
                           {u"0 - Sem Manifesto"_s,
                            u"1 - Confirmadas"_s,
                            u"2 - Desconhecidas"_s,
                            u"3 - Negadas"_s,
                            u"4 - Ciência"_s,
                            u"5 - Todas"_s});
    // The combo index goes into the filter unchanged; index 5 is "5 - Todas".
    m_cbbManifesto->setCurrentIndex(5);
    m_cbbSituacao
        = combo(this,
                u"cbbSituacao"_s,
                {u"1 - Autorizadas"_s, u"2 - Denegadas"_s, u"3 - Canceladas"_s, u"4 - Todas"_s});
    // Here the index is one less than the text's number: index 3 is "4 - Todas", and 3 is what the
    // filter receives.
    m_cbbSituacao->setCurrentIndex(3);
    m_edtNumeroNFe = edit(this, u"edtNumeroNFe"_s);
    filtros->addWidget(label(this, u"Data Emissão Inicío"_s, m_edtDtEmissaoIni));
    filtros->addWidget(m_edtDtEmissaoIni);
    filtros->addWidget(label(this, u"Data Emissão Fim"_s, m_edtDtEmissaoFim));
    filtros->addWidget(m_edtDtEmissaoFim);
    filtros->addWidget(label(this, u"Manifesto"_s, m_cbbManifesto));
    filtros->addWidget(m_cbbManifesto);
    filtros->addWidget(label(this, u"Situação"_s, m_cbbSituacao));
    filtros->addWidget(m_cbbSituacao);
    filtros->addWidget(label(this, u"Número NFe"_s, m_edtNumeroNFe));
    filtros->addWidget(m_edtNumeroNFe, 1);
    filtros->addWidget(m_commands.newCommand(this, u"cxButton1"_s, u"Atualizar"_s));
    layout->addLayout(filtros);
    m_cxGridListaNotas = grid(this, u"cxGridListaNotas"_s);
    layout->addWidget(m_cxGridListaNotas, 1);

    m_destinadas = new distribution::DestinadasListModel(this);
    // The database may be absent at construction; AtualizarListaDestinadas checks for it before
    // each refresh.
    m_destinadas->setDatabase(m_env.database());
    m_cxGridListaNotas->setModel(m_destinadas);
    m_cxGridListaNotas->setEditTriggers(QAbstractItemView::NoEditTriggers);
}

void ListaNotasPage::iniciar(const QDate &hoje)
{
    // A span of sixteen days, counting both ends, finishing on hoje.
    m_edtDtEmissaoIni->setDate(hoje.addDays(-15));
    m_edtDtEmissaoFim->setDate(hoje);
}

void ListaNotasPage::ligarComandos()
{
    // The button exists from construction, but clicking it does nothing useful until this binding.
    m_commands.setCommand(u"cxButton1"_s, [this] { AtualizarListaDestinadas(); });
}

void ListaNotasPage::AtualizarListaDestinadas()
{
    // Without a database the refresh is skipped silently.
    if (!m_env.database())
        return;
    distribution::DestinadasFilter filter;
    // With no company selected, empresa and filial keep their default values in the filter.
    if (const auto &empresa = m_company.empresaSelecionada()) {
        filter.empresa = empresa->empresa;
        filter.filial = empresa->filial;
    }
    filter.emissaoInicial = m_edtDtEmissaoIni->date();
    filter.emissaoFinal = m_edtDtEmissaoFim->date();
    filter.manifesto = m_cbbManifesto->currentIndex();
    filter.situacao = m_cbbSituacao->currentIndex();
    // The number text is passed as typed.
    filter.numeros = m_edtNumeroNFe->text();
    if (auto refreshed = m_destinadas->AtualizarListaDestinadas(filter); !refreshed)
        m_messages.MensagemErro(refreshed.error());
}

} // namespace gui
