#include "commandline.h"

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
        QString delay;
        if (valueOf(u"--home"_s, cl.home))
            continue;
        if (valueOf(u"--exit-delay-ms"_s, delay)) {
            bool ok = false;
            cl.exitDelayMs = delay.toInt(&ok);
            if (!ok || cl.exitDelayMs < 0)
                cl.error = u"Valor inválido para --exit-delay-ms: "_s + delay;
            continue;
        }
        if (arg == u"--exit-when-shown"_s)
            cl.exitWhenShown = true;
    }
    return cl;
}

} // namespace app
