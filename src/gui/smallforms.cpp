/*
 * Provides three small windows: a loading notice, a splash screen with progress, and a help panel.
 * F_Carregando is a frameless, always-on-top tool window with one enlarged label: mostrar sets the
 * text, centres and shows it, setTexto updates it, and fechar hides it. frmAbertura is a splash
 * whose status line and gauge stay hidden until mostrarProgresso reports a step. frmHelp shows
 * text fetched by m_loader for an id and docks itself along the right edge of the screen whenever
 * it is shown.
 */
#include "gui/smallforms.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QTextBrowser>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace gui {

namespace {

void centre(QWidget *widget)
{
    // Puts the widget's centre on the centre of the screen's available area. A widget with no
    // screen is not moved.
    if (const QScreen *screen = widget->screen())
        widget->move(screen->availableGeometry().center() - widget->rect().center());
}

} // namespace

F_Carregando::F_Carregando(QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(u"TF_Carregando"_s);
    auto *frame = new QFrame(this);
    frame->setFrameShape(QFrame::Box);
    m_texto = new QLabel(frame);
    m_texto->setObjectName(u"lblCarregando"_s);
    m_texto->setAlignment(Qt::AlignCenter);
    QFont font = m_texto->font();
    // The label font is 1.5 times the default size.
    font.setPointSizeF(font.pointSizeF() * 1.5);
    m_texto->setFont(font);
    auto *inner = new QVBoxLayout(frame);
    inner->addWidget(m_texto);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(frame);
    // The fixed size is set before mostrar centres the window, so centring uses it.
    resize(320, 90);
}

void F_Carregando::mostrar(const QString &texto)
{
    setTexto(texto);
    centre(this);
    show();
    raise();
}

void F_Carregando::setTexto(const QString &texto)
{
    m_texto->setText(texto);
    if (isVisible())
        repaint(); // paint now: the step that follows keeps the event loop busy
}

void F_Carregando::fechar()
{
    hide();
}

frmAbertura::frmAbertura(QWidget *parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint)
{
    setObjectName(u"TfrmAbertura"_s);
    m_produto = new QLabel(u"Norvane"_s, this);
    m_produto->setObjectName(u"lblProduto"_s);
    m_produto->setAlignment(Qt::AlignCenter);
    QFont font = m_produto->font();
    font.setPointSizeF(font.pointSizeF() * 2.5);
    font.setBold(true);
    m_produto->setFont(font);
    // Shares the title's enlarged bold font, but starts hidden.
    m_produto->hide();
    auto *titulo = new QLabel(u"Quillon"_s, this);
    titulo->setAlignment(Qt::AlignCenter);
    titulo->setFont(font);
    m_gaugeScript = new QProgressBar(this);
    m_gaugeScript->setObjectName(u"GaugeScript"_s);
    m_gaugeScript->hide();
    m_status = new QLabel(this);
    m_status->setObjectName(u"lblStatus"_s);
    m_gauge = new QProgressBar(this);
    m_gauge->setObjectName(u"Gauge1"_s);
    auto *layout = new QVBoxLayout(this);
    layout->addStretch();
    layout->addWidget(titulo);
    layout->addWidget(m_produto);
    layout->addStretch();
    layout->addWidget(m_gaugeScript);
    layout->addWidget(m_status);
    layout->addSpacing(4);
    layout->addWidget(m_gauge);
    // Status and gauge stay hidden until the first mostrarProgresso.
    esconderProgresso();
    resize(480, 280);
    centre(this);
}

void frmAbertura::mostrarProgresso(const QString &status, qint64 done, qint64 total)
{
    // A null status keeps the previous text, while an empty but non-null one clears it.
    if (!status.isNull())
        m_status->setText(status);
    m_status->show();
    m_gauge->show();
    // A total of zero or less gives a 0..0 range, which shows as a busy bar. Otherwise progress is
    // scaled to 1000 steps: 3 done of 8 sets 375.
    m_gauge->setRange(0, total > 0 ? 1000 : 0);
    if (total > 0)
        m_gauge->setValue(int(done * 1000 / total));
    if (isVisible())
        repaint();
}

void frmAbertura::esconderProgresso()
{
    m_status->hide();
    m_gauge->hide();
}

frmHelp::frmHelp(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(u"TfrmHelp"_s);
    setWindowTitle(u"Mais Informações"_s);
    m_texto = new QTextBrowser(this);
    m_texto->setObjectName(u"MemoHelp"_s);
    // Links are not handed to the desktop's browser.
    m_texto->setOpenExternalLinks(false);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_texto);
    resize(420, 600);
}

bool frmHelp::carregar(int id)
{
    if (!m_loader)
        return false;
    auto text = m_loader(id);
    // With no loader, no text or empty text, the dialog keeps its previous content and the caller
    // gets false.
    if (!text || text->isEmpty())
        return false;
    // The help texts are rich text (RTF in the ERP); show what Qt understands of them.
    if (Qt::mightBeRichText(*text))
        m_texto->setHtml(*text);
    else
        m_texto->setPlainText(*text);
    return true;
}

void frmHelp::showEvent(QShowEvent *event)
{
    if (const QScreen *screen = this->screen()) {
        const QRect area = screen->availableGeometry();
        // Full height against the right edge: QRect::right() is left + width − 1, so on an area
        // spanning 0..1919, a 420-wide panel starts at 1500.
        setGeometry(area.right() - width() + 1, area.top(), width(), area.height());
    }
    QDialog::showEvent(event);
}

} // namespace gui
