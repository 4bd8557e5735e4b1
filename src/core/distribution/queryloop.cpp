/*
 * Asks the authority's distribution service for a branch's documents by NSU, files each item to
 * disk and to the database, and keeps the NSU ledger in step. consultarDocumentos drives a run: it
 * checks the XML folder and any recorded block, and asks again for open NSUs of earlier runs. It
 * then sends the first request with EnviarConsulta, which also lists the NSUs that answer reaches,
 * and hands over to ConsultarDistribuicao. ConsultarDistribuicao reads the answer the client kept,
 * so it must follow a successful request, and keeps asking from each ultNSU until the end, a stall
 * or the request limit. Every item passes through fileItem, which runs an ItemFiler handler for
 * its kind under a savepoint; PerguntarNSUsEmAberto re-asks single open NSUs the same way.
 */
#include "distribution/queryloop.h"

#include "common/atomicfile.h"
#include "common/fiscalids.h"
#include "common/textutil.h"
#include "distribution/consultaguard.h"
#include "scheduler/runstatus.h"
#include "sefaz/clientprovider.h"
#include "sefaz/distribution.h"
#include "sefaz/webserviceclient.h"

#include <QDir>
#include <QRegularExpression>
#include <QThread>

using namespace Qt::StringLiterals;

namespace distribution {

namespace {

// options.clock must be set: every timestamp of the run, including the time the next query is
// allowed, comes from it.
QDateTime nowOf(const QueryOptions &options)
{
    return options.clock->now();
}

// When the options carry a wait hook, it replaces the thread sleep.
void waitFor(const QueryOptions &options, int ms)
{
    if (options.wait)
        options.wait(ms);
    else
        QThread::msleep(static_cast<unsigned long>(ms));
}

// Only the ultNSU form of the query is sent here; single-NSU queries call distribuicaoDFe directly
// with an NSU.
sefaz::WsResult<sefaz::DistAnswer> callService(sefaz::WebServiceClient &client,
                                               const companies::Branch &branch,
                                               const QString &ultNSU)
{
    return client.distribuicaoDFe(branch.cUF, branch.cnpj, ultNSU);
}

// Records when the branch may ask again; failing to record is logged, never fatal.
void recordInterval(db::Database &db,
                    const companies::Branch &branch,
                    Service service,
                    const common::Progress &progress,
                    const QDateTime &next,
                    const QString &motivo,
                    int cStat)
{
    // The cStat is stored with the time so a recorded wait can be told apart later, as
    // consultarDocumentos does when it checks for 656.
    auto recorded
        = registrarProximaConsulta(db, branch.empresa, branch.filial, service, next, motivo, cStat);
    if (!recorded)
        progress.say(recorded.error());
}

// One item's work: files written and rows changed, not yet committed.
class ItemFiler
{
public:
    // Holds references to the branch, options and progress, so these must outlive the filer. One
    // filer serves every item of a run, and each file() call sets the NSU that the handlers use.
    ItemFiler(db::Database &db,
              Service service,
              const companies::Branch &branch,
              const QueryOptions &options,
              const common::Progress &progress)
        : m_db(db)
        , m_service(service)
        , m_branch(branch)
        , m_options(options)
        , m_progress(progress)
        , m_root(options.filing.xmlRoot)
    {}

    Result<> file(const sefaz::DistItem &item, qint64 nsu)
    {
        // m_nsu is set first because every handler names its files and marks its ledger row with
        // it.
        m_nsu = formatNsu(nsu);
        // A zero or negative NSU is refused before any file is written.
        if (nsu <= 0)
            return fail(u"NSU inválido no retorno: \""_s + item.nsu + u'"');
        // Kinds without a handler go to other() before the key check, because other() accepts an
        // item without a valid key.
        const Handler handler = handlerFor(item.kindCode);
        if (!handler)
            return other(item);
        // Every kind this program files names its key in paths and rows: checked once, here.
        if (!common::AccessKey::isWellFormed(item.chave))
            return fail(u"Chave de acesso inválida no documento do NSU "_s + m_nsu + u": \""_s
                        + item.chave.left(60) + u'"');
        // Calls the chosen member function through the pointer on this filer.
        return (this->*handler)(item, item.chave);
    }

private:
    using Handler = Result<> (ItemFiler::*)(const sefaz::DistItem &, const QString &key);

    // The handler of a kind for this service; null for a kind it does not use.
    Handler handlerFor(sefaz::DocKind kind) const
    {
        // NF-e files four kinds: ResNFe, ResEvento, ProcNFe and ProcEventoNFe. CT-e files three:
        // ResEvento and ProcEventoCTe, both through eventoCTe, and ProcCTe. Every other pairing
        // returns null.
        const bool nfe = m_service == Service::NFe;
        switch (kind) {
        case sefaz::DocKind::ResNFe:
            return nfe ? &ItemFiler::resNFe : nullptr;
        case sefaz::DocKind::ResEvento:
            return nfe ? &ItemFiler::resEvento : &ItemFiler::eventoCTe;
        case sefaz::DocKind::ProcNFe:
            return nfe ? &ItemFiler::procNFe : nullptr;
        case sefaz::DocKind::ProcEventoNFe:
            return nfe ? &ItemFiler::procEventoNFe : nullptr;
        case sefaz::DocKind::ProcCTe:
            return nfe ? nullptr : &ItemFiler::procCTe;
        case sefaz::DocKind::ProcEventoCTe:
            return nfe ? nullptr : &ItemFiler::eventoCTe;
        case sefaz::DocKind::Other:
            break;
        }
        return nullptr;
    }

