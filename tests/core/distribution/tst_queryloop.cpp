/*
 * Drives consultarDocumentos from the request to the filed file against a fake transport, fake
 * clock and fake client provider. It then checks the XML tree under a temporary root, the TABNSU
 * ledger, TABLISTACHAVEACESSO and the counters of the returned outcome. Each test builds a Harness
 * for one branch, queues the authority's answers with reply() in the order they are to be
 * consumed, and runs the loop once or twice. Afterwards it inspects what the harness recorded: the
 * ultNSU of each request and each wait the loop asked for. initTestCase loads the service table
 * once for every Harness, and init empties the root so that files left by one test cannot satisfy
 * another's checks.
 */
#include "distribution/consultaguard.h"
#include "distribution/nsuledger.h"
#include "distribution/queryloop.h"
#include "sefaz/servicetable.h"
#include "sefaz/webserviceclient.h"
#include "support/dfefixtures.h"
#include "support/fakeclock.h"
#include "support/faketransport.h"
#include "support/testdatabase.h"
#include "support/testutil.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using distribution::Service;
using testsupport::DocZip;

namespace {

// Serves as the branch's CNPJ, which names its folder under the root. As issuer, it makes a note
// one the branch issued, filed under SAIDA.
const QString BRANCH_CNPJ = u"11222333000181"_s;
// The other party; as issuer it makes a note one the branch received, filed under ENTRADA.
const QString SUPPLIER_CNPJ = u"04252011000110"_s;

} // namespace

class tst_QueryLoop final : public QObject
{
    Q_OBJECT

    QTemporaryDir m_root;
    // Filled once by initTestCase and shared read-only by every Harness, so the table is not
    // loaded again per test.
    std::shared_ptr<const sefaz::ServiceTable> m_services;

    // Bundles one branch's fakes and options. transport is declared first because the initializers
    // of clients and client read it, and members are built in declaration order.
    struct Harness
    {
        std::shared_ptr<testsupport::FakeTransport> transport
            = std::make_shared<testsupport::FakeTransport>();
        testsupport::FakeClientProvider clients;
        testsupport::FakeClock clock;
        sefaz::WebServiceClient client;
        companies::Branch branch;
        distribution::QueryOptions options;
        // Milliseconds passed to options.wait are recorded here instead of slept, so a retry costs
        // no real time and its length can be asserted.
        QList<int> waits;
        // Holds the ultNSU of each request in order. A request whose body has no ultNSU adds an
        // empty string.
        QStringList requestedUltNsu;
        Harness(Service service,
                const QString &root,
                std::shared_ptr<const sefaz::ServiceTable> services)
            : clients(transport, configWith(std::move(services)))
            , client(service == Service::NFe ? sefaz::Family::NFe : sefaz::Family::CTe, transport)
        {
            // Company 1, branch 2: the ledger and guard checks in the tests use these codes.
            branch.empresa = 1;
            branch.filial = 2;
            branch.cnpj = BRANCH_CNPJ;
            branch.cUF = 35;
            // Every filed path is built under this root; the missing-root test points it at a
            // folder that does not exist.
            options.filing.xmlRoot = root;
            options.wait = [this](int ms) { waits.append(ms); };
            // These options hold raw pointers to Harness members, so the Harness must outlive
            // every run that uses them.
            options.clock = &clock;
            options.clients = &clients;
            // Runs for each request the fake transport sends. A test may replace this hook, as the
            // re-ask test does, after which requestedUltNsu stops growing.
            transport->onRequest = [this](const sefaz::HttpRequest &request) {
                static const QRegularExpression ult(u"<ultNSU>(\\d+)</ultNSU>"_s);
                requestedUltNsu.append(ult.match(QString::fromUtf8(request.body)).captured(1));
            };
        }
        // Fills the certificate and CA fields with fixed text and hands over the shared service
        // table for the fake provider.
        static sefaz::ClientConfig configWith(std::shared_ptr<const sefaz::ServiceTable> services)
        {
            sefaz::ClientConfig config;
            config.certificate.certPem = "test";
            config.certificate.keyPem = "test";
            config.caFile = u"ca.pem"_s;
            config.services = std::move(services);
            return config;
        }
        // The service follows the client's family, so a Harness built for CT-e runs the CT-e loop
        // without repeating the choice.
        Result<distribution::QueryOutcome> run(db::Database &db)
        {
            return distribution::consultarDocumentos(db,
                                                     client,
                                                     client.family() == sefaz::Family::NFe
                                                         ? Service::NFe
                                                         : Service::CTe,
                                                     branch,
                                                     options);
        }
    };

    // Maps each stored NSU text to its status and TPEVENTO, so a test can look up a row by nsu(n).
    static QMap<QString, QPair<int, int>> ledger(db::Database &db)
    {
        QMap<QString, QPair<int, int>> out;
        auto rows = db.query(u"SELECT NSU, STATUSNSU, TPEVENTO FROM TABNSU"_s);
        for (int i = 0; rows && i < rows->size(); ++i)
            out.insert(rows->text(i, u"NSU"_s),
                       {rows->value(i, u"STATUSNSU"_s).toInt(),
                        rows->value(i, u"TPEVENTO"_s).toInt()});
        return out;
    }
    // Pads like the ledger does, so nsu(30) compares equal to the stored text of NSU 30.
    static QString nsu(qint64 n) { return distribution::formatNsu(n); }

private Q_SLOTS:
    void initTestCase()
    {
        // A failed load stops the whole test case, since every Harness needs the table.
        auto table = sefaz::ServiceTable::load();
        QVERIFY_RESULT(table);
        // The loaded table is copied into a shared const object that each Harness passes on to its
        // provider config.
        m_services = std::make_shared<const sefaz::ServiceTable>(*table);
    }

