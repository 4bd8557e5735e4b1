/*
 * Copies files into place without overwriting anything. stage() takes a SHA-256 digest of the
 * source (or of the bytes it was given) and picks the first name, among the target and its
 * suffixed variants, that is free or already holds those bytes. It writes a temporary file beside
 * that name and reads it back to verify it. The batch keeps each temp and its chosen name in
 * m_staged, and reserves the name in m_reserved so later stages in the same batch pass over it.
 * commit() syncs all temps, renames each without replacing anything, then syncs the names;
 * abandon(), also run by the destructor, deletes leftover temps.
 */
#include "filing/placement.h"

#include "platform/filesync.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <type_traits>

using namespace Qt::StringLiterals;

namespace filing {

namespace {

using Digest = PlacementBatch::Digest;

// Bounds both name searches: stage() tries the plain name as n = 1 and then name_2 up to
// name_1000, while commit() tries 2 up to 1000.
constexpr int MAX_SUFFIX = 1000;
// Copy and hash buffer of 64 KiB, so a large file is streamed rather than loaded whole.
constexpr qint64 CHUNK = 64 * 1024;

QString shown(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// The size is the byte count, so the result compares equal to digestOfFile of a file with the same
// content.
Digest digestOf(const QByteArray &bytes)
{
    return {bytes.size(), QCryptographicHash::hash(bytes, QCryptographicHash::Sha256)};
}

// Hashes the file one CHUNK at a time; the size is what was actually read, not what the file
// system reports.
Result<Digest> digestOfFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(u"não foi possível ler \"%1\": %2"_s.arg(shown(path), file.errorString()));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    qint64 size = 0;
    QByteArray buffer(CHUNK, Qt::Uninitialized);
    for (;;) {
        const qint64 got = file.read(buffer.data(), CHUNK);
        // A negative count is a read error and zero is end of file; any other count is hashed and
        // added to the size.
        if (got < 0)
            return fail(u"não foi possível ler \"%1\": %2"_s.arg(shown(path), file.errorString()));
        if (got == 0)
            break;
        size += got;
        hash.addData(QByteArrayView(buffer.constData(), got));
    }
    return Digest{size, hash.result()};
}

// Whether `candidate` holds exactly the content of `digest`. Sizes are compared first, so only a
// file of the same size is read.
Result<bool> holdsContent(const QString &candidate, const Digest &digest)
{
    if (QFileInfo(candidate).size() != digest.size)
        return false;
    auto other = digestOfFile(candidate);
    if (!other)
        return fail(other.error());
    // Both size and SHA-256 must match, through Digest's defaulted operator==.
    return *other == digest;
}

// Anything on the name, also a link that points nowhere.
bool taken(const QFileInfo &info)
{
    // exists() follows a link, so a dangling link reads as absent; isSymLink() still marks that
    // name as taken, so nothing is written through it.
    return info.exists() || info.isSymLink();
}

// Writes the content under a temporary name in `folder` (not synced yet) and reads it back.
Result<QString> writeTemporary(const QString &folder,
                               const QString &name,
                               const QString &source,
                               const QByteArray *content,
                               const Digest &expected)
{
    // The temp goes in the target's own folder, so the later rename stays within one file system.
    // It starts with a dot and carries a random base-36 number: for a.xml, something like
    // .a.xml.<random>.tmp.
    const QString temp = folder + u"/."_s + name + u'.'
                         + QString::number(QRandomGenerator::global()->generate64(), 36)
                         + u".tmp"_s;
    QFile out(temp);
    // NewOnly refuses an existing file, so a clashing temp name fails instead of overwriting that
    // file.
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return fail(u"não foi possível criar \"%1\": %2"_s.arg(shown(temp), out.errorString()));
    // Builds the message from out's error first, then deletes the partial temp.
    const auto writeFailure = [&]() {
        const QString text = u"não foi possível gravar \"%1\": %2"_s.arg(shown(temp),
                                                                         out.errorString());
        out.remove();
        return fail(text);
    };
    // With content given, those bytes are written. Otherwise the source is streamed from disk
    // again, apart from the read that produced `expected`.
    if (content) {
        if (out.write(*content) != content->size())
            return writeFailure();
    } else {
        QFile in(source);
        if (!in.open(QIODevice::ReadOnly)) {
            out.remove();
            return fail(u"não foi possível ler \"%1\": %2"_s.arg(shown(source), in.errorString()));
        }
        QByteArray buffer(CHUNK, Qt::Uninitialized);
        for (;;) {
            const qint64 got = in.read(buffer.data(), CHUNK);
            if (got < 0) {
                out.remove();
                return fail(
                    u"não foi possível ler \"%1\": %2"_s.arg(shown(source), in.errorString()));
            }
            if (got == 0)
                break;
            if (out.write(buffer.constData(), got) != got)
                return writeFailure();
        }
    }
    // flush() only empties Qt's buffer; syncing to disk is left to commit().
    if (!out.flush())
        return writeFailure();
    out.close();
    // Read back: what is on disk must be the source's bytes (a source changed while it was
    // copied fails here too).
    auto written = digestOfFile(temp);
    // Compared with the digest stage() took earlier, so for a streamed source a mismatch means the
    // source changed between the two reads.
    if (!written || *written != expected) {
        QFile::remove(temp);
        return fail(written ? u"o arquivo \"%1\" mudou durante a cópia"_s.arg(shown(source))
                            : written.error());
    }
    return temp;
}

} // namespace

// std::filesystem::path holds char on POSIX systems and wchar_t on Windows. The char branch uses
// Qt's file-name encoding, so names round-trip as QFile sees them.
std::filesystem::path toFsPath(const QString &path)
{
    if constexpr (std::is_same_v<std::filesystem::path::value_type, char>)
        return std::filesystem::path(QFile::encodeName(path).toStdString());
    else
        return std::filesystem::path(path.toStdWString());
}

QString fromFsPath(const std::filesystem::path &path)
{
    if constexpr (std::is_same_v<std::filesystem::path::value_type, char>)
        return QFile::decodeName(QByteArray::fromStdString(path.string()));
    else
        return QString::fromStdWString(path.wstring());
}

// equivalent() sets an error when either path does not exist; an error and a false result both
// give false.
bool sameFile(const QString &a, const QString &b)
{
    std::error_code error;
    return std::filesystem::equivalent(toFsPath(a), toFsPath(b), error) && !error;
}

// Inserts _n before the last dot: "a.tar.gz", 2 -> "a.tar_2.gz". A name with no dot, or with only
// a leading dot, gets the suffix at the end: ".cfg", 2 -> ".cfg_2".
QString suffixedName(const QString &name, int n)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot <= 0)
        return name + u'_' + QString::number(n);
    return name.left(dot) + u'_' + QString::number(n) + name.mid(dot);
}

