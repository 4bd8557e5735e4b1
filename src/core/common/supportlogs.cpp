/*
 * Writes the support logs under <base>/Temp_Nrv. TestLog appends each text as a line, and ErrorLog
 * appends a dated line while keeping the file under a size limit. Both go through
 * ensureOwnerOnlyDir and then appendLine, which ends each line with CR LF. When a new line would
 * pass the limit, ErrorLog rewrites the whole file with writeFileAtomic instead. ErrorLog calls
 * its Source callbacks on every write, and for each callback that is unset or returns nothing it
 * falls back to the default name, 100 KB, or its Clock. RegistrarErro picks one of the two logs by
 * its flag.
 */
#include "common/supportlogs.h"

#include "common/atomicfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace common {

namespace {

constexpr int DEFAULT_ERROR_LOG_KB = 100;
const QString DEFAULT_ERROR_LOG = u"Log Norvane.txt"_s;

// Keeps what follows the last backslash or slash, so " C:\Temp_Nrv\erros.txt " gives "erros.txt".
// With neither separator both searches return -1 and the name is kept whole. Empty, ".", ".." or a
// name with a colon returns empty so that path() uses the default, and the result never holds a
// separator.
QString fileNamePart(const QString &configured)
{
    QString name = configured.trimmed();
    const qsizetype cut = std::max(name.lastIndexOf(u'\\'), name.lastIndexOf(u'/'));
    if (cut >= 0)
        name = name.sliced(cut + 1);
    if (name.isEmpty() || name == u"."_s || name == u".."_s || name.contains(u':'))
        return {};
    return name;
}

} // namespace

QString tempNrvDir(const QString &baseDir)
{
    return baseDir + u"/Temp_Nrv"_s;
}

// An existing folder is not an error. Permissions are narrowed to owner read, write and search
// whether or not the folder was just made, and a failure to narrow them is ignored.
Result<> ensureOwnerOnlyDir(const QString &path)
{
    QDir dir(path);
    if (!dir.exists() && !QDir().mkpath(path))
        return fail(u"Não foi possível criar a pasta \"%1\"."_s.arg(QDir::toNativeSeparators(path)));
    QFile::setPermissions(path,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return {};
}

// mkpath also succeeds when the folder already exists. The mode is narrowed only on a file this
// call created, so an existing file keeps its mode. A short write counts as failure and reports
// the file's error text.
Result<> appendLine(const QString &path, const QString &line)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        return fail(
            u"Não foi possível criar a pasta \"%1\"."_s.arg(QDir::toNativeSeparators(folder)));
    QFile file(path);
    const bool existed = file.exists();
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return fail(u"Não foi possível gravar \"%1\": %2"_s.arg(QDir::toNativeSeparators(path),
                                                                file.errorString()));
    if (!existed)
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // The line goes out as UTF-8 with a CR LF ending.
    const QByteArray bytes = line.toUtf8() + "\r\n";
    if (file.write(bytes) != bytes.size())
        return fail(u"Não foi possível gravar \"%1\": %2"_s.arg(QDir::toNativeSeparators(path),
                                                                file.errorString()));
    return {};
}

TestLog::TestLog(QString baseDir)
    : m_baseDir(std::move(baseDir))
{}

QString TestLog::path() const
{
    return tempNrvDir(m_baseDir) + u"/Log Teste.txt"_s;
}

// Temp_Nrv is ensured before every append. Both results are discarded, so a failing test log never
// reaches the caller.
void TestLog::GravarLogTeste(const QString &text) const
{
    (void) ensureOwnerOnlyDir(tempNrvDir(m_baseDir));
    (void) appendLine(path(), text);
}

ErrorLog::ErrorLog(QString baseDir, const Clock &clock)
    : m_baseDir(std::move(baseDir))
    , m_clock(&clock)
{}

// Falls back to DEFAULT_ERROR_LOG when the callback is unset, returns nullopt, or gives a name
// that fileNamePart rejects.
QString ErrorLog::path() const
{
    QString name;
    if (m_source.fileName) {
        if (const auto configured = m_source.fileName())
            name = fileNamePart(*configured);
    }
    if (name.isEmpty())
        name = DEFAULT_ERROR_LOG;
    return tempNrvDir(m_baseDir) + u'/' + name;
}

// LF is dropped and each CR becomes " / ", so the message "a\r\nb" from class X gives "<dd/MM/yyyy
// hh:mm> - X: a / b." on one line.
QString ErrorLog::formatLine(const QDateTime &when, const QString &className, const QString &message)
{
    QString text = message;
    text.remove(u'\n');
    text.replace(u'\r', u" / "_s);
    return when.toString(u"dd/MM/yyyy hh:mm"_s) + u" - "_s + className + u": "_s + text + u'.';
}

Result<> ErrorLog::write(const QString &className, const QString &message)
{
    std::optional<QDateTime> when;
    if (m_source.serverTime)
        when = m_source.serverTime();
    // The database server's time is preferred. The injected clock is used only without one.
    const QString line = formatLine(when.value_or(m_clock->now()), className, message);

    // A configured limit of zero or less is ignored in favour of 100 KB.
    int limitKb = DEFAULT_ERROR_LOG_KB;
    if (m_source.limitKb) {
        if (const auto configured = m_source.limitKb(); configured && *configured > 0)
            limitKb = *configured;
    }
    // Computed in 64 bits, so 100 KB gives 102400 bytes.
    const qint64 limit = qint64(limitKb) * 1024;

    const QString file = path();
    if (auto made = ensureOwnerOnlyDir(QFileInfo(file).absolutePath()); !made)
        return made;
    const QByteArray added = line.toUtf8() + "\r\n";
    const qint64 current = QFileInfo(file).size();
    // A missing file has size 0, so a first short line is simply appended. For example, 102000
    // bytes plus a 300-byte line still fits under 102400.
    if (current + added.size() <= limit)
        return appendLine(file, line);

    // Over the limit: drop the oldest lines and write the rest atomically.
    QByteArray content;
    if (QFileInfo::exists(file)) {
        auto read = readFile(file);
        if (!read)
            return fail(read.error());
        content = *read;
    }
    content += added;
    qsizetype from = 0;
    // Drops whole lines from the front until the rest fits. With a limit of 100 and 130 bytes
    // whose first line is 40 bytes, from becomes 40 and 90 bytes remain. It stops when no newline
    // is left after from or the newline is the last byte, which leaves only the added line.
    while (content.size() - from > limit) {
        const qsizetype eol = content.indexOf('\n', from);
        if (eol < 0 || eol + 1 >= content.size())
            break; // the new line alone is left, however long
        from = eol + 1;
    }
    auto written = writeFileAtomic(file, content.sliced(from));
    // Sets owner-only permissions on the rewritten file whatever the atomic write left. The
    // outcome of this call is not checked, and the write's result is returned.
    QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return written;
}

void ErrorLog::GravarLogErro(const QString &className, const QString &message)
{
    (void) write(className, message);
}

// With semMensagens set, only the test log gets the message and the class name is not written.
void RegistrarErro(const TestLog &testLog,
                   ErrorLog &errorLog,
                   bool semMensagens,
                   const QString &className,
                   const QString &message)
{
    if (semMensagens)
        testLog.GravarLogTeste(message);
    else
        errorLog.GravarLogErro(className, message);
}

} // namespace common
