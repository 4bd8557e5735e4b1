#include "companies/states.h"

#include "sefaz/ufcodes.h"

namespace companies {

bool isStateAbbreviation(const QString &uf)
{
    // Exactly a state's two letters, as the registry stores them.
    return uf.size() == 2 && uf == uf.toUpper()
           && !sefaz::CodigoParaUF(sefaz::UFParaCodigo(uf).value_or(0)).isEmpty();
}

Result<int> codigoUF(const QString &uf)
{
    return sefaz::UFParaCodigo(uf);
}

} // namespace companies
