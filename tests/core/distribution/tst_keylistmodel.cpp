/*
 * Tests KeyListModel, the model of the list page, over a test database: the filter applied by
 * AtualizarListaChaves, the columns it derives for display, paging with fetchMore and sorting.
 * Rows are written straight into TABLISTACHAVEACESSO and the related tables, and the model is
 * pointed at the database with setDatabase before each load. Row order after a load is not assumed
 * except after an explicit sort.
 */
#include "distribution/keylistmodel.h"
#include "support/dfefixtures.h"
#include "support/testdatabase.h"
#include "support/testutil.h"

#include <QTest>

using namespace Qt::StringLiterals;
using distribution::KeyListFilter;
using distribution::KeyListModel;

class tst_KeyListModel final : public QObject
{
    Q_OBJECT

    static const inline QString BRANCH = u"11222333000181"_s;
    static const inline QString SUPPLIER = u"04252011000110"_s;

    // Inserts a list row with fields taken from the key: the issuer CNPJ from characters 6 to 19,
    // the number from 25 to 33, and the date as the 1st of the month, with year 2000 plus
    // characters 2-3 and month from 4-5. A situation of 0 and a negative origin are stored as
    // NULL.
    static void addKey(
        db::Database &db, const QString &key, int situacao = 0, int origem = -1, double valor = 10)
    {
        QVERIFY_RESULT(
            db.exec(u"INSERT INTO TABLISTACHAVEACESSO (CODIGO_CHAVEACESSO, CHAVEACESSO, "
                    u"CODIGOEMPRESA, CODIGOFILIAL, "
                    "CNPJEMITENTE, NUMERODOCUMENTO, DATA, DOWNLOAD, SITUACAO, ORIGEM, VALORTOTAL) "
                    "VALUES (GEN_ID(GEN_CHAVEACESSOXML, 1), ?, 1, 1, ?, ?, ?, 0, ?, ?, ?)"_s,
                    {key,
                     key.mid(6, 14),
                     key.mid(25, 9).toInt(),
                     QDate(2000 + key.mid(2, 2).toInt(), key.mid(4, 2).toInt(), 1),
                     situacao ? QVariant(situacao) : QVariant(),
                     origem >= 0 ? QVariant(origem) : QVariant(),
                     valor}));
    }

