/*
 * Tests AtualizarRotinaAgendada, which writes a scheduled run's STATUS, MENSAGEM and CONCLUSAO in
 * TABLISTAROTINAAGENDADA and commits the change. seedRuns commits five runs with known states,
 * each test calls the update, and readRun reads rows back for comparison. Some tests roll back
 * after the update to show the change was already committed. The tests show Erro stored as 3 and
 * Finalizado as 2.
 */
#include "db/database.h"
#include "scheduler/runstatus.h"
#include "support/testdatabase.h"
#include "support/testutil.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Fixed instant used as every run's DATA and as run 12's CONCLUSAO, so it can be compared exactly.
const QDateTime EARLIER(QDate(2024, 3, 1), QTime(8, 0, 0));

// Runs 9..12 belong to agenda entry 7 (one per branch), run 13 to entry 8.
Result<> seedRuns(db::Database &db)
{
    // One seeded row; an invalid conclusao means CONCLUSAO is stored as NULL.
    struct Run
    {
        int code;
        int agenda;
        int status;
        const char16_t *message;
        QDateTime conclusao;
    };
    // Statuses are 0, 1, 3 and 2 for entry 7's runs 9 to 12; run 12 alone already has a message
    // and a conclusion.
    const Run runs[] = {{9, 7, 0, u"", {}},
                        {10, 7, 1, u"", {}},
                        {11, 7, 3, u"falhou antes", {}},
                        {12, 7, 2, u"já terminada", EARLIER},
                        {13, 8, 1, u"", {}}};
    for (const Run &run : runs) {
        // CODIGOFILIAL takes the run code, so each of runs 9 to 12 sits on its own branch.
        auto ok = db.exec(u"INSERT INTO TABLISTAROTINAAGENDADA (CODIGO, CODIGO_AGENDAROTINA, DATA, "
                          u"STATUS, CODIGOEMPRESA, CODIGOFILIAL, MENSAGEM, CONCLUSAO) "
                          u"VALUES (?, ?, ?, ?, 1, ?, ?, ?)"_s,
                          {run.code,
                           run.agenda,
                           EARLIER,
                           run.status,
                           run.code,
                           QString::fromUtf16(run.message),
                           run.conclusao.isValid() ? QVariant(run.conclusao) : QVariant()});
        // The first failed insert stops seeding and passes its error up.
        if (!ok)
            return fail(ok.error());
    }
    // Committed so the seeded rows survive the rollbacks the tests issue.
    return db.commit();
}

// Row as read back; status -1 marks a row that could not be read.
struct RunRow
{
    int status = -1;
    QString message;
    QDateTime conclusao;
};

RunRow readRun(db::Database &db, int code)
{
    auto rows = db.query(u"SELECT STATUS, MENSAGEM, CONCLUSAO FROM TABLISTAROTINAAGENDADA "
                         u"WHERE CODIGO = ?"_s,
                         {code});
    // A failed query or a row count other than one returns the default, whose status -1 no test
    // expects.
    if (!rows || rows->size() != 1)
        return {};
    return {rows->value(0, u"STATUS"_s).toInt(),
            rows->text(0, u"MENSAGEM"_s),
            rows->value(0, u"CONCLUSAO"_s).toDateTime()};
}

} // namespace

