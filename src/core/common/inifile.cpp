#include "common/inifile.h"

#include "common/atomicfile.h"
#include "common/cp1252.h"
#include "common/messagetext.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>

using namespace Qt::StringLiterals;

namespace common {

namespace {

constexpr qint64 MAX_INI_BYTES = 4 * 1024 * 1024;
constexpr int LOCK_WAIT_MS = 5000;
constexpr int LOCK_STALE_MS = 30000;

bool isComment(QStringView trimmed)
{
    return trimmed.startsWith(u';') || trimmed.startsWith(u'#');
}

bool isSection(QStringView trimmed)
{
    return trimmed.startsWith(u'[') && trimmed.endsWith(u']') && trimmed.size() >= 2;
}

// "[name]" -> name, for a section header line.
QString sectionName(QStringView trimmed)
{
    return trimmed.sliced(1, trimmed.size() - 2).trimmed().toString();
}

// Key of a "key=value" line; null when the line has none.
QString keyOf(QStringView trimmed)
{
    if (trimmed.isEmpty() || isComment(trimmed) || isSection(trimmed))
        return {};
    const qsizetype eq = trimmed.indexOf(u'=');
    if (eq <= 0)
        return {};
    return trimmed.first(eq).trimmed().toString();
}

} // namespace

QString decodeUtf8OrWindows1252(const QByteArray &bytes, TextEncoding *detected)
{
    QByteArray body = bytes;
    if (body.startsWith("\xEF\xBB\xBF"))
        body.remove(0, 3);
    if (isValidUtf8(body)) {
        if (detected)
            *detected = TextEncoding::Utf8;
        return QString::fromUtf8(body);
    }
    if (detected)
        *detected = TextEncoding::Windows1252;
    return fromCp1252(bytes);
}

IniFile::IniFile(QString path)
    : m_path(std::move(path))
{}

void IniFile::setSecretKeys(QList<std::pair<QString, QString>> sectionKeys)
{
    m_secretKeys = std::move(sectionKeys);
}

bool IniFile::exists() const
{
    return QFileInfo::exists(m_path);
}

Result<> IniFile::load()
{
    m_lines.clear();
    m_writable = true;
    if (!exists())
        return {};
    auto bytes = readFile(m_path, MAX_INI_BYTES);
    if (!bytes) {
        m_writable = false;
        return fail(u"Não foi possível ler o arquivo de configuração: "_s + bytes.error());
    }
    if (bytes->contains('\0')) {
        m_writable = false;
        return fail(
            u"O arquivo de configuração \"%1\" está corrompido (contém dados binários)."_s.arg(
                QDir::toNativeSeparators(m_path)));
    }
    m_eol = bytes->contains("\r\n") || !bytes->contains('\n') ? u"\r\n"_s : u"\n"_s;
    parse(decodeUtf8OrWindows1252(*bytes, &m_encoding));
    return {};
}

void IniFile::parse(const QString &text)
{
    m_lines = normaliseLineBreaks(text).split(u'\n');
    // A final line break does not make one more (empty) line.
    if (!m_lines.isEmpty() && m_lines.constLast().isEmpty())
        m_lines.removeLast();
}

IniFile::Location IniFile::locate(const QString &section, const QString &key) const
{
    Location at;
    bool inside = false;
    for (qsizetype i = 0; i < m_lines.size(); ++i) {
        const QStringView trimmed = QStringView(m_lines.at(i)).trimmed();
        if (isSection(trimmed)) {
            if (inside)
                break; // only the first section of that name counts
            if (sectionName(trimmed).compare(section, Qt::CaseInsensitive) == 0) {
                inside = true;
                at.sectionLine = i;
                at.lastEntryLine = i;
            }
            continue;
        }
        if (!inside)
            continue;
        if (!trimmed.isEmpty())
            at.lastEntryLine = i;
        if (at.keyLine < 0 && !key.isEmpty()
            && keyOf(trimmed).compare(key, Qt::CaseInsensitive) == 0)
            at.keyLine = i;
    }
    return at;
}

bool IniFile::hasSection(const QString &section) const
{
    return locate(section, {}).sectionLine >= 0;
}

bool IniFile::contains(const QString &section, const QString &key) const
{
    return locate(section, key).keyLine >= 0;
}

QString IniFile::value(const QString &section, const QString &key, const QString &fallback) const
{
    const Location at = locate(section, key);
    if (at.keyLine < 0)
        return fallback;
    const QString &line = m_lines.at(at.keyLine);
    return line.sliced(line.indexOf(u'=') + 1).trimmed();
}

Result<> IniFile::setValue(const QString &section, const QString &key, const QString &value)
{
    if (value.contains(u'\n') || value.contains(u'\r'))
        return fail(
            u"Valor inválido para a chave \"%1\" da seção \"%2\": quebra de linha."_s.arg(key,
                                                                                          section));
    // Other instances of the program keep the same file; they take turns through this lock. The
    // ERP and text editors do not know it, which is why the file is read again just before the
    // write: the window for a lost change shrinks to the moment of the save itself.
    QLockFile lock(m_path + u".lock"_s);
    lock.setStaleLockTime(LOCK_STALE_MS);
    if (!lock.tryLock(LOCK_WAIT_MS) && lock.error() == QLockFile::LockFailedError)
        return fail(u"O arquivo de configuração \"%1\" está sendo alterado por outra instância do "
                    u"programa; a alteração de \"%2\" não foi gravada."_s
                        .arg(QDir::toNativeSeparators(m_path), key));
    if (auto fresh = reloadForWrite(); !fresh)
        return fresh;

    const Location at = locate(section, key);
    if (at.keyLine >= 0) {
        const QString &old = m_lines.at(at.keyLine);
        // Everything up to the value stays as it was written (indent, key spelling, spacing).
        qsizetype valueAt = old.indexOf(u'=') + 1;
        while (valueAt < old.size() && old.at(valueAt).isSpace())
            ++valueAt;
        const QString replaced = old.first(valueAt) + value;
        if (replaced == old && !needsTightening())
            return {};
        m_lines[at.keyLine] = replaced;
    } else if (at.sectionLine >= 0) {
        m_lines.insert(at.lastEntryLine + 1, key + u'=' + value);
    } else {
        if (!m_lines.isEmpty() && !m_lines.constLast().trimmed().isEmpty())
            m_lines.append(QString());
        m_lines.append(u'[' + section + u']');
        m_lines.append(key + u'=' + value);
    }
    return save();
}

Result<> IniFile::reloadForWrite()
{
    // A file that is gone keeps what we hold rather than losing every setting in use.
    if (!exists()) {
        if (!m_writable)
            return fail(u"O arquivo de configuração \"%1\" não foi lido corretamente e não será "
                        u"alterado."_s.arg(QDir::toNativeSeparators(m_path)));
        return {};
    }
    // Read into a copy: a file damaged meanwhile must not wipe the settings we hold.
    IniFile current(m_path);
    if (auto loaded = current.load(); !loaded)
        return fail(loaded.error() + u" O arquivo não será alterado."_s);
    m_lines = std::move(current.m_lines);
    m_eol = current.m_eol;
    m_encoding = current.m_encoding;
    m_writable = true;
    return {};
}

bool IniFile::holdsSecret() const
{
    for (const auto &[section, key] : m_secretKeys) {
        if (!value(section, key).isEmpty())
            return true;
    }
    return false;
}

bool IniFile::needsTightening() const
{
    constexpr auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
                            | QFileDevice::ReadOther | QFileDevice::WriteOther
                            | QFileDevice::ExeOther;
    return holdsSecret() && exists() && (QFile::permissions(m_path) & others);
}

QString IniFile::text() const
{
    return m_lines.isEmpty() ? QString() : m_lines.join(m_eol) + m_eol;
}

Result<> IniFile::save()
{
    const QString content = text();
    QByteArray bytes;
    bool lossless = true;
    if (m_encoding == TextEncoding::Windows1252) {
        bytes = toCp1252(content);
        lossless = fromCp1252(bytes) == content;
    }
    // A file that came in Windows-1252 stays so for the Windows programs that share it, unless a
    // new value cannot be written in it.
    if (m_encoding != TextEncoding::Windows1252 || !lossless) {
        bytes = content.toUtf8();
        m_encoding = TextEncoding::Utf8;
    }

    const bool existed = exists();
    const QString folder = QFileInfo(m_path).absolutePath();
    if (!QDir().mkpath(folder))
        return fail(
            u"Não foi possível criar a pasta \"%1\"."_s.arg(QDir::toNativeSeparators(folder)));
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly))
        return fail(u"Não foi possível gravar o arquivo de configuração \"%1\": %2"_s
                        .arg(QDir::toNativeSeparators(m_path), file.errorString()));
    // A new file, and any file holding a password, is readable by its owner only.
    if (!existed || holdsSecret())
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (file.write(bytes) != bytes.size() || !file.commit())
        return fail(u"Não foi possível gravar o arquivo de configuração \"%1\": %2"_s
                        .arg(QDir::toNativeSeparators(m_path), file.errorString()));
    return {};
}

} // namespace common
