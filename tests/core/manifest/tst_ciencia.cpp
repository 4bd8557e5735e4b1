/*
 * Tests the Ciência commands of the manifest module against a fake tax authority, checking the
 * requests it logged, the TABLISTACHAVEACESSO rows and the XML files filed under a per-test
 * folder. The fake environment is started once in initTestCase and shared by every test. init
 * gives each test and data row an empty filing folder. Each test calls setScenario to replace what
 * the authority knows and clear its log, inserts rows with addRow, and then runs one command and
 * inspects the results. The key number and row code counters only grow across tests, so no two
 * tests reuse a key or a primary key.
 */
#include "common/atomicfile.h"
#include "distribution/consultaguard.h"
#include "fiscalkeys.h"
#include "manifest/ciencia.h"
#include "manifest/documento.h"
#include "sefaz/curltransport.h"
#include "sefaz/evento.h"
#include "sefaz/webserviceclient.h"
#include "support/fakeclock.h"
#include "support/fakesefazenv.h"
#include "support/faketransport.h"
#include "support/testdatabase.h"
#include "support/testlogger.h"
#include "support/testutil.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using manifest::SelectedKey;
using testsupport::NFeOptions;

namespace {

// BRANCH is the recipient of every generated NF-e and the environment's own branch; SUPPLIER is
// the default issuer, and pendingSelection swaps in BRANCH as issuer to show that the branch's own
// notes are never selected.
const QString BRANCH = fakesefaz::makeCnpj(u"11222333"_s, 1);
const QString SUPPLIER = fakesefaz::makeCnpj(u"04252011"_s, 1);
// Expected MENSAGEM of a cancelled NF-e's row, compared exactly in
// oneKeysFailureDoesNotStopTheOthers and automaticRoutine.
const QString MOTIVO_653 = u"Rejeicao: NF-e Cancelada, arquivo indisponivel para download"_s;

// One TABLISTACHAVEACESSO row as addRow inserts it; the defaults (no protocol, DOWNLOAD 0, no
// SITUACAO, dated five days ago, supplier issuer, company 1 branch 1) make a row that
// pendingSelection shows is selected as pending.
struct Row
{
    QString chave;
    // A default QVariant is stored as NULL, which differs from an empty string: the "empty-string
    // protocol" row of pendingSelection is still selected, but only because the command treats
    // both alike.
    QVariant protocolo = {};
    // Zero rather than NULL, because a NULL DOWNLOAD keeps the row out of the pending selection.
    QVariant download = 0;
    QVariant situacao = {};
    // A default member initializer is evaluated per Row, so the date is always five days before
    // the day the test runs and falls inside the 180-day window.
    QVariant data = QDate::currentDate().addDays(-5);
    QString emitente = SUPPLIER;
    // Company and branch codes; filial 2 stands for another branch whose rows the running branch
    // must leave alone.
    int empresa = 1;
    int filial = 1;
};

} // namespace

// The Ciência commands against the fake tax authority, reached over mutual TLS with the branch's
// certificate from the store, with their effects on a real database and folder tree.
class tst_Ciencia final : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Started once in initTestCase and shared by every test; only its scenario and request log
    // change between tests.
    std::unique_ptr<testsupport::FakeSefazEnvironment> m_env;
    // Filing root for the current test and data row, set in init and passed to the command through
    // options().
    QString m_root;
    qint64 m_nextNumber = 1000; // the authority remembers events: every test takes new keys
    // Next CODIGO_CHAVEACESSO, taken and incremented by each addRow, so codes stay unique within
    // the shared counter run.
    int m_nextCodigo = 1;

    // Builds a fresh NF-e addressed to BRANCH. Designated initializers are evaluated in order, so
    // totalCents sees the already incremented number: from 1000, number becomes 1010 and
    // totalCents 124460, giving each record its own total for the VALORTOTAL check.
    fakesefaz::NFeRecord nfe(int situation = 100, const QString &issuer = SUPPLIER, int model = 55)
    {
        return testsupport::makeNFeRecord(NFeOptions{.issuer = issuer,
                                                     .dest = BRANCH,
                                                     .number = m_nextNumber += 10,
                                                     .situation = situation,
                                                     .model = model,
                                                     .totalCents = 123450 + m_nextNumber});
    }

    // A valid access key drawn from the same counter as nfe(), so it never collides with a
    // generated NF-e; the authority knows it only if a scenario lists it. Model 57 yields the CT-e
    // key of manualCommandManifestsAndFiles.
    QString unknownKey(int model = 55)
    {
        return fakesefaz::makeAccessKey({.cUF = 35,
                                         .issued = QDate::currentDate().addDays(-5),
                                         .cnpj = SUPPLIER,
                                         .model = model,
                                         .number = m_nextNumber += 10,
                                         .cNF = 12345678});
    }

    // Inserts and commits each row at once, so the command under test reads it no matter how it
    // queries. The row's CODIGO is the counter's value before the increment.
    void addRow(db::Database &db, const Row &row)
    {
        auto inserted = db.exec(
            u"INSERT INTO TABLISTACHAVEACESSO (CODIGO_CHAVEACESSO, CHAVEACESSO, CODIGOEMPRESA, "
            "CODIGOFILIAL, CNPJEMITENTE, DATA, DOWNLOAD, SITUACAO, PROTOCOLOCIENCIA) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"_s,
            {m_nextCodigo++,
             row.chave,
             row.empresa,
             row.filial,
             row.emitente,
             row.data,
             row.download,
             row.situacao,
             row.protocolo});
        QVERIFY_RESULT(inserted);
        // QVERIFY in a helper returns only from the helper; the failure is recorded but the
        // calling test goes on.
        QVERIFY(db.commit());
    }

    // `count` new NF-e, each listed with a Ciência protocol and no file.
    QList<fakesefaz::NFeRecord> manifestedRows(db::Database &db, int count)
    {
        // The Row is built before addRow runs, so m_nextCodigo still holds the code this row will
        // get and the protocol ends with it: code 7 gives "891240000000907". rightJustified never
        // truncates, so from code 100 on the protocol grows by a digit.
        QList<fakesefaz::NFeRecord> records;
        for (int i = 0; i < count; ++i) {
            records << nfe();
            addRow(db,
                   Row{.chave = records.last().key,
                       .protocolo = QVariant(
                           u"8912400000009"_s
                           + QString::number(m_nextCodigo).rightJustified(2, u'0'))});
        }
        return records;
    }

    // Returns the first row's six columns keyed by column name, or an empty map when the query
    // fails or finds nothing. The tests read a NULL column, or a missing row, as an invalid
    // QVariant. With the same key in two branches, use an explicit ordered query instead, as
    // manifestedKeysAreDownloadedOnLaterRuns does.
    static QVariantMap rowOf(db::Database &db, const QString &chave)
    {
        auto rows = db.query(u"SELECT PROTOCOLOCIENCIA, MENSAGEM, DOWNLOAD, URL, VALORTOTAL, "
                             "SITUACAO FROM TABLISTACHAVEACESSO WHERE CHAVEACESSO = ?"_s,
                             {chave});
        QVariantMap out;
        if (!rows || rows->isEmpty())
            return out;
        for (const QString &column : rows->columns())
            out.insert(column, rows->value(0, column));
        return out;
    }

    // Only the XML root is set, so every file a command writes lands under this test's folder and
    // the other options keep their defaults.
    manifest::CienciaOptions options() const
    {
        manifest::CienciaOptions options;
        options.filing.xmlRoot = m_root;
        return options;
    }

    // Characters 2 to 5 of an access key are its issue year and month, so a key issued in May 2026
    // is expected at m_root/BRANCH/NFe/ENTRADA/202605/key.xml.
    QString filedPath(const QString &chave) const
    {
        return m_root + u'/' + BRANCH + u"/NFe/ENTRADA/20"_s + chave.mid(2, 4) + u'/' + chave
               + u".xml"_s;
    }

    // The fake's logged requests for one service, in arrival order, since the last clear
    // (setScenario clears too).
    QList<QJsonObject> requests(const QString &service) const
    {
        return m_env->authority().log().entries(service);
    }

    // The chNFe of each distribution request in order, so tests compare both which keys were
    // downloaded and the order in which they were asked for.
    QStringList downloadedKeys() const
    {
        QStringList keys;
        for (const QJsonObject &entry : requests(u"NFeDistribuicaoDFe"_s))
            keys << entry.value(u"request"_s).toObject().value(u"chNFe"_s).toString();
        return keys;
    }

    // Fails on any request the fake marked with a schema or signature error. Schema checks exist
    // only when initTestCase found the fiscal schemas.
    void verifyNoSchemaFailures()
    {
        for (const QJsonObject &entry : m_env->authority().log().entries()) {
            const QJsonObject request = entry.value(u"request"_s).toObject();
            QVERIFY2(!request.contains(u"schemaError"_s),
                     qPrintable(request.value(u"schemaError"_s).toString()));
            QVERIFY2(!request.contains(u"signatureError"_s),
                     qPrintable(request.value(u"signatureError"_s).toString()));
        }
    }

    // Replaces the authority's whole scenario, so NF-e from earlier tests vanish. `manifested`
    // lists keys the authority already holds a Ciência for at BRANCH. keyQueryLimitPerHour is
    // passed through as given, 0 by default. The log is cleared last, so requests() sees only what
    // the test triggers afterwards.
    void setScenario(const QList<fakesefaz::NFeRecord> &records,
                     const QStringList &manifested = {},
                     const QList<fakesefaz::Fault> &faults = {},
                     int keyQueryLimitPerHour = 0)
    {
        fakesefaz::Scenario scenario;
        scenario.keyQueryLimitPerHour = keyQueryLimitPerHour;
        for (const fakesefaz::NFeRecord &record : records)
            scenario.nfes.insert(record.key, record);
        scenario.branch(BRANCH).manifested = QSet<QString>(manifested.begin(), manifested.end());
        scenario.faults = faults;
        m_env->authority().setScenario(scenario);
        m_env->authority().log().clear();
    }

