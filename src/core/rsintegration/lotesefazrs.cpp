/*
 * Queries the SEFAZ RS distribution service for one branch and model, page by page, and files what
 * each batch holds. The public entry points fill the request parameters and call `consultar`.
 * `consultar` finds the starting NSU, then builds, sends and hands each answer to
 * `TrataRetornoWebServiceRSContador` until a page says to stop. That function unpacks the batch,
 * keeps a copy, and gives each element to a `LoteRS`, which writes files first and then commits
 * the element's rows together with its NSU through `GravarNSUSefazRS`. One `ResumoSefazRS`
 * collects counts and messages across all pages of a run.
 */
#include "rsintegration/lotesefazrs.h"

#include "common/atomicfile.h"
#include "common/fiscalids.h"
#include "common/textutil.h"
#include "db/helpers.h"
#include "db/schema.h"
#include "distribution/nsuledger.h"
#include "filing/folderlayout.h"
#include "manifest/documento.h"
#include "sefaz/distribution.h"
#include "sefaz/integracaors.h"
#include "sefaz/webserviceclient.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace rsintegration {

namespace {

// Prefix for every error returned by `consultar` and by the model check in `ConsultarSefazRS`.
const QString QUERY_ERROR = u"Erro ao realizar consulta:\r\r"_s;
// Prefix for errors of answer processing; these are also sent to the progress before being
// returned.
const QString PROCESSING_ERROR = u"TrataRetornoWebServiceRSContador."_s;
// A batch holds at most a few hundred documents; anything far beyond is not a batch.
constexpr qint64 MAX_BATCH_BYTES = 256LL * 1024 * 1024;

// The NSU as a number; -1 when the text is not one.
qint64 nsuValue(const QString &text)
{
    // Surrounding blanks are dropped, so " 000123 " reads as 123, while "12a" gives -1.
    const QString trimmed = text.trimmed();
    if (!common::isDigits(trimmed))
        return -1;
    // A digit string that `parseBounded` rejects (empty optional) also gives -1.
    const auto nsu = common::Nsu::parseBounded(trimmed);
    return nsu ? nsu->value() : -1;
}

QDateTime momentOf(const OpcoesSefazRS &opcoes)
{
    // Every date and file-name moment comes from the options' clock, not the system time directly.
    return opcoes.arquivos.clock->now();
}

// A name that is never taken yet, so the copies of several pages of the same second all stay.
QString freeName(const QString &path)
{
    // A free path is returned unchanged; otherwise numbered variants are tried.
    if (!QFileInfo::exists(path))
        return path;
    // Drops the last four characters, taking the path to end in ".xml": if "a.xml" exists,
    // "a(2).xml" is tried, then "a(3).xml", and so on until one is free.
    const QString stem = path.left(path.size() - 4);
    for (int n = 2;; ++n) {
        const QString candidate = stem + u'(' + QString::number(n) + u").xml"_s;
        if (!QFileInfo::exists(candidate))
            return candidate;
    }
}

// One batch element's work: files written first, then its rows and its NSU committed together.
class LoteRS
{
public:
    // One instance serves one answer's batch; `m_hoje`, taken once here, is the date recorded for
    // every NSU of that batch.
    LoteRS(db::Database &db,
           const companies::Branch &branch,
           const QString &modelo,
           const OpcoesSefazRS &opcoes,
           ResumoSefazRS &resumo,
           const common::Progress &progress)
        : m_db(db)
        , m_branch(branch)
        , m_modelo(modelo)
        , m_opcoes(opcoes)
        , m_resumo(resumo)
        , m_progress(progress)
        , m_hoje(momentOf(opcoes).date())
    {}

    // Sets the per-element state (`m_nsu`, `m_index`) that the helpers read, so it must run before
    // any of them. The element's own problem is checked first, then its NSU, and only then its
    // kind. An element flagged `empty` carries only a key and takes the key-only path whatever its
    // kind.
    Result<> processar(const sefaz::RsBatchElement &element, int index)
    {
        m_nsu = nsuValue(element.nsu);
        m_index = index;
        if (!element.problem.isEmpty())
            return invalido(element, element.problem);
        if (m_nsu < 0)
            return invalido(element, u"NSU inválido: \"%1\""_s.arg(element.nsu.left(30)));
        // Dispatch by the kind the schema names, whatever its version.
        switch (sefaz::docKindOf(sefaz::itemKind(element.schema))) {
        case sefaz::DocKind::ProcNFe:
            return element.empty ? somenteChave(element) : documentoNFe(element);
        case sefaz::DocKind::ProcCTe:
            return element.empty ? somenteChave(element) : documentoCTe(element);
        case sefaz::DocKind::ProcEventoNFe:
        case sefaz::DocKind::ProcEventoCTe:
            return element.empty ? somenteChave(element) : evento(element);
        // Any other kind is saved raw and its NSU recorded, so the batch goes on.
        default:
            return naoTratado(element);
        }
    }

private:
    void logLine(const QString &line) const { m_progress.say(line); }

