#pragma once

#include <QDate>
#include <QString>
#include <QVariantList>

namespace distribution {

// What the "Consulta" page filters the key list by. A plain value: the page fills it from its
// boxes, the key list model turns it into bound SQL conditions.
struct KeyListFilter
{
    enum class Modelo { NFe, CTe, NFCe, CFe, Ambos };

    int empresa = 0;
    int filial = 0;
    Modelo modelo = Modelo::Ambos;
    QDate inicio = {}; // first day of the initial month
    QDate fim = {};    // first day of the final month (the whole month is included)
    QString numeroDocumento = {};
    QString cnpjEmitente = {};
    bool naoCadNotaTransp = false; // hide keys whose only ledger rows were passed over

    // The model of a "Trabalhar com:" position (NFe, CTe, NFCe, CFe, Ambos); anything else is
    // every model.
    static Modelo modeloAt(int position);
    // The first day of a month given as the page's month and year boxes show it; invalid when
    // either is not a number of its range.
    static QDate month(const QString &mes, const QString &ano);

    // The conditions over TABLISTACHAVEACESSO (alias LC), every value bound in order.
    struct Conditions
    {
        QString sql = {}; // starts with " WHERE "
        QVariantList params = {};
    };
    Conditions conditions() const;
};

} // namespace distribution
