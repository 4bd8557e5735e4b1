#include "companies/states.h"

using namespace Qt::StringLiterals;

namespace companies {

namespace {

struct State
{
    const char16_t *uf;
    int code;
};

// clang-format off
constexpr State STATES[] = {
    {u"AC", 12}, {u"AL", 27}, {u"AP", 16}, {u"AM", 13}, {u"BA", 29}, {u"CE", 23}, {u"DF", 53},
    {u"ES", 32}, {u"GO", 52}, {u"MA", 21}, {u"MT", 51}, {u"MS", 50}, {u"MG", 31}, {u"PA", 15},
    {u"PB", 25}, {u"PR", 41}, {u"PE", 26}, {u"PI", 22}, {u"RJ", 33}, {u"RN", 24}, {u"RS", 43},
    {u"RO", 11}, {u"RR", 14}, {u"SC", 42}, {u"SP", 35}, {u"SE", 28}, {u"TO", 17},
};
// clang-format on

} // namespace

bool isStateAbbreviation(const QString &uf)
{
    for (const State &state : STATES) {
        if (uf == QStringView(state.uf))
            return true;
    }
    return false;
}

Result<int> codigoUF(const QString &uf)
{
    const QString upper = uf.trimmed().toUpper();
    for (const State &state : STATES) {
        if (upper == QStringView(state.uf))
            return state.code;
    }
    return fail(u"UF inválida: \"%1\"."_s.arg(uf));
}

} // namespace companies
