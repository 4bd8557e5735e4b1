#pragma once

#include <QString>

namespace companies {

// One of the 27 state abbreviations, exactly (upper case, two letters).
bool isStateAbbreviation(const QString &uf);

} // namespace companies
