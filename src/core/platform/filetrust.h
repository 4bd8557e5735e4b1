#pragma once

#include <QString>

namespace platform {

// Why a file that will be run with elevated rights (a schema script run as the database owner)
// must not be trusted: it belongs to another user, or other users may change it or replace it
// in its folder. Empty when it may be trusted.
QString untrustedFileReason(const QString &path);

} // namespace platform
