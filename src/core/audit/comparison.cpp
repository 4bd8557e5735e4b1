/*
 * Compares one collected document with its book entry field by field and builds the text of their
 * differences. Numbers and series are read through numeroInteiro, so the text "001" and the
 * integer 1 agree. Totals are read through totaisIguais, which rounds both to ten-thousandths and
 * allows 90 units between them.
 */
#include "audit/comparison.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace audit {

namespace {

// Currency values keep four decimals: compare in ten-thousandths, as integers.
qint64 currencyUnits(double value)
{
    // For example, 12.34567 times 10000 is 123456.7, which rounds to 123457 units, so later
    // comparisons work on integers only.
    return std::llround(value * 10000.0);
}

// 100.00 and 100.009 are 90 units apart and agree. 100.00 and 100.0091 are 91 units apart and
// differ.
constexpr qint64 TOLERANCE_UNITS = 90; // 0.009

} // namespace

std::optional<qint64> numeroInteiro(const QVariant &value)
{
    if (value.isNull() || !value.isValid())
        return std::nullopt;
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return value.toLongLong();
    case QMetaType::Double: {
        const double d = value.toDouble();
        // Only whole values up to 9e15 in size pass, which stays below 2^53, where every integer
        // is exact as a double. 3.0 gives 3, while 3.5 and NaN give nothing.
        if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) > 9e15)
            return std::nullopt;
        return static_cast<qint64>(d);
    }
    default:
        break;
    }
    const QString text = value.toString().trimmed();
    // Signs, blanks inside the text and more than 18 digits are refused, so the digits always fit
    // in a qint64. The text " 001 " gives 1.
    if (text.isEmpty() || text.size() > 18)
        return std::nullopt;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
    }
    return text.toLongLong();
}

bool totaisIguais(double a, double b)
{
    return std::llabs(currencyUnits(a) - currencyUnits(b)) <= TOLERANCE_UNITS;
}

QString diferencas(const Documento &doc, const Lancamento &entry, const Verificacao &what)
{
    QString out;
    if (what.chave)
        out += u"Chave De Acesso Divergente;"_s;
    if (!totaisIguais(doc.totalNota, entry.valorTotal))
        out += u"Valor Total Divergente;"_s;

    const auto docNumero = numeroInteiro(doc.numero);
    const auto entryNumero = numeroInteiro(entry.numero);
    // Two null numbers agree. If only one is null, or either is not a whole number, that counts as
    // a difference.
    const bool bothAbsent = doc.numero.isNull() && entry.numero.isNull();
    if (!bothAbsent && (!docNumero || !entryNumero || *docNumero != *entryNumero))
        out += u"Número da Nota Fiscal Divergente;"_s;

    // A series that is not a number never matches.
    const auto docSerie = numeroInteiro(doc.serie);
    const auto entrySerie = numeroInteiro(entry.serie);
    // Two null series are also reported, unlike two null numbers above.
    if (!docSerie || !entrySerie || *docSerie != *entrySerie)
        out += u"Número de Série Divergente;"_s;

    if (doc.cnpjEmitente != entry.cpfCnpj)
        out += u"CPF/CNPJ do Emitente Divergente;"_s;
    if (what.data && doc.dataEmissao != entry.dataEmissao)
        out += u"Data Emissão Divergente;"_s;

    if (!doc.situacao.isNull()) {
        const int situacao = doc.situacao.toInt();
        const bool sameStatus = !entry.nfeStatus.isNull() && entry.nfeStatus.toInt() == situacao;
        // Status 100 is never reported. Any other status is reported unless the entry carries the
        // same value, and a null document status skips this check.
        if (situacao != 100 && !sameStatus)
            out += u"Status NF-e Divergente;"_s;
    }
    return out;
}

} // namespace audit
