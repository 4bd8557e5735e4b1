#pragma once

// The "Tarefas" tab: the weekly agenda of routines (create, edit in place, delete), and the
// history of the runs made from it with its filter. A thin page over scheduler/agenda.h.

#include <QWidget>

#include <array>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QTableWidget;
class QTimeEdit;

namespace common {
class Messages;
}
namespace config {
class Settings;
}
namespace db {
class Database;
}

namespace gui {

class TarefasPage final : public QWidget
{
    Q_OBJECT

public:
    // `database` may be null (not connected): the page then stays empty.
    TarefasPage(db::Database *database, common::Messages &messages, QWidget *parent = nullptr);

    // The settings "Criar" checks to tell the user when the new entries would not run; none: not
    // checked.
    void setSettings(const config::Settings *settings) { m_settings = settings; }

    // Reads the agenda again and filters the history.
    void refresh();
    // "Criar": one entry, or one per hour with "A cada uma hora (de 0h às 23h)".
    void btnGerarAgendaRotinaClick();
    // Deletes the selected agenda entries after asking.
    void excluirSelecionadas();
    // "Filtrar".
    void FiltrarHistoricoRotinas();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void loadAgenda();
    void agendaItemChanged(int row);
    QString routineName(int code) const;

    db::Database *m_db;
    const config::Settings *m_settings = nullptr;
    common::Messages &m_messages;
    QTableWidget *m_agenda = nullptr;
    QTableWidget *m_runs = nullptr;
    QComboBox *m_gerarRotinas = nullptr;
    QTimeEdit *m_hora = nullptr;
    QCheckBox *m_todosDias = nullptr;
    QCheckBox *m_cadaHora = nullptr;
    std::array<QCheckBox *, 7> m_dias = {};
    QComboBox *m_rotina = nullptr;
    QComboBox *m_status = nullptr;
    QDateEdit *m_inicio = nullptr;
    QDateEdit *m_fim = nullptr;
    bool m_loading = false;
};

} // namespace gui
