// "Consultar SEFAZ RS" of the "Consulta RS" tab.

#include "config/settings.h"
#include "jobs/clientfactory.h"
#include "jobs/jobs.h"
#include "jobs/jobsupport.h"
#include "rsintegration/lotesefazrs.h"
#include "sefaz/webserviceclient.h"

using namespace Qt::StringLiterals;

namespace jobs {

// Opens the branch, prepares an NF-e client with the branch's certificate, copies the request into
// the RS query's parameters and options, and turns the query's summary into an outcome;
// querySefazRs runs it inside its claim.
static Outcome querySefazRsClaimed(JobEnvironment &env,
                                   const companies::FilialKey &key,
                                   const SefazRsRequest &request,
                                   const common::Progress &caller)
{
    const common::Progress progress = env.progress(caller);
    // Errors met after the branch is open get the "Erro ao realizar consulta:" heading, and a
    // cancellation seen at that point turns the failure into an interruption, so a stop by the
    // user does not end as an error.
    const auto failed = [&progress](const QString &cause) {
        const QString text = u"Erro ao realizar consulta:\r\r"_s + cause;
        return progress.isCancelled() ? Outcome::interrupted(text) : Outcome::failure(text);
    };
    auto opened = detail::openBranch(env, key);
    // A branch that cannot be opened is a plain failure, without the heading or the cancellation
    // check.
    if (!opened)
        return Outcome::failure(opened.error());
    auto &[db, filing, branch] = *opened;
    // Both services are asked with the NF-e client and the branch's certificate.
    auto client = env.clients().make(sefaz::Family::NFe);
    if (auto prepared = env.clients().prepare(*client, branch); !prepared)
        return failed(prepared.error());

    rsintegration::ParametrosSefazRS parametros;
    parametros.cte = request.cte;
    parametros.mod = request.modelo;
    // The request's boolean becomes the 0/1 value the parameters hold: baixarXml true gives indXML
    // 1.
    parametros.indXML = request.baixarXml ? 1 : 0;
    parametros.indEmit = request.indEmit;
    parametros.indDest = request.indDest;
    rsintegration::OpcoesSefazRS opcoes;
    opcoes.filing = filing;
    // Files are placed under the environment's base folder, and the environment's clock is used
    // with them.
    opcoes.arquivos = {env.baseDir(), &env.clock()};
    opcoes.homologacao = request.homologacao;
    opcoes.ultNSUInformado = request.ultNSU;
    opcoes.usarDataSaida = env.settings().flag(config::Key::UsarDtSaida);
    auto summary = rsintegration::ConsultarSefazRSParametros(db,
                                                             *client,
                                                             branch,
                                                             parametros,
                                                             opcoes,
                                                             progress);
    // The same cancellation check as the failed helper, but the query's error text is kept without
    // the heading.
    if (!summary)
        return progress.isCancelled() ? Outcome::interrupted(summary.error())
                                      : Outcome::failure(summary.error());
    // With the automatic routine on nobody is waiting for the message.
    Outcome outcome = Outcome::done(summary->mensagem,
                                    env.settings().flag(config::Key::RotinaAutomatica)
                                        ? Notice::None
                                        : Notice::Information);
    outcome.processed = summary->elementos;
    // Invalid and untreated elements both count as failed items. Each problem line gets an empty
    // item, so ItemProblem::line shows the text alone.
    outcome.failed = summary->invalidos + summary->naoTratados;
    for (const QString &line : summary->problemas)
        outcome.problems.append({{}, line});
    outcome.details = SefazRsDetails{*summary};
    return outcome;
}

// The same claim as routine 7 of the branch.
Outcome querySefazRs(JobEnvironment &env,
                     const companies::FilialKey &key,
                     const SefazRsRequest &request,
                     const common::Progress &caller)
{
    // scheduler::NO_RUN is passed because no scheduled run belongs to this interactive query.
    return exclusively(env,
                       ROUTINE_SEFAZ_RS,
                       key,
                       scheduler::NO_RUN,
                       caller,
                       [&](const common::Progress &progress) {
                           return querySefazRsClaimed(env, key, request, progress);
                       });
}

} // namespace jobs
