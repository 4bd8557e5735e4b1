#pragma once

#include "common/commandline.h"

#include <QString>
#include <QStringList>

namespace app {

// What a run does. Everything but the window runs without a display (QCoreApplication); a new
// headless command is one more value here, its parsing in parseCommandLine() and its branch in
// runHeadless().
enum class Command {
    Janela,              // the desktop program
    RotinaAutomatica,    // "/AUT": the establishments' routine once, then end
    Rotina,              // --rotina N --empresa E --filial F: one routine for one branch
    ImportarCertificado, // --importar-certificado FILE: add a PKCS#12 file to the store
    Auditoria,       // --auditoria --empresa E --filial F --de D --ate D [--planilha F] --saida F
    ValidarArquivos, // --validar-arquivos [--empresa E --filial F]
    ValidarNFes,     // --validar-nfes [--empresa E --filial F]
    RelatorioNsu,    // --nsu-report --empresa E --filial F: the branch's NSU accounting
    Servico,         // --servico: the routine executor without a window, until stopped
    Status,          // --status: each branch's last runs, next query and certificate
    Ajuda,           // --help
};

// What the program was asked to do. The Windows switches ("/AUT", "/NM", ...) keep their
// meaning; options of our own take the "--name value" form.
struct CommandLine
{
    Command command = Command::Janela;
    QStringList arguments; // as given, the program's path first
    common::Switches switches;
    QString home;               // --home DIR: the base folder
    bool exitWhenShown = false; // --exit-when-shown: start, show the window, report, end
    int exitDelayMs = 0;        // --exit-delay-ms N: stay idle that long first
    int rotina = 0;             // --rotina N
    int empresa = -1;           // --empresa E
    int filial = -1;            // --filial F
    int tarefa = -1;            // --tarefa N: the scheduled run (TABLISTAROTINAAGENDADA) served
    QString certificado;        // --importar-certificado FILE
    QString de;                 // --de AAAA-MM-DD
    QString ate;                // --ate AAAA-MM-DD
    QString planilha;           // --planilha FILE
    QString saida;              // --saida FILE
    bool todasFiliais = false;  // --todas-filiais
    QString error;              // a malformed option

    // A command that runs without any window (and needs no display).
    bool headless() const { return command != Command::Janela; }
};

CommandLine parseCommandLine(const QStringList &arguments);
QStringList argumentsOf(int argc, char **argv);
QString helpText();

} // namespace app
