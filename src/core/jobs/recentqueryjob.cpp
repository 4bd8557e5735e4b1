// "Cons. últimos 15 dias" and the establishment work of the "/AUT" run.

#include "distribution/consultadest.h"
#include "jobs/automaticrun.h"
#include "jobs/clientfactory.h"
#include "jobs/jobs.h"
#include "jobs/jobsupport.h"
#include "sefaz/webserviceclient.h"

using namespace Qt::StringLiterals;

namespace jobs {

Outcome queryRecentDestinadas(JobEnvironment &env,
                              const companies::FilialKey &key,
                              const QString &serial,
                              const common::Progress &caller)
{
    // The same branch's NF-e queries never run at once: the authority blocks a CNPJ that asks
    // twice.
    return exclusively(env, ROUTINE_NFE_QUERY, key, scheduler::NO_RUN, caller, [&](auto &p) {
        const common::Progress progress = env.progress(p);
        auto opened = detail::openBranch(env, key);
        if (!opened)
            return Outcome::failure(opened.error());
        auto &[db, filing, branch] = *opened;
        detail::useCertificate(branch, serial);
        auto client = env.clients().make(sefaz::Family::NFe);
        if (auto prepared = env.clients().prepare(*client, branch); !prepared) {
            progress.say(u"Cons. últimos 15 dias: "_s + prepared.error());
            return Outcome::failure(prepared.error());
        }
        progress.say(u"O serviço de consulta de NF-e destinadas foi desativado pela SEFAZ: a "
                     u"consulta só é respondida por servidores que ainda o ofereçam."_s);
        auto summary = distribution::ConsultarNFeDestinadas(db,
                                                            *client,
                                                            branch,
                                                            {.filing = filing},
                                                            progress);
        if (!summary)
            return Outcome::failure(summary.error());
        // The command never shows an error: what failed is in the log and in the outcome's
        // problems, and the download that follows still runs.
        Outcome outcome
            = Outcome::done(u"Cons. últimos 15 dias: %1 chave(s) nova(s) em %2 requisição(ões)."_s
                                .arg(summary->chavesNovas)
                                .arg(summary->requisicoes),
                            Notice::None);
        outcome.processed = summary->resumos;
        if (!summary->erro.isEmpty())
            outcome.problems.append({{}, summary->erro});
        outcome.details = DestinadasDetails{*summary};
        return progress.isCancelled() ? Outcome::interrupted(outcome.message) : outcome;
    });
}

Outcome serveEstablishment(JobEnvironment &env,
                           const companies::Branch &establishment,
                           const common::Progress &progress)
{
    const Outcome recent
        = queryRecentDestinadas(env, establishment.key(), establishment.serial, progress);
    if (recent.status == Status::Interrupted)
        return recent;
    // "Baixar XML" of every key of the establishment still to download: routine 2's work.
    Outcome download
        = runRoutine(env, ROUTINE_DOWNLOAD, establishment.key(), scheduler::NO_RUN, progress);
    if (recent.ok())
        return download;
    if (download.ok())
        return recent;
    Outcome both = download;
    both.message = recent.message + u" "_s + download.message;
    return both;
}

} // namespace jobs