    void init()
    {
        // Removing and then recreating the root keeps the QTemporaryDir path valid while dropping
        // the previous test's files.
        QDir(m_root.path()).removeRecursively();
        QDir().mkpath(m_root.path());
    }

    void filesAndRecordsEveryKind()
    {
        QUILLON_TEST_DATABASE(tdb);
        Harness h(Service::NFe, m_root.path(), m_services);
        const QString received
            = testsupport::accessKey(u"35"_s, u"2403"_s, SUPPLIER_CNPJ, u"55"_s, 1);
        const QString issued = testsupport::accessKey(u"35"_s, u"2403"_s, BRANCH_CNPJ, u"55"_s, 2);
        const QString summary
            = testsupport::accessKey(u"35"_s, u"2404"_s, SUPPLIER_CNPJ, u"55"_s, 3);
        // One answer whose ultNSU equals its maxNSU of 6, so the loop reaches the end after a
        // single request. It carries a summary, a note received from the supplier, a note issued
        // by the branch, an event on each of those notes and an event summary.
        h.transport->reply(testsupport::distAnswer(
            false,
            138,
            u"Documento(s) localizado(s)"_s,
            6,
            6,
            {DocZip{1, u"resNFe_v1.01.xsd"_s, testsupport::resNFe(summary, SUPPLIER_CNPJ, 99.5)},
             DocZip{2,
                    u"procNFe_v4.00.xsd"_s,
                    testsupport::procNFe(received, SUPPLIER_CNPJ, BRANCH_CNPJ, u"1"_s)},
             DocZip{3,
                    u"procNFe_v4.00.xsd"_s,
                    testsupport::procNFe(issued, BRANCH_CNPJ, SUPPLIER_CNPJ, u"1"_s)},
             DocZip{4,
                    u"procEventoNFe_v1.00.xsd"_s,
                    testsupport::procEventoNFe(received, u"110110"_s, 1, u"Troca do \"CFOP\" ação"_s)},
             DocZip{5,
                    u"procEventoNFe_v1.00.xsd"_s,
                    testsupport::procEventoNFe(issued, u"110111"_s, 1)},
             DocZip{6, u"resEvento_v1.01.xsd"_s, testsupport::resEvento(summary, u"210210"_s)}}));
        auto outcome = h.run(tdb.db());
        QVERIFY_RESULT(outcome);
        QCOMPARE(outcome->failed, 0);
        QVERIFY(outcome->reachedEnd);
        // Only one request was sent, and it started from NSU 0 because the ledger was empty.
        QCOMPARE(h.requestedUltNsu, QStringList{nsu(0)});

        const QString root = m_root.path();
        // The received note goes under ENTRADA and the issued one under SAIDA. Both sit in a
        // folder named by the branch CNPJ, and the 2403 given to accessKey becomes the 202403
        // folder.
        QVERIFY(
            QFile::exists(root + u"/11222333000181/NFe/ENTRADA/202403/"_s + received + u".xml"_s));
        QVERIFY(QFile::exists(root + u"/11222333000181/NFe/SAIDA/202403/"_s + issued + u".xml"_s));
        // Each item also leaves a copy under logs, named by its key, its padded NSU and a suffix
        // for its kind.
        QVERIFY(QFile::exists(root + u"/logs/"_s + summary + u"-" + nsu(1) + u"-ResNFe.xml"_s));
        QVERIFY(QFile::exists(root + u"/logs/"_s + received + u"-" + nsu(2) + u"-tsprocNFe.xml"_s));
        QVERIFY(
            QFile::exists(root + u"/logs/"_s + received + u"-" + nsu(4) + u"-ProcEventoNFe.xml"_s));
        QVERIFY(QFile::exists(root + u"/logs/"_s + summary + u"-" + nsu(6) + u"-ResEvento.xml"_s));
        QFile filed(root + u"/11222333000181/NFe/ENTRADA/202403/"_s + received + u".xml"_s);
        QVERIFY(filed.open(QIODevice::ReadOnly));
        // The filed note ends with its closing tag followed by CRLF.
        QVERIFY(filed.readAll().endsWith("</nfeProc>\r\n"));

        const auto rows = ledger(tdb.db());
        QCOMPARE(rows.size(), 6);
        // Summaries get 100001, full notes 200002 and events their own event type, in NSU order 1
        // to 6.
        const QList<int> codes = {100001, 200002, 200002, 110110, 110111, 210210};
        for (int i = 0; i < 6; ++i)
            QCOMPARE(rows.value(nsu(i + 1)), qMakePair(1, codes.at(i)));

        db::Database &db = tdb.db();
        auto keys = db.query(u"SELECT CHAVEACESSO, DOWNLOAD, URL, SITUACAO, CCEPOSSUI, SERIE, "
                             u"NUMERODOCUMENTO, DATA, VALORTOTAL "
                             "FROM TABLISTACHAVEACESSO ORDER BY CHAVEACESSO"_s);
        QVERIFY_RESULT(keys);
        // Three keys only: the event items add no key rows of their own.
        QCOMPARE(keys->size(), 3);
        QMap<QString, int> at;
        for (int i = 0; i < keys->size(); ++i)
            at.insert(keys->text(i, u"CHAVEACESSO"_s), i);
        QCOMPARE(keys->value(at[received], u"DOWNLOAD"_s).toInt(), 1);
        // URL is relative to the root and uses backslash separators.
        QCOMPARE(keys->text(at[received], u"URL"_s),
                 u"\\11222333000181\\NFe\\ENTRADA\\202403\\"_s + received + u".xml"_s);
        // Set by the 110110 event on the received note.
        QCOMPARE(keys->value(at[received], u"CCEPOSSUI"_s).toInt(), 1);
        // The 110111 event on the issued note sets its situation to 101.
        QCOMPARE(keys->value(at[issued], u"SITUACAO"_s).toInt(), 101);
        QCOMPARE(keys->text(at[issued], u"URL"_s),
                 u"\\11222333000181\\NFe\\SAIDA\\202403\\"_s + issued + u".xml"_s);
        // A summary alone does not count as a download, so DOWNLOAD stays 0. Its value, date,
        // series and number still come from the summary.
        QCOMPARE(keys->value(at[summary], u"DOWNLOAD"_s).toInt(), 0);
        QCOMPARE(keys->value(at[summary], u"VALORTOTAL"_s).toDouble(), 99.5);
        QCOMPARE(keys->value(at[summary], u"DATA"_s).toDate(), QDate(2024, 4, 1));
        // The series is padded to three digits.
        QCOMPARE(keys->text(at[summary], u"SERIE"_s), u"001"_s);
        QCOMPARE(keys->value(at[summary], u"NUMERODOCUMENTO"_s).toInt(), 3);

        // The correction text is stored without the quotes it carried in the event.
        QCOMPARE(db.scalar(u"SELECT XCORRECAO FROM TABCARTADECORRECAONFE WHERE CHAVEACESSO = ?"_s,
                           {received})
                     ->toString(),
                 u"Troca do CFOP ação"_s);
        auto dest = db.query(
            u"SELECT CNPJ, RAZAOSOCIAL, TOTALNOTA, SITUACAONFE, SITUACAOMANIFESTO, NSU FROM TABNFEDESTINADAS"_s);
        QVERIFY_RESULT(dest);
        // One row is written, and it carries the NSU the summary came in.
        QCOMPARE(dest->size(), 1);
        QCOMPARE(dest->text(0, u"RAZAOSOCIAL"_s), u"FORNECEDOR & FILHOS"_s);
        QCOMPARE(dest->value(0, u"TOTALNOTA"_s).toDouble(), 99.5);
        QCOMPARE(dest->text(0, u"NSU"_s), nsu(1));

        // The end of the backlog closes the branch's window for an hour.
        auto guard
            = distribution::consultaBloqueada(db, 1, 2, Service::NFe, h.clock.now().addSecs(60));
        QVERIFY_RESULT(guard);
        QVERIFY(guard->has_value());
        // ... so an early second query is refused without asking the authority.
        std::optional<distribution::QueryRefused> refused;
        QVERIFY(!distribution::consultarDocumentos(
            db, h.client, Service::NFe, h.branch, h.options, {}, &refused));
        // The refusal comes back through the out parameter, and requestedUltNsu still holds only
        // the first run's request.
        QVERIFY(refused.has_value());
        QCOMPARE(h.requestedUltNsu.size(), 1);
    }

