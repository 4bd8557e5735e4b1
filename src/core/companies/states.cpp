#include "companies/states.h"

#include "common/ufcodes.h"

namespace companies {

bool isStateAbbreviation(const QString &uf)
{
    // Exactly a state's two letters, as the registry stores them.
    return uf.size() == 2 && uf == uf.toUpper() && common::UFParaCodigo(uf).has_value();
}

} // namespace companies
