/*
 * Shows every user message through one reusable modal form, frmMensagem, and routes the program's
 * messages to it through GuiMessages. A caller runs preparar to load one message's text, picture,
 * buttons and headings, then exibir to show it and get a Resposta. The button handlers store that
 * answer in m_resposta through responder. GuiMessages creates the form on first use and sends each
 * message to the test log, the unattended log or the dialog. The static s_nextAnswer is shared by
 * all forms and lets a preset answer take the place of the next display.
 */
#include "gui/messagedialog.h"

#include "common/messagetext.h"
#include "config/settings.h"
#include "gui/richformat.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMovie>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTextBrowser>
#include <QTextDocument>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace gui {

// Shared by every frmMensagem: setNextAnswer sets it and the next exibir consumes it, on whichever
// form that runs.
std::optional<frmMensagem::Resposta> frmMensagem::s_nextAnswer;

namespace {

// Per-mode texts and icons: the default picture base name, window caption, heading, detail label,
// theme icon name, and the style pixmap used when the theme lacks that icon.
struct ModeInfo
{
    QString figura;
    QString caption;
    QString heading;
    QString detailLabel;
    QString themeIcon;
    QStyle::StandardPixmap fallback;
};

// Returns a reference to a function-local static, so callers may keep it. Modo::Informacao and any
// value outside the four cases both fall through to the information entry.
const ModeInfo &modeInfo(frmMensagem::Modo modo)
{
    static const ModeInfo erro{u"Erro"_s,
                               u"Erro"_s,
                               u"Mensagem de Erro"_s,
                               u"Como Solucionar"_s,
                               u"dialog-error"_s,
                               QStyle::SP_MessageBoxCritical};
    static const ModeInfo alerta{u"Alerta"_s,
                                 u"Atenção"_s,
                                 u"Mensagem de Alerta"_s,
                                 u"Orientações"_s,
                                 u"dialog-warning"_s,
                                 QStyle::SP_MessageBoxWarning};
    static const ModeInfo pergunta{u"Pergunta"_s,
                                   u"Pergunta"_s,
                                   u"Pergunta ao Usuário"_s,
                                   u"Detalhes da Pergunta"_s,
                                   u"dialog-question"_s,
                                   QStyle::SP_MessageBoxQuestion};
    static const ModeInfo informacao{u"Informacao"_s,
                                     u"Informação"_s,
                                     u"Mensagem de Informação"_s,
                                     u"Informações adicionais"_s,
                                     u"dialog-information"_s,
                                     QStyle::SP_MessageBoxInformation};
    switch (modo) {
    case frmMensagem::Modo::Erro:
        return erro;
    case frmMensagem::Modo::Alerta:
        return alerta;
    case frmMensagem::Modo::Pergunta:
        return pergunta;
    case frmMensagem::Modo::Informacao:
        break;
    }
    return informacao;
}

QPushButton *makeButton(QWidget *parent, const QString &name, const QString &text)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(name);
    return button;
}

// A flat, icon-only button that is never auto-default, so Enter on the form stays with the default
// answer button instead of print, copy or help.
QPushButton *makeToolButton(QWidget *parent,
                            const QString &name,
                            const QIcon &icon,
                            const QString &hint)
{
    auto *button = makeButton(parent, name, QString());
    button->setIcon(icon);
    button->setToolTip(hint);
    button->setFlat(true);
    button->setAutoDefault(false);
    return button;
}

} // namespace

