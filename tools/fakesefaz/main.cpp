// quillon-fakesefaz: the fake tax authority as a program, for the product demo and benchmarks.

#include "fakesefaz.h"
#include "fiscalkeys.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Self-pipe for shutdown: the signal handler writes into end 1 and the notifier watches end 0;
// both stay -1 until the socketpair call in main succeeds.
int g_signalPipe[2] = {-1, -1};

// Only does a single write(), which may be called from a signal handler; the actual quit happens
// later in the event loop when the notifier sees the byte, and the write result is discarded.
void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(g_signalPipe[1], &byte, 1);
}

// Flushes after every line so a parent process reading stdout through a pipe gets each line, such
// as the final listening URL, as soon as it is printed.
void printLine(const QString &line)
{
    std::fputs(line.toLocal8Bit().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Returns exit status 2 so every startup error can be written as `return failWith(...)` from main.
int failWith(const QString &message)
{
    std::fputs((u"quillon-fakesefaz: "_s + message + u'\n').toLocal8Bit().constData(), stderr);
    return 2;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(u"quillon-fakesefaz"_s);

    QCommandLineParser parser;
    parser.setApplicationDescription(
        u"Autoridade fiscal de teste (distribuição DF-e, manifestação, situação, SEFAZ-RS)."_s);
    parser.addHelpOption();
    const QCommandLineOption dirOption(u"dir"_s,
                                       u"Pasta da PKI de teste e das tabelas de serviço."_s,
                                       u"DIR"_s);
    const QCommandLineOption portOption(u"port"_s,
                                        u"Porta em 127.0.0.1 (0: qualquer)."_s,
                                        u"N"_s,
                                        u"0"_s);
    const QCommandLineOption scenarioOption(u"scenario"_s, u"Cenário JSON."_s, u"FILE"_s);
    const QCommandLineOption generateOption(u"generate"_s,
                                            u"Gera N documentos por filial (--cnpj)."_s,
                                            u"N"_s);
    const QCommandLineOption cnpjOption(u"cnpj"_s, u"CNPJ de uma filial (repetível)."_s, u"CNPJ"_s);
    const QCommandLineOption seedOption(u"seed"_s, u"Semente da geração."_s, u"S"_s, u"1"_s);
    const QCommandLineOption windowOption(u"window-seconds"_s,
                                          u"Espera após 137 / maxNSU (0 desliga)."_s,
                                          u"S"_s);
    const QCommandLineOption logOption(u"log"_s,
                                       u"Registro das requisições (JSON por linha)."_s,
                                       u"FILE"_s);
    const QCommandLineOption schemasOption(u"schemas"_s,
                                           u"Valida as requisições com os XSD desta pasta."_s,
                                           u"DIR"_s);
    parser.addOptions({dirOption,
                       portOption,
                       scenarioOption,
                       generateOption,
                       cnpjOption,
                       seedOption,
                       windowOption,
                       logOption,
                       schemasOption});
    parser.process(app);

    // The directory is made absolute so the certificate and table paths printed below are absolute
    // too.
    if (!parser.isSet(dirOption))
        return failWith(u"--dir é obrigatório"_s);
    const QString dir = QDir(parser.value(dirOption)).absolutePath();
    const QStringList cnpjs = parser.values(cnpjOption);
    // Every --cnpj is checked before any scenario is loaded or generated, so one bad value stops
    // the program with nothing written.
    for (const QString &cnpj : cnpjs) {
        if (!fakesefaz::isValidCnpj(cnpj))
            return failWith(u"CNPJ inválido: "_s + cnpj);
    }

    fakesefaz::Scenario scenario;
    if (parser.isSet(scenarioOption)) {
        auto loaded = fakesefaz::Scenario::loadFile(parser.value(scenarioOption));
        if (!loaded)
            return failWith(loaded.error());
        scenario = std::move(*loaded);
    }
    // Each branch gets the same count and seed; QString::toInt yields 0 for text that is not a
    // number, so a malformed --generate asks for zero documents.
    if (parser.isSet(generateOption)) {
        if (cnpjs.isEmpty())
            return failWith(u"--generate precisa de ao menos um --cnpj"_s);
        for (const QString &cnpj : cnpjs) {
            fakesefaz::GenerateOptions options;
            options.cnpj = cnpj;
            options.count = parser.value(generateOption).toInt();
            options.seed = parser.value(seedOption).toUInt();
            scenario.generate(options);
        }
    }
    // Applied after loading and generation, so the command line overrides any window the scenario
    // file set.
    if (parser.isSet(windowOption))
        scenario.windowSeconds = parser.value(windowOption).toInt();
    // Scenario branches and command-line CNPJs are joined, so a CNPJ can appear twice, for example
    // when it is in the scenario and also passed to --generate.
    const QStringList branches = scenario.branches.keys() + cnpjs;

    fakesefaz::FakeSefazOptions options;
    options.port = static_cast<quint16>(parser.value(portOption).toUInt());
    options.ownThread = false;
    options.logFile = parser.value(logOption);
    options.schemaDir = parser.value(schemasOption);
    auto fake = fakesefaz::FakeSefaz::start(dir, std::move(scenario), options);
    if (!fake)
        return failWith(fake.error());

    // Skips repeats, so for branches A, B, A the certificates of A and B are each printed once.
    QStringList seen;
    for (const QString &cnpj : branches) {
        if (seen.contains(cnpj))
            continue;
        seen << cnpj;
        // Any branch whose certificate cannot be produced ends the program with status 2 before
        // the tables are written.
        auto cert = (*fake)->branchCertificate(cnpj);
        if (!cert)
            return failWith(cert.error());
        printLine(u"certificado da filial "_s + cnpj + u": "_s + cert->pfxPath + u" (senha em "_s
                  + cert->pfxPath + u".password)"_s);
    }
    const QString nfeTable = dir + u"/servicos-nfe.ini"_s;
    const QString cteTable = dir + u"/servicos-cte.ini"_s;
    // Both service tables go into the same directory as the test PKI; either write failing ends
    // startup.
    if (auto written = (*fake)->writeServiceTable(nfeTable, fakesefaz::ServiceFamily::NFe); !written)
        return failWith(written.error());
    if (auto written = (*fake)->writeServiceTable(cteTable, fakesefaz::ServiceFamily::CTe); !written)
        return failWith(written.error());
    printLine(u"tabelas de serviço: "_s + nfeTable + u", "_s + cteTable);
    printLine(u"autoridade certificadora: "_s + (*fake)->pki().caCertPath());

    // Created only after startup succeeded; the handlers are installed after the notifier is
    // connected, so a byte written by the handler always has a reader.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0)
        return failWith(u"socketpair falhou"_s);
    QSocketNotifier notifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [] { QCoreApplication::quit(); });
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);

    // Printed last, after the certificates and tables exist, so a reader that waits for this line
    // finds them ready.
    printLine(u"listening on "_s + (*fake)->baseUrl());
    const int rc = app.exec();
    // The server is released explicitly while the application object still exists, before main
    // returns the event loop's exit code.
    fake->reset();
    return rc;
}
