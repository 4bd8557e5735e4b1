#include "gui/mainwindow.h"

#include "common/logger.h"
#include "common/messages.h"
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

constexpr int INTERVALO_EXECUTA_ROTINA = 10000;
constexpr int INTERVALO_VERIFICA_ROTINAS = 60000;
constexpr int PRIMEIRO_ALTERA_STATUS_ERRO = 20000;
constexpr int INTERVALO_ALTERA_STATUS_ERRO = 3600000;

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
    Q_ASSERT(m_ctx.environment && m_ctx.messages);
    setObjectName(u"TF_Principal"_s);
    setWindowTitle(u"Quillon por Norvane"_s);
    setMinimumSize(1000, 700);

    auto *central = new QWidget(this);
    central->setObjectName(u"pnlPrincipal"_s);
    auto *layout = new QVBoxLayout(central);
    auto *topo = new QWidget(central);
    topo->setObjectName(u"pnlTopo"_s);
    montarTopo(topo);
    layout->addWidget(topo);

    m_cxPageControl1 = new QTabWidget(central);
    m_cxPageControl1->setObjectName(u"cxPageControl1"_s);
    m_cxPageControl1->addTab(montarConsulta(), u"Consulta"_s);
    // The agenda and its history: a page of its own over the scheduler.
    m_tbsTarefas = new TarefasPage(database(), *m_ctx.messages);
    m_cxPageControl1->addTab(m_tbsTarefas, u"Tarefas"_s);
    m_cxPageControl1->addTab(montarDocumentos(), u"Documentos"_s);
    m_cxPageControl1->addTab(montarAuditoria(), u"Auditoria"_s);
    m_cxPageControl1->addTab(montarConfiguracoes(), u"Configurações Gerais"_s);
    const int listaNotas = m_cxPageControl1->addTab(montarListaNotas(), QString());
    m_cxPageControl1->setTabEnabled(listaNotas, false);
    layout->addWidget(m_cxPageControl1, 1);
    setCentralWidget(central);

    connect(m_cxPageControl1, &QTabWidget::currentChanged, this, &F_Principal::abaAlterada);
    connect(m_cxPageControl2, &QTabWidget::currentChanged, this, &F_Principal::subAbaAlterada);
    ligarConfiguracoes();
    rdgTipoConsultaClick(0);
    montarEmpresas();
    montarListaChaves();
    montarListas();
    ligarFiltros();

    m_timerExecutaRotina = novoTimer(this, u"TimerExecutaRotina"_s, INTERVALO_EXECUTA_ROTINA);
    m_timerVerificaRotinasCriadas = novoTimer(this,
                                              u"TimerVerificaRotinasCriadas"_s,
                                              INTERVALO_VERIFICA_ROTINAS);
    m_timerAlteraStatusErro = novoTimer(this,
                                        u"TimerAlteraStatusErro"_s,
                                        PRIMEIRO_ALTERA_STATUS_ERRO);
    connect(m_timerExecutaRotina, &QTimer::timeout, this, [this] {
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
    m_tarefas.reset();
}

void F_Principal::montarBandeja()
{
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
                if (reason == QSystemTrayIcon::DoubleClick)
                    restaurar();
            });
}

