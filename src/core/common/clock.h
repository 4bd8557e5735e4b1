#pragma once

#include <QDateTime>

namespace common {

// Where core asks what time it is. The program runs on the system's clock; tests pin a fake one
// (tests/support/fakeclock.h) so that windows, intervals and stamped names can be checked.
class Clock
{
public:
    virtual ~Clock() = default;
    // Local time, with its UTC offset.
    virtual QDateTime now() const = 0;
    QDate today() const { return now().date(); }
};

class SystemClock final : public Clock
{
public:
    QDateTime now() const override;
};

// The system's clock: a stateless object, shared because there is only one such clock.
const Clock &systemClock();

} // namespace common
