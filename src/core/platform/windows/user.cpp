#include "platform/user.h"

namespace platform {

std::optional<unsigned> currentUserId()
{
    return std::nullopt; // no numeric file owners to compare with
}

} // namespace platform