    // Used in log lines; an element without a valid NSU shows as "sem NSU".
    QString nsuLabel() const { return m_nsu >= 0 ? QString::number(m_nsu) : u"sem NSU"_s; }

    // The element as received, under "<XML root>/logs", named by the service's model and NSU.
    Result<QString> saveRaw(const sefaz::RsBatchElement &element, const QString &what)
    {
        // Keeps only letters, digits and dots in the name part, so "resNFe_v1.01" becomes
        // "resNFev1.01".
        static const QRegularExpression notNameCharacter(u"[^A-Za-z0-9.]"_s);
        QString label = what;
        label.remove(notNameCharacter);
        // Without a valid NSU the 1-based position in the batch names the copy instead, e.g.
        // "semNSU-3".
        const QString nsu = m_nsu >= 0 ? distribution::formatNsu(m_nsu)
                                       : u"semNSU-"_s + QString::number(m_index);
        QString path = m_opcoes.filing.xmlRoot + u"/logs/SefazRS"_s + m_modelo + u'-' + nsu + u'-'
                       + (label.isEmpty() ? u"desconhecido"_s : label) + u".xml"_s;
        // An NSU names one element: receiving it again (a run resumed after a crash) rewrites
        // its copy instead of adding another.
        if (m_nsu < 0)
            path = freeName(path);
        // A failed write fails the element, and with it the batch.
        if (auto written = common::writeFileAtomic(path, element.raw); !written)
            return fail(written.error());
        return path;
    }

    // The NSU of an element that is not filed, committed on its own so the ledger moves on.
    Result<> recordOnly()
    {
        // Nothing to record without a valid NSU; counts as success.
        if (m_nsu < 0)
            return {};
        // Returning before `commit` leaves the unit uncommitted, so the NSU is not kept when
        // recording fails.
        db::Transaction unit(m_db);
        if (auto recorded = record(); !recorded)
            return recorded;
        return unit.commit();
    }

    Result<> record()
    {
        // Records the NSU under the model's service with the batch's date.
        return GravarNSUSefazRS(m_db, m_branch.empresa, m_branch.filial, m_modelo, m_nsu, m_hoje);
    }

    // Data the program cannot use: kept for support, and the rest of the batch goes on.
    Result<> invalido(const sefaz::RsBatchElement &element, const QString &why)
    {
        // Saving comes first: when the copy cannot be written, the NSU is not recorded and the
        // whole answer fails.
        auto saved = saveRaw(element, u"invalido"_s);
        if (!saved)
            return fail(saved.error());
        const QString line = u"Elemento do lote SEFAZ RS não processado (NSU %1, schema \"%2\"): "
                             "%3. Cópia em %4"_s.arg(nsuLabel(),
                                                     element.schema.left(60),
                                                     why,
                                                     QDir::toNativeSeparators(*saved));
        logLine(line);
        m_resumo.problemas.append(line);
        ++m_resumo.invalidos;
        return recordOnly();
    }

    Result<> naoTratado(const sefaz::RsBatchElement &element)
    {
        // The copy is named by the schema's item kind, so different unhandled kinds stay apart.
        auto saved = saveRaw(element, sefaz::itemKind(element.schema));
        if (!saved)
            return fail(saved.error());
        logLine(u"Shemas não tratado:"_s + element.schema);
        m_resumo.problemas.append(u"Shemas não tratado:"_s + element.schema + u" (NSU "_s
                                  + nsuLabel() + u"), cópia em "_s
                                  + QDir::toNativeSeparators(*saved));
        ++m_resumo.naoTratados;
        return recordOnly();
    }

