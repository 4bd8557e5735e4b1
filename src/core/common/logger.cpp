/*
 * Stamps each activity line with the injected clock's time and sends it out through the logged
 * signal. Problems go out through a separate signal with a time-only prefix.
 */
#include "common/logger.h"

#include "common/clock.h"

using namespace Qt::StringLiterals;

namespace common {

QString LogLine::text() const
{
    return when.toString(u"dd/MM/yyyy hh:mm:ss"_s) + u" : "_s + message;
}

Logger::Logger(const Clock &clock, QObject *parent)
    : QObject(parent)
    , m_clock(clock)
{}

void Logger::GravarLog(const QString &message, const QString &part)
{
    Q_EMIT logged(LogLine{m_clock.now(), message, part});
}

void Logger::reportProblem(const QString &text)
{
    Q_EMIT problem(m_clock.now().toString(u"hh:mm:ss"_s) + u" : "_s + text);
}

Progress Logger::progress()
{
    // The lambda captures this, so the Progress must not outlive the logger.
    return {.log = [this](const QString &line) { GravarLog(line); }};
}

} // namespace common