    void pagesFromUltNsuUntilMax()
    {
        QUILLON_TEST_DATABASE(tdb);
        Harness h(Service::NFe, m_root.path(), m_services);
        QList<DocZip> first;
        QList<DocZip> second;
        // Items land at NSUs 10 to 50 in steps of ten: three in the first answer and two in the
        // second.
        for (int n = 1; n <= 5; ++n) {
            const QString key
                = testsupport::accessKey(u"35"_s, u"2403"_s, SUPPLIER_CNPJ, u"55"_s, n);
            (n <= 3 ? first : second)
                .append(DocZip{n * 10,
                               u"resNFe_v1.01.xsd"_s,
                               testsupport::resNFe(key, SUPPLIER_CNPJ, n)});
        }
        // The first answer stops at ultNSU 30, below maxNSU 50, so the loop asks again from 30.
        // The second answer reaches 50 and ends the loop.
        h.transport->reply(testsupport::distAnswer(false, 138, u"ok"_s, 30, 50, first));
        h.transport->reply(testsupport::distAnswer(false, 138, u"ok"_s, 50, 50, second));
        auto outcome = h.run(tdb.db());
        QVERIFY_RESULT(outcome);
        QCOMPARE(h.requestedUltNsu, QStringList({nsu(0), nsu(30)}));
        QCOMPARE(outcome->items, 5);
        QCOMPARE(outcome->batches, 2);
        // Every NSU from the first item to the last one reached is in the ledger; the ones the
        // answers went past without a document are the authority's gaps, not open NSUs.
        const auto rows = ledger(tdb.db());
        // NSU 10 through 50 inclusive is 41 rows: five filed items and 36 gaps.
        QCOMPARE(rows.size(), 41);
        QCOMPARE(rows.value(nsu(50)).first, 1);
        // NSU 11 lies between items 10 and 20, so it is marked as a gap rather than left open.
        QCOMPARE(rows.value(nsu(11)).first, distribution::NSU_LACUNA);
        QVERIFY(outcome->openNsus.isEmpty());
    }

