/*
 * Maps document model codes to the enum and back, and reads 44-digit access keys and zero-filled
 * sequence numbers from text. AccessKey::parse builds on fromDigits, which trims the text and
 * checks its shape, and then adds the check-digit test. Nsu::parse builds on parseBounded and
 * turns a refusal into zero.
 */
#include "common/fiscalids.h"

#include "common/textutil.h"

using namespace Qt::StringLiterals;

namespace common {

DocModel docModelFromCode(QStringView code)
{
    const QStringView trimmed = code.trimmed();
    if (trimmed == u"55")
        return DocModel::NFe;
    if (trimmed == u"57")
        return DocModel::CTe;
    if (trimmed == u"59")
        return DocModel::CFe;
    if (trimmed == u"65")
        return DocModel::NFCe;
    return DocModel::Unknown;
}

QString docModelCode(DocModel model)
{
    // The enum's value is the code itself, so NFe (55) gives "55".
    return model == DocModel::Unknown ? QString() : QString::number(static_cast<int>(model));
}

bool AccessKey::isWellFormed(const QString &text)
{
    return isDigits(text, LENGTH);
}

std::optional<AccessKey> AccessKey::fromDigits(const QString &text)
{
    // The text is trimmed first, so a key with spaces around it passes here even though
    // isWellFormed alone would refuse it.
    const QString trimmed = text.trimmed();
    if (!isWellFormed(trimmed))
        return std::nullopt;
    return AccessKey(trimmed);
}

std::optional<AccessKey> AccessKey::parse(const QString &text)
{
    auto key = fromDigits(text);
    if (!key || !key->hasValidCheckDigit())
        return std::nullopt;
    return key;
}

int AccessKey::checkDigitOf(QStringView first43)
{
    int sum = 0;
    int weight = 2;
    // Weights run from 2 to 9 starting at the rightmost digit, then start over at 2. A remainder
    // of 0 or 1 gives 0; any other gives 11 minus it, so a remainder of 3 gives 8.
    for (qsizetype i = first43.size() - 1; i >= 0; --i) {
        sum += (first43[i].unicode() - u'0') * weight;
        weight = weight == 9 ? 2 : weight + 1;
    }
    const int rest = sum % 11;
    return rest < 2 ? 0 : 11 - rest;
}

bool AccessKey::hasValidCheckDigit() const
{
    return checkDigitOf(QStringView(m_text).left(43)) == m_text.at(43).unicode() - u'0';
}

QDate AccessKey::issueMonth() const
{
    // Digits 3-4 are the year past 2000 and digits 5-6 the month: "2405" gives 1 May 2024, and
    // month "13" gives an invalid date.
    return QDate(2000 + m_text.mid(2, 2).toInt(), m_text.mid(4, 2).toInt(), 1);
}

Nsu Nsu::parse(const QString &text)
{
    return parseBounded(text).value_or(Nsu());
}

std::optional<Nsu> Nsu::parseBounded(const QString &text)
{
    bool ok = false;
    const QString trimmed = text.trimmed();
    const qint64 value = trimmed.toLongLong(&ok);
    // All digits yet no number: too long even for 64 bits, so past 15 digits as well.
    if (!ok && isDigits(trimmed))
        return std::nullopt;
    // Text that is not a number, and zero or a negative number, reads as 0 instead of failing.
    if (!ok || value <= 0)
        return Nsu();
    // A 16-digit value such as 1000000000000000 fits 64 bits but exceeds MAX, so it is refused.
    if (value > MAX)
        return std::nullopt;
    return Nsu(value);
}

QString Nsu::text() const
{
    // The value 42 gives "000000000000042".
    return u"%1"_s.arg(m_value, 15, 10, QChar(u'0'));
}

} // namespace common
