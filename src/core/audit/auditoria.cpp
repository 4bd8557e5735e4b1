#include "audit/auditoria.h"

#include "audit/comparison.h"
#include "common/textutil.h"
#include "db/helpers.h"

#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <limits>

using namespace Qt::StringLiterals;

namespace audit {

namespace {

// The document number and series pair a document with a book entry as whole numbers on both
// passes: the ERP keeps them as text ("000123", "1"), the key list as an integer and a
// three-digit text ("001"). Both sides are brought to the digits without leading zeros, as
// text: text that is not a number pairs with no number, and nothing can fail a conversion.
QString digitsText(const QString &column)
{
    return u"COALESCE(NULLIF(TRIM(LEADING '0' FROM TRIM(%1)), ''), IIF(TRIM(%1) = '', NULL, '0'))"_s
        .arg(column);
}

QString integerText(const QString &column)
{
    return u"CAST(%1 AS VARCHAR(20))"_s.arg(column);
}

// The same pairing where an index on the integer side should do the look-up: the text becomes a
// number, or nothing when it is not one.
QString wholeNumber(const QString &column)
{
    return u"(CASE WHEN TRIM(%1) SIMILAR TO '[0-9]{1,18}' THEN CAST(TRIM(%1) AS BIGINT) END)"_s.arg(
        column);
}

// A branch filter on a table reached by a key. Written "+ 0" so that it cannot steer the plan:
// Firebird would otherwise combine the company index with the key index of every look-up (it
// does whenever the indexes have no statistics yet), and each look-up would walk every row of
// the company: a quadratic audit.
QString branchFilter(const AuditRequest &r, const QString &alias)
{
    return alias + u".CODIGOEMPRESA + 0 = ?"_s
           + (r.todasFiliais ? QString() : u" AND "_s + alias + u".CODIGOFILIAL + 0 = ?"_s);
}

QVariantList branchParams(const AuditRequest &r)
{
    QVariantList p{r.empresa};
    if (!r.todasFiliais)
        p << r.filial;
    return p;
}

// The collected documents of the period: the summaries by their issue date, then their key-list
// rows by key. The summary's key is written as an expression so that its own index cannot be
// used: otherwise Firebird may walk the key list and look each summary up by key and date range
// together, reading the whole period once per key.
const QString DOCUMENT_COLUMNS
    = u"L.CHAVEACESSO, L.NUMERODOCUMENTO, L.SERIE, L.CNPJEMITENTE, D.TOTALNOTA, D.DATAEMISSAO, "
      u"L.SITUACAO"_s;
constexpr int DOCUMENT_COLUMN_COUNT = 7;
const QString DOCUMENTS_FROM
    = u" FROM TABNFEDESTINADAS D"
      u" INNER JOIN TABLISTACHAVEACESSO L ON L.CHAVEACESSO = D.CHAVEACESSO || ''"_s;

QString documentFilter(const AuditRequest &r)
{
    return u" WHERE D.DATAEMISSAO BETWEEN ? AND ? AND "_s + branchFilter(r, u"L"_s);
}

QVariantList documentParams(const AuditRequest &r)
{
    return QVariantList{r.dataInicio, r.dataFim} + branchParams(r);
}

// A listed key's document, whatever its date: the summary looked up by key.
const QString DOCUMENT_OF_KEY_FROM
    = u" FROM TABLISTACHAVEACESSO L"
      u" INNER JOIN TABNFEDESTINADAS D ON D.CHAVEACESSO = L.CHAVEACESSO"_s;

// The first pass asks for the entry by key (columns K_...) and, only for a document without one,
// the entry by issuer, number and series (N_...): the issuer look-up is given no CNPJ when the
// key found an entry, so it costs nothing for the documents that need none.
QString entryColumns(const QString &prefix, const QString &es, const QString &p, const QString &r)
{
    return u"%2.IDMASTER AS %1REGISTRO, %2.NFECHAVEACESSO AS %1CHAVEACESSO, %3.CNPJCPF AS "
           u"%1CPFCNPJ, %2.NUMERODOCUMENTOFISCAL AS %1NUMERO, %4.DOCUMENTOFISCALSERIE AS %1SERIE, "
           u"%2.DATAEMISSAO AS %1DATAEMISSAO, %2.VALORTOTAL AS %1VALORTOTAL, %2.NFESTATUS AS "
           u"%1NFESTATUS"_s.arg(prefix, es, p, r);
}

QString sheetColumns(const QString &prefix, const QString &x)
{
    return u"%2.ID AS %1REGISTRO, %2.CHAVEACESSO AS %1CHAVEACESSO, %2.CPFCNPJ AS %1CPFCNPJ, "
           u"%2.NUMERO AS %1NUMERO, %2.SERIE AS %1SERIE, %2.DATAEMISSAO AS %1DATAEMISSAO, "
           u"%2.VALORTOTAL AS %1VALORTOTAL, %2.NFESTATUS AS %1NFESTATUS"_s.arg(prefix, x);
}

// An ERP entry is an entry with its person, its fiscal record and document type, and at least
// one fiscal-record detail (only its existence: joined, it would repeat the entry per detail).
QString erpEntry(const QString &n)
{
    return u"TABENTRADASAIDA ES%1"
           u" INNER JOIN TABPESSOAS P%1 ON P%1.CODIGO = ES%1.CODIGOPESSOA"
           u" INNER JOIN TABREGISTROFISCAL R%1 ON R%1.IDMASTER = ES%1.IDMASTER"
           u" INNER JOIN TABTIPODOCUMENTO DC%1 ON R%1.CODIGOTIPODOCUMENTOFISCAL = DC%1.CODIGO"_s.arg(
               n);
}

QString erpDetail(const QString &n)
{
    return u"EXISTS (SELECT 1 FROM TABREGISTROFISCALDETALHE RD%1 WHERE RD%1.IDMASTER = R%1.IDMASTER)"_s
        .arg(n);
}

struct Statement
{
    QString sql;
    QVariantList params;
};

// How one kind of book is asked for: the first pass (the period's documents, each with its entry
// by key or else by issuer and number) and the second (the book's entries whose key is not in the
// key list, each flagged with whether a document pairs with it by issuer and number).
struct Book
{
    QString missing;              // "Não Encontrado no:" for a document without an entry
    bool keyCheckByIssuer = true; // "Chave De Acesso Divergente;" for entries found by number
    bool compareDate = true;
    Statement firstPass;
    Statement withoutDocument;
};

Book erpBook(const AuditRequest &r)
{
    Book book;
    book.missing = QString::fromUtf16(FALTA_NORVANE);

    book.firstPass.sql
        = u"SELECT "_s + DOCUMENT_COLUMNS + u", "_s
          + entryColumns(u"K_"_s, u"ES1"_s, u"P1"_s, u"R1"_s) + u", "_s
          + entryColumns(u"N_"_s, u"ES2"_s, u"P2"_s, u"R2"_s) + DOCUMENTS_FROM + u" LEFT JOIN ("_s
          + erpEntry(u"1"_s) + u") ON ES1.NFECHAVEACESSO = L.CHAVEACESSO AND "_s
          + branchFilter(r, u"ES1"_s) + u" AND "_s
          + erpDetail(u"1"_s)
          // Through the issuer's person; the series is checked before the record is joined.
          + u" LEFT JOIN TABPESSOAS P2 ON P2.CNPJCPF = IIF(ES1.IDMASTER IS NULL, L.CNPJEMITENTE, "
            u"NULL)"
            u" LEFT JOIN TABENTRADASAIDA ES2 ON ES2.CODIGOPESSOA = P2.CODIGO AND "_s
          + branchFilter(r, u"ES2"_s) + u" AND "_s + digitsText(u"ES2.NUMERODOCUMENTOFISCAL"_s)
          + u" = "_s + integerText(u"L.NUMERODOCUMENTO"_s)
          + u" AND EXISTS (SELECT 1 FROM TABREGISTROFISCAL R3"
            u" INNER JOIN TABTIPODOCUMENTO DC3 ON R3.CODIGOTIPODOCUMENTOFISCAL = DC3.CODIGO"
            u" WHERE R3.IDMASTER = ES2.IDMASTER AND "_s
          + digitsText(u"R3.DOCUMENTOFISCALSERIE"_s) + u" = "_s + digitsText(u"L.SERIE"_s)
          + u" AND "_s + erpDetail(u"3"_s)
          + u") LEFT JOIN TABREGISTROFISCAL R2 ON R2.IDMASTER = ES2.IDMASTER"_s + documentFilter(r);
    book.firstPass.params = branchParams(r) + branchParams(r) + documentParams(r);

    // NOT EXISTS, not NOT IN: a single key-list row without a key would make NOT IN unknown for
    // every entry and hide them all. Here the branch's entries of the period lead, through the
    // company index.
    book.withoutDocument.sql = u"SELECT DISTINCT "_s + entryColumns({}, u"ES"_s, u"P"_s, u"R"_s)
                               + u", CASE WHEN EXISTS (SELECT 1"_s + DOCUMENT_OF_KEY_FROM
                               + u" WHERE L.CNPJEMITENTE = P.CNPJCPF AND L.NUMERODOCUMENTO = "_s
                               + wholeNumber(u"ES.NUMERODOCUMENTOFISCAL"_s) + u" AND "_s
                               + digitsText(u"L.SERIE"_s) + u" = "_s
                               + digitsText(u"R.DOCUMENTOFISCALSERIE"_s) + u" AND "_s
                               + branchFilter(r, u"L"_s)
                               + u") THEN 1 ELSE 0 END AS TEMDOCUMENTO FROM "_s + erpEntry({})
                               + u" WHERE ES.CODIGOEMPRESA = ?"_s
                               + (r.todasFiliais ? QString() : u" AND ES.CODIGOFILIAL = ?"_s)
                               + u" AND DC.MODELOSINTEGRA = ? AND ES.TIPO = ? AND ES.EFETIVADA = ?"
                                 u" AND NOT EXISTS (SELECT 1 FROM TABLISTACHAVEACESSO K"
                                 u" WHERE K.CHAVEACESSO = ES.NFECHAVEACESSO)"
                                 u" AND ES.DATAEMISSAO BETWEEN ? AND ? AND "_s
                               + erpDetail({}) + u" ORDER BY 1"_s;
    book.withoutDocument.params = branchParams(r) + branchParams(r)
                                  + QVariantList{u"55"_s, u"E"_s, 1, r.dataInicio, r.dataFim};
    return book;
}

Book sheetBook(const AuditRequest &r, const QString &idMaster)
{
    Book book;
    book.missing = QString::fromUtf16(FALTA_EXCEL);
    book.keyCheckByIssuer = r.planilha.colChaveAcesso > 0;
    book.compareDate = r.planilha.colDataEmissao > 0;

    book.firstPass.sql = u"SELECT "_s + DOCUMENT_COLUMNS + u", "_s + sheetColumns(u"K_"_s, u"X1"_s)
                         + u", "_s + sheetColumns(u"N_"_s, u"X2"_s) + DOCUMENTS_FROM
                         + u" LEFT JOIN TABTEMPIMPORTACAOEXCEL X1 ON X1.CHAVEACESSO = L.CHAVEACESSO"
                           u" AND X1.IDMASTER = ?"
                           u" LEFT JOIN TABTEMPIMPORTACAOEXCEL X2"
                           u" ON X2.CPFCNPJ = IIF(X1.ID IS NULL, L.CNPJEMITENTE, NULL)"
                           u" AND X2.NUMERO = L.NUMERODOCUMENTO AND X2.IDMASTER = ? AND "_s
                         + integerText(u"X2.SERIE"_s) + u" = "_s + digitsText(u"L.SERIE"_s)
                         + documentFilter(r);
    book.firstPass.params = QVariantList{idMaster, idMaster} + documentParams(r);

    // Rows without a key are not looked for in the key list.
    book.withoutDocument.sql
        = u"SELECT "_s + sheetColumns({}, u"X"_s) + u", CASE WHEN EXISTS (SELECT 1"_s
          + DOCUMENT_OF_KEY_FROM
          + u" WHERE L.CNPJEMITENTE = X.CPFCNPJ AND L.NUMERODOCUMENTO = X.NUMERO AND "_s
          + digitsText(u"L.SERIE"_s) + u" = "_s + integerText(u"X.SERIE"_s) + u" AND "_s
          + branchFilter(r, u"L"_s)
          + u") THEN 1 ELSE 0 END AS TEMDOCUMENTO FROM TABTEMPIMPORTACAOEXCEL X"
            u" WHERE X.IDMASTER = ? AND X.CHAVEACESSO IS NOT NULL"
            u" AND NOT EXISTS (SELECT 1 FROM TABLISTACHAVEACESSO K"
            u" WHERE K.CHAVEACESSO = X.CHAVEACESSO) ORDER BY X.ID"_s;
    book.withoutDocument.params = branchParams(r) << idMaster;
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

// The columns of one entry in a result row, by their prefix.
struct EntryColumns
{
    int registro, chave, cpfCnpj, numero, serie, dataEmissao, valorTotal, nfeStatus;

    EntryColumns(const db::Rows &rows, const QString &prefix)
        : registro(rows.columnIndex(prefix + u"REGISTRO"_s))
        , chave(rows.columnIndex(prefix + u"CHAVEACESSO"_s))
        , cpfCnpj(rows.columnIndex(prefix + u"CPFCNPJ"_s))
        , numero(rows.columnIndex(prefix + u"NUMERO"_s))
        , serie(rows.columnIndex(prefix + u"SERIE"_s))
        , dataEmissao(rows.columnIndex(prefix + u"DATAEMISSAO"_s))
        , valorTotal(rows.columnIndex(prefix + u"VALORTOTAL"_s))
        , nfeStatus(rows.columnIndex(prefix + u"NFESTATUS"_s))
    {}

    bool present(const db::Rows &rows, int r) const { return !rows.row(r).at(registro).isNull(); }

    Lancamento at(const db::Rows &rows, int r) const
    {
        const QVariantList &row = rows.row(r);
        Lancamento e;
        e.chave = row.at(chave).toString();
        e.cpfCnpj = row.at(cpfCnpj).toString();
        e.numero = row.at(numero);
        e.serie = row.at(serie);
        e.dataEmissao = row.at(dataEmissao).toDate();
        e.valorTotal = row.at(valorTotal).toDouble();
        e.nfeStatus = row.at(nfeStatus);
        return e;
    }
};

// The rows of one document of the first pass: one per entry the joins found for it, or one
// alone. Rows come in no particular order (a sort of the whole result would cost the server more
// than the rest of the pass); documents are told apart by all their columns, as a DISTINCT would.
struct DocumentRows
{
    QString chave;
    int first = 0;
    int keyRow = -1;    // its entry by key, the first by the entry's identifier
    int issuerRow = -1; // its entry by issuer and number, likewise
};

QString documentIdentity(const db::Rows &rows, int r)
{
    const QVariantList &row = rows.row(r);
    QString out;
    for (int c = 0; c < DOCUMENT_COLUMN_COUNT; ++c) {
        const QVariant &v = row.at(c);
        out += (v.isNull() ? u"\x01"_s : v.toString()) + u'\x1F';
    }
    return out;
}

bool registroBefore(const QVariant &a, const QVariant &b)
{
    if (a.typeId() == QMetaType::QString)
        return a.toString() < b.toString();
    return a.toLongLong() < b.toLongLong();
}

QVector<DocumentRows> groupDocuments(const db::Rows &rows,
                                     const EntryColumns &byKey,
                                     const EntryColumns &byIssuer)
{
    QVector<DocumentRows> docs;
    QHash<QString, int> seen;
    seen.reserve(rows.size());
    const auto better = [&](int current, int candidate, const EntryColumns &columns) {
        if (!columns.present(rows, candidate))
            return current;
        if (current < 0
            || registroBefore(rows.row(candidate).at(columns.registro),
                              rows.row(current).at(columns.registro)))
            return candidate;
        return current;
    };
    for (int r = 0; r < rows.size(); ++r) {
        const QString identity = documentIdentity(rows, r);
        auto it = seen.constFind(identity);
        if (it == seen.cend()) {
            it = seen.insert(identity, static_cast<int>(docs.size()));
            docs.append({rows.row(r).at(0).toString(), r, -1, -1});
        }
        DocumentRows &doc = docs[*it];
        doc.keyRow = better(doc.keyRow, r, byKey);
        doc.issuerRow = better(doc.issuerRow, r, byIssuer);
    }
    // In key order, as the lists have always come.
    std::stable_sort(docs.begin(), docs.end(), [&](const DocumentRows &a, const DocumentRows &b) {
        return a.chave < b.chave;
    });
    return docs;
}

Documento documentAt(const db::Rows &rows, int r)
{
    const QVariantList &row = rows.row(r);
    Documento doc;
    doc.chave = row.at(0).toString();
    doc.numero = row.at(1);
    doc.serie = row.at(2);
    doc.cnpjEmitente = row.at(3).toString();
    doc.totalNota = row.at(4).toDouble();
    doc.dataEmissao = row.at(5).toDate();
    doc.situacao = row.at(6);
    return doc;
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
                                  const Book &book,
                                  const QString &idMaster,
                                  const common::Progress &progress)
{
    AuditResult result;
    result.idMaster = idMaster;

    auto rows = db.query(book.firstPass.sql, book.firstPass.params);
    if (!rows)
        return tl::unexpected(failed(u"Erro Ao abrir QryNotasSefaz\r\r"_s + rows.error()));
    const EntryColumns byKey(*rows, u"K_"_s);
    const EntryColumns byIssuer(*rows, u"N_"_s);

    // First pass: every document against its entry.
    const QVector<DocumentRows> docs = groupDocuments(*rows, byKey, byIssuer);
    const int total = static_cast<int>(docs.size());
    int running = 0;
    for (const DocumentRows &found : docs) {
        if (running % 4096 == 0) {
            progress.advance(running, total);
            if (progress.isCancelled())
                return tl::unexpected(cancelled());
        }
        const Documento doc = documentAt(*rows, found.first);
        const int keyRow = found.keyRow;
        const int issuerRow = found.issuerRow;
        ++running;

        AuditRow row = documentRow(doc, running, idMaster);
        QString differences;
        if (keyRow >= 0) {
            const Lancamento entry = byKey.at(*rows, keyRow);
            differences = diferencas(doc, entry, {.chave = false, .data = book.compareDate});
            row.valorTotal = entry.valorTotal;
        } else if (issuerRow >= 0) {
            const Lancamento entry = byIssuer.at(*rows, issuerRow);
            differences = diferencas(doc,
                                     entry,
                                     {.chave = book.keyCheckByIssuer, .data = book.compareDate});
            row.valorTotal = entry.valorTotal;
        } else {
            row.divergencia = book.missing;
            result.notasFaltantes.append(std::move(row));
            continue;
        }
        if (differences.isEmpty()) {
            result.notas.append(std::move(row));
        } else {
            row.inconsistencias = common::cutToColumn(differences, INCONSISTENCIAS_SIZE);
            result.divergencias.append(std::move(row));
        }
    }
    progress.advance(total, total);
    result.documentos = running;

    // Second pass: the book's entries whose key is not in the key list and that no document
    // pairs with by issuer and number.
    auto entries = db.query(book.withoutDocument.sql, book.withoutDocument.params);
    if (!entries)
        return tl::unexpected(failed(entries.error()));
    const EntryColumns entry(*entries, {});
    const int flag = entries->columnIndex(u"TEMDOCUMENTO"_s);
    const int count = entries->size();
    for (int r = 0; r < count; ++r) {
        if (r % 4096 == 0) {
            progress.advance(r, count);
            if (progress.isCancelled())
                return tl::unexpected(cancelled());
        }
        ++running;
        if (entries->row(r).at(flag).toInt() == 1)
            continue;
        const Lancamento e = entry.at(*entries, r);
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
        result.notasFaltantes.append(std::move(row));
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
    return compare(db, erpBook(request), *idMaster, progress);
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

    auto compared = compare(db, sheetBook(request, *idMaster), *idMaster, progress);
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
