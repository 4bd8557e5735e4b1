/*
 * Builds the "Tarefas" tab: the agenda grid with an Excluir button, the "Gerar Agendamento" form,
 * the history filter and the grid of runs. Showing the tab calls refresh, which reloads the agenda
 * through scheduler::listAgenda and then the history through scheduler::listRuns. Editing a Hora
 * cell or ticking a box in the agenda emits itemChanged, and agendaItemChanged then rebuilds the
 * whole entry from its row, saves it and reloads. m_loading keeps the grid's own filling from
 * reaching that handler. Creating and deleting entries also go through the scheduler and end with
 * a reload, and every database step returns early while m_db is null.
 */
#include "tarefaspage.h"

#include "common/messages.h"
#include "config/settings.h"
#include "gui/formbuilders.h"
#include "scheduler/agenda.h"
#include "scheduler/routinecatalog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <set>

using namespace Qt::StringLiterals;

namespace gui {

namespace {

// Agenda grid columns.
enum AgendaColumn { ColCodigo, ColTarefa, ColHora, ColAtivo, ColPrimeiroDia };

// Code and name cells lose the editable flag, so in each agenda row the only text a user can edit
// is the Hora cell.
QTableWidgetItem *readOnly(const QString &text)
{
    auto *item = new QTableWidgetItem(text);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return item;
}

// The box can be ticked but has no editable text, so a click changes only checkState and still
// emits itemChanged for the row.
QTableWidgetItem *checkItem(bool checked)
{
    auto *item = new QTableWidgetItem;
    item->setFlags((item->flags() | Qt::ItemIsUserCheckable) & ~Qt::ItemIsEditable);
    item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    return item;
}

} // namespace

TarefasPage::TarefasPage(db::Database *database, common::Messages &messages, QWidget *parent)
    : QWidget(parent)
    , m_db(database)
    , m_messages(messages)
{
    setObjectName(u"tbsTarefas"_s);
    auto *layout = new QVBoxLayout(this);
    auto *top = new QHBoxLayout;

    // Four fixed columns plus seven day columns make 11, one per header label below; the day
    // columns run from ColPrimeiroDia (D) to ColPrimeiroDia + 6, in the same order as
    // AgendaEntry::dias.
    m_agenda = new QTableWidget(0, ColPrimeiroDia + 7, this);
    m_agenda->setObjectName(u"cxGridAgendaRotina"_s);
    m_agenda->setHorizontalHeaderLabels({u"Código"_s,
                                         u"Tarefa"_s,
                                         u"Hora"_s,
                                         u"Ativo"_s,
                                         u"D"_s,
                                         u"S"_s,
                                         u"T"_s,
                                         u"Q"_s,
                                         u"Q"_s,
                                         u"S"_s,
                                         u"S"_s});
    m_agenda->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_agenda->verticalHeader()->hide();
    detail::fitCaptions(m_agenda, true);
    // setItem in loadAgenda also emits itemChanged, so the m_loading guard is what keeps a reload
    // from saving each cell it writes.
    connect(m_agenda, &QTableWidget::itemChanged, this, [this](QTableWidgetItem *item) {
        if (!m_loading)
            agendaItemChanged(item->row());
    });
    auto *agendaBox = new QVBoxLayout;
    agendaBox->addWidget(m_agenda, 1);
    auto *excluir = new QPushButton(u"Excluir"_s, this);
    excluir->setObjectName(u"btnExcluirAgenda"_s);
    connect(excluir, &QPushButton::clicked, this, &TarefasPage::excluirSelecionadas);
    agendaBox->addWidget(excluir, 0, Qt::AlignLeft);
    top->addLayout(agendaBox, 1);

    auto *gerar = new QGroupBox(u"Gerar Agendamento de Tarefas"_s, this);
    gerar->setObjectName(u"grpGerarAgendamento"_s);
    auto *g = new QGridLayout(gerar);
    m_gerarRotinas = new QComboBox(gerar);
    m_gerarRotinas->setObjectName(u"cbbGerarRotinas"_s);
    m_hora = new QTimeEdit(gerar);
    m_hora->setObjectName(u"edtHora"_s);
    m_hora->setDisplayFormat(u"HH:mm"_s);
    m_todosDias = new QCheckBox(u"Todos os Dias"_s, gerar);
    m_todosDias->setObjectName(u"CkBTodosDias"_s);
    m_cadaHora = new QCheckBox(u"A cada uma hora (de 0h às 23h)"_s, gerar);
    m_cadaHora->setObjectName(u"ckbHora"_s);
    g->addWidget(new QLabel(u"Tarefa"_s, gerar), 0, 0);
    g->addWidget(m_gerarRotinas, 0, 1, 1, 3);
    g->addWidget(new QLabel(u"Hora"_s, gerar), 1, 0);
    g->addWidget(m_hora, 1, 1);
    g->addWidget(m_todosDias, 2, 0, 1, 2);
    g->addWidget(m_cadaHora, 2, 2, 1, 2);
    const std::array<std::pair<QString, QString>, 7> dias = {{{u"ckbDom"_s, u"Domingo"_s},
                                                              {u"ckbSeg"_s, u"Segunda"_s},
                                                              {u"ckbTer"_s, u"Terça"_s},
                                                              {u"ckbQua"_s, u"Quarta"_s},
                                                              {u"ckbQui"_s, u"Quinta"_s},
                                                              {u"ckbSex"_s, u"Sexta"_s},
                                                              {u"ckbSab"_s, u"Sábado"_s}}};
    // Four boxes per grid row: with i / 4 and i % 4, Domingo to Quarta (0–3) go on row 3 and
    // Quinta to Sábado (4–6) on row 4, so Sábado (i = 6) lands at row 4, column 2; Criar takes row
    // 5, column 3.
    for (size_t i = 0; i < dias.size(); ++i) {
        m_dias[i] = new QCheckBox(dias[i].second, gerar);
        m_dias[i]->setObjectName(dias[i].first);
        g->addWidget(m_dias[i], 3 + int(i) / 4, int(i) % 4);
    }
    auto *criar = new QPushButton(u"Criar"_s, gerar);
    criar->setObjectName(u"btnGerarAgendaRotina"_s);
    g->addWidget(criar, 5, 3);
    connect(criar, &QPushButton::clicked, this, &TarefasPage::btnGerarAgendaRotinaClick);
    // Checking "Todos os Dias" checks every day; unchecking it changes nothing.
    connect(m_todosDias, &QCheckBox::clicked, this, [this](bool on) {
        if (on) {
            for (QCheckBox *box : m_dias)
                box->setChecked(true);
        }
    });
    // With the hourly option on, the single hour is not used by btnGerarAgendaRotinaClick, so the
    // field is disabled rather than left to mislead.
    connect(m_cadaHora, &QCheckBox::toggled, m_hora, [this](bool on) { m_hora->setEnabled(!on); });
    top->addWidget(gerar);
    layout->addLayout(top, 1);

    auto *filtro = new QGroupBox(u"Filtrar Histórico"_s, this);
    filtro->setObjectName(u"grpFiltrarHistorico"_s);
    auto *f = new QHBoxLayout(filtro);
    m_rotina = new QComboBox(filtro);
    m_rotina->setObjectName(u"cbbRotina"_s);
    m_status = new QComboBox(filtro);
    m_status->setObjectName(u"cbbStatus"_s);
    m_status->addItems({u"0 - Em Espera"_s,
                        u"1 - Em Execução"_s,
                        u"2 - Finalizado"_s,
                        u"3 - Erro"_s,
                        u"4 - Todos "_s});
    // The history starts unfiltered by status, and both dates start on today.
    m_status->setCurrentIndex(4);
    m_inicio = new QDateEdit(QDate::currentDate(), filtro);
    m_inicio->setObjectName(u"edtDTrotinaINI"_s);
    m_inicio->setCalendarPopup(true);
    m_fim = new QDateEdit(QDate::currentDate(), filtro);
    m_fim->setObjectName(u"edtDTrotinaFIM"_s);
    m_fim->setCalendarPopup(true);
    auto *filtrar = new QPushButton(u"Filtrar"_s, filtro);
    filtrar->setObjectName(u"btnFiltrar"_s);
    connect(filtrar, &QPushButton::clicked, this, &TarefasPage::FiltrarHistoricoRotinas);
    f->addWidget(new QLabel(u"Tarefa"_s, filtro));
    f->addWidget(m_rotina, 1);
    f->addWidget(new QLabel(u"Status"_s, filtro));
    f->addWidget(m_status);
    f->addWidget(new QLabel(u"Data Inicio"_s, filtro));
    f->addWidget(m_inicio);
    f->addWidget(new QLabel(u"Data Fim"_s, filtro));
    f->addWidget(m_fim);
    f->addWidget(filtrar);
    layout->addWidget(filtro);

    m_runs = new QTableWidget(0, 10, this);
    m_runs->setObjectName(u"cxGridListaRotinaAgendada"_s);
    m_runs->setHorizontalHeaderLabels({u"Agenda"_s,
                                       u"Código"_s,
                                       u"Tarefa"_s,
                                       u"Empresa"_s,
                                       u"Filial"_s,
                                       u"Status"_s,
                                       u"Data"_s,
                                       u"Hora"_s,
                                       u"Data/Hora Conclusão"_s,
                                       u"Mensagem"_s});
    m_runs->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_runs->verticalHeader()->hide();
    m_runs->horizontalHeader()->setStretchLastSection(true);
    detail::fitCaptions(m_runs);
    layout->addWidget(m_runs, 1);

    // The catalogue: an empty first item of the filter means every routine.
    m_rotina->addItem(QString(), 0);
    // Both combos keep the routine code as item data; m_rotina is one item longer because of its
    // leading blank item with data 0.
    for (const scheduler::RoutineInfo &routine : scheduler::rotinasPadrao()) {
        const QString text = u"%1 - %2"_s.arg(routine.codigo).arg(routine.descricao);
        m_gerarRotinas->addItem(text, routine.codigo);
        m_rotina->addItem(text, routine.codigo);
    }
    // No routine is preselected, so Criar shows "Selecione uma Tarefa" until the user picks one.
    m_gerarRotinas->setCurrentIndex(-1);
}

// Reloads every time the tab becomes visible, so the grids reflect whatever was written while the
// tab was hidden.
void TarefasPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    refresh();
}

