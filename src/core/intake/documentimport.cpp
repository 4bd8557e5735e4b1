/*
 * Imports the files of a documents folder. Each file met by the SyncRun walk reaches
 * DocumentsSync::handleFile, which reads the file's first records and asks planDocumentFile where
 * it goes and for which branches. It then copies the file byte for byte to every target and writes
 * the document and key rows through the distribution calls. The settings and the branch list are
 * held by reference and must outlive the run, which SincronizarPastaDocumentos keeps inside one
 * call.
 */
#include "db/database.h"
#include "intake/folderimport.h"
#include "intake/importplan.h"
#include "intake/syncrun.h"

#include <QBuffer>
#include <QDir>
#include <QFile>

using namespace Qt::StringLiterals;

namespace intake {

namespace {

using detail::FileTask;
using detail::Outcome;

class DocumentsSync final : public detail::SyncRun
{
public:
    DocumentsSync(db::Database &db,
                  const DocumentsSyncSettings &settings,
                  const QVector<companies::Branch> &branches,
                  const SyncContext &context,
                  const common::Progress &progress)
        : SyncRun(db, context, progress, optionsOf(settings))
        , m_db(db)
        , m_settings(settings)
        , m_branches(branches)
    {}

private:
    static detail::RunOptions optionsOf(const DocumentsSyncSettings &settings)
    {
        return detail::runOptionsOf(settings, u"Erro ao Sincronizar Documentos em "_s);
    }

    // The order of steps matters: the size limit before any read, the plan before any copy, the
    // source stamp after the copy, and the rows only once every copy is placed. So markFiled is
    // reached only for a file fully copied and recorded.
    Outcome handleFile(const FileTask &task, filing::DroppedFileKind) override
    {
        // XML documents belong to the monitored XML folders, here and inside archives alike.
        if (QFileInfo(task.name).suffix().compare(u"xml"_s, Qt::CaseInsensitive) == 0)
            return ignore(task);
        // The size comes from the file's stamp, so an oversized file is refused before it is
        // opened.
        if (task.stamp.size > m_settings.maxFileBytes)
            return readFailure(task,
                               u"arquivo grande demais (%1 bytes; limite %2)"_s.arg(task.stamp.size)
                                   .arg(m_settings.maxFileBytes));

        DocumentRecords records;
        // With a readFile hook, the whole file is read through it, bounded by maxFileBytes, and
        // scanned from memory. A file still changing is skipped for a later run rather than
        // counted as failed.
        if (context().readFile) {
            const WholeFile whole = readWhole(task, m_settings.maxFileBytes);
            if (whole.changing)
                return skip(task, whole.problem);
            if (!whole.problem.isEmpty())
                return readFailure(task, whole.problem);
            QBuffer buffer;
            buffer.setData(whole.bytes);
            buffer.open(QIODevice::ReadOnly);
            records = scanDocumentRecords(buffer);
        } else {
            // Only the first records are read here; the copy streams the whole file.
            QFile file(task.path);
            if (!file.open(QIODevice::ReadOnly))
                return readFailure(task, u"não foi possível ler o arquivo: "_s + file.errorString());
            records = scanDocumentRecords(file);
        }

        auto plan = planDocumentFile(task.name, records, m_branches, m_settings);
        if (!plan)
            return failure(task, {}, plan.error());
        if (!plan->skip.isEmpty())
            return skip(task, plan->skip);

        QStringList targets;
        for (const PlannedTarget &target : plan->targets) {
            auto native = filing::storedToNative(target.root, target.stored);
            if (!native)
                return failure(task, {}, native.error());
            targets << *native;
        }
        // Byte copies: printer files carry a signature record over their exact content.
        auto placed = placeAll(task, targets, nullptr);
        if (!placed)
            return failure(task, {}, placed.error());
        // Archive entries have no loose source that could change. A loose file whose stamp differs
        // after the copy is left for the next run, even though its copies were written.
        if (!task.inArchive && filing::stampOf(task.path) != task.stamp)
            return skip(task,
                        u"arquivo sendo gravado (mudou durante a cópia); fica para a "
                        u"próxima sincronização"_s);
        QStringList urls;
        // placed holds one entry per plan target in the same order, so entry i turns back into a
        // URL relative to target i's root.
        for (int i = 0; i < placed->size(); ++i) {
            auto stored = filing::nativeToStored(plan->targets.at(i).root, placed->at(i).path);
            if (!stored)
                return failure(task, {}, stored.error());
            urls << *stored;
        }

        if (auto begun = beginRows(); !begun)
            return failure(task, {}, begun.error());
        // A failed write calls dropRows before the failure is returned, so nothing is marked filed
        // for a file whose rows were not all written.
        if (auto written = writeRows(*plan, urls); !written) {
            dropRows();
            return failure(task, {}, written.error());
        }
        for (const QString &note : plan->notes)
            log(u"Arquivo "_s + task.shown + u": "_s + note);
        markFiled(task, *placed);
        return Outcome::Filed;
    }

    Result<> writeRows(const DocumentFilePlan &plan, const QStringList &urls)
    {
        // Each row takes the URL of its own target, since one file may be filed in several places.
        for (const PlannedDocumentRow &row : plan.documents) {
            const companies::Branch &branch = m_branches.at(row.branch);
            auto added = distribution::IncluirDocumento(m_db,
                                                        urls.at(row.target),
                                                        branch.empresa,
                                                        branch.filial);
            if (!added)
                return fail(added.error());
        }
        for (const PlannedDocumentKey &key : plan.keys) {
            const companies::Branch &branch = m_branches.at(key.branch);
            distribution::IncluirChaveArgs args;
            args.chave = key.chave;
            // Key rows always get origin "2", the key's CNPJ as issuer and the movement date
            // written as "yyyy/MM/dd".
            args.origem = u"2"_s;
            args.cnpjEmitente = key.cnpj;
            args.url = urls.at(key.target);
            args.dataTexto = key.data.toString(u"yyyy/MM/dd"_s);
            // A copy of the branch carries the key's CNPJ, so the shared branch list stays
            // unchanged.
            companies::Branch filedFor = branch;
            filedFor.cnpj = key.cnpj;
            auto added = distribution::IncluirChaveAcesso(m_db, filedFor, args, {});
            if (!added)
                return fail(added.error());
        }
        return {};
    }

    db::Database &m_db;
    const DocumentsSyncSettings &m_settings;
    const QVector<companies::Branch> &m_branches;
};

} // namespace

Result<SyncSummary> SincronizarPastaDocumentos(db::Database &db,
                                               const QString &source,
                                               const DocumentsSyncSettings &settings,
                                               const QVector<companies::Branch> &branches,
                                               const SyncContext &context,
                                               const common::Progress &progress)
{
    // A blank destination fails before the walk starts; the message names the source, then the
    // reason after "\r".
    if (settings.caminhoDocs.trimmed().isEmpty())
        return fail(u"Erro ao Sincronizar Documentos em "_s + QDir::toNativeSeparators(source)
                    + u"\rPasta de destino dos documentos não informada."_s);
    DocumentsSync run(db, settings, branches, context, progress);
    return run.run(source);
}

} // namespace intake
