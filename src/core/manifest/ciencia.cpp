/*
 * Sends Ciência da Operação events for selected NF-e keys, then downloads each key's full document
 * through the distribution service by key, and records every result on the key's rows in
 * TABLISTACHAVEACESSO. ManifestarCiencia checks the selection and the XML root, prepares the
 * client, drops repeated keys and picks the keys still needing an event. runCiencia then runs the
 * event pass before the download pass, and both feed one CienciaSummary. The event pass sends keys
 * in batches and hands each answer to RecebeEventoCiencia, which checks every returned event
 * against the sent batch before it updates rows. The download pass stops early on a stored or new
 * 656 block or after too many consecutive transport failures; failures of a single key go to
 * recordKeyFailure and the pass goes on.
 */
#include "manifest/ciencia.h"

#include "common/atomicfile.h"
#include "common/fiscalids.h"
#include "common/textutil.h"
#include "distribution/consultaguard.h"
#include "distribution/queryloop.h"
#include "filing/folderlayout.h"
#include "manifest/cienciapasses.h"
#include "manifest/documento.h"
#include "sefaz/clientprovider.h"
#include "sefaz/distribution.h"
#include "sefaz/evento.h"
#include "sefaz/webserviceclient.h"

#include <QDir>
#include <QSet>

using namespace Qt::StringLiterals;

