/*
 * Defines the columns and captions of each result list and how each field of an AuditRow is read.
 * valorCampo gives the raw value, textoCampo builds the grid's text on it, and somarTotais gives
 * the footer. The grid model and every export format read rows through these functions, so a
 * change here changes all of them alike.
 */
#include "audit/auditlists.h"

#include <QLocale>

#include <cmath>

using namespace Qt::StringLiterals;

namespace audit {

QVector<Coluna> colunas(Lista lista)
{
    // Eight columns are shared by all three lists. Notas Faltantes adds who is missing the note
    // and Divergências adds the inconsistency text, so those two lists have nine columns.
    QVector<Coluna> out = {
        {Campo::CpfCnpj, u"CPF/CNPJ"_s, u"CPFCNPJ"_s},
        {Campo::Numero, u"Número"_s, u"numero"_s},
        {Campo::Serie, u"Série"_s, u"serie"_s},
        {Campo::DataEmissao, u"Dt. Emissão"_s, u"dataemissao"_s},
        {Campo::ValorTotal, u"Total"_s, u"valorTotal"_s},
        {Campo::ValorTotalXml, u"Total Esperado"_s, u"ValorTotalXML"_s},
        {Campo::NfeStatus, u"Status"_s, u"NFeStatus"_s},
        {Campo::ChaveAcesso, u"Chave de Acesso"_s, u"chaveacesso"_s},
    };
    if (lista == Lista::NotasFaltantes)
        out.append({Campo::Divergencia, u"Não Encontrado no:"_s, u"Divergencia"_s});
    else if (lista == Lista::Divergencias)
        out.append({Campo::Inconsistencias, u"Inconsistências"_s, u"Inconsistencias"_s});
    return out;
}

QString tituloLista(Lista lista)
{
    switch (lista) {
    case Lista::Notas:
        return u"Notas"_s;
    case Lista::NotasFaltantes:
        return u"Notas Faltantes"_s;
    case Lista::Divergencias:
        return u"Divergências"_s;
    }
    return {};
}

QString formatarValor(double value)
{
    // Built once, on the first call. As an example, 1234.567 rounds to 1234.57 and shows as
    // 1.234,57.
    static const QLocale brazil(QLocale::Portuguese, QLocale::Brazil);
    // Rounded first so that -0.001 shows as 0,00 and not as -0,00.
    const double rounded = std::round(value * 100.0) / 100.0;
    return brazil.toString(rounded == 0 ? 0.0 : rounded, 'f', 2);
}

bool campoNumerico(Campo campo)
{
    return campo == Campo::ValorTotal || campo == Campo::ValorTotalXml || campo == Campo::Numero
           || campo == Campo::Serie || campo == Campo::NfeStatus;
}

QVariant valorCampo(const AuditRow &row, Campo campo)
{
    switch (campo) {
    case Campo::CpfCnpj:
        return row.cpfCnpj;
    case Campo::Numero:
        return row.numero;
    case Campo::Serie:
        return row.serie;
    case Campo::DataEmissao:
        // An invalid date, meaning an absent one, becomes null, so it shows as empty text, an
        // empty XML element or an empty cell.
        return row.dataEmissao.isValid() ? QVariant(row.dataEmissao) : QVariant();
    case Campo::ValorTotal:
        return row.valorTotal;
    case Campo::ValorTotalXml:
        return row.valorTotalXml;
    case Campo::NfeStatus:
        return row.nfeStatus;
    case Campo::ChaveAcesso:
        return row.chaveAcesso;
    case Campo::Divergencia:
        return row.divergencia;
    case Campo::Inconsistencias:
        return row.inconsistencias;
    }
    return {};
}

QString textoCampo(const AuditRow &row, Campo campo)
{
    const QVariant value = valorCampo(row, campo);
    // Null gives empty text before any formatting, so a missing date or amount never reaches the
    // formatting below.
    if (value.isNull())
        return {};
    switch (campo) {
    case Campo::DataEmissao:
        return value.toDate().toString(u"dd/MM/yyyy"_s);
    case Campo::ValorTotal:
    case Campo::ValorTotalXml:
        return formatarValor(value.toDouble());
    default:
        return value.toString();
    }
}

Totais somarTotais(const QVector<AuditRow> &rows)
{
    Totais t;
    // An empty list gives zero records and zero sums.
    t.registros = static_cast<int>(rows.size());
    for (const AuditRow &row : rows) {
        t.valorTotal += row.valorTotal;
        t.valorTotalXml += row.valorTotalXml;
    }
    return t;
}

} // namespace audit
