#include "filing/placement.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSaveFile>

#include <type_traits>

using namespace Qt::StringLiterals;

namespace filing {

namespace {

constexpr int MAX_SUFFIX = 1000;
constexpr qint64 CHUNK = 256 * 1024;

struct Digest
{
    qint64 size = -1;
    QByteArray sha256;
    bool operator==(const Digest &) const = default;
};

Digest digestOf(const QByteArray &bytes)
{
    return {bytes.size(), QCryptographicHash::hash(bytes, QCryptographicHash::Sha256)};
}

Result<Digest> digestOfFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(u"não foi possível ler \"%1\": %2"_s.arg(QDir::toNativeSeparators(path),
                                                             file.errorString()));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    qint64 size = 0;
    while (!file.atEnd()) {
        const QByteArray chunk = file.read(CHUNK);
        if (chunk.isEmpty() && file.error() != QFileDevice::NoError)
            return fail(u"não foi possível ler \"%1\": %2"_s.arg(QDir::toNativeSeparators(path),
                                                                 file.errorString()));
        size += chunk.size();
        hash.addData(chunk);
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
    return *other == digest;
}

// Copies the content to a temporary name in the target's folder and syncs it to disk. Returns
// the temporary file's path.
Result<QString> writeTemporary(const QString &folder,
                               const QString &name,
                               const QString &source,
                               const QByteArray *content,
                               const Digest &expected)
{
    const QString temp = folder + u"/."_s + name + u'.'
                         + QString::number(QRandomGenerator::global()->generate64(), 36)
                         + u".tmp"_s;
    // QSaveFile syncs the data to disk before it gives the file its name.
    QSaveFile out(temp);
    if (!out.open(QIODevice::WriteOnly))
        return fail(u"não foi possível criar \"%1\": %2"_s.arg(QDir::toNativeSeparators(temp),
                                                               out.errorString()));
    if (content) {
        if (out.write(*content) != content->size())
            return fail(u"não foi possível gravar \"%1\": %2"_s.arg(QDir::toNativeSeparators(temp),
                                                                    out.errorString()));
    } else {
        QFile in(source);
        if (!in.open(QIODevice::ReadOnly))
            return fail(u"não foi possível ler \"%1\": %2"_s.arg(QDir::toNativeSeparators(source),
                                                                 in.errorString()));
        QCryptographicHash hash(QCryptographicHash::Sha256);
        qint64 size = 0;
        while (!in.atEnd()) {
            const QByteArray chunk = in.read(CHUNK);
            if (chunk.isEmpty() && in.error() != QFileDevice::NoError)
                return fail(
                    u"não foi possível ler \"%1\": %2"_s.arg(QDir::toNativeSeparators(source),
                                                             in.errorString()));
            hash.addData(chunk);
            size += chunk.size();
            if (out.write(chunk) != chunk.size())
                return fail(
                    u"não foi possível gravar \"%1\": %2"_s.arg(QDir::toNativeSeparators(temp),
                                                                out.errorString()));
        }
        if (Digest{size, hash.result()} != expected)
            return fail(
                u"o arquivo \"%1\" mudou durante a cópia"_s.arg(QDir::toNativeSeparators(source)));
    }
    if (!out.commit())
        return fail(u"não foi possível gravar \"%1\": %2"_s.arg(QDir::toNativeSeparators(temp),
                                                                out.errorString()));
    return temp;
}

} // namespace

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

bool sameFile(const QString &a, const QString &b)
{
    std::error_code error;
    return std::filesystem::equivalent(toFsPath(a), toFsPath(b), error) && !error;
}

QString suffixedName(const QString &name, int n)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot <= 0)
        return name + u'_' + QString::number(n);
    return name.left(dot) + u'_' + QString::number(n) + name.mid(dot);
}

Result<Placement> placeFile(const QString &source, const QString &target, const QByteArray *content)
{
    const QFileInfo targetInfo(target);
    const QString folder = targetInfo.absolutePath();
    const QString name = targetInfo.fileName();
    if (name.isEmpty())
        return fail(u"destino sem nome de arquivo: \"%1\""_s.arg(QDir::toNativeSeparators(target)));
    if (!QDir().mkpath(folder))
        return fail(
            u"não foi possível criar a pasta \"%1\""_s.arg(QDir::toNativeSeparators(folder)));

    Digest digest;
    if (content) {
        digest = digestOf(*content);
    } else {
        auto read = digestOfFile(source);
        if (!read)
            return fail(read.error());
        digest = *read;
    }

    for (int n = 1; n <= MAX_SUFFIX; ++n) {
        const QString candidate = folder + u'/' + (n == 1 ? name : suffixedName(name, n));
        if (sameFile(source, candidate))
            return Placement{candidate, PlacedHow::SameFile};
        const QFileInfo existing(candidate);
        if (existing.exists() || existing.isSymLink()) {
            // Anything but a plain file (a folder, a link) is never written through or over.
            if (!existing.isFile() || existing.isSymLink())
                continue;
            auto same = holdsContent(candidate, digest);
            if (!same)
                return fail(same.error());
            if (*same)
                return Placement{candidate, PlacedHow::AlreadyThere};
            continue;
        }

        auto temp = writeTemporary(folder, name, source, content, digest);
        if (!temp)
            return fail(temp.error());
        // QFile::rename never replaces an existing file: if another writer took the name in the
        // meantime, the next name is tried.
        QFile written(*temp);
        if (!written.rename(candidate)) {
            QFile::remove(*temp);
            if (QFileInfo::exists(candidate))
                continue;
            return fail(
                u"não foi possível gravar \"%1\": %2"_s.arg(QDir::toNativeSeparators(candidate),
                                                            written.errorString()));
        }
        auto check = digestOfFile(candidate);
        if (!check || *check != digest) {
            QFile::remove(candidate);
            return fail(u"a cópia gravada em \"%1\" não confere com o original"_s.arg(
                QDir::toNativeSeparators(candidate)));
        }
        return Placement{candidate, PlacedHow::Written};
    }
    return fail(u"há %1 arquivos diferentes com o nome \"%2\" em \"%3\""_s.arg(MAX_SUFFIX)
                    .arg(name, QDir::toNativeSeparators(folder)));
}

} // namespace filing
