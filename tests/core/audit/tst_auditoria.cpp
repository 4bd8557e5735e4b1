/*
 * Tests audit::Auditar for both the ERP origin and the spreadsheet origin, the spreadsheet import,
 * the grid and whole-run exports, and the indexes the schema creates. seed() writes one fixture
 * per comparison rule: documents (a key-list row plus a received summary) and ERP entries (person,
 * fiscal entry, fiscal record and two detail rows). Results are turned into text with describe, so
 * a failed QCOMPARE prints the full list on each side. The spreadsheet tests write xlsx, xls or
 * raw bytes into the temporary directory m_dir, and workRows checks the import work table is left
 * empty.
 */
#include "audit/auditexport.h"
#include "audit/auditmodel.h"
#include "audit/auditoria.h"
#include "audit/spreadsheet.h"
#include "support/dfefixtures.h"
#include "support/sheetfixtures.h"
#include "support/testdatabase.h"
#include "support/testutil.h"

#include <QHash>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

using namespace Qt::StringLiterals;
using audit::AuditRow;
using testsupport::FixtureFormula;
using testsupport::FixtureSheet;

namespace {

// Two suppliers; the first CNPJ starts with a zero (it gets lost when typed as a number).
const QString S1 = u"04252011000110"_s;
const QString S2 = u"11222333000181"_s;
const QDate INICIO(2024, 3, 1);
const QDate FIM(2024, 3, 31);

// Every fixture key shares the same fixed parts and differs only in the issuer and number, which
// addDocument later reads back out of the key.
QString key(const QString &cnpj, int number)
{
    return testsupport::accessKey(u"35"_s, u"2403"_s, cnpj, u"55"_s, number);
}

QVariant formula(const QString &text, const QVariant &cached)
{
    return QVariant::fromValue(FixtureFormula{text, cached});
}

// A collected document: its key-list row and its received summary.
void addDocument(db::Database &db,
                 const QString &chave,
                 double total,
                 const QDate &emissao,
                 const QVariant &situacao = 100,
                 int filial = 1,
                 bool summary = true)
{
    // Issuer, series and number come from the key's positions (from 6 for 14, from 22 for 3, from
    // 25 for 9), so a document always agrees with its own key.
    QVERIFY_RESULT(db.exec(
        u"INSERT INTO TABLISTACHAVEACESSO (CODIGO_CHAVEACESSO, CHAVEACESSO, CODIGOEMPRESA, "
        u"CODIGOFILIAL, CNPJEMITENTE, SERIE, NUMERODOCUMENTO, SITUACAO) VALUES "
        u"(GEN_ID(GEN_CHAVEACESSOXML, 1), ?, 1, ?, ?, ?, ?, ?)"_s,
        {chave, filial, chave.mid(6, 14), chave.mid(22, 3), chave.mid(25, 9).toInt(), situacao}));
    if (!summary)
        return;
    // IDMASTER joins "D", the nine-digit number and the first four issuer digits, which is
    // distinct for each document this fixture adds.
    QVERIFY_RESULT(
        db.exec(u"INSERT INTO TABNFEDESTINADAS (IDMASTER, CHAVEACESSO, CNPJ, DATAEMISSAO, "
                u"TOTALNOTA, CODIGOEMPRESA, CODIGOFILIAL) VALUES (?, ?, ?, ?, ?, 1, ?)"_s,
                {QString(u"D"_s + chave.mid(25, 9) + chave.mid(6, 4)),
                 chave,
                 chave.mid(6, 14),
                 emissao,
                 total,
                 filial}));
}

// An ERP fiscal entry with its person, fiscal record and detail rows.
struct Entry
{
    QString idMaster;
    QVariant chave;
    QString cnpj;
    QString numero;
    QString serie = u"1"_s;
    QDate emissao = QDate(2024, 3, 5);
    double total = 0;
    QVariant status = 100;
    int filial = 1;
    int tipoDocumento = 1; // 1: model 55; 2: model 01
    QString tipo = u"E"_s;
    int efetivada = 1;
};

// Entries of one CNPJ share a person: the existing code is reused, and otherwise a new one is made
// as the highest code plus one.
void addEntry(db::Database &db, const Entry &e)
{
    auto person = db.scalar(u"SELECT CODIGO FROM TABPESSOAS WHERE CNPJCPF = ?"_s, {e.cnpj});
    QVERIFY_RESULT(person);
    int code = person->toInt();
    // scalar gives an invalid QVariant when no person row exists, and that is the cue to insert
    // one.
    if (!person->isValid()) {
        code = db.scalar(u"SELECT COALESCE(MAX(CODIGO), 0) + 1 FROM TABPESSOAS"_s)->toInt();
        QVERIFY_RESULT(
            db.exec(u"INSERT INTO TABPESSOAS (CODIGO, CNPJCPF) VALUES (?, ?)"_s, {code, e.cnpj}));
    }
    QVERIFY_RESULT(db.exec(
        u"INSERT INTO TABENTRADASAIDA (IDMASTER, NFECHAVEACESSO, CODIGOPESSOA, "
        u"NUMERODOCUMENTOFISCAL, DATAEMISSAO, VALORTOTAL, NFESTATUS, CODIGOEMPRESA, CODIGOFILIAL, "
        u"TIPO, EFETIVADA) VALUES (?, ?, ?, ?, ?, ?, ?, 1, ?, ?, ?)"_s,
        {e.idMaster,
         e.chave,
         code,
         e.numero,
         e.emissao,
         e.total,
         e.status,
         e.filial,
         e.tipo,
         e.efetivada}));
    QVERIFY_RESULT(db.exec(u"INSERT INTO TABREGISTROFISCAL (IDMASTER, DOCUMENTOFISCALSERIE, "
                           u"CODIGOTIPODOCUMENTOFISCAL) VALUES (?, ?, ?)"_s,
                           {e.idMaster, e.serie, e.tipoDocumento}));
    // Two detail rows: an entry is still one entry.
    for (int i = 0; i < 2; ++i)
        QVERIFY_RESULT(
            db.exec(u"INSERT INTO TABREGISTROFISCALDETALHE (IDMASTER) VALUES (?)"_s, {e.idMaster}));
}

// Holds the same five values describe prints for an AuditRow, so both sides of a comparison have
// the same form.
struct Expected
{
    int id;
    QString chave;
    double valorTotal;
    double valorTotalXml;
    QString extra; // Divergencia or Inconsistencias
};

// Three decimals keep 1000.009 apart from 1000.000; missing rows print their divergencia (which
// side lacks the row), and other lists print their inconsistencias.
QString describe(const QVector<AuditRow> &rows, bool faltantes)
{
    QStringList out;
    for (const AuditRow &r : rows)
        out << u"%1 %2 %3 %4 %5"_s.arg(r.id)
                   .arg(r.chaveAcesso)
                   .arg(r.valorTotal, 0, 'f', 3)
                   .arg(r.valorTotalXml, 0, 'f', 3)
                   .arg(faltantes ? r.divergencia : r.inconsistencias);
    return out.join(u'\n');
}

QString describe(const QVector<Expected> &rows)
{
    QStringList out;
    for (const Expected &r : rows)
        out << u"%1 %2 %3 %4 %5"_s.arg(r.id)
                   .arg(r.chave)
                   .arg(r.valorTotal, 0, 'f', 3)
                   .arg(r.valorTotalXml, 0, 'f', 3)
                   .arg(r.extra);
    return out.join(u'\n');
}

int workRows(db::Database &db)
{
    return db.scalar(u"SELECT COUNT(*) FROM TABTEMPIMPORTACAOEXCEL"_s)->toInt();
}

} // namespace

