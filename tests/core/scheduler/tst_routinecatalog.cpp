#include "db/helpers.h"
#include "scheduler/routinecatalog.h"
#include "support/testdatabase.h"
#include "support/testutil.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

QList<int> rotinas(db::Database &db)
{
    auto rows = db.query(u"SELECT CODIGO FROM TABROTINA ORDER BY CODIGO"_s);
    QList<int> codes;
    for (int i = 0; rows && i < rows->size(); ++i)
        codes.append(rows->value(i, 0).toInt());
    return codes;
}

} // namespace

// The routine catalogue TABROTINA, seeded on a real database.
class tst_RoutineCatalog final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Only the missing rows are added; what the ERP changed is left alone.
    void seedsRoutineCatalogue()
    {
        QUILLON_TEST_DATABASE(tdb);
        QVERIFY(tdb.db().exec(u"DELETE FROM TABROTINA"_s));
        QVERIFY_RESULT(tdb.db().commit());
        auto added = scheduler::PreencherTabRotina(tdb.db());
        QVERIFY_RESULT(added);
        QCOMPARE(*added, (QList<int>{1, 2, 3, 4, 5, 6, 7, 8}));
        auto desc = db::ConsultaValor(tdb.db(),
                                      u"SELECT DESCRICAO FROM TABROTINA WHERE CODIGO = 6"_s);
        QVERIFY_RESULT(desc);
        QCOMPARE(*desc, u"Manifesto de Ciência"_s);

        // Only the missing row comes back; a description the ERP changed is left alone.
        QVERIFY(tdb.db().exec(u"DELETE FROM TABROTINA WHERE CODIGO = 6"_s));
        QVERIFY(tdb.db().exec(u"UPDATE TABROTINA SET DESCRICAO = 'Outro' WHERE CODIGO = 1"_s));
        QVERIFY_RESULT(tdb.db().commit());
        added = scheduler::PreencherTabRotina(tdb.db());
        QVERIFY_RESULT(added);
        QCOMPARE(*added, QList<int>{6});
        QCOMPARE(rotinas(tdb.db()), (QList<int>{1, 2, 3, 4, 5, 6, 7, 8}));
        desc = db::ConsultaValor(tdb.db(), u"SELECT DESCRICAO FROM TABROTINA WHERE CODIGO = 1"_s);
        QCOMPARE(*desc, u"Outro"_s);

        added = scheduler::PreencherTabRotina(tdb.db());
        QVERIFY_RESULT(added);
        QVERIFY(added->isEmpty());
    }
};

QTEST_GUILESS_MAIN(tst_RoutineCatalog)
#include "tst_routinecatalog.moc"