class tst_RunStatus final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // An error keeps CONCLUSAO; quotes and accents are stored as given; the update is committed
    // (a later rollback of the shared transaction cannot undo it).
    void errorStatusKeepsConclusion()
    {
        QUILLON_TEST_DATABASE(tdb);
        QVERIFY_RESULT(seedRuns(tdb.db()));
        // Quotes and accents check that the message is bound as given rather than mangled on
        // storage.
        const QString message = u"Rejeição: 'Certificado' d'água"_s;
        QVERIFY_RESULT(
            scheduler::AtualizarRotinaAgendada(tdb.db(), 10, scheduler::Erro, message, false));
        QVERIFY_RESULT(tdb.db().rollback());
        const RunRow run = readRun(tdb.db(), 10);
        QCOMPARE(run.status, 3);
        QCOMPARE(run.message, message);
        // Run 10 had no conclusion, and an error status leaves it that way.
        QVERIFY(run.conclusao.isNull());
    }

    // Finishing the first branch's run with close-following finishes the entry's other unfinished
    // runs at the same moment; a run already finished, an earlier run and another entry's run
    // keep their state.
    void finishWithFollowing()
    {
        QUILLON_TEST_DATABASE(tdb);
        QVERIFY_RESULT(seedRuns(tdb.db()));
        // A one-second margin on each side absorbs the time resolution and any gap between the
        // engine's clock and this one.
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        QVERIFY_RESULT(scheduler::AtualizarRotinaAgendada(tdb.db(),
                                                          10,
                                                          scheduler::Finalizado,
                                                          u"Concluído"_s,
                                                          true));
        QVERIFY_RESULT(tdb.db().rollback());

        const RunRow first = readRun(tdb.db(), 10);
        // Run 11 held an error (3), yet counts as unfinished: following moves it to 2 with the
        // same message.
        const RunRow second = readRun(tdb.db(), 11);
        QCOMPARE(first.status, 2);
        QCOMPARE(second.status, 2);
        QCOMPARE(second.message, u"Concluído"_s);
        QVERIFY(first.conclusao >= before);
        QVERIFY(first.conclusao <= QDateTime::currentDateTime().addSecs(1));
        // Both runs get the very same conclusion instant.
        QCOMPARE(second.conclusao, first.conclusao);

        const RunRow done = readRun(tdb.db(), 12);
        QCOMPARE(done.message, u"já terminada"_s);
        QCOMPARE(done.conclusao, EARLIER);
        // Run 9 (status 0, the earlier branch) and run 13 (entry 8) are untouched.
        QCOMPARE(readRun(tdb.db(), 9).status, 0);
        QCOMPARE(readRun(tdb.db(), 13).status, 1);
    }

    // Without following, only run 10 changes; run 11 keeps its error status 3.
    void finishAloneTouchesOneRun()
    {
        QUILLON_TEST_DATABASE(tdb);
        QVERIFY_RESULT(seedRuns(tdb.db()));
        QVERIFY_RESULT(
            scheduler::AtualizarRotinaAgendada(tdb.db(), 10, scheduler::Finalizado, u"ok"_s, false));
        QCOMPARE(readRun(tdb.db(), 10).status, 2);
        QVERIFY(!readRun(tdb.db(), 10).conclusao.isNull());
        QCOMPARE(readRun(tdb.db(), 11).status, 3);
    }

    // A message longer than the column is cut, not refused: the run must leave "Em Execução".
    void longMessageIsCut_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("expected");
        // 499 characters of é plus one x make 500 characters. The first row stores all of them,
        // and the second is cut back to that same prefix. Since é takes two bytes in UTF-8, the
        // cut counts characters, not bytes.
        const QString body = QString(499, u'é');
        QTest::newRow("exactly the column") << body + u'x' << body + u'x';
        QTest::newRow("longer") << body + u"xyz"_s + QString(3000, u'a') << body + u'x';
    }
    void longMessageIsCut()
    {
        QFETCH(QString, message);
        QFETCH(QString, expected);
        QUILLON_TEST_DATABASE(tdb);
        QVERIFY_RESULT(seedRuns(tdb.db()));
        QVERIFY_RESULT(
            scheduler::AtualizarRotinaAgendada(tdb.db(), 10, scheduler::Erro, message, false));
        const RunRow run = readRun(tdb.db(), 10);
        QCOMPARE(run.status, 3);
        QCOMPARE(run.message, expected);
    }

    void failureCarriesContext()
    {
        QUILLON_TEST_DATABASE(tdb);
        QVERIFY_RESULT(seedRuns(tdb.db()));
        // STATUS is a SMALLINT: a value out of its range makes the engine refuse the statement.
        const auto result = scheduler::AtualizarRotinaAgendada(tdb.db(), 10, 100000, u"x"_s, false);
        QVERIFY(!result);
        // The error begins with a fixed prefix and a carriage return; the size check below proves
        // the engine's detail follows it.
        QVERIFY2(result.error().startsWith(u"Erro ao atualizar Rotina Agendada.\r"_s),
                 qPrintable(result.error()));
        QVERIFY(result.error().size() > u"Erro ao atualizar Rotina Agendada.\r"_s.size());
        // The refused update left run 10 at its seeded status 1.
        QCOMPARE(readRun(tdb.db(), 10).status, 1);
        // No run: nothing is recorded and nothing fails.
        QVERIFY_RESULT(scheduler::AtualizarRotinaAgendada(tdb.db(),
                                                          scheduler::NO_RUN,
                                                          scheduler::Erro,
                                                          u"x"_s,
                                                          false));
    }
};

QTEST_GUILESS_MAIN(tst_RunStatus)
#include "tst_runstatus.moc"
