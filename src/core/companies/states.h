#pragma once

#include "common/result.h"

#include <QString>

namespace companies {

// One of the 27 state abbreviations, exactly (upper case, two letters).
bool isStateAbbreviation(const QString &uf);

// The IBGE code of a state abbreviation (case ignored); an error for anything else, so a branch
// with a wrong UF is never served by another state's authority.
[[nodiscard]] Result<int> codigoUF(const QString &uf);

} // namespace companies
