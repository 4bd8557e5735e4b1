/*
 * Runs the shell's start-up and automatic-routine code against one real test database: seeding
 * TABROTINA, raising generators to their tables, storing the DataSnap address, serving each branch
 * with the routine's exit codes, and reading ERP settings through db::NrvConfig. The database is
 * created in initTestCase and dropped in cleanupTestCase, and state is read back with plain SQL
 * through rotinas() and generator(). Tests share the tables in declaration order, so those that
 * insert rows with plain SQL delete them again and commit before returning.
 */
#include "db/helpers.h"
#include "shell/automaticroutine.h"
#include "shell/datasnap.h"
#include "shell/routinecatalog.h"
#include "support/testdatabase.h"
#include "support/testlogger.h"
#include "support/testutil.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

// The start-up work of the shell on a real database. One database serves the whole class; each
// test leaves the tables it touches as it found them.
class tst_ShellDatabase final : public QObject
{
    Q_OBJECT

private:
    // Created in initTestCase and reset in cleanupTestCase, so the database lives exactly as long
    // as the class run.
    std::unique_ptr<testsupport::TestDatabase> m_tdb;

    db::Database &db() { return m_tdb->db(); }
    // Returns every routine code in ascending order; a failed query yields an empty list, which
    // then fails the comparison in the caller.
    QList<int> rotinas()
    {
        auto rows = db().query(u"SELECT CODIGO FROM TABROTINA ORDER BY CODIGO"_s);
        QList<int> codes;
        for (int i = 0; rows && i < rows->size(); ++i)
            codes.append(rows->value(i, 0).toInt());
        return codes;
    }
    qint64 generator(const QString &name)
    {
        // GEN_ID with step 0 reads a Firebird generator without moving it, and RDB$DATABASE has
        // one row, so one value comes back. A failed query returns -1, which no expected value
        // matches.
        auto v = db().scalar(u"SELECT GEN_ID("_s + name + u", 0) FROM RDB$DATABASE"_s);
        return v ? v->toLongLong() : -1;
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_tdb = std::make_unique<testsupport::TestDatabase>();
        if (!m_tdb->skipReason().isEmpty())
            QSKIP(qPrintable(m_tdb->skipReason()));
        QVERIFY2(m_tdb->error().isEmpty(), qPrintable(m_tdb->error()));
    }

    void seedsRoutineCatalogue()
    {
        // Starts from an empty catalogue, committed before seeding.
        QVERIFY(db().exec(u"DELETE FROM TABROTINA"_s));
        QVERIFY_RESULT(db().commit());
        // The result lists the codes inserted: all eight on an empty table.
        auto added = shell::PreencherTabRotina(db());
        QVERIFY_RESULT(added);
        QCOMPARE(*added, (QList<int>{1, 2, 3, 4, 5, 6, 7, 8}));
        auto desc = db::ConsultaValor(db(), u"SELECT DESCRICAO FROM TABROTINA WHERE CODIGO = 6"_s);
        QVERIFY_RESULT(desc);
        QCOMPARE(*desc, u"Manifesto de Ciência"_s);

        // Only the missing row comes back; a description the ERP changed is left alone.
        QVERIFY(db().exec(u"DELETE FROM TABROTINA WHERE CODIGO = 6"_s));
        QVERIFY(db().exec(u"UPDATE TABROTINA SET DESCRICAO = 'Outro' WHERE CODIGO = 1"_s));
        QVERIFY_RESULT(db().commit());
        // Only code 6 is missing, so only 6 is returned, while row 1 keeps 'Outro'.
        added = shell::PreencherTabRotina(db());
        QVERIFY_RESULT(added);
        QCOMPARE(*added, QList<int>{6});
        QCOMPARE(rotinas(), (QList<int>{1, 2, 3, 4, 5, 6, 7, 8}));
        desc = db::ConsultaValor(db(), u"SELECT DESCRICAO FROM TABROTINA WHERE CODIGO = 1"_s);
        QCOMPARE(*desc, u"Outro"_s);

        // A third run on a full table inserts nothing, so repeated start-ups add no duplicates.
        added = shell::PreencherTabRotina(db());
        QVERIFY_RESULT(added);
        QVERIFY(added->isEmpty());
    }

