#include "platform/memory.h"

namespace platform {

void trimProcessMemory()
{
    // No portable call: the system reclaims pages on its own.
}

} // namespace platform