    // The logs folder is created by the callers before any item is filed; this only builds the
    // path.
    QString logsPath(const QString &name) const { return m_root + u"/logs/"_s + name; }

    Result<> write(const QString &path, const QByteArray &xml)
    {
        // Each file is written as the XML bytes with a CRLF appended.
        return common::writeFileAtomic(path, xml + "\r\n");
    }

    Result<> exec(const QString &sql, const QVariantList &params)
    {
        // The affected-row count is dropped, so an UPDATE that matches no row still succeeds.
        return m_db.exec(sql, params).map([](qint64) {});
    }

    static QVariant emissao(const sefaz::DistItem &item)
    {
        // Only the date of dhEmi is kept; an invalid dhEmi stores NULL.
        return item.dhEmi.isValid() ? QVariant(item.dhEmi.date()) : QVariant();
    }

    Result<> mark(const QString &chave, int tpEvento, const QString &arquivo)
    {
        // Updates the ledger row of the current NSU for this branch and service. It passes status
        // 1, the key, the event code and the file path.
        return AlterarStatusNSU(m_db,
                                m_service,
                                m_nsu,
                                1,
                                m_branch.empresa,
                                m_branch.filial,
                                chave,
                                tpEvento,
                                arquivo);
    }

    // `url`: the stored path of a document just filed, so the listing need not work it out again.
    Result<> list(const QString &chave, const QString &url = {})
    {
        // Whether a new row was added is discarded; both cases succeed.
        IncluirChaveArgs args;
        args.chave = chave;
        args.url = url;
        // Each branch that receives a key gets its own row (file, message, protocol).
        return IncluirChaveAcesso(m_db, m_branch, args, m_options.filing).map([](bool) {});
    }

    int eventCode(const sefaz::DistItem &item) const
    {
        // A blank or non-numeric tpEvento gives 0. For example, " 42 " gives 42 and "x" gives 0.
        bool ok = false;
        const int code = item.tpEvento.trimmed().toInt(&ok);
        return ok ? code : 0;
    }

    Result<> resNFe(const sefaz::DistItem &item, const QString &key)
    {
        // Each step runs only after the one before has succeeded: the log copy, the key listing,
        // the date and total on the key's row, the destined NF-e record, then the ledger mark that
        // points at the log copy. A failure ends the chain, and the caller's savepoint undoes the
        // rows; the file already written stays on disk.
        const QString path = logsPath(key + u'-' + m_nsu + u"-ResNFe.xml"_s);
        return write(path, item.xml)
            .and_then([&] { return list(key); })
            .and_then([&] {
                // Runs after list(), which gives the branch its row for the key.
                return exec(u"UPDATE TABLISTACHAVEACESSO SET DATAEMISSAO = ?, VALORTOTAL = ? "
                            u"WHERE CHAVEACESSO = ? AND CODIGOEMPRESA = ? AND CODIGOFILIAL = ?"_s,
                            {emissao(item),
                             sefaz::amountValue(item.vNF),
                             key,
                             m_branch.empresa,
                             m_branch.filial});
            })
            .and_then([&] { return CadastrarNFeDestinada(m_db, item, m_branch); })
            .and_then([&] { return mark(key, TPEVENTO_RESNFE, path); });
    }

    Result<> resEvento(const sefaz::DistItem &item, const QString &key)
    {
        // With naoCadNotaTransp set, event summaries are not filed. Only the ledger row is marked,
        // with TPEVENTO_PROCNFE and no file.
        if (m_options.naoCadNotaTransp)
            return mark(key, TPEVENTO_PROCNFE, {});
        const QString path = logsPath(key + u'-' + m_nsu + u"-ResEvento.xml"_s);
        return write(path, item.xml).and_then([&] { return list(key); }).and_then([&] {
            return mark(key, eventCode(item), path);
        });
    }

    Result<> procEventoNFe(const sefaz::DistItem &item, const QString &key)
    {
        // The event's own record is written before the key is listed. The listing is skipped with
        // naoCadNotaTransp, but the event is still recorded and marked.
        const QString path = logsPath(key + u'-' + m_nsu + u"-ProcEventoNFe.xml"_s);
        return write(path, item.xml)
            .and_then([&] { return ReceberProcEventoNFe(m_db, item); })
            .and_then([&] { return m_options.naoCadNotaTransp ? Result<>() : list(key); })
            .and_then([&] { return mark(key, eventCode(item), path); });
    }

    // stored is the path form kept in the URL columns. native is where the file actually lies
    // under the XML root; it is used for the write and for procCTe's ledger mark.
    struct Filed
    {
        QString stored; // as the URL columns keep it
        QString native;
    };

    // The full document goes to its place in the folder tree; the key's row then points at it.
    Result<Filed> fileFull(const QString &key, const QString &tpNF, const QByteArray &xml)
    {
        // tpNF is passed so the layout can place the document by its direction; CT-e passes it
        // empty.
        filing::DocumentFolder doc;
        doc.key = key;
        doc.cnpj = m_branch.cnpj;
        doc.tpNF = tpNF;
        doc.companyFolder = m_branch.pastaEmpresa;
        // A failure in building the path or in the write stops before any row is touched.
        auto stored = filing::CaminhoArquivoXML(doc, m_options.filing.layout);
        if (!stored)
            return fail(stored.error());
        auto native = filing::storedToNative(m_root, *stored);
        if (!native)
            return fail(native.error());
        if (auto written = write(*native, xml); !written)
            return fail(written.error());
        return Filed{*stored, *native};
    }