    // indXML 0: the element carries the key only.
    Result<> somenteChave(const sefaz::RsBatchElement &element)
    {
        // A key-only element whose key is malformed becomes an invalid element instead of failing
        // the batch.
        const QString chave = element.chAcesso;
        if (!common::AccessKey::isWellFormed(chave))
            return invalido(element, u"chave de acesso inválida: \"%1\""_s.arg(chave.left(60)));
        // Listing the key and recording the NSU commit together; the counter moves only after the
        // commit succeeds.
        db::Transaction unit(m_db);
        distribution::IncluirChaveArgs args;
        args.chave = chave;
        if (auto listed = distribution::IncluirChaveAcesso(m_db, m_branch, args, m_opcoes.filing);
            !listed)
            return fail(listed.error());
        if (auto recorded = record(); !recorded)
            return recorded;
        if (auto committed = unit.commit(); !committed)
            return committed;
        ++m_resumo.chaves;
        return {};
    }

    // The path in the stored form written to the database, not the native file path.
    struct Filed
    {
        QString stored;
    };

    Result<Filed> file(const filing::DocumentFolder &doc, const QByteArray &content)
    {
        // The stored path comes from the document's fields and the configured layout; it is then
        // mapped under the XML root to a native path.
        auto stored = filing::CaminhoArquivoXML(doc, m_opcoes.filing.layout);
        if (!stored)
            return fail(stored.error());
        auto native = filing::storedToNative(m_opcoes.filing.xmlRoot, *stored);
        if (!native)
            return fail(native.error());
        // The content is trimmed, given an XML declaration and ended with CRLF. The file is
        // written before any row, so a later database failure leaves the file behind, and a rerun
        // of the same element rewrites the same path.
        if (auto written = common::writeFileAtomic(*native,
                                                   sefaz::withXmlDeclaration(content.trimmed())
                                                       + "\r\n");
            !written)
            return fail(written.error());
        return Filed{*stored};
    }

    // Lists the key on the branch (when it is not yet) and points the branch's row at the file
    // just written, with the document's values; then the NSU. One unit of work.
    Result<> recordDocument(const QString &chave,
                            const QString &origem,
                            const QString &emitente,
                            const QString &transportadora,
                            const sefaz::DistItem &item,
                            const QDate &dataSaida,
                            const std::optional<double> &total,
                            const Filed &filed)
    {
        db::Transaction unit(m_db);
        distribution::IncluirChaveArgs args;
        args.chave = chave;
        args.origem = origem;
        args.cnpjEmitente = emitente;
        args.url = filed.stored;
        if (auto listed = distribution::IncluirChaveAcesso(m_db, m_branch, args, m_opcoes.filing);
            !listed)
            return fail(listed.error());
        // DATASAIDA is added only when a valid date is given, so an invalid one never overwrites
        // the column.
        QString sql = u"UPDATE TABLISTACHAVEACESSO SET ORIGEM = ?, CNPJTRANSPORTADORA = ?, "
                      "DATAEMISSAO = ?, VALORTOTAL = ?, DOWNLOAD = 1, URL = ?"_s;
        // Order must match the placeholders: ORIGEM, CNPJTRANSPORTADORA, DATAEMISSAO, VALORTOTAL,
        // URL, then the optional DATASAIDA, then the three WHERE keys. Carrier and URL are cut to
        // their column widths, and an invalid emission moment becomes NULL.
        QVariantList params = {origem.toInt(),
                               transportadora.left(db::width::CNPJTRANSPORTADORA),
                               item.dhEmi.isValid() ? QVariant(item.dhEmi.date()) : QVariant(),
                               sefaz::amountValue(total),
                               filed.stored.left(db::width::URL)};
        if (dataSaida.isValid()) {
            sql += u", DATASAIDA = ?"_s;
            params.append(dataSaida);
        }
        sql += u" WHERE CHAVEACESSO = ? AND CODIGOEMPRESA = ? AND CODIGOFILIAL = ?"_s;
        params << chave << m_branch.empresa << m_branch.filial;
        // The row update, the NSU and the key listing all stay in the same uncommitted unit until
        // the commit below.
        if (auto updated = m_db.exec(sql, params); !updated)
            return fail(u"Erro ao Atualizar Documento.\r"_s + updated.error());
        if (auto recorded = record(); !recorded)
            return recorded;
        if (auto committed = unit.commit(); !committed)
            return committed;
        ++m_resumo.documentos;
        return {};
    }

