// Single routines for one branch, run from the command line (cron, systemd, servers, tests).

#include "routines.h"

#include "application.h"
#include "companies/certificatestore.h"
#include "companies/registry.h"
#include "distribution/queryloop.h"
#include "manifest/ciencia.h"
#include "shell/routinecatalog.h"
#include "shell/websetup.h"

#include <QDir>
#include <QTextStream>

#include <cstdio>
#include <termios.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace app {

namespace {

// The routines of the catalogue that run from the command line (see runRotina()).
bool runsHeadless(int codigo)
{
    return codigo == 1 || codigo == 6 || codigo == 8;
}

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

QTextStream &err()
{
    static QTextStream stream(stderr);
    return stream;
}

// A line on the screen and in the day's log.
void say(Application &application, const QString &line)
{
    out() << line << Qt::endl;
    application.log().GravarLog(line);
}

int failWith(Application &application, const QString &message)
{
    const QString text = QString(message).replace(u"@S"_s, u"\n"_s).replace(u'\r', u'\n');
    err() << text << Qt::endl;
    application.log().GravarLog(text);
    return 1;
}

// The branch of the command line, as the routines see it, and where its documents go.
struct BranchRun
{
    companies::Branch branch;
    distribution::FilingContext filing;
};

Result<BranchRun> loadBranch(Application &application, db::Database &db)
{
    const CommandLine &cl = application.commandLine();
    shell::Settings &settings = application.settings();
    auto row = companies::RecarregarFilial(db, companies::FilialKey{cl.empresa, cl.filial});
    if (!row)
        return fail(row.error());
    BranchRun run;
    run.filing = shell::filingFrom(settings, settings.flag(shell::Key::UsarPastaNomeEmpresa));
    // The default XML folder below the base folder is ours to create; a configured one must exist.
    if (!settings.isSet(shell::Key::Pasta))
        QDir().mkpath(run.filing.xmlRoot);
    auto empresa = companies::SelecionarEmpresa(*row, run.filing.xmlRoot, run.filing.layout);
    if (!empresa)
        return fail(empresa.error());
    run.branch = *empresa;
    run.branch.senha = row->senhaCertificado;
    return run;
}

common::Progress consoleProgress(Application &application, int &lastPercent)
{
    return {.log = [&application](const QString &line) { say(application, line); },
            .step =
                [&lastPercent](qint64 done, qint64 total) {
                    const int percent = total > 0 ? static_cast<int>(done * 100 / total) : 0;
                    if (percent / 10 != lastPercent / 10) {
                        lastPercent = percent;
                        out() << u"Consultando... %1%"_s.arg(qMin(percent, 100)) << Qt::endl;
                    }
                }};
}

// What every routine of one branch needs: the database, the branch, and web-service clients
// prepared from the settings and the certificate store.
struct RoutineContext
{
    RoutineContext(db::Database &database, BranchRun loaded, const shell::Settings &settings)
        : db(database)
        , run(std::move(loaded))
        , setup(settings)
    {}
    db::Database &db;
    BranchRun run;
    shell::WebServiceSetup setup;
};

Result<std::unique_ptr<RoutineContext>> prepareRoutine(Application &application)
{
    db::Database *db = application.dataModule().database();
    if (!db)
        return fail(u"Banco de dados não conectado."_s);
    auto loaded = loadBranch(application, *db);
    if (!loaded)
        return fail(loaded.error());
    const companies::Branch &branch = loaded->branch;
    say(application,
        u"Rotina %1 para a empresa %2-%3 (%4)"_s.arg(application.commandLine().rotina)
            .arg(branch.empresa)
            .arg(branch.filial)
            .arg(branch.cnpj));
    return std::make_unique<RoutineContext>(*db, std::move(*loaded), application.settings());
}

int runDistribution(Application &application, distribution::Service service)
{
    shell::Settings &settings = application.settings();
    auto context = prepareRoutine(application);
    if (!context)
        return failWith(application, context.error());
    const companies::Branch &branch = (*context)->run.branch;
    sefaz::WebServiceClient client(service == distribution::Service::NFe ? sefaz::Family::NFe
                                                                         : sefaz::Family::CTe);
    distribution::QueryOptions options
        = shell::opcoesConsulta(settings,
                                (*context)->setup,
                                settings.flag(shell::Key::NAOCADNOTATRANSP),
                                settings.flag(shell::Key::UsarPastaNomeEmpresa));
    options.automatico = true;

    int lastPercent = -1;
    const common::Progress progress = consoleProgress(application, lastPercent);
    std::optional<distribution::QueryRefused> refused;
    auto outcome = distribution::consultarDocumentos((*context)->db,
                                                     client,
                                                     service,
                                                     branch,
                                                     options,
                                                     progress,
                                                     &refused);
    if (refused) {
        // Not a failure: asking now would block the CNPJ; the next run will do it.
        say(application,
            u"Consulta não realizada: "_s
                + QString(refused->message).replace(u"@S"_s, u" "_s).replace(u'\r', u' '));
        return 0;
    }
    if (!outcome)
        return failWith(application, outcome.error());
    say(application,
        u"Documentos processados: %1; não arquivados: %2; último NSU: %3 de %4. %5"_s
            .arg(outcome->items)
            .arg(outcome->failed)
            .arg(outcome->ultNSU, outcome->maxNSU, outcome->message));
    if (outcome->cStat != 137 && outcome->cStat != 138)
        return failWith(application,
                        u"Retorno da SEFAZ: "_s + QString::number(outcome->cStat) + u" - "_s
                            + outcome->xMotivo);
    return outcome->failed == 0 ? 0 : 1;
}

int runCiencia(Application &application)
{
    auto context = prepareRoutine(application);
    if (!context)
        return failWith(application, context.error());
    sefaz::WebServiceClient client(sefaz::Family::NFe);
    manifest::CienciaOptions options;
    options.filing = (*context)->run.filing;
    int lastPercent = -1;
    const manifest::RotinaResultado result
        = manifest::ExecutarCienciaAutomatica((*context)->db,
                                              client,
                                              (*context)->setup,
                                              (*context)->run.branch,
                                              options,
                                              consoleProgress(application, lastPercent));
    if (result.summary) {
        say(application,
            u"Chaves pendentes: %1; eventos registrados: %2; rejeitados: %3; downloads: %4."_s
                .arg(result.summary->chaves)
                .arg(result.summary->eventosRegistrados)
                .arg(result.summary->eventosRejeitados)
                .arg(result.summary->downloadsRealizados));
        for (const auto &problem : result.summary->problemas)
            say(application, problem.chave + u": "_s + problem.message);
    }
    if (!result.ok())
        return failWith(application, result.message);
    say(application, result.message);
    return 0;
}

QString readPassword()
{
    const QByteArray env = qgetenv("QUILLON_SENHA_CERTIFICADO");
    if (!env.isNull())
        return QString::fromLocal8Bit(env);
    err() << "Senha do certificado: " << Qt::flush;
    termios saved = {};
    const bool tty = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
    if (tty) {
        termios silent = saved;
        silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &silent);
    }
    QTextStream in(stdin);
    const QString password = in.readLine();
    if (tty) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        err() << Qt::endl;
    }
    return password;
}

} // namespace

