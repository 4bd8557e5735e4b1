#pragma once

#include "common/result.h"

#include <QDateTime>
#include <QString>

namespace sefaz {

// The party element of a request: <CNPJ> for 14 digits, <CPF> for 11; punctuation is ignored.
[[nodiscard]] Result<QString> partyElement(const QString &cnpjOrCpf);

// True for 44 digits whose last one is the modulo-11 check digit of the other 43.
bool chaveValida(const QString &chave);

// The cStat every answer carries, as a number. `answer` names the answer in the message ("da
// distribuição"); what a broken server put there is quoted cut short.
[[nodiscard]] Result<int> answerCStat(const QString &text, const QString &answer);

// An ISO date-time as the services write it (with offset), or a bare date at midnight.
QDateTime parseFiscalDateTime(const QString &text);

} // namespace sefaz
