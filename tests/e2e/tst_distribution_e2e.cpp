// The distribution routines through the real program against the fake tax authority.

#include "common/textutil.h"
#include "distribution/nsuledger.h"
#include "fakesefaz.h"
#include "support/e2ehome.h"
#include "support/testdatabase.h"
#include "support/testutil.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace Qt::StringLiterals;
using testsupport::E2eHome;

namespace {

// Branch CNPJ used for every scenario and home here; expectedPath compares it against the issuer
// digits of each access key.
const QString BRANCH = u"11222333000181"_s;

QString nsuText(qint64 nsu)
{
    // Zero-pads to the 15 digits the ledger and the authority use, so NSU 30 becomes
    // "000000000000030"; the ledger lookups and the ultNSU check below depend on this exact form.
    return u"%1"_s.arg(nsu, 15, 10, QChar(u'0'));
}

QString kindOf(const QString &schema)
{
    // Keeps the text before the first underscore of the schema name, or the whole name when it has
    // none; the document kinds below are compared against this prefix.
    return schema.section(u'_', 0, 0);
}

// What the ledger must say an NSU held.
int expectedCode(const fakesefaz::DistDocument &doc)
{
    // Summaries and full NFe or CTe documents map to fixed codes; anything else is treated as an
    // event whose code is read from its own tpEvento tag, and a missing or non-numeric tag gives 0
    // through toInt.
    const QString kind = kindOf(doc.schema);
    if (kind == u"resNFe"_s)
        return 100001;
    if (kind == u"procNFe"_s)
        return 200002;
    if (kind == u"procCTe"_s)
        return 100002;
    return common::TextoEntreTags(QString::fromUtf8(doc.xml), u"<tpEvento>"_s, u"</tpEvento>"_s)
        .toInt();
}

// Where a full document must be filed, worked out from the document itself.
QString expectedPath(const QString &root, const fakesefaz::DistDocument &doc, bool cte)
{
    const QString xml = QString::fromUtf8(doc.xml);
    const QString key = doc.key;
    // Characters 6 to 19 of the key are taken as the issuer CNPJ; only when they equal the branch
    // can the document count as outgoing.
    const bool issuer = key.mid(6, 14) == BRANCH;
    const QString tpNF = common::TextoEntreTags(xml, u"<tpNF>"_s, u"</tpNF>"_s);
    // Outgoing needs both the branch as issuer and a tpNF other than "0"; an absent tag yields an
    // empty string, which is also not "0", so an issuer-side document without tpNF lands under
    // SAIDA.
    const QString direction = issuer && tpNF != u"0"_s ? u"SAIDA"_s : u"ENTRADA"_s;
    // The month folder is "20" plus key characters 2 to 5: a key with "2601" there files under
    // ".../202601/<key>.xml".
    return root + u'/' + BRANCH + (cte ? u"/CTe/"_s : u"/NFe/"_s) + direction + u"/20"_s
           + key.mid(2, 4) + u'/' + key + u".xml"_s;
}

// The rows a sync leaves, without the keys generated along the way.
QStringList dumpTables(db::Database &db)
{
    // Each row becomes one line of cells joined by '|', in a fixed ORDER BY, so two dumps compare
    // equal only if the rows match column for column and in the same order.
    QStringList lines;
    const QStringList queries = {
        u"SELECT NSU, STATUSNSU, WEBSERVICE, TPEVENTO, CHAVEACESSO FROM TABNSU ORDER BY WEBSERVICE, NSU"_s,
        u"SELECT CHAVEACESSO, CNPJEMITENTE, SERIE, NUMERODOCUMENTO, DATA, DOWNLOAD, CCEPOSSUI, "
        u"URL, NOTATRANSP, ORIGEM, "
        "SITUACAO, DATAEMISSAO, VALORTOTAL FROM TABLISTACHAVEACESSO ORDER BY CHAVEACESSO"_s,
        u"SELECT CHAVEACESSO, CNPJ, RAZAOSOCIAL, TIPOOPERACAO, DATAEMISSAO, TOTALNOTA, "
        u"SITUACAONFE, NSU FROM TABNFEDESTINADAS "
        "ORDER BY CHAVEACESSO"_s,
        u"SELECT CHAVEACESSO, NSEQ, NSU, XCORRECAO FROM TABCARTADECORRECAONFE ORDER BY CHAVEACESSO, NSEQ"_s,
    };
    for (const QString &sql : queries) {
        auto rows = db.query(sql);
        // A failed query leaves its error text as a line instead of stopping, so a comparison of
        // two dumps still shows it.
        if (!rows) {
            lines << rows.error();
            continue;
        }
        for (int r = 0; r < rows->size(); ++r) {
            QStringList cells;
            for (const QVariant &v : rows->row(r))
                cells << v.toString();
            lines << cells.join(u'|');
        }
    }
    return lines;
}

} // namespace

