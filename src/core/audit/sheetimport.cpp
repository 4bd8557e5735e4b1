/*
 * Reads the first sheet of a workbook row by row, turns the configured columns of each row into
 * typed values and writes them to TABTEMPIMPORTACAOEXCEL under one IDMASTER.
 * ImportarPlanilhaAuditoria checks the configuration, runs importRows and, on failure, deletes the
 * rows already written for that IDMASTER. importRows drives the workbook's readRows callback, with
 * RowConverter validating each field. Rows collect in a buffer that insertRows writes every 1024
 * rows and once more at the end. Reading stops with an error at the first bad value, at data after
 * a run of blank issuer cells, or at data on the row limit.
 */
#include "audit/sheetimport.h"

#include "audit/spreadsheet.h"
#include "common/textutil.h"
#include "companies/cnpj.h"

#include <QLocale>
#include <QRegularExpression>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace audit {

namespace {

// Rows go to the database in blocks: one round trip per block instead of one per row.
constexpr int BLOCK_ROWS = 64;
// listRows names at most this many rows and then reports how many more there were.
constexpr int MAX_LISTED_ROWS = 20;

// One row as it goes to the database. The QVariant fields stay null for blank cells and for
// unconfigured optional columns.
struct ImportRow
{
    int id = 0;
    QVariant chave;
    QVariant numero;
    QVariant serie;
    QString cpfCnpj;
    QVariant dataEmissao;
    QVariant valorTotal;
};

// Positions of the fields in the cells readRows() hands out.
enum Field { Emitente, Numero, Serie, Valor, Data, Chave, FieldCount };

// Indexed by Field, so the order must match the enum.
const char16_t *const FIELD_NAMES[]
    = {u"CNPJ Emitente", u"Número", u"Série", u"Valor Total", u"Data Emissão", u"Ch. Acesso"};

// Builds one EXECUTE BLOCK statement that inserts the given number of rows: a shared M for
// IDMASTER, then seven parameters per row. The '?' placeholders bind by position, so each row's
// order (I, K, N, S, C, D, V) must match the order in which insertRows adds values. 64 rows take
// 449 parameters.
QString blockSql(int rows)
{
    QString declare = u"M VARCHAR(30) = ?"_s;
    QString body;
    for (int i = 0; i < rows; ++i) {
        const QString n = QString::number(i);
        declare += u", I%1 INTEGER = ?, K%1 VARCHAR(44) = ?, N%1 INTEGER = ?, S%1 INTEGER = ?, "
                   u"C%1 VARCHAR(14) = ?, D%1 DATE = ?, V%1 DOUBLE PRECISION = ?"_s.arg(n);
        body += u"INSERT INTO TABTEMPIMPORTACAOEXCEL (IDMASTER, ID, CHAVEACESSO, NUMERO, SERIE, "
                u"CPFCNPJ, DATAEMISSAO, VALORTOTAL) VALUES (:M, :I%1, :K%1, :N%1, :S%1, :C%1, "
                u":D%1, :V%1);\n"_s.arg(n);
    }
    return u"EXECUTE BLOCK ("_s + declare + u") AS BEGIN\n"_s + body + u"END"_s;
}

const QString SINGLE_INSERT
    = u"INSERT INTO TABTEMPIMPORTACAOEXCEL (IDMASTER, ID, CHAVEACESSO, NUMERO, SERIE, CPFCNPJ, "
      u"DATAEMISSAO, VALORTOTAL) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"_s;

// Sends whole blocks of BLOCK_ROWS while that many rows remain, and the rest one by one: 150 rows
// go as two blocks and 22 single inserts. It stops at the first failure, leaving earlier rows in
// the table.
Result<> insertRows(db::Database &db, const QString &idMaster, const QVector<ImportRow> &rows)
{
    const auto add = [](QVariantList &params, const ImportRow &r) {
        params << r.id << r.chave << r.numero << r.serie << r.cpfCnpj << r.dataEmissao
               << r.valorTotal;
    };
    qsizetype at = 0;
    if (rows.size() >= BLOCK_ROWS) {
        // The static local is built on first use and reused, since the block size never changes.
        static const QString block = blockSql(BLOCK_ROWS);
        for (; at + BLOCK_ROWS <= rows.size(); at += BLOCK_ROWS) {
            QVariantList params{idMaster};
            for (qsizetype i = at; i < at + BLOCK_ROWS; ++i)
                add(params, rows.at(i));
            if (auto done = db.exec(block, params); !done)
                return fail(done.error());
        }
    }
    for (; at < rows.size(); ++at) {
        QVariantList params{idMaster};
        add(params, rows.at(at));
        if (auto done = db.exec(SINGLE_INSERT, params); !done)
            return fail(done.error());
    }
    return {};
}

// Converts one cell per field into the stored value, or into an error naming the sheet, row,
// column letters and field. m_columns is indexed by Field.
class RowConverter
{
public:
    RowConverter(QString sheet, const QVector<int> &columns)
        : m_sheet(std::move(sheet))
        , m_columns(columns)
    {}