    void transporterOption_data()
    {
        QTest::addColumn<bool>("option");
        QTest::newRow("unchecked: filed as a transported note") << false;
        QTest::newRow("checked: passed over") << true;
    }
    // Data-driven: naoCadNotaTransp decides whether a note the branch appears on only as the extra
    // party is filed or passed over.
    void transporterOption()
    {
        QFETCH(bool, option);
        QUILLON_TEST_DATABASE(tdb);
        Harness h(Service::NFe, m_root.path(), m_services);
        h.options.naoCadNotaTransp = option;
        // A full note from the supplier to another company, with the branch CNPJ passed as the
        // extra procNFe argument.
        const QString key = testsupport::accessKey(u"35"_s, u"2403"_s, SUPPLIER_CNPJ, u"55"_s, 7);
        h.transport->reply(testsupport::distAnswer(false,
                                                   138,
                                                   u"ok"_s,
                                                   1,
                                                   1,
                                                   {DocZip{1,
                                                           u"procNFe_v4.00.xsd"_s,
                                                           testsupport::procNFe(key,
                                                                                SUPPLIER_CNPJ,
                                                                                u"99888777000166"_s,
                                                                                u"1"_s,
                                                                                BRANCH_CNPJ)}}));
        QVERIFY_RESULT(h.run(tdb.db()));
        // Either way the NSU is processed as a full note, so the ledger does not keep it open.
        QCOMPARE(ledger(tdb.db()).value(nsu(1)), qMakePair(1, 200002));
        const QString file = m_root.path() + u"/11222333000181/NFe/ENTRADA/202403/"_s + key
                             + u".xml"_s;
        auto notaTransp
            = tdb.db().scalar(u"SELECT NOTATRANSP FROM TABLISTACHAVEACESSO WHERE CHAVEACESSO = ?"_s,
                              {key});
        QVERIFY_RESULT(notaTransp);
        // When the option is checked, nothing is filed and NOTATRANSP has no value. When it is
        // unchecked, the file exists and NOTATRANSP is 1.
        if (option) {
            QVERIFY(!QFile::exists(file));
            QVERIFY(!notaTransp->isValid());
        } else {
            QVERIFY(QFile::exists(file));
            QCOMPARE(notaTransp->toInt(), 1);
        }
    }

    void badItemIsReportedAndItsNsuStaysOpen()
    {
        QUILLON_TEST_DATABASE(tdb);
        Harness h(Service::NFe, m_root.path(), m_services);
        const QString good = testsupport::accessKey(u"35"_s, u"2403"_s, SUPPLIER_CNPJ, u"55"_s, 8);
        // Four items: a summary whose key is a relative path, a good summary, an event on the good
        // key, and a document whose payload does not unpack.
        h.transport->reply(testsupport::distAnswer(
            false,
            138,
            u"ok"_s,
            4,
            4,
            {DocZip{1,
                    u"resNFe_v1.01.xsd"_s,
                    testsupport::resNFe(u"../../../etc/passwd"_s, SUPPLIER_CNPJ, 1)},
             DocZip{2, u"resNFe_v1.01.xsd"_s, testsupport::resNFe(good, SUPPLIER_CNPJ, 2)},
             DocZip{3, u"resEvento_v1.01.xsd"_s, testsupport::resEvento(good, u"610600"_s)},
             // a poisoned document (not gzip) inside a good batch
             DocZip{4, u"resNFe_v1.01.xsd"_s, {}, "H4sIAAAAbroken"}}));
        auto outcome = h.run(tdb.db());
        QVERIFY_RESULT(outcome);
        // The two bad items count as failed and the two good ones as items. Each problem line
        // names the NSU it came from.
        QCOMPARE(outcome->failed, 2);
        QCOMPARE(outcome->items, 2);
        QVERIFY(outcome->problems.value(0).contains(nsu(1)));
        const auto rows = ledger(tdb.db());
        // Failed items keep status 0, so they stay open for a later run.
        QCOMPARE(rows.value(nsu(1)).first, 0);
        QCOMPARE(rows.value(nsu(2)), qMakePair(1, 100001));
        QCOMPARE(rows.value(nsu(3)), qMakePair(1, 610600));
        QCOMPARE(rows.value(nsu(4)).first, 0);
        QVERIFY(outcome->problems.value(1).contains(nsu(4)));
        // The relative-path key created nothing outside the root's own tree.
        QVERIFY(!QFile::exists(m_root.path() + u"/etc"_s));
        // Only the good key made a row; its event adds none.
        QCOMPARE(tdb.db().scalar(u"SELECT COUNT(*) FROM TABLISTACHAVEACESSO"_s)->toInt(), 1);
    }

