#include "platform/memory.h"

#include <malloc.h>

namespace platform {

void trimProcessMemory()
{
    // glibc keeps freed heap pages; after a long unattended pass that can be hundreds of MB.
    malloc_trim(0);
}

} // namespace platform