    QString where(int row, Field field) const
    {
        return u"Planilha \"%1\", linha %2, coluna %3 (%4)"_s.arg(m_sheet)
            .arg(row)
            .arg(columnLetters(m_columns.at(field)), QString::fromUtf16(FIELD_NAMES[field]));
    }

    // A number cell that is not a date must be a non-negative whole number under 1e15. Its digits
    // come from the value, unless the shown text is all digits and no shorter; then that text
    // keeps the zeros its format added. Only numbers go through restoreZeros, and every result is
    // unmasked and cut to TEMP_CPFCNPJ_SIZE.
    Result<QString> emitente(int row, const SheetCell &cell) const
    {
        QString text = cell.text.trimmed();
        if (cell.kind == SheetCell::Kind::Number && !cell.date.isValid()) {
            if (cell.value < 0 || cell.value != std::floor(cell.value) || cell.value >= 1e15)
                return fail(where(row, Emitente) + u": \""_s + cell.text
                            + u"\" não é um CPF ou CNPJ."_s);
            const QString digits = QString::number(static_cast<qint64>(cell.value));
            // The format may have kept the leading zeros already ("00000000000000").
            if (!common::isDigits(text) || text.size() < digits.size())
                text = digits;
            text = restoreZeros(text);
        }
        return unmasked(text).left(TEMP_CPFCNPJ_SIZE);
    }

    // Accepts a non-negative whole-number cell up to INT_MAX, or text of plain digits with
    // optional '.' thousands groups: "1.234" gives 1234. A blank cell gives null. Dates,
    // negatives, fractions and anything else fail.
    Result<QVariant> inteiro(int row, Field field, const SheetCell &cell) const
    {
        if (cell.isBlank())
            return QVariant();
        if (cell.kind == SheetCell::Kind::Number && !cell.date.isValid()) {
            if (cell.value >= 0 && cell.value == std::floor(cell.value)
                && cell.value <= std::numeric_limits<int>::max())
                return QVariant(static_cast<int>(cell.value));
        } else if (cell.kind == SheetCell::Kind::Text) {
            QString text = cell.text.trimmed();
            static const QRegularExpression grouped(u"^\\d{1,3}(\\.\\d{3})+$"_s);
            if (grouped.match(text).hasMatch())
                text.remove(u'.');
            bool ok = false;
            const int value = text.toInt(&ok);
            if (ok && value >= 0 && common::isDigits(text))
                return QVariant(value);
        }
        return fail(where(row, field) + u": \""_s + cell.text + u"\" não é um número inteiro."_s);
    }

