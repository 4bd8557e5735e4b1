/*
 * Maps Brazilian state abbreviations to their IBGE codes and back, by a linear search over one
 * table of 27 entries.
 */
#include "common/ufcodes.h"

#include <array>

using namespace Qt::StringLiterals;

namespace common {

namespace {

struct UfCode
{
    const char16_t *uf;
    int code;
};

// clang-format off
constexpr std::array<UfCode, 27> UF_CODES = {{
    {u"AC", 12}, {u"AL", 27}, {u"AP", 16}, {u"AM", 13}, {u"BA", 29}, {u"CE", 23}, {u"DF", 53},
    {u"ES", 32}, {u"GO", 52}, {u"MA", 21}, {u"MT", 51}, {u"MS", 50}, {u"MG", 31}, {u"PA", 15},
    {u"PB", 25}, {u"PR", 41}, {u"PE", 26}, {u"PI", 22}, {u"RJ", 33}, {u"RN", 24}, {u"RS", 43},
    {u"RO", 11}, {u"RR", 14}, {u"SC", 42}, {u"SP", 35}, {u"SE", 28}, {u"TO", 17},
}};
// clang-format on

} // namespace

// Surrounding blanks are trimmed and case is ignored, so " sp " gives 35. The empty check comes
// after the loop only to choose which message to return.
Result<int> UFParaCodigo(const QString &uf)
{
    const QString wanted = uf.trimmed();
    for (const UfCode &entry : UF_CODES) {
        if (wanted.compare(QStringView(entry.uf), Qt::CaseInsensitive) == 0)
            return entry.code;
    }
    if (wanted.isEmpty())
        return fail(u"UF não informada: não é possível determinar o código do estado."_s);
    return fail(u"UF \"%1\" inválida: não é uma sigla de estado brasileiro."_s.arg(wanted));
}

// Returns the first entry with that code. A code not in the table, such as 0, gives an empty
// string.
QString CodigoParaUF(int code)
{
    for (const UfCode &entry : UF_CODES) {
        if (entry.code == code)
            return QStringView(entry.uf).toString();
    }
    return {};
}

} // namespace common
