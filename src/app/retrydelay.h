#pragma once

#include <QElapsedTimer>
#include <QtGlobal>

namespace app {

// How long an unattended program waits before it asks for an unreachable database again: 5 s,
// doubling up to 5 min.
inline constexpr int FIRST_RETRY_MS = 5000;
inline constexpr int MAX_RETRY_MS = 300000;

// That growing delay for a caller woken up by a timer rather than one that sleeps: each tick asks
// whether an attempt is due.
class RetryDelay
{
public:
    // No attempt failed yet, or the delay announced after the last failure is over.
    bool due() const { return !m_since.isValid() || m_since.elapsed() >= m_waitMs; }
    // An attempt failed: the delay before the next one.
    int failed()
    {
        m_since.restart();
        m_waitMs = m_nextMs;
        m_nextMs = qMin(m_nextMs * 2, MAX_RETRY_MS);
        return m_waitMs;
    }
    // An attempt succeeded (or the next one is wanted at once): true when attempts had failed.
    bool reset()
    {
        const bool hadFailed = m_since.isValid();
        *this = RetryDelay();
        return hadFailed;
    }

private:
    QElapsedTimer m_since;
    int m_waitMs = 0;
    int m_nextMs = FIRST_RETRY_MS;
};

} // namespace app
