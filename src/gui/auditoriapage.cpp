#include "gui/auditoriapage.h"

#include "common/messages.h"
#include "config/settings.h"
#include "gui/commandboard.h"
#include "gui/companypanel.h"
#include "gui/formbuilders.h"
#include "gui/radiogroup.h"

#include <QHBoxLayout>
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
    for (const auto &[page, gridName, caption, member] :
         {std::tuple{u"tbsNotas"_s, u"grdNotas"_s, u"Notas"_s, &m_grdNotas},
          std::tuple{u"tbsNotasFaltantes"_s,
                     u"grdNotasFaltantes"_s,
                     u"Notas Faltantes"_s,
                     &m_grdNotasFaltantes},
          std::tuple{u"tbsDivergencias"_s,
                     u"grdDivergencias"_s,
                     u"Divergências"_s,
                     &m_grdDivergencias}}) {
        auto *w = new QWidget;
        w->setObjectName(page);
        auto *l = new QVBoxLayout(w);
        *member = grid(w, gridName);
        l->addWidget(*member);
        m_pgcAuditoria->addTab(w, caption);
    }
    layout->addWidget(m_pgcAuditoria, 1);
    m_gaugeAuditoria = new QProgressBar(this);
    m_gaugeAuditoria->setObjectName(u"GaugeAuditoria"_s);
    m_gaugeAuditoria->setValue(0);
    layout->addWidget(m_gaugeAuditoria);
}

void AuditoriaPage::iniciar(const QDate &hoje)
{
    m_pgcAuditoria->setCurrentIndex(0);
    m_edtDataIni->setDate(QDate(hoje.year(), hoje.month(), 1));
    m_edtDatafim->setDate(QDate(hoje.year(), hoje.month(), hoje.daysInMonth()));
}

void AuditoriaPage::CarregarConfiguracoes()
{
    using config::Key;
    const config::Settings &s = m_env.settings();
    for (const auto &[name, key] : {std::pair{u"edtLinha"_s, Key::ExcelLinhaInicial},
                                    std::pair{u"edtColCNPJEmit"_s, Key::ExcelColCNPJEmit},
                                    std::pair{u"edtColNumero"_s, Key::ExcelColNumero},
                                    std::pair{u"edtColSerie"_s, Key::ExcelColSerie},
                                    std::pair{u"edtColValorTotal"_s, Key::ExcelColValorTotal},
                                    std::pair{u"edtColDataemissao"_s, Key::ExcelColDataemissao},
                                    std::pair{u"edtColChaveAcesso"_s, Key::ExcelColChaveAcesso}})
        m_excelBoxes.value(name)->setText(s.text(key));
}

void AuditoriaPage::ligarComandos() {}

} // namespace gui
