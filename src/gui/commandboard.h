#pragma once

#include "jobs/environment.h"
#include "jobs/outcome.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>

#include <functional>
#include <memory>

class QAbstractButton;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QWidget;

namespace common {
class Messages;
struct Progress;
} // namespace common

namespace gui {

class TaskRunner;

// The window's commands, shared by its pages. Every command button is registered here under
// its name and stays disabled until a handler is wired. Long commands run one job of the job
// layer on a worker thread, one at a time: while one runs the others are disabled, and the log
// panel, the gauge and (when asked) the running button's caption show its progress.
class CommandBoard final : public QObject
{
    Q_OBJECT

public:
    CommandBoard(jobs::JobEnvironment &environment, common::Messages &messages, QObject *parent);
    ~CommandBoard() override;

    // A command button: disabled (with a hint saying so) until a handler is wired.
    QPushButton *newCommand(QWidget *parent, const QString &name, const QString &caption);
    // A command button becomes enabled and runs `handler` on click. False when there is no such
    // button.
    bool setCommand(const QString &name, std::function<void()> handler);
    // The same for a long command: disabled while any long command runs.
    bool setLongCommand(const QString &name, std::function<void()> handler);
    QAbstractButton *button(const QString &name) const;

    // Long commands need a database; without one nothing starts.
    void startRunner();
    TaskRunner *runner() const { return m_runner.get(); }
    // Whether a long command runs, and which.
    bool isBusy() const;
    QStringList running() const;

    // Where a run's lines and gauge go unless the run names its own.
    struct View
    {
        QPlainTextEdit *log = nullptr;
        QProgressBar *gauge = nullptr;
    };
    void setDefaultView(const View &view) { m_defaultView = view; }

    // What the running button's caption shows: its own text, "Consultando..." and the percentage,
    // or the item count ("12/345").
    enum class Caption { Fixed, Percent, Count };
    // A long command: `job` runs on a worker thread in an environment of its own, as the command
    // `name`. When it ends the log gets a line, `after` runs and the user is told the outcome.
    // False when nothing started.
    using Job = std::function<jobs::Outcome(jobs::JobEnvironment &, const common::Progress &)>;
    struct Run
    {
        QString name;
        QString title = {};  // for the activity log, when `name` is not a command button
        QString description; // for the activity log
        Job job;
        Caption caption = Caption::Fixed;
        View view = {}; // empty: the default view
        std::function<void(const jobs::Outcome &)> after = {};
    };
    bool run(Run run);

    // The message dialog the outcome asks for.
    void avisar(const jobs::Outcome &outcome);

    // The check of "Salvar os XMLs em:" shared by the commands that file documents: what the
    // settings page shows must be what the jobs will file into. False after showing "Erro 001".
    void setPastaXmlShown(std::function<QString()> shown) { m_pastaXmlShown = std::move(shown); }
    bool verificarPastaXml();

    // The file and folder choices the commands ask for; tests answer them without a dialog.
    struct Dialogs
    {
        std::function<QString(const QString &title, const QString &filter)> openFile;
        std::function<QString(const QString &title, const QString &filter)> saveFile;
        std::function<QString(const QString &title)> chooseFolder;
        std::function<void(const QString &path)> openDocument; // with the system's viewer
    };
    const Dialogs &dialogs() const { return m_dialogs; }
    void setDialogs(Dialogs dialogs) { m_dialogs = std::move(dialogs); }

Q_SIGNALS:
    // A long command started or ended: pages adjust what must not change meanwhile.
    void runningChanged(const QStringList &running);
    // After a long command ended, before its message is shown.
    void finished(const QString &name, const jobs::Outcome &outcome);

private:
    void ajustarComandos();
    void mostrarProgresso(const View &view, qint64 done, qint64 total);
    void terminado(const QString &name, const QString &description, const jobs::Outcome &outcome);

    jobs::JobEnvironment &m_env;
    common::Messages &m_messages;
    std::unique_ptr<TaskRunner> m_runner;
    QHash<QString, QAbstractButton *> m_commands;
    QSet<QString> m_longCommands;
    QHash<QString, QString> m_captions; // of long commands, restored after a run
    QHash<QString, View> m_views;       // of running commands
    QHash<QString, std::function<void(const jobs::Outcome &)>> m_after;
    QHash<QString, Caption> m_captionModes; // of running commands
    View m_defaultView;
    std::function<QString()> m_pastaXmlShown;
    Dialogs m_dialogs;
};

} // namespace gui