// A linear search of the built-in catalogue; a code missing from it is shown as its number, so
// routine 42 would read "42".
QString TarefasPage::routineName(int code) const
{
    for (const scheduler::RoutineInfo &routine : scheduler::rotinasPadrao()) {
        if (routine.codigo == code)
            return routine.descricao;
    }
    return QString::number(code);
}

void TarefasPage::refresh()
{
    loadAgenda();
    FiltrarHistoricoRotinas();
}

// On a read error the message is shown and the grid keeps its previous rows.
void TarefasPage::loadAgenda()
{
    if (!m_db)
        return;
    auto entries = scheduler::listAgenda(*m_db);
    if (!entries) {
        m_messages.MensagemErro(entries.error());
        return;
    }
    // Set before the rows are cleared and written, and reset only after the last cell, because
    // each setItem emits itemChanged.
    m_loading = true;
    m_agenda->setRowCount(0);
    for (const scheduler::AgendaEntry &entry : *entries) {
        const int row = m_agenda->rowCount();
        m_agenda->insertRow(row);
        auto *codigo = readOnly(QString::number(entry.codigo));
        // The routine code is kept out of sight in the code cell, since the Tarefa column holds
        // only its name and agendaItemChanged needs the code to save the row.
        codigo->setData(Qt::UserRole, entry.codigoRotina);
        m_agenda->setItem(row, ColCodigo, codigo);
        m_agenda->setItem(row, ColTarefa, readOnly(routineName(entry.codigoRotina)));
        m_agenda->setItem(row, ColHora, new QTableWidgetItem(entry.hora.toString(u"HH:mm"_s)));
        m_agenda->setItem(row, ColAtivo, checkItem(entry.ativo));
        for (int d = 0; d < 7; ++d)
            m_agenda->setItem(row, ColPrimeiroDia + d, checkItem(entry.dias[size_t(d)]));
    }
    m_agenda->resizeColumnToContents(ColTarefa);
    m_agenda->resizeColumnToContents(ColHora);
    m_loading = false;
}

