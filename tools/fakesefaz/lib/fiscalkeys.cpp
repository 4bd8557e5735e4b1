/*
 * Computes modulo-11 check digits for CNPJs and 44-digit access keys, builds valid values of both,
 * and lists the state abbreviations. A single helper computes the weighted sum behind both CNPJ
 * digits and the access-key digit. The builders pad every part to its fixed width before appending
 * check digits, so their output passes isValidCnpj and isValidAccessKey.
 */
#include "fiscalkeys.h"

#include "common/textutil.h"
#include "common/ufcodes.h"

#include <QStringList>

using namespace Qt::StringLiterals;

namespace fakesefaz {

namespace {

// Multiplies each digit by a weight, starting from the rightmost digit, and takes the sum modulo
// 11. A remainder of 0 or 1 gives digit 0; any other remainder r gives 11 - r.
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
    // For "123456780001" the weighted sum is 222, 222 % 11 = 2, so the digit is 9. For
    // "1234567800019" the sum is 237, remainder 6, so the digit is 5, which gives "95".
    return rest < 2 ? 0 : 11 - rest;
}

} // namespace

QString cnpjCheckDigits(const QString &first12)
{
    const int d1 = cnpjDigit(first12);
    // The second digit is computed over 13 digits, including the first check digit, so the two
    // digits have to be computed in this order.
    const int d2 = cnpjDigit(first12 + QString::number(d1));
    return QString::number(d1) + QString::number(d2);
}

QString makeCnpj(const QString &root8, int branch)
{
    // right(8) keeps only the last 8 characters of the root, and both the root and the branch
    // number are zero-padded: root "12345678" with branch 1 gives "123456780001".
    const QString first12 = root8.right(8).rightJustified(8, u'0')
                            + QString::number(branch).rightJustified(4, u'0');
    return first12 + cnpjCheckDigits(first12);
}

bool isValidCnpj(const QString &cnpj)
{
    // Fourteen zeros would pass the check-digit arithmetic, since every sum is 0 and so both
    // digits are 0; that value is rejected explicitly.
    if (!common::isDigits(cnpj, 14) || cnpj == QString(14, u'0'))
        return false;
    return cnpjCheckDigits(cnpj.left(12)) == cnpj.mid(12);
}

int accessKeyCheckDigit(const QString &first43)
{
    // Uses the same wrapping 2..9 weights as a CNPJ, applied over all 43 digits.
    return cnpjDigit(first43);
}

bool isValidAccessKey(const QString &key)
{
    if (!common::isDigits(key, 44))
        return false;
    return accessKeyCheckDigit(key.left(43)) == key.at(43).digitValue();
}

QString makeAccessKey(const AccessKeyParts &parts)
{
    QString key;
    key.reserve(44);
    // The layout is cUF (2), year (2), month (2), CNPJ (14, not padded, so it must already be 14
    // digits), model (2), serie (3), number (9), tpEmis (1), cNF (8), which totals 43 digits
    // before the check digit.
    key += QString::number(parts.cUF).rightJustified(2, u'0');
    key += QString::number(parts.issued.year() % 100).rightJustified(2, u'0');
    key += QString::number(parts.issued.month()).rightJustified(2, u'0');
    key += parts.cnpj;
    key += QString::number(parts.model).rightJustified(2, u'0');
    key += QString::number(parts.serie).rightJustified(3, u'0');
    key += QString::number(parts.number).rightJustified(9, u'0');
    key += QString::number(parts.tpEmis);
    key += QString::number(parts.cNF).rightJustified(8, u'0');
    // The check digit is computed over everything appended so far, so it must come last.
    key += QString::number(accessKeyCheckDigit(key));
    return key;
}

QStringList allUfs()
{
    QStringList result;
    // Walks the codes 11 to 53 in ascending order and keeps each one that CodigoParaUF maps to a
    // non-empty abbreviation, which skips the gaps in that range.
    for (int code = 11; code <= 53; ++code) {
        if (const QString uf = common::CodigoParaUF(code); !uf.isEmpty())
            result << uf;
    }
    return result;
}

} // namespace fakesefaz
