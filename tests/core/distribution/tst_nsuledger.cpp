/*
 * Exercises the NSU ledger kept in TABNSU and the per-branch consultation guard, each test against
 * a fresh database from QUILLON_TEST_DATABASE. GerarListaNSU is given a service, company and
 * branch codes, an answer's cStat, its first item and its maxNSU, and adds one zero-padded row per
 * NSU after the highest one already stored. AlterarStatusNSU marks a single NSU processed, and
 * UltimoNSUValidado reads back the highest processed one. registrarProximaConsulta stores a moment
 * and a cStat, and consultaBloqueada reports them until that moment is reached. listed reads the
 * ledger back in NSU order for the comparisons.
 */
#include "distribution/consultaguard.h"
#include "distribution/nsuledger.h"
#include "support/testdatabase.h"
#include "support/testutil.h"

#include <QSet>
#include <QTest>

using namespace Qt::StringLiterals;
using distribution::Service;

class tst_NsuLedger final : public QObject
{
    Q_OBJECT

    static QStringList listed(db::Database &db, Service service, int status = -1)
    {
        // The status is bound twice: once to match STATUSNSU and once to compare with -1. The
        // default of -1 therefore turns the filter off and returns rows of any status.
        auto rows = db.query(
            u"SELECT NSU FROM TABNSU WHERE WEBSERVICE = ? AND (STATUSNSU = ? OR ? = -1) ORDER BY NSU"_s,
            {static_cast<int>(service), status, status});
        QStringList out;
        // A failed query leaves rows empty, which this loop guard turns into an empty list.
        for (int i = 0; rows && i < rows->size(); ++i)
            out << rows->text(i, u"NSU"_s);
        return out;
    }

private Q_SLOTS:
    void listsFromFirstItemThenContinues()
    {
        QUILLON_TEST_DATABASE(tdb);
        QStringList lines;
        // Collects every progress line so that the first one can be checked against the padded
        // range it announces.
        common::Progress progress{.log = [&](const QString &l) { lines << l; }};
        auto count
            = distribution::GerarListaNSU(tdb.db(), Service::NFe, 1, 2, 138, 101, 105, progress);
        QVERIFY_RESULT(count);
        QCOMPARE(*count, 5);
        QCOMPARE(listed(tdb.db(), Service::NFe),
                 QStringList({u"000000000000101"_s,
                              u"000000000000102"_s,
                              u"000000000000103"_s,
                              u"000000000000104"_s,
                              u"000000000000105"_s}));
        // The message shows both ends of the range padded to fifteen digits, so 101 becomes
        // 000000000000101.
        QCOMPARE(lines.value(0), u"Cadastrando NSU:000000000000101 de 000000000000105"_s);
        // The same maxNSU again lists nothing; a 137 answer is not even looked at.
        QCOMPARE(*distribution::GerarListaNSU(tdb.db(), Service::NFe, 1, 2, 138, 101, 105), 0);
        QCOMPARE(*distribution::GerarListaNSU(tdb.db(), Service::NFe, 1, 2, 137, 0, 900), 0);
        // A later answer continues after the highest listed, not from its own first item.
        QCOMPARE(*distribution::GerarListaNSU(tdb.db(), Service::NFe, 1, 2, 138, 150, 107), 2);
        // Five rows from the first call plus 106 and 107 from the last one make seven.
        QCOMPARE(listed(tdb.db(), Service::NFe).size(), 7);
    }

