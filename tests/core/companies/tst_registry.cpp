/*
 * Checks the company and branch registry against seeded test databases: the filtered company list,
 * picking a branch for an XML job, saving branches through GravarFilial with its validation and
 * code rules, storing a certificate serial, and the editable branch grid. Most tests open a fresh
 * database and run seed(), which adds two head companies and five branches and commits. The
 * validation rows instead share one seeded database built in initTestCase. A common pattern is
 * save, then rollback(), then count rows: a row that is still there shows the save committed on
 * its own. branch() builds the Filial to save and count() returns one number from a query.
 */
#include "companies/empresalistmodel.h"
#include "companies/filialtablemodel.h"
#include "companies/registry.h"
#include "db/database.h"
#include "jobs/branchselection.h"
#include "support/testdatabase.h"
#include "support/testutil.h"

#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using companies::Filial;
using companies::FilialKey;
using companies::SaveError;

// These registrations let QVariant and QTest data columns carry these types;
// savedBranchKeepsItsCodes_data uses std::optional<int> columns.
Q_DECLARE_METATYPE(companies::SaveError::Kind)
Q_DECLARE_METATYPE(std::optional<int>)

namespace {

// Both CNPJs pass the registry's validation in these tests. VALID_CNPJ is given to seeded branches
// 1-1 and 2-1 alike, and newHeadCompany stores OTHER_CNPJ from its masked form.
const QString VALID_CNPJ = u"11222333000181"_s;
const QString OTHER_CNPJ = u"11444777000161"_s;

// Company 1 "MATRIZ UM" with branches 1 and 2; company 2 with branch 1.
Result<> seed(db::Database &db)
{
    // Positional ? placeholders are bound in order from each QVariantList row.
    const QString insertCompany = u"INSERT INTO TABEMPRESAS (CODIGO, NOME) VALUES (?, ?)"_s;
    const QString insertBranch = u"INSERT INTO TABFILIAL (CODIGOEMPRESA, CODIGO, NOME, CNPJ, UF, "
                                 u"NFE_SERIAL_CERTIFICADO, STATUSEMPRESADOWNLOADXML) "
                                 u"VALUES (?, ?, ?, ?, ?, ?, ?)"_s;
    for (const QVariantList &row : {QVariantList{1, u"MATRIZ UM"_s}, {2, u"MATRIZ DOIS"_s}}) {
        if (auto ok = db.exec(insertCompany, row); !ok)
            return fail(ok.error());
    }
    // Each branch covers one case. 1-1 has a certificate serial and null visibility, which counts
    // as visible. 1-2 is visible, and 2-1 is hidden with 0. 2-2 has an empty CNPJ and 2-3 a null
    // one. Only 1-1 and 1-2 therefore reach the company list, and tests that count TABFILIAL
    // expect these 5 rows.
    const QVariantList branches[] = {
        {1, 1, u"LOJA CENTRO"_s, VALID_CNPJ, u"SP"_s, u"A1B2"_s, QVariant()},
        {1, 2, u"LOJA NORTE"_s, OTHER_CNPJ, u"RS"_s, QVariant(), 1},
        {2, 1, u"OCULTA"_s, VALID_CNPJ, u"SP"_s, QVariant(), 0},
        {2, 2, u"SEM CNPJ"_s, u""_s, u"SP"_s, QVariant(), 1},
        {2, 3, u"CNPJ NULO"_s, QVariant(), u"SP"_s, QVariant(), 1},
    };
    for (const QVariantList &row : branches) {
        if (auto ok = db.exec(insertBranch, row); !ok)
            return fail(ok.error());
    }
    // Committing makes the seed permanent, so a later rollback() in a test cannot remove it; a
    // failed insert returns before this point without committing.
    return db.commit();
}

// An empty empresa or codigo means the code is not given, which lets GravarFilial pick it: a new
// head company or the next branch number. The lowercase default UF lets tests check that the
// stored UF comes back as SP.
Filial branch(std::optional<int> empresa,
              std::optional<int> codigo,
              const QString &cnpj = VALID_CNPJ,
              const QString &uf = u"sp"_s)
{
    Filial f;
    f.codigoEmpresa = empresa;
    f.codigo = codigo;
    f.nome = u"NOVA FILIAL"_s;
    f.fantasia = u"Nova"_s;
    f.cnpj = cnpj;
    f.uf = uf;
    f.statusEmpresa = 0;
    f.statusDownloadXml = 1;
    return f;
}

// Returns -1 when the query fails, so a broken query can never equal an expected count such as 0
// or 5.
int count(db::Database &db, const QString &sql, const QVariantList &params = {})
{
    auto value = db.scalar(sql, params);
    return value ? value->toInt() : -1;
}

} // namespace

