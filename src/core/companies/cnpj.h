#pragma once

#include <QString>

namespace companies {

// Outcome of ValidarCNPJ. The GUI shows `message` (it carries the "@S" detail marker) through the
// message dialog when it is not empty; an empty text is refused silently.
struct CnpjCheck
{
    enum class Status { Valid, Empty, Invalid, NotANumber };

    Status status = Status::Empty;
    QString digits = {};  // the 14 digits (mask removed) when valid
    QString message = {}; // what to tell the user, empty for Valid and Empty

    bool isValid() const { return status == Status::Valid; }
};

// Check-digit validation of a CNPJ given as 14 digits or in the mask form 11.222.333/0001-81.
CnpjCheck ValidarCNPJ(const QString &text);

// True for 11 digits whose last two are the CPF check digits of the first nine.
bool cpfValido(const QString &digits);

// 14 digits in the mask form; any other text is returned unchanged.
QString mascaraCNPJ(const QString &digits);

} // namespace companies