    void alignsGeneratorsUpOnly()
    {
        testsupport::CapturedLog log;
        // With TABNSU and the other tables empty, every generator is set to 0.
        QVERIFY_RESULT(shell::AlinharGenerators(db(), log.logger)); // empty tables: 0
        QCOMPARE(generator(u"GEN_CHAVEACESSOXML"_s), 0);
        QCOMPARE(generator(u"GEN_NSU"_s), 0);
        QCOMPARE(generator(u"GEN_NSUSEFAZRS"_s), 0);

        QVERIFY(db().exec(u"INSERT INTO TABNSU (CODIGO_NSU) VALUES (?)"_s, {41}));
        QVERIFY_RESULT(db().commit());
        // GEN_ID with step 500 moves GEN_NSUSEFAZRS to 500, beyond anything its table holds.
        QVERIFY(db().scalar(u"SELECT GEN_ID(GEN_NSUSEFAZRS, 500) FROM RDB$DATABASE"_s));
        QVERIFY_RESULT(shell::AlinharGenerators(db(), log.logger));
        // GEN_NSU follows the largest CODIGO_NSU, 41.
        QCOMPARE(generator(u"GEN_NSU"_s), 41);
        QCOMPARE(generator(u"GEN_NSUSEFAZRS"_s), 500); // ahead of its table: never moved back

        // The delete removes only the row; generator values stay as they are.
        QVERIFY(db().exec(u"DELETE FROM TABNSU"_s));
        QVERIFY_RESULT(db().commit());
    }

    void storesDataSnapAddress()
    {
        QVERIFY_RESULT(shell::GravarHostDataSnap(db(), u" servidor.local/ "_s, u" 8080"_s));
        auto stored = db::ConsultaValor(db(), u"SELECT HOSTDATASNAP FROM TABCONFIGEMPRESA4"_s);
        QVERIFY_RESULT(stored);
        QCOMPARE(*stored, u"http://servidor.local:8080/datasnap/REST/TServerMethods1/"_s);

        // Nothing given, nothing stored.
        auto refused = shell::GravarHostDataSnap(db(), u"  "_s, u"8080"_s);
        // Refused with that exact message, and the URL from the earlier call is left in place.
        QVERIFY(!refused);
        QCOMPARE(refused.error(), u"Host Não Informado."_s);
        stored = db::ConsultaValor(db(), u"SELECT HOSTDATASNAP FROM TABCONFIGEMPRESA4"_s);
        QCOMPARE(*stored, u"http://servidor.local:8080/datasnap/REST/TServerMethods1/"_s);
    }

