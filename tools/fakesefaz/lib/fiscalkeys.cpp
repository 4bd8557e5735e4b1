#include "fiscalkeys.h"

#include <QStringList>

#include <array>

using namespace Qt::StringLiterals;

namespace fakesefaz {

namespace {

struct UfCode
{
    const char16_t *uf;
    int code;
};

// clang-format off
constexpr std::array<UfCode, 27> UF_CODES = {{
    {u"RO", 11}, {u"AC", 12}, {u"AM", 13}, {u"RR", 14}, {u"PA", 15}, {u"AP", 16}, {u"TO", 17},
    {u"MA", 21}, {u"PI", 22}, {u"CE", 23}, {u"RN", 24}, {u"PB", 25}, {u"PE", 26}, {u"AL", 27},
    {u"SE", 28}, {u"BA", 29}, {u"MG", 31}, {u"ES", 32}, {u"RJ", 33}, {u"SP", 35}, {u"PR", 41},
    {u"SC", 42}, {u"RS", 43}, {u"MS", 50}, {u"MT", 51}, {u"GO", 52}, {u"DF", 53},
}};
// clang-format on

bool allDigits(const QString &text, qsizetype length)
{
    if (text.size() != length)
        return false;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return false;
    }
    return true;
}

int cnpjDigit(const QString &digits)
{
    // Weights run 2..9 from the right and wrap around.
    int sum = 0;
    int weight = 2;
    for (qsizetype i = digits.size() - 1; i >= 0; --i) {
        sum += digits.at(i).digitValue() * weight;
        weight = weight == 9 ? 2 : weight + 1;
    }
    const int rest = sum % 11;
    return rest < 2 ? 0 : 11 - rest;
}

} // namespace

QString cnpjCheckDigits(const QString &first12)
{
    const int d1 = cnpjDigit(first12);
    const int d2 = cnpjDigit(first12 + QString::number(d1));
    return QString::number(d1) + QString::number(d2);
}

QString makeCnpj(const QString &root8, int branch)
{
    const QString first12 = root8.right(8).rightJustified(8, u'0')
                            + QString::number(branch).rightJustified(4, u'0');
    return first12 + cnpjCheckDigits(first12);
}

bool isValidCnpj(const QString &cnpj)
{
    if (!allDigits(cnpj, 14) || cnpj == QString(14, u'0'))
        return false;
    return cnpjCheckDigits(cnpj.left(12)) == cnpj.mid(12);
}

int accessKeyCheckDigit(const QString &first43)
{
    return cnpjDigit(first43);
}

bool isValidAccessKey(const QString &key)
{
    if (!allDigits(key, 44))
        return false;
    return accessKeyCheckDigit(key.left(43)) == key.at(43).digitValue();
}

QString makeAccessKey(const AccessKeyParts &parts)
{
    QString key;
    key.reserve(44);
    key += QString::number(parts.cUF).rightJustified(2, u'0');
    key += QString::number(parts.issued.year() % 100).rightJustified(2, u'0');
    key += QString::number(parts.issued.month()).rightJustified(2, u'0');
    key += parts.cnpj;
    key += QString::number(parts.model).rightJustified(2, u'0');
    key += QString::number(parts.serie).rightJustified(3, u'0');
    key += QString::number(parts.number).rightJustified(9, u'0');
    key += QString::number(parts.tpEmis);
    key += QString::number(parts.cNF).rightJustified(8, u'0');
    key += QString::number(accessKeyCheckDigit(key));
    return key;
}

QString ufFromCode(int code)
{
    for (const UfCode &entry : UF_CODES) {
        if (entry.code == code)
            return QString::fromUtf16(entry.uf);
    }
    return {};
}

int codeFromUf(const QString &uf)
{
    for (const UfCode &entry : UF_CODES) {
        if (uf.compare(QString::fromUtf16(entry.uf), Qt::CaseInsensitive) == 0)
            return entry.code;
    }
    return 0;
}

QStringList allUfs()
{
    QStringList result;
    for (const UfCode &entry : UF_CODES)
        result << QString::fromUtf16(entry.uf);
    return result;
}

} // namespace fakesefaz