    // Number cells pass unchanged, and date cells fail. Text may wrap the amount in parentheses
    // for a negative and may carry "R$". It is read in the Brazilian locale first and then in the
    // C locale, so "(R$ 1.234,56)" gives -1234.56.
    Result<QVariant> valor(int row, const SheetCell &cell) const
    {
        if (cell.isBlank())
            return QVariant();
        if (cell.kind == SheetCell::Kind::Number && !cell.date.isValid())
            return QVariant(cell.value);
        if (cell.kind == SheetCell::Kind::Text) {
            QString text = cell.text.trimmed();
            bool negative = false;
            if (text.startsWith(u'(') && text.endsWith(u')')) {
                negative = true;
                text = text.mid(1, text.size() - 2).trimmed();
            }
            text.remove(u"R$"_s);
            text = text.trimmed();
            static const QLocale brazil(QLocale::Portuguese, QLocale::Brazil);
            bool ok = false;
            double value = brazil.toDouble(text, &ok);
            if (!ok)
                value = QLocale::c().toDouble(text, &ok);
            if (ok && std::isfinite(value))
                return QVariant(negative ? -value : value);
        }
        return fail(where(row, Valor) + u": \""_s + cell.text + u"\" não é um valor."_s);
    }

    // Only a number cell the workbook reads as a date is taken as a date. For text, only the first
    // space-separated word is kept, so a time after the date is ignored, and the formats are tried
    // in order.
    Result<QVariant> data(int row, const SheetCell &cell) const
    {
        if (cell.isBlank())
            return QVariant();
        if (cell.kind == SheetCell::Kind::Number && cell.date.isValid())
            return QVariant(cell.date);
        if (cell.kind == SheetCell::Kind::Text) {
            const QString text = cell.text.trimmed().section(u' ', 0, 0);
            for (const QString &format : {u"dd/MM/yyyy"_s,
                                          u"d/M/yyyy"_s,
                                          u"yyyy-MM-dd"_s,
                                          u"dd-MM-yyyy"_s,
                                          u"dd.MM.yyyy"_s,
                                          u"dd/MM/yy"_s,
                                          u"d/M/yy"_s}) {
                QDate date = QDate::fromString(text, format);
                if (date.isValid()) {
                    // Two-digit years are of this century, as Excel reads them up to 2029.
                    if (format.endsWith(u"yy"_s) && !format.endsWith(u"yyyy"_s)
                        && date.year() < 1930)
                        date = date.addYears(100);
                    return QVariant(date);
                }
            }
        }
        return fail(where(row, Data) + u": \""_s + cell.text + u"\" não é uma data."_s);
    }

    // Any number cell fails, whether or not digits were lost. Text is trimmed and cut to
    // TEMP_CHAVEACESSO_SIZE.
    Result<QVariant> chave(int row, const SheetCell &cell) const
    {
        if (cell.isBlank())
            return QVariant();
        if (cell.kind == SheetCell::Kind::Number)
            return fail(where(row, Chave) + u": a chave de acesso está gravada como número (\""_s
                        + cell.text
                        + u"\") e perdeu dígitos; formate a coluna como Texto e digite as chaves "
                          u"de novo."_s);
        return QVariant(cell.text.trimmed().left(TEMP_CHAVEACESSO_SIZE));
    }

private:
    // A CPF or CNPJ typed as a number loses its leading zeros; they are put back when the check
    // digits say which of the two it is.
    static QString restoreZeros(const QString &digits)
    {
        // Fourteen or more digits are kept as they are. A shorter run is padded as a CNPJ and,
        // when eleven digits or fewer, also as a CPF. The padding is used only when exactly one of
        // the two validates; otherwise the digits stay as they came. Twelve or thirteen digits can
        // only become a CNPJ.
        if (digits.size() >= 14)
            return digits;
        const QString asCnpj = digits.rightJustified(14, u'0');
        const QString asCpf = digits.size() <= 11 ? digits.rightJustified(11, u'0') : QString();
        const bool cnpj = companies::ValidarCNPJ(asCnpj).isValid();
        const bool cpf = !asCpf.isEmpty() && companies::cpfValido(asCpf);
        if (cnpj && !cpf)
            return asCnpj;
        if (cpf && !cnpj)
            return asCpf;
        return digits;
    }

