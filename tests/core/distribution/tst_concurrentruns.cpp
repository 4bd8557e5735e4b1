/*
 * Starts a fake SEFAZ service that serves 40 keys as three documents each, and inserts two
 * branches with the same CNPJ. It then runs two distribution queries at the same time, each in a
 * Run with its own database attachment and web service client on its own thread. Once both threads
 * end, counts on the result tables check that every NSU was filed once per branch and that every
 * key was listed once. They also check that each correction letter and summary was stored once and
 * that summary files exist. One data row queries two branches, the other the same branch twice.
 * Only a Firebird server runs it; the embedded variant is skipped.
 */
#include "db/database.h"
#include "distribution/nsuledger.h"
#include "distribution/queryloop.h"
#include "jobs/clientfactory.h"
#include "sefaz/webserviceclient.h"
#include "support/dfefixtures.h"
#include "support/fakesefazenv.h"
#include "support/testdatabase.h"
#include "support/testutil.h"

#include <QDir>
#include <QMutex>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

const QString BRANCH_CNPJ = u"11222333000181"_s;
const QString SUPPLIER_CNPJ = u"04252011000110"_s;
constexpr int KEYS = 40;       // each served as a summary, the full NF-e and a CC-e
// 3 × 40 = 120 NSUs per branch; the counts at the end expect exactly this number of rows.
constexpr int NSUS = 3 * KEYS; // NSUs 1..NSUS, no gaps
// Sequence number given to every CC-e; the final check counts correction letters with this NSEQ.
constexpr int CORRECTION_SEQ = 1;

QString keyOf(int n)
{
    // Every field but n is fixed, so keys differ only by n and keyOf(n) rebuilds the same key when
    // checking the filed files.
    return testsupport::accessKey(u"35"_s, u"2403"_s, SUPPLIER_CNPJ, u"55"_s, n);
}

fakesefaz::Scenario scenario()
{
    fakesefaz::Scenario scenario;
    scenario.windowSeconds = 0; // both runs ask at once: the one-hour rule is not under test
    // The service hands out ten documents per batch, so the 120 NSUs come over several requests
    // and the two runs get room to interleave.
    scenario.batchSize = 10;
    qint64 nsu = 1;
    // Key n gets NSU 3n-2 for its summary, 3n-1 for the full NF-e and 3n for the CC-e: n = 1 gives
    // 1, 2, 3 and n = 40 gives 118, 119, 120.
    for (int n = 1; n <= KEYS; ++n) {
        const QString key = keyOf(n);
        scenario.addNFeDocument(BRANCH_CNPJ,
                                nsu++,
                                u"resNFe_v1.01.xsd"_s,
                                testsupport::resNFe(key, SUPPLIER_CNPJ, 10.5 * n));
        scenario.addNFeDocument(BRANCH_CNPJ,
                                nsu++,
                                u"procNFe_v4.00.xsd"_s,
                                testsupport::procNFe(key, SUPPLIER_CNPJ, BRANCH_CNPJ, u"1"_s));
        scenario.addNFeDocument(BRANCH_CNPJ,
                                nsu++,
                                u"procEventoNFe_v1.00.xsd"_s,
                                testsupport::procEventoNFe(key,
                                                           u"110110"_s,
                                                           CORRECTION_SEQ,
                                                           u"Correção %1"_s.arg(n)));
    }
    return scenario;
}

// One distribution run on an attachment and a client of its own, in a thread of its own, as a
// second workstation (or a second instance whose claim failed) would run it.
class Run final
{
public:
    // setup and setupLock are held by reference and belong to the test, so they must outlive the
    // thread. branch and root are moved in.
    Run(const db::ConnectionParams &params,
        const jobs::ClientFactory &setup,
        QMutex &setupLock,
        companies::Branch branch,
        QString root)
        : m_params(params)
        , m_setup(setup)
        , m_setupLock(setupLock)
        , m_branch(std::move(branch))
        , m_root(std::move(root))
    {}

