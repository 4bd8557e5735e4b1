#pragma once

#include <QString>
#include <QStringList>

namespace common {

// A switch is present when any argument, the program's own path included, equals it without
// regard to case. "/AUTO" is not "/AUT".
bool ParametroInformado(const QString &sw, const QStringList &arguments);

// The program's switches.
struct Switches
{
    bool automatico = false;             // "/AUT": run the unattended routine once and end
    bool limparTemporarios = false;      // "/CL"
    bool forcarAtualizacao = false;      // "/SA"
    bool forcarAtualizacaoTotal = false; // "/SAT"
    bool semMensagens = false;           // "/NM": dialogs other than questions go to the test log
    bool semAnimacao = false;            // "/XZ"

    static Switches fromArguments(const QStringList &arguments);
};

} // namespace common