    // Covers January 2016 to December 2030 for company 1, branch 1, so every key added in these
    // tests falls in range.
    static KeyListFilter everything()
    {
        KeyListFilter filter;
        filter.empresa = 1;
        filter.filial = 1;
        filter.inicio = QDate(2016, 1, 1);
        filter.fim = QDate(2030, 12, 1);
        return filter;
    }

private Q_SLOTS:
    void filtersDerivedColumnsAndPaging()
    {
        QUILLON_TEST_DATABASE(tdb);
        db::Database &db = tdb.db();
        QVERIFY_RESULT(db.exec(
            u"INSERT INTO TABFILIAL (CODIGOEMPRESA, CODIGO, NOME, CNPJ, UF) VALUES (1, 1, 'Mercado', ?, 'SP')"_s,
            {BRANCH}));
        // Keys are dated January, March, April and February 2016; each is worth 10, so the total
        // is 40.
        addKey(db, testsupport::accessKey(u"35"_s, u"1601"_s, SUPPLIER, u"55"_s, 1), 100);
        addKey(db, testsupport::accessKey(u"35"_s, u"1603"_s, SUPPLIER, u"57"_s, 2), 101);
        addKey(db, testsupport::accessKey(u"35"_s, u"1604"_s, BRANCH, u"55"_s, 3), 0, 1);
        addKey(db, testsupport::accessKey(u"35"_s, u"1602"_s, BRANCH, u"65"_s, 4), 0, 0);
        // Two letters of correction for key 1: the model shows the one with the higher NSEQ.
        QVERIFY_RESULT(db.exec(
            u"INSERT INTO TABCARTADECORRECAONFE (CODIGO, CHAVEACESSO, NSEQ, XCORRECAO) VALUES (1, ?, 1, 'primeira')"_s,
            {testsupport::accessKey(u"35"_s, u"1601"_s, SUPPLIER, u"55"_s, 1)}));
        QVERIFY_RESULT(db.exec(
            u"INSERT INTO TABCARTADECORRECAONFE (CODIGO, CHAVEACESSO, NSEQ, XCORRECAO) VALUES (2, ?, 2, 'segunda')"_s,
            {testsupport::accessKey(u"35"_s, u"1601"_s, SUPPLIER, u"55"_s, 1)}));

        KeyListModel model;
        model.setDatabase(&db);
        KeyListFilter filter = everything();
        QVERIFY_RESULT(model.AtualizarListaChaves(filter));
        QCOMPARE(model.rowCount(), 4);
        QCOMPARE(model.totalRows(), 4);
        QCOMPARE(model.totalValue(), 40.0);
        // Maps document number to row, because the order of the loaded rows is not asserted.
        QMap<int, int> byNumber;
        for (int r = 0; r < model.rowCount(); ++r)
            byNumber.insert(model.value(r, KeyListModel::NumeroDocumento).toInt(), r);
        // data() formats the value as currency, while value() returns the raw field.
        QCOMPARE(model.data(model.index(byNumber[1], KeyListModel::ValorTotal)).toString(),
                 u"R$ 10,00"_s);
        QCOMPARE(model.value(byNumber[1], KeyListModel::Doc).toString(), u"NFe"_s);
        QCOMPARE(model.value(byNumber[2], KeyListModel::Doc).toString(), u"CTe"_s);
        QCOMPARE(model.data(model.index(byNumber[2], KeyListModel::SituacaoTexto)).toString(),
                 u"Cancelado"_s);
        QCOMPARE(model.value(byNumber[1], KeyListModel::XCorrecao).toString(), u"segunda"_s);
        QCOMPARE(model.value(byNumber[1], KeyListModel::NSeq).toInt(), 2);
        QCOMPARE(model.value(byNumber[1], KeyListModel::MesAno).toString(), u"2016-01"_s);
        // Key 1 has a NULL origin and shows as "Entrada"; origin 1 shows as "Saída" and 0 as
        // "Entrada".
        QCOMPARE(model.value(byNumber[1], KeyListModel::OrigemDoc).toString(), u"Entrada"_s);
        QCOMPARE(model.value(byNumber[3], KeyListModel::OrigemDoc).toString(), u"Saída"_s);
        QCOMPARE(model.value(byNumber[4], KeyListModel::OrigemDoc).toString(), u"Entrada"_s);
        QVERIFY(!model.isFlagged(byNumber[1]));
        // Only key 2 is flagged, the one stored with situation 101, which shows as "Cancelado".
        QVERIFY(model.isFlagged(byNumber[2]));

        // Initial 01/2016 and final 03/2016 cover January to March.
        filter.fim = QDate(2016, 3, 1);
        // April's key 3 falls out; with the NFe model only key 1 stays, since key 4 is model "65".
        QVERIFY_RESULT(model.AtualizarListaChaves(filter));
        QCOMPARE(model.rowCount(), 3);
        filter.modelo = KeyListFilter::Modelo::NFe;
        QVERIFY_RESULT(model.AtualizarListaChaves(filter));
        QCOMPARE(model.rowCount(), 1);

        // Whatever is typed is a value, never SQL.
        filter = everything();
        // Not a number, so the filter matches nothing.
        filter.numeroDocumento = u"1 OR 1=1"_s;
        QVERIFY_RESULT(model.AtualizarListaChaves(filter));
        QCOMPARE(model.rowCount(), 0);
        filter.numeroDocumento.clear();
        // Compared as a literal CNPJ, so no row matches, and the count below shows the table
        // untouched.
        filter.cnpjEmitente = u"' OR ''='"_s;
        QVERIFY_RESULT(model.AtualizarListaChaves(filter));
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(db.scalar(u"SELECT COUNT(*) FROM TABLISTACHAVEACESSO"_s)->toInt(), 4);
    }