    // "12.345.678/0001-95" and "123.456.789-09" are the same CPF/CNPJ as their digits.
    static QString unmasked(const QString &text)
    {
        // Drops '.', '/', '-' and spaces, but keeps the result only when it is exactly 11 or 14
        // digits; any other text comes back unchanged.
        QString digits = text;
        digits.remove(u'.');
        digits.remove(u'/');
        digits.remove(u'-');
        digits.remove(u' ');
        if (common::isDigits(digits) && (digits.size() == 14 || digits.size() == 11))
            return digits;
        return text;
    }

    QString m_sheet;
    QVector<int> m_columns;
};

// Joins up to MAX_LISTED_ROWS row numbers with commas and adds the count of the rest, so 25 rows
// list 20 and then 5 more.
QString listRows(const QVector<int> &rows)
{
    QStringList parts;
    for (int i = 0; i < rows.size() && i < MAX_LISTED_ROWS; ++i)
        parts << QString::number(rows.at(i));
    QString text = parts.join(u", "_s);
    if (rows.size() > MAX_LISTED_ROWS)
        text += u" e outras %1"_s.arg(rows.size() - MAX_LISTED_ROWS);
    return text;
}

// True when the merged range covers the column in some row of [firstRow, lastRow] and spans more
// than one cell. One-cell ranges never match.
bool intersects(const MergedRange &m, int firstRow, int lastRow, int column)
{
    return m.lastRow >= firstRow && m.firstRow <= lastRow && m.firstColumn <= column
           && m.lastColumn >= column && (m.lastRow > m.firstRow || m.lastColumn > m.firstColumn);
}

Result<ImportacaoPlanilha> importRows(db::Database &db,
                                      const PlanilhaConfig &config,
                                      const QString &idMaster,
                                      const common::Progress &progress)
{
    auto workbook = openWorkbook(config.arquivo);
    if (!workbook)
        return fail(workbook.error());
    ImportacaoPlanilha summary;
    summary.idMaster = idMaster;
    summary.planilha = (*workbook)->firstSheet();

    const QVector<int> columns{config.colCnpjEmitente,
                               config.colNumero,
                               config.colSerie,
                               config.colValorTotal,
                               config.colDataEmissao,
                               config.colChaveAcesso};
    const RowConverter convert(summary.planilha, columns);

    QVector<ImportRow> pending;
    QVector<int> blanks; // blank issuer rows not yet known to lie inside the data
    QVector<int> unreadable;
    QString error;
    int next = config.linhaInicial; // the next row the reading looks at
    // Counts blank issuer rows since the last row with data; reaching linhasEmBrancoParaFim sets
    // ended.
    int consecutive = 0;
    bool ended = false;
    int id = 1;

    // Counts rows from..to as blank. blanks keeps at most 100000 of them, and counting stops as
    // soon as ended is set.
    const auto blankRows = [&](int from, int to) {
        for (int r = from; r <= to && !ended; ++r) {
            if (blanks.size() < 100000)
                blanks.append(r);
            if (++consecutive >= config.linhasEmBrancoParaFim)
                ended = true;
        }
    };

    auto read = (*workbook)->readRows(columns, [&](int row, const QVector<SheetCell> &cells) {
        // Rows above linhaInicial are skipped without touching the blank count.
        if (row < config.linhaInicial)
            return true;
        const bool issuerBlank = cells.at(Emitente).isBlank();
        // readRows may jump over rows it has nothing for. The gap counts as blank, but only up to
        // the row before limiteLinhas. For example, with data at 10 and next at 11, a call for row
        // 15 counts rows 11 to 14 as blank.
        if (!ended && row > next)
            blankRows(next, qMin(row - 1, config.limiteLinhas - 1));
        next = row + 1;
        if (issuerBlank) {
            // A blank issuer at or past the limit is neither counted nor treated as an error.
            if (!ended && row < config.limiteLinhas)
                blankRows(row, row);
            return true;
        }
        // Data after the blank run that ended the table stops the import with an error instead of
        // being left out.
        if (ended) {
            error = u"Planilha \"%1\": há dados na linha %2, depois de %3 linhas seguidas sem o "
                    u"CNPJ do emitente (a importação pararia antes deles). Retire as linhas em "
                    u"branco do meio dos dados."_s.arg(summary.planilha)
                        .arg(row)
                        .arg(config.linhasEmBrancoParaFim);
            return false;
        }
        if (row >= config.limiteLinhas) {
            error = u"Planilha \"%1\": há dados até a linha %2, o limite da planilha; a importação "
                    u"lê no máximo até a linha %3. Divida os dados em mais de um arquivo."_s
                        .arg(summary.planilha)
                        .arg(row)
                        .arg(config.limiteLinhas - 1);
            return false;
        }
        // Data arrived, so the pending blank rows lie inside the data. They move to the summary
        // (at most 1000), and the blank run restarts.
        consecutive = 0;
        for (int r : std::as_const(blanks)) {
            if (summary.linhasEmBranco.size() < 1000)
                summary.linhasEmBranco.append(r);
        }
        blanks.clear();

        for (int f = 0; f < FieldCount; ++f) {
            // If any configured column could not be read, the row goes on the unreadable list and
            // is skipped without using an id. All such rows are reported together after reading.
            if (columns.at(f) > 0 && cells.at(f).kind == SheetCell::Kind::Unreadable) {
                unreadable.append(row);
                return true;
            }
        }
        ImportRow out;
        out.id = id;
        auto emitente = convert.emitente(row, cells.at(Emitente));
        auto numero = convert.inteiro(row, Numero, cells.at(Numero));
        auto serie = convert.inteiro(row, Serie, cells.at(Serie));
        auto valor = convert.valor(row, cells.at(Valor));
        // Date and key are read only when their columns are configured; otherwise they stay null.
        Result<QVariant> data = QVariant();
        if (config.colDataEmissao > 0)
            data = convert.data(row, cells.at(Data));
        Result<QVariant> chave = QVariant();
        if (config.colChaveAcesso > 0)
            chave = convert.chave(row, cells.at(Chave));
        // The first failing field, in Field order, stops the whole reading with its message.
        for (const QString *problem : {emitente ? nullptr : &emitente.error(),
                                       numero ? nullptr : &numero.error(),
                                       serie ? nullptr : &serie.error(),
                                       valor ? nullptr : &valor.error(),
                                       data ? nullptr : &data.error(),
                                       chave ? nullptr : &chave.error()}) {
            if (problem) {
                error = *problem;
                return false;
            }
        }
        out.cpfCnpj = *emitente;
        out.numero = *numero;
        out.serie = *serie;
        out.valorTotal = *valor;
        out.dataEmissao = *data;
        out.chave = *chave;
        pending.append(out);
        ++id;
        summary.ultimaLinha = row;
        // Each time 1024 rows are buffered they are written. Cancellation is then checked and
        // progress reported with the count so far.
        if (pending.size() >= BLOCK_ROWS * 16) {
            if (auto inserted = insertRows(db, idMaster, pending); !inserted) {
                error = inserted.error();
                return false;
            }
            pending.clear();
            if (progress.isCancelled()) {
                error = u"Importação cancelada."_s;
                return false;
            }
            progress.advance(id - 1, 0);
        }
        return true;
    });
    // After reading, errors are checked in this order: the workbook's own, the callback's,
    // unreadable formula cells, no rows at all, and merged cells. The buffered rest is written
    // only if none occurs, and rows flushed earlier are removed by ImportarPlanilhaAuditoria.
    if (!read)
        return fail(read.error());
    if (!error.isEmpty())
        return fail(error);
    if (!unreadable.isEmpty())
        return fail(
            u"Planilha \"%1\": não é possível ler deste arquivo o valor de células com "
            u"fórmula (linhas %2). Salve a planilha como .xlsx no Excel (ou copie e cole essas "
            u"colunas como valores) e importe de novo."_s.arg(summary.planilha,
                                                              listRows(unreadable)));
    // id still at 1 means no row was buffered. The message lists the sheet names when the workbook
    // has more than one.
    if (id == 1) {
        const QStringList names = (*workbook)->sheetNames();
        return fail(
            u"Nenhuma linha com o CNPJ do emitente na coluna %1 da planilha \"%2\" a partir "
            u"da linha %3. Os dados são lidos da primeira planilha da pasta%4."_s
                .arg(columnLetters(config.colCnpjEmitente), summary.planilha)
                .arg(config.linhaInicial)
                .arg(names.size() > 1 ? u" (esta tem: "_s + names.join(u", "_s) + u')' : QString()));
    }
    // Merged ranges are checked only after reading, against the rows from linhaInicial to the last
    // data row in each configured column.
    for (const MergedRange &m : (*workbook)->mergedRanges()) {
        for (int f = 0; f < FieldCount; ++f) {
            if (columns.at(f) > 0
                && intersects(m, config.linhaInicial, summary.ultimaLinha, columns.at(f))) {
                return fail(u"Planilha \"%1\": há células mescladas em %2%3:%4%5, na área dos "
                            u"dados. Desfaça a mesclagem e repita o valor em cada linha."_s
                                .arg(summary.planilha, columnLetters(m.firstColumn))
                                .arg(m.firstRow)
                                .arg(columnLetters(m.lastColumn))
                                .arg(m.lastRow));
            }
        }
    }
    if (auto inserted = insertRows(db, idMaster, pending); !inserted)
        return fail(inserted.error());
    summary.linhasImportadas = id - 1;
    return summary;
}

} // namespace