    void aRunCarriesWhatItListed()
    {
        QUILLON_TEST_DATABASE(tdb);
        // upTo starts at -1 so that the first comparison proves the call wrote it.
        qint64 upTo = -1;
        const auto gerar = [&](qint64 first, qint64 max) {
            return *distribution::GerarListaNSU(tdb.db(),
                                                Service::NFe,
                                                1,
                                                1,
                                                138,
                                                first,
                                                max,
                                                {},
                                                &upTo);
        };
        // 101 to 105 adds five new rows and upTo reports 105. The same call again adds none, and
        // raising maxNSU to 107 adds only 106 and 107.
        QCOMPARE(gerar(101, 105), 5);
        QCOMPARE(upTo, 105);
        QCOMPARE(gerar(101, 105), 0);
        QCOMPARE(gerar(101, 107), 2);
        QCOMPARE(upTo, 107);
        // Another workstation lists further meanwhile: the ledger, not the run's memory, says
        // where to go on, so nothing is listed twice.
        QCOMPARE(*distribution::GerarListaNSU(tdb.db(), Service::NFe, 1, 1, 138, 1, 110), 3);
        // Only 111 and 112 are new, since 108 to 110 were added by the call above. upTo still
        // reports the highest NSU this run reached.
        QCOMPARE(gerar(101, 112), 2);
        QCOMPARE(upTo, 112);
        const QStringList nsus = listed(tdb.db(), Service::NFe);
        QCOMPARE(nsus.size(), 12);
        // A set built from the same strings also has twelve entries, so no NSU was stored twice.
        // 101 through 112 is exactly twelve values.
        QCOMPARE(QSet<QString>(nsus.begin(), nsus.end()).size(), 12);
    }

    void servicesAndBranchesAreSeparateSequences()
    {
        QUILLON_TEST_DATABASE(tdb);
        // Company 1, branch 1 gets NF-e 1 to 3 and CT-e 1 to 2, and branch 2 gets NF-e 1. Each
        // sequence starts at its own first item because none of them had rows yet.
        QVERIFY_RESULT(distribution::GerarListaNSU(tdb.db(), Service::NFe, 1, 1, 138, 1, 3));
        QVERIFY_RESULT(distribution::GerarListaNSU(tdb.db(), Service::CTe, 1, 1, 138, 1, 2));
        QVERIFY_RESULT(distribution::GerarListaNSU(tdb.db(), Service::NFe, 1, 2, 138, 1, 1));
        QCOMPARE(listed(tdb.db(), Service::CTe).size(), 2);

        // Marking CT-e NSU 2 done must not touch NF-e NSU 2.
        QVERIFY_RESULT(distribution::AlterarStatusNSU(
            tdb.db(), Service::CTe, u"2"_s, 1, 1, 1, u"k"_s, 100002, u"f"_s));
        // The unpadded "2" given to AlterarStatusNSU comes back padded, so the ledger keeps a
        // single text form.
        QCOMPARE(listed(tdb.db(), Service::CTe, 1), QStringList{u"000000000000002"_s});
        QVERIFY(listed(tdb.db(), Service::NFe, 1).isEmpty());
        // The last argument picks the stored WEBSERVICE number: 1 finds the processed CT-e NSU 2.
        // 0 finds no processed NF-e and yields fifteen zeros, and so does branch 2.
        QCOMPARE(*distribution::UltimoNSUValidado(tdb.db(), 1, 1, true, 1), u"000000000000002"_s);
        QCOMPARE(*distribution::UltimoNSUValidado(tdb.db(), 1, 1, true, 0), u"000000000000000"_s);
        QCOMPARE(*distribution::UltimoNSUValidado(tdb.db(), 1, 2, true, 1), u"000000000000000"_s);
    }

    void highestIsNumericNotTextual()
    {
        QUILLON_TEST_DATABASE(tdb);
        // Rows written elsewhere without padding must not misorder the ledger.
        QVERIFY_RESULT(tdb.db().exec(u"INSERT INTO TABNSU (CODIGO_NSU, NSU, CODIGOEMPRESA, "
                                     u"CODIGOFILIAL, STATUSNSU, WEBSERVICE) "
                                     "VALUES (GEN_ID(GEN_NSU, 1), '999', 1, 1, 1, 0)"_s));
        // Compared as text, '999' sorts above the padded 1000, so the ledger has to read it as the
        // smaller number.
        QVERIFY_RESULT(
            tdb.db().exec(u"INSERT INTO TABNSU (CODIGO_NSU, NSU, CODIGOEMPRESA, "
                          u"CODIGOFILIAL, STATUSNSU, WEBSERVICE) "
                          "VALUES (GEN_ID(GEN_NSU, 1), '000000000001000', 1, 1, 1, 0)"_s));
        // The highest processed NSU by number is 1000, not the unpadded 999.
        QCOMPARE(*distribution::UltimoNSUValidado(tdb.db(), 1, 1, true, 0), u"000000000001000"_s);
        // Listing up to 1002 therefore adds only 1001 and 1002.
        auto more = distribution::GerarListaNSU(tdb.db(), Service::NFe, 1, 1, 138, 1, 1002);
        QVERIFY_RESULT(more);
        QCOMPARE(*more, 2);
    }