private Q_SLOTS:
    // Runs once before all tests and keeps the environment in m_env. Without the fiscal reference
    // data the schemas are simply not checked, and the tests still run.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        fakesefaz::FakeSefazOptions options;
        if (testsupport::hasFiscalDir())
            options.schemaDir = testsupport::fiscalPath(u"schemas"_s);
        else
            qWarning("fiscal reference data missing: event batches are NOT checked against the "
                     "official schemas");
        auto env = testsupport::FakeSefazEnvironment::start(m_dir.filePath(u"env"_s),
                                                            BRANCH,
                                                            {},
                                                            options);
        QVERIFY_RESULT(env);
        m_env = std::move(*env);
    }

    // Runs before each test function and each data row. The folder name joins function and data
    // tag, so data rows never share files; removing it first leaves file-existence checks seeing
    // only this run's output.
    void init()
    {
        m_root = m_dir.filePath(u"xml-"_s + QString::fromLatin1(QTest::currentTestFunction()) + u'-'
                                + QString::fromLatin1(QTest::currentDataTag()));
        QDir(m_root).removeRecursively();
        QVERIFY(QDir().mkpath(m_root));
    }

    // Summaries manifested and downloaded; rows with a protocol only downloaded; a summary
    // answered in place of the document refused; a CT-e key neither manifested nor asked for.
    void manualCommandManifestsAndFiles()
    {
        QUILLON_TEST_DATABASE(tdb);
        db::Database &db = tdb.db();
        // a, b and c have no local protocol and need events. `manifested` and `notManifested` hold
        // local protocols, and only the first is known to the authority as manifested. The CT-e
        // key is unknown to the authority.
        const auto a = nfe();
        const auto b = nfe();
        const auto c = nfe();
        const auto manifested = nfe();
        const auto notManifested = nfe();
        const QString cte = unknownKey(57);
        setScenario({a, b, c, manifested, notManifested}, {manifested.key});
        for (const QString &key : {a.key, b.key, c.key})
            addRow(db, Row{.chave = key});
        addRow(db, Row{.chave = manifested.key, .protocolo = u"891240000000777"_s});
        addRow(db, Row{.chave = notManifested.key, .protocolo = u"891240000000778"_s});
        addRow(db, Row{.chave = cte});

        // The recording transport forwards each call to a real curl transport, so the request
        // still reaches the fake over TLS while its body is kept for the envelope checks below.
        auto transport = std::make_shared<testsupport::FakeTransport>();
        transport->passThrough = std::make_shared<sefaz::CurlTransport>();
        sefaz::WebServiceClient client(sefaz::Family::NFe, transport);
        QList<SelectedKey> rows;
        // The selection repeats a at the end and puts the CT-e key in the middle. The second field
        // is non-empty only for the two keys whose rows already hold a protocol.
        for (const QString &key :
             {a.key, b.key, cte, manifested.key, c.key, notManifested.key, a.key})
            rows << SelectedKey{key,
                                key == manifested.key || key == notManifested.key ? u"891"_s
                                                                                  : QString()};
        const auto summary = manifest::ManifestarCiencia(db,
                                                         client,
                                                         m_env->setup(),
                                                         m_env->branch(),
                                                         rows,
                                                         options());
        QVERIFY2(summary, qPrintable(summary ? QString() : summary.error().message));

        // One batch, number 1, with the three keys without protocol.
        const auto events = requests(u"RecepcaoEvento"_s);
        // Only a, b and c need an event, and the repeated a is not sent twice, so they fit in one
        // request.
        QCOMPARE(events.size(), 1);
        const QJsonObject batch = events.first().value(u"request"_s).toObject();
        QCOMPARE(batch.value(u"idLote"_s).toString(), u"1"_s);
        QStringList sent;
        for (const QJsonValue &event : batch.value(u"eventos"_s).toArray())
            sent << event.toObject().value(u"chNFe"_s).toString();
        // The events keep the order of first selection, with the keys that hold protocols left
        // out.
        QCOMPARE(sent, QStringList({a.key, b.key, c.key}));
        verifyNoSchemaFailures();
        // Every NF-e selected is asked for by key; the CT-e key is not.
        QCOMPARE(downloadedKeys(),
                 QStringList({a.key, b.key, manifested.key, c.key, notManifested.key}));

        // The four keys whose documents came back: each row is marked downloaded, gets its stored
        // path and total, and the file on disk holds the full document for that key.
        for (const auto &record : {a, b, c, manifested}) {
            const QVariantMap row = rowOf(db, record.key);
            QCOMPARE(row.value(u"DOWNLOAD"_s).toInt(), 1);
            // The stored URL is relative to the root and uses backslashes, unlike filedPath's
            // slashes on disk: "\" + CNPJ + "\NFe\ENTRADA\20YYMM\" + key + ".xml".
            const QString stored = u"\\"_s + BRANCH + u"\\NFe\\ENTRADA\\20"_s + record.key.mid(2, 4)
                                   + u'\\' + record.key + u".xml"_s;
            QCOMPARE(row.value(u"URL"_s).toString(), stored);
            QCOMPARE(row.value(u"VALORTOTAL"_s).toDouble(), record.data->totalCents / 100.0);
            const auto file = common::readFile(filedPath(record.key));
            QVERIFY_RESULT(file);
            QVERIFY_RESULT(manifest::conferirDocumentoCompleto(*file, record.key));
        }
        // Each new event's protocol, as the authority registered it, is copied onto its row.
        for (const auto &record : {a, b, c}) {
            const auto registered = m_env->authority().registeredEvents(record.key);
            QCOMPARE(registered.size(), 1);
            QCOMPARE(rowOf(db, record.key).value(u"PROTOCOLOCIENCIA"_s).toString(),
                     registered.first().nProt);
        }
        // A protocol the row already held is left as it was.
        QCOMPARE(rowOf(db, manifested.key).value(u"PROTOCOLOCIENCIA"_s).toString(),
                 u"891240000000777"_s);
        const QVariantMap refused = rowOf(db, notManifested.key);
        QCOMPARE(refused.value(u"DOWNLOAD"_s).toInt(), 0);
        QVERIFY2(refused.value(u"MENSAGEM"_s).toString().contains(u"resumo (resNFe)"_s),
                 qPrintable(refused.value(u"MENSAGEM"_s).toString()));
        QVERIFY(!QFile::exists(filedPath(notManifested.key)));

        // Seven selections, less the repeated a, give 6 keys (the CT-e included). Four were
        // downloaded, so 6 - 4 = 2 were not: notManifested and the CT-e. The lines of the message
        // are separated by carriage returns.
        QCOMPARE(summary->chaves, 6);
        QCOMPARE(summary->downloadsRealizados, 4);
        QCOMPARE(summary->message,
                 u"Processo concluído.\rDownload Realizado    :4\rDownload Não Realizado:2"_s);

        // What went on the wire: each event signed on its own with the branch's certificate
        // (checked by an independent tool) and dated now with the moment's real UTC offset.
        QByteArray envelope;
        // Keeps the body of the request that carries the event batch; the other recorded bodies
        // are downloads.
        for (const auto &request : std::as_const(transport->requests)) {
            if (request.body.contains("<envEvento"))
                envelope = request.body;
        }
        QVERIFY(!envelope.isEmpty());
        // The lazy match with DotMatchesEverything isolates each evento element, even across
        // lines, so each signature is checked on its own.
        static const QRegularExpression eventoRe(u"<evento [^>]*>.*?</evento>"_s,
                                                 QRegularExpression::DotMatchesEverythingOption);
        static const QRegularExpression dhRe(u"<dhEvento>([^<]+)</dhEvento>"_s);
        const QString text = QString::fromUtf8(envelope);
        int verified = 0;
        const QString xmlsec = QStandardPaths::findExecutable(u"xmlsec1"_s);
        for (auto it = eventoRe.globalMatch(text); it.hasNext();) {
            const QString evento = it.next().captured(0);
            const QString dh = dhRe.match(evento).captured(1);
            // dhEvento must carry seconds and an explicit ±hh:mm offset, with no fraction and no
            // "Z".
            QVERIFY2(QRegularExpression(
                         u"^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d\\d:\\d\\d$"_s)
                         .match(dh)
                         .hasMatch(),
                     qPrintable(dh));
            const QDateTime when = QDateTime::fromString(dh, Qt::ISODate);
            // The timestamp must lie within ten minutes of now.
            QVERIFY(qAbs(when.secsTo(QDateTime::currentDateTime())) < 600);
            // The offset must equal the local offset at that instant, which is what catches a
            // wrong daylight-saving offset.
            QCOMPARE(when.offsetFromUtc(), when.toLocalTime().offsetFromUtc());
            // Without xmlsec1 the format checks above still run for every event; the skip comes
            // only after the loop.
            if (xmlsec.isEmpty())
                continue;
            const QString file = m_dir.filePath(u"evento-%1.xml"_s.arg(verified));
            QVERIFY_RESULT(common::writeFileAtomic(file, evento.toUtf8()));
            QProcess verify;
            verify.setProcessChannelMode(QProcess::MergedChannels);
            // The fake PKI's CA is the trust anchor, and the Id attribute of infEvento in the NF-e
            // namespace is declared as an ID so the signature's reference resolves.
            verify.start(xmlsec,
                         {u"--verify"_s,
                          u"--trusted-pem"_s,
                          m_env->fake().pki().caCertPath(),
                          u"--id-attr:Id"_s,
                          u"http://www.portalfiscal.inf.br/nfe:infEvento"_s,
                          file});
            QVERIFY(verify.waitForFinished(30000));
            QVERIFY2(verify.exitCode() == 0, verify.readAll().constData());
            ++verified;
        }
        if (xmlsec.isEmpty())
            QSKIP("the xmlsec1 command is missing: the independent signature check is NOT run");
        // One verified signature for each of a, b and c.
        QCOMPARE(verified, 3);
    }

    // Events go in batches of at most 19: 40 keys give 19, 19 and 2.
    void batchesOfNineteen_data()
    {
        QTest::addColumn<int>("keys");
        QTest::addColumn<QList<int>>("batches");
        QTest::newRow("19 keys: one batch") << 19 << QList<int>{19};
        QTest::newRow("20 keys") << 20 << QList<int>{19, 1};
        QTest::newRow("40 keys") << 40 << QList<int>{19, 19, 2};
    }
    // Keys the authority does not know: events registered without link (136), downloads
    // answered 137, which are not downloads.
    void batchesOfNineteen()
    {
        QFETCH(int, keys);
        QFETCH(QList<int>, batches);
        QUILLON_TEST_DATABASE(tdb);
        // An empty scenario: no NF-e is known, so events are not linked and downloads fail.
        setScenario({});
        QList<SelectedKey> rows;
        for (int i = 0; i < keys; ++i) {
            rows << SelectedKey{unknownKey(), {}};
            addRow(tdb.db(), Row{.chave = rows.last().chave});
        }
        sefaz::WebServiceClient client(sefaz::Family::NFe);
        const auto summary = manifest::ManifestarCiencia(tdb.db(),
                                                         client,
                                                         m_env->setup(),
                                                         m_env->branch(),
                                                         rows,
                                                         options());
        QVERIFY2(summary, qPrintable(summary ? QString() : summary.error().message));

        QList<int> sizes;
        QStringList lotes;
        for (const QJsonObject &entry : requests(u"RecepcaoEvento"_s)) {
            const QJsonObject request = entry.value(u"request"_s).toObject();
            sizes << request.value(u"eventos"_s).toArray().size();
            lotes << request.value(u"idLote"_s).toString();
        }
        QCOMPARE(sizes, batches);
        QStringList expectedLotes;
        // Batch numbers run 1, 2, … in order within one call, as the single batch of
        // manualCommandManifestsAndFiles is also numbered 1.
        for (int i = 1; i <= batches.size(); ++i)
            expectedLotes << QString::number(i);
        QCOMPARE(lotes, expectedLotes);
        QCOMPARE(summary->lotes, batches.size());
        // Events registered without a link still count as registered, and each row keeps its
        // protocol, as the count below checks.
        QCOMPARE(summary->eventosRegistrados, keys);
        QCOMPARE(summary->downloadsRealizados, 0);
        QCOMPARE(summary->message,
                 u"Processo concluído.\rDownload Realizado    :0\rDownload Não Realizado:"_s
                     + QString::number(keys));
        auto stored = tdb.db().scalar(
            u"SELECT COUNT(*) FROM TABLISTACHAVEACESSO WHERE PROTOCOLOCIENCIA IS NOT NULL"_s);
        QVERIFY_RESULT(stored);
        QCOMPARE(stored->toInt(), keys);
        verifyNoSchemaFailures();
    }

    // A cancelled NF-e, an answer naming a key that was not sent, another key's document and a
    // key without document: each is recorded on its own row, and the good key is still filed.
    void oneKeysFailureDoesNotStopTheOthers()
    {
        QUILLON_TEST_DATABASE(tdb);
        db::Database &db = tdb.db();
        // Situation 101 makes this NF-e cancelled at the authority.
        const auto cancelled = nfe(101);
        const auto foreignDoc = nfe();
        const auto good = nfe();
        const QString unknown = unknownKey();
        // The key the authority's faulty answer names instead of the cancelled one's.
        QString bystander = cancelled.key;
        {
            // The first 43 digits of an access key are everything but its check digit; characters
            // 25 to 33 are the nine-digit note number. Adding one gives the next note, for example
            // 000001020 becoming 000001021, and the check digit is then recomputed, so the
            // bystander is a valid key that was never sent.
            const QString first43 = cancelled.key.left(25)
                                    + QString::number(cancelled.key.mid(25, 9).toLongLong() + 1)
                                          .rightJustified(9, u'0')
                                    + cancelled.key.mid(34, 9);
            bystander = first43 + QString::number(fakesefaz::accessKeyCheckDigit(first43));
        }
        // The first fault makes the event answer name another key. The second hits the second
        // distribution request, which by the download order checked below is foreignDoc's.
        setScenario({cancelled, foreignDoc, good},
                    {},
                    {fakesefaz::Fault{.kind = fakesefaz::Fault::Kind::ForeignEventKey,
                                      .service = u"RecepcaoEvento"_s},
                     fakesefaz::Fault{.kind = fakesefaz::Fault::Kind::ForeignDocument,
                                      .service = u"NFeDistribuicaoDFe"_s,
                                      .request = 2}});
        // The bystander gets a row too, so an answer applied to the wrong row would show.
        for (const QString &key : {cancelled.key, foreignDoc.key, good.key, unknown, bystander})
            addRow(db, Row{.chave = key});

        // Collects the progress messages passed through log.progress(), which are checked at the
        // end.
        testsupport::CapturedLog log;
        sefaz::WebServiceClient client(sefaz::Family::NFe);
        const QList<SelectedKey> rows
            = {{cancelled.key, {}}, {foreignDoc.key, {}}, {good.key, {}}, {unknown, {}}};
        const auto summary = manifest::ManifestarCiencia(db,
                                                         client,
                                                         m_env->setup(),
                                                         m_env->branch(),
                                                         rows,
                                                         options(),
                                                         log.progress());
        QVERIFY2(summary, qPrintable(summary ? QString() : summary.error().message));

        // The answer for the bystander marks nobody: neither the row it names nor the key sent.
        QVERIFY(!rowOf(db, bystander).value(u"PROTOCOLOCIENCIA"_s).isValid());
        QVERIFY(!rowOf(db, bystander).value(u"MENSAGEM"_s).isValid());
        // The cancelled key's event answer named the bystander, so it got no protocol; its
        // SITUACAO and message are set from the download.
        const QVariantMap cancelledRow = rowOf(db, cancelled.key);
        QVERIFY(!cancelledRow.value(u"PROTOCOLOCIENCIA"_s).isValid());
        QCOMPARE(cancelledRow.value(u"SITUACAO"_s).toInt(), 101);
        QCOMPARE(cancelledRow.value(u"MENSAGEM"_s).toString(), MOTIVO_653);

        // Its event was registered, but the document that came back belonged to another key, so
        // nothing was filed.
        const QVariantMap foreignRow = rowOf(db, foreignDoc.key);
        QVERIFY(!foreignRow.value(u"PROTOCOLOCIENCIA"_s).toString().isEmpty());
        QCOMPARE(foreignRow.value(u"DOWNLOAD"_s).toInt(), 0);
        QVERIFY2(foreignRow.value(u"MENSAGEM"_s).toString().contains(u"outra chave"_s),
                 qPrintable(foreignRow.value(u"MENSAGEM"_s).toString()));
        QVERIFY(!QFile::exists(filedPath(foreignDoc.key)));

        QCOMPARE(rowOf(db, good.key).value(u"DOWNLOAD"_s).toInt(), 1);
        QVERIFY(QFile::exists(filedPath(good.key)));
        // The unknown key's event was recorded, but its download failed.
        const QVariantMap unknownRow = rowOf(db, unknown);
        QCOMPARE(unknownRow.value(u"DOWNLOAD"_s).toInt(), 0);
        QVERIFY(!unknownRow.value(u"PROTOCOLOCIENCIA"_s).toString().isEmpty());

        // All four downloads were attempted in selection order, despite the failures before
        // good's.
        QCOMPARE(downloadedKeys(), QStringList({cancelled.key, foreignDoc.key, good.key, unknown}));
        verifyNoSchemaFailures();
        QCOMPARE(summary->downloadsRealizados, 1);
        QCOMPARE(summary->message,
                 u"Processo concluído.\rDownload Realizado    :1\rDownload Não Realizado:3"_s);
        // The bystander is reported as a problem as well, although it was never sent.
        QStringList withProblems;
        for (const manifest::KeyProblem &problem : summary->problemas)
            withProblems << problem.chave;
        for (const QString &key : {cancelled.key, foreignDoc.key, unknown, bystander})
            QVERIFY2(withProblems.contains(key), qPrintable(key));
        QVERIFY(
            log.text().contains(u"Retorno para chave não enviada no lote: chave="_s + bystander));
    }

    // Each row is one event answer, with whether it names the sent key and the PROTOCOLOCIENCIA
    // and MENSAGEM the row must hold afterwards; an invalid messageAfter means MENSAGEM stays
    // NULL.
    void recebeEventoCiencia_data()
    {
        QTest::addColumn<QString>("tpEvento");
        QTest::addColumn<int>("cStat");
        QTest::addColumn<QString>("nProt");
        QTest::addColumn<QString>("xMotivo");
        QTest::addColumn<bool>("answerForSentKey");
        QTest::addColumn<QVariant>("protocolAfter");
        QTest::addColumn<QVariant>("messageAfter");
        const QString old = u"891230000000009"_s;
        QTest::newRow("registered")
            << u"210210"_s << 135 << u"891240000000001"_s
            << u"Evento registrado e vinculado a NF-e"_s << true << QVariant(u"891240000000001"_s)
            << QVariant(u"Evento registrado e vinculado a NF-e"_s);
        QTest::newRow("rejected: old protocol kept")
            << u"210210"_s << 573 << QString() << u"Rejeicao: Duplicidade de Evento"_s << true
            << QVariant(old) << QVariant(u"Rejeicao: Duplicidade de Evento"_s);
        // A 600-character reason is stored cut to its first 500 characters.
        QTest::newRow("long reason cut to the column")
            << u"210210"_s << 650 << QString() << QString(600, u'x') << true << QVariant(old)
            << QVariant(QString(500, u'x'));
        QTest::newRow("answer for a key not sent")
            << u"210210"_s << 135 << u"891240000000002"_s << u"Evento registrado"_s << false
            << QVariant(old) << QVariant();
        QTest::newRow("another event type")
            << u"210200"_s << 135 << u"891240000000003"_s << u"Evento registrado"_s << true
            << QVariant(old) << QVariant();
        QTest::newRow("registered without protocol")
            << u"210210"_s << 135 << QString() << u"Evento registrado"_s << true << QVariant(old)
            << QVariant();
    }
    // Calls the answer handler directly with a hand-built answer, with no network, so every
    // outcome of a single event can be set up exactly. Both rows start with the same old protocol.
    void recebeEventoCiencia()
    {
        QFETCH(QString, tpEvento);
        QFETCH(int, cStat);
        QFETCH(QString, nProt);
        QFETCH(QString, xMotivo);
        QFETCH(bool, answerForSentKey);
        QFETCH(QVariant, protocolAfter);
        QFETCH(QVariant, messageAfter);
        QUILLON_TEST_DATABASE(tdb);
        const QString sentKey = unknownKey();
        const QString otherKey = unknownKey();
        addRow(tdb.db(), Row{.chave = sentKey, .protocolo = u"891230000000009"_s});
        addRow(tdb.db(), Row{.chave = otherKey, .protocolo = u"891230000000009"_s});

        sefaz::EventBatchAnswer answer;
        // 128 is the batch-level status; the status of each event is the one under test.
        answer.cStat = 128;
        sefaz::RetEvento event;
        event.tpEvento = tpEvento;
        event.cStat = cStat;
        event.nProt = nProt;
        event.xMotivo = xMotivo;
        // The answer names either the key that was sent or one that was not.
        event.chNFe = answerForSentKey ? sentKey : otherKey;
        answer.eventos << event;
        const auto outcome = manifest::RecebeEventoCiencia(tdb.db(), answer, {sentKey});
        QVERIFY_RESULT(outcome);

        const QString answered = answerForSentKey ? sentKey : otherKey;
        const QVariantMap row = rowOf(tdb.db(), answered);
        QCOMPARE(row.value(u"PROTOCOLOCIENCIA"_s).toString(), protocolAfter.toString());
        QCOMPARE(row.value(u"MENSAGEM"_s).isValid(), messageAfter.isValid());
        if (messageAfter.isValid())
            QCOMPARE(row.value(u"MENSAGEM"_s).toString(), messageAfter.toString());
        // A message is stored only for accepted answers; among those, only 135 counts as
        // registered and any other status as rejected. So "another event type" and "registered
        // without protocol" count in neither.
        const bool stored = messageAfter.isValid();
        const bool registered = stored && cStat == 135;
        QCOMPARE(outcome->registrados, registered ? 1 : 0);
        QCOMPARE(outcome->rejeitados, stored && !registered ? 1 : 0);
        // A registered event is no problem; a refused answer, or a rejection, is reported with
        // its key, and a sent key left without a usable answer is reported too.
        if (registered) {
            QVERIFY(outcome->problemas.isEmpty());
        } else {
            QVERIFY(!outcome->problemas.isEmpty());
            QCOMPARE(outcome->problemas.first().chave, answered);
        }
        // For an answer about a key not sent, two problems are reported: the answered key first,
        // then the sent key left without an answer, whose row keeps its old protocol.
        if (!answerForSentKey) {
            QCOMPARE(outcome->problemas.size(), 2);
            QCOMPARE(outcome->problemas.last().chave, sentKey);
            QCOMPARE(rowOf(tdb.db(), sentKey).value(u"PROTOCOLOCIENCIA"_s).toString(),
                     u"891230000000009"_s);
        }
    }

    void pendingSelection_data()
    {
        // Together the rows cover each condition for selection one at a time: the date window,
        // DOWNLOAD, SITUACAO, issuer, protocol, model and branch.
        QTest::addColumn<int>("daysAgo"); // -1: DATA null
        QTest::addColumn<QVariant>("download");
        QTest::addColumn<QVariant>("situacao");
        QTest::addColumn<QVariant>("protocolo");
        QTest::addColumn<bool>("issuedByBranch");
        QTest::addColumn<int>("model");
        QTest::addColumn<int>("filial");
        QTest::addColumn<bool>("selected");
        const QVariant null;
        QTest::newRow("pending") << 10 << QVariant(0) << null << null << false << 55 << 1 << true;
        // Day 180 is the last day inside the window; day 181 falls outside.
        QTest::newRow("180 days") << 180 << QVariant(0) << null << null << false << 55 << 1 << true;
        QTest::newRow("181 days") << 181 << QVariant(0) << null << null << false << 55 << 1
                                  << false;
        QTest::newRow("no date") << -1 << QVariant(0) << null << null << false << 55 << 1 << false;
        QTest::newRow("DOWNLOAD null") << 10 << null << null << null << false << 55 << 1 << false;
        QTest::newRow("downloaded")
            << 10 << QVariant(1) << null << null << false << 55 << 1 << false;
        QTest::newRow("authorised")
            << 10 << QVariant(0) << QVariant(100) << null << false << 55 << 1 << true;
        QTest::newRow("cancelled")
            << 10 << QVariant(0) << QVariant(101) << null << false << 55 << 1 << false;
        QTest::newRow("issued by the branch")
            << 10 << QVariant(0) << null << null << true << 55 << 1 << false;
        // An empty-string protocol is treated like NULL, so the row is still pending.
        QTest::newRow("empty-string protocol")
            << 10 << QVariant(0) << null << QVariant(QString(u""_s)) << false << 55 << 1 << true;
        QTest::newRow("protocol held")
            << 10 << QVariant(0) << null << QVariant(u"891240000000001"_s) << false << 55 << 1
            << false;
        QTest::newRow("CT-e") << 10 << QVariant(0) << null << null << false << 57 << 1 << false;
        QTest::newRow("another branch")
            << 10 << QVariant(0) << null << null << false << 55 << 2 << false;
    }
    void pendingSelection()
    {
        QFETCH(int, daysAgo);
        QFETCH(QVariant, download);
        QFETCH(QVariant, situacao);
        QFETCH(QVariant, protocolo);
        QFETCH(bool, issuedByBranch);
        QFETCH(int, model);
        QFETCH(int, filial);
        QFETCH(bool, selected);
        QUILLON_TEST_DATABASE(tdb);
        // A fixed "today" passed to the selection makes the day counts exact, independent of when
        // the test runs.
        const QDate today(2026, 5, 1);
        const QString issuer = issuedByBranch ? BRANCH : SUPPLIER;
        const QString key = fakesefaz::makeAccessKey(
            {.cUF = 35, .issued = today, .cnpj = issuer, .model = model, .number = 77});
        addRow(tdb.db(),
               Row{.chave = key,
                   .protocolo = protocolo,
                   .download = download,
                   .situacao = situacao,
                   .data = daysAgo < 0 ? QVariant(QDate()) : QVariant(today.addDays(-daysAgo)),
                   .emitente = issuer,
                   .filial = filial});
        // The selection is for company 1, branch 1, so the filial 2 row is outside it.
        const auto keys = manifest::SelecionarChavesPendentes(tdb.db(), m_env->branch(1, 1), today);
        QVERIFY_RESULT(keys);
        QCOMPARE(keys->contains(key), selected);
    }

    // The unattended routine: events, downloads, the cancelled NF-e marked 101 and never asked
    // for again, the denied one logged and left pending, the run's status recorded.
    // A run killed after its events (or stopped by a 656, or the hourly limit) leaves keys with a
    // protocol and no file: the next runs download them, without sending their Ciência again.
    // Only the running branch's rows change; a key refused for good is not asked again.
    void manifestedKeysAreDownloadedOnLaterRuns()
    {
        QUILLON_TEST_DATABASE(tdb);
        db::Database &db = tdb.db();
        const auto first = nfe();
        const auto second = nfe();
        const auto outOfWindow = nfe();
        // All three are already manifested at the authority and hold local protocols, so no event
        // is needed.
        setScenario({first, second, outOfWindow}, {first.key, second.key, outOfWindow.key});
        addRow(db, Row{.chave = first.key, .protocolo = u"891240000000801"_s});
        addRow(db, Row{.chave = second.key, .protocolo = u"891240000000802"_s});
        addRow(db, Row{.chave = outOfWindow.key, .protocolo = u"891240000000803"_s});
        // The same key in another branch's list: its row is that branch's.
        addRow(db, Row{.chave = first.key, .protocolo = u"891240000000804"_s, .filial = 2});
        // A download refusal recorded on outOfWindow keeps it out of the download selection.
        QVERIFY_RESULT(db.exec(u"UPDATE TABLISTACHAVEACESSO SET RECUSADOWNLOAD = 632 WHERE "
                               u"CHAVEACESSO = ?"_s,
                               {outOfWindow.key}));
        QVERIFY(db.commit());

        sefaz::WebServiceClient client(sefaz::Family::NFe);
        auto run = manifest::EventoCienciaAutomatica(db,
                                                     client,
                                                     m_env->setup(),
                                                     m_env->branch(),
                                                     options());
        QVERIFY_RESULT(run);
        // No event is sent, since every row already holds a protocol.
        QVERIFY(requests(u"RecepcaoEvento"_s).isEmpty());
        // Only first and second are asked for: outOfWindow is skipped, and the branch 2 row is not
        // this run's.
        QCOMPARE(downloadedKeys(), QStringList({first.key, second.key}));
        QVERIFY(QFile::exists(filedPath(first.key)));
        // Ordering by CODIGOFILIAL makes row 0 branch 1's, which is downloaded, and row 1 branch
        // 2's, which stays at 0.
        auto rows = db.query(u"SELECT CODIGOFILIAL, DOWNLOAD FROM TABLISTACHAVEACESSO WHERE "
                             u"CHAVEACESSO = ? ORDER BY CODIGOFILIAL"_s,
                             {first.key});
        QVERIFY_RESULT(rows);
        QCOMPARE(rows->size(), 2);
        QCOMPARE(rows->value(0, u"DOWNLOAD"_s).toInt(), 1);
        QCOMPARE(rows->value(1, u"DOWNLOAD"_s).toInt(), 0);
        QCOMPARE(rowOf(db, second.key).value(u"DOWNLOAD"_s).toInt(), 1);

        // Nothing is left for the next run.
        m_env->authority().log().clear();
        // The second run finds nothing pending and asks for nothing.
        auto again = manifest::EventoCienciaAutomatica(db,
                                                       client,
                                                       m_env->setup(),
                                                       m_env->branch(),
                                                       options());
        QVERIFY_RESULT(again);
        QVERIFY(downloadedKeys().isEmpty());
    }

    // Ciência the authority refuses for good is not sent again; a refusal that may pass is.
    void finalRefusalsAreNotSentAgain_data()
    {
        QTest::addColumn<int>("cStat");
        QTest::addColumn<bool>("final");
        QTest::newRow("573 duplicate event") << 573 << true;
        QTest::newRow("596 out of the deadline") << 596 << true;
        QTest::newRow("650 cancelled or denied NF-e") << 650 << true;
        QTest::newRow("651 cancelled or denied NF-e") << 651 << true;
        QTest::newRow("655 conclusive manifestation made") << 655 << true;
        QTest::newRow("656 too many requests") << 656 << false;
        QTest::newRow("217 not found yet") << 217 << false;
    }
    void finalRefusalsAreNotSentAgain()
    {
        QFETCH(int, cStat);
        QFETCH(bool, final);
        QUILLON_TEST_DATABASE(tdb);
        const QString key = unknownKey();
        addRow(tdb.db(), Row{.chave = key});
        sefaz::EventBatchAnswer answer;
        answer.cStat = 128;
        sefaz::RetEvento event;
        event.tpEvento = u"210210"_s;
        event.cStat = cStat;
        event.xMotivo = u"Rejeicao: "_s + QString::number(cStat);
        event.chNFe = key;
        answer.eventos << event;
        const companies::Branch branch = m_env->branch();
        // With the branch passed in, a final refusal is stored in RECUSACIENCIA, and the pending
        // selection below then leaves the key out.
        QVERIFY_RESULT(manifest::RecebeEventoCiencia(tdb.db(), answer, {key}, {}, &branch));

        auto refusal
            = tdb.db().query(u"SELECT RECUSACIENCIA FROM TABLISTACHAVEACESSO WHERE CHAVEACESSO = ?"_s,
                             {key});
        QVERIFY_RESULT(refusal);
        QCOMPARE(refusal->value(0, u"RECUSACIENCIA"_s).isValid(), final);
        if (final)
            QCOMPARE(refusal->value(0, u"RECUSACIENCIA"_s).toInt(), cStat);
        const auto pending = manifest::SelecionarChavesPendentes(tdb.db(),
                                                                 m_env->branch(),
                                                                 QDate::currentDate());
        QVERIFY_RESULT(pending);
        QCOMPARE(pending->contains(key), !final);
    }

    // A 656 on the downloads blocks the CNPJ for the hour: the run stops asking, a run within the
    // hour asks nothing (asking would start the hour again), and the first run after it downloads
    // what was left.
    void blockedCnpjDownloadsAfterItsHour()
    {
        QUILLON_TEST_DATABASE(tdb);
        db::Database &db = tdb.db();
        // Four rows with Ciência protocols and no files; the authority knows all four as
        // manifested.
        const QList<fakesefaz::NFeRecord> records = manifestedRows(db, 4);
        QStringList keys;
        for (const fakesefaz::NFeRecord &record : records)
            keys << record.key;
        // The authority allows two key queries per hour.
        setScenario(records, keys, {}, 2);
        // The fake clock reaches the command through opts.clock, so the block's hour can be passed
        // without waiting.
        testsupport::FakeClock clock(QDateTime::currentDateTime());
        manifest::CienciaOptions opts = options();
        opts.clock = &clock;
        sefaz::WebServiceClient client(sefaz::Family::NFe);
        // Counts downloaded rows across all keys; a failed query gives -1, so the comparison
        // fails.
        const auto downloadedRows = [&db] {
            auto rows = db.query(
                u"SELECT COUNT(*) AS N FROM TABLISTACHAVEACESSO WHERE DOWNLOAD = 1"_s);
            return rows ? rows->value(0, u"N"_s).toInt() : -1;
        };

        auto first
            = manifest::EventoCienciaAutomatica(db, client, m_env->setup(), m_env->branch(), opts);
        QVERIFY_RESULT(first);
        // Two downloads succeed, the third is answered 656, and the run stops: three requests, two
        // rows downloaded.
        QCOMPARE(downloadedKeys(), keys.mid(0, 3));
        QCOMPARE(downloadedRows(), 2);
        // The 656 is recorded as a block for company 1, branch 1, NF-e service, still active at
        // the clock's current time.
        auto block
            = distribution::consultaBloqueada(db, 1, 1, distribution::Service::NFe, clock.now());
        QVERIFY_RESULT(block);
        QVERIFY(block->has_value());
        QCOMPARE((*block)->cStat, 656);

        // Thirty minutes later the block holds: nothing is asked, and the two keys still waiting
        // are reported as problems.
        clock.advance(30 * 60);
        m_env->authority().log().clear();
        testsupport::CapturedLog log;
        auto within = manifest::EventoCienciaAutomatica(db,
                                                        client,
                                                        m_env->setup(),
                                                        m_env->branch(),
                                                        opts,
                                                        log.progress());
        QVERIFY_RESULT(within);
        QVERIFY(downloadedKeys().isEmpty());
        QCOMPARE(within->problemas.size(), 2);
        QVERIFY2(log.text().contains(u"consumo indevido (656)"_s), qPrintable(log.text()));

        // Now 61 minutes after the block. The scenario is reset without a limit, and the third and
        // fourth keys are downloaded.
        clock.advance(31 * 60);
        setScenario(records, keys);
        auto after
            = manifest::EventoCienciaAutomatica(db, client, m_env->setup(), m_env->branch(), opts);
        QVERIFY_RESULT(after);
        QCOMPARE(downloadedKeys(), keys.mid(2));
        QCOMPARE(downloadedRows(), 4);
        for (const QString &key : std::as_const(keys))
            QVERIFY2(QFile::exists(filedPath(key)), qPrintable(key));
    }

    // An authority that stops answering ends the downloads after three failures in a row instead
    // of waiting out every key; the next run downloads them all.
    void silentAuthorityEndsTheDownloads()
    {
        QUILLON_TEST_DATABASE(tdb);
        db::Database &db = tdb.db();
        const QList<fakesefaz::NFeRecord> records = manifestedRows(db, 5);
        QStringList keys;
        for (const fakesefaz::NFeRecord &record : records)
            keys << record.key;
        // The distribution service drops its first three connections.
        setScenario(records,
                    keys,
                    {fakesefaz::Fault{.kind = fakesefaz::Fault::Kind::DropConnection,
                                      .service = u"NFeDistribuicaoDFe"_s,
                                      .times = 3}});
        sefaz::WebServiceClient client(sefaz::Family::NFe);
        testsupport::CapturedLog log;
        auto first = manifest::EventoCienciaAutomatica(db,
                                                       client,
                                                       m_env->setup(),
                                                       m_env->branch(),
                                                       options(),
                                                       log.progress());
        QVERIFY_RESULT(first);
        // Three failed downloads in a row end the run, so keys 4 and 5 are never asked for and
        // nothing is downloaded.
        QCOMPARE(downloadedKeys(), keys.mid(0, 3));
        QCOMPARE(first->downloadsRealizados, 0);
        QVERIFY2(log.text().contains(u"Downloads interrompidos"_s), qPrintable(log.text()));

        m_env->authority().log().clear();
        // The faults were used up, so the next run downloads all five keys in order.
        auto second = manifest::EventoCienciaAutomatica(db,
                                                        client,
                                                        m_env->setup(),
                                                        m_env->branch(),
                                                        options());
        QVERIFY_RESULT(second);
        QCOMPARE(downloadedKeys(), keys);
        QCOMPARE(second->downloadsRealizados, 5);
    }

    void automaticRoutine()
    {
        QUILLON_TEST_DATABASE(tdb);
        db::Database &db = tdb.db();
        const auto good = nfe();
        const auto cancelled = nfe(101);
        // Situation 110 makes this NF-e denied at the authority.
        const auto denied = nfe(110);
        setScenario({good, cancelled, denied});
        for (const auto &record : {good, cancelled, denied})
            addRow(db, Row{.chave = record.key});
        // A scheduled run row with code 41 and STATUS 0; opts.runCode ties the routine to it, and
        // the run must leave STATUS 2 and its final message there.
        QVERIFY(db.exec(u"INSERT INTO TABLISTAROTINAAGENDADA (CODIGO, CODIGO_AGENDAROTINA, DATA, "
                        "STATUS, CODIGOEMPRESA, CODIGOFILIAL) VALUES (?, ?, ?, ?, ?, ?)"_s,
                        {41, 7, QDateTime::currentDateTime(), 0, 1, 1}));
        QVERIFY(db.commit());

        testsupport::CapturedLog log;
        manifest::CienciaOptions opts = options();
        opts.runCode = 41;
        sefaz::WebServiceClient client(sefaz::Family::NFe);
        const auto run = manifest::ExecutarCienciaAutomatica(db,
                                                             client,
                                                             m_env->setup(),
                                                             m_env->branch(),
                                                             opts,
                                                             log.progress());
        QVERIFY2(run.ok(), qPrintable(run.message));
        QCOMPARE(run.message, u"Tarefa Finalizada"_s);
        auto status
            = db.query(u"SELECT STATUS, MENSAGEM FROM TABLISTAROTINAAGENDADA WHERE CODIGO = ?"_s,
                       {41});
        QVERIFY_RESULT(status);
        QCOMPARE(status->value(0, u"STATUS"_s).toInt(), 2);
        QCOMPARE(status->text(0, u"MENSAGEM"_s), u"Tarefa Finalizada"_s);

        QCOMPARE(rowOf(db, good.key).value(u"DOWNLOAD"_s).toInt(), 1);
        QVERIFY(QFile::exists(filedPath(good.key)));
        const QVariantMap cancelledRow = rowOf(db, cancelled.key);
        QCOMPARE(cancelledRow.value(u"SITUACAO"_s).toInt(), 101);
        QCOMPARE(cancelledRow.value(u"MENSAGEM"_s).toString(), MOTIVO_653);
        const QVariantMap deniedRow = rowOf(db, denied.key);
        QVERIFY(deniedRow.value(u"MENSAGEM"_s).toString().contains(u"Denegada"_s));
        // Denied is as final as cancelled: recorded by its code, and never asked again.
        QCOMPARE(deniedRow.value(u"SITUACAO"_s).toInt(), 110);
        const QString text = log.text();
        QVERIFY2(text.contains(u"Erro ao realizar download por manifesto. Chave:"_s + denied.key
                               + u". Erro: Rejeicao: NF-e Denegada"_s),
                 qPrintable(text));
        // The cancelled key is recorded on its row but not logged as a download error, unlike the
        // denied key.
        QVERIFY(!text.contains(u"Chave:"_s + cancelled.key));
        verifyNoSchemaFailures();

        // The next run has nothing left to ask: every key is filed or refused for good.
        m_env->authority().log().clear();
        const auto again
            = manifest::EventoCienciaAutomatica(db, client, m_env->setup(), m_env->branch(), opts);
        QVERIFY_RESULT(again);
        // A third run selects no key at all.
        QCOMPARE(again->chaves, 0);
        QCOMPARE(downloadedKeys(), QStringList());

        // A branch without a certificate finishes its run without asking anything.
        m_env->authority().log().clear();
        // Clearing the certificate serial makes the run finish with status 2 and a message,
        // without sending a single request.
        companies::Branch noCertificate = m_env->branch();
        noCertificate.serial.clear();
        const auto skipped
            = manifest::ExecutarCienciaAutomatica(db, client, m_env->setup(), noCertificate, opts);
        QCOMPARE(skipped.status, 2);
        QCOMPARE(skipped.message, u"Certificado Digital não configurado"_s);
        QVERIFY(m_env->authority().log().entries().isEmpty());
    }
};

// Runs the test object under a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(tst_Ciencia)
#include "tst_ciencia.moc"
