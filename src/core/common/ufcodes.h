#pragma once

#include "common/result.h"

#include <QString>

namespace common {

// The IBGE code of a state abbreviation, ignoring case. An unknown or empty abbreviation is an
// error: silently using some other state's code would send requests on behalf of the wrong state.
[[nodiscard]] Result<int> UFParaCodigo(const QString &uf);

// The abbreviation of an IBGE state code; empty for a code that is not a state.
QString CodigoParaUF(int code);

} // namespace common