    // An item whose ledger row another run holds is not left open: once the short lock wait is
    // over, the items done so far are committed, the other run goes on, and the item is tried
    // again and filed.
    void itemMeetingAnotherRunsRowsIsTriedAgain()
    {
        QUILLON_TEST_DATABASE(tdb);
        Harness h(Service::NFe, m_root.path(), m_services);
        const QString key = testsupport::accessKey(u"35"_s, u"2403"_s, SUPPLIER_CNPJ, u"55"_s, 9);
        // An open row for NSU 1, committed so that the second connection can see and update it.
        QVERIFY_RESULT(tdb.db().exec(u"INSERT INTO TABNSU (CODIGO_NSU, NSU, CODIGOEMPRESA, "
                                     u"CODIGOFILIAL, STATUSNSU, WEBSERVICE) VALUES (1, ?, 1, 2, "
                                     u"0, 0)"_s,
                                     {nsu(1)}));
        QVERIFY_RESULT(tdb.db().commit());
        auto other = db::Database::open(tdb.params());
        QVERIFY_RESULT(other);
        // The uncommitted update keeps other holding the row's lock while the run starts.
        QVERIFY_RESULT((*other)->exec(u"UPDATE TABNSU SET MENSAGEM = 'outra execução' WHERE "
                                      u"NSU = ?"_s,
                                      {nsu(1)}));
        db::ConnectionParams params = tdb.params();
        // A one-second lock wait makes the loop give up on the row quickly instead of waiting for
        // other.
        params.lockTimeoutSeconds = 1;
        auto own = db::Database::open(params);
        QVERIFY_RESULT(own);
        h.transport->reply(
            testsupport::distAnswer(false,
                                    138,
                                    u"ok"_s,
                                    1,
                                    1,
                                    {DocZip{1,
                                            u"resNFe_v1.01.xsd"_s,
                                            testsupport::resNFe(key, SUPPLIER_CNPJ, 5)}}));
        QStringList lines;
        common::Progress progress;
        progress.log = [&](const QString &line) {
            lines << line;
            // The other run ends its work once this one has let go of its own rows.
            if (line.contains(u"nova tentativa"_s))
                QVERIFY_RESULT((*other)->commit());
        };

        auto outcome = distribution::consultarDocumentos(**own,
                                                         h.client,
                                                         Service::NFe,
                                                         h.branch,
                                                         h.options,
                                                         progress);
        QVERIFY_RESULT(outcome);
        QVERIFY2(outcome->failed == 0, qPrintable(outcome->problems.join(u'\n')));
        QCOMPARE(outcome->items, 1);
        // Exactly one line announces the second of three attempts: the first attempt met the lock
        // and the second one succeeded.
        QVERIFY2(lines.filter(u"nova tentativa (2 de 3)"_s).size() == 1,
                 qPrintable(lines.join(u'\n')));
        QCOMPARE(ledger(tdb.db()).value(nsu(1)), qMakePair(1, 100001));
        // The retry updated the existing row instead of adding a second one for NSU 1.
        QCOMPARE(tdb.db().scalar(u"SELECT COUNT(*) FROM TABNSU"_s)->toInt(), 1);
    }

    void loopsAlwaysEnd_data()
    {
        QTest::addColumn<QByteArray>("secondAnswer");
        QTest::addColumn<int>("requests");
        const QString key = testsupport::accessKey(u"35"_s, u"2403"_s, SUPPLIER_CNPJ, u"55"_s, 9);
        // A 137 arrives after a first page that had not reached maxNSU 9.
        QTest::newRow("137 in the middle")
            << testsupport::distAnswer(false, 137, u"Nenhum documento localizado"_s, 1, 9, {}) << 2;
        // A 138 that repeats ultNSU 1 and the same item again.
        QTest::newRow("ultNSU stops advancing")
            << testsupport::distAnswer(false,
                                       138,
                                       u"ok"_s,
                                       1,
                                       9,
                                       {DocZip{1,
                                               u"resNFe_v1.01.xsd"_s,
                                               testsupport::resNFe(key, SUPPLIER_CNPJ, 1)}})
            << 2;
    }
    void loopsAlwaysEnd()
    {
        QFETCH(QByteArray, secondAnswer);
        QFETCH(int, requests);
        QUILLON_TEST_DATABASE(tdb);
        Harness h(Service::NFe, m_root.path(), m_services);
        const QString key = testsupport::accessKey(u"35"_s, u"2403"_s, SUPPLIER_CNPJ, u"55"_s, 9);
        // The first answer leaves ultNSU 1 below maxNSU 9, so the loop wants another page.
        h.transport->reply(
            testsupport::distAnswer(false,
                                    138,
                                    u"ok"_s,
                                    1,
                                    9,
                                    {DocZip{1,
                                            u"resNFe_v1.01.xsd"_s,
                                            testsupport::resNFe(key, SUPPLIER_CNPJ, 1)}}));
        // Five spare copies are queued, so a loop that did not stop would make more than two
        // requests.
        for (int i = 0; i < 5; ++i)
            h.transport->reply(secondAnswer);
        auto outcome = h.run(tdb.db());
        QVERIFY_RESULT(outcome);
        // Both rows expect two requests: the 137 ends the loop, and so does an ultNSU that does
        // not advance.
        QCOMPARE(h.requestedUltNsu.size(), requests);
        // The repeated item neither reopens nor duplicates NSU 1.
        QCOMPARE(ledger(tdb.db()).value(nsu(1)).first, 1);
    }

    // Both blocks share one database, so the second block runs with the first block's guard row
    // already in place.
    void retryPolicy()
    {
        QUILLON_TEST_DATABASE(tdb);
        // A transport failure is repeated once, after the fixed wait.
        {
            Harness h(Service::NFe, m_root.path(), m_services);
            // The first send fails, and the queued 137 answers the repeated request.
            h.transport->failNext(u"Connection refused"_s);
            h.transport->reply(
                testsupport::distAnswer(false, 137, u"Nenhum documento localizado"_s, 0, 0, {}));
            auto outcome = h.run(tdb.db());
            QVERIFY_RESULT(outcome);
            // A single wait of 18000 ms, after which the 137 becomes the outcome.
            QCOMPARE(h.waits, QList<int>{18000});
            QCOMPARE(outcome->cStat, 137);
        }
        // A 656 is never repeated: asking again would only restart the block. Its hour is kept.
        {
            Harness h(Service::NFe, m_root.path(), m_services);
            // Two hours later, once the first run's interval has passed.
            h.clock.set(QDateTime(QDate(2026, 5, 1), QTime(12, 0)));
            h.transport->reply(
                testsupport::distAnswer(false, 656, u"Rejeicao: Consumo Indevido"_s, 0, 0, {}));
            // The 656 comes back as an error carrying the authority's message.
            auto outcome = h.run(tdb.db());
            QVERIFY(!outcome);
            QVERIFY(outcome.error().contains(u"Consumo Indevido"_s));
            QVERIFY(h.waits.isEmpty());
            QCOMPARE(h.requestedUltNsu.size(), 1);
            // 3599 seconds later the branch is still blocked with cStat 656, so the block lasts at
            // least the hour.
            auto guard = distribution::consultaBloqueada(tdb.db(),
                                                         1,
                                                         2,
                                                         Service::NFe,
                                                         h.clock.now().addSecs(3599));
            QVERIFY_RESULT(guard);
            QVERIFY(guard->has_value());
            QCOMPARE((*guard)->cStat, 656);
        }
    }