// Returns the positive integer in the trimmed text, or 0 for anything else, including zero and
// negatives.
int numeroDaCaixa(const QString &text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    return ok && value > 0 ? value : 0;
}

// Returns the message for the first missing required setting, checked in the order linhaInicial,
// colCnpjEmitente, colNumero, colSerie, colValorTotal. The date and key columns are optional and
// not checked.
std::optional<QString> configuracaoIncompleta(const PlanilhaConfig &config)
{
    if (config.linhaInicial <= 0)
        return u"Informe a LINHA onde iniciam as informações do seu arquivo Excel(Não considerar "
               u"cabeçalho)."_s;
    if (config.colCnpjEmitente <= 0)
        return u"Informe a COLUNA que contenha as informações do CNPJ do Emitente."_s;
    if (config.colNumero <= 0)
        return u"Informe a COLUNA que contenha as informações do Número do documento."_s;
    if (config.colSerie <= 0)
        return u"Informe a COLUNA que contenha as informações da Série do documento."_s;
    if (config.colValorTotal <= 0)
        return u"Informe a COLUNA que contenha as informações do Valor Total do documento."_s;
    return std::nullopt;
}

Result<ImportacaoPlanilha> ImportarPlanilhaAuditoria(db::Database &db,
                                                     const PlanilhaConfig &config,
                                                     const QString &idMaster,
                                                     const common::Progress &progress)
{
    // Every failure message gets the same heading, separated from the cause by two carriage
    // returns.
    const auto failure = [](const QString &cause) {
        return fail(u"Erro ao Importar Arquivo Excel\r\r"_s + cause);
    };
    if (auto missing = configuracaoIncompleta(config))
        return failure(*missing);
    if (idMaster.isEmpty())
        return failure(u"Identificador da importação em branco."_s);
    auto imported = importRows(db, config, idMaster, progress);
    if (imported)
        return imported;
    // Whatever part of the sheet went in goes out again.
    if (auto cleaned = db.exec(u"DELETE FROM TABTEMPIMPORTACAOEXCEL WHERE IDMASTER = ?"_s,
                               {idMaster});
        !cleaned)
        return failure(imported.error() + u"\r"_s + cleaned.error());
    // Reached only when the cleanup succeeded; a failed cleanup returns both messages, the
    // import's first.
    return failure(imported.error());
}

} // namespace audit
