#include "audit/auditoria.h"

#include "audit/comparison.h"
#include "common/textutil.h"
#include "db/helpers.h"

#include <QFileInfo>
#include <QHash>

#include <limits>

using namespace Qt::StringLiterals;

namespace audit {

namespace {

// The document number and series pair a document with a book entry as whole numbers on both
// passes: the ERP keeps them as text ("000123", "1"), the key list as an integer and a
// three-digit text ("001"). Text that is not a whole number pairs with nothing (and never
// reaches a conversion that could fail the statement).
QString wholeNumber(const QString &column)
{
    return u"(CASE WHEN TRIM(%1) SIMILAR TO '[0-9]{1,18}' THEN CAST(TRIM(%1) AS BIGINT) END)"_s.arg(
        column);
}

// The collected documents of the period: the key list rows that have a received summary.
QString documentFilter(const AuditRequest &r)
{
    return u"D.DATAEMISSAO BETWEEN ? AND ? AND L.CODIGOEMPRESA = ?"_s
           + (r.todasFiliais ? QString() : u" AND L.CODIGOFILIAL = ?"_s);
}

QVariantList documentParams(const AuditRequest &r)
{
    QVariantList p{r.dataInicio, r.dataFim, r.empresa};
    if (!r.todasFiliais)
        p << r.filial;
    return p;
}

QString keyListCompany(const AuditRequest &r, const QString &alias)
{
    return alias + u".CODIGOEMPRESA = ?"_s
           + (r.todasFiliais ? QString() : u" AND "_s + alias + u".CODIGOFILIAL = ?"_s);
}

QVariantList companyParams(const AuditRequest &r)
{
    QVariantList p{r.empresa};
    if (!r.todasFiliais)
        p << r.filial;
    return p;
}

const QString DOCUMENTS_FROM = u" FROM TABLISTACHAVEACESSO L"
                               u" INNER JOIN TABNFEDESTINADAS D ON D.CHAVEACESSO = L.CHAVEACESSO"_s;

// ERP entries: the joins of the book query. The fiscal-record detail only has to exist; joined,
// it would repeat an entry once per detail row.
QString erpFrom(const QString &n)
{
    return u" INNER JOIN TABPESSOAS P%1 ON P%1.CODIGO = ES%1.CODIGOPESSOA"
           u" INNER JOIN TABREGISTROFISCAL R%1 ON R%1.IDMASTER = ES%1.IDMASTER"
           u" INNER JOIN TABTIPODOCUMENTO DC%1 ON R%1.CODIGOTIPODOCUMENTOFISCAL = DC%1.CODIGO"_s.arg(
               n);
}

QString erpDetail(const QString &n)
{
    return u"EXISTS (SELECT 1 FROM TABREGISTROFISCALDETALHE RD%1 WHERE RD%1.IDMASTER = R%1.IDMASTER)"_s
        .arg(n);
}

QString erpColumns()
{
    return u"ES.IDMASTER AS REGISTRO, ES.NFECHAVEACESSO AS CHAVEACESSO, P.CNPJCPF AS CPFCNPJ, "
           u"ES.NUMERODOCUMENTOFISCAL AS NUMERO, R.DOCUMENTOFISCALSERIE AS SERIE, "
           u"ES.DATAEMISSAO AS DATAEMISSAO, ES.VALORTOTAL AS VALORTOTAL, ES.NFESTATUS AS NFESTATUS"_s;
}

const QString SHEET_COLUMNS
    = u"X.ID AS REGISTRO, X.CHAVEACESSO AS CHAVEACESSO, X.CPFCNPJ AS CPFCNPJ, X.NUMERO AS NUMERO, "
      u"X.SERIE AS SERIE, X.DATAEMISSAO AS DATAEMISSAO, X.VALORTOTAL AS VALORTOTAL, "
      u"X.NFESTATUS AS NFESTATUS"_s;

// How one kind of book is asked for: its entry by key and by issuer and number for the
// documents, and its entries whose key is not in the key list, each flagged with whether a
// document pairs with it by issuer and number.
struct Statement
{
    QString sql;
    QVariantList params;
};

struct Book
{
    QString missing;              // "Não Encontrado no:" for a document without an entry
    bool keyCheckByIssuer = true; // "Chave De Acesso Divergente;" for entries found by number
    bool compareDate = true;
    Statement byKey;
    Statement byIssuer;
    Statement withoutDocument;
};

Book erpBook(const AuditRequest &r)
{
    Book book;
    book.missing = QString::fromUtf16(FALTA_NORVANE);
    const QString company = u"ES.CODIGOEMPRESA = ?"_s
                            + (r.todasFiliais ? QString() : u" AND ES.CODIGOFILIAL = ?"_s);

    book.byKey.sql = u"SELECT L.CHAVEACESSO AS DOCUMENTO, "_s + erpColumns() + DOCUMENTS_FROM
                     + u" INNER JOIN TABENTRADASAIDA ES ON ES.NFECHAVEACESSO = L.CHAVEACESSO"_s
                     + erpFrom({}) + u" WHERE "_s + documentFilter(r) + u" AND "_s + company
                     + u" AND "_s + erpDetail({}) + u" ORDER BY 1, 2"_s;
    book.byKey.params = documentParams(r) + companyParams(r);

    book.byIssuer.sql
        = u"SELECT L.CHAVEACESSO AS DOCUMENTO, "_s + erpColumns() + DOCUMENTS_FROM
          + u" INNER JOIN TABPESSOAS P ON P.CNPJCPF = L.CNPJEMITENTE"
            u" INNER JOIN TABENTRADASAIDA ES ON ES.CODIGOPESSOA = P.CODIGO"
            u" INNER JOIN TABREGISTROFISCAL R ON R.IDMASTER = ES.IDMASTER"
            u" INNER JOIN TABTIPODOCUMENTO DC ON R.CODIGOTIPODOCUMENTOFISCAL = DC.CODIGO"
            u" WHERE "_s
          + documentFilter(r) + u" AND "_s + company + u" AND "_s + erpDetail({}) + u" AND "_s
          + wholeNumber(u"ES.NUMERODOCUMENTOFISCAL"_s) + u" = L.NUMERODOCUMENTO AND "_s
          + wholeNumber(u"R.DOCUMENTOFISCALSERIE"_s) + u" = "_s + wholeNumber(u"L.SERIE"_s)
          + u" AND NOT EXISTS (SELECT 1 FROM TABENTRADASAIDA ES2"_s + erpFrom(u"2"_s)
          + u" WHERE ES2.NFECHAVEACESSO = L.CHAVEACESSO AND ES2.CODIGOEMPRESA = ?"_s
          + (r.todasFiliais ? QString() : u" AND ES2.CODIGOFILIAL = ?"_s) + u" AND "_s
          + erpDetail(u"2"_s) + u") ORDER BY 1, 2"_s;
    book.byIssuer.params = documentParams(r) + companyParams(r) + companyParams(r);

    // NOT EXISTS, not NOT IN: a single key-list row without a key would make NOT IN unknown for
    // every entry and hide them all.
    book.withoutDocument.sql = u"SELECT DISTINCT "_s + erpColumns()
                               + u", CASE WHEN EXISTS (SELECT 1"_s + DOCUMENTS_FROM
                               + u" WHERE L.CNPJEMITENTE = P.CNPJCPF AND L.NUMERODOCUMENTO = "_s
                               + wholeNumber(u"ES.NUMERODOCUMENTOFISCAL"_s) + u" AND "_s
                               + wholeNumber(u"L.SERIE"_s) + u" = "_s
                               + wholeNumber(u"R.DOCUMENTOFISCALSERIE"_s) + u" AND "_s
                               + keyListCompany(r, u"L"_s)
                               + u") THEN 1 ELSE 0 END AS TEMDOCUMENTO"
                                 u" FROM TABENTRADASAIDA ES"_s
                               + erpFrom({}) + u" WHERE "_s + company
                               + u" AND DC.MODELOSINTEGRA = ? AND ES.TIPO = ? AND ES.EFETIVADA = ?"
                                 u" AND NOT EXISTS (SELECT 1 FROM TABLISTACHAVEACESSO K"
                                 u" WHERE K.CHAVEACESSO = ES.NFECHAVEACESSO)"
                                 u" AND ES.DATAEMISSAO BETWEEN ? AND ? AND "_s
                               + erpDetail({}) + u" ORDER BY 1"_s;
    book.withoutDocument.params = companyParams(r) + companyParams(r)
                                  + QVariantList{u"55"_s, u"E"_s, 1, r.dataInicio, r.dataFim};
    return book;
}

Book sheetBook(const AuditRequest &r, const QString &idMaster)
{
    Book book;
    book.missing = QString::fromUtf16(FALTA_EXCEL);
    book.keyCheckByIssuer = r.planilha.colChaveAcesso > 0;
    book.compareDate = r.planilha.colDataEmissao > 0;

    book.byKey.sql = u"SELECT L.CHAVEACESSO AS DOCUMENTO, "_s + SHEET_COLUMNS + DOCUMENTS_FROM
                     + u" INNER JOIN TABTEMPIMPORTACAOEXCEL X ON X.CHAVEACESSO = L.CHAVEACESSO"
                       u" WHERE "_s
                     + documentFilter(r) + u" AND X.IDMASTER = ? ORDER BY 1, 2"_s;
    book.byKey.params = documentParams(r) << idMaster;

    book.byIssuer.sql
        = u"SELECT L.CHAVEACESSO AS DOCUMENTO, "_s + SHEET_COLUMNS + DOCUMENTS_FROM
          + u" INNER JOIN TABTEMPIMPORTACAOEXCEL X ON X.CPFCNPJ = L.CNPJEMITENTE"
            u" AND X.NUMERO = L.NUMERODOCUMENTO WHERE "_s
          + documentFilter(r) + u" AND X.IDMASTER = ? AND X.SERIE = "_s + wholeNumber(u"L.SERIE"_s)
          + u" AND NOT EXISTS (SELECT 1 FROM TABTEMPIMPORTACAOEXCEL X2"
            u" WHERE X2.IDMASTER = ? AND X2.CHAVEACESSO = L.CHAVEACESSO) ORDER BY 1, 2"_s;
    book.byIssuer.params = documentParams(r) << idMaster << idMaster;

    // Rows without a key are not looked for in the key list.
    book.withoutDocument.sql
        = u"SELECT "_s + SHEET_COLUMNS + u", CASE WHEN EXISTS (SELECT 1"_s + DOCUMENTS_FROM
          + u" WHERE L.CNPJEMITENTE = X.CPFCNPJ AND L.NUMERODOCUMENTO = X.NUMERO AND "_s
          + wholeNumber(u"L.SERIE"_s) + u" = X.SERIE AND "_s + keyListCompany(r, u"L"_s)
          + u") THEN 1 ELSE 0 END AS TEMDOCUMENTO FROM TABTEMPIMPORTACAOEXCEL X"
            u" WHERE X.IDMASTER = ? AND X.CHAVEACESSO IS NOT NULL"
            u" AND NOT EXISTS (SELECT 1 FROM TABLISTACHAVEACESSO K"
            u" WHERE K.CHAVEACESSO = X.CHAVEACESSO) ORDER BY X.ID"_s;
    book.withoutDocument.params = companyParams(r) << idMaster;
    return book;
}

// A number or series for the lists: a whole number when it reads as one, else the book's text.
QVariant numberOrText(const QVariant &value)
{
    if (value.isNull())
        return {};
    if (const auto n = numeroInteiro(value)) {
        if (*n >= std::numeric_limits<int>::min() && *n <= std::numeric_limits<int>::max())
            return QVariant(static_cast<int>(*n));
        return QVariant(*n);
    }
    const QString text = value.toString().trimmed();
    return text.isEmpty() ? QVariant() : QVariant(text);
}

Lancamento entryAt(const db::Rows &rows, int r)
{
    Lancamento e;
    e.chave = rows.text(r, u"CHAVEACESSO"_s);
    e.cpfCnpj = rows.text(r, u"CPFCNPJ"_s);
    e.numero = rows.value(r, u"NUMERO"_s);
    e.serie = rows.value(r, u"SERIE"_s);
    e.dataEmissao = rows.value(r, u"DATAEMISSAO"_s).toDate();
    e.valorTotal = rows.value(r, u"VALORTOTAL"_s).toDouble();
    e.nfeStatus = rows.value(r, u"NFESTATUS"_s);
    return e;
}

// The first entry of each document, in the statement's order.
QHash<QString, Lancamento> firstByDocument(const db::Rows &rows)
{
    QHash<QString, Lancamento> out;
    out.reserve(rows.size());
    for (int r = 0; r < rows.size(); ++r) {
        const QString document = rows.text(r, u"DOCUMENTO"_s);
        if (!out.contains(document))
            out.insert(document, entryAt(rows, r));
    }
    return out;
}

AuditRow documentRow(const Documento &doc, int id, const QString &idMaster)
{
    AuditRow row;
    row.idMaster = idMaster;
    row.id = id;
    row.chaveAcesso = doc.chave;
    row.numero = numberOrText(doc.numero);
    row.serie = numberOrText(doc.serie);
    row.cpfCnpj = doc.cnpjEmitente;
    row.dataEmissao = doc.dataEmissao;
    row.valorTotalXml = doc.totalNota;
    return row;
}

AuditError failed(const QString &message)
{
    return {AuditError::Code::Failed, message};
}

AuditError cancelled()
{
    return {AuditError::Code::Cancelled, u"Auditoria cancelada."_s};
}

// Both passes for one book. Errors come back as the underlying text; the caller adds its prefix.
AuditOutcome<AuditResult> compare(db::Database &db,
                                  const AuditRequest &request,
                                  const Book &book,
                                  const QString &idMaster,
                                  const common::Progress &progress)
{
    AuditResult result;
    result.idMaster = idMaster;

    const QString documentsSql = u"SELECT DISTINCT L.CHAVEACESSO, L.NUMERODOCUMENTO, L.SERIE, "
                                 u"L.CNPJEMITENTE, D.TOTALNOTA, "
                                 u"D.DATAEMISSAO, L.SITUACAO, L.URL"_s
                                 + DOCUMENTS_FROM + u" WHERE "_s + documentFilter(request)
                                 + u" ORDER BY 1"_s;
    auto documents = db.query(documentsSql, documentParams(request));
    if (!documents)
        return tl::unexpected(failed(u"Erro Ao abrir QryNotasSefaz\r\r"_s + documents.error()));
    if (progress.isCancelled())
        return tl::unexpected(cancelled());
    auto byKeyRows = db.query(book.byKey.sql, book.byKey.params);
    if (!byKeyRows)
        return tl::unexpected(failed(byKeyRows.error()));
    auto byIssuerRows = db.query(book.byIssuer.sql, book.byIssuer.params);
    if (!byIssuerRows)
        return tl::unexpected(failed(byIssuerRows.error()));
    const QHash<QString, Lancamento> byKey = firstByDocument(*byKeyRows);
    const QHash<QString, Lancamento> byIssuer = firstByDocument(*byIssuerRows);

    // First pass: every document against its entry.
    const int total = documents->size();
    int running = 0;
    for (int r = 0; r < total; ++r) {
        if (r % 4096 == 0) {
            progress.advance(r, total);
            if (progress.isCancelled())
                return tl::unexpected(cancelled());
        }
        Documento doc;
        doc.chave = documents->text(r, u"CHAVEACESSO"_s);
        doc.numero = documents->value(r, u"NUMERODOCUMENTO"_s);
        doc.serie = documents->value(r, u"SERIE"_s);
        doc.cnpjEmitente = documents->text(r, u"CNPJEMITENTE"_s);
        doc.totalNota = documents->value(r, u"TOTALNOTA"_s).toDouble();
        doc.dataEmissao = documents->value(r, u"DATAEMISSAO"_s).toDate();
        doc.situacao = documents->value(r, u"SITUACAO"_s);
        ++running;

        AuditRow row = documentRow(doc, running, idMaster);
        QString differences;
        if (const auto found = byKey.constFind(doc.chave); found != byKey.cend()) {
            differences = diferencas(doc, *found, {.chave = false, .data = book.compareDate});
            row.valorTotal = found->valorTotal;
        } else if (const auto paired = byIssuer.constFind(doc.chave); paired != byIssuer.cend()) {
            differences = diferencas(doc,
                                     *paired,
                                     {.chave = book.keyCheckByIssuer, .data = book.compareDate});
            row.valorTotal = paired->valorTotal;
        } else {
            row.divergencia = book.missing;
            result.notasFaltantes.append(row);
            continue;
        }
        if (differences.isEmpty()) {
            result.notas.append(row);
        } else {
            row.inconsistencias = common::cutToColumn(differences, INCONSISTENCIAS_SIZE);
            result.divergencias.append(row);
        }
    }
    progress.advance(total, total);
    result.documentos = total;

    // Second pass: the book's entries whose key is not in the key list and that no document
    // pairs with by issuer and number.
    auto entries = db.query(book.withoutDocument.sql, book.withoutDocument.params);
    if (!entries)
        return tl::unexpected(failed(entries.error()));
    const int count = entries->size();
    for (int r = 0; r < count; ++r) {
        if (r % 4096 == 0) {
            progress.advance(r, count);
            if (progress.isCancelled())
                return tl::unexpected(cancelled());
        }
        ++running;
        if (entries->value(r, u"TEMDOCUMENTO"_s).toInt() == 1)
            continue;
        const Lancamento e = entryAt(*entries, r);
        AuditRow row;
        row.idMaster = idMaster;
        row.id = running;
        row.chaveAcesso = e.chave;
        row.numero = numberOrText(e.numero);
        row.serie = numberOrText(e.serie);
        row.cpfCnpj = e.cpfCnpj;
        row.dataEmissao = e.dataEmissao;
        row.valorTotal = e.valorTotal;
        row.divergencia = QString::fromUtf16(FALTA_QUILLON);
        result.notasFaltantes.append(row);
    }
    result.lancamentos = count;
    progress.advance(0, count);
    return result;
}

AuditError alert(const QString &message)
{
    return {AuditError::Code::Alert, message};
}

} // namespace

const QVector<AuditRow> &AuditResult::lista(Lista which) const
{
    switch (which) {
    case Lista::NotasFaltantes:
        return notasFaltantes;
    case Lista::Divergencias:
        return divergencias;
    case Lista::Notas:
        break;
    }
    return notas;
}

AuditOutcome<AuditResult> Auditar(db::Database &db,
                                  const AuditRequest &request,
                                  const common::Progress &progress)
{
    if (request.empresa <= 0)
        return tl::unexpected(alert(u"Campo CNPJ em branco.\rInforme o CNPJ há ser Auditado."_s));
    if (!request.dataInicio.isValid() || !request.dataFim.isValid())
        return tl::unexpected(alert(u"Informe a Data Inicio e a Data Fim da auditoria."_s));
    if (request.dataInicio > request.dataFim)
        return tl::unexpected(alert(u"A Data Inicio é posterior à Data Fim."_s));
    return request.origem == Origem::Excel ? AuditarNotasExcel(db, request, progress)
                                           : AuditarNotasNorvane(db, request, progress);
}

AuditOutcome<AuditResult> AuditarNotasNorvane(db::Database &db,
                                              const AuditRequest &request,
                                              const common::Progress &progress)
{
    auto idMaster = db::GerarIdMaster(db, request.empresa, request.filial);
    if (!idMaster)
        return tl::unexpected(failed(idMaster.error()));
    return compare(db, request, erpBook(request), *idMaster, progress);
}

AuditOutcome<AuditResult> AuditarNotasExcel(db::Database &db,
                                            const AuditRequest &request,
                                            const common::Progress &progress)
{
    if (auto missing = configuracaoIncompleta(request.planilha))
        return tl::unexpected(alert(*missing));
    if (!QFileInfo(request.planilha.arquivo).isFile())
        return tl::unexpected(alert(u"Arquivo não encontrado:\r"_s + request.planilha.arquivo));

    auto idMaster = db::GerarIdMaster(db, request.empresa, request.filial);
    if (!idMaster)
        return tl::unexpected(failed(idMaster.error()));
    // The sheet's rows live only inside this unit of work: whatever happens they are deleted,
    // and a crash leaves nothing behind since they are never committed.
    db::Transaction work(db);
    auto imported = ImportarPlanilhaAuditoria(db, request.planilha, *idMaster, progress);
    if (!imported)
        return tl::unexpected(failed(u"Erro ao Selecionar Arquivo Excel.\r\r"_s + imported.error()));

    auto compared = compare(db, request, sheetBook(request, *idMaster), *idMaster, progress);
    auto cleaned = db.exec(u"DELETE FROM TABTEMPIMPORTACAOEXCEL WHERE IDMASTER = ?"_s, {*idMaster});
    if (!compared) {
        AuditError error = compared.error();
        if (error.code == AuditError::Code::Failed)
            error.message = u"Erro ao Auditar Notas do Excel\r\r"_s + error.message;
        return tl::unexpected(error);
    }
    if (!cleaned)
        return tl::unexpected(failed(u"Erro ao Auditar Notas do Excel\r\r"_s + cleaned.error()));
    if (auto committed = work.commit(); !committed)
        return tl::unexpected(failed(u"Erro ao Auditar Notas do Excel\r\r"_s + committed.error()));
    compared->planilha = *imported;
    return compared;
}

} // namespace audit
