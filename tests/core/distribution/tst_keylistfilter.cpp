/*
 * Tests how KeyListFilter turns the values of the list page's boxes into a WHERE clause and its
 * bound parameters, and how it reads the model radio position and month boxes. The data rows vary
 * one box at a time from a branch-only filter, and the check method compares SQL fragments and
 * parameters. Every result must start with the company and branch conditions.
 */
#include "distribution/keylistfilter.h"

#include <QTest>

using namespace Qt::StringLiterals;
using distribution::KeyListFilter;

// Needed so KeyListFilter can be a column type in the QTest data table.
Q_DECLARE_METATYPE(KeyListFilter)

class tst_KeyListFilter final : public QObject
{
    Q_OBJECT

    static KeyListFilter branch()
    {
        KeyListFilter f;
        f.empresa = 3;
        f.filial = 7;
        return f;
    }

private Q_SLOTS:
    // Each box of the page adds its own condition with its value bound, in the order of the
    // placeholders; nothing the user typed reaches the SQL text.
    void conditions_data()
    {
        QTest::addColumn<KeyListFilter>("filter");
        QTest::addColumn<QStringList>("fragments");
        QTest::addColumn<QVariantList>("params");

        // Company 3 and branch 7 are always the first two parameters.
        QTest::newRow("branch only") << branch() << QStringList{} << QVariantList{3, 7};
        KeyListFilter f = branch();
        f.modelo = KeyListFilter::Modelo::CTe;
        QTest::newRow("model") << f << QStringList{u"LEFT(RIGHT(LC.CHAVEACESSO, 24), 2) = ?"_s}
                               << QVariantList{3, 7, u"57"_s};
        f = branch();
        // Surrounding spaces and leading zeros go, and the number is bound as the int 42.
        f.numeroDocumento = u" 0042 "_s;
        QTest::newRow("number") << f << QStringList{u"LC.NUMERODOCUMENTO = ?"_s}
                                << QVariantList{3, 7, 42};
        // Text that is not a number gives the condition "1 = 0" with no parameter, so nothing
        // matches.
        f.numeroDocumento = u"1' OR '1'='1"_s;
        QTest::newRow("number not a number") << f << QStringList{u"1 = 0"_s} << QVariantList{3, 7};
        f = branch();
        f.cnpjEmitente = u" 04252011000110 "_s;
        QTest::newRow("issuer") << f << QStringList{u"LC.CNPJEMITENTE = ?"_s}
                                << QVariantList{3, 7, u"04252011000110"_s};
        f = branch();
        // Both ends are cut to the first of their month: 20 January becomes 1 January and 31
        // December becomes 1 December.
        f.inicio = QDate(2016, 1, 20);
        f.fim = QDate(2016, 12, 31);
        QTest::newRow("period by month")
            << f << QStringList{u"LC.DATA BETWEEN ? AND ?"_s}
            << QVariantList{3, 7, QDate(2016, 1, 1), QDate(2016, 12, 1)};
        // With only one end of the period set, no date condition is added.
        f.fim = QDate();
        QTest::newRow("half a period: none") << f << QStringList{} << QVariantList{3, 7};
        f = branch();
        f.modelo = KeyListFilter::Modelo::NFe;
        f.numeroDocumento = u"9"_s;
        f.cnpjEmitente = u"x'--"_s;
        f.inicio = QDate(2015, 7, 1);
        f.fim = QDate(2016, 2, 1);
        f.naoCadNotaTransp = true;
        // Parameters follow the order of the conditions: model, number, issuer, then both dates;
        // the NOT EXISTS condition adds none.
        QTest::newRow("all together")
            << f << QStringList{u"= ?"_s, u"NOT EXISTS (SELECT 1 FROM TABNSU N"_s}
            << QVariantList{3, 7, u"55"_s, 9, u"x'--"_s, QDate(2015, 7, 1), QDate(2016, 2, 1)};
    }
    void conditions()
    {
        QFETCH(KeyListFilter, filter);
        QFETCH(QStringList, fragments);
        QFETCH(QVariantList, params);
        const KeyListFilter::Conditions where = filter.conditions();
        QVERIFY(where.sql.startsWith(u" WHERE LC.CODIGOEMPRESA = ? AND LC.CODIGOFILIAL = ?"_s));
        for (const QString &fragment : fragments)
            QVERIFY2(where.sql.contains(fragment), qPrintable(where.sql));
        QCOMPARE(where.params, params);
        // One placeholder per parameter keeps the values bound in step with the SQL.
        QCOMPARE(where.sql.count(u'?'), where.params.size());
        // Checks that no trimmed typed value appears in the SQL text.
        for (const QString &typed : {filter.numeroDocumento, filter.cnpjEmitente}) {
            if (!typed.trimmed().isEmpty())
                QVERIFY2(!where.sql.contains(typed.trimmed()), qPrintable(where.sql));
        }
        // The model filter is there only when one model is chosen.
        QCOMPARE(where.sql.contains(u"RIGHT(LC.CHAVEACESSO"_s),
                 filter.modelo != KeyListFilter::Modelo::Ambos);
    }

    // The page's boxes: positions of "Trabalhar com:" and months as the combo boxes show them.
    void fromThePage()
    {
        // Positions 0 to 3 are single models; 4, -1 and anything past the last one mean both.
        QCOMPARE(KeyListFilter::modeloAt(0), KeyListFilter::Modelo::NFe);
        QCOMPARE(KeyListFilter::modeloAt(3), KeyListFilter::Modelo::CFe);
        QCOMPARE(KeyListFilter::modeloAt(4), KeyListFilter::Modelo::Ambos);
        QCOMPARE(KeyListFilter::modeloAt(-1), KeyListFilter::Modelo::Ambos); // nothing checked
        QCOMPARE(KeyListFilter::modeloAt(9), KeyListFilter::Modelo::Ambos);
        // Builds the first day of the month; the year is trimmed, and a month outside 1 to 12 or
        // an empty year gives an invalid date.
        QCOMPARE(KeyListFilter::month(u"07"_s, u"2015"_s), QDate(2015, 7, 1));
        QCOMPARE(KeyListFilter::month(u"12"_s, u" 2016"_s), QDate(2016, 12, 1));
        QVERIFY(!KeyListFilter::month(u"13"_s, u"2016"_s).isValid());
        QVERIFY(!KeyListFilter::month(u"00"_s, u"2016"_s).isValid());
        QVERIFY(!KeyListFilter::month(u"01"_s, QString()).isValid());
    }
};

QTEST_GUILESS_MAIN(tst_KeyListFilter)
#include "tst_keylistfilter.moc"