// Builds every widget once; preparar later changes only texts, visibility and pictures. The top
// banner and the decorative picture are loaded here, so they stay the same for the life of the
// form.
frmMensagem::frmMensagem(const QString &baseDir, config::Settings *settings, QWidget *parent)
    : QDialog(parent)
    , m_baseDir(baseDir)
    , m_settings(settings)
{
    setObjectName(u"TfrmMensagem"_s);
    setWindowTitle(u"Mensagem"_s);
    // A customised frame keeps only the title hint, and the window stays above others while a
    // message waits.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                   | Qt::WindowStaysOnTopHint);
    setModal(true);

    m_imgTopo = new QLabel(this);
    m_imgTopo->setObjectName(u"imgTopo"_s);
    m_pnlMensagem = new QLabel(this);
    m_pnlMensagem->setObjectName(u"pnlMensagem"_s);
    QFont headingFont = m_pnlMensagem->font();
    headingFont.setBold(true);
    headingFont.setPointSizeF(headingFont.pointSizeF() * 1.4);
    m_pnlMensagem->setFont(headingFont);

    m_figura1 = new QLabel(this);
    m_figura1->setObjectName(u"RxGIFAnimator1"_s);
    m_figura1->setAlignment(Qt::AlignCenter);
    m_figura1->setMinimumSize(64, 64);
    m_figura2 = new QLabel(this);
    m_figura2->setObjectName(u"RxGIFAnimator2"_s);
    m_figura2->setAlignment(Qt::AlignCenter);

    m_memoErro = new QTextEdit(this);
    m_memoErro->setObjectName(u"MemoErro"_s);
    m_memoErro->setReadOnly(true);
    // Starts at the height for a message with no detail; preparar switches between the two
    // heights.
    m_memoErro->setFixedHeight(ALTURA_SEM_DETALHE);
    m_labelSolucao = new QLabel(u"Solução Apresentada"_s, this);
    m_labelSolucao->setObjectName(u"LabelSolucao"_s);
    m_richEditSolucao = new QTextBrowser(this);
    m_richEditSolucao->setObjectName(u"RichEditSolucao"_s);
    // Links are not followed inside the browser. The handler below passes only http, https, ftp
    // and mailto links to the desktop and ignores any other scheme.
    m_richEditSolucao->setOpenLinks(false);
    connect(m_richEditSolucao, &QTextBrowser::anchorClicked, this, [](const QUrl &url) {
        const QString scheme = url.scheme().toLower();
        if (scheme == u"http"_s || scheme == u"https"_s || scheme == u"ftp"_s
            || scheme == u"mailto"_s)
            QDesktopServices::openUrl(url);
    });

    m_btnSim = makeButton(this, u"btnSim"_s, u"&Sim"_s);
    m_btnNao = makeButton(this, u"btnNao"_s, u"&Não"_s);
    m_btnOK = makeButton(this, u"btnOK"_s, u"&OK"_s);
    m_btnOK->setDefault(true);
    m_btnImprimir = makeToolButton(this,
                                   u"btnImprimir"_s,
                                   QIcon::fromTheme(u"document-print"_s,
                                                    style()->standardIcon(QStyle::SP_FileIcon)),
                                   u"Imprimir mensagem"_s);
    m_btnCopiar = makeToolButton(this,
                                 u"btnCopiar"_s,
                                 QIcon::fromTheme(u"edit-copy"_s,
                                                  style()->standardIcon(
                                                      QStyle::SP_FileDialogContentsView)),
                                 u"Copiar mensagem para área de transferência"_s);
    m_btnMaisInformacoes = makeToolButton(this,
                                          u"btnMaisInformacoes"_s,
                                          QIcon::fromTheme(u"help-about"_s,
                                                           style()->standardIcon(
                                                               QStyle::SP_DialogHelpButton)),
                                          u"Mais informações"_s);

    connect(m_btnSim, &QPushButton::clicked, this, [this] { responder(Resposta::Sim); });
    connect(m_btnNao, &QPushButton::clicked, this, [this] { responder(Resposta::Nao); });
    connect(m_btnOK, &QPushButton::clicked, this, [this] { responder(Resposta::OK); });
    connect(m_btnCopiar, &QPushButton::clicked, this, &frmMensagem::copiar);
    connect(m_btnImprimir, &QPushButton::clicked, this, &frmMensagem::imprimir);
    // Does nothing without both a help number above zero and a help callback. Before opening help
    // it moves the form to 100 pixels right of the screen's available left edge and keeps its
    // vertical position.
    connect(m_btnMaisInformacoes, &QPushButton::clicked, this, [this] {
        if (m_numeroAjuda <= 0 || !m_abrirAjuda)
            return;
        if (const QScreen *screen = this->screen())
            move(screen->availableGeometry().left() + 100, y());
        m_abrirAjuda(m_numeroAjuda);
    });
    // The filter lets the keys 1 and 2 answer a question while focus is on any of these widgets;
    // see eventFilter.
    for (QWidget *w : {static_cast<QWidget *>(m_btnSim),
                       static_cast<QWidget *>(m_btnNao),
                       static_cast<QWidget *>(m_btnOK),
                       static_cast<QWidget *>(m_memoErro)})
        w->installEventFilter(this);

    auto *heading = new QHBoxLayout;
    heading->addWidget(m_imgTopo);
    heading->addWidget(m_pnlMensagem, 1);
    auto *pictures = new QVBoxLayout;
    pictures->addWidget(m_figura1);
    pictures->addStretch();
    pictures->addWidget(m_figura2);
    auto *texts = new QVBoxLayout;
    texts->addWidget(m_memoErro);
    texts->addWidget(m_labelSolucao);
    texts->addWidget(m_richEditSolucao, 1);
    auto *body = new QHBoxLayout;
    body->addLayout(pictures);
    body->addLayout(texts, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_btnImprimir);
    buttons->addWidget(m_btnCopiar);
    buttons->addWidget(m_btnMaisInformacoes);
    buttons->addStretch();
    buttons->addWidget(m_btnSim);
    buttons->addWidget(m_btnNao);
    buttons->addWidget(m_btnOK);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(heading);
    layout->addLayout(body, 1);
    layout->addLayout(buttons);
    resize(640, 480);

    const QString topo = QDir(m_baseDir).filePath(u"imgTopo.jpg"_s);
    if (QFileInfo::exists(topo))
        m_imgTopo->setPixmap(QPixmap(topo));
    // The banner label is hidden when imgTopo.jpg is missing or does not load as a pixmap.
    m_imgTopo->setVisible(!m_imgTopo->pixmap().isNull());
    carregarFiguraAlusiva();
}

