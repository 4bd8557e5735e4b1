#pragma once

#include <optional>

namespace platform {

// The effective user id of the process, to compare with a file's owner (QFileInfo::ownerId);
// empty where files have no numeric owner.
std::optional<unsigned> currentUserId();

} // namespace platform
