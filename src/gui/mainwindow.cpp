/*
 * Implements the main window: a company panel above a tab widget of pages that share one
 * CommandBoard, a tray icon with a menu, and three timers whose work is supplied through
 * setTimerHandlers. The constructor only builds and connects. FormCreate loads settings, presets
 * dates and starts or stops the timers by the start-up flags; with a database, it also starts the
 * task runner, binds the pages' commands and loads the lists. exibirInicial chooses between shown,
 * minimized and tray-only, and FormShow runs once to seed the routine table.
 */
#include "gui/mainwindow.h"

#include "common/logger.h"
#include "common/messages.h"
#include "gui/auditoriapage.h"
#include "gui/commandboard.h"
#include "gui/companypanel.h"
#include "gui/consultapage.h"
#include "gui/documentospage.h"
#include "gui/listanotaspage.h"
#include "gui/settingspage.h"
#include "gui/smallforms.h"
#include "gui/tarefaspage.h"
#include "gui/taskrunner.h"
#include "scheduler/routinecatalog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindowStateChangeEvent>

using namespace Qt::StringLiterals;

namespace gui {

namespace {

// QTimer intervals in milliseconds: 10 s and 60 s, and for the status timer 20 s for the first
// pass, then one hour.
constexpr int INTERVALO_EXECUTA_ROTINA = 10000;
constexpr int INTERVALO_VERIFICA_ROTINAS = 60000;
constexpr int PRIMEIRO_ALTERA_STATUS_ERRO = 20000;
constexpr int INTERVALO_ALTERA_STATUS_ERRO = 3600000;

// Creates the timer stopped; FormCreate decides whether it starts.
QTimer *novoTimer(QObject *parent, const QString &name, int interval)
{
    auto *timer = new QTimer(parent);
    timer->setObjectName(name);
    timer->setInterval(interval);
    return timer;
}

} // namespace

F_Principal::F_Principal(const Context &context, QWidget *parent)
    : QMainWindow(parent)
    , m_ctx(context)
{
    // Both pointers are dereferenced below; the check only acts in debug builds.
    Q_ASSERT(m_ctx.environment && m_ctx.messages);
    jobs::JobEnvironment &env = *m_ctx.environment;
    common::Messages &messages = *m_ctx.messages;
    setObjectName(u"TF_Principal"_s);
    setWindowTitle(u"Quillon por Norvane"_s);
    setMinimumSize(1000, 700);
    // Held by unique_ptr with no Qt parent, so the destructor controls when it goes away.
    m_commands = std::make_unique<CommandBoard>(env, messages, nullptr);

    auto *central = new QWidget(this);
    central->setObjectName(u"pnlPrincipal"_s);
    auto *layout = new QVBoxLayout(central);
    m_company = new CompanyPanel(env, messages, *m_commands, central);
    layout->addWidget(m_company);

    m_cxPageControl1 = new QTabWidget(central);
    m_cxPageControl1->setObjectName(u"cxPageControl1"_s);
    // Pages are made without a parent; addTab reparents them into the tab widget.
    m_consulta = new ConsultaPage(env, messages, *m_commands, *m_company);
    // The agenda and its history: a page of its own over the scheduler.
    m_tarefasPage = new TarefasPage(env.database(), messages);
    m_tarefasPage->setSettings(&env.settings());
    m_documentos = new DocumentosPage(env, messages, *m_commands, *m_company);
    m_auditoria = new AuditoriaPage(env, messages, *m_commands, *m_company);
    m_settings = new SettingsPage(env, messages, *m_commands);
    m_listaNotas = new ListaNotasPage(env, messages, *m_commands, *m_company);
    m_cxPageControl1->addTab(m_consulta, u"Consulta"_s);
    m_cxPageControl1->addTab(m_tarefasPage, u"Tarefas"_s);
    m_cxPageControl1->addTab(m_documentos, u"Documentos"_s);
    m_cxPageControl1->addTab(m_auditoria, u"Auditoria"_s);
    m_cxPageControl1->addTab(m_settings, u"Configurações Gerais"_s);
    // Added last with no caption and disabled, so it cannot be opened, yet atualizarListas still
    // refreshes it.
    const int listaNotas = m_cxPageControl1->addTab(m_listaNotas, QString());
    m_cxPageControl1->setTabEnabled(listaNotas, false);
    layout->addWidget(m_cxPageControl1, 1);
    setCentralWidget(central);

    connect(m_cxPageControl1, &QTabWidget::currentChanged, this, &F_Principal::abaAlterada);
    connect(m_company, &CompanyPanel::empresaChanged, this, &F_Principal::empresaChanged);
    connect(m_company,
            &CompanyPanel::empresaSelecionadaChanged,
            this,
            &F_Principal::atualizarListas);
    connect(m_settings, &SettingsPage::proxyChanged, this, &F_Principal::proxyChanged);
    connect(m_settings, &SettingsPage::usarHttpsChanged, this, [this](bool on) {
        // Not stored: the downloads of this session hand it to the captcha library.
        m_ctx.environment->setCaptchaHttps(on);
        Q_EMIT usarHttpsChanged(on);
    });
    connect(m_settings, &SettingsPage::ftpSettingsChanged, this, &F_Principal::ftpSettingsChanged);
    connect(m_settings, &SettingsPage::pastaXmlChanged, this, &F_Principal::pastaXmlChanged);
    connect(m_settings,
            &SettingsPage::naoCadNotaTranspChanged,
            m_consulta,
            &ConsultaPage::setNaoCadNotaTransp);
    // The board asks the settings page for the shown XML folder each time it needs it.
    m_commands->setPastaXmlShown([this] { return m_settings->pastaXmlMostrada(); });

    m_timerExecutaRotina = novoTimer(this, u"TimerExecutaRotina"_s, INTERVALO_EXECUTA_ROTINA);
    m_timerVerificaRotinasCriadas = novoTimer(this,
                                              u"TimerVerificaRotinasCriadas"_s,
                                              INTERVALO_VERIFICA_ROTINAS);
    m_timerAlteraStatusErro = novoTimer(this,
                                        u"TimerAlteraStatusErro"_s,
                                        PRIMEIRO_ALTERA_STATUS_ERRO);
    connect(m_timerExecutaRotina, &QTimer::timeout, this, [this] {
        // Until setTimerHandlers is called, a timeout does nothing.
        if (m_onExecutaRotina)
            m_onExecutaRotina();
    });
    connect(m_timerVerificaRotinasCriadas, &QTimer::timeout, this, [this] {
        if (m_onVerificaRotinasCriadas)
            m_onVerificaRotinasCriadas();
    });
    connect(m_timerAlteraStatusErro, &QTimer::timeout, this, [this] {
        // The first pass comes soon after start, then once an hour.
        m_timerAlteraStatusErro->setInterval(INTERVALO_ALTERA_STATUS_ERRO);
        if (m_onAlteraStatusErro)
            m_onAlteraStatusErro();
    });
    montarBandeja();
    resize(1100, 760);
}

F_Principal::~F_Principal()
{
    // Running work ends (cancelled) before any control it reports to goes away.
    m_commands.reset();
}

// A negative position inserts before the list tab. Example: with six tabs and the list at index 5,
// the new page takes index 5 and the list moves to 6.
int F_Principal::addPage(QWidget *page, const QString &caption, int position)
{
    // The hidden list tab stays last.
    const int before = position >= 0 ? position : m_cxPageControl1->indexOf(m_listaNotas);
    return m_cxPageControl1->insertTab(before, page, caption);
}

void F_Principal::montarBandeja()
{
    // Created here but shown only in automatic mode.
    m_trayIcon1 = new QSystemTrayIcon(this);
    m_trayIcon1->setObjectName(u"TrayIcon1"_s);
    m_trayIcon1->setIcon(
        QIcon::fromTheme(u"folder-download"_s, style()->standardIcon(QStyle::SP_DriveNetIcon)));
    m_trayIcon1->setToolTip(u"Download de XML"_s);
    auto *menu = new QMenu(this);
    menu->setObjectName(u"PopupMenuBandeja"_s);
    QAction *abrir = menu->addAction(u"Abrir"_s);
    abrir->setObjectName(u"mnuAbrir"_s);
    QAction *minimizar = menu->addAction(u"Minimizar"_s);
    minimizar->setObjectName(u"mnuMinimizar"_s);
    m_trayIcon1->setContextMenu(menu);
    const auto restaurar = [this] {
        showNormal();
        raise();
        activateWindow();
    };
    connect(abrir, &QAction::triggered, this, restaurar);
    connect(minimizar, &QAction::triggered, this, &QWidget::showMinimized);
    connect(m_trayIcon1,
            &QSystemTrayIcon::activated,
            this,
            [restaurar](QSystemTrayIcon::ActivationReason reason) {
                // Only a double-click restores; other activations are ignored.
                if (reason == QSystemTrayIcon::DoubleClick)
                    restaurar();
            });
}

void F_Principal::FormCreate()
{
    // Settings are loaded before the pages are preset and bound, so they start from stored values.
    CarregarConfiguracoes();

    m_cxPageControl1->setCurrentIndex(0);
    const QDate hoje = QDate::currentDate();
    m_consulta->iniciar(hoje);
    m_auditoria->iniciar(hoje);
    m_listaNotas->iniciar(hoje);

    const config::StartupFlags &startFlags = m_ctx.environment->flags();
    common::Logger &log = m_ctx.environment->log();
    const QList<QTimer *> timers = {m_timerExecutaRotina,
                                    m_timerVerificaRotinasCriadas,
                                    m_timerAlteraStatusErro};
    // In automatic mode all three timers start, and the tray icon is shown only when no service is
    // used and a tray exists; otherwise all three timers are stopped.
    if (startFlags.rotinaAutomatica) {
        log.GravarLog(u"Iniciando sistema com \"Rotina Automatica\""_s
                      + (startFlags.usarServico ? u" Usando Serviço"_s : QString()));
        if (!startFlags.usarServico && QSystemTrayIcon::isSystemTrayAvailable()) {
            m_trayIcon1->show();
            m_trayIcon1->showMessage(u"Download de XML"_s,
                                     u"Sistema Iniciado."_s,
                                     QSystemTrayIcon::Information,
                                     6000);
        }
        for (QTimer *timer : timers)
            timer->start();
        log.GravarLog(u"Rotina Automatica parametrizada"_s);
    } else {
        for (QTimer *timer : timers)
            timer->stop();
    }

    // Without a database no commands are bound and no lists are loaded; the runner is started
    // before the bindings. Certificates are listed in both cases.
    if (m_ctx.environment->database()) {
        m_commands->startRunner();
        m_company->ligarComandos();
        m_consulta->ligarComandos();
        m_documentos->ligarComandos();
        m_auditoria->ligarComandos();
        m_settings->ligarComandos();
        m_listaNotas->ligarComandos();
        m_company->carregarEmpresas();
        atualizarListas();
    }
    m_company->listarCertificados();
}

void F_Principal::CarregarConfiguracoes()
{
    m_settings->CarregarConfiguracoes(carregando());
    m_auditoria->CarregarConfiguracoes();
    // Seeds the current value; later changes arrive through naoCadNotaTranspChanged.
    m_consulta->setNaoCadNotaTransp(m_settings->naoCadNotaTransp());
}

// Run at start-up and on every change of the selected company.
void F_Principal::atualizarListas()
{
    m_consulta->AtualizarListaChaves();
    m_listaNotas->AtualizarListaDestinadas();
    m_documentos->AtualizarListaDocumentos();
}

void F_Principal::carregarEmpresas()
{
    m_company->carregarEmpresas();
}

const std::optional<companies::Branch> &F_Principal::empresaSelecionada() const
{
    return m_company->empresaSelecionada();
}

QComboBox *F_Principal::cbbEmpresa() const
{
    return m_company->cbbEmpresa();
}

QComboBox *F_Principal::cbbCertificados() const
{
    return m_company->cbbCertificados();
}

QTableView *F_Principal::gridListaChaveAcesso() const
{
    return m_consulta->gridListaChaveAcesso();
}

distribution::KeyListModel *F_Principal::keyListModel() const
{
    return m_consulta->keyListModel();
}

TaskRunner *F_Principal::tarefas() const
{
    return m_commands->runner();
}

// Outside automatic mode the window is shown, and showEvent runs FormShow. With a service, or
// without a tray, it starts minimized. Otherwise it stays hidden, so FormShow is called directly.
void F_Principal::exibirInicial()
{
    if (!m_ctx.environment->flags().rotinaAutomatica) {
        show();
        return;
    }
    if (m_ctx.environment->flags().usarServico || !QSystemTrayIcon::isSystemTrayAvailable()) {
        showMinimized();
        return;
    }
    // In the tray: the window stays hidden until "Abrir", but its start-up work is done now.
    FormShow();
}

void F_Principal::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    FormShow();
}

