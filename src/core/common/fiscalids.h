#pragma once

#include <QDate>
#include <QString>

#include <optional>

namespace common {

// The document models this program collects, by their two-digit code in the access key and the
// <mod> tag.
enum class DocModel { Unknown = 0, NFe = 55, CTe = 57, CFe = 59, NFCe = 65 };

// "55" -> DocModel::NFe; anything else not listed -> Unknown.
DocModel docModelFromCode(QStringView code);
// The two-digit code ("55"); empty for Unknown.
QString docModelCode(DocModel model);

// A 44-digit access key (NF-e, CT-e, NFC-e, CF-e), read once. The layout:
// cUF(2) AAMM(4) CNPJ/CPF(14) mod(2) serie(3) nNF(9) tpEmis(1) cNF(8) cDV(1).
class AccessKey
{
public:
    static constexpr qsizetype LENGTH = 44;

    // Exactly 44 digits with nothing around them, check digit or not: the test a key typed,
    // listed or received must pass before it names a file or a row.
    static bool isWellFormed(const QString &text);
    // Any 44 digits: keys already stored are read as they are, check digit or not.
    static std::optional<AccessKey> fromDigits(const QString &text);
    // Only keys whose check digit is right (what the authority accepts).
    static std::optional<AccessKey> parse(const QString &text);
    // The module-11 check digit of the first 43 digits.
    static int checkDigitOf(QStringView first43);

    const QString &text() const { return m_text; }
    bool hasValidCheckDigit() const;
    int stateCode() const { return m_text.mid(0, 2).toInt(); }
    // The first day of the issue month; invalid when the key's month is not a month.
    QDate issueMonth() const;
    QString yearTwoDigits() const { return m_text.mid(2, 2); }
    // "AAMM" as written in the key.
    QString yearMonth() const { return m_text.mid(2, 4); }
    // The issuer's CNPJ, or its CPF with three leading zeros.
    QString issuer() const { return m_text.mid(6, 14); }
    QString modelCode() const { return m_text.mid(20, 2); }
    DocModel model() const { return docModelFromCode(QStringView(m_text).mid(20, 2)); }
    QString series() const { return m_text.mid(22, 3); }
    int number() const { return m_text.mid(25, 9).toInt(); }

private:
    explicit AccessKey(QString text)
        : m_text(std::move(text))
    {}
    QString m_text;
};

// A number of the distribution services' sequences: at most 15 digits, written zero-filled.
class Nsu
{
public:
    static constexpr qint64 MAX = 999'999'999'999'999;

    constexpr Nsu() = default;
    constexpr explicit Nsu(qint64 value)
        : m_value(value < 0 ? 0 : value)
    {}
    // Blank or non-numeric text counts as 0, as the services treat it; so does a number that does
    // not fit 15 digits (nothing real is that far).
    static Nsu parse(const QString &text);
    // As parse(), but a number past 15 digits is refused instead of read as 0: a request built
    // from it must not start the sequence over.
    static std::optional<Nsu> parseBounded(const QString &text);

    constexpr qint64 value() const { return m_value; }
    // 15 digits, zero-filled: the one written form (requests, the ledger, file names).
    QString text() const;

    friend constexpr auto operator<=>(Nsu, Nsu) = default;

private:
    qint64 m_value = 0;
};

} // namespace common