    // The values of a full document, checked before anything of it names a file or a row.
    Result<sefaz::DistItem> readDocument(const sefaz::RsBatchElement &element,
                                         const QStringList &models)
    {
        // Any problem found while reading is returned as the failure text, which callers turn into
        // an invalid element.
        sefaz::DistItem item = sefaz::readDistDocument(element.nsu, element.schema, element.content);
        if (!item.problem.isEmpty())
            return fail(item.problem);
        // The key must be well formed and of an accepted model: with {"55","65"}, a key of model
        // 57 inside an NF-e schema is rejected. Well-formedness is checked before `fromDigits` is
        // dereferenced.
        if (!common::AccessKey::isWellFormed(item.chave)
            || !models.contains(common::AccessKey::fromDigits(item.chave)->modelCode()))
            return fail(u"chave de acesso inválida no documento: \"%1\""_s.arg(item.chave.left(60)));
        // Checks the content as a complete document for that key.
        if (auto whole = manifest::conferirDocumentoCompleto(element.content, item.chave); !whole)
            return fail(whole.error());
        return item;
    }

    Result<> documentoNFe(const sefaz::RsBatchElement &element)
    {
        // Read failures make the element invalid, while a failure to write its file below fails
        // the batch.
        auto item = readDocument(element, {u"55"_s, u"65"_s});
        if (!item)
            return invalido(element, item.error());
        // Only "0" and "1" are accepted, since tpNF becomes both the folder's type and the row's
        // ORIGEM.
        if (item->tpNF != u"0"_s && item->tpNF != u"1"_s)
            return invalido(element, u"tpNF inválido: \"%1\""_s.arg(item->tpNF.left(10)));
        const QString emitente = item->cnpjEmitente;
        filing::DocumentFolder doc;
        doc.key = item->chave;
        doc.cnpj = m_branch.cnpj;
        doc.tpNF = item->tpNF;
        doc.companyFolder = m_branch.pastaEmpresa;
        doc.issuerCnpj = emitente;
        // Received documents may be filed by the month they entered rather than were issued.
        if (m_opcoes.usarDataSaida && emitente != m_branch.cnpj && item->dhSaiEnt.isValid())
            doc.yearMonth = item->dhSaiEnt.date().toString(u"yyyyMM"_s);
        // A write failure is not the element's fault, so it stops the answer instead of saving the
        // element raw.
        auto filed = file(doc, element.content);
        if (!filed)
            return fail(filed.error());
        // An invalid exit/entry moment gives an invalid date, which leaves DATASAIDA untouched.
        const QDate saida = item->dhSaiEnt.isValid() ? item->dhSaiEnt.date() : QDate();
        return recordDocument(item->chave,
                              item->tpNF,
                              emitente,
                              item->cnpjTransportadora,
                              *item,
                              saida,
                              item->vNF,
                              *filed);
    }

    Result<> documentoCTe(const sefaz::RsBatchElement &element)
    {
        auto item = readDocument(element, {u"57"_s, u"67"_s});
        if (!item)
            return invalido(element, item.error());
        const QString emitente = item->cnpjEmitente;
        // "1" when the branch itself issued the CT-e, otherwise "0"; it also stands in the
        // folder's tpNF.
        const QString origem = emitente == m_branch.cnpj ? u"1"_s : u"0"_s;
        filing::DocumentFolder doc;
        doc.key = item->chave;
        doc.cnpj = m_branch.cnpj;
        doc.tpNF = origem;
        doc.companyFolder = m_branch.pastaEmpresa;
        // CT-e files get no issuer CNPJ or year-month, unlike NF-e files.
        auto filed = file(doc, element.content);
        if (!filed)
            return fail(filed.error());
        // The CT-e's issuer is the carrier of the goods.
        return recordDocument(item->chave,
                              origem,
                              QString(),
                              emitente,
                              *item,
                              QDate(),
                              item->vTPrest,
                              *filed);
    }

