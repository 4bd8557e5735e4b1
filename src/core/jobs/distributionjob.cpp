// "Consultar Destinadas", "Consultar CTe" and routines 1 and 8.

#include "common/messagetext.h"
#include "config/settings.h"
#include "distribution/queryloop.h"
#include "jobs/clientfactory.h"
#include "jobs/jobs.h"
#include "jobs/jobsupport.h"
#include "sefaz/webserviceclient.h"

using namespace Qt::StringLiterals;

namespace jobs {

namespace {

const QString CONCLUDED = u"Consulta Concluída."_s;

QString oneLine(const QString &text)
{
    return QString(text).replace(u"@S"_s, u" "_s).replace(u'\r', u' ');
}

// How the commands have always told the end of a query that ran.
Outcome outcomeOf(const distribution::QueryOutcome &query, distribution::Service service)
{
    Outcome outcome;
    outcome.processed = query.items;
    outcome.failed = query.failed;
    QStringList lines;
    for (const QString &line : query.problems) {
        outcome.problems.append({{}, line});
        lines.append(line);
    }
    // Open NSUs are told on every run until they are filed; they do not fail this one.
    for (const QString &line : query.openNsus)
        lines.append(line);
    outcome.nextQuery = query.proximaConsulta;
    outcome.details = DistributionDetails{.cStat = query.cStat,
                                          .xMotivo = query.xMotivo,
                                          .ultNSU = query.ultNSU,
                                          .maxNSU = query.maxNSU,
                                          .batches = query.batches,
                                          .reachedEnd = query.reachedEnd,
                                          .openNsus = query.openNsus,
                                          .recovered = query.recovered};
    outcome.status = query.failed == 0 ? Status::Done : Status::Failed;
    outcome.message = query.message;
    if (query.cStat != 137 && query.cStat != 138) {
        outcome.status = Status::Failed;
        outcome.message = u"Retorno da SEFAZ: "_s + QString::number(query.cStat) + u" - "_s
                          + query.xMotivo;
        outcome.notice = Notice::Error;
    } else if (query.batches == 0) {
        // The first answer brought nothing to process: the screen shows its reason, for NF-e
        // as an error.
        outcome.message = query.xMotivo;
        outcome.notice = service == distribution::Service::NFe ? Notice::Error
                                                               : Notice::Information;
    } else if (!lines.isEmpty()) {
        outcome.message = common::withDetail(query.message, lines);
        outcome.notice = Notice::Alert;
    } else {
        outcome.notice = query.message == CONCLUDED ? Notice::None : Notice::Alert;
    }
    return outcome;
}

} // namespace

// The query itself, inside the routine's claim.
static Outcome queryDistributionClaimed(JobEnvironment &env,
                                        const companies::FilialKey &key,
                                        distribution::Service service,
                                        const common::Progress &caller,
                                        int runCode)
{
    const common::Progress progress = env.progress(caller);
    const auto refuse = [&](const QString &message) {
        return detail::finishRun(env, runCode, Outcome::failure(message));
    };
    auto opened = detail::openBranch(env, key);
    if (!opened)
        return refuse(opened.error());
    auto &[db, filing, branch] = *opened;

    auto client = env.clients().make(service == distribution::Service::NFe ? sefaz::Family::NFe
                                                                           : sefaz::Family::CTe);
    distribution::QueryOptions options;
    options.filing = filing;
    options.naoCadNotaTransp = env.settings().flag(config::Key::NAOCADNOTATRANSP);
    options.automatico = runCode != scheduler::NO_RUN;
    options.runCode = runCode;
    options.clients = &env.clients();
    options.wait = env.wait();
    options.clock = &env.clock();
    // A setting that is not a number is refused: read as 0, the interval would let the branch ask
    // at once and get its CNPJ blocked, the run bound would stop every run before it starts and
    // the open-NSU budget would leave open NSUs open for good.
    const struct
    {
        config::Key key;
        int minimum;
        const char16_t *unit;
        int *into;
    } counts[] = {
        {config::Key::IntervaloConsultaDFe, 0, u"segundos", &options.intervaloSegundos},
        {config::Key::ConsultasPorExecucao, 1, u"consultas", &options.maxRequests},
        {config::Key::ReconsultasNSUPorExecucao, 0, u"NSUs", &options.reaskBudget},
    };
    for (const auto &count : counts) {
        const QString text = env.settings().text(count.key);
        bool ok = false;
        const int value = text.trimmed().toInt(&ok);
        if (!ok || value < count.minimum)
            return refuse(u"Configuração inválida: %1 = \"%2\" não é um número de %3."_s
                              .arg(QString::fromUtf16(config::Settings::info(count.key).name),
                                   text,
                                   QString::fromUtf16(count.unit)));
        *count.into = value;
    }

    std::optional<distribution::QueryRefused> refused;
    auto query = distribution::consultarDocumentos(db,
                                                   *client,
                                                   service,
                                                   branch,
                                                   options,
                                                   progress,
                                                   &refused);
    if (refused) {
        // Not a failure: asking now would get the CNPJ blocked; the next run will do it.
        Outcome outcome = Outcome::skipped(refused->message);
        outcome.nextQuery = refused->proximaConsulta;
        progress.say(u"Consulta não realizada: "_s + oneLine(refused->message));
        detail::recordRun(env, runCode, outcome, oneLine(refused->message));
        return outcome;
    }
    if (!query) {
        Outcome outcome = progress.isCancelled() ? Outcome::interrupted(query.error())
                                                 : Outcome::failure(query.error());
        detail::recordRun(env, runCode, outcome, query.error());
        return outcome;
    }
    const Outcome outcome = outcomeOf(*query, service);
    progress.say(
        u"Documentos processados: %1; não arquivados: %2; último NSU: %3 de %4."_s.arg(query->items)
            .arg(query->failed)
            .arg(query->ultNSU, query->maxNSU));
    // The texts the loop itself leaves on a run.
    detail::recordRun(env,
                      runCode,
                      outcome,
                      outcome.ok()        ? u"Tarefa Concluida"_s
                      : query->failed > 0 ? query->message
                                          : oneLine(outcome.message));
    return outcome;
}

Outcome queryDistribution(JobEnvironment &env,
                          const companies::FilialKey &key,
                          distribution::Service service,
                          const common::Progress &caller,
                          int runCode)
{
    // The same claim as the routines: a window's query and routine 1 (8 for CT-e) of the same
    // branch never run at once, on this instance or another.
    const int routine = service == distribution::Service::NFe ? ROUTINE_NFE_QUERY
                                                              : ROUTINE_CTE_QUERY;
    return exclusively(env, routine, key, runCode, caller, [&](const common::Progress &progress) {
        return queryDistributionClaimed(env, key, service, progress, runCode);
    });
}

} // namespace jobs