PlacementBatch::~PlacementBatch()
{
    abandon();
}

// Only temps still listed in m_staged are deleted; commit() first drops the entries of copies that
// already have their names.
void PlacementBatch::abandon()
{
    for (const Staged &staged : std::as_const(m_staged))
        QFile::remove(staged.temp);
    m_staged.clear();
    m_reserved.clear();
}

Result<Placement> PlacementBatch::stage(const QString &source,
                                        const QString &target,
                                        const QByteArray *content)
{
    // A target ending in a separator has an empty fileName() and is refused before any folder is
    // made.
    const QFileInfo targetInfo(target);
    const QString folder = targetInfo.absolutePath();
    const QString name = targetInfo.fileName();
    if (name.isEmpty())
        return fail(u"destino sem nome de arquivo: \"%1\""_s.arg(shown(target)));
    if (!QDir().mkpath(folder))
        return fail(u"não foi possível criar a pasta \"%1\""_s.arg(shown(folder)));

    // The digest is taken once and reused for every candidate comparison and for the read-back
    // check in writeTemporary.
    Digest digest;
    if (content) {
        digest = digestOf(*content);
    } else {
        auto read = digestOfFile(source);
        if (!read)
            return fail(read.error());
        digest = *read;
    }

    // Example: target a.xml where a.xml holds other bytes and a_2.xml is free. n = 1 is passed
    // over, and n = 2 writes a temp and reserves .../a_2.xml.
    for (int n = 1; n <= MAX_SUFFIX; ++n) {
        const QString candidate = folder + u'/' + (n == 1 ? name : suffixedName(name, n));
        // Another copy of this batch takes the name.
        if (const auto reserved = m_reserved.constFind(candidate); reserved != m_reserved.cend()) {
            // Identical bytes already reserved in this batch count as already there, with no
            // second temp.
            if (*reserved == digest)
                return Placement{candidate, PlacedHow::AlreadyThere};
            continue;
        }
        // Checked before the existence test, so a copy onto the source itself (another spelling or
        // a hard link) is never duplicated.
        if (sameFile(source, candidate))
            return Placement{candidate, PlacedHow::SameFile};
        const QFileInfo existing(candidate);
        if (taken(existing)) {
            // Folders, links and special files under the name are passed over, never compared or
            // written through.
            if (!existing.isFile() || existing.isSymLink())
                continue;
            auto same = holdsContent(candidate, digest);
            if (!same)
                return fail(same.error());
            if (*same)
                return Placement{candidate, PlacedHow::AlreadyThere};
            continue;
        }
        // The name itself is not claimed on disk until commit(), which copes with someone taking
        // it meanwhile.
        auto temp = writeTemporary(folder, name, source, content, digest);
        if (!temp)
            return fail(temp.error());
        m_staged.append({*temp, candidate, digest});
        m_reserved.insert(candidate, digest);
        return Placement{candidate, PlacedHow::Written};
    }
    return fail(u"há %1 arquivos diferentes com o nome \"%2\" em \"%3\""_s.arg(MAX_SUFFIX)
                    .arg(name, shown(folder)));
}

