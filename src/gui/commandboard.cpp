/*
 * Coordinates the main window's command buttons with a single task runner. newCommand creates a
 * disabled button, and setCommand or setLongCommand later attaches its handler. run starts a job
 * only when no other job is running. It records the job's view, caption and after-callback under
 * its name, and terminado consumes them when the job ends. m_views is the shared state: a name is
 * present only while its job runs, so it decides both isBusy and which long-command buttons are
 * enabled.
 */
#include "gui/commandboard.h"

#include "common/logger.h"
#include "common/messages.h"
#include "gui/formbuilders.h"
#include "gui/taskrunner.h"

#include <QAbstractButton>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace gui {

namespace {
const QString CONSULTANDO = u"Consultando..."_s;
}

CommandBoard::CommandBoard(jobs::JobEnvironment &environment,
                           common::Messages &messages,
                           QObject *parent)
    : QObject(parent)
    , m_env(environment)
    , m_messages(messages)
{
    // The dialogs are held as functions with no parent widget; pages call them through dialogs().
    m_dialogs.openFile = [](const QString &title, const QString &filter) {
        return QFileDialog::getOpenFileName(nullptr, title, QString(), filter);
    };
    m_dialogs.saveFile = [](const QString &title, const QString &filter) {
        return QFileDialog::getSaveFileName(nullptr, title, QString(), filter);
    };
    m_dialogs.chooseFolder = [](const QString &title) {
        return QFileDialog::getExistingDirectory(nullptr,
                                                 title,
                                                 QString(),
                                                 QFileDialog::ShowDirsOnly);
    };
    m_dialogs.openDocument = [](const QString &path) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    };
}

CommandBoard::~CommandBoard()
{
    // Running work ends (cancelled) before any control it reports to goes away.
    m_runner.reset();
}

QPushButton *CommandBoard::newCommand(QWidget *parent, const QString &name, const QString &caption)
{
    auto *b = detail::button(parent, name, caption);
    b->setMinimumWidth(b->sizeHint().width()); // captions are never cut
    // A button stays disabled, with its tooltip, until a handler is attached.
    b->setEnabled(false);
    b->setToolTip(u"Ainda não disponível nesta versão."_s);
    m_commands.insert(name, b);
    return b;
}

bool CommandBoard::setCommand(const QString &name, std::function<void()> handler)
{
    QAbstractButton *b = m_commands.value(name);
    if (!b)
        return false;
    // Dropping this board's earlier connections means a second setCommand replaces the handler
    // instead of adding another.
    b->disconnect(this);
    connect(b, &QAbstractButton::clicked, this, [handler = std::move(handler)] {
        if (handler)
            handler();
    });
    b->setToolTip(QString());
    b->setEnabled(true);
    return true;
}

bool CommandBoard::setLongCommand(const QString &name, std::function<void()> handler)
{
    if (!setCommand(name, std::move(handler)))
        return false;
    m_longCommands.insert(name);
    // The caption is kept so terminado can restore it after a percent or count caption has
    // replaced it.
    m_captions.insert(name, m_commands.value(name)->text());
    ajustarComandos();
    return true;
}

QAbstractButton *CommandBoard::button(const QString &name) const
{
    return m_commands.value(name);
}

void CommandBoard::startRunner()
{
    // The runner is created only once, and not at all while the environment has no database; until
    // then run refuses every job.
    if (m_runner || !m_env.database())
        return;
    m_runner = std::make_unique<TaskRunner>(m_env.origin());
    m_runner->setAsk(
        [this](const QString &question) { return m_messages.MensagemPergunta(question); });
    connect(m_runner.get(),
            &TaskRunner::logLine,
            this,
            [this](const QString &name, const QString &line) {
                // A name without its own view, as after the job has ended, falls back to the
                // default view.
                const View view = m_views.value(name, m_defaultView);
                if (view.log)
                    view.log->appendPlainText(line);
            });
    connect(m_runner.get(),
            &TaskRunner::progressStep,
            this,
            [this](const QString &name, qint64 done, qint64 total) {
                mostrarProgresso(m_views.value(name, m_defaultView), done, total);
                QAbstractButton *b = m_commands.value(name);
                switch (m_captionModes.value(name, Caption::Fixed)) {
                case Caption::Fixed:
                    break;
                case Caption::Percent: {
                    // For example, done 250 of total 1000 gives 25%. A total of 0 is treated as 1,
                    // avoiding a division by zero, and the result is clamped to 0 to 100.
                    const qint64 percent
                        = std::clamp<qint64>(done * 100 / std::max<qint64>(total, 1), 0, 100);
                    b->setText(CONSULTANDO + QString::number(percent) + u'%');
                    break;
                }
                case Caption::Count:
                    b->setText(QString::number(done) + u'/' + QString::number(total));
                    break;
                }
            });
}