// Example: with the stored number 3 it tries Alusivo4.gif. If that file is missing, the count
// restarts at 1 with Alusivo1.gif, then Alusivo.gif. The saved number is 1 even when only
// Alusivo.gif exists. Without settings the count starts from 0, so it always tries Alusivo1.gif.
void frmMensagem::carregarFiguraAlusiva()
{
    // A rotating decorative picture: Alusivo<n>.gif, the next one each time the form is made.
    int numero = m_settings ? m_settings->number(config::Key::NumeroFiguraMensagem) : 0;
    ++numero;
    const QDir base(m_baseDir);
    QString file = base.filePath(u"Alusivo%1.gif"_s.arg(numero));
    if (!QFileInfo::exists(file)) {
        numero = 1;
        file = base.filePath(u"Alusivo1.gif"_s);
        if (!QFileInfo::exists(file))
            file = base.filePath(u"Alusivo.gif"_s);
    }
    if (m_settings)
        (void) m_settings->setNumber(config::Key::NumeroFiguraMensagem, numero);
    if (QFileInfo::exists(file)) {
        m_movie2 = new QMovie(file, {}, this);
        if (m_movie2->isValid()) {
            m_figura2->setMovie(m_movie2);
            // Jumping to the first frame shows the picture before showEvent starts or pauses the
            // movie.
            m_movie2->jumpToFrame(0);
        }
    }
    // Hidden when no file exists or the file is not a valid movie.
    m_figura2->setVisible(m_movie2 && m_movie2->isValid());
}

