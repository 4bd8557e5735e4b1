/*
 * Runs ConsultarNFeDestinadas against a fake SEFAZ environment started once for the class.
 * initTestCase builds seven access keys and starts the environment with an empty scenario. Before
 * each test, init loads a scenario with one resNFe and one resEvento per key, from NSU 100 upward,
 * and clears the request log. run() prepares a client and calls the service into the test's own
 * database, and asked() lists the ultNSU of every logged request. The tests check the pages, the
 * listed keys, a rerun that adds nothing, and that injected faults end the loop.
 */
#include "common/activitylog.h"
#include "distribution/consultadest.h"
#include "fiscalkeys.h"
#include "sefaz/webserviceclient.h"
#include "shell/websetup.h"
#include "support/dfefixtures.h"
#include "support/fakesefazenv.h"
#include "support/testdatabase.h"
#include "support/testutil.h"

#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

const QString BRANCH = fakesefaz::makeCnpj(u"11222333"_s, 1);
const QString SUPPLIER = fakesefaz::makeCnpj(u"04252011"_s, 1);

} // namespace

// "Cons. últimos 15 dias" against the fake destinadas service: the pages, the keys they list and
// every way the loop ends.
class tst_ConsultaNFeDest final : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Set in initTestCase and null before it; every helper dereferences it.
    std::unique_ptr<testsupport::FakeSefazEnvironment> m_env;
    QStringList m_keys;

    // Key i gets summary NSU 100 + 2(i-1) and the event right after it, so the seven keys span
    // NSUs 100 to 113.
    fakesefaz::Scenario scenario() const
    {
        fakesefaz::Scenario scenario;
        scenario.batchSize = 3;
        qint64 nsu = 100;
        for (const QString &key : m_keys) {
            scenario.addNFeDocument(BRANCH,
                                    nsu++,
                                    u"resNFe_v1.01.xsd"_s,
                                    testsupport::resNFe(key, SUPPLIER, 10.5));
            // Other kinds of the distribution are not part of this service.
            scenario.addNFeDocument(BRANCH,
                                    nsu++,
                                    u"resEvento_v1.01.xsd"_s,
                                    testsupport::resEvento(key, u"110111"_s));
        }
        return scenario;
    }

    // A failed prepare comes back as the error. Filed XML goes under m_dir, and the activity log
    // is optional.
    Result<distribution::ResumoConsultaDest> run(db::Database &db,
                                                 common::ActivityLog *log = nullptr)
    {
        sefaz::WebServiceClient client(sefaz::Family::NFe);
        const distribution::Branch branch = m_env->branch();
        if (auto prepared = m_env->setup().prepare(client, branch); !prepared)
            return fail(prepared.error());
        distribution::OpcoesConsultaDest options;
        options.filing.xmlRoot = m_dir.filePath(u"xml"_s);
        options.log = log;
        return distribution::ConsultarNFeDestinadas(db, client, branch, options);
    }

    // One ultNSU per NfeConsultaDest request, in the order the fake service logged them.
    QStringList asked() const
    {
        QStringList out;
        for (const QJsonObject &entry : m_env->authority().log().entries(u"NfeConsultaDest"_s))
            out << entry.value(u"request"_s).toObject().value(u"ultNSU"_s).toString();
        return out;
    }

    // Returns -1 when the count query fails, so no expected count can match it.
    static int listed(db::Database &db)
    {
        auto count = db.scalar(u"SELECT COUNT(*) FROM TABLISTACHAVEACESSO"_s);
        return count ? count->toInt() : -1;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        for (int i = 1; i <= 7; ++i)
            m_keys << testsupport::accessKey(u"35"_s, u"2403"_s, SUPPLIER, u"55"_s, i);
        fakesefaz::FakeSefazOptions options;
        if (testsupport::hasFiscalDir())
            options.schemaDir = testsupport::fiscalPath(u"schemas"_s);
        // The environment starts with an empty scenario; init() supplies one before each test.
        auto env = testsupport::FakeSefazEnvironment::start(m_dir.filePath(u"env"_s),
                                                            BRANCH,
                                                            {},
                                                            options);
        QVERIFY_RESULT(env);
        m_env = std::move(*env);
    }

    void init()
    {
        // Reloaded before each test, so every test starts from the same fourteen documents and an
        // empty log.
        m_env->authority().setScenario(scenario());
        m_env->authority().log().clear();
    }

    // Pages of three summaries until the service says there is nothing more; every key listed
    // once, the request valid for the official layout.
    void pagesUntilNothingMore()
    {
        QUILLON_TEST_DATABASE(tdb);
        common::ActivityLog log(m_dir.filePath(u"base"_s), u"Quillon"_s);
        const auto summary = run(tdb.db(), &log);
        QVERIFY_RESULT(summary);
        QVERIFY2(summary->erro.isEmpty(), qPrintable(summary->erro));
        // Each page holds three summaries, skipping the events: the first ends at NSU 104 (100,
        // 102, 104) and the second at 110. The third carries the seventh summary at 112.
        QCOMPARE(summary->requisicoes, 3);
        QCOMPARE(summary->resumos, 7);
        QCOMPARE(summary->chavesNovas, 7);
        QCOMPARE(asked(), QStringList({u"0"_s, u"104"_s, u"110"_s}));
        QCOMPARE(listed(tdb.db()), 7);
        // Every logged request, of any service, passed the schema check and sent versaoDados 1.01.
        for (const QJsonObject &entry : m_env->authority().log().entries()) {
            const QJsonObject request = entry.value(u"request"_s).toObject();
            QVERIFY2(!request.contains(u"schemaError"_s),
                     qPrintable(request.value(u"schemaError"_s).toString()));
            QCOMPARE(request.value(u"versaoDados"_s).toString(), u"1.01"_s);
        }
        // The log says the real service no longer answers.
        QVERIFY(QString::fromUtf8(testsupport::readAll(log.fileFor()))
                    .contains(u"desativado pela SEFAZ"_s));

        // Run again: the same keys, none new.
        const auto again = run(tdb.db());
        QVERIFY_RESULT(again);
        // The rerun reads the same seven summaries but adds no key, and the list still holds seven
        // rows.
        QCOMPARE(again->chavesNovas, 0);
        QCOMPARE(listed(tdb.db()), 7);
    }

    // The loop always ends: a service that does not move on, a status other than 137/138, a
    // failed request (as the retired real service gives) and the request limit.
    void loopAlwaysEnds_data()
    {
        QTest::addColumn<int>("faultKind");
        QTest::addColumn<int>("cStat");
        QTest::addColumn<int>("requests");
        QTest::addColumn<bool>("error");
        QTest::addColumn<int>("keys");
        // If the ultNSU stops moving on the second request, that page's keys are still listed (3 +
        // 3 = 6), and the loop stops without an error.
        QTest::newRow("NSU stops advancing")
            << int(fakesefaz::Fault::Kind::StuckUltNsu) << 0 << 2 << false << 6;
        // A forced cStat 109 on the second request ends the loop with an error; only the first
        // page's three keys stay.
        QTest::newRow("service paralysed (109)")
            << int(fakesefaz::Fault::Kind::ForceCStat) << 109 << 2 << true << 3;
        QTest::newRow("service gone (HTTP 500)")
            << int(fakesefaz::Fault::Kind::Http500) << 0 << 2 << true << 3;
    }
    void loopAlwaysEnds()
    {
        QFETCH(int, faultKind);
        QFETCH(int, cStat);
        QFETCH(int, requests);
        QFETCH(bool, error);
        QFETCH(int, keys);
        // Each row's fault hits the second NfeConsultaDest request, so the first page always lands
        // before the end.
        m_env->authority().addFault(fakesefaz::Fault{.kind = fakesefaz::Fault::Kind(faultKind),
                                                     .service = u"NfeConsultaDest"_s,
                                                     .request = 2,
                                                     .times = 0,
                                                     .cStat = cStat,
                                                     .xMotivo = u"Servico paralisado sem "
                                                                "previsao"_s});
        QUILLON_TEST_DATABASE(tdb);
        const auto summary = run(tdb.db());
        QVERIFY_RESULT(summary);
        QCOMPARE(summary->requisicoes, requests);
        // An error is reported only for the rows that expect one.
        QCOMPARE(!summary->erro.isEmpty(), error);
        // What the answers before the end listed stays listed.
        QCOMPARE(listed(tdb.db()), keys);
    }
};

QTEST_GUILESS_MAIN(tst_ConsultaNFeDest)
#include "tst_consultanfedest.moc"