    void cteItems()
    {
        QUILLON_TEST_DATABASE(tdb);
        Harness h(Service::CTe, m_root.path(), m_services);
        const QString key = testsupport::accessKey(u"35"_s, u"2403"_s, SUPPLIER_CNPJ, u"57"_s, 10);
        // A CT-e answer (the first distAnswer argument is true) holding a full CT-e and an event
        // on it.
        h.transport->reply(
            testsupport::distAnswer(true,
                                    138,
                                    u"ok"_s,
                                    2,
                                    2,
                                    {DocZip{1,
                                            u"procCTe_v3.00.xsd"_s,
                                            testsupport::procCTe(key, 321.4)},
                                     DocZip{2,
                                            u"procEventoCTe_v3.00.xsd"_s,
                                            testsupport::procEventoCTe(key, u"110111"_s)}}));
        QVERIFY_RESULT(h.run(tdb.db()));
        QVERIFY(QFile::exists(m_root.path() + u"/11222333000181/CTe/ENTRADA/202403/"_s + key
                              + u".xml"_s));
        // The event copy in logs uses the same suffix as NF-e events.
        QVERIFY(QFile::exists(m_root.path() + u"/logs/"_s + key + u"-" + nsu(2)
                              + u"-ProcEventoNFe.xml"_s));
        auto rows = tdb.db().query(
            u"SELECT NSU, STATUSNSU, TPEVENTO, WEBSERVICE FROM TABNSU ORDER BY NSU"_s);
        QVERIFY_RESULT(rows);
        // A full CT-e gets 100002 and the CT-e service's WEBSERVICE number 1; the event keeps its
        // own type.
        QCOMPARE(rows->value(0, u"TPEVENTO"_s).toInt(), 100002);
        QCOMPARE(rows->value(0, u"WEBSERVICE"_s).toInt(), 1);
        QCOMPARE(rows->value(1, u"TPEVENTO"_s).toInt(), 110111);
        // The CT-e value becomes the key's total.
        QCOMPARE(tdb.db()
                     .scalar(u"SELECT VALORTOTAL FROM TABLISTACHAVEACESSO WHERE CHAVEACESSO = ?"_s,
                             {key})
                     ->toDouble(),
                 321.4);
        // CT-e events do not touch the key's situation.
        QVERIFY(
            tdb.db()
                .scalar(u"SELECT SITUACAO FROM TABLISTACHAVEACESSO WHERE CHAVEACESSO = ?"_s, {key})
                ->isNull());
    }

    // A document that fails to file (here a poisoned docZip) leaves its NSU open with why. The
    // next run asks it again by itself before going on, files it, and nothing is left open.
    void openNsuIsAskedAgainOnTheNextRun()
    {
        QUILLON_TEST_DATABASE(tdb);
        Harness h(Service::NFe, m_root.path(), m_services);
        h.options.reaskBudget = 0; // the first run's own retry is not the point here
        QList<DocZip> docs;
        QStringList keys;
        for (int n = 1; n <= 3; ++n) {
            keys << testsupport::accessKey(u"35"_s, u"2403"_s, SUPPLIER_CNPJ, u"55"_s, 20 + n);
            docs << DocZip{n,
                           u"resNFe_v1.01.xsd"_s,
                           testsupport::resNFe(keys.last(), SUPPLIER_CNPJ, n)};
        }
        QList<DocZip> first = docs;
        // Only the second docZip is broken. The answer covers NSUs 1 to 3, with maxNSU 3.
        first[1].rawBase64 = "H4sIAAAAbroken";
        h.transport->reply(testsupport::distAnswer(false, 138, u"ok"_s, 3, 3, first));
        auto outcome = h.run(tdb.db());
        QVERIFY_RESULT(outcome);
        QCOMPARE(outcome->failed, 1);
        QCOMPARE(outcome->openNsus.size(), 1);
        QVERIFY(outcome->openNsus.first().contains(nsu(2)));
        // ContaNSU reports the open NSU as a number together with a non-empty reason.
        auto report = distribution::ContaNSU(tdb.db(), Service::NFe, 1, 2);
        QVERIFY_RESULT(report);
        QCOMPARE(report->open, 1);
        QCOMPARE(report->openNsus.value(0).nsu, qint64(2));
        QVERIFY(!report->openNsus.value(0).motivo.isEmpty());

        // Next run (after the interval): consNSU for NSU 2, then distNSU from 3.
        h.clock.advance(3600);
        h.options.reaskBudget = 5;
        QByteArray asked;
        // Replacing the hook gathers the raw bodies so that the consNSU element can be looked for;
        // requestedUltNsu no longer grows.
        h.transport->onRequest = [&](const sefaz::HttpRequest &request) { asked += request.body; };
        // The re-ask answer brings document 2, and the 137 then ends the distNSU query from 3.
        h.transport->reply(testsupport::distAnswer(false, 138, u"ok"_s, 2, 3, {docs[1]}));
        h.transport->reply(testsupport::distAnswer(false, 137, u"Nenhum documento"_s, 3, 3, {}));
        auto again = h.run(tdb.db());
        QVERIFY_RESULT(again);
        QVERIFY(asked.contains("<consNSU><NSU>000000000000002</NSU></consNSU>"));
        // recovered counts the NSU that the re-ask filed.
        QCOMPARE(again->recovered, 1);
        QVERIFY(again->openNsus.isEmpty());
        QCOMPARE(ledger(tdb.db()).value(nsu(2)).first, 1);
        report = distribution::ContaNSU(tdb.db(), Service::NFe, 1, 2);
        QVERIFY_RESULT(report);
        QCOMPARE(report->open, 0);
        // Three filed and none open: NSU 2 has joined 1 and 3.
        QCOMPARE(report->filed, 3);
        QCOMPARE(tdb.db().scalar(u"SELECT COUNT(*) FROM TABLISTACHAVEACESSO"_s)->toInt(), 3);
    }