class tst_Registry final : public QObject
{
    Q_OBJECT

private:
    // Refused rows change nothing, so the validation cases share one database.
    std::unique_ptr<testsupport::TestDatabase> m_shared;

private Q_SLOTS:
    void initTestCase()
    {
        m_shared = std::make_unique<testsupport::TestDatabase>();
        // Seeds only when the shared database is available. validation() checks the skip reason
        // and error per row, so those rows skip or fail one by one.
        if (m_shared->skipReason().isEmpty() && m_shared->error().isEmpty())
            QVERIFY_RESULT(seed(m_shared->db()));
    }
    void cleanupTestCase() { m_shared.reset(); }

    // Branches without CNPJ (null or empty) and hidden ones are left out; null visibility counts
    // as visible; the key text is company-branch.
    void companyListFiltersAndOrders()
    {
        QUILLON_TEST_DATABASE(tdb);
        QVERIFY_RESULT(seed(tdb.db()));
        companies::EmpresaListModel model;
        QVERIFY_RESULT(model.reload(tdb.db()));
        // Row 0 is 1-1 and row 1 is 1-2 of the seeded branches; column 0 holds the key text and
        // column 1 the branch name.
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(model.data(model.index(0, 0)).toString(), u"1-1"_s);
        QCOMPARE(model.data(model.index(1, 1)).toString(), u"LOJA NORTE"_s);
        QCOMPARE(model.rowOf({1, 2}), 1);
        QCOMPARE(model.rowOf({2, 1}), -1);
    }

    void selecionarEmpresa()
    {
        QUILLON_TEST_DATABASE(tdb);
        QVERIFY_RESULT(seed(tdb.db()));
        // Same filtered list as the model: row 0 is LOJA CENTRO (1-1, SP, serial A1B2) and row 1
        // is LOJA NORTE (1-2, RS).
        auto rows = companies::ListarEmpresas(tdb.db());
        QVERIFY_RESULT(rows);
        QTemporaryDir xmls;
        QVERIFY(xmls.isValid());

        // With default options the job takes codes, CNPJ and serial from the row and gets an empty
        // password. Its numeric state code comes from the UF: 35 for this SP row and 43 for the RS
        // row below.
        const auto plain = jobs::SelecionarEmpresa(rows->at(0), xmls.path(), {});
        QVERIFY_RESULT(plain);
        QCOMPARE(plain->empresa, 1);
        QCOMPARE(plain->filial, 1);
        QCOMPARE(plain->cnpj, VALID_CNPJ);
        QCOMPARE(plain->serial, u"A1B2"_s);
        QVERIFY(plain->senha.isEmpty());
        QCOMPARE(plain->cUF, 35);
        // The folder name is carried for when company-name folders are switched on, but no
        // folder is made while they are off.
        QCOMPARE(plain->pastaEmpresa, u"LOJA CENTRO"_s);
        QVERIFY(!QFileInfo::exists(xmls.filePath(u"LOJA CENTRO"_s)));

        // With usarPastaNomeEmpresa a folder named after the branch is created under the XML path,
        // as the isDir check confirms.
        const auto named = jobs::SelecionarEmpresa(rows->at(1),
                                                   xmls.path(),
                                                   {.usarPastaNomeEmpresa = true});
        QVERIFY_RESULT(named);
        QCOMPARE(named->cUF, 43);
        QCOMPARE(named->pastaEmpresa, u"LOJA NORTE"_s);
        QVERIFY(QFileInfo(xmls.filePath(u"LOJA NORTE"_s)).isDir());

        // A copy of a valid row with UF NE is refused, the same UF that the save validation
        // rejects.
        Filial wrongState = rows->at(0);
        wrongState.uf = u"NE"_s;
        const auto refused = jobs::SelecionarEmpresa(wrongState, xmls.path(), {});
        QVERIFY(!refused);
        QVERIFY(refused.error().startsWith(u"Erro ao no dtsEmpresaDataChance.\r"_s));
    }

