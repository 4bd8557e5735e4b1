/*
 * Tests the conversion between two-letter state abbreviations and numeric codes in both
 * directions. UFParaCodigo returns a result holding either the code or an error text, which
 * QVERIFY_RESULT checks. CodigoParaUF returns an empty string for codes outside its table.
 */
#include "common/ufcodes.h"
#include "support/testutil.h"

#include <QSet>
#include <QTest>

using namespace Qt::StringLiterals;

class tst_UfCodes final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Lookups ignore letter case and a trailing blank left by a padded column.
    void knownStates_data()
    {
        QTest::addColumn<QString>("uf");
        QTest::addColumn<int>("code");
        QTest::newRow("first row") << u"AC"_s << 12;
        QTest::newRow("lower case") << u"sp"_s << 35;
        QTest::newRow("mixed case") << u"Rs"_s << 43;
        QTest::newRow("padded column") << u"MG "_s << 31;
        QTest::newRow("last row") << u"TO"_s << 17;
        QTest::newRow("federal district") << u"DF"_s << 53;
    }
    void knownStates()
    {
        QFETCH(QString, uf);
        QFETCH(int, code);
        const auto result = common::UFParaCodigo(uf);
        QVERIFY_RESULT(result);
        QCOMPARE(*result, code);
    }

    void unknownStatesAreErrors_data()
    {
        QTest::addColumn<QString>("uf");
        QTest::newRow("unknown") << u"XX"_s;
        QTest::newRow("empty") << QString();
        // "AN" is two letters but still rejected, and every error text starts with "UF ".
        QTest::newRow("national environment is no state") << u"AN"_s;
    }
    void unknownStatesAreErrors()
    {
        QFETCH(QString, uf);
        const auto result = common::UFParaCodigo(uf);
        QVERIFY(!result);
        QVERIFY(result.error().startsWith(u"UF "_s));
    }

    // The 27 abbreviations must give 27 distinct codes, and each code must map back to the same
    // upper-case abbreviation. Codes without a state, 0 included, give an empty string.
    void codesRoundTrip()
    {
        const QStringList states = {u"AC"_s, u"AL"_s, u"AP"_s, u"AM"_s, u"BA"_s, u"CE"_s, u"DF"_s,
                                    u"ES"_s, u"GO"_s, u"MA"_s, u"MT"_s, u"MS"_s, u"MG"_s, u"PA"_s,
                                    u"PB"_s, u"PR"_s, u"PE"_s, u"PI"_s, u"RJ"_s, u"RN"_s, u"RS"_s,
                                    u"RO"_s, u"RR"_s, u"SC"_s, u"SP"_s, u"SE"_s, u"TO"_s};
        QSet<int> codes;
        for (const QString &uf : states) {
            const auto code = common::UFParaCodigo(uf);
            QVERIFY_RESULT(code);
            codes.insert(*code);
            QCOMPARE(common::CodigoParaUF(*code), uf);
        }
        QCOMPARE(codes.size(), 27);
        QCOMPARE(common::CodigoParaUF(99), QString());
        QCOMPARE(common::CodigoParaUF(0), QString());
        QCOMPARE(common::CodigoParaUF(91), QString());
    }
};

QTEST_GUILESS_MAIN(tst_UfCodes)
#include "tst_ufcodes.moc"