class tst_Auditoria final : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    // The fixture of the ERP audit: one case per rule of the comparison.
    void seed(db::Database &db)
    {
        // A key-list row without a key must not hide the entries of the second pass.
        QVERIFY_RESULT(
            db.exec(u"INSERT INTO TABLISTACHAVEACESSO (CODIGO_CHAVEACESSO, "
                    u"CODIGOEMPRESA, CODIGOFILIAL) VALUES (GEN_ID(GEN_CHAVEACESSOXML, 1), "
                    u"1, 1)"_s));
        // Document-type codes 1 and 2 are what Entry::tipoDocumento refers to.
        QVERIFY_RESULT(db.exec(u"INSERT INTO TABTIPODOCUMENTO (CODIGO, MODELOSINTEGRA) VALUES (1, "
                               u"'55')"_s));
        QVERIFY_RESULT(db.exec(u"INSERT INTO TABTIPODOCUMENTO (CODIGO, MODELOSINTEGRA) VALUES (2, "
                               u"'01')"_s));
        const QDate d5(2024, 3, 5);
        // Agrees in everything.
        addDocument(db, key(S1, 1), 1000.00, d5);
        addEntry(db, {u"E01"_s, key(S1, 1), S1, u"1"_s, u"1"_s, d5, 1000.00});
        // Cancelled, the entry still authorised.
        addDocument(db, key(S1, 2), 1000.00, d5, 101);
        // The key list says 101 while the entry is still at 100, which the audit reports as a
        // status divergence (id 2).
        addEntry(db, {u"E02"_s, key(S1, 2), S1, u"2"_s, u"1"_s, d5, 1000.00, 100});
        // Authorised, the entry with another status: no divergence.
        addDocument(db, key(S1, 3), 500.00, d5, 100);
        // Key list 100 against entry 110 is expected among the agreeing notes (id 3).
        addEntry(db, {u"E03"_s, key(S1, 3), S1, u"3"_s, u"1"_s, d5, 500.00, 110});
        // Totals within 0.009 agree, 0.01 apart do not.
        addDocument(db, key(S1, 4), 1000.00, d5);
        // 1000.009 against 1000.00 agrees (id 4), while 1000.01 below is a "Valor Total
        // Divergente" (id 5).
        addEntry(db, {u"E04"_s, key(S1, 4), S1, u"4"_s, u"1"_s, d5, 1000.009});
        addDocument(db, key(S1, 5), 1000.00, d5);
        addEntry(db, {u"E05"_s, key(S1, 5), S1, u"5"_s, u"1"_s, d5, 1000.01});
        // Number with zeros in front (the same number), another series and another issuer.
        addDocument(db, key(S1, 16), 160.00, d5);
        // "000016" counts as number 16, so only the series ("2" against the key's) and the issuer
        // (S2 against S1) are reported, in that order.
        addEntry(db, {u"E16"_s, key(S1, 16), S2, u"000016"_s, u"2"_s, d5, 160.00});
        // Another number under the same key.
        addDocument(db, key(S1, 17), 170.00, d5);
        addEntry(db, {u"E17"_s, key(S1, 17), S1, u"18"_s, u"1"_s, d5, 170.00});
        // Typed with a wrong key: found by issuer, number and series (written with zeros), other
        // total and date.
        addDocument(db, key(S2, 6), 200.00, QDate(2024, 3, 6), QVariant());
        // The document's situation is null. The pair is found by S2, 6 and series 1, and reported
        // with the key, total (250 against 200) and date differences.
        addEntry(db,
                 {u"E06"_s, key(S2, 99), S2, u"0006"_s, u"001"_s, QDate(2024, 3, 7), 250.00, 100});
        // No entry at all.
        addDocument(db, key(S2, 7), 300.00, d5);
        // Entries without a document: one with a key nobody listed, one without key whose number
        // is not a number.
        addEntry(db, {u"E08"_s, key(S2, 8), S2, u"8"_s, u"1"_s, d5, 80.00});
        // No key and a number that is not numeric: expected as a missing row (id 12) with an empty
        // key.
        addEntry(db, {u"E09"_s, QVariant(), S1, u"ABC"_s, u"1"_s, d5, 90.00});
        // Not the entries the second pass looks at: another model, an exit, not effective, out
        // of the period.
        addEntry(db, {u"E10"_s, key(S2, 10), S2, u"10"_s, u"1"_s, d5, 1, 100, 1, 2});
        // Fields after the date fill total, status, filial, tipoDocumento, tipo and efetivada in
        // order. E10 differs only in document type 2, E11 in tipo "S" and E12 in efetivada 0.
        addEntry(db, {u"E11"_s, key(S2, 11), S2, u"11"_s, u"1"_s, d5, 1, 100, 1, 1, u"S"_s});
        addEntry(db, {u"E12"_s, key(S2, 12), S2, u"12"_s, u"1"_s, d5, 1, 100, 1, 1, u"E"_s, 0});
        // Dated 1 April, one day after FIM.
        addEntry(db, {u"E13"_s, key(S2, 13), S2, u"13"_s, u"1"_s, QDate(2024, 4, 1), 1});
        // Another branch.
        addDocument(db, key(S1, 14), 140.00, d5, 100, 2);
        // Branch 2 only appears when todasFiliais is set (auditsAllBranches).
        addEntry(db, {u"E14"_s, key(S1, 14), S1, u"14"_s, u"1"_s, d5, 140.00, 100, 2});
        // Listed without a received summary: not audited, its entry not missing either.
        addDocument(db, key(S1, 15), 150.00, d5, 100, 1, false);
        addEntry(db, {u"E15"_s, key(S1, 15), S1, u"15"_s, u"1"_s, d5, 150.00});
        // A number that is no number among the issuer's entries pairs with nothing and fails
        // nothing.
        addEntry(db, {u"E15B"_s, key(S1, 15), S2, u"ABC"_s, u"A"_s, d5, 1.00});
        // Committed, so the audit's own reads see every row.
        QVERIFY_RESULT(db.commit());
    }

    // Company 1, branch 1 and all of March 2024; todas widens the audit to every branch.
    audit::AuditRequest request(bool todas = false) const
    {
        audit::AuditRequest r;
        r.empresa = 1;
        r.filial = 1;
        r.todasFiliais = todas;
        r.dataInicio = INICIO;
        r.dataFim = FIM;
        return r;
    }

    // Columns are 1-based (1 = A ... 6 = F), as the messages "coluna B (Número)" below confirm,
    // and data starts at sheet row 2 under the header.
    audit::PlanilhaConfig planilha(const QString &file) const
    {
        audit::PlanilhaConfig c;
        c.arquivo = file;
        c.linhaInicial = 2;
        c.colCnpjEmitente = 1;
        c.colNumero = 2;
        c.colSerie = 3;
        c.colValorTotal = 4;
        c.colDataEmissao = 5;
        c.colChaveAcesso = 6;
        return c;
    }

    // The spreadsheet of the Excel audit, in both formats' cell kinds.
    FixtureSheet sheet() const
    {
        FixtureSheet s;
        // Entry i of rows is sheet row i + 1, so the empty entry is row 6, the one blank row the
        // checks expect.
        s.rows = {
            {u"CNPJ"_s, u"Número"_s, u"Série"_s, u"Total"_s, u"Emissão"_s, u"Chave"_s},
            {S1, 1, 1, 1000.0, QDate(2024, 3, 5), key(S1, 1)},
            {S1, 2, 1, 1000.0, QDate(2024, 3, 5), key(S1, 2)},
            // The CNPJ typed as a number: its leading zero comes back by its check digits.
            {4252011000110.0, 3, 1, 500.0, QDate(2024, 3, 5), QVariant()},
            {S2, 6, u"001"_s, u"200,00"_s, u"06/03/2024"_s, QVariant()},
            {},
            {S2, 8, 1, 80.0, QDate(2024, 3, 5), key(S2, 8)},
            {u"11.222.333/0001-81"_s, 7, 1, u"R$ 300,00"_s, QDate(2024, 3, 5), key(S2, 7)},
        };
        return s;
    }

    // Ids run in order across the three lists together (1 to 10 here).
    void checkSheetAudit(db::Database &db, const audit::AuditResult &result)
    {
        // Found by key: agrees; cancelled; typed with the number only (the key column is given,
        // so the missing key is a difference).
        QCOMPARE(describe(result.notas, false),
                 describe(QVector<Expected>{{1, key(S1, 1), 1000, 1000, {}},
                                            {9, key(S2, 7), 300, 300, {}}}));
        // The sheet has no status, yet key 2 is reported because the key list marks it 101. Rows 3
        // and 8 have no key cell while the key column is configured.
        QCOMPARE(describe(result.divergencias, false),
                 describe(
                     QVector<Expected>{{2, key(S1, 2), 1000, 1000, u"Status NF-e Divergente;"_s},
                                       {3, key(S1, 3), 500, 500, u"Chave De Acesso Divergente;"_s},
                                       {8, key(S2, 6), 200, 200, u"Chave De Acesso Divergente;"_s}}));
        // "Excel" marks documents with no sheet row; key(S2, 8) is on the sheet but has no
        // document, so it carries the other label, with its total on the sheet side.
        QCOMPARE(describe(result.notasFaltantes, true),
                 describe(QVector<Expected>{{4, key(S1, 4), 0, 1000, u"Excel"_s},
                                            {5, key(S1, 5), 0, 1000, u"Excel"_s},
                                            {6, key(S1, 16), 0, 160, u"Excel"_s},
                                            {7, key(S1, 17), 0, 170, u"Excel"_s},
                                            {10, key(S2, 8), 80, 0, u"Quillon"_s}}));
        // Seven data rows minus the blank one; "R$ 300,00", "200,00" and the formatted CNPJ are
        // all read as their values.
        QCOMPARE(result.planilha.linhasImportadas, 6);
        QCOMPARE(result.planilha.linhasEmBranco, QVector<int>{6});
        // The audit clears its import work rows when it finishes.
        QCOMPARE(workRows(db), 0);
    }

