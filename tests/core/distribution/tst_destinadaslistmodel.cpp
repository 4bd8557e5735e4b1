/*
 * Tests the filters and paging of DestinadasListModel, plus the basics of DocumentosListModel.
 * seed() inserts count summaries for branch 1-1 and one for branch 1-2, then commits. numbers()
 * reads the NotaFiscal column of every loaded row, sorted, so the comparisons ignore model order.
 * Each test gets a fresh database, points the model at it with setDatabase, then calls
 * AtualizarListaDestinadas with a filter.
 */
#include "distribution/destinadaslistmodel.h"
#include "distribution/documentoslistmodel.h"
#include "support/testdatabase.h"
#include "support/testutil.h"

#include <QTest>

using namespace Qt::StringLiterals;
using distribution::DestinadasFilter;
using distribution::DestinadasListModel;

namespace {

// Summaries of branch 1-1: number n issued on 2024-03-n, SITUACAONFE (n % 3) + 1, SITUACAOMANIFESTO
// n % 5; and one summary of branch 1-2.
Result<> seed(db::Database &db, int count)
{
    const QString insert
        = u"INSERT INTO TABNFEDESTINADAS (IDMASTER, CHAVEACESSO, CODIGOEMPRESA, "
          u"CODIGOFILIAL, DATAEMISSAO, SITUACAONFE, SITUACAOMANIFESTO, NOTAFISCAL, "
          u"TOTALNOTA) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"_s;
    for (int n = 1; n <= count; ++n) {
        // Days wrap after 28: n = 28 falls on March 28, and n = 29 falls on March 1 again.
        const QDate date(2024, 3, 1 + (n - 1) % 28);
        // For n = 7: IDMASTER "ID000007", SITUACAONFE 2, SITUACAOMANIFESTO 2, NOTAFISCAL 7,
        // TOTALNOTA 10.5.
        if (auto ok = db.exec(insert,
                              {u"ID%1"_s.arg(n, 6, 10, QChar(u'0')),
                               u"KEY%1"_s.arg(n),
                               1,
                               1,
                               date,
                               n % 3 + 1,
                               n % 5,
                               n,
                               n * 1.5});
            !ok)
            return fail(ok.error());
    }
    // The branch 1-2 row falls inside the dates every branch 1-1 filter asks for, so it shows up
    // if the branch is ignored.
    if (auto ok = db.exec(insert,
                          {u"OTHER"_s, u"OTHERKEY"_s, 1, 2, QDate(2024, 3, 2), 1, 0, 2, 1.0});
        !ok)
        return fail(ok.error());
    return db.commit();
}

// Only rowCount rows are read, which are those loaded so far, not totalRows.
QList<int> numbers(const DestinadasListModel &model)
{
    QList<int> out;
    for (int row = 0; row < model.rowCount(); ++row)
        out << model.value(row, DestinadasListModel::NotaFiscal).toInt();
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

class tst_DestinadasListModel final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void filters_data()
    {
        QTest::addColumn<QDate>("from");
        QTest::addColumn<QDate>("to");
        QTest::addColumn<int>("manifesto");
        QTest::addColumn<int>("situacao");
        QTest::addColumn<QString>("numeros");
        QTest::addColumn<QList<int>>("expected");

        const QDate first(2024, 3, 1);
        const QDate last(2024, 3, 31);
        // With manifesto 5 and situacao 3 all ten summaries come back, so these values filter
        // nothing.
        QTest::newRow("all") << first << last << 5 << 3 << QString()
                             << QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
        // Both ends of the issue period are included: days 2 to 4 give summaries 2, 3 and 4.
        QTest::newRow("issue period")
            << QDate(2024, 3, 2) << QDate(2024, 3, 4) << 5 << 3 << QString() << QList<int>{2, 3, 4};
        // manifesto 0 keeps SITUACAOMANIFESTO 0, where n % 5 == 0: summaries 5 and 10.
        QTest::newRow("manifesto 0 - sem manifesto")
            << first << last << 0 << 3 << QString() << QList<int>{5, 10};
        // situacao 1 returns the rows with SITUACAONFE 2, where n % 3 == 1: summaries 1, 4, 7 and
        // 10.
        QTest::newRow("situacao 2 - denegadas (SITUACAONFE 2)")
            << first << last << 5 << 1 << QString() << QList<int>{1, 4, 7, 10};
        // Spaces around the numbers and the commas are tolerated.
        QTest::newRow("numbers") << first << last << 5 << 3 << u" 3, 7,9 "_s << QList<int>{3, 7, 9};
        // situacao 0 keeps SITUACAONFE 1 (n % 3 == 0), so 7 drops out of 3, 7, 9.
        QTest::newRow("numbers and situation")
            << first << last << 5 << 0 << u"3,7,9"_s << QList<int>{3, 9};
        // Text that is not a comma-separated list of numbers yields no rows instead of changing
        // the query.
        QTest::newRow("not a list of numbers")
            << first << last << 5 << 3 << u"1) OR (1=1"_s << QList<int>{};
    }
    void filters()
    {
        QFETCH(QDate, from);
        QFETCH(QDate, to);
        QFETCH(int, manifesto);
        QFETCH(int, situacao);
        QFETCH(QString, numeros);
        QFETCH(QList<int>, expected);
        QUILLON_TEST_DATABASE(tdb);
        QVERIFY_RESULT(seed(tdb.db(), 10));
        DestinadasListModel model;
        model.setDatabase(&tdb.db());
        const DestinadasFilter filter{.empresa = 1,
                                      .filial = 1,
                                      .emissaoInicial = from,
                                      .emissaoFinal = to,
                                      .manifesto = manifesto,
                                      .situacao = situacao,
                                      .numeros = numeros};
        QVERIFY_RESULT(model.AtualizarListaDestinadas(filter));
        QCOMPARE(numbers(model), expected);
        QCOMPARE(model.totalRows(), expected.size());
    }

    void pagesAndErrors()
    {
        QUILLON_TEST_DATABASE(tdb);
        // One more than a page, so exactly one row is left for fetchMore.
        const int count = DestinadasListModel::PAGE_SIZE + 1;
        QVERIFY_RESULT(seed(tdb.db(), count));
        DestinadasListModel model;
        model.setDatabase(&tdb.db());
        QVERIFY_RESULT(model.AtualizarListaDestinadas({.empresa = 1,
                                                       .filial = 1,
                                                       .emissaoInicial = {2024, 3, 1},
                                                       .emissaoFinal = {2024, 3, 31}}));
        QCOMPARE(model.totalRows(), count);
        QCOMPARE(model.rowCount(), DestinadasListModel::PAGE_SIZE);
        QVERIFY(model.canFetchMore({}));
        model.fetchMore({});
        QCOMPARE(model.rowCount(), count);
        QVERIFY(!model.canFetchMore({}));
        QList<int> all = numbers(model);
        QCOMPARE(all.size(), count);
        // The second page repeats none of the rows of the first.
        QCOMPARE(QSet<int>(all.begin(), all.end()).size(), count); // no row twice
        // Oldest issue first: summary 1, worth 1.5.
        QCOMPARE(model.value(0, DestinadasListModel::NotaFiscal).toInt(), 1);
        // The total is shown as Brazilian currency, with a comma for decimals.
        QCOMPARE(model.index(0, DestinadasListModel::TotalNota).data().toString(), u"R$ 1,50"_s);

        // "1" plus MAX_NUMEROS more ",1" gives MAX_NUMEROS + 1 numbers, one over the limit.
        QString tooMany = u"1"_s;
        for (int i = 0; i < DestinadasListModel::MAX_NUMEROS; ++i)
            tooMany += u",1"_s;
        auto refused = model.AtualizarListaDestinadas(
            {.empresa = 1, .filial = 1, .numeros = tooMany});
        QVERIFY(!refused);
        QVERIFY(refused.error().startsWith(u"Erro ao Atualizar Destinadas.\r"_s));

        distribution::DocumentosListModel documentos;
        // Without a database the documents list refuses to update.
        auto disconnected = documentos.AtualizarListaDocumentos(1, 1);
        QVERIFY(!disconnected);
        documentos.setDatabase(&tdb.db());
        const QString insert = u"INSERT INTO TABLISTADOCUMENTOS (CODIGO, URL, UPLOAD, NOME, "
                               u"CODIGOEMPRESA, CODIGOFILIAL) VALUES (?, ?, ?, ?, ?, ?)"_s;
        QVERIFY_RESULT(tdb.db().exec(insert, {1, u"a.pdf"_s, 1, u"A"_s, 1, 1}));
        QVERIFY_RESULT(tdb.db().exec(insert, {2, u"b.pdf"_s, 0, u"B"_s, 1, 2}));
        // Only the branch 1-1 document is listed, and its UPLOAD 1 reads as Checked under
        // CheckStateRole.
        QVERIFY_RESULT(documentos.AtualizarListaDocumentos(1, 1));
        QCOMPARE(documentos.rowCount(), 1);
        QCOMPARE(documentos.index(0, distribution::DocumentosListModel::Upload)
                     .data(Qt::CheckStateRole)
                     .value<Qt::CheckState>(),
                 Qt::Checked);
    }
};

QTEST_GUILESS_MAIN(tst_DestinadasListModel)
#include "tst_destinadaslistmodel.moc"
