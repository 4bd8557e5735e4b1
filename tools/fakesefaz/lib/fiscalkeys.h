#pragma once

#include <QDate>
#include <QString>

namespace fakesefaz {

// Check digits and access keys of the fiscal documents, computed the way the authority checks them.

// The two check digits of a CNPJ whose first 12 digits are given ("123456780001" -> "95").
QString cnpjCheckDigits(const QString &first12);
// A complete, valid CNPJ from an 8-digit root and a 4-digit branch number.
QString makeCnpj(const QString &root8, int branch = 1);
bool isValidCnpj(const QString &cnpj);

// The modulo-11 check digit of the first 43 digits of an access key.
int accessKeyCheckDigit(const QString &first43);
bool isValidAccessKey(const QString &key);

struct AccessKeyParts
{
    int cUF = 35;
    QDate issued = {}; // year and month go into the key
    QString cnpj = {}; // issuer, 14 digits
    int model = 55;    // 55 NF-e, 57 CT-e, 65 NFC-e
    int serie = 1;
    qint64 number = 1;
    int tpEmis = 1;
    int cNF = 0; // 8 digits
};
// The 44-digit key with its check digit.
QString makeAccessKey(const AccessKeyParts &parts);

// Every state abbreviation, in the order of their IBGE codes.
QStringList allUfs();

} // namespace fakesefaz