private Q_SLOTS:
    void auditsTheErpEntries()
    {
        QUILLON_TEST_DATABASE(tdb);
        db::Database &db = tdb.db();
        seed(db);
        int steps = 0;
        // Only step is set; the other hooks stay empty, which the audit has to tolerate.
        common::Progress progress{.log = {},
                                  .ask = {},
                                  .cancelled = {},
                                  .step = [&](qint64, qint64) { ++steps; }};
        auto result = audit::Auditar(db, request(), progress);
        QVERIFY2(result, qPrintable(result ? QString() : result.error().message));

        // Id 4 agrees while 0.009 apart; ids 9 and 10 of the missing list show the counter keeps
        // running across lists.
        QCOMPARE(describe(result->notas, false),
                 describe(QVector<Expected>{{1, key(S1, 1), 1000, 1000, {}},
                                            {3, key(S1, 3), 500, 500, {}},
                                            {4, key(S1, 4), 1000.009, 1000, {}}}));
        QCOMPARE(describe(result->divergencias, false),
                 describe(QVector<Expected>{
                     {2, key(S1, 2), 1000, 1000, u"Status NF-e Divergente;"_s},
                     {5, key(S1, 5), 1000.01, 1000, u"Valor Total Divergente;"_s},
                     {6,
                      key(S1, 16),
                      160,
                      160,
                      u"Número de Série Divergente;CPF/CNPJ do Emitente Divergente;"_s},
                     {7, key(S1, 17), 170, 170, u"Número da Nota Fiscal Divergente;"_s},
                     {8,
                      key(S2, 6),
                      250,
                      200,
                      u"Chave De Acesso Divergente;Valor Total Divergente;Data Emissão "
                      u"Divergente;"_s}}));
        // The second pass runs 10 (E06, paired with its document by number), 11 and 12.
        QCOMPARE(describe(result->notasFaltantes, true),
                 describe(QVector<Expected>{{9, key(S2, 7), 0, 300, u"Norvane"_s},
                                            {11, key(S2, 8), 80, 0, u"Quillon"_s},
                                            {12, QString(), 90, 0, u"Quillon"_s}}));
        // Nine branch-1 documents have a summary: S1 keys 1–5, 16 and 17 plus S2 keys 6 and 7; S1
        // 14 is on branch 2 and S1 15 has no summary.
        QCOMPARE(result->documentos, 9);
        QCOMPARE(result->lancamentos, 3);
        QVERIFY(steps > 0);

        // The rows carry the document's (or the entry's) own fields.
        const AuditRow &divergent = result->divergencias.at(4);
        // Row 8 shows the document's number 6, series 1 and date 6 March, not the entry's "0006",
        // "001" and 7 March.
        QCOMPARE(divergent.numero, QVariant(6));
        QCOMPARE(divergent.serie, QVariant(1));
        QCOMPARE(divergent.cpfCnpj, S2);
        QCOMPARE(divergent.dataEmissao, QDate(2024, 3, 6));
        QVERIFY(!divergent.idMaster.isEmpty());
        // A missing row with no document carries the entry's own text number and issuer.
        const AuditRow &noNumber = result->notasFaltantes.at(2);
        QCOMPARE(noNumber.numero, QVariant(u"ABC"_s));
        QCOMPARE(noNumber.cpfCnpj, S1);

        // Totals of the grids' footers.
        audit::AuditTableModel model(audit::Lista::Notas);
        // Sums of the three notes: 1000 + 500 + 1000.009 = 2500.009, shown as "2.500,01"; the XML
        // side 1000 + 500 + 1000 = 2500.
        model.setRows(result->notas);
        QCOMPARE(model.totais().registros, 3);
        QCOMPARE(audit::formatarValor(model.totais().valorTotal), u"2.500,01"_s);
        QCOMPARE(audit::formatarValor(model.totais().valorTotalXml), u"2.500,00"_s);
        QCOMPARE(model.headerData(4, Qt::Horizontal, Qt::DisplayRole).toString(), u"Total"_s);
        // 1000.009 rounds to two decimals in Brazilian format.
        QCOMPARE(model.data(model.index(2, 4)).toString(), u"1.000,01"_s);
        QCOMPARE(model.data(model.index(0, 3)).toString(), u"05/03/2024"_s);
        // Three indexes on two rows give one key per row in row order, whichever column or order
        // was selected.
        QCOMPARE(model.chaves({model.index(2, 0), model.index(0, 1), model.index(0, 5)}),
                 (QStringList{key(S1, 1), key(S1, 4)}));
    }

    void auditsAllBranches()
    {
        QUILLON_TEST_DATABASE(tdb);
        db::Database &db = tdb.db();
        seed(db);
        auto result = audit::Auditar(db, request(true));
        QVERIFY2(result, qPrintable(result ? QString() : result.error().message));
        QStringList notas;
        for (const AuditRow &r : result->notas)
            notas << r.chaveAcesso;
        // Only the branch-2 key is added; document count rises from 9 to 10 and the missing list
        // keeps its 3 rows.
        QCOMPARE(notas, (QStringList{key(S1, 1), key(S1, 3), key(S1, 4), key(S1, 14)}));
        QCOMPARE(result->documentos, 10);
        QCOMPARE(result->notasFaltantes.size(), 3);
    }

    void refusesIncompleteRequests_data()
    {
        QTest::addColumn<int>("empresa");
        QTest::addColumn<bool>("excel");
        QTest::addColumn<int>("linha");
        QTest::addColumn<QString>("message");
        QTest::newRow("no company") << 0 << false << 2 << u"Campo CNPJ em branco."_s;
        // The file does not exist, so this message shows the first-row check happens before any
        // file is opened.
        QTest::newRow("no first row") << 1 << true << 0 << u"Informe a LINHA"_s;
    }

    void refusesIncompleteRequests()
    {
        QFETCH(int, empresa);
        QFETCH(bool, excel);
        QFETCH(int, linha);
        QFETCH(QString, message);
        QUILLON_TEST_DATABASE(tdb);
        auto r = request();
        r.empresa = empresa;
        if (excel) {
            r.origem = audit::Origem::Excel;
            r.planilha = planilha(m_dir.filePath(u"none.xlsx"_s));
            r.planilha.linhaInicial = linha;
        }
        auto result = audit::Auditar(tdb.db(), r);
        QVERIFY(!result);
        QVERIFY(result.error().isAlert());
        QVERIFY2(result.error().message.startsWith(message), qPrintable(result.error().message));
    }

    void auditsAnXlsxSheet()
    {
        QUILLON_TEST_DATABASE(tdb);
        db::Database &db = tdb.db();
        seed(db);
        const QString file = m_dir.filePath(u"livro.xlsx"_s);
        // Written as xlsx here and as xls bytes in the next test, so both readers are held to the
        // same checkSheetAudit results.
        QVERIFY(testsupport::writeXlsx(file, {sheet()}));
        auto r = request();
        r.origem = audit::Origem::Excel;
        r.planilha = planilha(file);
        auto result = audit::Auditar(db, r);
        QVERIFY2(result, qPrintable(result ? QString() : result.error().message));
        checkSheetAudit(db, *result);

        // Without the key and date columns everything is paired by issuer, number and series.
        r.planilha.colChaveAcesso = 0;
        // Without key and date cells, row 3's missing key is no longer a difference and row S2 6
        // matches on total 200, so four notes agree.
        r.planilha.colDataEmissao = 0;
        auto byNumber = audit::Auditar(db, r);
        QVERIFY2(byNumber, qPrintable(byNumber ? QString() : byNumber.error().message));
        QStringList notas;
        for (const AuditRow &row : byNumber->notas)
            notas << row.chaveAcesso;
        QCOMPARE(notas, (QStringList{key(S1, 1), key(S1, 3), key(S2, 6), key(S2, 7)}));
        QCOMPARE(byNumber->divergencias.size(), 1); // the cancelled one
        // A spreadsheet audit compares no ERP entries.
        QCOMPARE(byNumber->lancamentos, 0);
        QCOMPARE(workRows(db), 0);
    }

    void auditsAnXlsSheet()
    {
        QUILLON_TEST_DATABASE(tdb);
        db::Database &db = tdb.db();
        seed(db);
        const QString file = m_dir.filePath(u"livro.xls"_s);
        testsupport::writeFile(file, testsupport::xlsWorkbook({sheet()}));
        auto r = request();
        r.origem = audit::Origem::Excel;
        r.planilha = planilha(file);
        auto result = audit::Auditar(db, r);
        QVERIFY2(result, qPrintable(result ? QString() : result.error().message));
        checkSheetAudit(db, *result);
    }

    void readsUntilFifteenBlankRowsInARow()
    {
        QUILLON_TEST_DATABASE(tdb);
        db::Database &db = tdb.db();
        // Rows 2 to 100 filled, with blanks scattered every fifth row (20 in all, never 15 in a
        // row): every filled row is imported and the reading ends after row 115.
        FixtureSheet s;
        // Only the header's first cell is written; data rows have four cells, which is why the
        // date and key columns are switched off below.
        s.rows.append({u"CNPJ"_s});
        int filled = 0;
        for (int row = 2; row <= 100; ++row) {
            // Multiples of 5 from 5 to 100 are blank (20 rows); the other 79 rows from 2 to 99 are
            // filled.
            if (row % 5 == 0) {
                s.rows.append(QVariantList{});
                continue;
            }
            s.rows.append({S1, row, 1, 1.0});
            ++filled;
        }
        const QString file = m_dir.filePath(u"longo.xlsx"_s);
        QVERIFY(testsupport::writeXlsx(file, {s}));
        auto c = planilha(file);
        c.colDataEmissao = 0;
        c.colChaveAcesso = 0;
        auto imported = audit::ImportarPlanilhaAuditoria(db, c, u"RUN1"_s);
        QVERIFY_RESULT(imported);
        QCOMPARE(imported->linhasImportadas, filled);
        // Row 100 is blank, so the last row read with data is 99.
        QCOMPARE(imported->ultimaLinha, 99);
        // Only the 19 blanks before the last data row are listed, from 5 to 95; the trailing row
        // 100 is not.
        QCOMPARE(imported->linhasEmBranco.size(), 19);
        QCOMPARE(workRows(db), filled);
        auto last = db.query(u"SELECT ID, NUMERO FROM TABTEMPIMPORTACAOEXCEL WHERE IDMASTER = ? "
                             u"ORDER BY ID DESC"_s,
                             {u"RUN1"_s});
        QVERIFY_RESULT(last);
        // Work-row ids count filled rows only (1 to 79), while NUMERO keeps the sheet's value, 99
        // for the last row.
        QCOMPARE(last->value(0, u"ID"_s).toInt(), filled);
        QCOMPARE(last->value(0, u"NUMERO"_s).toInt(), 99);
    }

    void badSpreadsheetsLeaveNothing_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("text as number") << u"text-number"_s
                                        << u"linha 3, coluna B (Número): \"abc\" "
                                           u"não é um número inteiro"_s;
        QTest::newRow("text as value") << u"text-value"_s << u"coluna D (Valor Total): \"dez\""_s;
        QTest::newRow("bad date") << u"bad-date"_s << u"coluna E (Data Emissão): \"32/01/2024\""_s;
        QTest::newRow("key as number") << u"key-number"_s << u"gravada como número"_s;
        QTest::newRow("merged cells") << u"merged"_s << u"células mescladas em B3:B4"_s;
        QTest::newRow("blank rows in the middle") << u"gap"_s << u"há dados na linha 40"_s;
        QTest::newRow("rows to the limit") << u"limit"_s << u"o limite da planilha"_s;
        QTest::newRow("wrong sheet first") << u"sheet-order"_s << u"(esta tem: Capa, Notas)"_s;
        QTest::newRow("xls formula") << u"xls-formula"_s << u"células com fórmula (linhas 3, 4)"_s;
        QTest::newRow("xlsx formula without value")
            << u"xlsx-formula"_s << u"células com fórmula (linhas 2)"_s;
        QTest::newRow("password") << u"password"_s << u"protegida por senha"_s;
        QTest::newRow("csv renamed") << u"csv"_s << u"arquivo de texto"_s;
        QTest::newRow("corrupt") << u"corrupt"_s << u"danificad"_s;
    }

    void badSpreadsheetsLeaveNothing()
    {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        QUILLON_TEST_DATABASE(tdb);
        db::Database &db = tdb.db();
        seed(db);

        FixtureSheet s;
        s.rows = {{u"CNPJ"_s}};
        // Five valid rows, sheet rows 2 to 6; rows[i] is sheet row i + 1, which is what the
        // expected messages cite.
        for (int i = 0; i < 5; ++i)
            s.rows.append({S1, i + 1, 1, 10.0, QDate(2024, 3, 5), key(S1, i + 1)});
        QString file = m_dir.filePath(kind + u".xlsx"_s);
        auto c = planilha(file);
        bool xls = false;
        QByteArray raw;
        if (kind == u"text-number"_s) {
            // Row 3, column B: the "linha 3, coluna B" of the message.
            s.rows[2][1] = u"abc"_s;
        } else if (kind == u"text-value"_s) {
            s.rows[4][3] = u"dez"_s;
        } else if (kind == u"bad-date"_s) {
            s.rows[3][4] = u"32/01/2024"_s;
        } else if (kind == u"key-number"_s) {
            // A key typed as a number loses digits, so a numeric key cell is refused.
            s.rows[2][5] = 3.5e43;
        } else if (kind == u"merged"_s) {
            s.merged = {u"B3:B4"_s};
        } else if (kind == u"gap"_s) {
            // Rows 7 to 39 are blank, more than the 15 that end the reading, yet row 40 has data.
            s.farRows = {{40, {S2, 9, 1, 1.0}}};
        } else if (kind == u"limit"_s) {
            // The five data rows reach a limit of 5.
            c.limiteLinhas = 5;
        } else if (kind == u"sheet-order"_s) {
            // A cover sheet comes first; the message lists the sheet names found.
            FixtureSheet cover;
            cover.name = u"Capa"_s;
            cover.rows = {{u"Livro de entradas"_s}};
            QVERIFY(testsupport::writeXlsx(file, {cover, s}));
        } else if (kind == u"xls-formula"_s) {
            // xls formula cells in rows 3 and 4 are refused even with a cached value.
            s.rows[2][2] = formula(u"=1"_s, 1);
            s.rows[3][3] = formula(u"=10"_s, 10);
            xls = true;
        } else if (kind == u"xlsx-formula"_s) {
            raw = "worksheet";
        } else if (kind == u"password"_s) {
            // The second argument writes the workbook protected by password.
            raw = testsupport::xlsWorkbook({s}, true);
        } else if (kind == u"csv"_s) {
            raw = "CNPJ;Numero\r\n04252011000110;1\r\n";
        } else if (kind == u"corrupt"_s) {
            // Half of a valid xlsx, so the archive is cut short.
            QVERIFY(testsupport::writeXlsx(file, {s}));
            raw = testsupport::readAll(file);
            raw.truncate(raw.size() / 2);
        }
        if (kind == u"xlsx-formula"_s) {
            // A minimal archive by hand: one sheet whose row 2 has a formula in its fourth cell
            // with no cached value.
            QVERIFY(testsupport::writeZip(
                file,
                {{u"xl/workbook.xml"_s,
                  "<workbook xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                  "relationships\"><sheets><sheet name=\"N\" r:id=\"r1\"/></sheets></workbook>"},
                 {u"xl/_rels/workbook.xml.rels"_s,
                  "<Relationships><Relationship Id=\"r1\" Type=\"x/worksheet\" "
                  "Target=\"s.xml\"/></Relationships>"},
                 {u"xl/s.xml"_s,
                  "<worksheet><sheetData><row r=\"2\"><c><v>1</v></c><c><v>1</v></c><c><v>1</v>"
                  "</c><c><f>A1*2</f></c></row></sheetData></worksheet>"}}));
        } else if (!raw.isEmpty()) {
            testsupport::writeFile(file, raw);
        } else if (xls) {
            testsupport::writeFile(file, testsupport::xlsWorkbook({s}));
        } else if (kind != u"sheet-order"_s) {
            QVERIFY(testsupport::writeXlsx(file, {s}));
        }

        // The run id "RUN" tags the work rows; a failed import must leave none.
        auto imported = audit::ImportarPlanilhaAuditoria(db, c, u"RUN"_s);
        QVERIFY(!imported);
        QVERIFY2(imported.error().startsWith(u"Erro ao Importar Arquivo Excel\r\r"_s),
                 qPrintable(imported.error()));
        QVERIFY2(imported.error().contains(message), qPrintable(imported.error()));
        QCOMPARE(workRows(db), 0);

        // The audit stops there: no lists, the prefix of the step that failed.
        auto r = request();
        r.origem = audit::Origem::Excel;
        r.planilha = c;
        auto result = audit::Auditar(db, r);
        QVERIFY(!result);
        // Through Auditar the same failure carries the selection step's prefix, not the import's.
        QVERIFY(result.error().message.startsWith(u"Erro ao Selecionar Arquivo Excel.\r\r"_s));
        QCOMPARE(workRows(db), 0);
    }

    void exportsHoldTheGrid_data()
    {
        QTest::addColumn<QString>("extension");
        QTest::newRow("xlsx") << u"xlsx"_s;
        QTest::newRow("xml") << u"xml"_s;
        QTest::newRow("txt") << u"txt"_s;
        QTest::newRow("html") << u"html"_s;
    }

    void exportsHoldTheGrid()
    {
        QFETCH(QString, extension);
        QUILLON_TEST_DATABASE(tdb);
        db::Database &db = tdb.db();
        seed(db);
        auto result = audit::Auditar(db, request());
        QVERIFY2(result, qPrintable(result ? QString() : result.error().message));
        const audit::Lista lista = audit::Lista::Divergencias;
        const QVector<AuditRow> &rows = result->divergencias;
        const QVector<audit::Coluna> cols = audit::colunas(lista);
        const QString file = m_dir.filePath(u"divergencias."_s + extension);
        // Writes the divergence grid; the format comes from the file's extension.
        QVERIFY_RESULT(audit::ExportarGradeAuditoria(file, lista, rows));

        // Every exported cell as the grid shows it, header and footer included.
        QVector<QStringList> expected;
        QStringList line;
        for (const audit::Coluna &c : cols)
            line << c.titulo;
        expected << line;
        for (const AuditRow &row : rows) {
            line.clear();
            for (const audit::Coluna &c : cols)
                line << audit::textoCampo(row, c.campo);
            expected << line;
        }

        QVector<QStringList> got;
        if (extension == u"xlsx"_s) {
            auto book = audit::openWorkbook(file);
            QVERIFY_RESULT(book);
            // The sheet is named after the list, with its accent.
            QCOMPARE((*book)->firstSheet(), u"Divergências"_s);
            QVector<int> all;
            for (int i = 1; i <= cols.size(); ++i)
                all << i;
            QVERIFY_RESULT((*book)->readRows(all, [&](int, const QVector<audit::SheetCell> &cells) {
                QStringList texts;
                for (const audit::SheetCell &cell : cells)
                    texts << cell.text;
                got << texts;
                return true;
            }));
        } else if (extension == u"txt"_s) {
            const QByteArray bytes = testsupport::readAll(file);
            // The text file begins with a UTF-8 BOM, uses CRLF line ends and separates cells with
            // tabs.
            QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
            const QString text = QString::fromUtf8(bytes.mid(3));
            for (const QString &l : text.split(u"\r\n"_s, Qt::SkipEmptyParts))
                got << l.split(u'\t');
        } else if (extension == u"xml"_s) {
            QXmlStreamReader xml(testsupport::readAll(file));
            QStringList record;
            // XML records carry no header, so the expected header is copied in to compare the
            // rest.
            got << expected.first();
            while (!xml.atEnd()) {
                xml.readNext();
                // Each Registro starts a record; every element inside it other than the containers
                // becomes one field, in column order.
                if (xml.isStartElement() && xml.name() == u"Registro"_s) {
                    record.clear();
                } else if (xml.isStartElement() && xml.name() != u"Auditoria"_s
                           && xml.name() != u"Lista"_s && xml.name() != u"Totais"_s) {
                    record << xml.readElementText();
                } else if (xml.isEndElement() && xml.name() == u"Registro"_s) {
                    got << record;
                }
            }
            QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
            // Plain values in XML: compare them in the grid's form.
            for (int r = 1; r < got.size(); ++r) {
                // XML holds an ISO date and plain numbers; columns 3, 4 and 5 are reformatted the
                // way the grid shows them.
                got[r][3] = QDate::fromString(got[r][3], Qt::ISODate).toString(u"dd/MM/yyyy"_s);
                got[r][4] = audit::formatarValor(got[r][4].toDouble());
                got[r][5] = audit::formatarValor(got[r][5].toDouble());
            }
        } else {
            const QString html = QString::fromUtf8(testsupport::readAll(file));
            // One row per record plus the header and footer rows.
            QCOMPARE(html.count(u"<tr>"_s), rows.size() + 2);
            for (const AuditRow &row : rows) {
                QVERIFY(html.contains(row.chaveAcesso));
                QVERIFY(html.contains(row.inconsistencias.toHtmlEscaped()));
            }
            return;
        }
        const audit::Totais totais = audit::somarTotais(rows);
        if (extension != u"xml"_s) {
            // The footer: record count, then the sums under their columns.
            QVERIFY(got.size() == expected.size() + 1);
            // The footer is the extra last line: "Registros: N" under column 0, sums under columns
            // 4 and 5.
            const QStringList footer = got.takeLast();
            QCOMPARE(footer.at(0), u"Registros: %1"_s.arg(rows.size()));
            QCOMPARE(footer.at(4), audit::formatarValor(totais.valorTotal));
            QCOMPARE(footer.at(5), audit::formatarValor(totais.valorTotalXml));
        }
        QCOMPARE(got, expected);
    }

    void exportsAWholeRun()
    {
        QUILLON_TEST_DATABASE(tdb);
        db::Database &db = tdb.db();
        seed(db);
        auto result = audit::Auditar(db, request());
        QVERIFY2(result, qPrintable(result ? QString() : result.error().message));
        result->divergencias.clear(); // an empty list is still written, with its totals

        const QString xlsx = m_dir.filePath(u"run.xlsx"_s);
        QVERIFY_RESULT(audit::ExportarAuditoria(xlsx, *result));
        auto book = audit::openWorkbook(xlsx);
        QVERIFY_RESULT(book);
        // One sheet per list in a fixed order, the emptied one included.
        QCOMPARE((*book)->sheetNames(),
                 (QStringList{u"Notas"_s, u"Notas Faltantes"_s, u"Divergências"_s}));
        int rows = 0;
        QVERIFY_RESULT((*book)->readRows({8}, [&](int, const QVector<audit::SheetCell> &) {
            ++rows;
            return true;
        }));
        QCOMPARE(rows, result->notas.size() + 1); // the keys and their caption

        const QString xml = m_dir.filePath(u"run.xml"_s);
        QVERIFY_RESULT(audit::ExportarAuditoria(xml, *result));
        QXmlStreamReader reader(testsupport::readAll(xml));
        QStringList lists;
        QList<int> counts;
        while (!reader.atEnd()) {
            if (reader.readNext() != QXmlStreamReader::StartElement)
                continue;
            if (reader.name() == u"Lista"_s) {
                lists << reader.attributes().value(u"nome"_s).toString();
                counts << 0;
            } else if (reader.name() == u"Registro"_s) {
                ++counts.last();
            } else if (reader.name() == u"Totais"_s) {
                // Each list's Totais must count exactly the Registro elements written before it.
                QCOMPARE(reader.attributes().value(u"registros"_s).toInt(), counts.last());
            }
        }
        QVERIFY2(!reader.hasError(), qPrintable(reader.errorString()));
        QCOMPARE(lists, (QStringList{u"Notas"_s, u"Notas Faltantes"_s, u"Divergências"_s}));
        // The emptied divergence list is still present, with zero records.
        QCOMPARE(counts,
                 (QList<int>{int(result->notas.size()), int(result->notasFaltantes.size()), 0}));
    }

    void exportRefusesEmptyListsAndUnknownTypes()
    {
        // An empty grid is refused with that message before any file is written.
        QCOMPARE(audit::ExportarGradeAuditoria(m_dir.filePath(u"x.xlsx"_s), audit::Lista::Notas, {})
                     .error(),
                 u"Não existem informações para serem exportadas."_s);
        // .xls is not an export format, and the refusal creates no file.
        auto xls = audit::ExportarGradeAuditoria(m_dir.filePath(u"x.xls"_s),
                                                 audit::Lista::Notas,
                                                 {AuditRow{}});
        QVERIFY(!xls);
        QVERIFY(!QFile::exists(m_dir.filePath(u"x.xls"_s)));
    }

    void createsTheIndexesOfThePasses()
    {
        QUILLON_TEST_DATABASE(tdb);
        // Firebird pads index names in RDB$INDICES, hence TRIM; all seven indexes must exist in
        // the test database.
        auto rows = tdb.db().query(
            u"SELECT TRIM(RDB$INDEX_NAME) FROM RDB$INDICES WHERE RDB$INDEX_NAME IN "
            u"('IDX_DESTINADAS_EMISSAO', 'IDX_LISTACHAVE_EMITENTE', 'IDX_TEMPEXCEL_CHAVE', "
            u"'IDX_TEMPEXCEL_EMITENTE', 'IDX_PESSOAS_CNPJCPF', 'IDX_ENTRADASAIDA_PESSOA', "
            u"'IDX_ENTRADASAIDA_EMPRESADATA')"_s);
        QVERIFY_RESULT(rows);
        QCOMPARE(rows->size(), 7);
    }
};

QTEST_GUILESS_MAIN(tst_Auditoria)
#include "tst_auditoria.moc"