void F_Principal::FormCreate()
{
    CarregarConfiguracoes();
    m_criando = true;

    m_pgcConsulta->setCurrentIndex(0);
    m_cxPageControl1->setCurrentIndex(0);
    m_cxPageControl2->setCurrentIndex(0);
    m_pgcAuditoria->setCurrentIndex(0);

    const QDate hoje = QDate::currentDate();
    const QString mes = QString::number(hoje.month()).rightJustified(2, u'0');
    const QString ano = QString::number(hoje.year());
    for (const QString &name :
         {u"edtMesIni"_s, u"edtMesFim"_s, u"edtMesIniFiltros"_s, u"edtMesFimFiltros"_s})
        control<QComboBox>(name)->setCurrentText(mes);
    for (const QString &name :
         {u"EdtAnoIni"_s, u"edtAnoFim"_s, u"EdtAnoIniFiltros"_s, u"edtAnoFimFiltros"_s})
        control<QComboBox>(name)->setCurrentText(ano);
    control<QDateEdit>(u"edtDataIni"_s)->setDate(QDate(hoje.year(), hoje.month(), 1));
    control<QDateEdit>(u"edtDatafim"_s)
        ->setDate(QDate(hoje.year(), hoje.month(), hoje.daysInMonth()));
    control<QDateEdit>(u"edtDtEmissaoIni"_s)->setDate(hoje.addDays(-15));
    control<QDateEdit>(u"edtDtEmissaoFim"_s)->setDate(hoje);
    control<QDateEdit>(u"edtDTrotinaINI"_s)->setDate(hoje);
    control<QDateEdit>(u"edtDTrotinaFIM"_s)->setDate(hoje);

    const config::StartupFlags &startFlags = flags();
    const QList<QTimer *> timers = {m_timerExecutaRotina,
                                    m_timerVerificaRotinasCriadas,
                                    m_timerAlteraStatusErro};
    if (startFlags.rotinaAutomatica) {
        activityLog().GravarLog(u"Iniciando sistema com \"Rotina Automatica\""_s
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
        activityLog().GravarLog(u"Rotina Automatica parametrizada"_s);
    } else {
        for (QTimer *timer : timers)
            timer->stop();
    }

    if (database()) {
        ligarComandos();
        carregarEmpresas();
        AtualizarListaChaves();
        AtualizarListaDestinadas();
        AtualizarListaDocumentos();
    }
    listarCertificados();
    m_criando = false;
}

void F_Principal::exibirInicial()
{
    if (!flags().rotinaAutomatica) {
        show();
        return;
    }
    if (flags().usarServico || !QSystemTrayIcon::isSystemTrayAvailable()) {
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
    if (m_exibida)
        return;
    m_exibida = true;
    if (!database())
        return;
    auto seeded = scheduler::PreencherTabRotina(*database());
    if (!seeded)
        m_ctx.messages->MensagemErro(seeded.error());
    else if (!seeded->isEmpty())
        activityLog().GravarLog(u"Rotinas incluídas em TABROTINA: %1"_s.arg(seeded->size()));
}

void F_Principal::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange || !isMinimized())
        return;
    if (!flags().rotinaAutomatica || flags().usarServico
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
    if (m_cxPageControl1->widget(index)->objectName() == u"tbsDocumentos"_s) {
        AtualizarListaDocumentos();
        return;
    }
    if (m_cxPageControl1->widget(index) != m_tbsTarefas)
        return;
    if (m_chkRotinaAutomatica->isChecked() && !m_chkConsultaDownload->isChecked())
        m_ctx.messages->MensagemAlerta(
            u"A T E N Ç Ã O\r\rO Sistema não realizará as tarefas agendadas de:\rConsulta e "
            u"Download de Documentos\r\r\rPara configurar Rotinas Automáticas de Consulta e "
            u"Download:\rConsulta>Configurações>Consulta e Download Automáticos."_s);
}

void F_Principal::subAbaAlterada(int index)
{
    if (m_criando)
        return;
    QWidget *page = m_cxPageControl2->widget(index);
    if (page == m_tbsPrincipal) {
        control<QWidget>(u"edtMesFim"_s)->setFocus();
        control<QWidget>(u"edtMesIni"_s)->setFocus();
    } else if (page == m_tbsFiltros) {
        control<QWidget>(u"edtMesFimFiltros"_s)->setFocus();
        control<QWidget>(u"edtMesIniFiltros"_s)->setFocus();
    }
}

bool F_Principal::setCommand(const QString &buttonName, std::function<void()> handler)
{
    QAbstractButton *button = m_commands.value(buttonName);
    if (!button)
        return false;
    button->disconnect(this);
    connect(button, &QAbstractButton::clicked, this, [handler = std::move(handler)] {
        if (handler)
            handler();
    });
    button->setToolTip(QString());
    button->setEnabled(true);
    return true;
}

QAbstractButton *F_Principal::commandButton(const QString &buttonName) const
{
    return m_commands.value(buttonName);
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
    m_memoLogs->appendPlainText(line);
}

F_Carregando *F_Principal::carregando()
{
    if (!m_carregandoForm)
        m_carregandoForm = new F_Carregando(this);
    return m_carregandoForm;
}

} // namespace gui
