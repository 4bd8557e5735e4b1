/*
 * Checks and formats Brazilian tax numbers. ValidarCNPJ removes the mask punctuation by position,
 * then compares the last two of the 14 digits with the two that checkDigit computes, and returns
 * the bare digits with a status and a user message. cpfValido checks an 11-digit CPF the same way,
 * with its own weights.
 */
#include "companies/cnpj.h"

#include "common/textutil.h"

using namespace Qt::StringLiterals;

namespace companies {

namespace {

// Takes a weighted sum mod 11; a remainder of 0 or 1 gives 0, otherwise 11 minus it. For
// 11.222.333/0001-81 the first pass sums to 102, which leaves 3, so the digit is 8.
int checkDigit(const QString &digits, const int *weights, int count)
{
    int sum = 0;
    for (int i = 0; i < count; ++i)
        sum += digits.at(i).digitValue() * weights[i];
    const int r = sum % 11;
    return r < 2 ? 0 : 11 - r;
}

} // namespace

CnpjCheck ValidarCNPJ(const QString &text)
{
    // The blank mask, with no digits typed, also counts as Empty and carries no message.
    if (text.isEmpty() || text == u"  .   .   /    -"_s)
        return {};

    // Longer than 14: the mask form, read by position as the ERP's edit mask lays it out.
    QString digits = text;
    // Keeps positions 0-1, 3-5, 7-9, 11-14 and 16-17, so 11.222.333/0001-81 becomes
    // 11222333000181.
    if (text.size() > 14)
        digits = text.mid(0, 2) + text.mid(3, 3) + text.mid(7, 3) + text.mid(11, 4)
                 + text.mid(16, 2);

    if (!common::isDigits(digits))
        return {CnpjCheck::Status::NotANumber,
                {},
                u"Valor informado não é válido !@SVerifique a digitação do CNPJ"_s};

    static constexpr int first[] = {5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2};
    static constexpr int second[] = {6, 5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2};
    // Digits of any other length end as Invalid.
    if (digits.size() == 14) {
        const int d1 = checkDigit(digits, first, 12);
        const int d2 = checkDigit(digits, second, 13);
        if (digits.at(12).digitValue() == d1 && digits.at(13).digitValue() == d2)
            return {CnpjCheck::Status::Valid, digits, {}};
    }
    return {CnpjCheck::Status::Invalid, {}, u"CNPJ Inválido !@SVerifique a digitação do CNPJ"_s};
}

bool cpfValido(const QString &digits)
{
    if (!common::isDigits(digits, 11))
        return false;
    int sum = 0;
    for (int i = 0; i < 9; ++i)
        sum += digits.at(i).digitValue() * (10 - i);
    // The % 10 turns a remainder of 10 into 0.
    const int d1 = (sum * 10) % 11 % 10;
    sum = 0;
    for (int i = 0; i < 10; ++i)
        sum += digits.at(i).digitValue() * (11 - i);
    const int d2 = (sum * 10) % 11 % 10;
    return digits.at(9).digitValue() == d1 && digits.at(10).digitValue() == d2;
}

QString mascaraCNPJ(const QString &digits)
{
    if (!common::isDigits(digits, 14))
        return digits;
    return digits.mid(0, 2) + u'.' + digits.mid(2, 3) + u'.' + digits.mid(5, 3) + u'/'
           + digits.mid(8, 4) + u'-' + digits.mid(12, 2);
}

} // namespace companies