// Each test starts a fake authority, prepares an E2eHome against it, runs the real program as a
// separate process, then checks the database and the filed XML.
class tst_DistributionE2e final : public QObject
{
    Q_OBJECT

    QTemporaryDir m_pki;

    std::unique_ptr<fakesefaz::FakeSefaz> startFake(fakesefaz::Scenario scenario)
    {
        // On failure the error is printed and a null pointer returned, which the callers'
        // QVERIFY(fake) turns into a test failure.
        auto fake = fakesefaz::FakeSefaz::start(m_pki.path(), std::move(scenario));
        if (!fake)
            qWarning() << fake.error();
        return fake ? std::move(*fake) : nullptr;
    }

    static fakesefaz::Scenario generated(int count, int cteCount)
    {
        fakesefaz::Scenario scenario;
        // Zero here, unlike the 3600 used in the headless tests where the query interval is under
        // test.
        scenario.windowSeconds = 0;
        fakesefaz::GenerateOptions options;
        options.cnpj = BRANCH;
        options.count = count;
        options.cteCount = cteCount;
        // Fixed seed and gap settings, so the same counts give the same documents and the same
        // holes in the numbering on every call.
        options.seed = 7;
        options.gapEvery = 97;
        options.gapSize = 3;
        scenario.generate(options);
        return scenario;
    }

private Q_SLOTS:
    void syncFilesEveryDocumentThenChangesNothing()
    {
        // 2500 NFe and 300 CTe items, synced through routine 1 for NFe and routine 8 for CTe.
        const fakesefaz::Scenario scenario = generated(2500, 300);
        auto fake = startFake(scenario);
        QVERIFY(fake);
        E2eHome home;
        if (!home.skipReason().isEmpty())
            QSKIP(qPrintable(home.skipReason()));
        QVERIFY_RESULT(home.prepare(*fake, BRANCH));

        const auto nfe = home.run(home.routineArgs(1));
        QVERIFY2(nfe.finished && nfe.exitCode == 0, qPrintable(nfe.output));
        const auto cte = home.run(home.routineArgs(8));
        QVERIFY2(cte.finished && cte.exitCode == 0, qPrintable(cte.output));

        const fakesefaz::BranchScenario &branch = scenario.branches.value(BRANCH);
        const QString root = home.xmlRoot();
        QMap<QString, QPair<int, int>> ledger;
        // Ledger keyed "WEBSERVICE:NSU", with WEBSERVICE 0 for NFe and 1 for CTe as in the prefix
        // built for each document below; each value is the pair (STATUSNSU, TPEVENTO).
        auto rows = home.db().query(u"SELECT NSU, WEBSERVICE, STATUSNSU, TPEVENTO FROM TABNSU"_s);
        QVERIFY_RESULT(rows);
        for (int r = 0; r < rows->size(); ++r)
            ledger.insert(rows->text(r, u"WEBSERVICE"_s) + u':' + rows->text(r, u"NSU"_s),
                          {rows->value(r, u"STATUSNSU"_s).toInt(),
                           rows->value(r, u"TPEVENTO"_s).toInt()});

        QSet<QString> keys;
        QSet<QString> summaries;
        QSet<QPair<QString, int>> corrections;
        int filed = 0;
        for (const bool isCte : {false, true}) {
            const auto &docs = isCte ? branch.cte : branch.nfe;
            for (const fakesefaz::DistDocument &doc : docs) {
                const QString where = (isCte ? u"1:"_s : u"0:"_s) + nsuText(doc.nsu);
                // Every document's NSU must be closed with status 1 and the code expectedCode
                // derives; an NSU missing from the ledger yields a default (0, 0) pair and fails.
                QCOMPARE(ledger.value(where), qMakePair(1, expectedCode(doc)));
                const QString kind = kindOf(doc.schema);
                // Only full documents are filed as XML; summaries and events are checked through
                // the tables alone.
                if (kind == u"procNFe"_s || kind == u"procCTe"_s) {
                    QVERIFY2(QFile::exists(expectedPath(root, doc, isCte)),
                             qPrintable(expectedPath(root, doc, isCte)));
                    ++filed;
                }
                // Expected key list: every NFe key, summaries and events included, plus CTe keys
                // from full CTe only; the set collapses repeats of one key.
                if (!isCte)
                    keys.insert(doc.key);
                if (kind == u"resNFe"_s)
                    summaries.insert(doc.key);
                if (isCte && kind == u"procCTe"_s)
                    keys.insert(doc.key);
                // Correction events are counted per (key, sequence), the same pair
                // TABCARTADECORRECAONFE is ordered by.
                if (kind == u"procEventoNFe"_s && expectedCode(doc) == 110110) {
                    const int seq = common::TextoEntreTags(QString::fromUtf8(doc.xml),
                                                           u"<nSeqEvento>"_s,
                                                           u"</nSeqEvento>"_s)
                                        .toInt();
                    corrections.insert({doc.key, seq});
                }
            }
        }
        QVERIFY(filed > 0);
        // The gaps the authority left in its numbering are listed as gaps, not as open NSUs.
        const int listed = ledger.size();
        // Rows beyond the documents must all be gaps: ledger size minus document count equals the
        // number of NSU_LACUNA rows.
        QCOMPARE(listed - (branch.nfe.size() + branch.cte.size()),
                 static_cast<int>(
                     std::count_if(ledger.begin(), ledger.end(), [](const QPair<int, int> &v) {
                         return v.first == distribution::NSU_LACUNA;
                     })));
        db::Database &db = home.db();
        QCOMPARE(db.scalar(u"SELECT COUNT(*) FROM TABLISTACHAVEACESSO"_s)->toInt(), keys.size());
        QCOMPARE(db.scalar(u"SELECT COUNT(*) FROM TABNFEDESTINADAS"_s)->toInt(), summaries.size());
        QCOMPARE(db.scalar(u"SELECT COUNT(*) FROM TABCARTADECORRECAONFE"_s)->toInt(),
                 corrections.size());
        // A document marked downloaded must also have its URL recorded.
        QCOMPARE(db.scalar(
                       u"SELECT COUNT(*) FROM TABLISTACHAVEACESSO WHERE DOWNLOAD = 1 AND URL IS NULL"_s)
                     ->toInt(),
                 0);

        // A second run asks from the last NSU and changes nothing.
        const QStringList tables = dumpTables(db);
        const auto files = testsupport::snapshotFiles(root);
        home.release();
        // Clearing the log makes the request count below belong to the second run only.
        fake->authority().log().clear();
        const auto again = home.run(home.routineArgs(1));
        QVERIFY2(again.finished && again.exitCode == 0, qPrintable(again.output));
        const auto requests = fake->authority().log().entries(u"NFeDistribuicaoDFe"_s);
        // Exactly one request, whose ultNSU is the last NFe NSU in padded form; tables and files
        // must then match the snapshots taken before it.
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().value(u"request"_s).toObject().value(u"ultNSU"_s).toString(),
                 nsuText(branch.nfe.lastKey()));
        QCOMPARE(dumpTables(home.db()), tables);
        QCOMPARE(testsupport::snapshotFiles(root), files);
    }

    void killedRunEndsLikeAnUninterruptedOne()
    {
        // NFe only, so the killed and reference runs go through the same single routine.
        const fakesefaz::Scenario scenario = generated(2000, 0);
        auto fake = startFake(scenario);
        QVERIFY(fake);

        E2eHome reference;
        if (!reference.skipReason().isEmpty())
            QSKIP(qPrintable(reference.skipReason()));
        // The reference home runs to the end uninterrupted and supplies the expected tables and
        // files.
        QVERIFY_RESULT(reference.prepare(*fake, BRANCH));
        const auto whole = reference.run(reference.routineArgs(1));
        QVERIFY2(whole.finished && whole.exitCode == 0, qPrintable(whole.output));

        E2eHome killed;
        QVERIFY_RESULT(killed.prepare(*fake, BRANCH));
        // Clearing the log lets the wait below count only the killed run's requests.
        fake->authority().log().clear();
        auto process = killed.start(killed.routineArgs(1));
        QVERIFY(process->waitForStarted());
        // Waits up to 120 s for at least 12 distribution requests, then kills mid-sync; SIGKILL
        // gives the program no chance to clean up, hence the expected CrashExit.
        QTRY_VERIFY_WITH_TIMEOUT(fake->authority().log().entries(u"NFeDistribuicaoDFe"_s).size()
                                     >= 12,
                                 120000);
        ::kill(static_cast<pid_t>(process->processId()), SIGKILL);
        QVERIFY(process->waitForFinished());
        QCOMPARE(process->exitStatus(), QProcess::CrashExit);

        // Running the same routine again on the killed home must reach the same rows and files as
        // the reference, so nothing written before the kill may be duplicated or lost.
        const auto resumed = killed.run(killed.routineArgs(1));
        QVERIFY2(resumed.finished && resumed.exitCode == 0, qPrintable(resumed.output));
        QCOMPARE(dumpTables(killed.db()), dumpTables(reference.db()));
        QCOMPARE(testsupport::snapshotFiles(killed.xmlRoot()),
                 testsupport::snapshotFiles(reference.xmlRoot()));
    }

    void faultsEndCleanly_data()
    {
        // kind is the fault type, request the request it hits (1 is the first), cStat the forced
        // status, exitCode and says what the run must end with and print, requests how many
        // distribution requests the fake must log.
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("request");
        QTest::addColumn<int>("cStat");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("says");
        QTest::addColumn<int>("requests");
        using K = fakesefaz::Fault::Kind;
        // Refused once: asked again by itself at the end of the run (consNSU) and filed there.
        QTest::newRow("poisoned item")
            << int(K::PoisonDocZip) << 2 << 0 << 0 << u"não arquivado"_s << 4;
        // Forced on the first request, with exit 1 and a count of one: the run stops without
        // asking again.
        QTest::newRow("656 is not repeated")
            << int(K::ForceCStat) << 1 << 656 << 1 << u"Consumo Indevido"_s << 1;
        // Forced on the second request, the run still exits 0 after reporting what it processed
        // before it.
        QTest::newRow("137 in the middle")
            << int(K::ForceCStat) << 2 << 137 << 0 << u"Documentos processados: 50"_s << 2;
        // Two requests logged: the run stops once ultNSU fails to move instead of asking again.
        QTest::newRow("ultNSU stops advancing")
            << int(K::StuckUltNsu) << 2 << 0 << 0 << u"não avançou"_s << 2;
    }
    void faultsEndCleanly()
    {
        QFETCH(int, kind);
        QFETCH(int, request);
        QFETCH(int, cStat);
        QFETCH(int, exitCode);
        QFETCH(QString, says);
        QFETCH(int, requests);
        // 140 NFe items and no CTe, with the row's fault added to the generated scenario.
        fakesefaz::Scenario scenario = generated(140, 0);
        fakesefaz::Fault fault;
        fault.kind = static_cast<fakesefaz::Fault::Kind>(kind);
        fault.service = u"NFeDistribuicaoDFe"_s;
        fault.request = request;
        fault.cStat = cStat;
        // The reason text is set only for the two forced status codes; the other rows leave it at
        // its default.
        if (cStat == 656)
            fault.xMotivo = u"Rejeicao: Consumo Indevido"_s;
        if (cStat == 137)
            fault.xMotivo = u"Nenhum documento localizado"_s;
        scenario.faults.append(fault);
        auto fake = startFake(scenario);
        QVERIFY(fake);
        E2eHome home;
        if (!home.skipReason().isEmpty())
            QSKIP(qPrintable(home.skipReason()));
        QVERIFY_RESULT(home.prepare(*fake, BRANCH));
        const auto run = home.run(home.routineArgs(1));
        QVERIFY(run.finished);
        QVERIFY2(run.output.contains(says), qPrintable(run.output));
        QCOMPARE(run.exitCode, exitCode);
        // The request count shows whether the program repeated, retried or stopped.
        QCOMPARE(fake->authority().log().entries(u"NFeDistribuicaoDFe"_s).size(), requests);
    }
};

// Runs the tests with a core application only, no GUI.
QTEST_GUILESS_MAIN(tst_DistributionE2e)
#include "tst_distribution_e2e.moc"