    void beyondThirtyTwoBitsAndUnlistedNsu()
    {
        QUILLON_TEST_DATABASE(tdb);
        // Five billion does not fit a 32-bit int, so any narrowing on the way to the padded text
        // would show in the last row.
        const qint64 big = 5000000000LL;
        QCOMPARE(*distribution::GerarListaNSU(tdb.db(), Service::NFe, 1, 1, 138, big, big + 2), 3);
        QCOMPARE(listed(tdb.db(), Service::NFe).last(), u"000005000000002"_s);
        // An NSU that was never listed still ends processed.
        QVERIFY_RESULT(distribution::AlterarStatusNSU(
            tdb.db(), Service::NFe, u"000000000000007"_s, 1, 1, 1, u"k"_s, 100001, u"f"_s));
        // The status-1 filter finds NSU 7, so the call inserts a processed row when no row exists.
        QVERIFY(listed(tdb.db(), Service::NFe, 1).contains(u"000000000000007"_s));
    }

    void consultaGuard()
    {
        QUILLON_TEST_DATABASE(tdb);
        // A fixed start lets the stored moment and its rendering in the message be compared
        // exactly.
        const QDateTime t0(QDate(2026, 5, 1), QTime(10, 0));
        // On an empty database there is no guard row, so the result holds an empty optional.
        QVERIFY(!distribution::consultaBloqueada(tdb.db(), 1, 1, Service::NFe, t0)->has_value());
        QVERIFY_RESULT(distribution::registrarProximaConsulta(
            tdb.db(), 1, 1, Service::NFe, t0.addSecs(3600), u"Nenhum documento localizado"_s, 137));
        // Sixty seconds in, the moment stored an hour after t0 is still ahead, so the branch is
        // blocked.
        auto blocked = distribution::consultaBloqueada(tdb.db(), 1, 1, Service::NFe, t0.addSecs(60));
        QVERIFY_RESULT(blocked);
        QVERIFY(blocked->has_value());
        QCOMPARE((*blocked)->proximaConsulta, t0.addSecs(3600));
        // The message shows the stored moment in day/month/year form followed by hours and
        // minutes.
        QVERIFY(distribution::mensagemConsultaBloqueada(**blocked, Service::NFe)
                    .contains(u"01/05/2026 às 11:00"_s));
        // Per service, and over once the moment has come.
        QVERIFY(!distribution::consultaBloqueada(tdb.db(), 1, 1, Service::CTe, t0.addSecs(60))
                     ->has_value());
        // At exactly the stored moment the block is already over, so the comparison is strict.
        QVERIFY(!distribution::consultaBloqueada(tdb.db(), 1, 1, Service::NFe, t0.addSecs(3600))
                     ->has_value());
        // A later end of the backlog moves the moment on; it is kept per branch.
        QVERIFY_RESULT(distribution::registrarProximaConsulta(
            tdb.db(), 1, 1, Service::NFe, t0.addSecs(7200), {}, 656));
        // The second registration replaces the first. At t0 plus an hour the branch is still
        // blocked, and it reports the newer cStat.
        QCOMPARE((*distribution::consultaBloqueada(tdb.db(), 1, 1, Service::NFe, t0.addSecs(3600)))
                     ->cStat,
                 656);
        // Branch 2 has no guard row of its own, so it is free even at t0.
        QVERIFY(!distribution::consultaBloqueada(tdb.db(), 1, 2, Service::NFe, t0)->has_value());
    }
};

QTEST_GUILESS_MAIN(tst_NsuLedger)
#include "tst_nsuledger.moc"
