#include "platform/filetrust.h"

namespace platform {

QString untrustedFileReason(const QString &)
{
    // No owner or permission model we check here: the installation folder is trusted.
    return {};
}

} // namespace platform