void F_Principal::FormShow()
{
    // One-shot: later shows, such as restoring from the tray, skip the seeding.
    if (m_exibida)
        return;
    m_exibida = true;
    if (!m_ctx.environment->database())
        return;
    // An error goes to the message dialog; added routines are only counted in the log.
    auto seeded = scheduler::PreencherTabRotina(*m_ctx.environment->database());
    if (!seeded)
        m_ctx.messages->MensagemErro(seeded.error());
    else if (!seeded->isEmpty())
        m_ctx.environment->log().GravarLog(
            u"Rotinas incluídas em TABROTINA: %1"_s.arg(seeded->size()));
}

void F_Principal::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    // Acts only when the window has just been minimized, in automatic mode, without a service and
    // with a tray available.
    if (event->type() != QEvent::WindowStateChange || !isMinimized())
        return;
    if (!m_ctx.environment->flags().rotinaAutomatica || m_ctx.environment->flags().usarServico
        || !QSystemTrayIcon::isSystemTrayAvailable())
        return;
    // Hidden in the tray, the automatic routine keeps working.
    QTimer::singleShot(0, this, [this] {
        hide();
        m_trayIcon1->show();
        m_trayIcon1->showMessage(u"Download de XML"_s,
                                 u"O Sistema continua trabalhando..."_s,
                                 QSystemTrayIcon::Information,
                                 6000);
    });
}

