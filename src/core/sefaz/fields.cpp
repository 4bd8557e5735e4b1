#include "sefaz/fields.h"

#include "common/textutil.h"

using namespace Qt::StringLiterals;

namespace sefaz {

Result<QString> partyElement(const QString &cnpjOrCpf)
{
    QString digits;
    for (const QChar c : cnpjOrCpf) {
        if (c >= u'0' && c <= u'9')
            digits += c;
    }
    if (digits.size() == 14)
        return u"<CNPJ>%1</CNPJ>"_s.arg(digits);
    if (digits.size() == 11)
        return u"<CPF>%1</CPF>"_s.arg(digits);
    return fail(u"CNPJ/CPF inválido: \"%1\""_s.arg(cnpjOrCpf));
}

bool chaveValida(const QString &chave)
{
    if (!common::isDigits(chave, 44))
        return false;
    int sum = 0;
    int weight = 2;
    for (int i = 42; i >= 0; --i) {
        sum += chave.at(i).digitValue() * weight;
        weight = weight == 9 ? 2 : weight + 1;
    }
    const int rest = sum % 11;
    const int digit = (rest < 2) ? 0 : 11 - rest;
    return chave.at(43).digitValue() == digit;
}

QDateTime parseFiscalDateTime(const QString &text)
{
    if (text.isEmpty())
        return {};
    QDateTime value = QDateTime::fromString(text, Qt::ISODate);
    if (!value.isValid()) {
        const QDate date = QDate::fromString(text.left(10), Qt::ISODate);
        if (date.isValid())
            value = QDateTime(date, QTime(0, 0));
    }
    return value;
}

} // namespace sefaz
