// Developer command: sends ONE distribution request for a branch with its certificate from the
// store (the settings of a base folder decide the service table, CA and proxy) and prints the
// decoded answer. Nothing is written to the database or the folder tree.
//
//   quillon-dfeconsulta --home BASE --cnpj CNPJ --uf SP --serial SERIAL [--ultnsu N] [--cte]

#include "common/clock.h"
#include "common/logger.h"
#include "common/ufcodes.h"
#include "config/settings.h"
#include "jobs/clientfactory.h"
#include "jobs/environment.h"
#include "sefaz/webserviceclient.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

using namespace Qt::StringLiterals;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        u"Envia uma consulta de distribuição DF-e e mostra o retorno decodificado."_s);
    parser.addHelpOption();
    parser.addOption({u"home"_s, u"Pasta base (Config.ini, certificados)."_s, u"pasta"_s});
    parser.addOption({u"cnpj"_s, u"CNPJ interessado."_s, u"cnpj"_s});
    parser.addOption({u"uf"_s, u"UF do interessado (cUFAutor)."_s, u"uf"_s, u"SP"_s});
    parser.addOption(
        {u"serial"_s, u"Número de série do certificado no repositório."_s, u"serial"_s});
    parser.addOption({u"ultnsu"_s, u"Último NSU recebido."_s, u"nsu"_s, u"0"_s});
    parser.addOption({u"cte"_s, u"Consulta a distribuição de CT-e."_s});
    parser.process(app);
    QTextStream out(stdout);
    QTextStream err(stderr);

    const QString home = parser.value(u"home"_s);
    if (home.isEmpty() || parser.value(u"cnpj"_s).isEmpty() || parser.value(u"serial"_s).isEmpty()) {
        err << parser.helpText();
        return 2;
    }
    config::Settings settings(home + u"/Config.ini"_s, home);
    if (auto loaded = settings.load(); !loaded) {
        err << loaded.error() << Qt::endl;
        return 1;
    }
    auto uf = common::UFParaCodigo(parser.value(u"uf"_s));
    if (!uf) {
        err << uf.error() << Qt::endl;
        return 1;
    }
    // The client as the program's jobs get it; no database is needed for one request.
    common::Logger log(common::systemClock());
    jobs::JobEnvironment env({.settings = &settings, .log = &log});
    const bool cte = parser.isSet(u"cte"_s);
    auto client = env.clients().make(cte ? sefaz::Family::CTe : sefaz::Family::NFe);
    const Result<> prepared
        = cte ? env.clients().CarregarConfiguracaoCTe(*client, parser.value(u"serial"_s))
              : env.clients().CarregarConfiguracaoNFe(*client, parser.value(u"serial"_s), {});
    if (!prepared) {
        err << prepared.error() << Qt::endl;
        return 1;
    }
    auto answer = client->distribuicaoDFe(*uf, parser.value(u"cnpj"_s), parser.value(u"ultnsu"_s));
    if (!answer && !client->lastAnswer()) {
        err << answer.error().message << Qt::endl;
        return 1;
    }
    const sefaz::DistAnswer &decoded = answer ? *answer : *client->lastAnswer();
    out << u"cStat %1 - %2\nultNSU %3  maxNSU %4  itens %5\n"_s.arg(decoded.cStat)
               .arg(decoded.xMotivo, decoded.ultNSU, decoded.maxNSU)
               .arg(decoded.items.size());
    for (const sefaz::DistItem &item : decoded.items) {
        out << item.nsu << u"  "_s << item.kind.leftJustified(14) << u' ' << item.chave;
        if (!item.tpEvento.isEmpty())
            out << u"  evento "_s << item.tpEvento;
        if (item.vNF != 0 || item.vTPrest != 0)
            out << u"  valor "_s
                << QString::number(item.vNF.value_or(0) != 0 ? item.vNF.value_or(0)
                                                             : item.vTPrest.value_or(0),
                                   'f',
                                   2);
        if (!item.problem.isEmpty())
            out << u"  PROBLEMA: "_s << item.problem;
        out << Qt::endl;
    }
    return answer ? 0 : 1;
}
