/*
 * Tests parsing of fiscal identifiers. AccessKey fields are sliced out of a 44-digit key. parse,
 * fromDigits and isWellFormed each refuse a different set of bad texts. checkDigitOf must always
 * yield a digit that parse accepts. Nsu is padded to 15 digits, with a lenient parse and a bounded
 * one. Document models map to and from their two-digit codes.
 */
#include "common/fiscalids.h"

#include <QTest>

using namespace Qt::StringLiterals;

// A key with a chosen body and its right check digit.
static QString keyWith(const QString &first43)
{
    // Appends the computed check digit, so the key passes parse no matter what body is chosen.
    return first43 + QString::number(common::AccessKey::checkDigitOf(first43));
}

class tst_FiscalIds final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void accessKeyFields()
    {
        // cUF 35, March 2024, issuer, model 55, series 001, number 000012345, tpEmis 1, cNF.
        const QString text = keyWith(u"3524031234567800019955001000012345112345678"_s);
        const auto key = common::AccessKey::parse(text);
        QVERIFY(key);
        QCOMPARE(key->stateCode(), 35);
        // The year-month "2403" becomes the first day of March 2024.
        QCOMPARE(key->issueMonth(), QDate(2024, 3, 1));
        QCOMPARE(key->issuer(), u"12345678000199"_s);
        QCOMPARE(key->model(), common::DocModel::NFe);
        QCOMPARE(key->modelCode(), u"55"_s);
        QCOMPARE(key->yearMonth(), u"2403"_s);
        QCOMPARE(key->series(), u"001"_s);
        // The nine-digit field 000012345 is read as the integer 12345.
        QCOMPARE(key->number(), 12345);
    }

    void accessKeyRefused_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("digits"); // fromDigits accepts it
        QTest::addColumn<bool>("wellFormed");
        const QString good = keyWith(u"3524031234567800019955001000012345112345678"_s);
        QString wrongDigit = good;
        // Adding 1 mod 10 always yields a different digit; a 9 becomes 0.
        wrongDigit[43] = QChar(u'0' + (good.at(43).digitValue() + 1) % 10);
        // parse checks the digit. fromDigits and isWellFormed accept any digit, so they only check
        // the text's form.
        QTest::newRow("wrong check digit") << wrongDigit << true << true;
        // Read when stored with blanks, refused where the text goes on as it is.
        QTest::newRow("blanks around") << u' ' + wrongDigit + u' ' << true << false;
        // One digit short, one too many and a letter all fail every check, not just parse.
        QTest::newRow("43 digits") << good.left(43) << false << false;
        QTest::newRow("45 digits") << good + u'1' << false << false;
        QTest::newRow("letter") << good.left(43) + u'X' << false << false;
        QTest::newRow("empty") << QString() << false << false;
    }
    void accessKeyRefused()
    {
        QFETCH(QString, text);
        QFETCH(bool, digits);
        QFETCH(bool, wellFormed);
        QVERIFY(!common::AccessKey::parse(text));
        QCOMPARE(common::AccessKey::fromDigits(text).has_value(), digits);
        QCOMPARE(common::AccessKey::isWellFormed(text), wellFormed);
    }

    void knownCheckDigits()
    {
        // Rest 0 and 1 give digit 0: the case a plain "11 - rest" gets wrong.
        for (int i = 0; i < 200; ++i) {
            // Each body is "43" followed by i padded with zeros to 41 digits, 43 digits in all.
            // Any check digit must stay within 0–9.
            const QString body = u"43"_s + u"%1"_s.arg(i, 41, 10, QChar(u'0'));
            const int digit = common::AccessKey::checkDigitOf(body);
            QVERIFY(digit >= 0 && digit <= 9);
            QVERIFY(common::AccessKey::parse(body + QString::number(digit)));
        }
    }

    // parse turns anything it cannot read into 0. parseBounded refuses only numbers wider than 15
    // digits or past 64 bits, yet still reads blank, letters and negatives as 0.
    void nsu_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("value");
        QTest::addColumn<QString>("written");
        QTest::addColumn<bool>("bounded"); // parseBounded accepts it
        const QString zero = u"000000000000000"_s;
        QTest::newRow("zero-filled")
            << u"000000000000042"_s << qint64(42) << u"000000000000042"_s << true;
        QTest::newRow("short") << u" 42 "_s << qint64(42) << u"000000000000042"_s << true;
        QTest::newRow("blank") << QString() << qint64(0) << zero << true;
        QTest::newRow("not a number") << u"abc"_s << qint64(0) << zero << true;
        QTest::newRow("negative") << u"-5"_s << qint64(0) << zero << true;
        // The highest value is fifteen nines, which equals Nsu::MAX.
        QTest::newRow("highest") << u"999999999999999"_s << common::Nsu::MAX << u"999999999999999"_s
                                 << true;
        // Sixteen digits are not clamped to MAX: parse gives 0 and parseBounded refuses.
        QTest::newRow("16 digits") << u"1000000000000000"_s << qint64(0) << zero << false;
        QTest::newRow("past 64 bits") << u"99999999999999999999999"_s << qint64(0) << zero << false;
    }
    void nsu()
    {
        QFETCH(QString, text);
        QFETCH(qint64, value);
        QFETCH(QString, written);
        QFETCH(bool, bounded);
        const common::Nsu nsu = common::Nsu::parse(text);
        QCOMPARE(nsu.value(), value);
        QCOMPARE(nsu.text(), written);
        const auto checked = common::Nsu::parseBounded(text);
        QCOMPARE(checked.has_value(), bounded);
        if (checked)
            QCOMPARE(checked->value(), value);
    }

    void docModel()
    {
        QCOMPARE(common::docModelFromCode(u"57"), common::DocModel::CTe);
        QCOMPARE(common::docModelFromCode(u"65"), common::DocModel::NFCe);
        QCOMPARE(common::docModelFromCode(u"59"), common::DocModel::CFe);
        QCOMPARE(common::docModelFromCode(u"01"), common::DocModel::Unknown);
        QCOMPARE(common::docModelCode(common::DocModel::NFe), u"55"_s);
        // Unknown has no code, so docModelCode returns an empty string.
        QVERIFY(common::docModelCode(common::DocModel::Unknown).isEmpty());
    }
};

QTEST_APPLESS_MAIN(tst_FiscalIds)
#include "tst_fiscalids.moc"
