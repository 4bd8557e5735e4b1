// The road of one document through the real program: distribution (routine 1), then the
// automatic Ciência with the download by key (routine 6), against the fake tax authority.

#include "distribution/keylistmodel.h"
#include "fakesefaz.h"
#include "filing/folderlayout.h"
#include "support/e2ehome.h"
#include "support/testdatabase.h"
#include "support/testutil.h"

#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace Qt::StringLiterals;
using testsupport::E2eHome;

namespace {

// CNPJ of the branch under test: it is passed to the scenario generator and to home.prepare, and
// the pending queries exclude documents it issued itself.
const QString BRANCH = u"11222333000181"_s;
// Service name under which the fake logs event requests; it filters the log and names the service
// the delay applies to.
const QString EVENT_SERVICE = u"RecepcaoEvento"_s;

// Appends condition to the WHERE clause as it is, with positional params; returns the distinct
// keys, or an empty set when the query fails.
QSet<QString> keysWhere(db::Database &db, const QString &condition, const QVariantList &params)
{
    QSet<QString> keys;
    auto rows = db.query(u"SELECT CHAVEACESSO FROM TABLISTACHAVEACESSO WHERE "_s + condition,
                         params);
    for (int r = 0; rows && r < rows->size(); ++r)
        keys.insert(rows->text(r, u"CHAVEACESSO"_s));
    return keys;
}

} // namespace