// Replaces the movie shown in label; the caller's pointer, passed by reference, holds it. The old
// movie is detached from the label before it is deleted, so the label never points at a deleted
// movie. A missing or invalid file leaves movie null and shows the mode's theme icon at 48 by 48
// instead.
void frmMensagem::carregarFigura(QLabel *label, QMovie *&movie, const QString &file, Modo modo)
{
    if (movie) {
        label->setMovie(nullptr);
        delete movie;
        movie = nullptr;
    }
    if (QFileInfo::exists(file)) {
        movie = new QMovie(file, {}, this);
        if (movie->isValid()) {
            label->setMovie(movie);
            movie->jumpToFrame(0);
            return;
        }
        delete movie;
        movie = nullptr;
    }
    // No picture of our own: the theme's icon for the mode.
    const ModeInfo &info = modeInfo(modo);
    const QIcon icon = QIcon::fromTheme(info.themeIcon, style()->standardIcon(info.fallback));
    label->setPixmap(icon.pixmap(48, 48));
}

// Run before each exibir. The previous message's answer, buttons, default button, picture and
// texts are all overwritten here.
void frmMensagem::preparar(
    Modo modo, const QString &texto, const QString &figura, const QString &titulo, int numeroAjuda)
{
    const ModeInfo &info = modeInfo(modo);
    common::MessageParts parts = common::splitMessage(texto);
    // Errors and alerts keep their whole detail.
    if (modo == Modo::Pergunta || modo == Modo::Informacao)
        parts.detail = parts.detail.left(LIMITE_DETALHE);

    m_numeroAjuda = numeroAjuda;
    // The button works only when both a help number and a help callback exist; the click handler
    // checks the same pair.
    m_btnMaisInformacoes->setEnabled(numeroAjuda > 0 && m_abrirAjuda);
    m_memoErro->setPlainText(common::normaliseLineBreaks(parts.message));
    m_richEditSolucao->setPlainText(common::normaliseLineBreaks(parts.detail));

    // Errors always use the mode's picture, Erro.gif. Other modes use the caller's figura when one
    // is given. Example: Alerta with no figura loads Alerta.gif from the base directory, and
    // Pergunta with figura "X" loads X.gif.
    const QString name = (modo == Modo::Erro || figura.isEmpty()) ? info.figura : figura;
    carregarFigura(m_figura1, m_movie1, QDir(m_baseDir).filePath(name + u".gif"_s), modo);

    const bool pergunta = modo == Modo::Pergunta;
    m_btnSim->setVisible(pergunta);
    m_btnNao->setVisible(pergunta);
    // One default button is kept: Sim for questions and OK otherwise, so Enter answers with the
    // visible default.
    m_btnOK->setVisible(!pergunta);
    (pergunta ? m_btnSim : m_btnOK)->setDefault(true);
    (pergunta ? m_btnOK : m_btnSim)->setDefault(false);

    setWindowTitle(info.caption);
    m_pnlMensagem->setText(titulo.isEmpty() ? info.heading : titulo);

    const bool detalhe = parts.hasDetail();
    // With detail, the message box shrinks to ALTURA_COM_DETALHE (169) to leave room for the
    // detail browser. Without detail it grows to ALTURA_SEM_DETALHE (327).
    m_memoErro->setFixedHeight(detalhe ? ALTURA_COM_DETALHE : ALTURA_SEM_DETALHE);
    // The detail label text changes only when there is detail; otherwise the label is hidden.
    if (detalhe)
        m_labelSolucao->setText(info.detailLabel);
    m_labelSolucao->setVisible(detalhe);
    m_richEditSolucao->setVisible(detalhe);

    // These run after setPlainText, so they work on this message's text.
    AplicarFormatacao(m_memoErro);
    AplicarFormatacao(m_richEditSolucao);
    marcarLinks(m_richEditSolucao);
    // Clears the previous message's answer before the next display.
    m_resposta = Resposta::Nenhuma;
}

