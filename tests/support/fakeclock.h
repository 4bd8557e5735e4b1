#pragma once

#include "common/clock.h"

namespace testsupport {

// A clock that stands where the test puts it.
class FakeClock final : public common::Clock
{
public:
    explicit FakeClock(QDateTime at = QDateTime(QDate(2026, 5, 1), QTime(10, 0)))
        : m_now(std::move(at))
    {}

    QDateTime now() const override { return m_now; }
    void set(const QDateTime &at) { m_now = at; }
    void advance(qint64 seconds) { m_now = m_now.addSecs(seconds); }

private:
    QDateTime m_now;
};

} // namespace testsupport
