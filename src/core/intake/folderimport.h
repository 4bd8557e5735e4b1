#pragma once

#include "common/progress.h"
#include "common/result.h"
#include "distribution/keylist.h"
#include "filing/archive.h"
#include "filing/folderlayout.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QVector>

#include <functional>

namespace common {
class Clock;
class Logger;
} // namespace common

namespace db {
class Database;
}

namespace intake {

// What the XML folder import needs from Config.ini and the window, read by the caller.
struct XmlSyncSettings
{
    // Root of the filed documents ("Salvar os XMLs em:", Config.ini "Pasta"/"Pasta"): the
    // documents, events, cancellations and inutilizações go below it and the URLs recorded are
    // relative to it.
    QString pastaXml = {};
    filing::LayoutOptions layout = {};
    // "Deletar Arquivo Original ao Sinc. Pasta": a source file is deleted once every copy of it
    // was written and verified and its rows committed; also enables the copy of documents of no
    // registered branch to "Arquivos Não Catalogados".
    bool deletarArquivoOriginal = false;
    // <base>/Temp_Nrv: each archive is extracted into a private folder below it, removed after.
    QString tempNrv = {};
    filing::ArchiveLimits archiveLimits = {};
    qint64 maxXmlBytes = 20LL * 1024 * 1024; // no fiscal document comes near it
    // A file changed more recently than this may still be being written; it waits for the next run.
    int minAgeSeconds = 2;
    int maxArchiveDepth = 3; // archives inside archives, at most this deep
};

// What the documents folder import needs.
struct DocumentsSyncSettings
{
    QString caminhoDocs = {}; // "Copiar para:": root of the documents tree; URLs are relative to it
    filing::LayoutOptions layout = {}; // the company-name level of the printer files
    bool deletarArquivoOriginal = false;
    QString tempNrv = {};
    filing::ArchiveLimits archiveLimits = {};
    qint64 maxFileBytes = 512LL * 1024 * 1024;
    int minAgeSeconds = 2;
    int maxArchiveDepth = 3;
};

struct SyncIssue
{
    QString path; // the file (an archive entry reads "archive (entry)")
    QString reason;
};

struct SyncSummary
{
    int examined = 0;     // files looked at, archive entries included
    int filed = 0;        // files filed: every copy written or already there, rows committed
    int written = 0;      // copies written
    int alreadyThere = 0; // copies found already in place
    int deleted = 0;      // source files deleted after filing
    int ignored = 0;      // files of no kind handled here, left alone without a word
    int skippedCount = 0; // files left alone by rule (no branch, key not listed, being written)
    int failedCount = 0;  // files that could not be filed (bad input, errors)
    QList<SyncIssue> skipped = {}; // the first MAX_LISTED_ISSUES of each
    QList<SyncIssue> failed = {};
    bool cancelled = false;

    bool ok() const { return failedCount == 0 && !cancelled; }
};

inline constexpr int MAX_LISTED_ISSUES = 1000;

struct SyncContext
{
    const common::Clock *clock = nullptr; // for the "being written" test; null: the system's
    // GravarLog of every failure and skip; reading failures also go to the day's
    // "NÃO SINCRONIZADOS-yyyy-MM-dd" log. Null: progress lines only.
    common::Logger *log = nullptr;
    filing::ArchiveExtractor *extractor = nullptr;         // null: libarchive
    std::function<void(const QString &path)> fileMet = {}; // every file met, for the file list
    // Reads a whole file; tests make reading fail. Null: the file system.
    std::function<Result<QByteArray>(const QString &path, qint64 maxBytes)> readFile = {};
};

// Imports the XML, ZIP and RAR files of `source` (and its sub-folders) into the XML tree and the
// key list of the given branches. One bad file is reported and left alone; the rest is processed.
// Fails only when the run cannot start (the source folder is missing or unreadable).
[[nodiscard]] Result<SyncSummary> SincronizarPastaXML(db::Database &db,
                                                      const QString &source,
                                                      const XmlSyncSettings &settings,
                                                      const QVector<companies::Branch> &branches,
                                                      const SyncContext &context = {},
                                                      const common::Progress &progress = {});

// Imports the fiscal printer files (CAT52) and the ".TXT" files of `source` into the documents
// tree and TABLISTADOCUMENTOS (printer files also into the key list); XML files are not taken.
[[nodiscard]] Result<SyncSummary> SincronizarPastaDocumentos(
    db::Database &db,
    const QString &source,
    const DocumentsSyncSettings &settings,
    const QVector<companies::Branch> &branches,
    const SyncContext &context = {},
    const common::Progress &progress = {});

// Every branch, as the folder imports match documents to branches (TABFILIAL, all rows).
[[nodiscard]] Result<QVector<companies::Branch>> filiaisParaSincronizar(db::Database &db);

} // namespace intake