void F_Principal::abaAlterada(int index)
{
    QWidget *page = m_cxPageControl1->widget(index);
    // The documents list is refreshed on every visit to its tab.
    if (page == m_documentos) {
        m_documentos->AtualizarListaDocumentos();
        return;
    }
    if (page != m_tarefasPage)
        return;
    // Warns on each opening of the tasks tab while the automatic routine is on but automatic query
    // and download are off.
    if (m_settings->rotinaAutomatica() && !m_settings->consultaDownloadAutomatico())
        m_ctx.messages->MensagemAlerta(
            u"A T E N Ç Ã O\r\rO Sistema não realizará as tarefas agendadas de:\rConsulta e "
            u"Download de Documentos\r\r\rPara configurar Rotinas Automáticas de Consulta e "
            u"Download:\rConsulta>Configurações>Consulta e Download Automáticos."_s);
}

bool F_Principal::setCommand(const QString &buttonName, std::function<void()> handler)
{
    // Returns whatever the command board reports for that button name.
    return m_commands->setCommand(buttonName, std::move(handler));
}

QAbstractButton *F_Principal::commandButton(const QString &buttonName) const
{
    return m_commands->button(buttonName);
}

void F_Principal::setTimerHandlers(std::function<void()> executaRotina,
                                   std::function<void()> verificaRotinasCriadas,
                                   std::function<void()> alteraStatusErro)
{
    m_onExecutaRotina = std::move(executaRotina);
    m_onVerificaRotinasCriadas = std::move(verificaRotinasCriadas);
    m_onAlteraStatusErro = std::move(alteraStatusErro);
}

void F_Principal::appendLog(const QString &line)
{
    m_consulta->memoLogs()->appendPlainText(line);
}

F_Carregando *F_Principal::carregando()
{
    // Created on first use with this window as parent, then reused.
    if (!m_carregandoForm)
        m_carregandoForm = new F_Carregando(this);
    return m_carregandoForm;
}

} // namespace gui