class tst_CienciaE2e final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void summariesAreManifestedDownloadedAndFiled()
    {
        fakesefaz::Scenario scenario;
        // 300 NF-es and no CT-es from a fixed seed, so every run gets the same scenario.
        scenario.windowSeconds = 0;
        fakesefaz::GenerateOptions generate;
        generate.cnpj = BRANCH;
        generate.count = 300;
        generate.cteCount = 0;
        generate.seed = 11;
        scenario.generate(generate);
        QTemporaryDir pki;
        // The fake keeps its PKI files in pki; pki is declared first, so it is destroyed after the
        // fake.
        auto fake = fakesefaz::FakeSefaz::start(pki.path(), scenario);
        QVERIFY_RESULT(fake);
        E2eHome home;
        if (!home.skipReason().isEmpty())
            QSKIP(qPrintable(home.skipReason()));
        // home is created after the fake is running, and prepare points it at that fake for
        // BRANCH.
        QVERIFY_RESULT(home.prepare(**fake, BRANCH));

        // Routine 1 runs first, so TABLISTACHAVEACESSO holds the summaries that routine 6 works
        // from.
        const auto sync = home.run(home.routineArgs(1));
        QVERIFY2(sync.finished && sync.exitCode == 0, qPrintable(sync.output));

        // Pending means no protocol yet (null or empty), characters 21–22 of the key equal "55",
        // not downloaded, SITUACAO 100 or null, and not issued by the branch. pendingParams
        // follows the placeholders in order.
        const QString pendingCondition
            = u"(PROTOCOLOCIENCIA IS NULL OR PROTOCOLOCIENCIA = ?) "
              "AND SUBSTRING(CHAVEACESSO FROM 21 FOR 2) = ? AND DOWNLOAD = ? "
              "AND COALESCE(SITUACAO, ?) = ? AND CNPJEMITENTE <> ?"_s;
        const QVariantList pendingParams = {QString(u""_s), u"55"_s, 0, 100, 100, BRANCH};
        const QSet<QString> pending = keysWhere(home.db(), pendingCondition, pendingParams);
        // SITUACAO 101 and not downloaded; the checks below expect no request and no event for
        // these keys.
        const QSet<QString> cancelled = keysWhere(home.db(),
                                                  u"SITUACAO = ? AND DOWNLOAD = ?"_s,
                                                  {101, 0});
        // These guards keep the loops below from passing with nothing to check.
        QVERIFY(pending.size() > 10);
        QVERIFY(!cancelled.isEmpty());
        // Released between runs, and the fake's log is cleared so later checks see only routine
        // 6's traffic.
        home.release();
        (*fake)->authority().log().clear();

        const auto ciencia = home.run(home.routineArgs(6));
        QVERIFY2(ciencia.finished && ciencia.exitCode == 0, qPrintable(ciencia.output));
        QVERIFY2(ciencia.output.contains(u"Tarefa Finalizada"_s), qPrintable(ciencia.output));

        // Keys the authority can deliver in full are manifested, downloaded and filed.
        int delivered = 0;
        // Only keys for which the fake holds a document, with situation 100 and not out of window,
        // are expected filed; the rest are skipped. QHash::value gives a default record for an
        // unknown key, which counts as not held.
        for (const QString &key : pending) {
            const fakesefaz::NFeRecord record = scenario.nfes.value(key);
            const bool held = !record.procXml.isEmpty() || record.data.has_value();
            if (!held || record.situation != 100 || record.outOfWindow)
                continue;
            ++delivered;
            auto row = home.db().query(
                u"SELECT DOWNLOAD, URL, PROTOCOLOCIENCIA FROM TABLISTACHAVEACESSO WHERE CHAVEACESSO = ?"_s,
                {key});
            QVERIFY_RESULT(row);
            QCOMPARE(row->value(0, u"DOWNLOAD"_s).toInt(), 1);
            QVERIFY(!row->text(0, u"PROTOCOLOCIENCIA"_s).isEmpty());
            // The stored URL is turned into a native path under xmlRoot; the file must contain an
            // nfeProc and the key.
            auto file = filing::storedToNative(home.xmlRoot(), row->text(0, u"URL"_s));
            QVERIFY_RESULT(file);
            QFile filed(*file);
            QVERIFY2(filed.open(QIODevice::ReadOnly), qPrintable(*file));
            const QByteArray content = filed.readAll();
            QVERIFY(content.contains("<nfeProc"));
            QVERIFY(content.contains(key.toUtf8()));
        }
        // Requires more than 5 deliverable keys, so the checks above covered real downloads.
        QVERIFY2(delivered > 5,
                 qPrintable(
                     u"%1 of %2 pending keys deliverable"_s.arg(delivered).arg(pending.size())));

        // A cancelled NF-e is neither manifested nor asked for.
        for (const auto &entry : (*fake)->authority().log().entries()) {
            // Requests of every service are scanned, not only events.
            const QJsonObject request = entry.value(u"request"_s).toObject();
            QVERIFY(!cancelled.contains(request.value(u"chNFe"_s).toString()));
        }
        for (const QString &key : cancelled)
            QVERIFY((*fake)->authority().registeredEvents(key).isEmpty());

        // The key list shows them downloaded with their protocol.
        distribution::KeyListModel model;
        // Reads the same rows through the model with a filter covering 2000 to 2099; fetchMore is
        // called until canFetchMore is false so every row is loaded before counting.
        model.setDatabase(&home.db());
        distribution::KeyListFilter filter;
        filter.empresa = home.empresa();
        filter.filial = home.filial();
        filter.inicio = QDate(2000, 1, 1);
        filter.fim = QDate(2099, 12, 1);
        QVERIFY_RESULT(model.AtualizarListaChaves(filter));
        while (model.canFetchMore({}))
            model.fetchMore({});
        // Counts pending keys shown with a checked Download box, each of which must also show a
        // protocol; the total must equal delivered, so the model shows no more and no fewer
        // downloads.
        int shown = 0;
        for (int r = 0; r < model.rowCount(); ++r) {
            if (!pending.contains(
                    model.value(r, distribution::KeyListModel::ChaveAcesso).toString()))
                continue;
            if (model.data(model.index(r, distribution::KeyListModel::Download), Qt::CheckStateRole)
                    .toInt()
                == Qt::Checked) {
                QVERIFY(!model.value(r, distribution::KeyListModel::ProtocoloCiencia)
                             .toString()
                             .isEmpty());
                ++shown;
            }
        }
        QCOMPARE(shown, delivered);

        // A second run manifests only what is still pending (rejected events stay pending).
        const QSet<QString> stillPending = keysWhere(home.db(), pendingCondition, pendingParams);
        // Every delivered key left the pending set, so at most pending.size() - delivered keys
        // remain; keys whose event was rejected stay among them.
        QVERIFY(stillPending.size() < pending.size() - delivered + 1);
        home.release();
        (*fake)->authority().log().clear();
        const auto again = home.run(home.routineArgs(6));
        QVERIFY2(again.finished && again.exitCode == 0, qPrintable(again.output));
        // Each event request of the second run carries an eventos array, and every chNFe in it
        // must still be pending.
        for (const auto &entry : (*fake)->authority().log().entries(EVENT_SERVICE)) {
            const auto events = entry.value(u"request"_s).toObject().value(u"eventos"_s).toArray();
            for (const auto &event : events)
                QVERIFY(stillPending.contains(event.toObject().value(u"chNFe"_s).toString()));
        }
    }

    // Killed with SIGKILL while a Ciência batch waits for its answer (the authority registered
    // it, the program never read the protocols): the next run downloads every manifested key,
    // asks none already filed again and none twice, and its run ends 2.
    void killedCienciaDownloadsWhatWasManifested()
    {
        fakesefaz::Scenario scenario;
        scenario.windowSeconds = 0;
        fakesefaz::GenerateOptions generate;
        generate.cnpj = BRANCH;
        generate.count = 300;
        generate.cteCount = 0;
        // A different seed from the first test, so a different document set.
        generate.seed = 23;
        scenario.generate(generate);
        // The second event batch is held long after the kill.
        scenario.faults.append({.kind = fakesefaz::Fault::Kind::Delay,
                                .service = EVENT_SERVICE,
                                .request = 2,
                                .delayMs = 600000});
        QTemporaryDir pki;
        auto fake = fakesefaz::FakeSefaz::start(pki.path(), scenario);
        QVERIFY_RESULT(fake);
        E2eHome home;
        if (!home.skipReason().isEmpty())
            QSKIP(qPrintable(home.skipReason()));
        QVERIFY_RESULT(home.prepare(**fake, BRANCH));
        const auto sync = home.run(home.routineArgs(1));
        QVERIFY2(sync.finished && sync.exitCode == 0, qPrintable(sync.output));
        // This pending set leaves out the empty-protocol case; more than 38 keys are required, and
        // the message shows the count otherwise.
        const QSet<QString> pending
            = keysWhere(home.db(),
                        u"PROTOCOLOCIENCIA IS NULL AND SUBSTRING(CHAVEACESSO FROM 21 FOR 2) = ? "
                        "AND DOWNLOAD = ? AND COALESCE(SITUACAO, ?) = ? AND CNPJEMITENTE <> ?"_s,
                        {u"55"_s, 0, 100, 100, BRANCH});
        QVERIFY2(pending.size() > 2 * 19, qPrintable(QString::number(pending.size())));
        // Scheduled-run row 61 with STATUS 0; the rerun is given --tarefa 61 and must leave STATUS
        // 2 on it.
        QVERIFY(home.db().exec(u"INSERT INTO TABLISTAROTINAAGENDADA (CODIGO, CODIGO_AGENDAROTINA, "
                               u"DATA, STATUS, CODIGOEMPRESA, CODIGOFILIAL) VALUES (?, 1, "
                               u"CURRENT_TIMESTAMP, 0, 1, 1)"_s,
                               {61}));
        QVERIFY(home.db().commit());
        home.release();
        (*fake)->authority().log().clear();

        // Started without waiting; QTRY polls for up to 120 s until the fake has logged two event
        // requests, the second being the one held 600000 ms, or the process has ended.
        auto process = home.start(home.routineArgs(6));
        QVERIFY(process->waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT((*fake)->authority().log().entries(EVENT_SERVICE).size() >= 2
                                     || process->state() == QProcess::NotRunning,
                                 120000);
        // If the process ended before the second request, its output is shown instead of killing
        // it.
        QVERIFY2(process->state() != QProcess::NotRunning,
                 qPrintable(QString::fromUtf8(process->readAll())));
        // SIGKILL gives the program no chance to clean up, and Qt reports it as CrashExit.
        QCOMPARE(::kill(pid_t(process->processId()), SIGKILL), 0);
        process->waitForFinished();
        QCOMPARE(process->exitStatus(), QProcess::CrashExit);
        // Keys downloaded before the kill; the rerun must not ask the fake for any of them.
        const QSet<QString> filedBefore = keysWhere(home.db(), u"DOWNLOAD = ?"_s, {1});
        // The second batch reached the authority but not the database.
        const QSet<QString> protocolled = keysWhere(home.db(),
                                                    u"COALESCE(PROTOCOLOCIENCIA, '') <> ''"_s,
                                                    {});
        QSet<QString> registered;
        for (const fakesefaz::RegisteredEvent &event : (*fake)->authority().registeredEvents())
            registered.insert(event.key);
        // The fake registered events for more keys than carry a protocol in the database, so the
        // kill lost at least one answer.
        QVERIFY(registered.size() > protocolled.size());
        home.release();
        (*fake)->authority().log().clear();

        // Reruns routine 6 bound to run 61; the process exits 0 while the run row must end with
        // STATUS 2, and MENSAGEM is shown otherwise.
        const auto rerun = home.run(home.routineArgs(6) + QStringList{u"--tarefa"_s, u"61"_s});
        QVERIFY2(rerun.finished && rerun.exitCode == 0, qPrintable(rerun.output));
        auto run = home.db().query(
            u"SELECT STATUS, MENSAGEM FROM TABLISTAROTINAAGENDADA WHERE CODIGO = ?"_s, {61});
        QVERIFY_RESULT(run);
        QVERIFY2(run->value(0, u"STATUS"_s).toInt() == 2, qPrintable(run->text(0, u"MENSAGEM"_s)));

        // Every manifested key the authority can deliver is filed, once.
        int delivered = 0;
        // For each key with a registered event that the fake can deliver, exactly one row for
        // company 1, branch 1 must be downloaded, and its file must contain the key.
        for (const QString &key : std::as_const(registered)) {
            const fakesefaz::NFeRecord record = scenario.nfes.value(key);
            const bool held = !record.procXml.isEmpty() || record.data.has_value();
            if (!held || record.situation != 100 || record.outOfWindow)
                continue;
            ++delivered;
            auto row
                = home.db().query(u"SELECT DOWNLOAD, URL FROM TABLISTACHAVEACESSO WHERE "
                                  u"CHAVEACESSO = ? AND CODIGOEMPRESA = 1 AND CODIGOFILIAL = 1"_s,
                                  {key});
            QVERIFY_RESULT(row);
            QCOMPARE(row->size(), 1);
            QVERIFY2(row->value(0, u"DOWNLOAD"_s).toInt() == 1, qPrintable(key));
            auto file = filing::storedToNative(home.xmlRoot(), row->text(0, u"URL"_s));
            QVERIFY_RESULT(file);
            QFile filed(*file);
            QVERIFY2(filed.open(QIODevice::ReadOnly), qPrintable(*file));
            QVERIFY(filed.readAll().contains(key.toUtf8()));
        }
        QVERIFY(delivered > 19);
        // Counts NFeDistribuicaoDFe requests per chNFe, leaving out requests without a key; each
        // key may be asked for once, and never one filed before the kill.
        QHash<QString, int> asked;
        for (const auto &entry : (*fake)->authority().log().entries(u"NFeDistribuicaoDFe"_s)) {
            const QString key = entry.value(u"request"_s).toObject().value(u"chNFe"_s).toString();
            if (!key.isEmpty())
                ++asked[key];
        }
        for (auto it = asked.cbegin(); it != asked.cend(); ++it) {
            QVERIFY2(it.value() == 1, qPrintable(it.key()));
            QVERIFY2(!filedBefore.contains(it.key()), qPrintable(it.key()));
        }
    }
};

QTEST_GUILESS_MAIN(tst_CienciaE2e)
#include "tst_ciencia_e2e.moc"