QString routineList()
{
    QString text;
    for (const shell::RoutineInfo &routine : shell::rotinasPadrao()) {
        text += u"  %1 - %2%3\n"_s.arg(routine.codigo)
                    .arg(routine.descricao,
                         runsHeadless(routine.codigo) ? QString() : u" (somente na agenda)"_s);
    }
    return text;
}

int runRotina(Application &application)
{
    switch (application.commandLine().rotina) {
    case 1:
        return runDistribution(application, distribution::Service::NFe);
    case 6:
        return runCiencia(application);
    case 8:
        return runDistribution(application, distribution::Service::CTe);
    default:
        return failWith(application,
                        u"Rotina %1 não pode ser executada pela linha de comando. Rotinas:\n"_s.arg(
                            application.commandLine().rotina)
                            + routineList());
    }
}

int runImportarCertificado(Application &application)
{
    const QString file = application.commandLine().certificado;
    if (!QFileInfo::exists(file))
        return failWith(application, u"Arquivo não encontrado: "_s + file);
    companies::FolderCertificateStore store(
        application.settings().text(shell::Key::PastaCertificados));
    auto imported = store.importFile(file, readPassword());
    if (!imported)
        return failWith(application, u"Certificado não importado: "_s + imported.error());
    say(application,
        u"Certificado importado: %1 (número de série %2, válido até %3)%4"_s
            .arg(imported->nome,
                 imported->serial,
                 imported->dataValidadeVencimento.toLocalTime().toString(u"dd/MM/yyyy"_s),
                 imported->expired ? u" - VENCIDO"_s : QString()));
    return 0;
}

} // namespace app