// A preset answer from setNextAnswer is used once and cleared, and the form is not shown.
// Otherwise focus goes to Sim when it is shown (questions) or to OK. exec then blocks until
// responder or reject ends the dialog.
frmMensagem::Resposta frmMensagem::exibir()
{
    if (s_nextAnswer) {
        m_resposta = *s_nextAnswer;
        s_nextAnswer.reset();
        return m_resposta;
    }
    (m_btnSim->isHidden() ? m_btnOK : m_btnSim)->setFocus();
    exec();
    return m_resposta;
}

void frmMensagem::setNextAnswer(Resposta resposta)
{
    s_nextAnswer = resposta;
}

void frmMensagem::setAnimar(bool animar)
{
    m_animar = animar;
}

// Each show starts the movies, or pauses them on their current frame when animation is off, then
// centres the form on its screen's available area.
void frmMensagem::showEvent(QShowEvent *event)
{
    for (QMovie *movie : {m_movie1, m_movie2}) {
        if (!movie)
            continue;
        if (m_animar)
            movie->start();
        else
            movie->setPaused(true);
    }
    if (const QScreen *screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());
    QDialog::showEvent(event);
}

// Only Sim maps to QDialog::Accepted; Não and OK both give Rejected, so callers must read the
// Resposta, not exec's result.
void frmMensagem::responder(Resposta resposta)
{
    m_resposta = resposta;
    done(resposta == Resposta::Sim ? QDialog::Accepted : QDialog::Rejected);
}

// This holds in every mode, so Escape on an OK message also reports Nao.
void frmMensagem::reject()
{
    // Escape answers "Não".
    responder(Resposta::Nao);
}

