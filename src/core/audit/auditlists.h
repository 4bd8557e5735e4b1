#pragma once

#include <QDate>
#include <QString>
#include <QVariant>
#include <QVector>

namespace audit {

// The three result lists of an audit, in the order of the tab's pages.
enum class Lista { Notas, NotasFaltantes, Divergencias };

// Where the book of entries comes from: the ERP's tables or an imported spreadsheet.
enum class Origem { Norvane, Excel };

// Who is missing a note listed under "Notas Faltantes" ("Não Encontrado no:").
inline constexpr char16_t FALTA_NORVANE[] = u"Norvane";
inline constexpr char16_t FALTA_EXCEL[] = u"Excel";
inline constexpr char16_t FALTA_QUILLON[] = u"Quillon";

// Text columns of the lists.
inline constexpr int DIVERGENCIA_SIZE = 500;
inline constexpr int INCONSISTENCIAS_SIZE = 500;

// One row of a result list. Numbers and series are whole numbers when they read as such, else
// the book's own text (so a row never loses what the ERP holds); both are null when absent.
struct AuditRow
{
    QString idMaster = {};
    int id = 0; // running number of the examined record within the run
    QString chaveAcesso = {};
    QVariant numero = {};
    QVariant serie = {};
    QString cpfCnpj = {};
    QDate dataEmissao = {};
    double valorTotal = 0;        // the book's total ("Total")
    double valorTotalXml = 0;     // the document's total ("Total Esperado")
    QVariant nfeStatus = {};      // never filled
    QString divergencia = {};     // "Notas Faltantes": who is missing the note
    QString inconsistencias = {}; // "Divergências": the differences, each ending in ";"

    bool operator==(const AuditRow &) const = default;
};

// The footer of a list.
struct Totais
{
    int registros = 0;
    double valorTotal = 0;
    double valorTotalXml = 0;
};

// The fields of a list, in the grid's order, with their captions.
enum class Campo {
    CpfCnpj,
    Numero,
    Serie,
    DataEmissao,
    ValorTotal,
    ValorTotalXml,
    NfeStatus,
    ChaveAcesso,
    Divergencia,
    Inconsistencias,
};

struct Coluna
{
    Campo campo;
    QString titulo; // the grid's caption
    QString nome;   // the list's field name (XML export, item model role names)
};

QVector<Coluna> colunas(Lista lista);

// The caption of a list's page: "Notas", "Notas Faltantes", "Divergências".
QString tituloLista(Lista lista);

// A field's value as the grid shows it: dates "dd/MM/yyyy", amounts "##,##0.00" with the
// Brazilian separators.
QString textoCampo(const AuditRow &row, Campo campo);
// The raw value: int, double, QDate or QString; null when absent.
QVariant valorCampo(const AuditRow &row, Campo campo);
bool campoNumerico(Campo campo);

// "##,##0.00" as a Brazilian installation shows it: 1.234,56.
QString formatarValor(double value);

Totais somarTotais(const QVector<AuditRow> &rows);

} // namespace audit
