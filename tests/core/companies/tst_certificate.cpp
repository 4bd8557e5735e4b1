/*
 * Tests the certificate helpers that need no store. They read the CN value from a subject string,
 * normalise serial numbers so differently typed forms compare equal, and reject bytes that are not
 * a PKCS#12 file with an error naming that format.
 */
#include "companies/certificate.h"

#include <QTest>

using namespace Qt::StringLiterals;

class tst_Certificate final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The CN value runs up to the next comma or to the end of the subject. A subject without CN
    // gives an empty string.
    void nomeCertificado_data()
    {
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("expected");
        QTest::newRow("followed by attributes")
            << u"CN=EMPRESA DEMO LTDA:12345678000195,OU=AC,O=ICP-Brasil"_s
            << u"EMPRESA DEMO LTDA:12345678000195"_s;
        QTest::newRow("nothing after") << u"O=X,CN=ULTIMO"_s << u"ULTIMO"_s;
        QTest::newRow("no CN") << u"O=ICP-Brasil,C=BR"_s << QString();
    }
    void nomeCertificado()
    {
        QFETCH(QString, subject);
        QFETCH(QString, expected);
        QCOMPARE(companies::NomeCertificado(subject), expected);
    }

    // Blanks, leading zeros and letter case must not matter, so both columns of a row must
    // normalise to the same text.
    void normalizeSerial_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::newRow("case and blanks") << u"0a 1b 2c"_s << u"A1B2C"_s;
        QTest::newRow("leading zeros") << u"00007F"_s << u"7f"_s;
    }
    void normalizeSerial()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QCOMPARE(companies::normalizeSerial(a), companies::normalizeSerial(b));
    }

    void garbageIsAnError()
    {
        const auto result = companies::loadPkcs12(QByteArray("not a pfx"), u"x"_s);
        QVERIFY(!result);
        QVERIFY(result.error().contains(u"PKCS#12"_s));
    }
};

QTEST_GUILESS_MAIN(tst_Certificate)
#include "tst_certificate.moc"
