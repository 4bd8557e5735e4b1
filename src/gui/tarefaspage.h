#pragma once

#include <QDate>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QTableView;
class QTimeEdit;

namespace gui {

class CommandBoard;

// The "Tarefas" tab: the agenda of routines and the history of their runs.
class TarefasPage final : public QWidget
{
    Q_OBJECT

public:
    TarefasPage(CommandBoard &commands, QWidget *parent = nullptr);

    void iniciar(const QDate &hoje);

private:
    QTableView *m_cxGridAgendaRotina = nullptr;
    QComboBox *m_cbbGerarRotinas = nullptr;
    QTimeEdit *m_edtHora = nullptr;
    QCheckBox *m_ckbTodosDias = nullptr;
    QCheckBox *m_ckbHora = nullptr;
    QList<QCheckBox *> m_dias;
    QComboBox *m_cbbRotina = nullptr;
    QComboBox *m_cbbStatus = nullptr;
    QDateEdit *m_edtDTrotinaINI = nullptr;
    QDateEdit *m_edtDTrotinaFIM = nullptr;
    QTableView *m_cxGridListaRotinaAgendada = nullptr;
};

} // namespace gui