    Result<> evento(const sefaz::RsBatchElement &element)
    {
        // Events are checked inline: a well-formed key, a six-digit tpEvento and an nSeqEvento of
        // at least 1.
        const sefaz::DistItem item = sefaz::readDistDocument(element.nsu,
                                                             element.schema,
                                                             element.content);
        if (!item.problem.isEmpty())
            return invalido(element, item.problem);
        if (!common::AccessKey::isWellFormed(item.chave))
            return invalido(element,
                            u"chave de acesso inválida no evento: \"%1\""_s.arg(
                                item.chave.left(60)));
        if (!common::isDigits(item.tpEvento, 6))
            return invalido(element, u"tpEvento inválido: \"%1\""_s.arg(item.tpEvento.left(10)));
        if (item.nSeqEvento < 1)
            return invalido(element, u"nSeqEvento inválido"_s);
        // The event handling and the NSU share one unit; the event counter moves only after the
        // commit succeeds.
        db::Transaction unit(m_db);
        if (auto handled = distribution::TrataTPEvento(m_db,
                                                       m_progress,
                                                       item.chave,
                                                       item.tpEvento.toInt(),
                                                       QString::fromUtf8(element.content),
                                                       QString::number(m_nsu));
            !handled)
            return fail(handled.error());
        if (auto recorded = record(); !recorded)
            return recorded;
        if (auto committed = unit.commit(); !committed)
            return committed;
        ++m_resumo.eventos;
        return {};
    }

    // Fields from `m_db` to `m_progress` are references, so the objects passed to the constructor
    // must outlive this instance.
    db::Database &m_db;
    const companies::Branch &m_branch;
    QString m_modelo;
    const OpcoesSefazRS &m_opcoes;
    ResumoSefazRS &m_resumo;
    const common::Progress &m_progress;
    QDate m_hoje;
    // Rewritten by `processar` for each element; -1 means the element's NSU is not a usable
    // number.
    qint64 m_nsu = -1;
    int m_index = 0;
};

// The model must be exactly two digits.
Result<> checkModel(const QString &modelo)
{
    if (!common::isDigits(modelo, 2))
        return fail(u"Modelo inválido: \"%1\"."_s.arg(modelo.left(10)));
    return {};
}

// The starting NSU: the typed one, or the highest recorded for the branch and the model's service.
Result<qint64> startingNsu(db::Database &db,
                           const companies::Branch &branch,
                           const QString &modelo,
                           const OpcoesSefazRS &opcoes)
{
    // A non-blank typed NSU wins over the ledger.
    if (!opcoes.ultNSUInformado.trimmed().isEmpty())
        return ultNSUInformado(opcoes.ultNSUInformado);
    // Otherwise the ledger's highest validated NSU for the branch and the model's service.
    auto last = distribution::UltimoNSUValidado(db,
                                                branch.empresa,
                                                branch.filial,
                                                false,
                                                servicoSefazRS(modelo));
    if (!last)
        return fail(last.error());
    return distribution::parseNsu(*last);
}

Result<ResumoSefazRS> consultar(db::Database &db,
                                sefaz::WebServiceClient &client,
                                const companies::Branch &branch,
                                ParametrosSefazRS parametros,
                                const OpcoesSefazRS &opcoes,
                                const common::Progress &progress)
{
    // Wraps every failure of the run with the query prefix.
    const auto failed = [](const QString &cause) { return fail(QUERY_ERROR + cause); };
    const QString modelo = modeloSefazRS(parametros.mod);
    if (auto valid = checkModel(modelo); !valid)
        return failed(valid.error());
    // The XML root must exist before anything is sent.
    const QString root = opcoes.filing.xmlRoot.trimmed();
    if (root.isEmpty() || !QDir(root).exists())
        return failed(u"Caminho \"Salvar os XMLs em:\" não encontrado: "_s + root);
    auto start = startingNsu(db, branch, modelo, opcoes);
    if (!start)
        return failed(start.error());
    // These three parameters are always overwritten, whatever the caller passed.
    parametros.mod = modelo;
    parametros.tpAmb = opcoes.homologacao ? 2 : 1;
    parametros.cnpj = branch.cnpj;

    ResumoSefazRS resumo;
    qint64 ultNSU = *start;
    for (int page = 0;; ++page) {
        // Checked before each request: with maxPaginas 200, pages 0 to 199 are asked, and the
        // 201st iteration stops and flags the limit. With 0, nothing is asked.
        if (page >= opcoes.maxPaginas) {
            resumo.limitePaginas = true;
            const QString line = u"Consulta SEFAZ RS: limite de %1 páginas atingido; a próxima "
                                 "consulta continua do NSU %2."_s.arg(opcoes.maxPaginas)
                                     .arg(ultNSU);
            progress.say(line);
            break;
        }
        // Cancellation between pages; NSUs already recorded stay committed.
        if (progress.isCancelled())
            return failed(u"Operação cancelada pelo usuário."_s);
        parametros.ultNSU = ultNSU;
        auto envelope = GerarEnvioSefazRS(parametros, opcoes.arquivos);
        if (!envelope)
            return failed(envelope.error());
        auto answer = EnviarSefazRS(client, *envelope, parametros.cte, opcoes.arquivos);
        if (!answer)
            return failed(answer.error());
        // The same `resumo` accumulates counts and the last cStat across every page.
        auto pagina = TrataRetornoWebServiceRSContador(db,
                                                       branch,
                                                       answer->toUtf8(),
                                                       parametros.cte,
                                                       modelo,
                                                       ultNSU,
                                                       opcoes,
                                                       resumo,
                                                       progress);
        if (!pagina)
            return failed(pagina.error());
        // No batch, a non-118 status or a batch that did not advance all end the run normally.
        if (!pagina->proxima)
            break;
        // The next request starts from the highest NSU of this batch.
        ultNSU = pagina->ultimoNSU;
    }
    // Kept when an answer without a batch already set its own message.
    if (resumo.mensagem.isEmpty())
        resumo.mensagem = u"Consulta Concluída com sucesso."_s;
    return resumo;
}

} // namespace

