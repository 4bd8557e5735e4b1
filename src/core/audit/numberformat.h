#pragma once

#include <QDate>
#include <QString>

#include <memory>

namespace audit {

// An Excel number format code ("#,##0.00", "dd/mm/yyyy", "00\.000\.000\/0000\-00" ...) parsed
// once and applied to cell values as a Brazilian installation displays them: "," for decimals,
// "." for thousands, Portuguese month and weekday names.
//
// Two liberties, both for the audit's sake: "General" shows every digit of a whole number
// (Excel would show a 14-digit CNPJ as 1,23457E+13), and fractions ("# ?/?") show as decimals.
class NumberFormat
{
public:
    NumberFormat(); // General
    explicit NumberFormat(const QString &code);

    bool isDate() const { return m_isDate; }
    QString format(double value, bool date1904 = false) const;

    // The code of a built-in format id as the Brazilian installation defines it; empty for ids
    // that have none (shown as General).
    static QString builtinCode(int id);

    struct Parsed;

private:
    std::shared_ptr<const Parsed> m_parsed; // formats are shared by every cell of a style
    bool m_isDate = false;
};

// Excel's serial day numbers: 1 is 1 January 1900 (or 2 January 1904 with the 1904 system);
// 60 is the 29 February 1900 Excel believes in, shown as 28 February here.
QDate serialToDate(double serial, bool date1904 = false);

// A number as General shows it (see NumberFormat).
QString generalNumber(double value);

} // namespace audit