// Active only while Sim is visible, which means question mode. The typed text 1 clicks Sim, 2
// clicks Não, and either key is consumed. Other keys and events go on as usual. It sees keys
// through the filters installed on the three answer buttons and the message box.
bool frmMensagem::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress && m_btnSim->isVisibleTo(this)) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->text() == u"1"_s) {
            m_btnSim->click();
            return true;
        }
        if (key->text() == u"2"_s) {
            m_btnNao->click();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Line breaks become CR LF. Example: message "a\nb" with detail "c" gives "a\r\nb", a blank line,
// the detail label, a blank line, then "c". The detail block is added only when the detail browser
// holds text.
QString frmMensagem::textoParaCopia() const
{
    const auto crlf = [](QString text) { return text.replace(u'\n', u"\r\n"_s); };
    QString text = crlf(m_memoErro->toPlainText());
    const QString detail = m_richEditSolucao->toPlainText();
    if (!detail.isEmpty())
        text += u"\r\n\r\n"_s + m_labelSolucao->text() + u"\r\n\r\n"_s + crlf(detail);
    return text;
}

void frmMensagem::copiar()
{
    QApplication::clipboard()->setText(textoParaCopia());
}

// Nothing is printed when the print dialog is cancelled. Texts are HTML-escaped and their line
// breaks become <br>, so message text cannot add markup. The report holds the current date and
// time, the heading, the message and, when present, the detail label and detail.
void frmMensagem::imprimir()
{
    QPrinter printer;
    QPrintDialog dialog(&printer, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    QTextDocument report;
    QString html = u"<h2>Relatório de Mensagens</h2><p>%1</p><h3>%2</h3><p>%3</p>"_s
                       .arg(QDateTime::currentDateTime().toString(u"dd/MM/yyyy hh:mm:ss"_s),
                            m_pnlMensagem->text().toHtmlEscaped(),
                            m_memoErro->toPlainText().toHtmlEscaped().replace(u'\n', u"<br>"_s));
    if (!m_richEditSolucao->toPlainText().isEmpty())
        html += u"<h3>%1</h3><p>%2</p>"_s
                    .arg(m_labelSolucao->text().toHtmlEscaped(),
                         m_richEditSolucao->toPlainText().toHtmlEscaped().replace(u'\n', u"<br>"_s));
    report.setHtml(html);
    report.print(&printer);
}

// The lambdas keep a reference to messages, so that object must outlive the returned FormMessages.
// Only the question function returns the answer from Messages.
FormMessages formMessagesFor(common::Messages &messages)
{
    return {.erro = [&messages](const QString &text) { messages.MensagemErro(text); },
            .alerta = [&messages](const QString &text) { messages.MensagemAlerta(text); },
            .informacao = [&messages](const QString &text) { messages.MensagemInformacao(text); },
            .pergunta =
                [&messages](const QString &text) { return messages.MensagemPergunta(text); }};
}

// The switches are copied into the member, so later changes to the caller's object are not seen.
// The test log is built from the base directory, and the unattended path writes through log.
GuiMessages::GuiMessages(const QString &baseDir,
                         common::Logger &log,
                         const common::Switches &switches,
                         config::Settings *settings)
    : m_baseDir(baseDir)
    , m_testLog(baseDir)
    , m_headless(log)
    , m_switches(switches)
    , m_settings(settings)
{}

GuiMessages::~GuiMessages() = default;

// The form has no parent and m_form owns it. The help callback is handed over only here, so
// GuiMessages::setAjuda reaches the form only if it is called before the first form(). The wait
// cursor covers the build, which reads pictures from disk.
frmMensagem *GuiMessages::form()
{
    if (!m_form) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        m_form = std::make_unique<frmMensagem>(m_baseDir, m_settings);
        m_form->setAjuda(m_abrirAjuda);
        QApplication::restoreOverrideCursor();
    }
    return m_form.get();
}

// preparar gets no picture, title or help number, so the mode's defaults are used and the
// more-information button stays disabled. Animation needs a live main window (the QPointer turns
// null once that window is destroyed) and no semAnimacao switch. Questions also beep before they
// are shown.
frmMensagem::Resposta GuiMessages::show(frmMensagem::Modo modo, const QString &text)
{
    frmMensagem *dialog = form();
    dialog->setAnimar(m_mainWindow && !m_switches.semAnimacao);
    dialog->preparar(modo, text);
    if (modo == frmMensagem::Modo::Pergunta)
        QApplication::beep();
    return dialog->exibir();
}

// The semMensagens switch is checked before the unattended flag, so it sends the text to the test
// log even in unattended runs. Texts for which isSilentAbort holds show nothing.
void GuiMessages::MensagemErro(const QString &text)
{
    if (m_switches.semMensagens) {
        m_testLog.GravarLogTeste(text);
        return;
    }
    if (m_unattended) {
        m_headless.MensagemErro(text);
        return;
    }
    if (!isSilentAbort(text))
        show(frmMensagem::Modo::Erro, text);
}

// Same routing as MensagemErro, without the silent-abort check.
void GuiMessages::MensagemAlerta(const QString &text)
{
    if (m_switches.semMensagens) {
        m_testLog.GravarLogTeste(text);
        return;
    }
    if (m_unattended) {
        m_headless.MensagemAlerta(text);
        return;
    }
    show(frmMensagem::Modo::Alerta, text);
}

// Questions ignore semMensagens: outside unattended runs they always reach the dialog or a preset
// answer. safeAnswer is used only on the unattended path. In the dialog only Sim gives true, and
// Não or Escape give false.
bool GuiMessages::MensagemPergunta(const QString &text, bool safeAnswer)
{
    if (m_unattended)
        return m_headless.MensagemPergunta(text, safeAnswer);
    return show(frmMensagem::Modo::Pergunta, text) == frmMensagem::Resposta::Sim;
}

// Same routing as MensagemAlerta.
void GuiMessages::MensagemInformacao(const QString &text)
{
    if (m_switches.semMensagens) {
        m_testLog.GravarLogTeste(text);
        return;
    }
    if (m_unattended) {
        m_headless.MensagemInformacao(text);
        return;
    }
    show(frmMensagem::Modo::Informacao, text);
}

} // namespace gui