// Adds to the caller's open unit; does not commit.
Result<> GravarNSUSefazRS(
    db::Database &db, int empresa, int filial, const QString &modelo, qint64 nsu, const QDate &hoje)
{
    const auto failed = [](const QString &cause) {
        return fail(u"Erro ao Gerar Lista de NSU Sefaz RS:\r"_s + cause);
    };
    // A negative NSU, the "no NSU" marker, is refused.
    if (nsu < 0)
        return failed(u"NSU inválido."_s);
    const int servico = servicoSefazRS(modelo);
    // Plain decimal, as the rows have always been written.
    const QString text = QString::number(nsu);
    // One row per branch, service and NSU, whichever run records it first.
    auto written = db::execOnNaturalKey(
        db,
        u"MERGE INTO TABNSUSEFAZRS T USING (SELECT CAST(? AS VARCHAR(20)) AS NSU, CAST(? AS "
        u"INTEGER) AS EMP, CAST(? AS INTEGER) AS FIL, CAST(? AS INTEGER) AS WS, CAST(? AS DATE) "
        u"AS DATA FROM RDB$DATABASE) S ON T.NSU = S.NSU AND T.CODIGOEMPRESA = S.EMP AND "
        u"T.CODIGOFILIAL = S.FIL AND T.WEBSERVICE = S.WS "
        u"WHEN MATCHED THEN UPDATE SET DATA = S.DATA "
        u"WHEN NOT MATCHED THEN INSERT (CODIGO_NSU, NSU, CODIGOEMPRESA, CODIGOFILIAL, STATUSNSU, "
        u"DATA, WEBSERVICE) VALUES (GEN_ID(GEN_NSUSEFAZRS, 1), S.NSU, S.EMP, S.FIL, 1, S.DATA, "
        u"S.WS)"_s,
        {text, empresa, filial, servico, hoje});
    if (!written)
        return failed(written.error());
    return {};
}

