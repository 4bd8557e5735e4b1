#include "platform/filetrust.h"

namespace platform {

QString untrustedFileReason(const QString &)
{
    // The installation folder's ACLs (Program Files) are what protects the scripts there.
    return {};
}

} // namespace platform
