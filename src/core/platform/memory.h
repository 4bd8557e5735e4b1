#pragma once

namespace platform {

// Gives memory the process no longer uses back to the system. Best effort: failures are ignored.
void trimProcessMemory();

} // namespace platform