    // Rows that fail validation are not stored, with the message the user is shown.
    void validation_data()
    {
        // Each row gives a CNPJ and UF to save as a new branch and the exact message the refusal
        // must carry.
        QTest::addColumn<QString>("cnpj");
        QTest::addColumn<QString>("uf");
        QTest::addColumn<QString>("message");
        const QString invalid = u"CNPJ Inválido !@SVerifique a digitação do CNPJ"_s;
        // clang-format off
        QTest::newRow("no CNPJ") << QString() << u"SP"_s << u"CNPJ não informado"_s;
        QTest::newRow("blank CNPJ") << u"   "_s << u"SP"_s << u"CNPJ não informado"_s;
        // A changed last digit and an 11-digit CPF share the invalid-CNPJ message, while a letter
        // among the digits gets its own message.
        QTest::newRow("wrong check digit") << u"11222333000180"_s << u"SP"_s << invalid;
        QTest::newRow("CPF") << u"52998224725"_s << u"SP"_s << invalid;
        QTest::newRow("letter") << u"11222A33000181"_s << u"SP"_s << u"Valor informado não é válido !@SVerifique a digitação do CNPJ"_s;
        // A blank UF counts as not given. XX and NE are refused, and S and C, show that a piece of
        // a code or of a comma-separated list is not accepted as a UF.
        QTest::newRow("no UF") << VALID_CNPJ << u" "_s << u"UF não informada"_s;
        QTest::newRow("unknown UF") << VALID_CNPJ << u"XX"_s << u"UF invalida."_s;
        QTest::newRow("NE is no state") << VALID_CNPJ << u"NE"_s << u"UF invalida."_s;
        QTest::newRow("single letter of the list") << VALID_CNPJ << u"S"_s << u"UF invalida."_s;
        QTest::newRow("list fragment") << VALID_CNPJ << u"C,"_s << u"UF invalida."_s;
        // clang-format on
    }
    void validation()
    {
        QFETCH(QString, cnpj);
        QFETCH(QString, uf);
        QFETCH(QString, message);
        if (!m_shared->skipReason().isEmpty())
            QSKIP(qPrintable(m_shared->skipReason()));
        QVERIFY2(m_shared->error().isEmpty(), qPrintable(m_shared->error()));
        testsupport::TestDatabase &tdb = *m_shared;
        // The company count is taken first. The branch has no head company code, so an accepted
        // save would create one; an unchanged count shows the refusal came before any insert.
        const int companies = count(tdb.db(), u"SELECT COUNT(*) FROM TABEMPRESAS"_s);
        const auto saved = companies::GravarFilial(tdb.db(), branch({}, {}, cnpj, uf), {});
        QVERIFY(!saved);
        QCOMPARE(saved.error().kind, SaveError::Kind::Validation);
        QCOMPARE(saved.error().message, message);
        QCOMPARE(count(tdb.db(), u"SELECT COUNT(*) FROM TABEMPRESAS"_s), companies);
        // Still the 5 seeded branches.
        QCOMPARE(count(tdb.db(), u"SELECT COUNT(*) FROM TABFILIAL"_s), 5);
    }