    // Answers that must not be trusted: each ends with a message, the ledger stays small and the
    // branch's start stays where the authority can answer it.
    void hostileAnswers_data()
    {
        QTest::addColumn<qint64>("itemNsu");
        QTest::addColumn<qint64>("ultNsu");
        QTest::addColumn<qint64>("maxNsu");
        QTest::addColumn<qint64>("validated"); // the branch's start afterwards
        QTest::addColumn<int>("failed");
        // With ultNSU 1 and maxNSU of fifteen nines, item 1 is filed and the start becomes 1. The
        // ledger is still not filled up to maxNSU.
        QTest::newRow("maxNSU of fifteen nines")
            << qint64(1) << qint64(1) << qint64(999999999999999) << qint64(1) << 0;
        // An item far above maxNSU 5 fails, and nothing moves the start from 0.
        QTest::newRow("item above maxNSU")
            << qint64(999999999999998) << qint64(5) << qint64(5) << qint64(0) << 1;
        // An item at NSU 0, which is not above the NSU asked for, also fails.
        QTest::newRow("item not above the asked NSU")
            << qint64(0) << qint64(5) << qint64(5) << qint64(0) << 1;
    }
    void hostileAnswers()
    {
        QFETCH(qint64, itemNsu);
        QFETCH(qint64, ultNsu);
        QFETCH(qint64, maxNsu);
        QFETCH(qint64, validated);
        QFETCH(int, failed);
        QUILLON_TEST_DATABASE(tdb);
        Harness h(Service::NFe, m_root.path(), m_services);
        // Limits the run to three requests, while five identical answers are queued.
        h.options.maxRequests = 3;
        const QString key = testsupport::accessKey(u"35"_s, u"2403"_s, SUPPLIER_CNPJ, u"55"_s, 31);
        const QByteArray answer
            = testsupport::distAnswer(false,
                                      138,
                                      u"ok"_s,
                                      ultNsu,
                                      maxNsu,
                                      {DocZip{itemNsu,
                                              u"resNFe_v1.01.xsd"_s,
                                              testsupport::resNFe(key, SUPPLIER_CNPJ, 1)}});
        for (int i = 0; i < 5; ++i)
            h.transport->reply(answer);
        auto outcome = h.run(tdb.db());
        QVERIFY_RESULT(outcome);
        QCOMPARE(outcome->failed, failed);
        QVERIFY(!outcome->message.isEmpty());
        // At most two rows exist, so the loop did not write rows for the range up to a huge
        // maxNSU.
        QVERIFY(tdb.db().scalar(u"SELECT COUNT(*) FROM TABNSU"_s)->toInt() <= 2);
        auto start = distribution::UltimoNSUValidado(tdb.db(), 1, 2, true, 0);
        QVERIFY_RESULT(start);
        QCOMPARE(*start, nsu(validated));
        // Of the five queued answers, two or more are left unused, so at most three were consumed.
        QVERIFY(h.transport->replies.size() >= 2); // at most three requests were made
    }

    // A server that moves ultNSU by one while maxNSU stays far ahead: the run stops at its bound.
    void creepingUltNsuEndsAtTheRunBound()
    {
        QUILLON_TEST_DATABASE(tdb);
        Harness h(Service::NFe, m_root.path(), m_services);
        h.options.maxRequests = 4;
        // Ten answers, each moving ultNSU to n with one item at n, while maxNSU stays at 999999.
        for (int n = 1; n <= 10; ++n) {
            const QString key
                = testsupport::accessKey(u"35"_s, u"2403"_s, SUPPLIER_CNPJ, u"55"_s, 40 + n);
            h.transport->reply(
                testsupport::distAnswer(false,
                                        138,
                                        u"ok"_s,
                                        n,
                                        999999,
                                        {DocZip{n,
                                                u"resNFe_v1.01.xsd"_s,
                                                testsupport::resNFe(key, SUPPLIER_CNPJ, n)}}));
        }
        auto outcome = h.run(tdb.db());
        QVERIFY_RESULT(outcome);
        // maxRequests of 4 stops the loop after the fourth page, and the message names that count.
        QCOMPARE(outcome->batches, 4);
        QVERIFY2(outcome->message.contains(u"interrompida após 4 pedidos"_s),
                 qPrintable(outcome->message));
        QVERIFY(!outcome->reachedEnd);
        // The start is the last NSU reached, 4, not maxNSU.
        QCOMPARE(*distribution::UltimoNSUValidado(tdb.db(), 1, 2, true, 0), nsu(4));
    }

