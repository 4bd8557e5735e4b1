#pragma once

#include <QString>

#include <functional>

namespace common {

// How long core operations talk to whoever runs them: the GUI adapts it to widgets, the
// unattended run to the log file and the run status.
struct Progress
{
    std::function<void(const QString &line)> log = {};     // a line for the screen log and log file
    std::function<bool(const QString &question)> ask = {}; // headless callers answer by policy
    std::function<bool()> cancelled = {};                  // polled between items
    std::function<void(qint64 done, qint64 total)> step = {}; // gauge position

    void say(const QString &line) const
    {
        if (log)
            log(line);
    }
    bool confirm(const QString &question, bool headlessAnswer) const
    {
        return ask ? ask(question) : headlessAnswer;
    }
    bool isCancelled() const { return cancelled && cancelled(); }
    void advance(qint64 done, qint64 total) const
    {
        if (step)
            step(done, total);
    }
};

} // namespace common
