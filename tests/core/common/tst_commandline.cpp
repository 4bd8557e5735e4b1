/*
 * Tests the command-line switch check and the flags built from it. A switch counts as present only
 * when an argument equals it, ignoring case. There is no trimming and no prefix match, and the
 * program path itself is compared as well. Switches::fromArguments turns the same rules into named
 * flags.
 */
#include "common/commandline.h"

#include <QTest>

using namespace Qt::StringLiterals;

class tst_CommandLine final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void ParametroInformado_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("sw");
        QTest::addColumn<bool>("present");
        const QString exe = u"/opt/quillon/quillon"_s;
        QTest::newRow("exact") << QStringList{exe, u"/AUT"_s} << u"/AUT"_s << true;
        QTest::newRow("lower case honoured") << QStringList{exe, u"/aut"_s} << u"/AUT"_s << true;
        QTest::newRow("mixed case") << QStringList{exe, u"/Nm"_s} << u"/NM"_s << true;
        QTest::newRow("extra characters are another switch")
            << QStringList{exe, u"/AUTO"_s} << u"/AUT"_s << false;
        QTest::newRow("prefix of a longer switch")
            << QStringList{exe, u"/SAT"_s} << u"/SA"_s << false;
        QTest::newRow("spaces count") << QStringList{exe, u" /CL"_s} << u"/CL"_s << false;
        // With only one element, the program path is the only argument compared, and it still
        // matches.
        QTest::newRow("program path is compared too") << QStringList{u"/xz"_s} << u"/XZ"_s << true;
        QTest::newRow("absent") << QStringList{exe, u"--home"_s, u"/tmp/x"_s} << u"/NM"_s << false;
    }
    void ParametroInformado()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, sw);
        QFETCH(bool, present);
        QCOMPARE(common::ParametroInformado(sw, arguments), present);
    }

    void switchesFromArguments()
    {
        // "/AUTO" is not "/AUT", so automatico stays false. "/SAT" sets forcarAtualizacaoTotal but
        // not forcarAtualizacao.
        const auto s = common::Switches::fromArguments(
            {u"quillon"_s, u"/nm"_s, u"/SAT"_s, u"/xz"_s, u"/AUTO"_s});
        QVERIFY(s.semMensagens);
        QVERIFY(s.forcarAtualizacaoTotal);
        QVERIFY(!s.forcarAtualizacao);
        QVERIFY(s.semAnimacao);
        QVERIFY(!s.automatico);
        QVERIFY(!s.limparTemporarios);
    }
};

QTEST_GUILESS_MAIN(tst_CommandLine)
#include "tst_commandline.moc"