    Result<> procNFe(const sefaz::DistItem &item, const QString &key)
    {
        const QString text = QString::fromUtf8(item.xml);
        const QString transporta = common::TextoEntreTags(text,
                                                          u"<transporta>"_s,
                                                          u"</transporta>"_s);
        // The branch counts as carrier only when it has a CNPJ and that CNPJ equals the one inside
        // <transporta>. An empty branch CNPJ never matches.
        const bool notaTransp = !m_branch.cnpj.isEmpty()
                                && common::TextoEntreTags(transporta, u"<CNPJ>"_s, u"</CNPJ>"_s)
                                       == m_branch.cnpj;
        if (m_options.naoCadNotaTransp && notaTransp) {
            // Only a document the branch merely carries is left out: neither its recipient nor
            // its issuer.
            const QString dest = common::TextoEntreTags(text, u"<dest>"_s, u"</dest>"_s);
            const QString emit = common::TextoEntreTags(text, u"<emit>"_s, u"</emit>"_s);
            // If the branch is carrier and also recipient, the dest CNPJ matches, this test fails,
            // and the document is filed in full.
            if (common::TextoEntreTags(dest, u"<CNPJ>"_s, u"</CNPJ>"_s) != m_branch.cnpj
                && common::TextoEntreTags(emit, u"<CNPJ>"_s, u"</CNPJ>"_s) != m_branch.cnpj)
                return mark(key, TPEVENTO_PROCNFE, {});
        }
        const QString tpNF = common::TextoEntreTags(text, u"<tpNF>"_s, u"</tpNF>"_s);
        auto filed = fileFull(key, tpNF, item.xml);
        if (!filed)
            return fail(filed.error());
        // Besides the full document, a copy goes to the logs folder, and the ledger mark points at
        // that copy.
        const QString copy = logsPath(key + u'-' + m_nsu + u"-tsprocNFe.xml"_s);
        return write(copy, item.xml)
            .and_then([&] { return list(key, filed->stored); })
            .and_then([&] {
                // The row points at the file just written: a key first listed by an earlier
                // summary may carry the folder of another direction.
                return exec(
                    u"UPDATE TABLISTACHAVEACESSO SET DOWNLOAD = 1, NOTATRANSP = ?, MENSAGEM = '', "
                    "DATAEMISSAO = ?, URL = ? WHERE CHAVEACESSO = ? AND CODIGOEMPRESA = ? AND "
                    "CODIGOFILIAL = ?"_s,
                    {notaTransp ? 1 : 0,
                     emissao(item),
                     filed->stored.left(db::width::URL),
                     key,
                     m_branch.empresa,
                     m_branch.filial});
            })
            .and_then([&] { return mark(key, TPEVENTO_PROCNFE, copy); });
    }

    Result<> procCTe(const sefaz::DistItem &item, const QString &key)
    {
        // Unlike procNFe there is no log copy; the ledger mark points at the native path of the
        // full document.
        auto filed = fileFull(key, {}, item.xml);
        if (!filed)
            return fail(filed.error());
        return list(key, filed->stored)
            .and_then([&] {
                return exec(u"UPDATE TABLISTACHAVEACESSO SET DOWNLOAD = 1, "
                            u"DATAEMISSAO = ?, VALORTOTAL = ?, URL = ? "
                            "WHERE CHAVEACESSO = ? AND CODIGOEMPRESA = ? AND CODIGOFILIAL = ?"_s,
                            {emissao(item),
                             sefaz::amountValue(item.vTPrest),
                             filed->stored.left(db::width::URL),
                             key,
                             m_branch.empresa,
                             m_branch.filial});
            })
            .and_then([&] { return mark(key, TPEVENTO_PROCCTE, filed->native); });
    }

    Result<> eventoCTe(const sefaz::DistItem &item, const QString &key)
    {
        // CT-e events are written to the logs folder under the same -ProcEventoNFe.xml name
        // pattern as NF-e events.
        const QString path = logsPath(key + u'-' + m_nsu + u"-ProcEventoNFe.xml"_s);
        return write(path, item.xml).and_then([&] { return mark(key, eventCode(item), path); });
    }

    // A kind this program does not use is still kept, and its NSU accounted for: nothing the
    // authority delivers is dropped without a trace.
    Result<> other(const sefaz::DistItem &item)
    {
        // Only the letters and digits of the kind stay in the file name, e.g. "res/Outro-1"
        // becomes "resOutro1".
        static const QRegularExpression notNameCharacter(u"[^A-Za-z0-9]"_s);
        QString kind = item.kind;
        kind.remove(notNameCharacter);
        // The name starts with the NSU, since the item may carry no usable key.
        const QString path = logsPath(m_nsu + u'-' + (kind.isEmpty() ? u"desconhecido"_s : kind)
                                      + u".xml"_s);
        // A malformed key is marked as empty, and the event code as 0.
        const QString chave = common::AccessKey::isWellFormed(item.chave) ? item.chave : QString();
        m_progress.say(u"Documento de tipo não tratado no NSU "_s + m_nsu + u": "_s + item.schema);
        return write(path, item.xml).and_then([&] { return mark(chave, 0, path); });
    }