    // An empty "Matriz" creates the head company and the branch gets code 1; the mask form of
    // the CNPJ is stored as its 14 digits; both survive a rollback of the shared transaction.
    void newHeadCompany()
    {
        QUILLON_TEST_DATABASE(tdb);
        QVERIFY_RESULT(seed(tdb.db()));
        // The masked CNPJ is accepted and reduced to its digits before saving.
        const auto saved = companies::GravarFilial(tdb.db(),
                                                   branch({}, {}, u"11.444.777/0001-61"_s),
                                                   {});
        QVERIFY2(saved, qPrintable(saved ? QString() : saved.error().message));
        // Companies 1 and 2 are seeded, so the new head company takes 3 and its first branch takes
        // 1.
        QCOMPARE(saved->codigoEmpresa, 3);
        QCOMPARE(saved->codigo, 1);
        QCOMPARE(saved->cnpj, OTHER_CNPJ);
        // The lowercase sp given by branch() is stored uppercase.
        QCOMPARE(saved->uf, u"SP"_s);
        // Rolling back the connection's open transaction and still finding both rows shows that
        // GravarFilial committed its own work.
        QVERIFY_RESULT(tdb.db().rollback());
        QCOMPARE(count(tdb.db(),
                       u"SELECT COUNT(*) FROM TABEMPRESAS WHERE CODIGO = 3 AND NOME = ? AND "
                       u"FANTAISA = ?"_s,
                       {u"NOVA FILIAL"_s, u"Nova"_s}),
                 1);
        QCOMPARE(count(tdb.db(),
                       u"SELECT COUNT(*) FROM TABFILIAL WHERE CODIGOEMPRESA = 3 AND CODIGO = 1 "
                       u"AND CNPJ = ?"_s,
                       {OTHER_CNPJ}),
                 1);
    }

    void nextBranchCodeAndDuplicates()
    {
        QUILLON_TEST_DATABASE(tdb);
        QVERIFY_RESULT(seed(tdb.db()));
        // Company 1 already has branches 1 and 2, so an empty branch code becomes 3.
        const auto next = companies::GravarFilial(tdb.db(), branch(1, {}), {});
        QVERIFY(next);
        QCOMPARE(next->codigo, 3);

        // An explicit code that already exists for the company is refused with both codes in the
        // message, and the stored LOJA NORTE row is not overwritten.
        const auto duplicate = companies::GravarFilial(tdb.db(), branch(1, 2), {});
        QVERIFY(!duplicate);
        QCOMPARE(duplicate.error().message,
                 u"Já existe uma filial de código:2 para matriz de código:1"_s);
        QCOMPARE(count(tdb.db(), u"SELECT COUNT(*) FROM TABFILIAL WHERE NOME = 'LOJA NORTE'"_s), 1);
    }

    // A saved branch keeps its codes: the ERP's entries, the key list and the NSU ledger hang on
    // them. Any other change is stored on the row found by those codes.
    void savedBranchKeepsItsCodes_data()
    {
        // Each row changes the codes of saved branch 1-2, including moving it onto existing 1-1
        // and clearing either code; every one must be refused.
        QTest::addColumn<std::optional<int>>("empresa");
        QTest::addColumn<std::optional<int>>("codigo");
        QTest::newRow("another head company") << std::optional<int>(2) << std::optional<int>(5);
        QTest::newRow("another branch code") << std::optional<int>(1) << std::optional<int>(7);
        QTest::newRow("onto an existing branch") << std::optional<int>(1) << std::optional<int>(1);
        QTest::newRow("head company cleared") << std::optional<int>() << std::optional<int>(2);
        QTest::newRow("branch code cleared") << std::optional<int>(1) << std::optional<int>();
    }
    void savedBranchKeepsItsCodes()
    {
        QFETCH(std::optional<int>, empresa);
        QFETCH(std::optional<int>, codigo);
        QUILLON_TEST_DATABASE(tdb);
        QVERIFY_RESULT(seed(tdb.db()));
        const int companies = count(tdb.db(), u"SELECT COUNT(*) FROM TABEMPRESAS"_s);
        auto loaded = companies::RecarregarFilial(tdb.db(), {1, 2});
        QVERIFY_RESULT(loaded);
        Filial edited = *loaded;
        edited.codigoEmpresa = empresa;
        edited.codigo = codigo;
        edited.nome = u"LOJA NORTE MOVIDA"_s;
        // Passing FilialKey{1, 2} marks the save as an edit of that stored row; saves of new
        // branches pass {} instead.
        const auto refused = companies::GravarFilial(tdb.db(), edited, FilialKey{1, 2});
        QVERIFY(!refused);
        QCOMPARE(refused.error().kind, SaveError::Kind::Validation);
        QVERIFY2(refused.error().message.contains(u"não podem ser alterados"_s),
                 qPrintable(refused.error().message));
        // After rollback the row still has its old name and codes and no branch was added. For the
        // cleared head company row, no company was created either.
        QVERIFY_RESULT(tdb.db().rollback());
        QCOMPARE(count(tdb.db(),
                       u"SELECT COUNT(*) FROM TABFILIAL WHERE CODIGOEMPRESA = 1 AND CODIGO = 2 "
                       u"AND NOME = 'LOJA NORTE'"_s),
                 1);
        QCOMPARE(count(tdb.db(), u"SELECT COUNT(*) FROM TABFILIAL"_s), 5);
        QCOMPARE(count(tdb.db(), u"SELECT COUNT(*) FROM TABEMPRESAS"_s), companies);
    }

