#include "common/clock.h"

namespace common {

QDateTime SystemClock::now() const
{
    return QDateTime::currentDateTime();
}

const Clock &systemClock()
{
    // The clock is built once, on the first call, and every caller shares this instance.
    static const SystemClock clock;
    return clock;
}

} // namespace common
