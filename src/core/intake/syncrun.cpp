/*
 * Runs one folder import: it walks a source folder, reads the head of each plain file, classifies
 * it and hands it to handleFile, while archives dropped in the folder are held until the walk ends
 * and then extracted into private temporary folders whose entries go through the same path. XML
 * files that return Waiting are parked and retried once with lastChance set, after the archives.
 * Files that are filed accumulate in a batch, and commitBatch commits the staged copies first and
 * the database rows second. Only then does it count the files and delete originals. Skips and
 * failures go to m_summary and the log.
 */
#include "intake/syncrun.h"

#include "common/clock.h"
#include "common/logger.h"
#include "common/supportlogs.h"
#include "db/database.h"
#include "filing/folderwalker.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

namespace intake::detail {

namespace {

// Files that wait for a key another file of the run may list; beyond this many they are left
// for the next run straight away.
constexpr qsizetype MAX_WAITING = 10000;

// Rows are committed in batches: every commit writes the database pages it touched synchronously,
// so one commit per file would make the import a hundred times slower than the copies. A batch
// ends after this many files or this long, whichever comes first.
constexpr qsizetype BATCH_FILES = 1000;
// The age is only checked when a file is filed, so a batch that stops growing stays open until the
// next filed file or the final commitBatch in run.
constexpr qint64 BATCH_MS = 5000;

// The count always grows, but the list keeps only the first MAX_LISTED_ISSUES entries, so a count
// of 5000 may come with a shorter list.
void record(QList<SyncIssue> &list, int &count, const QString &path, const QString &reason)
{
    ++count;
    if (list.size() < MAX_LISTED_ISSUES)
        list.append({path, reason});
}

} // namespace

SyncRun::SyncRun(db::Database &db,
                 const SyncContext &context,
                 const common::Progress &progress,
                 RunOptions options)
    : m_db(db)
    , m_context(context)
    , m_progress(progress)
    , m_options(std::move(options))
{
    // An injected extractor is borrowed; otherwise the run owns a LibArchiveExtractor through
    // m_ownExtractor, so m_extractor is never null after construction.
    if (m_context.extractor) {
        m_extractor = m_context.extractor;
    } else {
        m_ownExtractor = std::make_unique<filing::LibArchiveExtractor>();
        m_extractor = m_ownExtractor.get();
    }
}

SyncRun::~SyncRun() = default;

QDateTime SyncRun::now() const
{
    // An injected clock, when given, decides both the minimum-age check and the date in the log
    // part name.
    return (m_context.clock ? *m_context.clock : common::systemClock()).now();
}

void SyncRun::log(const QString &line, const QString &part)
{
    // Every line reaches the progress sink, even when no log writer is set.
    if (m_context.log)
        m_context.log->GravarLog(line, part);
    m_progress.say(line);
}

QString SyncRun::notSyncedLogPart() const
{
    // One log part per calendar day of now(), so skipped files of a day share one part.
    return u"NÃO SINCRONIZADOS-"_s + now().toString(u"yyyy-MM-dd"_s);
}

// Skips count apart from failures and are logged to the daily not-synced part; readFailure below
// logs there too but counts as failed, while failure uses the run's errorPrefix and optional step
// marker in the default part.
Outcome SyncRun::skip(const FileTask &task, const QString &reason)
{
    record(m_summary.skipped, m_summary.skippedCount, task.shown, reason);
    log(u"Arquivo não Sincronizado:"_s + task.shown + u" Motivo:"_s + reason, notSyncedLogPart());
    return Outcome::Skipped;
}

Outcome SyncRun::readFailure(const FileTask &task, const QString &reason)
{
    record(m_summary.failed, m_summary.failedCount, task.shown, reason);
    log(u"Arquivo não Sincronizado:"_s + task.shown + u" Erro:"_s + reason, notSyncedLogPart());
    return Outcome::Failed;
}

Outcome SyncRun::failure(const FileTask &task, const QString &marker, const QString &reason)
{
    record(m_summary.failed, m_summary.failedCount, task.shown, reason);
    log(m_options.errorPrefix + task.shown + (marker.isEmpty() ? QString() : u" Bloco:"_s + marker)
        + u" - Erro:"_s + reason);
    return Outcome::Failed;
}

// Counted only, with no log line.
Outcome SyncRun::ignore(const FileTask &)
{
    ++m_summary.ignored;
    return Outcome::Ignored;
}

Result<QByteArray> SyncRun::readBytes(const QString &path, qint64 maxBytes) const
{
    // When the context supplies a reader, it replaces disk access entirely, limits included.
    if (m_context.readFile)
        return m_context.readFile(path, maxBytes);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(u"não foi possível ler o arquivo: "_s + file.errorString());
    // QIODevice::read(n) sets aside n bytes first: ask for no more than the file can give (one
    // byte more tells a file that grew).
    QByteArray bytes = file.read(qMin(maxBytes, file.size() + 1));
    // A short read gives no error by its result alone, so the device error is checked after it.
    if (file.error() != QFileDevice::NoError)
        return fail(u"não foi possível ler o arquivo: "_s + file.errorString());
    return bytes;
}

SyncRun::WholeFile SyncRun::readWhole(const FileTask &task, qint64 maxBytes)
{
    // On any problem, bytes stays empty and problem holds the reason for the caller.
    WholeFile whole;
    const auto tooBig = [&](qint64 size) {
        whole.problem = u"arquivo grande demais (%1 bytes; limite %2)"_s.arg(size).arg(maxBytes);
    };
    // The size recorded in the stamp rejects a big file before anything is read.
    if (task.stamp.size > maxBytes) {
        tooBig(task.stamp.size);
        return whole;
    }
    // Asking for one byte over the limit tells an oversize file apart from one exactly at the
    // limit: with a limit of 1000, a 1001-byte result is too big.
    auto bytes = readBytes(task.path, maxBytes + 1);
    if (!bytes) {
        whole.problem = bytes.error();
        return whole;
    }
    if (bytes->size() > maxBytes) {
        tooBig(bytes->size());
        return whole;
    }
    // Compared against the stamp taken in processFile: if the file was 900 bytes then and reads as
    // 950 now, or its stamp moved, it is treated as still being written.
    if (bytes->size() != task.stamp.size || filing::stampOf(task.path) != task.stamp) {
        whole.changing = true;
        whole.problem = u"arquivo sendo gravado (mudou durante a leitura); fica para a próxima "
                        u"sincronização"_s;
        return whole;
    }
    whole.bytes = std::move(*bytes);
    return whole;
}

Result<QList<filing::Placement>> SyncRun::placeAll(const FileTask &task,
                                                   const QStringList &targets,
                                                   const QByteArray *content)
{
    QList<filing::Placement> placements;
    // Stops at the first target that cannot be staged and returns its error; placements staged
    // before it are not undone here.
    for (const QString &target : targets) {
        auto placed = m_copies.stage(task.path, target, content);
        if (!placed)
            return fail(
                u"cópia para \"%1\": %2"_s.arg(QDir::toNativeSeparators(target), placed.error()));
        placements.append(*placed);
    }
    return placements;
}

Result<> SyncRun::beginRows()
{
    // A savepoint per file lets dropRows discard one file's rows without losing the rows of the
    // rest of the open batch.
    auto done = m_db.exec(u"SAVEPOINT ARQUIVO"_s);
    if (!done)
        return fail(done.error());
    return {};
}

void SyncRun::dropRows()
{
    (void) m_db.exec(u"ROLLBACK TO SAVEPOINT ARQUIVO"_s);
}

void SyncRun::markFiled(const FileTask &task, const QList<filing::Placement> &placements)
{
    // The batch timer starts with the first file of a new batch.
    if (m_pending.isEmpty())
        m_batchAge.start();
    m_pending.append({task, placements});
    if (m_pending.size() >= BATCH_FILES || m_batchAge.elapsed() >= BATCH_MS)
        commitBatch();
}

bool SyncRun::commitBatch()
{
    // Nothing staged and nothing pending: there is nothing to commit, which counts as success.
    if (m_pending.isEmpty() && m_copies.isEmpty())
        return true;
    const QList<Pending> batch = std::exchange(m_pending, {});
    // The copies first: a row may only be seen once its file is safely in place.
    auto copies = m_copies.commit();
    Result<> committed;
    if (!copies)
        committed = fail(copies.error());
    else if (auto rows = m_db.commit(); !rows)
        committed = fail(u"não foi possível gravar no banco de dados: "_s + rows.error());
    // The whole batch fails together: every file in it is logged as failed at step 320, and none
    // of them is counted as filed or deleted.
    if (!committed) {
        (void) m_db.rollback();
        for (const Pending &done : batch)
            failure(done.task, u"320"_s, committed.error());
        return false;
    }
    // Notes from committing the copies are logged only after both commits succeed.
    for (const QString &note : std::as_const(*copies))
        log(note);
    for (const Pending &done : batch)
        finishFiled(done);
    return true;
}

// Runs only after a successful commit, so the counts and any deletion reflect files whose copies
// and rows are in place.
void SyncRun::finishFiled(const Pending &done)
{
    const FileTask &task = done.task;
    ++m_summary.filed;
    bool itself = false;
    for (const filing::Placement &placement : done.placements) {
        if (placement.how == filing::PlacedHow::Written)
            ++m_summary.written;
        else
            ++m_summary.alreadyThere;
        // SameFile means the source already is one of its own targets, so removing it would remove
        // the filed copy.
        itself = itself || placement.how == filing::PlacedHow::SameFile;
    }
    // Entries of an archive live in the temporary folder and are never deleted one by one here.
    if (!m_options.deletarArquivoOriginal || task.inArchive || itself)
        return;
    // Only the bytes that were filed may go: a file rewritten in the meantime stays.
    if (filing::stampOf(task.path) != task.stamp) {
        log(u"Arquivo original alterado depois de lido, não foi apagado: "_s + task.shown);
        return;
    }
    QFile source(task.path);
    if (source.remove())
        ++m_summary.deleted;
    else
        failure(task,
                u"320"_s,
                u"não foi possível apagar o arquivo original: "_s + source.errorString());
}

Outcome SyncRun::processFile(FileTask task, QList<FileTask> *waiting)
{
    ++m_summary.examined;
    if (m_context.fileMet)
        m_context.fileMet(task.shown);
    task.stamp = filing::stampOf(task.path);
    // A negative size in the stamp means the file vanished between the walk and now.
    if (task.stamp.size < 0)
        return skip(task, u"o arquivo não existe mais"_s);
    if (task.stamp.size == 0)
        return readFailure(task, u"arquivo vazio (0 bytes)"_s);
    // Entries just extracted are new by nature; only files someone dropped may be half-written.
    if (!task.inArchive && m_options.minAgeSeconds > 0
        && task.stamp.modified.secsTo(now()) < m_options.minAgeSeconds)
        return skip(task,
                    u"arquivo sendo gravado (alterado há menos de %1 s); fica para a próxima "
                    u"sincronização"_s.arg(m_options.minAgeSeconds));
    auto head = readBytes(task.path, filing::DROPPED_HEAD_BYTES);
    if (!head)
        return readFailure(task, head.error());
    task.head = *head;

    const filing::DroppedFileKind kind = filing::classifyDroppedFile(task.name, task.head);
    if (kind == filing::DroppedFileKind::Archive) {
        // Archives dropped in the folder wait until every plain file was filed, so the events
        // they carry find the documents dropped beside them.
        if (!task.inArchive) {
            m_archives.append(task);
            return Outcome::Waiting;
        }
        return processArchive(task);
    }
    // With 10000 files already parked, the next file gets lastChance, so handleFile must decide
    // now instead of parking it.
    if (waiting && waiting->size() >= MAX_WAITING)
        task.lastChance = true;
    const Outcome outcome = handleFile(task, kind);
    if (outcome == Outcome::Waiting) {
        // No list to park in, as when called outside run and processArchive: the file is handled a
        // second time at once with lastChance set.
        task.head.clear(); // a waiting file is read again whole; its first bytes are not kept
        if (waiting)
            waiting->append(task);
        else
            task.lastChance = true;
        return waiting ? outcome : handleFile(task, kind);
    }
    return outcome;
}

// Parked files are retried in the order they were parked, each with lastChance set; the result is
// how many of them got filed.
qsizetype SyncRun::retryWaiting(QList<FileTask> &waiting)
{
    qsizetype filed = 0;
    for (FileTask &task : waiting) {
        task.lastChance = true;
        // Only XML documents wait for their key.
        if (handleFile(task, filing::DroppedFileKind::Xml) == Outcome::Filed)
            ++filed;
    }
    return filed;
}

Outcome SyncRun::processArchive(const FileTask &task)
{
    const auto archiveFailure = [&](const QString &reason) {
        record(m_summary.failed, m_summary.failedCount, task.shown, reason);
        log(u"Erro ao descompactar arquivo:"_s + task.shown + u'\r' + reason);
        return Outcome::Failed;
    };
    // Depth counts nesting: a top-level archive has depth 0, and its entries have depth 1.
    if (task.depth >= m_options.maxArchiveDepth)
        return archiveFailure(
            u"arquivo compactado dentro de outros %1 arquivos compactados; não é aberto"_s.arg(
                task.depth));
    if (m_options.tempNrv.isEmpty())
        return archiveFailure(u"pasta temporária (Temp_Nrv) não informada"_s);
    if (auto ready = common::ensureOwnerOnlyDir(m_options.tempNrv); !ready)
        return archiveFailure(ready.error());
    // A private folder per archive, removed with everything in it when this archive is done.
    QTemporaryDir folder(m_options.tempNrv + u"/Extracao-XXXXXX"_s);
    if (!folder.isValid())
        return archiveFailure(
            u"não foi possível criar uma pasta temporária em \"%1\": %2"_s
                .arg(QDir::toNativeSeparators(m_options.tempNrv), folder.errorString()));

    // Archives inside an archive share what is left of the outermost one's caps.
    const filing::ArchiveLimits limits = task.inArchive ? m_budget : m_options.archiveLimits;
    auto extraction = m_extractor->extract(task.path, folder.path(), limits);
    if (!extraction)
        return archiveFailure(extraction.error());
    m_budget = {limits.maxEntries - extraction->entries,
                limits.maxEntryBytes,
                limits.maxTotalBytes - extraction->totalBytes};

    // Sorting makes the entry order, and therefore which entry lists a key first, the same on
    // every run.
    QStringList files = extraction->files;
    files.sort();
    QList<FileTask> waiting;
    qsizetype filed = 0;
    for (const QString &relative : files) {
        FileTask entry;
        entry.path = folder.path() + u'/' + relative;
        entry.name = QFileInfo(relative).fileName();
        entry.shown = task.shown + u" ("_s + relative + u')';
        entry.inArchive = true;
        entry.depth = task.depth + 1;
        if (processFile(entry, &waiting) == Outcome::Filed)
            ++filed;
    }
    // Entries that waited for a key get their last try before the archive's result is decided.
    filed += retryWaiting(waiting);
    // An archive may be deleted only once its entries' copies and rows are committed.
    const bool deletable = !m_options.deletarArquivoOriginal || task.inArchive || commitBatch();
    // An empty archive never counts as filed, and neither does one where any entry was not filed.
    const bool everything = deletable && !files.isEmpty() && filed == files.size();
    if (everything) {
        // Marked with no placements, so finishFiled deletes the archive only after the batch
        // commits; an archive nested in another is only counted by its parent.
        markFiled(task, {});
        return Outcome::Filed;
    }
    // The archive is reported as skipped only when deletion was asked for; otherwise it returns
    // Skipped without a log line.
    if (m_options.deletarArquivoOriginal && !task.inArchive)
        return skip(task,
                    u"arquivo compactado mantido: %1 de %2 arquivos nele não foram "
                    u"arquivados"_s.arg(files.size() - filed)
                        .arg(files.size()));
    return Outcome::Skipped;
}

Result<SyncSummary> SyncRun::run(const QString &source)
{
    QList<FileTask> waiting;
    filing::FolderVisitor visitor;
    visitor.entry = [&](const filing::WalkedEntry &entry) {
        // Returning false stops the walk; the archives are not processed, and parked files are not
        // retried.
        if (m_progress.isCancelled()) {
            m_summary.cancelled = true;
            return false;
        }
        FileTask task;
        task.path = entry.path;
        task.name = entry.name;
        task.shown = QDir::toNativeSeparators(entry.path);
        // Links and special files never reach processFile, so they are counted as examined here.
        if (entry.type == filing::WalkedEntry::Type::Symlink) {
            ++m_summary.examined;
            skip(task, u"link simbólico: não é seguido"_s);
        } else if (entry.type == filing::WalkedEntry::Type::Special) {
            ++m_summary.examined;
            skip(task, u"não é um arquivo comum (fila, socket ou dispositivo)"_s);
        } else {
            processFile(task, &waiting);
        }
        return true;
    };
    visitor.problem = [&](const QString &path, const QString &reason) {
        FileTask task;
        task.shown = QDir::toNativeSeparators(path);
        // A walk problem, such as an unreadable folder, is logged as a failure at step 00 with no
        // file behind it.
        failure(task, u"00"_s, reason);
    };

    QStringList excluded = m_options.excluded;
    if (!m_options.tempNrv.isEmpty())
        excluded << m_options.tempNrv;
    auto walked = filing::walkFolder(source, visitor, excluded);
    // A walk that fails returns the error at once, with no archive processing and no final commit.
    if (!walked) {
        const QString text = m_options.errorPrefix + QDir::toNativeSeparators(source);
        log(text + u" - Erro:"_s + walked.error());
        return fail(text + u'\r' + walked.error());
    }
    for (const FileTask &archive : std::as_const(m_archives)) {
        if (m_progress.isCancelled()) {
            m_summary.cancelled = true;
            break;
        }
        processArchive(archive);
    }
    m_archives.clear();
    // Even after cancelling, the final commitBatch runs, so files already filed keep their copies
    // and rows.
    if (!m_summary.cancelled)
        retryWaiting(waiting);
    commitBatch();
    log(u"Finalizou Sincroniza Pasta"_s);
    return m_summary;
}

} // namespace intake::detail
