#pragma once

#include "common/progress.h"

#include <QDateTime>
#include <QObject>
#include <QString>

namespace common {

class Clock;

// One line of the activity log.
struct LogLine
{
    QDateTime when = {};
    QString message = {};
    // Names the file instead of the day ("0", "DiferencaDeEmpresa", ...); empty for the day's.
    QString part = {};

    // "dd/MM/yyyy hh:mm:ss : message", as the daily file and the screen log show it.
    QString text() const;
};

// The one sink of the program's activity lines. Core writes a line here, or through a Progress
// whose log was bound here (progress()); every listener gets each line on the logger's thread,
// in order: the daily log file (ActivityLogFile), the screen log panel, a headless run's console.
// A logger belongs to the thread that made it.
class Logger final : public QObject
{
    Q_OBJECT

public:
    explicit Logger(const Clock &clock, QObject *parent = nullptr);

    void GravarLog(const QString &message, const QString &part = {});

    // A listener could not keep a line (the daily file cannot be written): told to the others,
    // never written anywhere.
    void reportProblem(const QString &text);

    // A progress sink whose lines come here (and nothing else: no questions, no gauge).
    Progress progress();

    const Clock &clock() const { return m_clock; }

Q_SIGNALS:
    void logged(const common::LogLine &line);
    void problem(const QString &text);

private:
    const Clock &m_clock;
};

} // namespace common
