#pragma once

#include "common/result.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

namespace common {

enum class TextEncoding { Utf8, Windows1252 };

// Bytes that are valid UTF-8 are read as such (a BOM is dropped); anything else is read as
// Windows-1252, the encoding of files written by Windows programs.
QString decodeUtf8OrWindows1252(const QByteArray &bytes, TextEncoding *detected = nullptr);

// A Windows INI file as Windows programs read it: sections and keys compare without case, the
// first occurrence of a section or key wins, values are taken as typed (trimmed, nothing
// unescaped or split: backslashes and commas stay). Lines we do not understand, comments and
// blank lines are kept, so a file edited by hand or by another program survives our writes.
// The file is shared (other instances, the ERP, people with an editor): each change reads the
// file again, rewrites only that key's line and saves it atomically. A file we create, and one
// that holds a password, is readable by its owner only.
class IniFile final
{
public:
    explicit IniFile(QString path);

    // A missing file is an empty configuration, not an error. A file that cannot be read, or
    // that holds binary data, is an error, and the object then refuses to write (so a damaged
    // file is never overwritten by a near-empty one).
    [[nodiscard]] Result<> load();
    // Reads from text instead of a file (the file is still where writes go).
    void parse(const QString &text);

    // Keys that hold passwords: a file holding one of them with a value is kept owner-only.
    void setSecretKeys(QList<std::pair<QString, QString>> sectionKeys);

    const QString &path() const { return m_path; }
    bool exists() const;

    bool hasSection(const QString &section) const;
    bool contains(const QString &section, const QString &key) const;
    QString value(const QString &section, const QString &key, const QString &fallback = {}) const;

    // Reads the file again as it is on disk, then replaces the key's line in place (keeping the
    // key's spelling), or adds the key at the end of its section, or adds the section at the end
    // of the file; then saves. What the object reads afterwards is the merged file.
    [[nodiscard]] Result<> setValue(const QString &section,
                                    const QString &key,
                                    const QString &value);

    QString text() const;
    TextEncoding encoding() const { return m_encoding; }

private:
    struct Location
    {
        qsizetype sectionLine = -1; // the "[section]" line
        qsizetype keyLine = -1;
        qsizetype lastEntryLine = -1; // last non-blank line of the section
    };
    Location locate(const QString &section, const QString &key) const;
    // Takes the file as it is on disk now, so a write never puts back lines changed elsewhere.
    [[nodiscard]] Result<> reloadForWrite();
    bool holdsSecret() const;
    bool needsTightening() const;
    [[nodiscard]] Result<> save();

    QString m_path;
    QStringList m_lines;
    QString m_eol = QStringLiteral("\r\n");
    TextEncoding m_encoding = TextEncoding::Utf8;
    QList<std::pair<QString, QString>> m_secretKeys;
    bool m_writable = true;
    QString m_loadError;
};

} // namespace common
