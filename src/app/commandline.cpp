#include "commandline.h"

#include "routines.h"

using namespace Qt::StringLiterals;

namespace app {

QStringList argumentsOf(int argc, char **argv)
{
    QStringList list;
    for (int i = 0; i < argc; ++i)
        list.append(QString::fromLocal8Bit(argv[i]));
    return list;
}

CommandLine parseCommandLine(const QStringList &arguments)
{
    CommandLine cl;
    cl.arguments = arguments;
    cl.switches = common::Switches::fromArguments(arguments);
    if (cl.switches.automatico)
        cl.command = Command::RotinaAutomatica;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &arg = arguments.at(i);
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
        const auto integer = [&](const QString &option, int &out) {
            QString number;
            if (!valueOf(option, number))
                return false;
            bool ok = false;
            out = number.toInt(&ok);
            if (!ok || out < 0)
                cl.error = u"Valor inválido para "_s + option + u": "_s + number;
            return true;
        };
        if (integer(u"--rotina"_s, cl.rotina)) {
            cl.command = Command::Rotina;
            continue;
        }
        if (integer(u"--empresa"_s, cl.empresa) || integer(u"--filial"_s, cl.filial))
            continue;
        if (valueOf(u"--importar-certificado"_s, cl.certificado)) {
            cl.command = Command::ImportarCertificado;
            continue;
        }
        if (arg == u"--nsu-report"_s) {
            cl.command = Command::RelatorioNsu;
            continue;
        }
        if (arg == u"--help"_s || arg == u"-h"_s) {
            cl.command = Command::Ajuda;
            continue;
        }
        if (integer(u"--exit-delay-ms"_s, cl.exitDelayMs))
            continue;
        if (arg == u"--exit-when-shown"_s)
            cl.exitWhenShown = true;
    }
    if (cl.error.isEmpty() && cl.command == Command::Rotina && (cl.empresa < 0 || cl.filial < 0))
        cl.error = u"--rotina precisa de --empresa e --filial."_s;
    if (cl.error.isEmpty() && cl.command == Command::RelatorioNsu
        && (cl.empresa < 0 || cl.filial < 0))
        cl.error = u"--nsu-report precisa de --empresa e --filial."_s;
    return cl;
}

QString helpText()
{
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
           "  /AUT                          rotina automática dos estabelecimentos, sem janela\n"
           "  /NM                           mensagens vão para o log de teste em vez de janelas\n"
           "  --help                        esta ajuda\n"
           "\n"
           "Rotinas:\n"_s
           + routineList()
           + u"\n"
             "Saída: 0 quando a rotina termina sem erro, 1 quando falha.\n"_s;
}

} // namespace app
