#pragma once

// The part the two folder imports share: walking the source folder, the checks every file gets,
// archives, deleting sources, and the summary and log lines. Internal to filing/.

#include "filing/droppedfile.h"
#include "filing/placement.h"
#include "intake/folderimport.h"

#include <QElapsedTimer>
#include <QList>

#include <memory>

namespace db {
class Database;
}

namespace intake::detail {

struct FileTask
{
    QString path;           // on disk: the source file, or an entry extracted into Temp_Nrv
    QString name;           // its file name
    QString shown;          // how the log names it ("a.zip (notas/1.xml)" for an entry)
    bool inArchive = false; // extracted from an archive: there is no source of its own to delete
    int depth = 0;          // archive nesting
    filing::FileStamp stamp = {}; // size and time when it was first looked at
    QByteArray head = {};         // its first bytes
    bool lastChance = false;      // a retry at the end of the run: waiting is no longer possible
};

enum class Outcome { Filed, Skipped, Failed, Ignored, Waiting };

struct RunOptions
{
    QString tempNrv;
    filing::ArchiveLimits archiveLimits;
    int maxArchiveDepth = 3;
    int minAgeSeconds = 0;
    bool deletarArquivoOriginal = false;
    QString errorPrefix;  // "Erro ao Sincronizar XML em "
    QStringList excluded; // folders never walked (the root the copies go to is not excluded)
};

// The options both imports share, from their settings.
template<typename Settings>
RunOptions runOptionsOf(const Settings &settings, QString errorPrefix)
{
    RunOptions options;
    options.tempNrv = settings.tempNrv;
    options.archiveLimits = settings.archiveLimits;
    options.maxArchiveDepth = settings.maxArchiveDepth;
    options.minAgeSeconds = settings.minAgeSeconds;
    options.deletarArquivoOriginal = settings.deletarArquivoOriginal;
    options.errorPrefix = std::move(errorPrefix);
    return options;
}

class SyncRun
{
public:
    SyncRun(db::Database &db,
            const SyncContext &context,
            const common::Progress &progress,
            RunOptions options);
    virtual ~SyncRun();
    SyncRun(const SyncRun &) = delete;
    SyncRun &operator=(const SyncRun &) = delete;

    [[nodiscard]] Result<SyncSummary> run(const QString &source);

protected:
    // A file that is neither an archive nor empty nor being written. Waiting (for a key that
    // another file of the same run may list) is only answered when !task.lastChance.
    virtual Outcome handleFile(const FileTask &task, filing::DroppedFileKind kind) = 0;

    // Reads a whole file of at most `maxBytes`; an error says why (the caller logs it).
    struct WholeFile
    {
        QByteArray bytes;
        QString problem;       // why it could not be read
        bool changing = false; // the file is being written: wait for the next run
    };
    WholeFile readWhole(const FileTask &task, qint64 maxBytes);

    // Stages every target copy of a file in the run's batch of copies, made durable and given
    // their names when the batch is committed. On failure the copies staged stay (they hold the
    // right bytes) and the error says which one failed.
    [[nodiscard]] Result<QList<filing::Placement>> placeAll(const FileTask &task,
                                                            const QStringList &targets,
                                                            const QByteArray *content);
    // The rows of one file are written inside the running batch, between a savepoint and either
    // keepRows() or dropRows(); a failing file takes back only its own statements.
    [[nodiscard]] Result<> beginRows();
    void dropRows();
    // A file whose copies are placed and whose rows are written. It counts as filed once the batch
    // is committed; then its source is deleted when asked to, unless it was its own copy or it
    // changed since it was read.
    void markFiled(const FileTask &task, const QList<filing::Placement> &placements);

    Outcome skip(const FileTask &task, const QString &reason);
    Outcome readFailure(const FileTask &task, const QString &reason);
    Outcome failure(const FileTask &task, const QString &marker, const QString &reason);
    Outcome ignore(const FileTask &task);
    void log(const QString &line, const QString &part = {});

    QDateTime now() const;
    const SyncContext &context() const { return m_context; }
    SyncSummary &summary() { return m_summary; }

private:
    struct Pending
    {
        FileTask task;
        QList<filing::Placement> placements;
    };

    // Commits the batch: its copies are made durable and named, then its rows are committed; its
    // files count as filed and their sources go. Returns false when either failed (the batch's
    // files are then reported as failed and keep their sources).
    bool commitBatch();
    void finishFiled(const Pending &done);
    Outcome processFile(FileTask task, QList<FileTask> *waiting);
    Outcome processArchive(const FileTask &task);
    Result<QByteArray> readBytes(const QString &path, qint64 maxBytes) const;
    qsizetype retryWaiting(QList<FileTask> &waiting); // returns how many were filed
    QString notSyncedLogPart() const;

    db::Database &m_db;
    const SyncContext &m_context;
    const common::Progress &m_progress;
    RunOptions m_options;
    std::unique_ptr<filing::ArchiveExtractor> m_ownExtractor;
    filing::ArchiveExtractor *m_extractor = nullptr;
    filing::ArchiveLimits m_budget; // what is left for the archives nested in the current one
    QList<FileTask> m_archives;     // archives of the folder, opened after its plain files
    SyncSummary m_summary;
    filing::PlacementBatch m_copies; // copies of the open batch
    QList<Pending> m_pending;        // filed in the open batch, not committed yet
    QElapsedTimer m_batchAge;
};

} // namespace intake::detail