    void automaticRoutineExitCodes()
    {
        testsupport::CapturedLog log;
        const auto ok = [](const companies::Branch &) -> Result<> { return {}; };

        // A null database gives ExitNotStarted before any branch is served.
        QCOMPARE(shell::ExecutarRotinaAutomatica(nullptr, log.logger, ok),
                 int(shell::ExitNotStarted));
        QCOMPARE(shell::ExecutarRotinaAutomatica(&db(), log.logger, {}), int(shell::ExitOk)); // none

        // Two branches of company 1 in different states, each with a certificate row linked by
        // CODIGOEMPRESA and CODIGOFILIAL.
        QVERIFY(db().exec(u"INSERT INTO TABFILIAL (CODIGOEMPRESA, CODIGO, CNPJ, UF) VALUES "
                          "(?, ?, ?, ?)"_s,
                          {1, 1, u"11222333000181"_s, u"RS"_s}));
        QVERIFY(db().exec(u"INSERT INTO TABFILIAL (CODIGOEMPRESA, CODIGO, CNPJ, UF) VALUES "
                          "(?, ?, ?, ?)"_s,
                          {1, 2, u"11222333000262"_s, u"SC"_s}));
        QVERIFY(db().exec(u"INSERT INTO TABESTABELECIMENTOREADXML (IDMASTER, CODIGOEMPRESA, "
                          "CODIGOFILIAL, CHAVECERTIFICADO) VALUES (?, ?, ?, ?)"_s,
                          {u"A1"_s, 1, 1, u"0A1B"_s}));
        QVERIFY(db().exec(u"INSERT INTO TABESTABELECIMENTOREADXML (IDMASTER, CODIGOEMPRESA, "
                          "CODIGOFILIAL, CHAVECERTIFICADO) VALUES (?, ?, ?, ?)"_s,
                          {u"A2"_s, 1, 2, u"0C2D"_s}));
        QVERIFY_RESULT(db().commit());

        // The second entry is branch 2: its serial comes from CHAVECERTIFICADO, its CNPJ and UF
        // from TABFILIAL.
        auto list = shell::listarEstabelecimentos(db());
        QVERIFY_RESULT(list);
        QCOMPARE(list->size(), 2);
        QCOMPARE(list->at(1).key(), (companies::FilialKey{1, 2}));
        QCOMPARE(list->at(1).serial, u"0C2D"_s);
        QCOMPARE(list->at(1).cnpj, u"11222333000262"_s);
        QCOMPARE(list->at(1).uf, u"SC"_s);

        QStringList served;
        // Records each serial and fails only for branch 1, so the run must go on to branch 2 and
        // still report ExitFailed.
        const auto secondFails = [&](const companies::Branch &e) -> Result<> {
            served.append(e.serial);
            if (e.filial == 1)
                return fail(u"certificado vencido"_s);
            return {};
        };
        QCOMPARE(shell::ExecutarRotinaAutomatica(&db(), log.logger, secondFails),
                 int(shell::ExitFailed));
        QCOMPARE(served, (QStringList{u"0A1B"_s, u"0C2D"_s})); // one failure does not stop the rest
        QVERIFY(log.text().contains(u"certificado vencido"_s));
        // When every branch succeeds the result is ExitOk.
        QCOMPARE(shell::ExecutarRotinaAutomatica(&db(), log.logger, ok), int(shell::ExitOk));
        // Until the query and download commands exist, nothing is done: that is no success.
        QCOMPARE(shell::ExecutarRotinaAutomatica(&db(), log.logger, {}), int(shell::ExitFailed));
        QVERIFY(log.text().contains(u"ainda não disponível"_s));

        // Both tables are emptied and committed, so later tests see no branches.
        QVERIFY(db().exec(u"DELETE FROM TABESTABELECIMENTOREADXML"_s));
        QVERIFY(db().exec(u"DELETE FROM TABFILIAL"_s));
        QVERIFY_RESULT(db().commit());
    }

    void errorLogTakesItsSettingsFromTheErp()
    {
        QVERIFY(db().exec(u"UPDATE TABCONFIGEMPRESA SET NOMEARQUIVOLOGERRO = ?, "
                          "TAMANHOARQUIVOLOGERRO = ?"_s,
                          {u"C:\\Temp_Nrv\\Erros.txt"_s, 1}));
        QVERIFY_RESULT(db().commit());
        // The value written to NOMEARQUIVOLOGERRO is read back through NrvConfig under the key
        // NomeArquivoLogErro.
        db::NrvConfig config(db());
        auto name = config.LerValor(u"NomeArquivoLogErro"_s);
        QVERIFY_RESULT(name);
        QCOMPARE(name->toString(), u"C:\\Temp_Nrv\\Erros.txt"_s);
    }

    void cleanupTestCase() { m_tdb.reset(); }
};

QTEST_GUILESS_MAIN(tst_ShellDatabase)
#include "tst_shelldatabase.moc"
