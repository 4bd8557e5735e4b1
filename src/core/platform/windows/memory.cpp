#include "platform/memory.h"

#include <windows.h>

namespace platform {

void trimProcessMemory()
{
    // Both limits at -1 ask Windows to trim the working set as far as it can.
    SetProcessWorkingSetSize(GetCurrentProcess(), static_cast<SIZE_T>(-1), static_cast<SIZE_T>(-1));
}

} // namespace platform
