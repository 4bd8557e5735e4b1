/*
 * Turns the argument list into flags, with one exact, case-insensitive match per switch.
 */
#include "common/commandline.h"

using namespace Qt::StringLiterals;

namespace common {

bool ParametroInformado(const QString &sw, const QStringList &arguments)
{
    for (const QString &argument : arguments) {
        if (argument.compare(sw, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

Switches Switches::fromArguments(const QStringList &arguments)
{
    Switches s;
    // Each switch is looked up on its own, so "/SAT" sets only forcarAtualizacaoTotal and never
    // forcarAtualizacao. The order and repeats of arguments do not matter.
    s.automatico = ParametroInformado(u"/AUT"_s, arguments);
    s.limparTemporarios = ParametroInformado(u"/CL"_s, arguments);
    s.forcarAtualizacao = ParametroInformado(u"/SA"_s, arguments);
    s.forcarAtualizacaoTotal = ParametroInformado(u"/SAT"_s, arguments);
    s.semMensagens = ParametroInformado(u"/NM"_s, arguments);
    s.semAnimacao = ParametroInformado(u"/XZ"_s, arguments);
    return s;
}

} // namespace common
