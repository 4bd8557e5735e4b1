#include "platform/user.h"

#include <unistd.h>

namespace platform {

std::optional<unsigned> currentUserId()
{
    return static_cast<unsigned>(::geteuid());
}

} // namespace platform
