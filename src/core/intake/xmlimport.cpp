/*
 * Files each XML that SyncRun's folder walk hands over. XmlSync supplies handleFile, which reads
 * the file whole and parses it, then looks up the rows already listed under its access key and
 * asks planXmlDocument where its copies go and which rows change. It then stages the copies
 * through placeAll and writes the rows between beginRows and markFiled, or dropRows if writing
 * fails. SincronizarPastaXML refuses a blank XML folder before anything is walked, and
 * filiaisParaSincronizar reads the branches a caller passes in.
 */
#include "db/database.h"
#include "intake/folderimport.h"
#include "intake/importplan.h"
#include "intake/syncrun.h"

#include <QDir>

using namespace Qt::StringLiterals;

namespace intake {

namespace {

using detail::FileTask;
using detail::Outcome;

// Every TABLISTACHAVEACESSO row for one access key, one per company and branch pair it is listed
// under. The list is empty when the key is not listed at all.
Result<QList<ListedKey>> listedRows(db::Database &db, const QString &chave)
{
    auto rows = db.query(u"SELECT CODIGOEMPRESA, CODIGOFILIAL, URL, ORIGEM, CNPJEMITENTE FROM "
                         u"TABLISTACHAVEACESSO WHERE CHAVEACESSO = ?"_s,
                         {chave});
    if (!rows)
        return fail(rows.error());
    QList<ListedKey> out;
    for (int r = 0; r < rows->size(); ++r) {
        // The braced values are taken in ListedKey's member order. The first two columns are read
        // by position and the rest by name, so the SELECT's column order matters only for the
        // first two.
        out.append({rows->value(r, 0).toInt(),
                    rows->value(r, 1).toInt(),
                    rows->text(r, u"URL"_s),
                    rows->text(r, u"ORIGEM"_s),
                    rows->text(r, u"CNPJEMITENTE"_s)});
    }
    return out;
}

// The rows of one planned document, committed with the batch it belongs to. Every update
// names the branch, and changes nothing when the row already says so: a second run of the same
// folder writes nothing.
Result<> writeKeyRows(db::Database &db,
                      const FilingPlan &plan,
                      const filing::DroppedDocument &doc,
                      const QStringList &urls,
                      const QVector<companies::Branch> &branches,
                      const XmlSyncSettings &settings)
{
    // Built once per document and handed to each IncluirChaveAcesso call below.
    const distribution::FilingContext filing{settings.pastaXml, settings.layout};
    for (const PlannedKeyRow &row : plan.rows) {
        // row.branch indexes branches and row.target indexes urls. urls is built in the same order
        // as plan.targets, so row.target picks that target's placed copy.
        const companies::Branch &branch = branches.at(row.branch);
        const QVariantList where = {doc.chave, branch.empresa, branch.filial};
        if (row.fileDocument) {
            const QString url = urls.at(row.target);
            bool whole = false;
            // A row not yet listed goes through IncluirChaveAcesso. When it answers false, the
            // UPDATE below still sets DOWNLOAD and URL, just as it does for an already listed row.
            if (!row.listed) {
                // A new row is written whole, in one statement.
                distribution::IncluirChaveArgs args;
                args.chave = doc.chave;
                args.origem = row.origem;
                args.cnpjEmitente = row.cnpjEmitente;
                args.url = url;
                args.download = 1;
                args.notaTransp = row.notaTransp;
                args.valorTotal = row.valorTotal;
                args.dataEmissao = row.dataEmissao;
                auto added = distribution::IncluirChaveAcesso(db, branch, args, filing);
                if (!added)
                    return fail(added.error());
                whole = *added;
            }
            // The parameters are url for SET, then the key, company and branch, then url again for
            // the guard. With the guard, a row already at DOWNLOAD 1 with the same URL matches
            // nothing, which keeps a repeated run from writing. Result<qint64>(0) stands in for
            // "nothing to update" when the insert already wrote the row.
            auto filed = whole ? Result<qint64>(0)
                               : db.exec(u"UPDATE TABLISTACHAVEACESSO SET DOWNLOAD = 1, URL = ? "
                                         u"WHERE CHAVEACESSO = ? AND CODIGOEMPRESA = ? AND "
                                         u"CODIGOFILIAL = ? AND (DOWNLOAD IS DISTINCT FROM 1 OR "
                                         u"URL IS DISTINCT FROM ?)"_s,
                                         QVariantList{url} + where + QVariantList{url});
            if (!filed)
                return fail(filed.error());
        }
        // Applied whether or not this row files a copy, so a row can be marked cancelled without a
        // URL change. It is skipped when SITUACAO is already 101.
        if (row.cancelada) {
            auto marked = db.exec(u"UPDATE TABLISTACHAVEACESSO SET SITUACAO = 101 WHERE "
                                  u"CHAVEACESSO = ? AND CODIGOEMPRESA = ? AND CODIGOFILIAL = ? "
                                  u"AND SITUACAO IS DISTINCT FROM 101"_s,
                                  where);
            if (!marked)
                return fail(marked.error());
        }
        if (row.cartaCorrecao) {
            auto marked = db.exec(u"UPDATE TABLISTACHAVEACESSO SET CCEPOSSUI = 1 WHERE "
                                  u"CHAVEACESSO = ? AND CODIGOEMPRESA = ? AND CODIGOFILIAL = ? "
                                  u"AND CCEPOSSUI IS DISTINCT FROM 1"_s,
                                  where);
            if (!marked)
                return fail(marked.error());
        }
    }
    // The correction letter is written once per document, after all its rows, with an empty
    // QVariant in the third place.
    if (plan.carta) {
        auto inserted = distribution::GravarCartaCorrecao(db,
                                                          plan.carta->chave,
                                                          plan.carta->nSeq,
                                                          QVariant(),
                                                          plan.carta->xCorrecao);
        if (!inserted)
            return fail(inserted.error());
    }
    return {};
}

// Holds references to the settings and branches, so both must outlive the run.
class XmlSync final : public detail::SyncRun
{
public:
    XmlSync(db::Database &db,
            const XmlSyncSettings &settings,
            const QVector<companies::Branch> &branches,
            const SyncContext &context,
            const common::Progress &progress)
        : SyncRun(db, context, progress, optionsOf(settings))
        , m_db(db)
        , m_settings(settings)
        , m_branches(branches)
    {}

private:
    // The same prefix SincronizarPastaXML puts on its own early failure.
    static detail::RunOptions optionsOf(const XmlSyncSettings &settings)
    {
        return detail::runOptionsOf(settings, u"Erro ao Sincronizar XML em "_s);
    }

