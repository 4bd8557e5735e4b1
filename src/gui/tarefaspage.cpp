#include "gui/tarefaspage.h"

#include "gui/commandboard.h"
#include "gui/formbuilders.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QTimeEdit>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using namespace gui::detail;

namespace gui {

TarefasPage::TarefasPage(CommandBoard &commands, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(u"tbsTarefas"_s);
    auto *layout = new QVBoxLayout(this);
    auto *top = new QHBoxLayout;
    m_cxGridAgendaRotina = grid(this, u"cxGridAgendaRotina"_s);
    top->addWidget(m_cxGridAgendaRotina, 1);

    auto *gerar = group(this, u"grpGerarAgendamento"_s, u"Gerar Agendamento de Tarefas"_s);
    auto *g = new QGridLayout(gerar);
    m_cbbGerarRotinas = combo(gerar, u"cbbGerarRotinas"_s);
    m_edtHora = new QTimeEdit(gerar);
    m_edtHora->setObjectName(u"edtHora"_s);
    m_edtHora->setDisplayFormat(u"HH:mm"_s);
    m_ckbTodosDias = check(gerar, u"CkBTodosDias"_s, u"Todos os Dias"_s);
    m_ckbHora = check(gerar, u"ckbHora"_s, u"A cada uma hora (de 0h às 23h)"_s);
    g->addWidget(label(gerar, u"Tarefa"_s, m_cbbGerarRotinas), 0, 0);
    g->addWidget(m_cbbGerarRotinas, 0, 1, 1, 3);
    g->addWidget(label(gerar, u"Hora"_s, m_edtHora), 1, 0);
    g->addWidget(m_edtHora, 1, 1);
    g->addWidget(m_ckbTodosDias, 2, 0, 1, 2);
    g->addWidget(m_ckbHora, 2, 2, 1, 2);
    const QList<std::pair<QString, QString>> dias = {{u"ckbDom"_s, u"Domingo"_s},
                                                     {u"ckbSeg"_s, u"Segunda"_s},
                                                     {u"ckbTer"_s, u"Terça"_s},
                                                     {u"ckbQua"_s, u"Quarta"_s},
                                                     {u"ckbQui"_s, u"Quinta"_s},
                                                     {u"ckbSex"_s, u"Sexta"_s},
                                                     {u"ckbSab"_s, u"Sábado"_s}};
    for (int i = 0; i < dias.size(); ++i) {
        m_dias.append(check(gerar, dias.at(i).first, dias.at(i).second));
        g->addWidget(m_dias.last(), 3 + i / 4, i % 4);
    }
    g->addWidget(commands.newCommand(gerar, u"btnGerarAgendaRotina"_s, u"Criar"_s), 5, 3);
    // Plain form behaviour of the agenda entry: no data involved.
    connect(m_ckbTodosDias, &QCheckBox::clicked, this, [this](bool on) {
        if (on) {
            for (QCheckBox *box : std::as_const(m_dias))
                box->setChecked(true);
        }
    });
    connect(m_ckbHora, &QCheckBox::toggled, m_edtHora, [this](bool on) {
        m_edtHora->setEnabled(!on);
    });
    top->addWidget(gerar);
    layout->addLayout(top, 1);

    auto *filtro = group(this, u"grpFiltrarHistorico"_s, u"Filtrar Histórico"_s);
    auto *f = new QHBoxLayout(filtro);
    m_cbbRotina = combo(filtro, u"cbbRotina"_s);
    m_cbbStatus = combo(filtro,
                        u"cbbStatus"_s,
                        {u"0 - Em Espera"_s,
                         u"1 - Em Execução"_s,
                         u"2 - Finalizado"_s,
                         u"3 - Erro"_s,
                         u"4 - Todos "_s});
    m_cbbStatus->setCurrentIndex(4);
    m_edtDTrotinaINI = date(filtro, u"edtDTrotinaINI"_s);
    m_edtDTrotinaFIM = date(filtro, u"edtDTrotinaFIM"_s);
    f->addWidget(label(filtro, u"Tarefa"_s, m_cbbRotina));
    f->addWidget(m_cbbRotina, 1);
    f->addWidget(label(filtro, u"Status"_s, m_cbbStatus));
    f->addWidget(m_cbbStatus);
    f->addWidget(label(filtro, u"Data Inicio"_s, m_edtDTrotinaINI));
    f->addWidget(m_edtDTrotinaINI);
    f->addWidget(label(filtro, u"Data Fim"_s, m_edtDTrotinaFIM));
    f->addWidget(m_edtDTrotinaFIM);
    f->addWidget(commands.newCommand(filtro, u"btnFiltrar"_s, u"Filtrar"_s));
    layout->addWidget(filtro);
    m_cxGridListaRotinaAgendada = grid(this, u"cxGridListaRotinaAgendada"_s);
    layout->addWidget(m_cxGridListaRotinaAgendada, 1);
}

void TarefasPage::iniciar(const QDate &hoje)
{
    m_edtDTrotinaINI->setDate(hoje);
    m_edtDTrotinaFIM->setDate(hoje);
}

} // namespace gui
