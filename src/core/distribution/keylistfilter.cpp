#include "distribution/keylistfilter.h"

using namespace Qt::StringLiterals;

namespace distribution {

namespace {

// The model digits of the key (positions 21-22); empty for every model.
QString modelCode(KeyListFilter::Modelo modelo)
{
    switch (modelo) {
    case KeyListFilter::Modelo::NFe:
        return u"55"_s;
    case KeyListFilter::Modelo::CTe:
        return u"57"_s;
    case KeyListFilter::Modelo::NFCe:
        return u"65"_s;
    case KeyListFilter::Modelo::CFe:
        return u"59"_s;
    case KeyListFilter::Modelo::Ambos:
        break;
    }
    return {};
}

} // namespace

KeyListFilter::Modelo KeyListFilter::modeloAt(int position)
{
    return position >= 0 && position <= int(Modelo::Ambos) ? Modelo(position) : Modelo::Ambos;
}

QDate KeyListFilter::month(const QString &mes, const QString &ano)
{
    bool mesOk = false;
    bool anoOk = false;
    const int m = mes.trimmed().toInt(&mesOk);
    const int y = ano.trimmed().toInt(&anoOk);
    if (!mesOk || !anoOk || m < 1 || m > 12 || y < 1)
        return {};
    return QDate(y, m, 1);
}

KeyListFilter::Conditions KeyListFilter::conditions() const
{
    Conditions where;
    where.sql = u" WHERE LC.CODIGOEMPRESA = ? AND LC.CODIGOFILIAL = ?"_s;
    where.params = {empresa, filial};
    if (const QString model = modelCode(modelo); !model.isEmpty()) {
        where.sql += u" AND LEFT(RIGHT(LC.CHAVEACESSO, 24), 2) = ?"_s;
        where.params.append(model);
    }
    if (!numeroDocumento.trimmed().isEmpty()) {
        bool ok = false;
        const int number = numeroDocumento.trimmed().toInt(&ok);
        if (ok) {
            where.sql += u" AND LC.NUMERODOCUMENTO = ?"_s;
            where.params.append(number);
        } else {
            // Not a document number: nothing can match.
            where.sql += u" AND 1 = 0"_s;
        }
    }
    if (!cnpjEmitente.trimmed().isEmpty()) {
        where.sql += u" AND LC.CNPJEMITENTE = ?"_s;
        where.params.append(cnpjEmitente.trimmed());
    }
    if (inicio.isValid() && fim.isValid()) {
        where.sql += u" AND LC.DATA BETWEEN ? AND ?"_s;
        where.params.append(QDate(inicio.year(), inicio.month(), 1));
        where.params.append(QDate(fim.year(), fim.month(), 1));
    }
    if (naoCadNotaTransp) {
        // Keys whose ledger rows of the branch were all passed over (documents it only
        // transports: recorded without a file) are hidden; a document filed from the
        // distribution keeps the path of its copy in the row and stays.
        where.sql += u" AND (NOT EXISTS (SELECT 1 FROM TABNSU N WHERE N.CHAVEACESSO = "
                     u"LC.CHAVEACESSO AND N.CODIGOEMPRESA = LC.CODIGOEMPRESA AND "
                     u"N.CODIGOFILIAL = LC.CODIGOFILIAL) OR EXISTS "
                     "(SELECT 1 FROM TABNSU N WHERE N.CHAVEACESSO = LC.CHAVEACESSO AND "
                     "N.CODIGOEMPRESA = LC.CODIGOEMPRESA AND N.CODIGOFILIAL = LC.CODIGOFILIAL "
                     "AND COALESCE(N.URLARQUIVONSU, '') <> ''))"_s;
    }
    return where;
}

} // namespace distribution