    db::Database &m_db;
    Service m_service;
    const companies::Branch &m_branch;
    const QueryOptions &m_options;
    const common::Progress &m_progress;
    QString m_root;
    QString m_nsu;
};

Result<> finishRun(db::Database &db, const QueryOptions &options, int status, const QString &message)
{
    // Manual runs, and automatic ones without a run code, leave the scheduler alone and succeed.
    if (!options.automatico || options.runCode == scheduler::NO_RUN)
        return {};
    return scheduler::AtualizarRotinaAgendada(db, options.runCode, status, message, false);
}

Result<> checkRoot(db::Database &db, const QueryOptions &options)
{
    const QString root = options.filing.xmlRoot;
    // An empty root fails in the same way as a missing folder.
    if (!root.isEmpty() && QDir(root).exists())
        return {};
    const QString text = u"Caminho não encontrado:"_s + root
                         + u"\rConfigure o Caminho Correto no campo \"Salvar os Xmls Em:\""_s;
    (void) finishRun(db, options, scheduler::Erro, text);
    return fail(text);
}

} // namespace

Result<sefaz::DistAnswer> EnviarConsulta(db::Database &db,
                                         sefaz::WebServiceClient &client,
                                         Service service,
                                         const companies::Branch &branch,
                                         const QString &ultNSU,
                                         const QueryOptions &options,
                                         const common::Progress &progress,
                                         qint64 *listedUpTo)
{
    // Every error this function returns carries the same prefix.
    const auto failure = [](const QString &cause) {
        return fail(u"Erro ao Enviar Consulta:"_s + cause);
    };
    // When a client provider is set, it prepares the client for the branch before the request.
    if (options.clients) {
        auto prepared = options.clients->prepare(client, branch);
        if (!prepared)
            return failure(prepared.error());
    }
    const auto lastMotivo = [&] {
        return client.lastAnswer() ? client.lastAnswer()->xMotivo : QString();
    };
    const auto blocked = [&](const sefaz::WsError &error) {
        // Only a rejection with cStat 656 counts as a block; any other error gets the retry.
        if (!(error.isRejection() && error.cStat == 656))
            return false;
        // Asking again within the hour restarts the block: record it and stop.
        recordInterval(db,
                       branch,
                       service,
                       progress,
                       nowOf(options).addSecs(
                           qMax(options.intervaloSegundos, BLOQUEIO_656_SEGUNDOS)),
                       lastMotivo(),
                       656);
        return true;
    };

    auto answer = callService(client, branch, ultNSU);
    // Any error except a block gets one retry after ESPERA_REPETICAO_MS. A block on the first try
    // skips the retry and fails at once.
    if (!answer && !blocked(answer.error())) {
        progress.say(
            u"Falha na consulta (%1). Nova tentativa em %2 segundos."_s.arg(answer.error().message)
                .arg(ESPERA_REPETICAO_MS / 1000));
        waitFor(options, ESPERA_REPETICAO_MS);
        answer = callService(client, branch, ultNSU);
        // The return value is not needed, since a second failure fails either way; a 656 still has
        // its block recorded.
        if (!answer)
            blocked(answer.error());
    }
    if (!answer)
        return failure(u"Retorno webservice:"_s + lastMotivo() + u"\rErro:"_s
                       + answer.error().message);

    // The ledger lists what this answer reaches, never the authority's whole maxNSU ahead (an
    // answer naming a maxNSU of 15 nines would list NSUs without end): up to its highest item
    // within range, and no more than a slice past the asked NSU.
    const qint64 asked = parseNsu(ultNSU);
    const qint64 maxNsu = parseNsu(answer->maxNSU);
    qint64 first = 0;
    qint64 reached = 0;
    for (const sefaz::DistItem &item : std::as_const(answer->items)) {
        const qint64 nsu = parseNsu(item.nsu);
        // Items at or below the asked NSU, or past maxNSU, do not count towards the listed range.
        if (nsu <= asked || nsu > maxNsu)
            continue;
        first = first == 0 ? nsu : qMin(first, nsu);
        reached = qMax(reached, nsu);
    }
    // Example: asked 100 with items 101 to 150 gives first 101 and reached 150, however large
    // maxNSU is. An item beyond the slice is capped at asked + NSU_LISTAGEM_MAXIMA.
    reached = qMin(reached, asked + NSU_LISTAGEM_MAXIMA);
    // With no item in range, reached stays 0, and the ledger gets 137 with first 0 whatever cStat
    // came back. listedUpTo is passed through for GerarListaNSU to read and update;
    // consultarDocumentos passes none.
    auto listed = GerarListaNSU(db,
                                service,
                                branch.empresa,
                                branch.filial,
                                reached > 0 ? answer->cStat : 137,
                                first,
                                reached,
                                progress,
                                listedUpTo);
    if (!listed)
        return failure(listed.error());
    return *answer;
}

namespace {

// Tries of an item that meets another run's rows.
constexpr int ITEM_ATTEMPTS = 3;

// Files one item inside the open transaction, under a savepoint so that a failure undoes that
// item alone and leaves its NSU open with why. An item that fails on a conflict with another
// run is tried again, not left open. Returns the problem line, or empty when filed.
QString fileItem(db::Database &db,
                 ItemFiler &filer,
                 Service service,
                 const companies::Branch &branch,
                 const sefaz::DistItem &item,
                 qint64 nsu,
                 const common::Progress &progress)
{
    Result<> filed;
    for (int attempt = 1;; ++attempt) {
        // The conflict counter is read before each attempt; only a rise during the attempt allows
        // a retry.
        const quint64 conflicts = db.conflictsSeen();
        filed = db.exec(u"SAVEPOINT ITEM"_s).map([](qint64) {});
        if (filed)
            filed = item.problem.isEmpty() ? filer.file(item, nsu) : Result<>(fail(item.problem));
        if (filed) {
            // The next item's SAVEPOINT of the same name releases this one.
            for (const QString &note : item.notes)
                progress.say(u"NSU %1: %2"_s.arg(formatNsu(nsu), note));
            return {};
        }
        (void) db.exec(u"ROLLBACK TO SAVEPOINT ITEM"_s);
        // Example: attempt 1 meets a conflict, the items so far are committed, and attempt 2
        // succeeds and returns empty. An error with no conflict, such as a full disk, breaks out
        // at once.
        if (attempt >= ITEM_ATTEMPTS || db.conflictsSeen() == conflicts)
            break;
        // Another run (another workstation, or this branch's run started twice) holds or has
        // just changed this item's rows. Committing the items done so far ends this
        // transaction's hold on their rows, which the other run may be waiting for, and the item
        // is tried again in a new transaction that sees the other's committed rows.
        if (auto committed = db.commit(); !committed)
            break;
        progress.say(u"NSU %1: conflito com outra execução no banco de dados; nova tentativa "
                     u"(%2 de %3)."_s.arg(formatNsu(nsu))
                         .arg(attempt + 1)
                         .arg(ITEM_ATTEMPTS));
    }
    // The open mark is written after the rollback and in the same transaction. It is committed
    // with the rest of the batch and keeps the error as its reason.
    if (auto open
        = RegistrarNSUAberto(db, service, nsu, branch.empresa, branch.filial, filed.error());
        !open)
        progress.say(open.error());
    // The line starts with "NSU ", the formatted NSU and a space. consultarDocumentos relies on
    // that prefix to drop the line when a later re-ask files the item.
    const QString line = u"NSU %1 (%2) não foi arquivado: %3"_s.arg(formatNsu(nsu),
                                                                    item.schema,
                                                                    filed.error());
    progress.say(line);
    return line;
}

} // namespace

Result<QueryOutcome> ConsultarDistribuicao(db::Database &db,
                                           sefaz::WebServiceClient &client,
                                           Service service,
                                           const companies::Branch &branch,
                                           const QueryOptions &options,
                                           const common::Progress &progress,
                                           const QString &askedUltNSU)
{
    QueryOutcome outcome;
    progress.say(u"Consulta Iniciada"_s);
    const QString root = options.filing.xmlRoot;
    // The folder check comes before the answer is read, and reports an automatic run as failed
    // when it fails.
    if (auto missing = checkRoot(db, options); !missing)
        return fail(missing.error());
    // Needs an answer left in the client by a preceding EnviarConsulta; without one nothing is
    // filed.
    if (!client.lastAnswer())
        return fail(u"Erro ao Receber informações:Nenhum retorno da SEFAZ para processar."_s);

    sefaz::DistAnswer answer = *client.lastAnswer();
    // Each item's bytes are released as it is filed: no other copy may keep them.
    client.releaseLastAnswer();
    // What the ledger is known to hold, from one answer to the next (unknown until the first).
    qint64 listedUpTo = -1;
    outcome.cStat = answer.cStat;
    outcome.xMotivo = answer.xMotivo;
    outcome.ultNSU = answer.ultNSU;
    outcome.maxNSU = answer.maxNSU;
    // Only cStat 138 leads to filing. 137 ends the sequence and records when the next query is
    // allowed. Any other status returns with its reason as the message.
    if (answer.cStat != 138) {
        outcome.message = answer.xMotivo;
        if (answer.cStat == 137) {
            outcome.reachedEnd = true;
            outcome.proximaConsulta = nowOf(options).addSecs(options.intervaloSegundos);
            recordInterval(db,
                           branch,
                           service,
                           progress,
                           outcome.proximaConsulta,
                           answer.xMotivo,
                           137);
        }
        return outcome;
    }
    // The logs folder must exist before ItemFiler writes its copies there.
    if (!QDir().mkpath(root + u"/logs"_s))
        return fail(u"Erro ao Receber informações:Não foi possível criar a pasta "_s
                    + QDir::toNativeSeparators(root + u"/logs"_s));

    // Where the answer in hand was asked from: its items must lie above it.
    qint64 asked = 0;
    // consultarDocumentos passes the NSU it asked from; otherwise the validated NSU is read from
    // the database.
    if (!askedUltNSU.isEmpty()) {
        asked = parseNsu(askedUltNSU);
    } else {
        auto validated
            = UltimoNSUValidado(db, branch.empresa, branch.filial, true, static_cast<int>(service));
        if (!validated)
            return fail(u"Erro ao Receber informações:"_s + validated.error());
        asked = parseNsu(*validated);
    }
    // Start of the progress range: the first item's NSU, or ultNSU when the answer has no items.
    const qint64 firstNsu = answer.items.isEmpty() ? parseNsu(answer.ultNSU)
                                                   : parseNsu(answer.items.first().nsu);
    qint64 counter = 0;
    // Counts the request that produced the answer in hand, so maxRequests includes it.
    int requests = 1;
    ItemFiler filer(db, service, branch, options, progress);
    for (;;) {
        ++outcome.batches;
        const qint64 maxNsu = parseNsu(answer.maxNSU);
        // An answer cannot move the branch past the authority's own highest NSU.
        const qint64 ultNsu = qMin(parseNsu(answer.ultNSU), maxNsu);
        bool itemAtMax = false;
        // Starts at asked, so an answer with no accepted item marks gaps only up to ultNsu.
        qint64 highestItem = asked;
        // One commit per answer: every item's files are written before it, and its rows and
        // ledger mark become permanent together. A savepoint per item undoes a failed item alone.
        db::Transaction batch(db);
        for (sefaz::DistItem &item : answer.items) {
            // On cancel, the items already filed from this answer are committed first, so they are
            // kept.
            if (progress.isCancelled()) {
                if (auto committed = batch.commit(); !committed)
                    return fail(u"Erro ao Receber informações:"_s + committed.error());
                return fail(u"Erro ao Receber informações:Consulta cancelada pelo usuário."_s);
            }
            const qint64 nsu = parseNsu(item.nsu);
            if (nsu <= asked || nsu > maxNsu) {
                // Not an NSU this answer can hold: recording it would move the branch's start
                // out of the authority's range (every later query refused with 589).
                ++outcome.failed;
                const QString line = u"NSU \"%1\" (%2) recusado: fora da faixa da consulta "
                                     u"(após %3, até %4)."_s
                                         .arg(item.nsu.left(20), item.schema, formatNsu(asked))
                                         .arg(formatNsu(maxNsu));
                outcome.problems.append(line);
                progress.say(line);
                item.xml.clear();
                continue;
            }
            highestItem = qMax(highestItem, nsu);
            const QString problem = fileItem(db, filer, service, branch, item, nsu, progress);
            if (problem.isEmpty()) {
                ++outcome.items;
            } else {
                ++outcome.failed;
                outcome.problems.append(problem);
            }
            // Filed: its bytes are not needed any more.
            item.xml.clear();
            ++counter;
            // Example: firstNsu 101 and maxNsu 600 give a total of 500. The total is never below
            // 1.
            progress.advance(counter, qMax<qint64>(1, maxNsu - firstNsu + 1));
            // An item at maxNSU is the authority's last one; any items after it in the answer are
            // not read.
            if (nsu == maxNsu) {
                itemAtMax = true;
                break;
            }
        }
        // The NSUs the answer went past without an item are the authority's gaps.
        if (auto gaps = MarcarLacunas(db,
                                      service,
                                      branch.empresa,
                                      branch.filial,
                                      asked,
                                      qMin(qMax(ultNsu, highestItem), asked + NSU_LISTAGEM_MAXIMA));
            !gaps)
            progress.say(gaps.error());
        // Before this commit, gaps were marked inside the batch, from asked up to the higher of
        // ultNsu and the highest item, capped at asked + NSU_LISTAGEM_MAXIMA; a failure there is
        // only reported. The commit then makes the item rows, ledger marks and gaps permanent
        // together.
        if (auto committed = batch.commit(); !committed)
            return fail(u"Erro ao Receber informações:"_s + committed.error());
        // The outcome gets the clamped ultNSU, not the raw one the authority sent.
        outcome.ultNSU = formatNsu(ultNsu);
        outcome.maxNSU = answer.maxNSU;
        // The end is reached when an item sat at maxNSU or ultNSU has caught up with maxNSU.
        if (itemAtMax || ultNsu >= maxNsu) {
            outcome.reachedEnd = true;
            break;
        }
        if (ultNsu <= asked) {
            // The authority keeps answering the same place: asking again would never end.
            outcome.message = u"A SEFAZ não avançou o último NSU (%1); a consulta foi encerrada."_s
                                  .arg(answer.ultNSU);
            break;
        }
        // With maxRequests 1, the loop stops after the answer that EnviarConsulta obtained.
        if (requests >= options.maxRequests) {
            outcome.message = u"Consulta interrompida após %1 pedidos à SEFAZ (NSU %2 de %3); "
                              u"a próxima execução continua daqui."_s.arg(requests)
                                  .arg(formatNsu(ultNsu), formatNsu(maxNsu));
            break;
        }
        // More to fetch: ask from this answer's ultNSU.
        asked = ultNsu;
        // The filed answer is dropped before the next request, so two answers are never held at
        // once.
        answer = {};
        ++requests;
        // listedUpTo, -1 before the first call made here, lets successive calls share what the
        // ledger is known to hold.
        auto next = EnviarConsulta(db,
                                   client,
                                   service,
                                   branch,
                                   formatNsu(ultNsu),
                                   options,
                                   progress,
                                   &listedUpTo);
        if (!next) {
            (void) finishRun(db, options, scheduler::Erro, next.error());
            return fail(u"Erro ao Receber informações:"_s + next.error());
        }
        outcome.cStat = next->cStat;
        outcome.xMotivo = next->xMotivo;
        // A 137 ends the sequence with no further batch; its cStat and xMotivo go into the
        // interval recorded below.
        if (next->cStat == 137) {
            outcome.reachedEnd = true;
            break;
        }
        // Checked before the new answer is filed, unlike the check above, which follows its batch.
        if (parseNsu(next->ultNSU) <= ultNsu) {
            // The authority keeps answering the same place: asking again would never end.
            outcome.message = u"A SEFAZ não avançou o último NSU (%1); a consulta foi encerrada."_s
                                  .arg(next->ultNSU);
            break;
        }
        // The answer becomes the next batch, and the client's own copy is released.
        answer = std::move(*next);
        client.releaseLastAnswer();
    }

    if (outcome.reachedEnd) {
        // The next query is allowed one interval after the end. The cStat and xMotivo recorded are
        // those of the last answer.
        outcome.proximaConsulta = nowOf(options).addSecs(options.intervaloSegundos);
        recordInterval(db,
                       branch,
                       service,
                       progress,
                       outcome.proximaConsulta,
                       outcome.xMotivo,
                       outcome.cStat);
    }
    // A message already set by a stop, a stall or the request limit, is kept. Otherwise the
    // message reports how many items were not filed.
    if (outcome.message.isEmpty())
        outcome.message
            = outcome.failed == 0
                  ? u"Consulta Concluída."_s
                  : u"Consulta Concluída com %1 documento(s) não arquivado(s); veja o log."_s.arg(
                      outcome.failed);
    // The scheduler sees Finalizado only when every item was filed.
    auto finished = finishRun(db,
                              options,
                              outcome.failed == 0 ? scheduler::Finalizado : scheduler::Erro,
                              outcome.failed == 0 ? u"Tarefa Concluida"_s : outcome.message);
    if (!finished)
        progress.say(finished.error());
    progress.say(outcome.message);
    return outcome;
}

Result<ReaskSummary> PerguntarNSUsEmAberto(db::Database &db,
                                           sefaz::WebServiceClient &client,
                                           Service service,
                                           const companies::Branch &branch,
                                           const QueryOptions &options,
                                           int budget,
                                           const common::Progress &progress)
{
    ReaskSummary summary;
    // With no budget left, nothing is asked, and no folder or database is touched.
    if (budget <= 0)
        return summary;
    // At most budget open NSUs are read, so budget caps the number of single queries.
    auto open = NSUsEmAberto(db, service, branch.empresa, branch.filial, budget);
    if (!open)
        return fail(open.error());
    if (open->isEmpty())
        return summary;
    if (auto missing = checkRoot(db, options); !missing)
        return fail(missing.error());
    if (!QDir().mkpath(options.filing.xmlRoot + u"/logs"_s))
        return fail(u"Não foi possível criar a pasta "_s
                    + QDir::toNativeSeparators(options.filing.xmlRoot + u"/logs"_s));
    progress.say(
        u"Pedindo de novo %1 NSU(s) em aberto (%2)."_s.arg(open->size()).arg(serviceName(service)));
    ItemFiler filer(db, service, branch, options, progress);
    int failuresInARow = 0;
    for (const OpenNsu &entry : std::as_const(*open)) {
        if (progress.isCancelled())
            break;
        const QString nsu = formatNsu(entry.nsu);
        // The client is prepared again before each single query.
        if (options.clients) {
            auto prepared = options.clients->prepare(client, branch);
            if (!prepared)
                return fail(prepared.error());
        }
        // Counted before the request, so a failed query also uses up budget.
        ++summary.asked;
        // Asked by the NSU itself, with an empty ultNSU.
        auto answer = client.distribuicaoDFe(branch.cUF, branch.cnpj, {}, nsu);
        if (!answer) {
            const sefaz::WsError &error = answer.error();
            const QString motivo = client.lastAnswer() ? client.lastAnswer()->xMotivo
                                                       : error.message;
            if (error.isRejection() && error.cStat == 656) {
                // The authority's allowance of single queries is spent: the block is recorded
                // like any other, and the rest wait for a later run.
                recordInterval(db,
                               branch,
                               service,
                               progress,
                               nowOf(options).addSecs(
                                   qMax(options.intervaloSegundos, BLOQUEIO_656_SEGUNDOS)),
                               motivo,
                               656);
                summary.stopped = u"A SEFAZ recusou a consulta do NSU %1 (656): %2"_s.arg(nsu,
                                                                                          motivo);
                break;
            }
            // Only transport failures, with no rejection from the authority, add to the run of
            // failures; a rejection resets it.
            const bool transport = !error.isRejection();
            failuresInARow = transport ? failuresInARow + 1 : 0;
            // The new reason is written in its own transaction, committed only when the note
            // succeeded.
            db::Transaction keep(db);
            if (auto noted = RegistrarNSUAberto(db,
                                                service,
                                                entry.nsu,
                                                branch.empresa,
                                                branch.filial,
                                                error.message);
                noted)
                (void) keep.commit();
            // After FALHAS_SEGUIDAS_MAXIMAS consecutive transport failures, the remaining NSUs
            // wait for a later run.
            if (failuresInARow >= FALHAS_SEGUIDAS_MAXIMAS) {
                summary.stopped = u"A SEFAZ não está respondendo (%1 falhas seguidas); os NSUs "
                                  u"em aberto serão pedidos na próxima execução."_s.arg(
                                      failuresInARow);
                break;
            }
            continue;
        }
        failuresInARow = 0;
        // One transaction per NSU, so each recovered NSU is kept even if a later one fails.
        db::Transaction batch(db);
        if (answer->cStat == 137) {
            // Nothing at that NSU for the branch: a gap of the authority, closed for good.
            auto marked = db.exec(u"UPDATE TABNSU SET STATUSNSU = 2, MENSAGEM = ? WHERE NSU = ? "
                                  u"AND CODIGOEMPRESA = ? AND CODIGOFILIAL = ? AND WEBSERVICE = ? "
                                  u"AND STATUSNSU = 0"_s,
                                  {answer->xMotivo.left(db::width::MENSAGEM),
                                   nsu,
                                   branch.empresa,
                                   branch.filial,
                                   static_cast<int>(service)});
            // Only rows still at status 0 are changed; the NSU is counted as recovered once the
            // statement runs.
            if (!marked)
                return fail(marked.error());
            ++summary.recovered;
            summary.recoveredNsus.append(entry.nsu);
        } else {
            QString problem;
            bool found = false;
            // Only the item whose NSU equals the one asked for is filed; any other items in the
            // answer are left aside.
            for (sefaz::DistItem &item : answer->items) {
                if (parseNsu(item.nsu) != entry.nsu)
                    continue;
                found = true;
                problem = fileItem(db, filer, service, branch, item, entry.nsu, progress);
                item.xml.clear();
                break;
            }
            // An answer without the asked NSU leaves it open, with this text as its reason.
            if (!found) {
                problem = u"NSU %1: a SEFAZ respondeu sem o documento pedido."_s.arg(nsu);
                if (auto noted = RegistrarNSUAberto(db,
                                                    service,
                                                    entry.nsu,
                                                    branch.empresa,
                                                    branch.filial,
                                                    problem);
                    !noted)
                    progress.say(noted.error());
            }
            if (problem.isEmpty()) {
                ++summary.recovered;
                summary.recoveredNsus.append(entry.nsu);
            }
        }
        if (auto committed = batch.commit(); !committed)
            return fail(committed.error());
    }
    return summary;
}

Result<QueryOutcome> consultarDocumentos(db::Database &db,
                                         sefaz::WebServiceClient &client,
                                         Service service,
                                         const companies::Branch &branch,
                                         const QueryOptions &options,
                                         const common::Progress &progress,
                                         std::optional<QueryRefused> *refused)
{
    if (auto missing = checkRoot(db, options); !missing)
        return fail(missing.error());
    // Looks up a recorded wait or block for this branch and service at the time given by the
    // options clock.
    auto block = consultaBloqueada(db, branch.empresa, branch.filial, service, nowOf(options));
    if (!block)
        return fail(block.error());
    // The open NSUs of earlier runs first, by themselves: the sequence never asks them again.
    int budget = options.reaskBudget;
    int recovered = 0;
    QList<qint64> recoveredNsus;
    QString reaskStopped;
    // Every call shares the same budget. Each re-ask subtracts what it asked, and a stop or an
    // error sets the budget to 0, so later calls ask nothing.
    const auto reask = [&] {
        auto reasked = PerguntarNSUsEmAberto(db, client, service, branch, options, budget, progress);
        if (!reasked) {
            progress.say(reasked.error());
            budget = 0;
            return;
        }
        budget -= reasked->asked;
        recovered += reasked->recovered;
        recoveredNsus += reasked->recoveredNsus;
        if (!reasked->stopped.isEmpty()) {
            reaskStopped = reasked->stopped;
            progress.say(reasked->stopped);
            budget = 0;
        }
    };
    if (block->has_value()) {
        // Waiting out the interval after the end of the sequence does not stop single queries;
        // a 656 blocks the CNPJ for everything.
        if ((*block)->cStat != 656)
            reask();
        // The number of NSUs still open, read up to 1000, is added to the block's message.
        QString message = mensagemConsultaBloqueada(**block, service);
        // Open NSUs are told on every run until they are filed, one that could not ask included.
        if (auto open = NSUsEmAberto(db, service, branch.empresa, branch.filial, 1000);
            open && !open->isEmpty())
            message += u" %1 NSU(s) de %2 em aberto serão pedidos de novo quando a consulta for "
                       u"liberada."_s.arg(open->size())
                           .arg(serviceName(service));
        // refused is optional; when given, it receives the message and the time the query is
        // allowed again.
        if (refused)
            *refused = QueryRefused{message, (*block)->proximaConsulta};
        return fail(message);
    }
    reask();

    // The sequence starts from the validated last NSU, which is also passed on as the point the
    // first answer was asked from.
    auto ultNSU
        = UltimoNSUValidado(db, branch.empresa, branch.filial, true, static_cast<int>(service));
    if (!ultNSU)
        return fail(ultNSU.error());
    progress.say(
        u"Consultando documentos (%1) a partir do NSU %2."_s.arg(serviceName(service), *ultNSU));
    auto first = EnviarConsulta(db, client, service, branch, *ultNSU, options, progress);
    if (!first) {
        (void) finishRun(db, options, scheduler::Erro, first.error());
        return fail(first.error());
    }
    auto outcome = ConsultarDistribuicao(db, client, service, branch, options, progress, *ultNSU);
    // A failed query returns at once, without the second re-ask.
    if (!outcome)
        return outcome;

    // What failed in this run (a full disk, a dropped connection) may go through a moment later;
    // an item filed so is no failure of the run.
    recoveredNsus.clear();
    // recoveredNsus was just cleared, so it now lists only what this second pass filed; recovered
    // still sums both passes.
    reask();
    for (const qint64 nsu : std::as_const(recoveredNsus)) {
        // Matches the start of fileItem's problem lines. With NSU n recovered, every line starting
        // "NSU n " is removed, and failed drops by that many.
        const QString prefix = u"NSU "_s + formatNsu(nsu) + u' ';
        const qsizetype before = outcome->problems.size();
        outcome->problems.removeIf([&](const QString &line) { return line.startsWith(prefix); });
        outcome->failed -= static_cast<int>(before - outcome->problems.size());
    }
    // Never below 0.
    outcome->failed = qMax(0, outcome->failed);
    // Only the generic "Concluída com" message is replaced; a stop message stays.
    if (outcome->failed == 0 && !recoveredNsus.isEmpty()
        && outcome->message.startsWith(u"Consulta Concluída com"_s))
        outcome->message = u"Consulta Concluída."_s;
    outcome->recovered = recovered;
    // Up to 1000 NSUs still open are listed in the outcome, each with its reason or a default
    // text.
    auto stillOpen = NSUsEmAberto(db, service, branch.empresa, branch.filial, 1000);
    if (!stillOpen) {
        progress.say(stillOpen.error());
    } else {
        for (const OpenNsu &entry : std::as_const(*stillOpen))
            outcome->openNsus.append(u"NSU %1 em aberto: %2"_s.arg(formatNsu(entry.nsu),
                                                                   entry.motivo.isEmpty()
                                                                       ? u"ainda não processado"_s
                                                                       : entry.motivo));
        if (!stillOpen->isEmpty())
            progress.say(u"%1 NSU(s) de %2 continuam em aberto; serão pedidos de novo nas "
                         u"próximas execuções."_s.arg(stillOpen->size())
                             .arg(serviceName(service)));
    }
    // The reason a re-ask stopped early is listed with the open NSUs.
    if (!reaskStopped.isEmpty())
        outcome->openNsus.append(reaskStopped);
    return outcome;
}

} // namespace distribution