    void updateKeysOnOriginalCodes()
    {
        QUILLON_TEST_DATABASE(tdb);
        QVERIFY_RESULT(seed(tdb.db()));
        auto loaded = companies::RecarregarFilial(tdb.db(), {1, 2});
        QVERIFY_RESULT(loaded);
        Filial edited = *loaded;
        edited.nome = u"LOJA NORTE RENOMEADA"_s;
        edited.statusDownloadXml = 0;
        // The codes are unchanged, so the name and download status are written to row 1-2, found
        // by its key.
        const auto saved = companies::GravarFilial(tdb.db(), edited, FilialKey{1, 2});
        QVERIFY2(saved, qPrintable(saved ? QString() : saved.error().message));
        QVERIFY_RESULT(tdb.db().rollback());
        QCOMPARE(count(tdb.db(),
                       u"SELECT COUNT(*) FROM TABFILIAL WHERE CODIGOEMPRESA = 1 AND CODIGO = 2 "
                       u"AND NOME = 'LOJA NORTE RENOMEADA'"_s),
                 1);
        QCOMPARE(count(tdb.db(), u"SELECT COUNT(*) FROM TABFILIAL WHERE NOME = 'LOJA CENTRO'"_s), 1);
        // Hidden now: gone from the company box.
        companies::EmpresaListModel model;
        QVERIFY_RESULT(model.reload(tdb.db()));
        // Of the two rows listed before the edit, only 1-1 is left.
        QCOMPARE(model.rowCount(), 1);
    }

    void gravarSerialCertificadoIsCommitted()
    {
        QUILLON_TEST_DATABASE(tdb);
        QVERIFY_RESULT(seed(tdb.db()));
        // Only the serial of 1-2 is written. The rollback that follows shows it committed, and 1-1
        // keeps its seeded A1B2.
        QVERIFY_RESULT(companies::GravarSerialCertificado(tdb.db(), {1, 2}, u"0B0B"_s));
        QVERIFY_RESULT(tdb.db().rollback());
        auto row = companies::RecarregarFilial(tdb.db(), {1, 2});
        QVERIFY_RESULT(row);
        QCOMPARE(row->serialCertificado, u"0B0B"_s);
        auto other = companies::RecarregarFilial(tdb.db(), {1, 1});
        QVERIFY_RESULT(other);
        QCOMPARE(other->serialCertificado, u"A1B2"_s);
    }

