#pragma once

#include <QDate>
#include <QString>
#include <QVariant>

#include <optional>

namespace audit {

// A collected document as the audit reads it (key list + received summary).
struct Documento
{
    QString chave = {};
    QVariant numero = {}; // TABLISTACHAVEACESSO.NUMERODOCUMENTO
    QVariant serie = {};  // TABLISTACHAVEACESSO.SERIE, text ("001")
    QString cnpjEmitente = {};
    double totalNota = 0; // TABNFEDESTINADAS.TOTALNOTA
    QDate dataEmissao = {};
    QVariant situacao = {};
};

// A book entry: an ERP fiscal entry or an imported spreadsheet row.
struct Lancamento
{
    QString chave = {};
    QString cpfCnpj = {};
    QVariant numero = {}; // the ERP's text, or the row's integer
    QVariant serie = {};
    QDate dataEmissao = {};
    double valorTotal = 0;
    QVariant nfeStatus = {};
};

// What a comparison looks at.
struct Verificacao
{
    bool chave = false; // the entry was found only by issuer and number
    bool data = true;   // the issue dates are compared
};

// A number written as a whole number: integers, integral doubles, or text of digits (blanks
// around it allowed). Anything else is no number.
std::optional<qint64> numeroInteiro(const QVariant &value);

// The differences of a document and its entry, in the fixed order, each text ending in ";".
// Empty when they agree.
QString diferencas(const Documento &doc, const Lancamento &entry, const Verificacao &what);

// Totals agree when they differ by no more than 0.009 after both are taken as currency values
// with four decimals.
bool totaisIguais(double a, double b);

} // namespace audit