    void pagesOnDemand()
    {
        QUILLON_TEST_DATABASE(tdb);
        db::Database &db = tdb.db();
        QVERIFY_RESULT(db.exec(
            u"INSERT INTO TABFILIAL (CODIGOEMPRESA, CODIGO, NOME, CNPJ, UF) VALUES (1, 1, 'Mercado', ?, 'SP')"_s,
            {BRANCH}));
        // Two full pages plus 7 rows, so the last fetch is a partial page.
        const int total = KeyListModel::PAGE_SIZE * 2 + 7;
        QVERIFY_RESULT(db.exec(
            u"EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= "_s + QString::number(total)
            + u") DO BEGIN INSERT INTO TABLISTACHAVEACESSO (CODIGO_CHAVEACESSO, CHAVEACESSO, "
              u"CODIGOEMPRESA, "
              "CODIGOFILIAL, DATA, VALORTOTAL) VALUES (:I, LPAD(:I, 44, '0'), 1, 1, '2020-01-01', 1); I = I + 1; END END"_s));
        KeyListModel model;
        model.setDatabase(&db);
        QVERIFY_RESULT(model.AtualizarListaChaves(everything()));
        // A load fetches only the first page, but totalRows counts every row the filter matches.
        QCOMPARE(model.rowCount(), KeyListModel::PAGE_SIZE);
        QCOMPARE(model.totalRows(), total);
        QVERIFY(model.canFetchMore({}));
        // The first fetch brings the second page and the next the remaining 7; after that nothing
        // is left to fetch.
        model.fetchMore({});
        model.fetchMore({});
        QCOMPARE(model.rowCount(), total);
        QVERIFY(!model.canFetchMore({}));
        // Descending sort by key puts the last one first.
        model.sort(KeyListModel::ChaveAcesso, Qt::DescendingOrder);
        QCOMPARE(model.value(0, KeyListModel::ChaveAcesso).toString(),
                 QString::number(total).rightJustified(44, u'0'));
    }

    void transportedOnlyKeysHidden()
    {
        QUILLON_TEST_DATABASE(tdb);
        db::Database &db = tdb.db();
        QVERIFY_RESULT(db.exec(
            u"INSERT INTO TABFILIAL (CODIGOEMPRESA, CODIGO, NOME, CNPJ, UF) VALUES (1, 1, 'Mercado', ?, 'SP')"_s,
            {BRANCH}));
        const QString passed = testsupport::accessKey(u"35"_s, u"2001"_s, SUPPLIER, u"55"_s, 1);
        const QString plain = testsupport::accessKey(u"35"_s, u"2001"_s, SUPPLIER, u"55"_s, 2);
        // A full NF-e that came straight from the distribution (filed, its copy recorded) is no
        // transported note and stays listed.
        const QString full = testsupport::accessKey(u"35"_s, u"2001"_s, SUPPLIER, u"55"_s, 3);
        addKey(db, passed);
        addKey(db, plain);
        addKey(db, full);
        // "passed" gets an NSU row of event type 200002 with no file URL: with naoCadNotaTransp
        // set it is hidden.
        QVERIFY_RESULT(db.exec(u"INSERT INTO TABNSU (CODIGO_NSU, NSU, CODIGOEMPRESA, CODIGOFILIAL, "
                               u"STATUSNSU, WEBSERVICE, TPEVENTO, CHAVEACESSO) "
                               "VALUES (1, '000000000000001', 1, 1, 1, 0, 200002, ?)"_s,
                               {passed}));
        // Same event type, but with a file URL recorded: "full" stays listed.
        QVERIFY_RESULT(db.exec(u"INSERT INTO TABNSU (CODIGO_NSU, NSU, CODIGOEMPRESA, CODIGOFILIAL, "
                               u"STATUSNSU, WEBSERVICE, TPEVENTO, CHAVEACESSO, URLARQUIVONSU) "
                               "VALUES (2, '000000000000002', 1, 1, 1, 0, 200002, ?, ?)"_s,
                               {full, u"logs/x-tsprocNFe.xml"_s}));
        KeyListModel model;
        model.setDatabase(&db);
        KeyListFilter filter = everything();
        filter.naoCadNotaTransp = true;
        QVERIFY_RESULT(model.AtualizarListaChaves(filter));
        // Only "plain", which has no NSU row, and "full" are shown, in either order.
        QCOMPARE(model.rowCount(), 2);
        QStringList shown = {model.value(0, KeyListModel::ChaveAcesso).toString(),
                             model.value(1, KeyListModel::ChaveAcesso).toString()};
        shown.sort();
        QCOMPARE(shown, QStringList({plain, full}));
    }
};

QTEST_GUILESS_MAIN(tst_KeyListModel)
#include "tst_keylistmodel.moc"