namespace manifest {

namespace detail {

// True only when the text parses as an access key, reads back as exactly the same text, and has
// the NF-e model.
bool isNFeKey(const QString &chave)
{
    const auto key = common::AccessKey::fromDigits(chave);
    return key && key->text() == chave && key->model() == common::DocModel::NFe;
}

// The key, and with a branch its company and branch codes, are appended after the caller's
// parameters, so the placeholders in the assignments come first. E.g. "MENSAGEM = ?" with {msg}
// gives {msg, chave, empresa, filial}. A null branch leaves out the extra condition and updates
// the key's row of every branch.
Result<> updateKeyRow(db::Database &db,
                      const companies::Branch *branch,
                      const QString &chave,
                      const QString &assignments,
                      QVariantList params)
{
    // Each branch that received a key has its own row: only that branch's row is changed.
    QString sql = u"UPDATE TABLISTACHAVEACESSO SET "_s + assignments + u" WHERE CHAVEACESSO = ?"_s;
    params.append(chave);
    if (branch) {
        sql += u" AND CODIGOEMPRESA = ? AND CODIGOFILIAL = ?"_s;
        params << branch->empresa << branch->filial;
    }
    return execCommitted(db, sql, params);
}

// RecebeEventoCiencia stores a cStat accepted here in RECUSACIENCIA; any other rejection only
// updates the message.
bool isFinalEventRefusal(int cStat)
{
    // 573 the event is there already; 596 the event's deadline has passed; 650/651 the NF-e is
    // cancelled or denied; 655 a conclusive manifestation was made. Sending the same Ciência again
    // can only be refused again.
    return cStat == 573 || cStat == 596 || cStat == 650 || cStat == 651 || cStat == 655;
}

// recordKeyFailure stores a cStat listed here in RECUSADOWNLOAD; other codes leave that column
// alone.
bool isFinalDownloadRefusal(int cStat)
{
    // 632 outside the download window; 640 the branch may not have the document; 653/654
    // cancelled or denied.
    return cStat == 632 || cStat == 640 || cStat == 653 || cStat == 654;
}

// Each statement gets its own transaction. When exec fails, the error is returned before commit;
// otherwise the result of the commit is returned.
Result<> execCommitted(db::Database &db, const QString &sql, const QVariantList &params)
{
    db::Transaction unit(db);
    auto updated = db.exec(sql, params);
    if (!updated)
        return fail(updated.error());
    return unit.commit();
}

namespace {

// Situation values stored by recordKeyFailure for a 653 (cancelled) and a 654 (denied) refusal.
constexpr int SITUACAO_CANCELADA = 101;
constexpr int SITUACAO_DENEGADA = 110;
// The stored path is cut to this width before it goes into URL.
constexpr int URL_SIZE = db::width::URL;

// A failure that concerns this key alone: recorded on its row, and the pass goes on. A final
// refusal (by its cStat; 0 when there is none) is recorded so that the key is not asked again; a
// cancelled or denied NF-e also gets its situation, so the unattended selection leaves it alone.
Result<> recordKeyFailure(db::Database &db,
                          const companies::Branch &branch,
                          const QString &chave,
                          int cStat,
                          const QString &text,
                          const common::Progress &progress,
                          CienciaSummary &summary)
{
    // The summary keeps the full text; only the row's copy is cut to the message column.
    summary.problemas.append({chave, text});
    const QString message = common::cutToColumn(text, distribution::MENSAGEM_SIZE);
    // A 653 refusal is recorded without a progress line; every other failure is also announced.
    if (cStat != 653)
        progress.say(u"Erro ao realizar download por manifesto. Chave:"_s + chave + u". Erro: "_s
                     + text);
    // This check must come before isFinalDownloadRefusal, which lists 653 and 654 too. Here they
    // also set the situation: 653 gives SITUACAO_CANCELADA and 654 gives SITUACAO_DENEGADA.
    if (cStat == 653 || cStat == 654)
        return updateKeyRow(db,
                            &branch,
                            chave,
                            u"SITUACAO = ?, MENSAGEM = ?, RECUSADOWNLOAD = ?"_s,
                            {cStat == 653 ? SITUACAO_CANCELADA : SITUACAO_DENEGADA, message, cStat});
    if (isFinalDownloadRefusal(cStat))
        return updateKeyRow(db,
                            &branch,
                            chave,
                            u"MENSAGEM = ?, RECUSADOWNLOAD = ?"_s,
                            {message, cStat});
    // Any other cStat, including 0 for a failure with no answer code, stores only the message and
    // no download refusal.
    return updateKeyRow(db, &branch, chave, u"MENSAGEM = ?"_s, {message});
}

// Only the full document of the key asked for may be filed under its name.
Result<> checkItem(const sefaz::DistItem &item, const QString &chave)
{
    // A summary is refused even when its key matches.
    if (item.kindCode == sefaz::DocKind::ResNFe)
        return fail(u"a SEFAZ retornou o resumo (resNFe), não o XML completo da NF-e"_s);
    if (item.kindCode != sefaz::DocKind::ProcNFe)
        return fail(u"a SEFAZ retornou um documento que não é o XML completo da NF-e (%1)"_s.arg(
            item.schema));
    // The key must match exactly; the returned key is cut to 60 characters in the message.
    if (item.chave != chave)
        return fail(u"o documento retornado é de outra chave (%1)"_s.arg(item.chave.left(60)));
    // Once the type and the key match, the XML itself is checked against the key.
    return conferirDocumentoCompleto(item.xml, chave);
}

// Writes the document where the folder layout puts it and points the key's row at it.
Result<> fileDocument(db::Database &db,
                      const companies::Branch &branch,
                      const CienciaOptions &options,
                      const QString &chave,
                      const sefaz::DistItem &item)
{
    filing::DocumentFolder doc;
    doc.key = chave;
    doc.cnpj = branch.cnpj;
    doc.tpNF = item.tpNF;
    doc.companyFolder = branch.pastaEmpresa;
    // The stored path from the folder layout is what URL keeps; storedToNative resolves it under
    // the XML root for writing.
    auto stored = filing::CaminhoArquivoXML(doc, options.filing.layout);
    if (!stored)
        return fail(stored.error());
    auto native = filing::storedToNative(options.filing.xmlRoot, *stored);
    if (!native)
        return fail(native.error());
    // The XML is trimmed, ends with CRLF and is written atomically. The row is updated only after
    // the write succeeds, so a failed write leaves DOWNLOAD as it was.
    if (auto written = common::writeFileAtomic(*native, item.xml.trimmed() + "\r\n"); !written)
        return fail(written.error());
    // The row gets DOWNLOAD 1, the path cut to the URL column, and the total taken from the item's
    // vNF.
    return updateKeyRow(db,
                        &branch,
                        chave,
                        u"DOWNLOAD = ?, URL = ?, VALORTOTAL = ?"_s,
                        {1, stored->left(URL_SIZE), sefaz::amountValue(item.vNF)});
}

// A 138 answer: the key's full document is filed; an answer without XML is recorded as such; any
// other document is refused.
Result<> handleFound(db::Database &db,
                     const companies::Branch &branch,
                     const QString &chave,
                     const sefaz::DistAnswer &answer,
                     const CienciaOptions &options,
                     const common::Progress &progress,
                     CienciaSummary &summary)
{
    // Items are scanned in order, and the first one that passes checkItem is filed. The refusal
    // keeps the first item problem or check error met before that; items with blank XML are not
    // checked.
    const sefaz::DistItem *document = nullptr;
    QString refusal;
    for (const sefaz::DistItem &item : answer.items) {
        if (!item.problem.isEmpty() && refusal.isEmpty())
            refusal = item.problem;
        if (item.xml.trimmed().isEmpty())
            continue;
        if (auto checked = checkItem(item, chave)) {
            document = &item;
            break;
        } else if (refusal.isEmpty()) {
            refusal = checked.error();
        }
    }
    // No item was filed and none reported a problem, so the answer had nothing to file: DOWNLOAD
    // is set to 0 with the authority's xMotivo.
    if (!document && refusal.isEmpty()) {
        summary.problemas.append({chave, answer.xMotivo});
        return updateKeyRow(db,
                            &branch,
                            chave,
                            u"DOWNLOAD = ?, MENSAGEM = ?"_s,
                            {0, common::cutToColumn(answer.xMotivo, distribution::MENSAGEM_SIZE)});
    }
    // An item was refused. It is recorded with cStat 0, so the row gets no download refusal.
    if (!document)
        return recordKeyFailure(db,
                                branch,
                                chave,
                                0,
                                u"Documento recebido recusado: "_s + refusal + u'.',
                                progress,
                                summary);
    // A filing error is recorded on the key instead of ending the pass.
    if (auto filed = fileDocument(db, branch, options, chave, *document); !filed)
        return recordKeyFailure(db, branch, chave, 0, filed.error(), progress, summary);
    ++summary.downloadsRealizados;
    return {};
}

Result<> runEventPass(db::Database &db,
                      sefaz::WebServiceClient &client,
                      const companies::Branch &branch,
                      const QStringList &keys,
                      const common::Progress &progress,
                      CienciaSummary &summary)
{
    // Keys go out in batches of at most MAX_EVENTOS_POR_LOTE; e.g. if the limit were 20, 45 keys
    // would make batches of 20, 20 and 5.
    for (qsizetype start = 0; start < keys.size(); start += MAX_EVENTOS_POR_LOTE) {
        // Cancellation is checked only before each batch, so a batch already sent has its answer
        // stored first.
        if (progress.isCancelled())
            return fail(u"Operação cancelada pelo usuário."_s);
        const QStringList batch = keys.mid(start, MAX_EVENTOS_POR_LOTE);
        QList<sefaz::EventoInput> events;
        for (const QString &chave : batch) {
            sefaz::EventoInput input;
            input.chave = chave;
            input.cnpj = branch.cnpj;
            // dhEvento stays invalid: the event carries the moment it is written, with the
            // real UTC offset of that moment.
            events.append(input);
        }
        // The lot id counts this run's batches from 1. summary.lotes grows only after a send
        // succeeds.
        const qint64 idLote = summary.lotes + 1;
        progress.say(u"Enviando lote %1 com %2 evento(s) de Ciência da Operação."_s.arg(idLote).arg(
            batch.size()));
        auto answer = client.enviarEventos(idLote, events);
        // A failed send ends the whole run, and the download pass never starts.
        if (!answer)
            return fail(answer.error().message);
        ++summary.lotes;
        summary.eventosEnviados += static_cast<int>(batch.size());
        // The batch's own keys are passed so that answers for keys outside it are refused.
        auto stored = RecebeEventoCiencia(db, *answer, batch, progress, &branch);
        if (!stored)
            return fail(stored.error());
        summary.eventosRegistrados += stored->registrados;
        summary.eventosRejeitados += stored->rejeitados;
        summary.problemas += stored->problemas;
        // Progress counts keys, not batches.
        progress.advance(start + batch.size(), keys.size());
    }
    return {};
}

Result<> runDownloadPass(db::Database &db,
                         sefaz::WebServiceClient &client,
                         const companies::Branch &branch,
                         const QStringList &keys,
                         const CienciaOptions &options,
                         const DownloadPolicy &policy,
                         const common::Progress &progress,
                         CienciaSummary &summary)
{
    // A CNPJ the authority blocked (656) stays blocked for the hour, and every query meanwhile
    // starts the hour again: the downloads wait for a later run.
    if (!keys.isEmpty()) {
        // The guard is checked once, before any key is asked. Only a stored 656 block stops the
        // pass; a block with any other cStat lets the downloads go on.
        auto block = distribution::consultaBloqueada(db,
                                                     branch.empresa,
                                                     branch.filial,
                                                     distribution::Service::NFe,
                                                     options.clock->now());
        if (!block)
            return fail(block.error());
        if (*block && (*block)->cStat == 656) {
            const QString text
                = u"Downloads não realizados: a SEFAZ bloqueou as consultas desta empresa por "
                  u"consumo indevido (656) até %1; as chaves serão baixadas depois disso."_s.arg(
                      (*block)->proximaConsulta.toString(u"dd/MM/yyyy hh:mm"_s));
            progress.say(text);
            // Every key gets the block text as a problem, and success is returned, so runCiencia
            // still builds its summary.
            for (const QString &chave : keys)
                summary.problemas.append({chave, text});
            return {};
        }
    }
    // Counts consecutive failures that are not about the key. A successful reply or a failure
    // about the key resets it to 0.
    int transportFailures = 0;
    for (qsizetype i = 0; i < keys.size(); ++i) {
        if (progress.isCancelled())
            return fail(u"Operação cancelada pelo usuário."_s);
        progress.advance(i, keys.size());
        const QString &chave = keys.at(i);
        if (!isNFeKey(chave)) {
            // The distribution by key serves NF-e only: asking for any other key is refused and
            // spends the branch's hourly allowance of key queries.
            summary.problemas.append(
                {chave,
                 u"Download por chave de acesso disponível somente para NF-e (modelo 55); a "
                 "chave não foi consultada."_s});
            continue;
        }
        progress.say(u"Download da chave "_s + chave);
        // Only the key is given; the two other query arguments are left empty.
        auto answer = client.distribuicaoDFe(branch.cUF, branch.cnpj, {}, {}, chave);
        if (!answer) {
            const sefaz::WsError &error = answer.error();
            // Rejections and invalid input concern the key. Anything else counts as transport
            // trouble, and with stopOnTransportFailure it ends the run at once, before anything is
            // recorded.
            const bool aboutTheKey = error.isRejection()
                                     || error.code == sefaz::WsError::Code::InvalidInput;
            if (!aboutTheKey && policy.stopOnTransportFailure)
                return fail(error.message);
            const bool blocked = error.isRejection() && error.cStat == 656;
            // A 656 says nothing about the key: its row keeps what it had, its next run asks.
            if (!blocked) {
                if (auto recorded = recordKeyFailure(db,
                                                     branch,
                                                     chave,
                                                     error.isRejection() ? error.cStat : 0,
                                                     error.message,
                                                     progress,
                                                     summary);
                    !recorded)
                    return fail(recorded.error());
            } else {
                summary.problemas.append({chave, error.message});
            }
            // E.g. transport, transport, then a rejection: the count goes 1, 2, then back to 0.
            transportFailures = aboutTheKey ? 0 : transportFailures + 1;
            if (transportFailures >= distribution::FALHAS_SEGUIDAS_MAXIMAS) {
                // The authority is not answering: waiting out every key's time-out gains nothing.
                const QString text = u"Downloads interrompidos: a SEFAZ não respondeu a %1 "
                                     u"consultas seguidas."_s.arg(transportFailures);
                progress.say(text);
                // The keys not yet asked are listed with the same text, so the summary accounts
                // for every key.
                for (qsizetype rest = i + 1; rest < keys.size(); ++rest)
                    summary.problemas.append({keys.at(rest), text});
                break;
            }
            if (blocked) {
                // The CNPJ is blocked for the hour: recorded in the guard like any 656, and asking
                // again meanwhile only prolongs the block.
                if (auto recorded = distribution::registrarProximaConsulta(
                        db,
                        branch.empresa,
                        branch.filial,
                        distribution::Service::NFe,
                        options.clock->now().addSecs(distribution::BLOQUEIO_656_SEGUNDOS),
                        error.message,
                        656);
                    !recorded)
                    progress.say(recorded.error());
                // Whether or not the guard could be updated, the keys not yet asked are skipped
                // with the 656 text.
                for (qsizetype rest = i + 1; rest < keys.size(); ++rest)
                    summary.problemas.append(
                        {keys.at(rest),
                         u"Download não realizado: consultas interrompidas pelo consumo indevido "
                         "(656)."_s});
                break;
            }
            continue;
        }
        // A reply with any cStat shows the authority is answering.
        transportFailures = 0;
        if (answer->cStat != 138) {
            // 137: no document for the key; nothing is recorded.
            summary.problemas.append(
                {chave,
                 answer->xMotivo.isEmpty() ? u"Nenhum documento localizado"_s : answer->xMotivo});
            continue;
        }
        // Only a database error from handleFound ends the pass; problems of a single key are
        // recorded there and the loop goes on.
        if (auto handled = handleFound(db, branch, chave, *answer, options, progress, summary);
            !handled)
            return fail(handled.error());
    }
    // Progress is marked complete even when the loop stopped early.
    progress.advance(keys.size(), keys.size());
    return {};
}

} // namespace

Result<CienciaSummary> runCiencia(db::Database &db,
                                  sefaz::WebServiceClient &client,
                                  const companies::Branch &branch,
                                  const QStringList &eventKeys,
                                  const QStringList &keys,
                                  const CienciaOptions &options,
                                  const DownloadPolicy &policy,
                                  const common::Progress &progress)
{
    CienciaSummary summary;
    // chaves counts the keys of the download pass, which can differ from the event keys.
    summary.chaves = static_cast<int>(keys.size());
    // Events go first: if the event pass fails, no download is tried.
    if (auto events = runEventPass(db, client, branch, eventKeys, progress, summary); !events)
        return fail(events.error());
    if (auto downloads
        = runDownloadPass(db, client, branch, keys, options, policy, progress, summary);
        !downloads)
        return fail(downloads.error());
    // Lines are separated by \r, and the padded labels line up the two counts.
    summary.message = u"Processo concluído.\rDownload Realizado    :"_s
                      + QString::number(summary.downloadsRealizados) + u"\r"_s
                      + u"Download Não Realizado:"_s
                      + QString::number(summary.downloadsNaoRealizados());
    progress.say(summary.message);
    return summary;
}

} // namespace detail

// Each returned event must pass three checks before its row is touched: type 210210, a key of the
// sent batch, and, when registered, a protocol of digits no longer than PROTOCOLO_SIZE. An event
// that fails them is only reported and is not marked answered.
Result<RetornoEventos> RecebeEventoCiencia(db::Database &db,
                                           const sefaz::EventBatchAnswer &answer,
                                           const QStringList &sentKeys,
                                           const common::Progress &progress,
                                           const companies::Branch *branch)
{
    RetornoEventos outcome;
    const auto refuse = [&](const QString &chave, const QString &line) {
        progress.say(line);
        outcome.problemas.append({chave, line});
    };
    // Keys whose event passed the checks; any sent key missing from it at the end is reported as
    // having no valid answer.
    QSet<QString> answered;
    for (const sefaz::RetEvento &event : answer.eventos) {
        const QString chave = event.chNFe.trimmed();
        const QString tpEvento = event.tpEvento.trimmed();
        if (tpEvento != u"210210"_s) {
            refuse(chave,
                   u"Erro ao Realizar Manifesto. TPEvento="_s + tpEvento + u" chave="_s + chave);
            continue;
        }
        // An answer for a key that was not in the batch must not mark that key manifested.
        if (!sentKeys.contains(chave)) {
            refuse(chave,
                   u"Erro ao Realizar Manifesto. Retorno para chave não enviada no lote: chave="_s
                       + chave);
            continue;
        }
        const QString nProt = event.nProt.trimmed();
        if (event.registered() && (!common::isDigits(nProt) || nProt.size() > PROTOCOLO_SIZE)) {
            refuse(chave,
                   u"Erro ao Realizar Manifesto. Protocolo inválido no retorno (\"%1\"): chave="_s
                           .arg(nProt.left(40))
                       + chave);
            continue;
        }
        answered.insert(chave);

        const QString motivo = common::cutToColumn(event.xMotivo, distribution::MENSAGEM_SIZE);
        // A registered event stores its protocol. A final refusal stores its cStat in
        // RECUSACIENCIA. Any other rejection stores only the message.
        auto committed = event.registered()
                             ? detail::updateKeyRow(db,
                                                    branch,
                                                    chave,
                                                    u"PROTOCOLOCIENCIA = ?, MENSAGEM = ?"_s,
                                                    {nProt, motivo})
                         : detail::isFinalEventRefusal(event.cStat)
                             ? detail::updateKeyRow(db,
                                                    branch,
                                                    chave,
                                                    u"MENSAGEM = ?, RECUSACIENCIA = ?"_s,
                                                    {motivo, event.cStat})
                             : detail::updateKeyRow(db, branch, chave, u"MENSAGEM = ?"_s, {motivo});
        // A database error ends the handling of the whole answer; rows already updated by this
        // loop stay committed, since each update commits on its own.
        if (!committed) {
            const QString text = u"RecebeEventoCiencia."_s + committed.error();
            progress.say(text);
            return fail(text);
        }
        if (event.registered()) {
            ++outcome.registrados;
        } else {
            ++outcome.rejeitados;
            // A rejected event is counted and also listed, with the authority's full xMotivo
            // rather than the cut one.
            outcome.problemas.append({chave, event.xMotivo});
        }
    }
    for (const QString &chave : sentKeys) {
        if (!answered.contains(chave))
            outcome.problemas.append({chave, u"Evento sem retorno válido da SEFAZ."_s});
    }
    return outcome;
}

CommandResult<CienciaSummary> ManifestarCiencia(db::Database &db,
                                                sefaz::WebServiceClient &client,
                                                const sefaz::ClientProvider &clients,
                                                const companies::Branch &branch,
                                                const QList<SelectedKey> &rows,
                                                const CienciaOptions &options,
                                                const common::Progress &progress)
{
    using Code = CommandError::Code;
    // An empty selection and a missing XML root are refused with their own codes before the client
    // is prepared.
    if (rows.isEmpty())
        return tl::unexpected(
            CommandError{Code::NothingSelected, u"Nenhum documento selecionado."_s});
    const QString root = options.filing.xmlRoot.trimmed();
    // The root is trimmed and must be an existing folder, because downloaded documents are filed
    // under it.
    if (root.isEmpty() || !QDir(root).exists())
        return tl::unexpected(
            CommandError{Code::FolderMissing,
                         u"Erro 001: Caminho \"Salvar os XMLs em:\" não foi informado. Operação "
                         "Abortada"_s});
    const auto failed = [](const QString &cause) {
        return tl::unexpected(
            CommandError{Code::Failed, u"Erro ao executar Manifesto de Ciencia.\r"_s + cause});
    };
    if (auto prepared = clients.prepare(client, branch); !prepared)
        return failed(prepared.error());

    // A key selected twice is worked once; rows that already hold a protocol, and keys that are
    // not NF-e, get no event.
    QStringList keys;
    QStringList eventKeys;
    QSet<QString> seen;
    // E.g. rows A, A, B, where B already holds a protocol, give keys {A, B} and eventKeys {A}; a
    // blank key is skipped.
    for (const SelectedKey &row : rows) {
        const QString chave = row.chave.trimmed();
        if (chave.isEmpty() || seen.contains(chave))
            continue;
        seen.insert(chave);
        keys.append(chave);
        if (row.protocoloCiencia.trimmed().isEmpty() && detail::isNFeKey(chave))
            eventKeys.append(chave);
    }

    auto summary = detail::runCiencia(db,
                                      client,
                                      branch,
                                      eventKeys,
                                      keys,
                                      options,
                                      detail::DownloadPolicy{true},
                                      progress);
    // Any error of the run is returned as a Failed command error with the common heading,
    // including a cancellation between batches or between keys.
    if (!summary)
        return failed(summary.error());
    return std::move(*summary);
}

} // namespace manifest
