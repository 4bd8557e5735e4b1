/*
 * Runs the NF-e destinadas query for one branch. ConsultarNFeDestinadas asks the web service
 * answer by answer, starting at NSU 0. It hands each accepted answer to listKeys, which enters
 * that answer's summary keys in one transaction, and sends the returned NSU in the next request.
 * Failures of the exchange end the run with the summary's erro set; only a database error becomes
 * a failed Result.
 */
#include "distribution/consultadest.h"

#include "common/fiscalids.h"
#include "common/textutil.h"
#include "sefaz/webserviceclient.h"

using namespace Qt::StringLiterals;

namespace distribution {

namespace {

// The NSU as a number; -1 when the text is not one.
qint64 nsuValue(const QString &text)
{
    // Up to 18 digits always fits in qint64. Example: "000150" gives 150, and "15A" gives -1.
    if (!common::isDigits(text) || text.size() > 18)
        return -1;
    return text.toLongLong();
}

// Lists the keys of one answer's NF-e summaries, all in one unit of work.
Result<> listKeys(db::Database &db,
                  const companies::Branch &branch,
                  const sefaz::ConsNFeDestAnswer &answer,
                  const OpcoesConsultaDest &options,
                  const common::Progress &progress,
                  ResumoConsultaDest &summary)
{
    db::Transaction unit(db);
    for (const sefaz::ConsNFeDestItem &item : answer.itens) {
        // Only resNFe items that carry a key are counted; resumos also counts keys that are then
        // skipped as malformed. Keys are checked for form only here, not for their check digit.
        if (item.tipo != sefaz::ConsNFeDestItem::Tipo::ResNFe || item.chNFe.isEmpty())
            continue;
        ++summary.resumos;
        if (!common::AccessKey::isWellFormed(item.chNFe)) {
            progress.say(u"Cons. últimos 15 dias: chave de acesso inválida ignorada: \""_s
                         + item.chNFe.left(60) + u'"');
            continue;
        }
        IncluirChaveArgs args;
        args.chave = item.chNFe;
        auto added = IncluirChaveAcesso(db, branch, args, options.filing);
        // This returns before unit.commit(), so the keys of this answer are not committed by this
        // unit.
        if (!added)
            return fail(added.error());
        if (*added)
            ++summary.chavesNovas;
    }
    return unit.commit();
}

} // namespace

Result<ResumoConsultaDest> ConsultarNFeDestinadas(db::Database &db,
                                                  sefaz::WebServiceClient &client,
                                                  const companies::Branch &branch,
                                                  const OpcoesConsultaDest &options,
                                                  const common::Progress &progress)
{
    ResumoConsultaDest summary;
    // stop records the reason in erro, says it on progress and returns the summary as a success,
    // so a refused or failed request is not a failed Result.
    const auto stop = [&](const QString &why) {
        summary.erro = why;
        progress.say(u"Cons. últimos 15 dias: "_s + why);
        return summary;
    };
    progress.say(u"Cons. últimos 15 dias: consulta de NF-e destinadas (NfeConsultaDest 1.01). Este "
                 "serviço foi desativado pela SEFAZ e não responde mais no ambiente real; a "
                 "distribuição de DF-e (\"Consultar Destinadas\") o substitui."_s);

    QString ultNSU = u"0"_s;
    while (summary.requisicoes < options.maxRequisicoes) {
        if (progress.isCancelled())
            return stop(u"Operação cancelada pelo usuário."_s);
        ++summary.requisicoes;
        auto answer = client.consultarNFeDest(branch.cUF, branch.cnpj, ultNSU);
        if (!answer)
            return stop(answer.error().message);
        summary.cStat = answer->cStat;
        summary.xMotivo = answer->xMotivo;
        // Only statuses 137 and 138 let the run carry on.
        if (answer->cStat != 137 && answer->cStat != 138)
            return stop(QString::number(answer->cStat) + u" - "_s + answer->xMotivo);
        if (auto listed = listKeys(db, branch, *answer, options, progress, summary); !listed)
            return fail(listed.error());
        if (!answer->ultNSU.isEmpty())
            summary.ultNSU = answer->ultNSU;
        if (answer->indCont == u"0"_s)
            return summary;
        // An answer that says there is more but does not move past the NSU asked would be asked
        // again for ever.
        const qint64 next = nsuValue(answer->ultNSU);
        // A non-numeric ultNSU gives -1 and ends the loop as well. Example: asked from "0" and
        // answered "150" with indCont 1, the next request asks from "150"; answered "0", the loop
        // stops. Leading zeros are dropped from the NSU that is sent.
        if (next <= nsuValue(ultNSU))
            return summary;
        ultNSU = QString::number(next);
    }
    // Each call starts again at NSU 0, so a run cut short by the limit does not resume where it
    // stopped.
    return stop(u"limite de %1 consultas atingido; a próxima execução continua do início."_s.arg(
        options.maxRequisicoes));
}

} // namespace distribution
