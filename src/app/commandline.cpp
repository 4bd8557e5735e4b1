/*
 * Turns the program's arguments into a CommandLine. argumentsOf() decodes argv with the local
 * 8-bit encoding, keeping the program path first. parseCommandLine() takes the ERP's "/X" switches
 * first, then walks the other arguments, accepting each option as "--name value" or
 * "--name=value", and at the end checks that the chosen command has the options it needs. A later
 * command option overrides an earlier one (for example "/AUT --status" gives Status), and errors
 * are left in cl.error for the caller. helpText() gives the usage text, with the routine list
 * added.
 */
#include "commandline.h"

#include "audit/auditexport.h"
#include "routines.h"

using namespace Qt::StringLiterals;

namespace app {

namespace {

// Options of Qt itself, which the window also accepts in their double-dash form.
bool isQtOption(const QString &arg)
{
    static const QStringList options = {u"--platform"_s,
                                        u"--platformpluginpath"_s,
                                        u"--platformtheme"_s,
                                        u"--plugin"_s,
                                        u"--style"_s,
                                        u"--stylesheet"_s,
                                        u"--reverse"_s,
                                        u"--session"_s,
                                        u"--display"_s,
                                        u"--geometry"_s,
                                        u"--qwindowgeometry"_s,
                                        u"--qwindowicon"_s,
                                        u"--qwindowtitle"_s};
    // Only the part before "=" is compared, so "--platform=offscreen" and "--platform" both count
    // as Qt options.
    const QString name = arg.section(u'=', 0, 0);
    return options.contains(name);
}

} // namespace

QStringList argumentsOf(int argc, char **argv)
{
    QStringList list;
    // argv[0] is kept, so the list starts with the program path, as the loop below expects.
    for (int i = 0; i < argc; ++i)
        list.append(QString::fromLocal8Bit(argv[i]));
    return list;
}

CommandLine parseCommandLine(const QStringList &arguments)
{
    CommandLine cl;
    cl.arguments = arguments;
    // The "/X" switches are read from the whole list here; the loop below leaves them alone.
    cl.switches = common::Switches::fromArguments(arguments);
    // Set before the loop, so any later command option such as --rotina replaces the automatic
    // routine.
    if (cl.switches.automatico)
        cl.command = Command::RotinaAutomatica;
    // Starts at 1 to skip the program path.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &arg = arguments.at(i);
        // Three outcomes: "--home=/srv/q" takes the text after "="; "--home" followed by "/srv/q"
        // takes the next argument and advances i past it, so it is not read as an option; "--home"
        // at the end sets the missing-value error. This error overwrites an earlier one. It still
        // returns true, so the argument counts as handled. "--homex" matches neither form.
        const auto valueOf = [&](const QString &option, QString &out) {
            if (arg.startsWith(option + u'=')) {
                out = arg.sliced(option.size() + 1);
                return true;
            }
            if (arg != option)
                return false;
            if (i + 1 >= arguments.size()) {
                cl.error = u"Falta o valor da opção "_s + option;
                return true;
            }
            out = arguments.at(++i);
            return true;
        };
        if (valueOf(u"--home"_s, cl.home))
            continue;
        // An option that matches is handled even when its value is bad. toInt() leaves 0 on
        // failure, so "--empresa=abc" gives empresa 0 and "Valor inválido para --empresa: abc".
        // Negatives are refused, so the -1 defaults cannot be given explicitly. An earlier error
        // is kept.
        const auto integer = [&](const QString &option, int &out) {
            QString number;
            if (!valueOf(option, number))
                return false;
            bool ok = false;
            out = number.toInt(&ok);
            if ((!ok || out < 0) && cl.error.isEmpty())
                cl.error = u"Valor inválido para "_s + option + u": "_s + number;
            return true;
        };
        if (integer(u"--rotina"_s, cl.rotina)) {
            cl.command = Command::Rotina;
            continue;
        }
        // The || stops at the first option that matches, so one argument fills at most one field.
        if (integer(u"--empresa"_s, cl.empresa) || integer(u"--filial"_s, cl.filial)
            || integer(u"--tarefa"_s, cl.tarefa))
            continue;
        if (arg == u"--servico"_s) {
            cl.command = Command::Servico;
            continue;
        }
        if (arg == u"--status"_s) {
            cl.command = Command::Status;
            continue;
        }
        if (valueOf(u"--importar-certificado"_s, cl.certificado)) {
            cl.command = Command::ImportarCertificado;
            continue;
        }
        if (arg == u"--auditoria"_s) {
            cl.command = Command::Auditoria;
            continue;
        }
        if (arg == u"--validar-arquivos"_s) {
            cl.command = Command::ValidarArquivos;
            continue;
        }
        if (arg == u"--validar-nfes"_s) {
            cl.command = Command::ValidarNFes;
            continue;
        }
        if (arg == u"--todas-filiais"_s) {
            cl.todasFiliais = true;
            continue;
        }
        // These value options set no command; whether they are needed is checked after the loop.
        if (valueOf(u"--de"_s, cl.de) || valueOf(u"--ate"_s, cl.ate)
            || valueOf(u"--planilha"_s, cl.planilha) || valueOf(u"--saida"_s, cl.saida))
            continue;
        if (arg == u"--nsu-report"_s) {
            cl.command = Command::RelatorioNsu;
            continue;
        }
        if (arg == u"--help"_s || arg == u"-h"_s) {
            cl.command = Command::Ajuda;
            continue;
        }
        // Used by the benchmark: the desktop program prints its start-up time and exits once the
        // window is shown.
        if (integer(u"--exit-delay-ms"_s, cl.exitDelayMs))
            continue;
        if (arg == u"--exit-when-shown"_s) {
            cl.exitWhenShown = true;
            continue;
        }
        // A mistyped command must not open the window (or abort on a server without a display)
        // where a script expected a routine. "/X" switches are the ERP's and stay as they are.
        if (arg.startsWith(u"--"_s) && !isQtOption(arg) && cl.error.isEmpty())
            cl.error = u"Opção desconhecida: "_s + arg + u". Veja quillon --help."_s;
    }
    // The checks after the loop run only while no error has been set, so the first problem found
    // is the one reported.
    if (cl.error.isEmpty() && cl.command == Command::Rotina && (cl.empresa < 0 || cl.filial < 0))
        cl.error = u"--rotina precisa de --empresa e --filial."_s;
    if (cl.error.isEmpty() && cl.command == Command::Auditoria) {
        // Checked in a fixed order (company and branch, then both dates, then an output file whose
        // extension formatoPorExtensao() accepts), so only the first missing piece is named.
        if (cl.empresa < 0 || (cl.filial < 0 && !cl.todasFiliais))
            cl.error = u"--auditoria precisa de --empresa e --filial (ou --todas-filiais)."_s;
        else if (cl.de.isEmpty() || cl.ate.isEmpty())
            cl.error = u"--auditoria precisa de --de e --ate (AAAA-MM-DD)."_s;
        else if (cl.saida.isEmpty() || !audit::formatoPorExtensao(cl.saida))
            cl.error = u"--auditoria precisa de --saida ARQUIVO (.xlsx, .xml, .txt ou .html)."_s;
    }
    if (cl.error.isEmpty()
        && (cl.command == Command::ValidarArquivos || cl.command == Command::ValidarNFes)
        && ((cl.empresa < 0) != (cl.filial < 0)))
        cl.error = u"Informe --empresa e --filial juntas, ou nenhuma das duas para todas as "
                   u"filiais."_s;
    if (cl.error.isEmpty() && cl.command == Command::RelatorioNsu
        && (cl.empresa < 0 || cl.filial < 0))
        cl.error = u"--nsu-report precisa de --empresa e --filial."_s;
    return cl;
}