Result<PaginaSefazRS> TrataRetornoWebServiceRSContador(db::Database &db,
                                                       const companies::Branch &branch,
                                                       const QByteArray &answer,
                                                       bool cte,
                                                       const QString &modelo,
                                                       qint64 ultNSUPedido,
                                                       const OpcoesSefazRS &opcoes,
                                                       ResumoSefazRS &resumo,
                                                       const common::Progress &progress)
{
    // Errors here are both reported to the progress and returned.
    const auto failed = [&](const QString &cause) {
        const QString text = PROCESSING_ERROR + cause;
        progress.say(text);
        return fail(text);
    };
    auto parsed = sefaz::parseRsIntegrationAnswer(answer, cte);
    if (!parsed)
        return failed(parsed.error());
    // Overwritten by every answer, so the summary holds the last one.
    resumo.cStat = parsed->cStat;
    resumo.xMotivo = parsed->xMotivo;
    // An answer without a batch ends the paging with the default page (no next page).
    if (!parsed->hasBatch) {
        resumo.mensagem = u"Consulta concluída."_s + parsed->xMotivo;
        progress.say(resumo.mensagem);
        return PaginaSefazRS{};
    }
    // Both folders are needed for the copy and for filing.
    if (opcoes.arquivos.baseDir.trimmed().isEmpty() || opcoes.filing.xmlRoot.trimmed().isEmpty())
        return failed(u"Pasta do programa ou pasta dos XMLs não informada."_s);
    // Unpacking is capped at MAX_BATCH_BYTES.
    auto batch = sefaz::unpackDocZip(parsed->loteDistComp, MAX_BATCH_BYTES);
    if (!batch)
        return failed(u"Lote recebido não pôde ser descompactado: "_s + batch.error());
    // The copy is kept for every answer with a batch, even when cStat is not 118; answers in the
    // same second get numbered names.
    const QString copy = freeName(
        opcoes.arquivos.baseDir + u"/ConsutaSefazRS/Retorno/retornoDescompactado-"_s
        + momentOf(opcoes).toString(u"yyyy-MM-dd hh-mm-ss "_s) + u".xml"_s);
    if (auto saved = common::writeFileAtomic(copy, *batch); !saved)
        return failed(saved.error());
    // Only cStat 118 has its elements processed; any other ends the paging.
    if (parsed->cStat != 118)
        return PaginaSefazRS{};

    // Counted only for batches actually processed.
    ++resumo.paginas;
    // One `LoteRS` per answer.
    LoteRS lote(db, branch, modelo, opcoes, resumo, progress);
    const QList<sefaz::RsBatchElement> elements = sefaz::splitRsBatch(*batch);
    // Stays -1 when no element has a usable NSU, which stops the paging.
    qint64 current = -1;
    for (qsizetype i = 0; i < elements.size(); ++i) {
        // Each element is recorded as it is handled, so stopping between two loses nothing.
        if (progress.isCancelled())
            return failed(u"Operação cancelada pelo usuário."_s);
        const sefaz::RsBatchElement &element = elements.at(i);
        progress.say(u"Consultando NSU: "_s + element.nsu);
        ++resumo.elementos;
        // Positions are 1-based. A failing element stops the answer, while elements before it are
        // already committed.
        if (auto done = lote.processar(element, static_cast<int>(i) + 1); !done)
            return failed(done.error());
        // Elements without a usable NSU add -1, which never raises the maximum.
        current = qMax(current, nsuValue(element.nsu));
        progress.advance(i + 1, elements.size());
    }
    // The run's highest NSU is kept across pages.
    resumo.ultimoNSU = qMax(resumo.ultimoNSU, current);
    PaginaSefazRS page;
    page.ultimoNSU = current;
    // The service's last NSU reached by this batch means there may be more; a batch that does
    // not move past the NSU asked would be asked again for ever.
    page.proxima = current >= 0 && current == nsuValue(parsed->ultNSURet) && current > ultNSUPedido;
    return page;
}

Result<ResumoSefazRS> ConsultarSefazRS(db::Database &db,
                                       sefaz::WebServiceClient &client,
                                       const companies::Branch &branch,
                                       const QString &modelo,
                                       const OpcoesSefazRS &opcoes,
                                       const common::Progress &progress)
{
    ParametrosSefazRS parametros;
    parametros.mod = modelo.trimmed();
    // Only "55", "65" and "57" are accepted after trimming.
    if (parametros.mod != u"55"_s && parametros.mod != u"65"_s && parametros.mod != u"57"_s)
        return fail(QUERY_ERROR
                    + u"Modelo inválido para a consulta SEFAZ RS: \"%1\"."_s.arg(modelo.left(10)));
    // CT-e uses indicator 3 for both and the CT-e answer format; NF-e and NFC-e use 7. Full
    // documents are always asked.
    parametros.cte = parametros.mod == u"57"_s;
    parametros.indXML = 1;
    parametros.indEmit = parametros.cte ? 3 : 7;
    parametros.indDest = parametros.cte ? 3 : 7;
    return consultar(db, client, branch, parametros, opcoes, progress);
}

Result<ResumoSefazRS> ConsultarSefazRSParametros(db::Database &db,
                                                 sefaz::WebServiceClient &client,
                                                 const companies::Branch &branch,
                                                 ParametrosSefazRS parametros,
                                                 const OpcoesSefazRS &opcoes,
                                                 const common::Progress &progress)
{
    // The caller's parameters are used as given, except mod, tpAmb, cnpj and ultNSU, which
    // `consultar` replaces.
    return consultar(db, client, branch, std::move(parametros), opcoes, progress);
}

} // namespace rsintegration