Result<QStringList> PlacementBatch::commit()
{
    // An empty batch returns no notes without touching the disk.
    if (m_staged.isEmpty())
        return QStringList();
    QStringList temps;
    for (const Staged &staged : std::as_const(m_staged))
        temps << staged.temp;
    // The content reaches the disk before any copy gets its name: after a crash a name never
    // holds a partly written file.
    if (auto synced = platform::syncToDisk(temps); !synced) {
        // Nothing has been renamed yet, so discarding every temp leaves the folders as they were.
        abandon();
        return fail(synced.error());
    }

    QStringList notes;
    QStringList placed;
    for (qsizetype i = 0; i < m_staged.size(); ++i) {
        const Staged &staged = m_staged.at(i);
        QString final = staged.final;
        // A rename never replaces a file: when someone else took the name meanwhile, the copy
        // is already there or takes the next free name.
        bool done = QFile::rename(staged.temp, final);
        // QFile::rename refuses an existing destination. While the current name is taken, a name
        // already holding the copy's bytes ends the search and drops the temp; otherwise the next
        // suffix is tried. Example: a.xml taken meanwhile and a_2.xml free gives final a_2.xml and
        // a note.
        for (int n = 2; !done && taken(QFileInfo(final)) && n <= MAX_SUFFIX; ++n) {
            auto same = holdsContent(final, staged.digest);
            if (same && *same) {
                QFile::remove(staged.temp);
                done = true;
                break;
            }
            const QFileInfo wanted(staged.final);
            final = wanted.absolutePath() + u'/' + suffixedName(wanted.fileName(), n);
            // The free check comes first, and rename() still refuses a name created between that
            // check and the call.
            done = !taken(QFileInfo(final)) && QFile::rename(staged.temp, final);
        }
        if (!done) {
            const QString error = u"não foi possível dar o nome \"%1\" à cópia gravada"_s.arg(
                shown(staged.final));
            m_staged.remove(0, i); // the copies renamed already stay
            abandon();
            return fail(error);
        }
        if (final != staged.final)
            notes << u"\"%1\" foi criado por outro processo durante a importação; a cópia foi "
                     u"gravada como \"%2\""_s.arg(shown(staged.final), shown(final));
        placed << final;
    }
    m_staged.clear();
    m_reserved.clear();
    // A failed sync here returns an error although every file already has its name.
    if (auto synced = platform::syncToDisk(placed); !synced)
        return fail(synced.error());
    return notes;
}

// A failed stage returns before commit; a failed commit has already deleted its temp through
// abandon().
Result<Placement> placeFile(const QString &source, const QString &target, const QByteArray *content)
{
    PlacementBatch batch;
    auto placed = batch.stage(source, target, content);
    if (!placed)
        return placed;
    auto committed = batch.commit();
    if (!committed)
        return fail(committed.error());
    return placed;
}

} // namespace filing