// Saves the entire row rather than the cell that changed, so the code, routine, hour, active flag
// and all seven days are sent together.
void TarefasPage::agendaItemChanged(int row)
{
    if (!m_db)
        return;
    scheduler::AgendaEntry entry;
    entry.codigo = m_agenda->item(row, ColCodigo)->text().toInt();
    entry.codigoRotina = m_agenda->item(row, ColCodigo)->data(Qt::UserRole).toInt();
    // "H:mm" accepts an hour with one or two digits, so "7:30" is read; a bare "7" fails here and
    // the "H" pattern below reads it as 07:00.
    entry.hora = QTime::fromString(m_agenda->item(row, ColHora)->text().trimmed(), u"H:mm"_s);
    if (!entry.hora.isValid())
        entry.hora = QTime::fromString(m_agenda->item(row, ColHora)->text().trimmed(), u"H"_s);
    if (!entry.hora.isValid()) {
        m_messages.MensagemAlerta(u"Hora inválida: "_s + m_agenda->item(row, ColHora)->text());
        // The reload puts the stored hour back into the cell the user typed over, so the grid
        // never shows an hour that was not saved.
        loadAgenda();
        return;
    }
    entry.ativo = m_agenda->item(row, ColAtivo)->checkState() == Qt::Checked;
    for (int d = 0; d < 7; ++d)
        entry.dias[size_t(d)] = m_agenda->item(row, ColPrimeiroDia + d)->checkState()
                                == Qt::Checked;
    if (auto saved = scheduler::updateAgendaEntry(*m_db, entry); !saved)
        m_messages.MensagemErro(saved.error());
    // Reloads whether or not the save worked, so after a failure the row shows the database again
    // rather than the rejected edit.
    loadAgenda();
}

