/*
 * Tests CNPJ validation and masking. ValidarCNPJ accepts the bare 14 digits or the masked form. It
 * returns a status, the bare digits when valid, and, for other non-empty input, a message whose
 * headline and hint are separated by "@S". mascaraCNPJ puts 14 digits into the mask and returns
 * other text unchanged.
 */
#include "companies/cnpj.h"

#include <QTest>

using namespace Qt::StringLiterals;
using Status = companies::CnpjCheck::Status;

// Registers Status with Qt's metatype system, so it can serve as a test data column and be read
// back by QFETCH.
Q_DECLARE_METATYPE(companies::CnpjCheck::Status)

class tst_Cnpj final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void validarCNPJ_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Status>("status");
        QTest::addColumn<QString>("digits");
        QTest::addColumn<QString>("message");

        const QString invalid = u"CNPJ Inválido !@SVerifique a digitação do CNPJ"_s;
        const QString notANumber
            = u"Valor informado não é válido !@SVerifique a digitação do CNPJ"_s;
        // clang-format off
        QTest::newRow("valid digits") << u"11222333000181"_s << Status::Valid << u"11222333000181"_s << QString();
        QTest::newRow("valid mask form") << u"11.222.333/0001-81"_s << Status::Valid << u"11222333000181"_s << QString();
        QTest::newRow("first digit rest below 2") << u"11444777000161"_s << Status::Valid << u"11444777000161"_s << QString();
        // Only the last check digit differs from the valid row, and that alone makes it Invalid.
        QTest::newRow("wrong check digit") << u"11222333000180"_s << Status::Invalid << QString() << invalid;
        QTest::newRow("wrong check digit, masked") << u"11.222.333/0001-80"_s << Status::Invalid << QString() << invalid;
        // A letter gives NotANumber, with its own message, rather than Invalid.
        QTest::newRow("letter among the first 12") << u"11222A33000181"_s << Status::NotANumber << QString() << notANumber;
        // Eleven and fifteen digits both fail as Invalid, not NotANumber, since they hold only
        // digits and the mask characters.
        QTest::newRow("CPF of 11 digits") << u"52998224725"_s << Status::Invalid << QString() << invalid;
        QTest::newRow("15 digits read as a mask") << u"112223330001811"_s << Status::Invalid << QString() << invalid;
        QTest::newRow("empty") << QString() << Status::Empty << QString() << QString();
        // A mask holding only blanks counts as empty and carries no message, while a partly filled
        // mask counts as not a number.
        QTest::newRow("empty mask") << u"  .   .   /    -"_s << Status::Empty << QString() << QString();
        QTest::newRow("half-typed mask") << u"11.222.   /    -"_s << Status::NotANumber << QString() << notANumber;
        // clang-format on
    }
    void validarCNPJ()
    {
        QFETCH(QString, text);
        QFETCH(Status, status);
        QFETCH(QString, digits);
        QFETCH(QString, message);
        const companies::CnpjCheck check = companies::ValidarCNPJ(text);
        QCOMPARE(check.status, status);
        QCOMPARE(check.isValid(), status == Status::Valid);
        QCOMPARE(check.digits, digits);
        QCOMPARE(check.message, message);
    }

    void mascaraCNPJ()
    {
        QCOMPARE(companies::mascaraCNPJ(u"11222333000181"_s), u"11.222.333/0001-81"_s);
        // The masked output validates back to the same 14 digits.
        QCOMPARE(companies::ValidarCNPJ(companies::mascaraCNPJ(u"11222333000181"_s)).digits,
                 u"11222333000181"_s);
        // Text that is not 14 digits comes back exactly as given.
        QCOMPARE(companies::mascaraCNPJ(u"123"_s), u"123"_s);
    }
};

QTEST_GUILESS_MAIN(tst_Cnpj)
#include "tst_cnpj.moc"
