/*
 * Turns audit result lists into one file, in the format given by the path's extension. write()
 * picks the format, then toXlsx, toXml, toText or toHtml builds the whole file in memory from a
 * list of Parts, and common::writeFileAtomic stores it. Each builder walks every Part the same
 * way: the list's columns from colunas(), a line of captions, one line per row, and a footer from
 * somarTotais(). The grid export passes one Part and the headless export the three lists of an
 * AuditResult.
 */
#include "audit/auditexport.h"

#include "audit/auditoria.h"
#include "common/atomicfile.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QXmlStreamWriter>

#include <xlsxwriter.h>

using namespace Qt::StringLiterals;

namespace audit {

namespace {

QString registrosText(const Totais &t)
{
    return u"Registros: %1"_s.arg(t.registros);
}

// The footer under a column: the record count under the first one, sums under the amounts.
QString footerText(const Coluna &c, const Totais &t, bool first)
{
    if (c.campo == Campo::ValorTotal)
        return formatarValor(t.valorTotal);
    if (c.campo == Campo::ValorTotalXml)
        return formatarValor(t.valorTotalXml);
    return first ? registrosText(t) : QString();
}

// The lists a file holds: one from a grid, the three of a run from the headless command.
struct Part
{
    Lista lista;
    const QVector<AuditRow> *rows;
};

QByteArray toText(const QVector<Part> &parts)
{
    // Tab-separated, so that a field never splits; UTF-8 with its mark so spreadsheet programs
    // and Windows editors read the accents.
    const auto clean = [](QString text) {
        text.replace(u'\t', u' ');
        text.replace(u'\r', u' ');
        text.replace(u'\n', u' ');
        return text;
    };
    QString out;
    for (const Part &part : parts) {
        const QVector<Coluna> cols = colunas(part.lista);
        const Totais totais = somarTotais(*part.rows);
        // With several lists, each block opens with its list's title, and every block after the
        // first gets an empty line before it. A single list starts straight at the captions.
        if (parts.size() > 1)
            out += (out.isEmpty() ? QString() : u"\r\n"_s) + tituloLista(part.lista) + u"\r\n"_s;
        QStringList line;
        for (const Coluna &c : cols)
            line << c.titulo;
        out += line.join(u'\t') + u"\r\n"_s;
        for (const AuditRow &row : *part.rows) {
            line.clear();
            for (const Coluna &c : cols)
                line << clean(textoCampo(row, c.campo));
            out += line.join(u'\t') + u"\r\n"_s;
        }
        line.clear();
        for (int i = 0; i < cols.size(); ++i)
            line << footerText(cols.at(i), totais, i == 0);
        out += line.join(u'\t') + u"\r\n"_s;
    }
    // The byte order mark goes in front of the UTF-8 bytes; every line, footer included, ends in
    // CRLF.
    return "\xEF\xBB\xBF" + out.toUtf8();
}

QByteArray toHtml(const QVector<Part> &parts)
{
    // The page is titled with the list's name for one list and "Auditoria" for several. Every text
    // that reaches the page, captions and values included, is escaped.
    const QString title = parts.size() > 1 ? u"Auditoria"_s : tituloLista(parts.first().lista);
    QString out = u"<!DOCTYPE html>\n<html lang=\"pt-BR\">\n<head>\n<meta charset=\"utf-8\">\n"
                  u"<title>"_s
                  + title.toHtmlEscaped()
                  + u"</title>\n<style>\n"
                    u"body{font-family:sans-serif;font-size:10pt}\n"
                    u"table{border-collapse:collapse;margin-bottom:2em}\n"
                    u"th,td{border:1px solid #999;padding:2px 6px;white-space:nowrap}\n"
                    u"th{background:#ddd}\n"
                    u"td.n{text-align:right}\n"
                    u"tfoot td{font-weight:bold;background:#eee}\n"
                    u"</style>\n</head>\n<body>\n"_s;
    for (const Part &part : parts) {
        const QVector<Coluna> cols = colunas(part.lista);
        const Totais totais = somarTotais(*part.rows);
        out += u"<h1>"_s + tituloLista(part.lista).toHtmlEscaped()
               + u"</h1>\n<table>\n<thead><tr>"_s;
        for (const Coluna &c : cols)
            out += u"<th>"_s + c.titulo.toHtmlEscaped() + u"</th>"_s;
        out += u"</tr></thead>\n<tbody>\n"_s;
        for (const AuditRow &row : *part.rows) {
            out += u"<tr>"_s;
            for (const Coluna &c : cols) {
                // Numeric columns get class n, which the style sheet aligns right; the footer
                // cells follow the same rule, so the sums line up under their column.
                out += campoNumerico(c.campo) ? u"<td class=\"n\">"_s : u"<td>"_s;
                out += textoCampo(row, c.campo).toHtmlEscaped() + u"</td>"_s;
            }
            out += u"</tr>\n"_s;
        }
        out += u"</tbody>\n<tfoot><tr>"_s;
        for (int i = 0; i < cols.size(); ++i) {
            out += campoNumerico(cols.at(i).campo) ? u"<td class=\"n\">"_s : u"<td>"_s;
            out += footerText(cols.at(i), totais, i == 0).toHtmlEscaped() + u"</td>"_s;
        }
        out += u"</tr></tfoot>\n</table>\n"_s;
    }
    out += u"</body>\n</html>\n"_s;
    return out.toUtf8();
}

QByteArray toXml(const QVector<Part> &parts)
{
    QByteArray out;
    QXmlStreamWriter xml(&out);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement(u"Auditoria"_s);
    for (const Part &part : parts) {
        // An attribute must be written before any child element of Auditoria, so IDMaster is taken
        // here, before the lists, from the first row of the first non-empty list. When every list
        // is empty the root gets no IDMaster.
        if (!part.rows->isEmpty()) {
            xml.writeAttribute(u"IDMaster"_s, part.rows->first().idMaster);
            break;
        }
    }
    // Plain values (ISO dates, "." decimals), so that other programs read them back exactly.
    for (const Part &part : parts) {
        const QVector<Coluna> cols = colunas(part.lista);
        const Totais totais = somarTotais(*part.rows);
        xml.writeStartElement(u"Lista"_s);
        xml.writeAttribute(u"nome"_s, tituloLista(part.lista));
        for (const AuditRow &row : *part.rows) {
            xml.writeStartElement(u"Registro"_s);
            xml.writeAttribute(u"ID"_s, QString::number(row.id));
            for (const Coluna &c : cols) {
                const QVariant value = valorCampo(row, c.campo);
                QString text;
                if (value.typeId() == QMetaType::QDate)
                    text = value.toDate().toString(Qt::ISODate);
                else if (value.typeId() == QMetaType::Double)
                    text = QString::number(value.toDouble(), 'f', 2);
                else if (!value.isNull())
                    text = value.toString();
                // Every column is written, a null value as an empty element, so each Registro has
                // the same children in the same order. Element names come from Coluna::nome.
                xml.writeTextElement(c.nome, text);
            }
            xml.writeEndElement();
        }
        xml.writeStartElement(u"Totais"_s);
        xml.writeAttribute(u"registros"_s, QString::number(totais.registros));
        xml.writeAttribute(u"valorTotal"_s, QString::number(totais.valorTotal, 'f', 2));
        // The attribute names match the columns' field names, ValorTotalXML included.
        xml.writeAttribute(u"ValorTotalXML"_s, QString::number(totais.valorTotalXml, 'f', 2));
        xml.writeEndElement();
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndDocument();
    return out;
}

// Writes one list as one worksheet: captions in row 0, the rows from row 1, and the footer right
// after the last row, so three rows put the footer in row 4. formats must be in the order header,
// money, bold money, date, footer, as toXlsx builds them.
void writeSheet(lxw_workbook *book, const Part &part, lxw_format *const formats[5])
{
    lxw_format *header = formats[0];
    lxw_format *money = formats[1];
    lxw_format *moneyBold = formats[2];
    lxw_format *date = formats[3];
    lxw_format *footer = formats[4];
    // Sheet names are cut at 31 characters.
    lxw_worksheet *sheet
        = workbook_add_worksheet(book, tituloLista(part.lista).left(31).toUtf8().constData());
    const QVector<Coluna> cols = colunas(part.lista);
    for (int c = 0; c < cols.size(); ++c) {
        const Campo campo = cols.at(c).campo;
        // Wider columns for the long key and the inconsistency text, 18 for CPF/CNPJ and for who
        // is missing the note, 13 for every other column.
        const double width = campo == Campo::ChaveAcesso       ? 48
                             : campo == Campo::Inconsistencias ? 60
                             : campo == Campo::CpfCnpj         ? 18
                             : campo == Campo::Divergencia     ? 18
                                                               : 13;
        const auto col = static_cast<lxw_col_t>(c);
        worksheet_set_column(sheet, col, col, width, nullptr);
        worksheet_write_string(sheet, 0, col, cols.at(c).titulo.toUtf8().constData(), header);
    }
    lxw_row_t r = 1;
    for (const AuditRow &row : *part.rows) {
        for (int c = 0; c < cols.size(); ++c) {
            const auto col = static_cast<lxw_col_t>(c);
            const QVariant value = valorCampo(row, cols.at(c).campo);
            // A null value leaves the cell empty: an absent date, number or series.
            if (value.isNull())
                continue;
            switch (value.typeId()) {
            case QMetaType::Double:
                worksheet_write_number(sheet, r, col, value.toDouble(), money);
                break;
            // Whole numbers go in as plain numbers with no format, so a number or series shows no
            // decimals. A number or series kept as text reaches the default branch and stays a
            // string.
            case QMetaType::Int:
            case QMetaType::LongLong:
                worksheet_write_number(sheet, r, col, value.toDouble(), nullptr);
                break;
            case QMetaType::QDate: {
                const QDate d = value.toDate();
                // Only the date is kept; the time parts are zero, and the cell shows through the
                // dd/mm/yyyy format.
                lxw_datetime when{d.year(), d.month(), d.day(), 0, 0, 0};
                worksheet_write_datetime(sheet, r, col, &when, date);
                break;
            }
            default:
                // CNPJs and keys stay text: as numbers they would lose digits.
                worksheet_write_string(sheet, r, col, value.toString().toUtf8().constData(), nullptr);
                break;
            }
        }
        ++r;
    }
    const Totais totais = somarTotais(*part.rows);
    // Only the two amount columns and the first column get a footer cell; the others stay empty.
    // The sums go in as numbers, so the spreadsheet can still compute with them.
    for (int c = 0; c < cols.size(); ++c) {
        const auto col = static_cast<lxw_col_t>(c);
        const Campo campo = cols.at(c).campo;
        if (campo == Campo::ValorTotal)
            worksheet_write_number(sheet, r, col, totais.valorTotal, moneyBold);
        else if (campo == Campo::ValorTotalXml)
            worksheet_write_number(sheet, r, col, totais.valorTotalXml, moneyBold);
        else if (c == 0)
            worksheet_write_string(sheet, r, col, registrosText(totais).toUtf8().constData(), footer);
    }
}

// The workbook is written to a file, so it is built in a temporary folder, read back whole and
// returned; the folder is removed when dir leaves scope, after the read. A failure to create the
// folder or the workbook, to close it or to read it back returns a message and no content.
Result<QByteArray> toXlsx(const QVector<Part> &parts)
{
    QTemporaryDir dir;
    if (!dir.isValid())
        return fail(u"Não foi possível criar uma pasta temporária: "_s + dir.errorString());
    const QByteArray file = QFile::encodeName(dir.filePath(u"grade.xlsx"_s));
    QByteArray tmp = QFile::encodeName(dir.path());
    lxw_workbook_options options{};
    // Rows are written in order: the library keeps one row in memory, not the whole list.
    options.constant_memory = LXW_TRUE;
    // The library's own temporary files go in the same folder; tmp is a named variable so the
    // pointer handed over stays valid for the whole function.
    options.tmpdir = tmp.data();
    lxw_workbook *book = workbook_new_opt(file.constData(), &options);
    if (!book)
        return fail(u"Não foi possível criar a planilha."_s);
    lxw_format *header = workbook_add_format(book);
    format_set_bold(header);
    lxw_format *money = workbook_add_format(book);
    format_set_num_format(money, "#,##0.00");
    lxw_format *moneyBold = workbook_add_format(book);
    format_set_num_format(moneyBold, "#,##0.00");
    format_set_bold(moneyBold);
    lxw_format *date = workbook_add_format(book);
    format_set_num_format(date, "dd/mm/yyyy");
    lxw_format *footer = workbook_add_format(book);
    format_set_bold(footer);
    // writeSheet reads them by position, so this order must match the one it expects.
    lxw_format *const formats[5] = {header, money, moneyBold, date, footer};
    for (const Part &part : parts)
        writeSheet(book, part, formats);
    // Closing the workbook is what writes the file to disk; the book must not be used after this
    // call.
    if (const lxw_error error = workbook_close(book); error != LXW_NO_ERROR)
        return fail(u"Não foi possível gravar a planilha: "_s
                    + QString::fromUtf8(lxw_strerror(error)));
    QFile written(QString::fromLocal8Bit(file));
    if (!written.open(QIODevice::ReadOnly))
        return fail(u"Não foi possível ler a planilha gerada: "_s + written.errorString());
    return written.readAll();
}

// The format is chosen before any work, so an unknown extension fails with the file's name and
// nothing is built. Only the workbook builder can fail; its error and a failed write both get the
// same prefix, with \r before the message.
Result<> write(const QString &path, const QVector<Part> &parts)
{
    const auto format = formatoPorExtensao(path);
    if (!format)
        return fail(u"Tipo de arquivo não suportado para exportação: \"%1\". Use .xlsx, .xml, .txt "
                    u"ou .html."_s.arg(QFileInfo(path).fileName()));
    Result<QByteArray> content = QByteArray();
    switch (*format) {
    case FormatoExportacao::Xlsx:
        content = toXlsx(parts);
        break;
    case FormatoExportacao::Xml:
        content = toXml(parts);
        break;
    case FormatoExportacao::Txt:
        content = toText(parts);
        break;
    case FormatoExportacao::Html:
        content = toHtml(parts);
        break;
    }
    if (!content)
        return fail(u"Erro ao Exportar Dados:\r"_s + content.error());
    if (auto written = common::writeFileAtomic(path, *content); !written)
        return fail(u"Erro ao Exportar Dados:\r"_s + written.error());
    return {};
}

} // namespace

QString filtroExportacao()
{
    // The choices of the export, in the form the file dialog reads ("name (*.ext);;...").
    return u"Excel (*.xlsx);;XML (*.xml);;Arquivo Texto (*.txt);;Página Web (*.html)"_s;
}

// suffix() is what follows the last dot, lowered: "Lista.XLSX" gives Xlsx, "dados.tar.xml" gives
// Xml, and a name without a dot gives nullopt. Both .html and .htm mean HTML.
std::optional<FormatoExportacao> formatoPorExtensao(const QString &path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == u"xlsx"_s)
        return FormatoExportacao::Xlsx;
    if (suffix == u"xml"_s)
        return FormatoExportacao::Xml;
    if (suffix == u"txt"_s)
        return FormatoExportacao::Txt;
    if (suffix == u"html"_s || suffix == u"htm"_s)
        return FormatoExportacao::Html;
    return std::nullopt;
}

// An empty grid is refused with SEM_INFORMACOES and no file is written, unlike ExportarAuditoria,
// which also writes empty lists.
Result<> ExportarGradeAuditoria(const QString &path, Lista lista, const QVector<AuditRow> &rows)
{
    if (rows.isEmpty())
        return fail(QString::fromUtf16(SEM_INFORMACOES));
    return write(path, {{lista, &rows}});
}

// The Parts point into result, which outlives the call. The lists go in the order of the tab's
// pages, each as its own block, section or sheet.
Result<> ExportarAuditoria(const QString &path, const AuditResult &result)
{
    return write(path,
                 {{Lista::Notas, &result.notas},
                  {Lista::NotasFaltantes, &result.notasFaltantes},
                  {Lista::Divergencias, &result.divergencias}});
}

} // namespace audit
