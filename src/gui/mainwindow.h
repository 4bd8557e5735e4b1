#pragma once

#include "companies/branch.h"
#include "jobs/environment.h"

#include <QMainWindow>

#include <functional>
#include <memory>
#include <optional>

class QAbstractButton;
class QComboBox;
class QSystemTrayIcon;
class QTabWidget;
class QTableView;
class QTimer;

namespace common {
class Messages;
}
namespace distribution {
class KeyListModel;
}

namespace gui {

class AuditoriaPage;
class CommandBoard;
class CompanyPanel;
class ConsultaPage;
class DocumentosPage;
class F_Carregando;
class ListaNotasPage;
class SettingsPage;
class TarefasPage;
class TaskRunner;

// The main window: the company panel on top and one page per tab. It holds no command of its
// own; each page wires its commands to jobs of the job layer through the shared command board.
class F_Principal final : public QMainWindow
{
    Q_OBJECT

public:
    struct Context
    {
        // The GUI thread's job environment: the settings, the database attachment (null when
        // start-up could not connect), the activity log, the certificate store and the flags
        // taken at start. Long commands run their jobs in an environment of their own, made on
        // their worker thread from its origin.
        jobs::JobEnvironment *environment = nullptr;
        common::Messages *messages = nullptr;
    };

    explicit F_Principal(const Context &context, QWidget *parent = nullptr);
    ~F_Principal() override;

    // Loads the settings and sets the pages, dates and the automatic routine up.
    void FormCreate();
    // Shows the window as the start-up asks: normally, or minimised / in the tray with the
    // automatic routine. The first show seeds the routine catalogue.
    void exibirInicial();
    void CarregarConfiguracoes();

    // Adds a page as a tab before the hidden list tab (or at `position`); returns its index.
    int addPage(QWidget *page, const QString &caption, int position = -1);

    // --- What later features wire into -------------------------------------------------------
    CommandBoard &commands() const { return *m_commands; }
    // A command button (by object name) becomes enabled and runs `handler` on click. Returns
    // false when there is no such button.
    bool setCommand(const QString &buttonName, std::function<void()> handler);
    QAbstractButton *commandButton(const QString &buttonName) const;
    QTimer *timerExecutaRotina() const { return m_timerExecutaRotina; }
    QTimer *timerVerificaRotinasCriadas() const { return m_timerVerificaRotinasCriadas; }
    QTimer *timerAlteraStatusErro() const { return m_timerAlteraStatusErro; }
    // The timers' work, filled in by the scheduler.
    void setTimerHandlers(std::function<void()> executaRotina,
                          std::function<void()> verificaRotinasCriadas,
                          std::function<void()> alteraStatusErro);
    // A line in the screen log.
    void appendLog(const QString &line);
    F_Carregando *carregando();

    // --- The pages ---------------------------------------------------------------------------
    CompanyPanel *companyPanel() const { return m_company; }
    ConsultaPage *consultaPage() const { return m_consulta; }
    TarefasPage *tarefasPage() const { return m_tarefasPage; }
    DocumentosPage *documentosPage() const { return m_documentos; }
    AuditoriaPage *auditoriaPage() const { return m_auditoria; }
    SettingsPage *settingsPage() const { return m_settings; }
    ListaNotasPage *listaNotasPage() const { return m_listaNotas; }

    // The branch every interactive command acts on; empty until one is chosen in cbbEmpresa.
    const std::optional<companies::Branch> &empresaSelecionada() const;
    QComboBox *cbbEmpresa() const;
    QComboBox *cbbCertificados() const;
    QTableView *gridListaChaveAcesso() const;
    distribution::KeyListModel *keyListModel() const;
    // Long commands run here, off the GUI thread (null without a database).
    TaskRunner *tarefas() const;
    // Reloads the company box, keeping the current choice when it is still listed.
    void carregarEmpresas();

Q_SIGNALS:
    // To the captcha download library: the proxy to use (empty host and port 0: none).
    void proxyChanged(const QString &host, int port, const QString &user, const QString &password);
    void usarHttpsChanged(bool on);
    // The FTP boxes changed: the next upload must reconnect.
    void ftpSettingsChanged();
    void pastaXmlChanged(const QString &folder);
    void empresaChanged(int index);

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void montarBandeja();
    void FormShow();
    void abaAlterada(int index);
    void atualizarListas();

    Context m_ctx;
    bool m_exibida = false;
    std::unique_ptr<CommandBoard> m_commands;

    QTabWidget *m_cxPageControl1 = nullptr;
    CompanyPanel *m_company = nullptr;
    ConsultaPage *m_consulta = nullptr;
    TarefasPage *m_tarefasPage = nullptr;
    DocumentosPage *m_documentos = nullptr;
    AuditoriaPage *m_auditoria = nullptr;
    SettingsPage *m_settings = nullptr;
    ListaNotasPage *m_listaNotas = nullptr;
    QSystemTrayIcon *m_trayIcon1 = nullptr;
    QTimer *m_timerExecutaRotina = nullptr;
    QTimer *m_timerVerificaRotinasCriadas = nullptr;
    QTimer *m_timerAlteraStatusErro = nullptr;
    std::function<void()> m_onExecutaRotina;
    std::function<void()> m_onVerificaRotinasCriadas;
    std::function<void()> m_onAlteraStatusErro;
    F_Carregando *m_carregandoForm = nullptr;
};

} // namespace gui
