/*
 * Builds the "Auditoria" tab: the date range, the origin choice with its spreadsheet columns, the
 * command buttons, three grids with their footers, the pop-up menu and the gauge. Each grid's
 * model resets to refit its columns and recompute its footer. The buttons and menu actions stay
 * inert until ligarComandos attaches handlers through the command board. iniciar is expected
 * before use, to select the first page and set the default range.
 */
#include "gui/auditoriapage.h"

#include "audit/auditexport.h"
#include "audit/auditmodel.h"
#include "common/messages.h"
#include "config/settings.h"
#include "gui/commandboard.h"
#include "gui/companypanel.h"
#include "gui/formbuilders.h"
#include "gui/radiogroup.h"

#include <QAction>
#include <QHBoxLayout>
#include <QMenu>
#include <QProgressBar>
#include <QTabWidget>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using namespace gui::detail;

namespace gui {

AuditoriaPage::AuditoriaPage(jobs::JobEnvironment &environment,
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
    setObjectName(u"tbsAuditoria"_s);
    auto *layout = new QVBoxLayout(this);
    auto *header = new QLabel(
        u"  Audite seu livro de Entrada. Identifique notas Faltantes ou com Valores Divergentes"_s,
        this);
    header->setObjectName(u"lblAuditoria"_s);
    QFont font = header->font();
    font.setBold(true);
    header->setFont(font);
    layout->addWidget(header);

    auto *top = new QHBoxLayout;
    auto *datas = new QFormLayout;
    m_edtDataIni = date(this, u"edtDataIni"_s);
    m_edtDatafim = date(this, u"edtDatafim"_s);
    datas->addRow(label(this, u"Data Inicio"_s, m_edtDataIni), m_edtDataIni);
    datas->addRow(label(this, u"Data Fim"_s, m_edtDatafim), m_edtDatafim);
    top->addLayout(datas);
    // The item order fixes the indices: 0 is "Norvane" and 1 is "Excel", which auditar and the
    // slot below test for.
    m_rgbOrigem = new RadioGroup(u"rgbOrigem"_s, u"Origem:"_s, {u"Norvane"_s, u"Excel"_s}, this);
    m_rgbOrigem->setItemIndex(0);
    top->addWidget(m_rgbOrigem);

    m_grbExcel = group(this, u"grbExcel"_s, u"Excel"_s);
    auto *ex = new QFormLayout(m_grbExcel);
    for (const auto &[name, caption] : {std::pair{u"edtLinha"_s, u"Linha Inicial:"_s},
                                        std::pair{u"edtColCNPJEmit"_s, u"CNPJ Emitente:"_s},
                                        std::pair{u"edtColNumero"_s, u"Número:"_s},
                                        std::pair{u"edtColSerie"_s, u"Série:"_s},
                                        std::pair{u"edtColValorTotal"_s, u"Valor Total:"_s},
                                        std::pair{u"edtColDataemissao"_s, u"Data Emissão:"_s},
                                        std::pair{u"edtColChaveAcesso"_s, u"Ch. Acesso:"_s}}) {
        auto *box = edit(m_grbExcel, name);
        m_excelBoxes.insert(name, box);
        ex->addRow(label(m_grbExcel, caption, box), box);
    }
    // The columns matter only for a spreadsheet audit, so the group starts hidden and is shown
    // only while "Excel" is chosen.
    m_grbExcel->hide();
    connect(m_rgbOrigem, &RadioGroup::itemClicked, m_grbExcel, [this](int index) {
        m_grbExcel->setVisible(index == 1);
    });
    top->addWidget(m_grbExcel);

    auto *acoes = new QVBoxLayout;
    m_chbTodasFiliais = check(this, u"chbTodasFiliais"_s, u"Todas Filiais"_s);
    acoes->addWidget(m_chbTodasFiliais);
    acoes->addWidget(m_commands.newCommand(this, u"btnAditar"_s, u"Auditar"_s));
    acoes->addWidget(m_commands.newCommand(this, u"btnExcel"_s, u"Gerar Excel"_s));
    acoes->addStretch();
    top->addLayout(acoes);
    top->addStretch();
    layout->addLayout(top);

    m_pgcAuditoria = new QTabWidget(this);
    m_pgcAuditoria->setObjectName(u"pgcAuditoria"_s);
    // Pages are added in this order and then compared with int(audit::Lista::NotasFaltantes) as a
    // tab index, so the order must follow that enum.
    for (const auto &[page, gridName, totalName, lista, member] :
         {std::tuple{u"tbsNotas"_s,
                     u"grdNotas"_s,
                     u"lblTotaisNotas"_s,
                     audit::Lista::Notas,
                     &m_grdNotas},
          std::tuple{u"tbsNotasFaltantes"_s,
                     u"grdNotasFaltantes"_s,
                     u"lblTotaisNotasFaltantes"_s,
                     audit::Lista::NotasFaltantes,
                     &m_grdNotasFaltantes},
          std::tuple{u"tbsDivergencias"_s,
                     u"grdDivergencias"_s,
                     u"lblTotaisDivergencias"_s,
                     audit::Lista::Divergencias,
                     &m_grdDivergencias}}) {
        auto *w = new QWidget;
        w->setObjectName(page);
        auto *l = new QVBoxLayout(w);
        // The model is parented to the page, not the grid, so the page frees it.
        auto *model = new audit::AuditTableModel(lista, this);
        *member = grid(w, gridName);
        (*member)->setModel(model);
        detail::fitCaptions(*member);
        // Keys, CNPJs and values are read whole: each audit fits the columns to what it found
        // (the view measures the first thousand rows, so a large audit stays quick).
        connect(model, &QAbstractItemModel::modelReset, *member, [view = *member] {
            view->resizeColumnsToContents();
        });
        (*member)->setEditTriggers(QAbstractItemView::NoEditTriggers);
        (*member)->setSelectionMode(QAbstractItemView::ExtendedSelection);
        (*member)->setContextMenuPolicy(Qt::CustomContextMenu);
        l->addWidget(*member, 1);
        // The footer: the number of rows and the sums of both totals.
        auto *totais = new QLabel(w);
        totais->setObjectName(totalName);
        totais->setTextInteractionFlags(Qt::TextSelectableByMouse);
        l->addWidget(totais);
        m_models.append(model);
        m_totais.append(totais);
        m_pgcAuditoria->addTab(w, audit::tituloLista(lista));
        // Each reset redraws all three footers, not only this model's.
        connect(model, &QAbstractItemModel::modelReset, this, &AuditoriaPage::mostrarTotais);
        connect(*member,
                &QWidget::customContextMenuRequested,
                this,
                [this, grid = *member](QPoint at) {
                    // The menu pointer is read only when the menu is requested, so it may be
                    // created after this loop.
                    m_popupAuditoria->popup(grid->viewport()->mapToGlobal(at));
                });
    }
    m_popupAuditoria = new QMenu(this);
    m_popupAuditoria->setObjectName(u"PopupMenuAuditoria"_s);
    m_mnuExportarXML = m_popupAuditoria->addAction(u"Exportar XML"_s);
    m_mnuExportarXML->setObjectName(u"mnuExportarXMLAuditoria"_s);
    m_mnuImportarChaveAcesso = m_popupAuditoria->addAction(u"Importar ChaveAcesso"_s);
    m_mnuImportarChaveAcesso->setObjectName(u"mnuImportarChaveAcessoAuditoria"_s);
    // Disabled until ligarComandos attaches the handlers.
    for (QAction *action : {m_mnuExportarXML, m_mnuImportarChaveAcesso})
        action->setEnabled(false);
    // Both act on the missing notes only: they are shown while that page is the active one.
    const auto faltantesAtiva = [this] {
        const bool on = m_pgcAuditoria->currentIndex() == int(audit::Lista::NotasFaltantes);
        m_mnuImportarChaveAcesso->setVisible(on);
        m_mnuExportarXML->setVisible(on);
    };
    connect(m_pgcAuditoria, &QTabWidget::currentChanged, this, faltantesAtiva);
    // Called once so the visibility matches the first page before any tab change.
    faltantesAtiva();
    // The footers show their zero totals before any audit has run.
    mostrarTotais();
    layout->addWidget(m_pgcAuditoria, 1);
    m_gaugeAuditoria = new QProgressBar(this);
    m_gaugeAuditoria->setObjectName(u"GaugeAuditoria"_s);
    m_gaugeAuditoria->setValue(0);
    layout->addWidget(m_gaugeAuditoria);
}

void AuditoriaPage::iniciar(const QDate &hoje)
{
    m_pgcAuditoria->setCurrentIndex(0);
    // The range defaults to the whole current month: for a day in April, from the 1st to the 30th.
    m_edtDataIni->setDate(QDate(hoje.year(), hoje.month(), 1));
    m_edtDatafim->setDate(QDate(hoje.year(), hoje.month(), hoje.daysInMonth()));
}

void AuditoriaPage::ligarComandos()
{
    // These names must match those passed to newCommand in the constructor, or setLongCommand
    // finds no button and returns false.
    m_commands.setLongCommand(u"btnAditar"_s, [this] { auditar(); });
    m_commands.setLongCommand(u"btnExcel"_s, [this] { gerarExcel(); });
    for (QAction *action : {m_mnuExportarXML, m_mnuImportarChaveAcesso})
        action->setEnabled(true);
    connect(m_mnuImportarChaveAcesso, &QAction::triggered, this, &AuditoriaPage::importarChaves);
    connect(m_mnuExportarXML, &QAction::triggered, this, &AuditoriaPage::exportarXml);
}

} // namespace gui
