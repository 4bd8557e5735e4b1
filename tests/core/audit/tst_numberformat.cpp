/*
 * Checks that audit::NumberFormat shows spreadsheet number-format codes the way a Brazilian-locale
 * installation does: comma for decimals, dot for thousands, and Portuguese month and weekday
 * names. The data function supplies a format code, a serial value and the expected text for each
 * row, and a single QCOMPARE checks them all. A second test covers the 1904 date system and date
 * detection. A private helper reads built-in codes by id.
 */
#include "audit/numberformat.h"

#include <QTest>

using namespace Qt::StringLiterals;

class tst_NumberFormat final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void displaysAsABrazilianInstallation_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("shown");

        // General keeps every digit of a whole number: a CNPJ typed as a number stays readable.
        QTest::newRow("general cnpj") << u"General"_s << 12345678000195.0 << u"12345678000195"_s;
        QTest::newRow("general decimal") << u"General"_s << 1234.5 << u"1234,5"_s;
        QTest::newRow("general negative") << u"General"_s << -0.25 << u"-0,25"_s;
        QTest::newRow("zeros keep leading zeros")
            << u"00000000000000"_s << 1234567000189.0 << u"01234567000189"_s;
        QTest::newRow("cnpj mask")
            << u"00\\.000\\.000\\/0000\\-00"_s << 1234567000189.0 << u"01.234.567/0001-89"_s;
        QTest::newRow("thousands") << u"#,##0.00"_s << 1234567.891 << u"1.234.567,89"_s;
        QTest::newRow("thousands small") << u"#,##0.00"_s << 0.5 << u"0,50"_s;
        QTest::newRow("negative section") << u"#,##0.00;(#,##0.00)"_s << -1234.5 << u"(1.234,50)"_s;
        QTest::newRow("red negative") << u"#,##0.00;[Red]\\-#,##0.00"_s << -2.0 << u"-2,00"_s;
        QTest::newRow("zero section") << u"0.00;-0.00;\"-\""_s << 0.0 << u"-"_s;
        QTest::newRow("currency") << u"[$R$-416] #,##0.00"_s << 1500.0 << u"R$ 1.500,00"_s;
        QTest::newRow("quoted currency") << u"\"R$ \"#,##0.00"_s << 3.0 << u"R$ 3,00"_s;
        QTest::newRow("percent") << u"0.0%"_s << 0.125 << u"12,5%"_s;
        QTest::newRow("optional decimals") << u"0.##"_s << 3.1 << u"3,1"_s;
        QTest::newRow("scientific") << u"0.00E+00"_s << 12345.0 << u"1,23E+04"_s;
        // The trailing comma divides by 1000, so 1234567 becomes 1234.567, which rounds to 1235
        // and shows as 1.235.
        QTest::newRow("thousands scaling") << u"#,##0,"_s << 1234567.0 << u"1.235"_s;
        QTest::newRow("text section") << u"0;-0;0;@"_s << 5.0 << u"5"_s;

        QTest::newRow("short date") << NumberFormat_builtin(14) << 45323.0 << u"01/02/2024"_s;
        QTest::newRow("date and time")
            << u"dd/mm/yyyy hh:mm"_s << 45323.75 << u"01/02/2024 18:00"_s;
        QTest::newRow("month name") << u"d-mmm-yy"_s << 45323.0 << u"1-fev-24"_s;
        QTest::newRow("full names") << u"dddd, d \"de\" mmmm \"de\" yyyy"_s << 45323.0
                                    << u"quinta-feira, 1 de fevereiro de 2024"_s;
        // Here mm follows h, so it means minutes: 0.5104166666 days times 24 is about 12.25 hours,
        // which shows as 12:15.
        QTest::newRow("minutes after hours") << u"h:mm"_s << 0.5104166666 << u"12:15"_s;
        QTest::newRow("am pm") << u"h:mm AM/PM"_s << 0.75 << u"6:00 PM"_s;
        // Bracketed hours do not wrap at 24, so 1.5 days shows as 36 hours.
        QTest::newRow("elapsed hours") << u"[h]:mm:ss"_s << 1.5 << u"36:00:00"_s;
        // Serials 60 and 61 are expected on consecutive real days, 28 February and 1 March 1900.
        QTest::newRow("leap bug day 60") << u"dd/mm/yyyy"_s << 60.0 << u"28/02/1900"_s;
        QTest::newRow("day 61") << u"dd/mm/yyyy"_s << 61.0 << u"01/03/1900"_s;
    }

    void displaysAsABrazilianInstallation()
    {
        QFETCH(QString, code);
        QFETCH(double, value);
        QFETCH(QString, shown);
        QCOMPARE(audit::NumberFormat(code).format(value), shown);
    }

    void datesOfTheOtherCalendar()
    {
        QCOMPARE(audit::serialToDate(0, true), QDate(1904, 1, 1));
        // With the 1904 flag set, serial 43861 lands on the same day that 45323 reaches in the
        // default system, an offset of 1462 days.
        QCOMPARE(audit::NumberFormat(u"dd/mm/yyyy"_s).format(43861.0, true), u"01/02/2024"_s);
        QVERIFY(audit::NumberFormat(u"dd/mm/yyyy"_s).isDate());
        QVERIFY(!audit::NumberFormat(u"#,##0.00"_s).isDate());
        // Quoted text is literal, so a d inside quotes does not make the code a date format.
        QVERIFY(!audit::NumberFormat(u"\"d\" 0"_s).isDate());
    }

private:
    // Returns the code text for a built-in format id, so a row can refer to the id instead of
    // spelling out the pattern.
    static QString NumberFormat_builtin(int id) { return audit::NumberFormat::builtinCode(id); }
};

QTEST_GUILESS_MAIN(tst_NumberFormat)
#include "tst_numberformat.moc"
