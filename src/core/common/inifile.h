#pragma once

#include "common/result.h"

#include <QString>
#include <QStringList>

namespace common {

enum class TextEncoding { Utf8, Windows1252 };

// Bytes that are valid UTF-8 are read as such (a BOM is dropped); anything else is read as
// Windows-1252, the encoding of files written by Windows programs.
QString decodeUtf8OrWindows1252(const QByteArray &bytes, TextEncoding *detected = nullptr);

// A Windows INI file as Windows programs read it: sections and keys compare without case, the
// first occurrence of a section or key wins, values are taken as typed (trimmed, nothing
// unescaped or split: backslashes and commas stay). Lines we do not understand, comments and
// blank lines are kept, so a file edited by hand or by another program survives our writes.
// Each change rewrites only that key's line and saves the file atomically; a file we create is
// readable by its owner only (it holds passwords).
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

    const QString &path() const { return m_path; }
    bool exists() const;

    bool hasSection(const QString &section) const;
    bool contains(const QString &section, const QString &key) const;
    QString value(const QString &section, const QString &key, const QString &fallback = {}) const;

    // Replaces the key's line in place (keeping the key's spelling), or adds the key at the end
    // of its section, or adds the section at the end of the file; then saves.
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
    [[nodiscard]] Result<> save();

    QString m_path;
    QStringList m_lines;
    QString m_eol = QStringLiteral("\r\n");
    TextEncoding m_encoding = TextEncoding::Utf8;
    bool m_writable = true;
    QString m_loadError;
};

} // namespace common
