#pragma once

#include "common/result.h"

#include <QString>

namespace config {

class Settings;

// The help text of the message dialog's "more information": column MENSAGEM of TABINFERROS for
// `id`, in the help database of its own ("Base"/"BancoAjuda"), opened when first asked for.
// Empty when there is no such text.
[[nodiscard]] Result<QString> lerAjuda(const Settings &settings, int id);

} // namespace config