    // A 656 blocks the CNPJ for an hour whatever the configured interval.
    void blockOf656IsAtLeastAnHour()
    {
        QUILLON_TEST_DATABASE(tdb);
        Harness h(Service::NFe, m_root.path(), m_services);
        // A configured interval of 60 seconds, shorter than the hour a 656 imposes.
        h.options.intervaloSegundos = 60;
        h.transport->reply(
            testsupport::distAnswer(false, 656, u"Rejeicao: Consumo Indevido"_s, 0, 0, {}));
        QVERIFY(!h.run(tdb.db()));
        auto block = distribution::consultaBloqueada(tdb.db(), 1, 2, Service::NFe, h.clock.now());
        QVERIFY_RESULT(block);
        QVERIFY(block->has_value());
        // The stored moment is at least an hour from now despite the shorter interval.
        QVERIFY((*block)->proximaConsulta >= h.clock.now().addSecs(3600));
    }

    // A total no column can hold is stored empty with a note; the document is filed.
    void outOfRangeValueIsStoredEmpty()
    {
        QUILLON_TEST_DATABASE(tdb);
        Harness h(Service::NFe, m_root.path(), m_services);
        const QString key = testsupport::accessKey(u"35"_s, u"2403"_s, SUPPLIER_CNPJ, u"55"_s, 51);
        QByteArray xml = testsupport::resNFe(key, SUPPLIER_CNPJ, 1.0);
        // Checks that the fixture writes the total in exactly this form, so the replace below
        // takes effect.
        QVERIFY(xml.contains("<vNF>1.00</vNF>"));
        // 1e300 parses as a number but fits no numeric column.
        xml.replace("<vNF>1.00</vNF>", "<vNF>1e300</vNF>");
        h.transport->reply(testsupport::distAnswer(false,
                                                   138,
                                                   u"ok"_s,
                                                   1,
                                                   1,
                                                   {DocZip{1, u"resNFe_v1.01.xsd"_s, xml}}));
        auto outcome = h.run(tdb.db());
        QVERIFY_RESULT(outcome);
        QCOMPARE(outcome->failed, 0);
        QCOMPARE(ledger(tdb.db()).value(nsu(1)).first, 1);
        auto total
            = tdb.db().scalar(u"SELECT VALORTOTAL FROM TABLISTACHAVEACESSO WHERE CHAVEACESSO = ?"_s,
                              {key});
        QVERIFY_RESULT(total);
        QVERIFY(total->isNull() || !total->isValid());
    }

    // Two branches of one database receive the same full NF-e: each lists it with its own file.
    void keyReceivedByTwoBranches()
    {
        QUILLON_TEST_DATABASE(tdb);
        const QString key = testsupport::accessKey(u"35"_s, u"2403"_s, SUPPLIER_CNPJ, u"55"_s, 61);
        // Both runs share one database and root. Each branch gets a fresh Harness and its own
        // CNPJ.
        for (int filial : {2, 3}) {
            Harness h(Service::NFe, m_root.path(), m_services);
            h.branch.filial = filial;
            h.branch.cnpj = filial == 2 ? BRANCH_CNPJ : u"11222333000262"_s;
            h.transport->reply(testsupport::distAnswer(
                false,
                138,
                u"ok"_s,
                1,
                1,
                {DocZip{1,
                        u"procNFe_v4.00.xsd"_s,
                        testsupport::procNFe(key, SUPPLIER_CNPJ, h.branch.cnpj, u"1"_s)}}));
            // The second run must not treat the key as already known from branch 2's row.
            QVERIFY_RESULT(h.run(tdb.db()));
        }
        auto rows = tdb.db().query(u"SELECT CODIGOFILIAL, URL, DOWNLOAD FROM TABLISTACHAVEACESSO "
                                   u"WHERE CHAVEACESSO = ? ORDER BY CODIGOFILIAL"_s,
                                   {key});
        QVERIFY_RESULT(rows);
        QCOMPARE(rows->size(), 2);
        QCOMPARE(rows->value(0, u"CODIGOFILIAL"_s).toInt(), 2);
        QCOMPARE(rows->value(1, u"CODIGOFILIAL"_s).toInt(), 3);
        QVERIFY(rows->text(0, u"URL"_s).contains(BRANCH_CNPJ));
        QVERIFY(rows->text(1, u"URL"_s).contains(u"11222333000262"_s));
        // Branch 3's row is a full download too, with its own file rather than a reference to
        // branch 2's.
        QCOMPARE(rows->value(1, u"DOWNLOAD"_s).toInt(), 1);
    }

    void missingRootIsReportedBeforeAnything()
    {
        QUILLON_TEST_DATABASE(tdb);
        // A subfolder of the root that was never created.
        Harness h(Service::NFe, m_root.path() + u"/nao-existe"_s, m_services);
        h.transport->reply(testsupport::distAnswer(false, 137, u"Nenhum"_s, 0, 0, {}));
        auto outcome = h.run(tdb.db());
        QVERIFY(!outcome);
        QVERIFY(outcome.error().startsWith(u"Caminho não encontrado:"_s));
        // No request was sent, because the root is checked before any query; the queued 137 stays
        // unused.
        QVERIFY(h.requestedUltNsu.isEmpty());
    }
};

QTEST_GUILESS_MAIN(tst_QueryLoop)
#include "tst_queryloop.moc"