    void start()
    {
        // The thread calls work() through this, so the Run must stay in place until wait() has
        // returned.
        m_thread.reset(QThread::create([this] { work(); }));
        m_thread->start();
    }
    // Call only after start(), as m_thread is null until then. It waits up to five minutes and
    // returns false on timeout, which the test treats as a failure.
    bool wait() { return m_thread->wait(QDeadlineTimer(std::chrono::minutes(5))); }

    // Empty when the run succeeded. It is written by the worker thread and read by the test only
    // after wait() returned true.
    QString error;
    // Copied from consultarDocumentos only on success; otherwise it keeps its default value.
    distribution::QueryOutcome outcome;

private:
    // Opens a connection of its own, prepares the client, runs the query and commits, stopping at
    // the first failure with its text in error.
    void work()
    {
        auto db = db::Database::open(m_params);
        if (!db) {
            error = db.error();
            return;
        }
        sefaz::WebServiceClient client(sefaz::Family::NFe);
        {
            // Both runs share one ClientFactory, so prepare is called one thread at a time. The
            // query below runs outside the lock, so the two runs overlap in the database.
            QMutexLocker locked(&m_setupLock);
            if (auto prepared = m_setup.prepare(client, m_branch); !prepared) {
                error = prepared.error();
                return;
            }
        }
        distribution::QueryOptions options;
        options.filing.xmlRoot = m_root;
        // A no-op wait and a zero interval keep either run from sleeping between requests.
        options.wait = [](int) {};
        options.intervaloSegundos = 0;
        auto done = distribution::consultarDocumentos(**db,
                                                      client,
                                                      distribution::Service::NFe,
                                                      m_branch,
                                                      options);
        if (!done) {
            error = done.error();
            return;
        }
        outcome = *done;
        // What the test's own connection counts after the threads end depends on this commit of
        // the run's work.
        if (auto committed = (*db)->commit(); !committed)
            error = committed.error();
    }

    db::ConnectionParams m_params;
    const jobs::ClientFactory &m_setup;
    QMutex &m_setupLock;
    companies::Branch m_branch;
    QString m_root;
    std::unique_ptr<QThread> m_thread;
};

// Returns -1 when the query fails, a value no expected count equals, so the QCOMPARE fails and
// shows it.
int scalar(db::Database &db, const QString &sql, const QVariantList &params = {})
{
    auto value = db.scalar(sql, params);
    return value ? value->toInt() : -1;
}

} // namespace

