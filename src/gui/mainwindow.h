#pragma once

#include "companies/registry.h"
#include "config/settings.h"
#include "distribution/keylist.h"
#include "distribution/keylistmodel.h"
#include "distribution/nsuledger.h"
#include "filing/folderlayout.h"
#include "jobs/environment.h"
#include "jobs/outcome.h"

#include <QGroupBox>
#include <QHash>
#include <QMainWindow>
#include <QPointer>
#include <QSet>

#include <functional>
#include <memory>
#include <optional>

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSystemTrayIcon;
class QTabWidget;
class QTableView;
class QTimer;

namespace common {
class Logger;
class Messages;
} // namespace common
namespace companies {
class CertificateStore;
class EmpresaListModel;
} // namespace companies
namespace db {
class Database;
}

namespace distribution {
class DestinadasListModel;
class DocumentosListModel;
} // namespace distribution

namespace gui {

class F_Carregando;
class TaskRunner;
class frmCadEmpresas;

// A titled group of exclusive choices, read and set by position like the ERP's radio groups.
class RadioGroup final : public QGroupBox
{
    Q_OBJECT

public:
    RadioGroup(const QString &name, const QString &title, const QStringList &items, QWidget *parent);
    int itemIndex() const;
    void setItemIndex(int index); // does not emit itemClicked
    QRadioButton *item(int index) const;
    int count() const { return int(m_items.size()); }

Q_SIGNALS:
    void itemClicked(int index); // a user's choice

private:
    QList<QRadioButton *> m_items;
};

// The main window. It lays out every control under its given name, loads the settings into the
// "Configurações Gerais" tab and writes each change through to Config.ini. Commands that belong
// to other parts of the program stay disabled until they are wired with setCommand().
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

    // --- What later features wire into -------------------------------------------------------
    // A command button (by object name) becomes enabled and runs `handler` on click. Returns
    // false when there is no such button.
    bool setCommand(const QString &buttonName, std::function<void()> handler);
    QAbstractButton *commandButton(const QString &buttonName) const;
    // Any control by its object name.
    template<typename T>
    T *control(const QString &name) const
    {
        return findChild<T *>(name);
    }
    QTableView *gridListaChaveAcesso() const { return m_gridListaChaveAcesso; }
    QComboBox *cbbEmpresa() const { return m_cbbEmpresa; }
    QComboBox *cbbCertificados() const { return m_cbbCertificados; }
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
    // The folder browser of the settings tab.
    QString EscolherPasta(const QString &titulo, const QString &inicial = {});

    // --- Company, key list and the commands over them ----------------------------------------
    // The branch every interactive command acts on; empty until one is chosen in cbbEmpresa.
    const std::optional<companies::Branch> &empresaSelecionada() const { return m_empresa; }
    distribution::KeyListModel *keyListModel() const { return m_keyList; }
    // Long commands run here, off the GUI thread (null without a database).
    TaskRunner *tarefas() const { return m_tarefas.get(); }

    enum class Direcao { ParaFiltros, ParaPrincipal };
    void SincronizarFiltros(Direcao direcao);
    // The key list's filter as the "Consulta" page shows it.
    distribution::KeyListFilter filtroListaChaves() const;
    // Errors go to the message dialog.
    void AtualizarListaChaves();
    void AtualizarListaDestinadas();
    void AtualizarListaDocumentos();

    // Reloads the company box, keeping the current choice when it is still listed.
    void carregarEmpresas();
    // The selected rows of the key grid, in selection order.
    QList<int> linhasSelecionadas() const;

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
    // A command button: disabled (with a hint saying so) until a feature wires it.
    QPushButton *novoComando(QWidget *parent, const QString &name, const QString &caption);
    void montarTopo(QWidget *parent);
    QWidget *montarConsulta();
    QWidget *montarPrincipal();
    QWidget *montarFiltros();
    QWidget *montarConsultaRS();
    QWidget *montarTarefas();
    QWidget *montarDocumentos();
    QWidget *montarAuditoria();
    QWidget *montarConfiguracoes();
    QWidget *montarListaNotas();
    void montarBandeja();
    void ligarConfiguracoes();
    void FormShow();
    void abaAlterada(int index);
    void subAbaAlterada(int index);
    void rdgTipoConsultaClick(int index);
    void gravar(config::Key key, const QString &value);
    void gravarFlag(config::Key key, bool on);
    void gravarProxy();
    void passarProxy();
    void gravarHostDataSnap();
    void testarTCP();

