/*
 * Provides whole-file write and read helpers that return a Result instead of throwing. On failure
 * the Result carries a Portuguese message naming the path in native separators.
 */
#include "common/atomicfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

using namespace Qt::StringLiterals;

namespace common {

Result<> writeFileAtomic(const QString &path, const QByteArray &content)
{
    const QString folder = QFileInfo(path).absolutePath();
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(folder))
        return fail(
            u"Não foi possível criar a pasta \"%1\"."_s.arg(QDir::toNativeSeparators(folder)));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return fail(
            u"Não foi possível gravar o arquivo \"%1\": %2"_s.arg(QDir::toNativeSeparators(path),
                                                                  file.errorString()));
    // A short write or a failed commit leaves the target untouched, because QSaveFile discards its
    // temporary file when it is destroyed uncommitted. Empty content still commits an empty file.
    if (file.write(content) != content.size() || !file.commit())
        return fail(
            u"Não foi possível gravar o arquivo \"%1\": %2"_s.arg(QDir::toNativeSeparators(path),
                                                                  file.errorString()));
    return {};
}

Result<QByteArray> readFile(const QString &path, qint64 maxBytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(
            u"Não foi possível ler o arquivo \"%1\": %2"_s.arg(QDir::toNativeSeparators(path),
                                                               file.errorString()));
    // The size is checked before reading, so an oversized file is never loaded into memory.
    if (file.size() > maxBytes)
        return fail(
            u"O arquivo \"%1\" é grande demais (%2 bytes)."_s.arg(QDir::toNativeSeparators(path))
                .arg(file.size()));
    return file.readAll();
}

} // namespace common