// Two distribution runs at once on one Firebird server, with nothing above the data layer
// keeping them apart: whatever the timing, every item is filed once and no row is written twice.
class tst_ConcurrentRuns final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void twoRunsAtOnce_data()
    {
        QTest::addColumn<int>("secondFilial");
        QTest::newRow("two branches") << 2;
        QTest::newRow("the same branch twice") << 1;
    }
    void twoRunsAtOnce()
    {
        QFETCH(int, secondFilial);
        QUILLON_TEST_DATABASE(tdb);
        if (!tdb.isServer())
            QSKIP("Runs at once need the Firebird server (QUILLON_TEST_FB_SERVER); the embedded "
                  "variant is NOT run.");
        QTemporaryDir dir;
        auto env = testsupport::FakeSefazEnvironment::start(dir.path(), BRANCH_CNPJ, scenario());
        QVERIFY_RESULT(env);
        const QString root = dir.filePath(u"xml"_s);
        QVERIFY(QDir().mkpath(root));
        db::Database &db = tdb.db();
        // Both branches get the same CNPJ, so the fake service serves the same 120 documents to
        // each.
        for (int filial : {1, 2}) {
            QVERIFY_RESULT(db.exec(u"INSERT INTO TABFILIAL (CODIGOEMPRESA, CODIGO, NOME, CNPJ, UF) "
                                   u"VALUES (1, ?, 'LOJA', ?, 'SP')"_s,
                                   {filial, BRANCH_CNPJ}));
        }
        // Committed so that the runs' separate attachments see both branches.
        QVERIFY_RESULT(db.commit());

        QMutex setupLock;
        Run first(tdb.params(), (*env)->setup(), setupLock, (*env)->branch(1, 1), root);
        // With secondFilial 2 each run fills its own branch; with 1 both race on the same branch
        // and the same NSUs.
        Run second(tdb.params(), (*env)->setup(), setupLock, (*env)->branch(1, secondFilial), root);
        // Both threads are started before either is waited on, so the runs really overlap.
        first.start();
        second.start();
        // The waits are checked first, so error and outcome are read only after each thread has
        // stopped.
        QVERIFY(first.wait());
        QVERIFY(second.wait());
        QVERIFY2(first.error.isEmpty(), qPrintable(first.error));
        QVERIFY2(second.error.isEmpty(), qPrintable(second.error));
        for (const Run *run : {&first, &second}) {
            QVERIFY2(run->outcome.failed == 0, qPrintable(run->outcome.problems.join(u'\n')));
            QVERIFY2(run->outcome.openNsus.isEmpty(), qPrintable(run->outcome.openNsus.join(u'\n')));
        }

        // When both runs used branch 1, only that branch is checked.
        QList<int> filiais = {1};
        if (secondFilial != 1)
            filiais << secondFilial;
        for (int filial : filiais) {
            const QVariantList branch = {1, filial};
            // No item lost: every NSU of the branch filed, once.
            QCOMPARE(scalar(db,
                            u"SELECT COUNT(*) FROM TABNSU WHERE CODIGOEMPRESA = ? AND "
                            u"CODIGOFILIAL = ? AND WEBSERVICE = 0"_s,
                            branch),
                     NSUS);
            // Together with the total count of 120, 120 distinct NSUs with STATUSNSU 1 means no
            // NSU row was written twice and none was left unfiled.
            QCOMPARE(scalar(db,
                            u"SELECT COUNT(DISTINCT NSU) FROM TABNSU WHERE CODIGOEMPRESA = ? AND "
                            u"CODIGOFILIAL = ? AND WEBSERVICE = 0 AND STATUSNSU = 1"_s,
                            branch),
                     NSUS);
            // One key row per key and branch, pointing at its file.
            QCOMPARE(scalar(db,
                            u"SELECT COUNT(*) FROM TABLISTACHAVEACESSO WHERE CODIGOEMPRESA = ? "
                            u"AND CODIGOFILIAL = ?"_s,
                            branch),
                     KEYS);
            // Every key row has DOWNLOAD 1 and CCEPOSSUI 1, since each key got its full NF-e and a
            // CC-e.
            QCOMPARE(scalar(db,
                            u"SELECT COUNT(*) FROM TABLISTACHAVEACESSO WHERE CODIGOEMPRESA = ? "
                            u"AND CODIGOFILIAL = ? AND DOWNLOAD = 1 AND CCEPOSSUI = 1"_s,
                            branch),
                     KEYS);
        }
        // Counted over all branches: 40, not 80, even when two branches filed the same keys, so
        // each correction letter is stored once per key.
        QCOMPARE(scalar(db, u"SELECT COUNT(*) FROM TABCARTADECORRECAONFE"_s), KEYS);
        QCOMPARE(scalar(db,
                        u"SELECT COUNT(DISTINCT CHAVEACESSO) FROM TABCARTADECORRECAONFE WHERE "
                        u"NSEQ = ?"_s,
                        {CORRECTION_SEQ}),
                 KEYS);
        // Likewise one summary row per key across both branches.
        QCOMPARE(scalar(db, u"SELECT COUNT(*) FROM TABNFEDESTINADAS"_s), KEYS);
        // The summary of key n has NSU 3n-2, so the files checked are those of NSU 1 and NSU 118,
        // under root/logs.
        for (int n : {1, KEYS}) {
            const QString file = root + u"/logs/"_s + keyOf(n) + u'-'
                                 + distribution::formatNsu(3 * n - 2) + u"-ResNFe.xml"_s;
            QVERIFY2(QFile::exists(file), qPrintable(file));
        }
    }
};

QTEST_GUILESS_MAIN(tst_ConcurrentRuns)
#include "tst_concurrentruns.moc"