bool CommandBoard::isBusy() const
{
    // A name stays in m_views from a successful start until terminado, and run refuses while any
    // is present, so at most one job runs at a time.
    return !m_views.isEmpty();
}

QStringList CommandBoard::running() const
{
    // Only the long commands: small tasks (a key entry) run beside them.
    return m_views.keys();
}

void CommandBoard::ajustarComandos()
{
    const QStringList rodando = running();
    // Every long-command button is disabled while any job runs, including its own.
    for (const QString &name : std::as_const(m_longCommands))
        m_commands.value(name)->setEnabled(rodando.isEmpty());
    Q_EMIT runningChanged(rodando);
}

void CommandBoard::mostrarProgresso(const View &view, qint64 done, qint64 total)
{
    if (!view.gauge)
        return;
    // The gauge's own range is an int: large NSU spans are shown in thousandths.
    const qint64 range = std::max<qint64>(total, 1);
    const qint64 scale = std::min<qint64>(range, 1000);
    view.gauge->setRange(0, int(scale));
    view.gauge->setValue(int(std::clamp<qint64>(done * scale / range, 0, scale)));
}

bool CommandBoard::run(Run run)
{
    if (!m_runner || isBusy())
        return false;
    const QString name = run.name;
    const QString description = run.description;
    const bool started = m_runner->start<jobs::Outcome>(
        name,
        [job = std::move(run.job)](TaskContext &context) -> Result<jobs::Outcome> {
            return job(context.environment(), context.progress());
        },
        [this, name, description](Result<jobs::Outcome> outcome) {
            terminado(name,
                      description,
                      outcome ? *outcome : jobs::Outcome::failure(outcome.error()));
        });
    if (!started)
        return false;
    // Either part of the view that the caller leaves null falls back to the board's default.
    const View view{run.view.log ? run.view.log : m_defaultView.log,
                    run.view.gauge ? run.view.gauge : m_defaultView.gauge};
    m_views.insert(name, view);
    m_after.insert(name, std::move(run.after));
    if (view.log)
        view.log->clear();
    if (view.gauge)
        view.gauge->setValue(0);
    // A long command keeps the button caption recorded by setLongCommand; only other jobs take the
    // run's title.
    if (!m_captions.contains(name))
        m_captions.insert(name, run.title);
    m_captionModes.insert(name, run.caption);
    if (run.caption == Caption::Percent)
        m_commands.value(name)->setText(CONSULTANDO);
    ajustarComandos();
    m_env.log().GravarLog(m_captions.value(name) + u" iniciada: "_s + description);
    return true;
}

void CommandBoard::terminado(const QString &name,
                             const QString &description,
                             const jobs::Outcome &outcome)
{
    if (QAbstractButton *b = m_commands.value(name))
        b->setText(m_captions.value(name));
    m_captionModes.remove(name);
    const View view = m_views.take(name);
    if (view.gauge)
        view.gauge->setValue(0);
    // The callback is taken and the buttons re-enabled first, so the callback sees the board idle
    // and may start another job.
    const auto after = m_after.take(name);
    ajustarComandos();
    if (after)
        after(outcome);
    Q_EMIT finished(name, outcome);
    m_env.log().GravarLog(m_captions.value(name) + u": "_s + description + u": "_s
                          + QString(outcome.message).replace(u"@S"_s, u" "_s).replace(u'\r', u' '));
    avisar(outcome);
}

void CommandBoard::avisar(const jobs::Outcome &outcome)
{
    switch (outcome.notice) {
    case jobs::Notice::None:
        break;
    case jobs::Notice::Information:
        m_messages.MensagemInformacao(outcome.message);
        break;
    case jobs::Notice::Alert:
        m_messages.MensagemAlerta(outcome.message);
        break;
    case jobs::Notice::Error:
        m_messages.MensagemErro(outcome.message);
        break;
    }
}

bool CommandBoard::verificarPastaXml()
{
    const QString configurada = m_env.settings().pastaXml();
    const QString campo = m_pastaXmlShown ? m_pastaXmlShown() : configurada;
    // Passes only when both values are non-blank, the configured path is an existing folder and
    // the field shown equals it. An edited but unsaved field therefore fails.
    if (!configurada.trimmed().isEmpty() && !campo.trimmed().isEmpty()
        && QFileInfo(configurada).isDir() && campo == configurada)
        return true;
    m_messages.MensagemAlerta(
        u"Erro 001: Caminho \"Salvar os XMLs em:\" não foi informado. Operação Abortada"_s);
    return false;
}

} // namespace gui
