/*
 * Runs the unattended Ciência for one branch. Two queries pick the NF-e keys still waiting for the
 * event and the keys manifested on earlier runs but never downloaded. EventoCienciaAutomatica
 * merges them into one download list and passes both lists to detail::runCiencia with a policy
 * that goes on after transport failures. ExecutarCienciaAutomatica wraps that call as a scheduled
 * routine, recording "Tarefa iniciada" before the work and the final status after it on
 * options.runCode. Both selections use the same 180-day window, taken from one reading of the
 * clock.
 */
#include "manifest/ciencia.h"
#include "manifest/cienciapasses.h"
#include "sefaz/clientprovider.h"
#include "sefaz/webserviceclient.h"

#include <QDir>

using namespace Qt::StringLiterals;

namespace manifest {

namespace {

// The window, in days, in which the authority still accepts Ciência and releases the document.
constexpr int JANELA_DIAS = 180;

} // namespace

// Returns the trimmed keys of the matching rows in CODIGO_CHAVEACESSO order; a query failure is
// passed back unchanged. LEFT(RIGHT(key, 24), 2) takes characters 21–22 of a 44-character key, the
// model. The empty-string parameter lets an empty protocol count as missing. COALESCE(SITUACAO,
// 100) = 100 accepts both a null situation and 100.
Result<QStringList> SelecionarChavesPendentes(db::Database &db,
                                              const companies::Branch &branch,
                                              const QDate &today)
{
    // DATA within the window is written as a lower bound, so the index on the branch and DATA
    // serves it; a null DATA is outside the window, as a difference with null would be.
    auto rows = db.query(u"SELECT L.CHAVEACESSO FROM TABLISTACHAVEACESSO L "
                         "WHERE (L.PROTOCOLOCIENCIA IS NULL OR L.PROTOCOLOCIENCIA = ?) "
                         "AND LEFT(RIGHT(L.CHAVEACESSO, 24), 2) = ? "
                         "AND L.DATA >= ? "
                         "AND L.DOWNLOAD = ? "
                         "AND COALESCE(L.SITUACAO, ?) = ? "
                         "AND L.CNPJEMITENTE <> ? "
                         "AND L.CODIGOEMPRESA = ? AND L.CODIGOFILIAL = ? "
                         "AND L.RECUSACIENCIA IS NULL "
                         "ORDER BY L.CODIGO_CHAVEACESSO"_s,
                         {QString(u""_s),
                          u"55"_s,
                          today.addDays(-JANELA_DIAS),
                          0,
                          100,
                          100,
                          branch.cnpj,
                          branch.empresa,
                          branch.filial});
    // No rows is not a failure: the result is then an empty list.
    if (!rows)
        return fail(rows.error());
    QStringList keys;
    for (int i = 0; i < rows->size(); ++i)
        keys.append(rows->text(i, u"CHAVEACESSO"_s).trimmed());
    // removeDuplicates keeps the first occurrence, so a key with several matching rows appears
    // once, at its earliest position.
    keys.removeDuplicates();
    return keys;
}

// Differs from the pending selection: a row qualifies by a non-empty protocol or by one of the two
// listed RECUSACIENCIA codes. A null DOWNLOAD counts as 0. The emitter is not filtered. Rows with
// any RECUSADOWNLOAD are left out.
Result<QStringList> SelecionarChavesManifestadas(db::Database &db,
                                                 const companies::Branch &branch,
                                                 const QDate &today)
{
    auto rows = db.query(u"SELECT L.CHAVEACESSO FROM TABLISTACHAVEACESSO L "
                         "WHERE (COALESCE(L.PROTOCOLOCIENCIA, '') <> '' "
                         "OR L.RECUSACIENCIA IN (573, 655)) "
                         "AND LEFT(RIGHT(L.CHAVEACESSO, 24), 2) = ? "
                         "AND L.DATA >= ? "
                         "AND COALESCE(L.DOWNLOAD, 0) = 0 "
                         "AND COALESCE(L.SITUACAO, 100) = 100 "
                         "AND L.RECUSADOWNLOAD IS NULL "
                         "AND L.CODIGOEMPRESA = ? AND L.CODIGOFILIAL = ? "
                         "ORDER BY L.CODIGO_CHAVEACESSO"_s,
                         {u"55"_s, today.addDays(-JANELA_DIAS), branch.empresa, branch.filial});
    if (!rows)
        return fail(rows.error());
    QStringList keys;
    for (int i = 0; i < rows->size(); ++i)
        keys.append(rows->text(i, u"CHAVEACESSO"_s).trimmed());
    keys.removeDuplicates();
    return keys;
}

Result<CienciaSummary> EventoCienciaAutomatica(db::Database &db,
                                               sefaz::WebServiceClient &client,
                                               const sefaz::ClientProvider &clients,
                                               const companies::Branch &branch,
                                               const CienciaOptions &options,
                                               const common::Progress &progress)
{
    // Every failure exit goes through here, so each error is said on the progress and returned
    // with the same prefix.
    const auto failed = [&](const QString &cause) {
        const QString text = u"EventoCienciaAutomatica."_s + cause;
        progress.say(text);
        return fail(text);
    };
    // The filing folder is checked before any network or database work; a blank or missing folder
    // ends the routine, naming the field to fix.
    const QString root = options.filing.xmlRoot.trimmed();
    if (root.isEmpty() || !QDir(root).exists())
        return failed(u"Caminho não encontrado:"_s + root
                      + u"\rConfigure o Caminho Correto no campo \"Salvar os Xmls Em:\""_s);
    // The client must be prepared for this branch before any event or download is sent; the
    // provider's message becomes the cause.
    if (auto prepared = clients.prepare(client, branch); !prepared)
        return failed(prepared.error());

    // Read once so that both selections measure the window from the same date.
    const QDateTime now = options.clock->now();
    auto keys = SelecionarChavesPendentes(db, branch, now.date());
    if (!keys)
        return failed(keys.error());

    // Keys manifested on earlier runs and never downloaded (a kill, a 656, the hourly limit)
    // come first: they are downloaded until filed or refused for good.
    auto manifested = SelecionarChavesManifestadas(db, branch, now.date());
    if (!manifested)
        return failed(manifested.error());
    // Earlier manifested keys lead the download list, and pending keys follow unless already
    // listed. Example: manifested [A, B] and pending [C, A] give the downloads [A, B, C], while
    // events go only to C and A.
    QStringList downloads = *manifested;
    for (const QString &chave : std::as_const(*keys))
        if (!downloads.contains(chave))
            downloads.append(chave);

    progress.say(u"Ciência automática: %1 chave(s) pendente(s), %2 manifestada(s) sem download."_s
                     .arg(keys->size())
                     .arg(manifested->size()));
    // Events go only to the pending keys; every key in the merged list is downloaded.
    // DownloadPolicy{false} makes a download's transport failure get recorded on its key instead
    // of ending the run.
    auto summary = detail::runCiencia(db,
                                      client,
                                      branch,
                                      *keys,
                                      downloads,
                                      options,
                                      detail::DownloadPolicy{false},
                                      progress);
    // runCiencia fails without a prefix, so the prefix is added here.
    if (!summary)
        return failed(summary.error());
    return summary;
}

RotinaResultado ExecutarCienciaAutomatica(db::Database &db,
                                          sefaz::WebServiceClient &client,
                                          const sefaz::ClientProvider &clients,
                                          const companies::Branch &branch,
                                          const CienciaOptions &options,
                                          const common::Progress &progress)
{
    // A failure to write the run status is only said on the progress; it never changes the
    // routine's returned result.
    const auto record = [&](int status, const QString &message) {
        auto recorded
            = scheduler::AtualizarRotinaAgendada(db, options.runCode, status, message, false);
        if (!recorded)
            progress.say(recorded.error());
    };
    const QString empresa = QString::number(branch.empresa) + u'-' + QString::number(branch.filial);

    // A branch without a certificate serial ends as Finalizado, not as an error. Nothing is sent,
    // and no EmExecucao status is recorded first.
    if (branch.serial.trimmed().isEmpty()) {
        progress.say(u"Certificado Digital não configurado - Empresa:"_s + empresa);
        const QString message = u"Certificado Digital não configurado"_s;
        record(scheduler::Finalizado, message);
        return RotinaResultado{scheduler::Finalizado, message, std::nullopt};
    }

    // Recorded before the work so that the run shows as running while it lasts.
    record(scheduler::EmExecucao, u"Tarefa iniciada"_s);
    auto summary = EventoCienciaAutomatica(db, client, clients, branch, options, progress);
    if (!summary) {
        // The cause already begins with "EventoCienciaAutomatica.", so the stored message carries
        // both prefixes.
        const QString message = u"Erro ao excutar tarefa= "_s + summary.error();
        record(scheduler::Erro, message);
        // The scheduled run's error line; a run of nobody's agenda has only the message.
        if (options.runCode != scheduler::NO_RUN)
            progress.say(u"Erro ao excutar tarefa Ciência Automática= "_s
                         + QString::number(options.runCode) + u"\r"_s + summary.error());
        return RotinaResultado{scheduler::Erro, message, std::nullopt};
    }
    const QString message = u"Tarefa Finalizada"_s;
    record(scheduler::Finalizado, message);
    // Only a successful run carries a summary; both other endings return nullopt.
    return RotinaResultado{scheduler::Finalizado, message, std::move(*summary)};
}

} // namespace manifest