// Checks a routine is chosen before checking the connection. The days are copied as ticked, and a
// set with none ticked is not refused here.
void TarefasPage::btnGerarAgendaRotinaClick()
{
    if (m_gerarRotinas->currentIndex() < 0 || m_gerarRotinas->currentText().isEmpty()) {
        m_messages.MensagemAlerta(u"Selecione uma Tarefa"_s);
        return;
    }
    if (!m_db) {
        m_messages.MensagemErro(u"Banco de dados não conectado."_s);
        return;
    }
    scheduler::AgendaEntry entry;
    entry.codigoRotina = m_gerarRotinas->currentData().toInt();
    entry.ativo = true;
    for (size_t d = 0; d < 7; ++d)
        entry.dias[d] = m_dias[d]->isChecked();
    QList<QTime> hours;
    // The hourly option makes 24 entries, 00:00 to 23:00, all with the same routine and days;
    // otherwise one entry at the chosen hour.
    if (m_cadaHora->isChecked()) {
        for (int h = 0; h < 24; ++h)
            hours << QTime(h, 0);
    } else {
        hours << m_hora->time();
    }
    // An error ends the command at that hour; the entries made before it stay.
    bool created = false;
    for (const QTime &hour : hours) {
        entry.hora = hour;
        if (auto added = scheduler::addAgendaEntry(*m_db, entry); !added) {
            m_messages.MensagemErro(added.error());
            break;
        }
        created = true;
    }
    // Reloads even after a failure, so entries already added before the error appear.
    loadAgenda();
    // The notice is looked up only when at least one entry was added and settings were given; an
    // empty notice means there is nothing to warn about.
    if (created && m_settings) {
        const auto flags = config::StartupFlags::take(*m_settings);
        const QString notice = scheduler::agendaNotice(entry.codigoRotina,
                                                       flags.rotinaAutomatica,
                                                       flags.rotinaConsultaDestAutomatica);
        if (!notice.isEmpty())
            m_messages.MensagemAlerta(notice);
    }
}

void TarefasPage::excluirSelecionadas()
{
    if (!m_db)
        return;
    // std::set keeps one index per row in ascending order, and its size is the count in the
    // question.
    std::set<int> rows;
    for (const QModelIndex &index : m_agenda->selectionModel()->selectedRows())
        rows.insert(index.row());
    if (rows.empty())
        return;
    if (!m_messages.MensagemPergunta(u"Excluir %1 tarefa(s) da agenda? As execuções ainda em "
                                     u"espera serão canceladas."_s.arg(rows.size()),
                                     false))
        return;
    // Codes are read from the grid before any reload, so the row indices stay valid through the
    // loop. The first failure stops the loop, and refresh then shows which entries remain.
    for (int row : rows) {
        const int codigo = m_agenda->item(row, ColCodigo)->text().toInt();
        if (auto removed = scheduler::deleteAgendaEntry(*m_db, codigo); !removed) {
            m_messages.MensagemErro(removed.error());
            break;
        }
    }
    // refresh rather than loadAgenda, since deleting an entry can change the history as well.
    refresh();
}

void TarefasPage::FiltrarHistoricoRotinas()
{
    if (!m_db)
        return;
    scheduler::RunFilter filter{.from = m_inicio->date(),
                                .to = m_fim->date(),
                                .routine = m_rotina->currentData().toInt(),
                                .status = m_status->currentIndex() == 4 ? -1
                                                                        : m_status->currentIndex()};
    auto runs = scheduler::listRuns(*m_db, filter);
    if (!runs) {
        m_messages.MensagemErro(runs.error());
        return;
    }
    // The grid is cleared only after the query succeeds, so a failed filter leaves the previous
    // results on screen.
    m_runs->setRowCount(0);
    for (const scheduler::RunRow &run : *runs) {
        const int row = m_runs->rowCount();
        m_runs->insertRow(row);
        // Ten cells in the order of the ten headers; the completion cell stays empty while
        // run.conclusao is invalid.
        const QStringList cells = {QString::number(run.agenda),
                                   QString::number(run.codigo),
                                   routineName(run.routine),
                                   QString::number(run.branch.codigoEmpresa),
                                   QString::number(run.branch.codigo),
                                   scheduler::runStatusText(run.status),
                                   run.data.date().toString(u"dd/MM/yyyy"_s),
                                   run.data.time().toString(u"HH:mm:ss"_s),
                                   run.conclusao.isValid()
                                       ? run.conclusao.toString(u"dd/MM/yyyy HH:mm:ss"_s)
                                       : QString(),
                                   run.mensagem};
        for (int c = 0; c < cells.size(); ++c)
            m_runs->setItem(row, c, new QTableWidgetItem(cells.at(c)));
    }
}

} // namespace gui