    // The grid model: a refused row reverts (a new one disappears), a stored one shows what was
    // stored; the password never reaches the display role.
    void gridModelSubmitAndRevert()
    {
        QUILLON_TEST_DATABASE(tdb);
        QVERIFY_RESULT(seed(tdb.db()));
        companies::FilialTableModel model;
        QVERIFY_RESULT(model.load(tdb.db()));
        // The grid shows all five seeded branches, hidden and CNPJ-less ones too, plus a prompt
        // line at index 5 for adding a row.
        QCOMPARE(model.rowCount(), 6);
        QVERIFY(model.isNewRowLine(5));
        QCOMPARE(model.data(model.index(5, 0)).toString(),
                 u"Clique aqui para adicionar uma nova empresa"_s);

        // The new row takes index 5, where the prompt line was.
        const int row = model.appendNewRow();
        QCOMPARE(row, 5);
        using M = companies::FilialTableModel;
        QVERIFY(model.setData(model.index(row, M::ColumnCnpj), VALID_CNPJ));
        QVERIFY(model.setData(model.index(row, M::ColumnNome), u"GRADE"_s));
        QVERIFY(model.setData(model.index(row, M::ColumnUf), u"XX"_s));
        QVERIFY(model.setData(model.index(row, M::ColumnSenha), u"segredo"_s));
        // The password column shows asterisks in the display role instead of the typed text.
        QCOMPARE(model.data(model.index(row, M::ColumnSenha)).toString(), u"******"_s);
        // Submitting is refused with the same UF message the registry gives for XX. Reverting a
        // new row removes it, so the count is back to 6.
        const auto refused = model.submitRow(tdb.db(), row);
        QVERIFY(!refused);
        QCOMPARE(refused.error().message, u"UF invalida."_s);
        model.revertRow(row);
        QCOMPARE(model.rowCount(), 6);

        // A saved row's codes cannot be edited; a new row's "Matriz" can.
        QVERIFY(!(model.flags(model.index(0, M::ColumnMatriz)) & Qt::ItemIsEditable));
        // On a saved row the Matriz column is not editable: setData returns false and the row
        // stays clean with its stored value 1.
        QVERIFY(!model.setData(model.index(0, M::ColumnMatriz), u"2"_s));
        QVERIFY(!model.isDirty(0));
        QCOMPARE(model.data(model.index(0, M::ColumnMatriz)).toString(), u"1"_s);
        const int fresh = model.appendNewRow();
        QVERIFY(model.flags(model.index(fresh, M::ColumnMatriz)) & Qt::ItemIsEditable);
        QVERIFY(model.setData(model.index(fresh, M::ColumnMatriz), u"2"_s));
        model.revertRow(fresh);
        QCOMPARE(model.rowCount(), 6);

        // Edits that reverted show the stored values again.
        QVERIFY(model.setData(model.index(0, M::ColumnNome), u"OUTRO NOME"_s));
        model.revertRow(0);
        QVERIFY(!model.isDirty(0));
        QCOMPARE(model.data(model.index(0, M::ColumnNome)).toString(), u"LOJA CENTRO"_s);

        // The visible checkbox is set through CheckStateRole, and status 2 shows as its text. The
        // query below shows that the checkbox maps to STATUSEMPRESADOWNLOADXML, stored as 0.
        QVERIFY(model.setData(model.index(0, M::ColumnVisivel), Qt::Unchecked, Qt::CheckStateRole));
        QVERIFY(model.setData(model.index(0, M::ColumnStatus), 2));
        QCOMPARE(model.data(model.index(0, M::ColumnStatus)).toString(), u"CONTRATO ENCERRADO"_s);
        QVERIFY(model.isDirty(0));
        const auto stored = model.submitRow(tdb.db(), 0);
        QVERIFY2(stored, qPrintable(stored ? QString() : stored.error().message));
        // A successful submit clears the dirty mark, and the row now shows the stored, unchecked
        // state.
        QVERIFY(!model.isDirty(0));
        QCOMPARE(model.data(model.index(0, M::ColumnVisivel), Qt::CheckStateRole).toInt(),
                 int(Qt::Unchecked));
        QCOMPARE(count(tdb.db(),
                       u"SELECT COUNT(*) FROM TABFILIAL WHERE CODIGOEMPRESA = 1 AND CODIGO = 1 "
                       u"AND STATUSEMPRESADOWNLOADXML = 0 AND STATUSEMPRESA = 2"_s),
                 1);
    }
};

// QTEST_GUILESS_MAIN gives a main with a QCoreApplication. The moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(tst_Registry)
#include "tst_registry.moc"