    Outcome handleFile(const FileTask &task, filing::DroppedFileKind kind) override
    {
        // contains, not endsWith: "notas.zip.bak" or "x.rar.old" also get a skip line. Any other
        // file of kind Other is ignored without a line.
        if (kind == filing::DroppedFileKind::Other) {
            // A name that promises an archive or XML the content does not hold is worth a line;
            // the PDFs and images people keep beside their XMLs are not.
            if (task.name.contains(u".zip"_s, Qt::CaseInsensitive)
                || task.name.contains(u".rar"_s, Qt::CaseInsensitive))
                return skip(task, u"não é XML nem arquivo compactado ZIP ou RAR (pelo conteúdo)"_s);
            return ignore(task);
        }
        // changing is checked before problem because a file being written also carries a problem
        // text. It is skipped so the next run sees it, instead of being counted as a read failure.
        const WholeFile whole = readWhole(task, m_settings.maxXmlBytes);
        if (whole.changing)
            return skip(task, whole.problem);
        if (!whole.problem.isEmpty())
            return readFailure(task, whole.problem);
        auto doc = filing::readDroppedXml(whole.bytes, m_settings.maxXmlBytes);
        if (!doc)
            return readFailure(task, doc.error());

        QList<ListedKey> listed;
        // Only documents with a key look up listed rows; Other and InutNFe are planned against an
        // empty list.
        if (doc->kind != filing::DocumentKind::Other && doc->kind != filing::DocumentKind::InutNFe) {
            auto rows = listedRows(m_db, doc->chave);
            if (!rows)
                return failure(task, u"140"_s, rows.error());
            listed = *rows;
        }
        auto plan = planXmlDocument(*doc, task.name, m_branches, listed, m_settings);
        if (!plan)
            return failure(task, u"130"_s, plan.error());
        // A non-empty skip reason ends the file. When the plan waits for a key that another file
        // of the run may list, Waiting lets SyncRun retry it at the end. On that last chance it is
        // skipped with the plan's reason.
        if (!plan->skip.isEmpty()) {
            if (plan->waitsForKey && !task.lastChance)
                return Outcome::Waiting;
            return skip(task, plan->skip);
        }

        // Every target is converted before anything is staged, so a bad stored path fails the file
        // without staging any copy.
        QStringList targets;
        for (const PlannedTarget &target : plan->targets) {
            auto native = filing::storedToNative(target.root, target.stored);
            if (!native)
                return failure(task, plan->marker, native.error());
            targets << *native;
        }
        // Placements come back in target order. The loop below pairs placed->at(i) with
        // plan->targets.at(i) and stores the path placeAll reports, not the planned one.
        auto placed = placeAll(task, targets, &whole.bytes);
        if (!placed)
            return failure(task, plan->marker, placed.error());
        QStringList urls;
        for (int i = 0; i < placed->size(); ++i) {
            auto stored = filing::nativeToStored(plan->targets.at(i).root, placed->at(i).path);
            if (!stored)
                return failure(task, plan->marker, stored.error());
            urls << *stored;
        }

        // Rows go between the savepoint and markFiled. On a write error dropRows takes back only
        // this file's statements, and the file is reported under the plan's marker.
        if (auto begun = beginRows(); !begun)
            return failure(task, plan->marker, begun.error());
        if (auto written = writeKeyRows(m_db, *plan, *doc, urls, m_branches, m_settings); !written) {
            dropRows();
            return failure(task, plan->marker, written.error());
        }
        // Counts as filed only when SyncRun commits the batch.
        markFiled(task, *placed);
        return Outcome::Filed;
    }

