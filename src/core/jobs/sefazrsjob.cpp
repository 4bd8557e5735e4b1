// The SEFAZ-RS accounting integration request of the "Consulta RS" tab.

#include "common/textutil.h"
#include "distribution/nsuledger.h"
#include "jobs/clientfactory.h"
#include "jobs/jobs.h"
#include "jobs/jobsupport.h"
#include "rsintegration/sefazrs.h"
#include "sefaz/webserviceclient.h"

using namespace Qt::StringLiterals;

namespace jobs {

Outcome requestSefazRs(JobEnvironment &env,
                       const companies::FilialKey &key,
                       const SefazRsRequest &request,
                       const common::Progress &caller)
{
    const common::Progress progress = env.progress(caller);
    const auto failed = [](const QString &cause) {
        return Outcome::failure(u"Erro ao realizar consulta:\r\r"_s + cause);
    };
    auto db = detail::database(env);
    if (!db)
        return failed(db.error());
    auto branch = detail::loadBranch(**db, key, detail::filing(env));
    if (!branch)
        return failed(branch.error());

    rsintegration::ParametrosSefazRS parametros;
    parametros.cte = request.cte;
    parametros.tpAmb = request.homologacao ? 2 : 1;
    parametros.cnpj = branch->cnpj;
    parametros.mod = rsintegration::modeloSefazRS(request.modelo);
    parametros.indXML = request.baixarXml ? 1 : 0;
    parametros.indEmit = request.indEmit;
    parametros.indDest = request.indDest;
    if (!request.ultNSU.trimmed().isEmpty()) {
        auto typed = rsintegration::ultNSUInformado(request.ultNSU);
        if (!typed)
            return failed(typed.error());
        parametros.ultNSU = *typed;
    } else {
        auto last = distribution::UltimoNSUValidado(**db,
                                                    branch->empresa,
                                                    branch->filial,
                                                    false,
                                                    rsintegration::servicoSefazRS(parametros.mod));
        if (!last)
            return failed(last.error());
        parametros.ultNSU = distribution::parseNsu(*last);
    }

    progress.say(u"Consulta SEFAZ RS (%1, modelo %2) a partir do NSU %3."_s
                     .arg(detail::describe(*branch), parametros.mod)
                     .arg(parametros.ultNSU));
    auto client = env.clients().make(sefaz::Family::NFe);
    const rsintegration::ArquivosSefazRS files{env.baseDir(), &env.clock()};
    auto answer
        = rsintegration::RequisitarSefazRS(*client, env.clients(), *branch, parametros, files);
    if (!answer)
        return failed(answer.error());
    Outcome outcome = Outcome::done(
        common::TextoEntreTags(*answer, u"<xMotivo>"_s, u"</xMotivo>"_s));
    outcome.details = SefazRsDetails{*answer};
    return outcome;
}

} // namespace jobs