    // mainwindow_empresa.cpp
    void montarEmpresas();
    void empresaEscolhida(int index);
    void SelecionarEmpresa();
    void buscarCertificado();
    void abrirCadastroEmpresas();
    void listarCertificados();
    // mainwindow_chaves.cpp
    void montarListaChaves();
    void montarListas();
    void ligarFiltros();
    void incluirChave(const QString &text);
    void mostrarRodape();
    // mainwindow_consultas.cpp
    void ligarComandos();
    void consultar(distribution::Service service);
    // The check of "Salvar os XMLs em:" shared by the commands that file documents; false
    // after showing "Erro 001".
    bool verificarPastaXml();
    // The key of the chosen branch, which the jobs load again (call only with a choice).
    companies::FilialKey filialSelecionada() const;
    // Long commands are enabled only while none of them runs; the grid and "Atualizar" not while
    // a command works on the selection.
    void ajustarComandos();
    void mostrarProgresso(qint64 done, qint64 total);
    // A long command: `job` runs on a worker thread in an environment of its own, as the command
    // of `botao` (whose caption shows the progress when `legendaComProgresso`); its outcome is
    // told by jobTerminado. False when nothing started.
    using Job = std::function<jobs::Outcome(jobs::JobEnvironment &, const common::Progress &)>;
    bool executarJob(const QString &botao,
                     const QString &descricao,
                     Job job,
                     bool legendaComProgresso);
    void jobTerminado(const QString &botao, const QString &descricao, const jobs::Outcome &outcome);
    // The message dialog the outcome asks for.
    void avisar(const jobs::Outcome &outcome);
    // mainwindow_manifesto.cpp
    void manifestarCiencia();
    void consultarSituacao();

    config::Settings &settings() const { return m_ctx.environment->settings(); }
    common::Logger &activityLog() const { return m_ctx.environment->log(); }
    db::Database *database() const { return m_ctx.environment->database(); }
    companies::CertificateStore &certificates() const { return m_ctx.environment->certificates(); }
    const config::StartupFlags &flags() const { return m_ctx.environment->flags(); }

    Context m_ctx;
    bool m_criando = false;
    bool m_carregando = false; // settings are being put into the controls: nothing is written
    bool m_exibida = false;
    bool m_erroGravacaoMostrado = false;
    QHash<QString, QAbstractButton *> m_commands;

    QTabWidget *m_cxPageControl1 = nullptr;
    QTabWidget *m_cxPageControl2 = nullptr;
    QTabWidget *m_pgcConsulta = nullptr;
    QTabWidget *m_pgcAuditoria = nullptr;
    QWidget *m_tbsTarefas = nullptr;
    QWidget *m_tbsPrincipal = nullptr;
    QWidget *m_tbsFiltros = nullptr;
    QLineEdit *m_editCertSerialNumber = nullptr;
    QComboBox *m_cbbCertificados = nullptr;
    QComboBox *m_cbbEmpresa = nullptr;
    QTableView *m_gridListaChaveAcesso = nullptr;
    QMenu *m_popupMenu1 = nullptr;
    QPlainTextEdit *m_memoLogs = nullptr;
    QProgressBar *m_gauge2 = nullptr;
    QCheckBox *m_chkRotinaAutomatica = nullptr;
    QCheckBox *m_chkConsultaDownload = nullptr;
    QSystemTrayIcon *m_trayIcon1 = nullptr;
    QTimer *m_timerExecutaRotina = nullptr;
    QTimer *m_timerVerificaRotinasCriadas = nullptr;
    QTimer *m_timerAlteraStatusErro = nullptr;
    std::function<void()> m_onExecutaRotina;
    std::function<void()> m_onVerificaRotinasCriadas;
    std::function<void()> m_onAlteraStatusErro;
    F_Carregando *m_carregandoForm = nullptr;

    companies::EmpresaListModel *m_empresas = nullptr;
    std::optional<companies::Branch> m_empresa;
    bool m_recarregandoEmpresas = false;
    QPointer<frmCadEmpresas> m_cadEmpresas;
    distribution::KeyListModel *m_keyList = nullptr;
    distribution::DestinadasListModel *m_destinadas = nullptr;
    distribution::DocumentosListModel *m_documentos = nullptr;
    QLabel *m_rodape = nullptr;
    bool m_sincronizando = false;
    std::unique_ptr<TaskRunner> m_tarefas;
    QSet<QString> m_comandosLongos;     // wired long commands: disabled while one of them runs
    QHash<QString, QString> m_legendas; // their captions, restored after a run
    QString m_botaoProgresso; // the running command's button, whose caption shows the progress
};

} // namespace gui