    db::Database &m_db;
    const XmlSyncSettings &m_settings;
    const QVector<companies::Branch> &m_branches;
};

} // namespace

Result<SyncSummary> SincronizarPastaXML(db::Database &db,
                                        const QString &source,
                                        const XmlSyncSettings &settings,
                                        const QVector<companies::Branch> &branches,
                                        const SyncContext &context,
                                        const common::Progress &progress)
{
    // A blank or whitespace-only folder fails at once; \r separates the prefixed folder from the
    // reason.
    if (settings.pastaXml.trimmed().isEmpty())
        return fail(u"Erro ao Sincronizar XML em "_s + QDir::toNativeSeparators(source)
                    + u"\rPasta dos XMLs não informada."_s);
    XmlSync run(db, settings, branches, context, progress);
    return run.run(source);
}

// Every branch in TABFILIAL, ordered by company then branch code; a query error is returned with a
// prefix.
Result<QVector<companies::Branch>> filiaisParaSincronizar(db::Database &db)
{
    auto rows = db.query(u"SELECT CODIGOEMPRESA, CODIGO, CNPJ, NOME FROM TABFILIAL ORDER BY "
                         u"CODIGOEMPRESA, CODIGO"_s);
    if (!rows)
        return fail(u"Erro ao ler as filiais: "_s + rows.error());
    QVector<companies::Branch> out;
    for (int r = 0; r < rows->size(); ++r) {
        companies::Branch branch;
        branch.empresa = rows->value(r, 0).toInt();
        branch.filial = rows->value(r, 1).toInt();
        branch.cnpj = rows->text(r, u"CNPJ"_s);
        branch.nome = rows->text(r, u"NOME"_s);
        out.append(branch);
    }
    return out;
}

} // namespace intake