QString helpText()
{
    // The routine section comes from routineList(), so this text lists the routines that
    // routineList() returns.
    return u"Uso: quillon [--home PASTA] [opções]\n"
           "\n"
           "Sem opções, abre a janela do programa.\n"
           "\n"
           "  --home PASTA                  pasta base (Config.ini, Logs, XMLs, banco, "
           "certificados)\n"
           "  --rotina N --empresa E --filial F\n"
           "                                executa uma rotina para uma filial, sem janela\n"
           "  --nsu-report --empresa E --filial F\n"
           "                                mostra os NSUs da filial: arquivados, lacunas da "
           "SEFAZ\n"
           "                                e os em aberto com o último erro\n"
           "  --importar-certificado ARQUIVO\n"
           "                                importa um certificado A1 (.pfx/.p12) para o "
           "repositório;\n"
           "                                a senha é pedida (ou lida de "
           "QUILLON_SENHA_CERTIFICADO)\n"
           "  --auditoria --empresa E --filial F --de AAAA-MM-DD --ate AAAA-MM-DD\n"
           "              [--planilha ARQUIVO] [--todas-filiais] --saida ARQUIVO\n"
           "                                audita as notas do período contra os lançamentos do "
           "ERP\n"
           "                                (ou contra a planilha) e grava as três listas em "
           "ARQUIVO\n"
           "                                (.xlsx, .xml, .txt ou .html); colunas da planilha "
           "do Config.ini [EXCEL]\n"
           "  --validar-arquivos [--empresa E --filial F]\n"
           "                                \"Validar Arquivos\": confere o arquivo de cada chave "
           "baixada;\n"
           "                                sem --empresa/--filial, de todas as filiais\n"
           "  --validar-nfes [--empresa E --filial F]\n"
           "                                \"Validar NFes cadastradas.\": completa origem, total "
           "e datas\n"
           "                                pelo XML arquivado; sem --empresa/--filial, de todas "
           "as filiais\n"
           "  --tarefa N                    (com --rotina) registra o resultado na tarefa agendada "
           "N\n"
           "  --servico                     executa as tarefas agendadas sem janela, até receber\n"
           "                                SIGTERM ou SIGINT\n"
           "  --status                      última execução de cada rotina por filial, próxima\n"
           "                                consulta permitida e validade do certificado\n"
           "  /AUT                          rotina automática dos estabelecimentos, sem janela\n"
           "  /NM                           mensagens vão para o log de teste em vez de janelas\n"
           "  --help                        esta ajuda\n"
           "\n"
           "Rotinas:\n"_s
           + routineList()
           + u"\n"
             "Saída: 0 quando a rotina ou o comando termina sem erro, 1 quando falha; /AUT: 0 "
             "todos os\n"
             "estabelecimentos sem erro, 1 algum com erro, 2 quando não pôde começar (sem\n"
             "configuração ou banco). Interrompido por SIGTERM: 143; por SIGINT: 130.\n"_s;
}

} // namespace app
