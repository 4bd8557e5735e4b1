/*
 * Helpers shared by the request builders and answer readers: the CNPJ/CPF party element,
 * access-key validation, date-time reading with a date-only fallback, and cStat reading with
 * separate messages for missing and non-numeric text.
 */
#include "sefaz/fields.h"

#include "common/fiscalids.h"
#include "common/textutil.h"

using namespace Qt::StringLiterals;

namespace sefaz {

Result<QString> partyElement(const QString &cnpjOrCpf)
{
    QString digits;
    // Every non-digit is dropped, so "12.345.678/0001-95" keeps 14 digits and becomes a CNPJ
    // element; any count other than 14 or 11 fails, and the message quotes the input as given.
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
    // Exactly 44 digits, no blanks around them: the text goes into requests as it is.
    return common::AccessKey::isWellFormed(chave) && common::AccessKey::parse(chave).has_value();
}

QDateTime parseFiscalDateTime(const QString &text)
{
    if (text.isEmpty())
        return {};
    QDateTime value = QDateTime::fromString(text, Qt::ISODate);
    if (!value.isValid()) {
        // Only the first ten characters are tried as an ISO date, giving midnight local time of
        // that day.
        const QDate date = QDate::fromString(text.left(10), Qt::ISODate);
        if (date.isValid())
            value = QDateTime(date, QTime(0, 0));
    }
    return value;
}

Result<int> answerCStat(const QString &text, const QString &answer)
{
    bool ok = false;
    const int cStat = text.toInt(&ok);
    if (ok)
        return cStat;
    if (text.isEmpty())
        return fail(u"Resposta %1 sem cStat."_s.arg(answer));
    return fail(u"Resposta %1 com cStat inválido: \"%2\"."_s.arg(answer, text.left(20)));
}

} // namespace sefaz
