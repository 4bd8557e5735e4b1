// The unattended program under load: many branches against the fake authority, two service
// instances on one server database, one of them killed halfway. Every run must end, none may be
// executed twice, every document served must be filed once, and nobody may be refused for asking
// too early.
//
// Size: QUILLON_SOAK_BRANCHES (default 200) and QUILLON_SOAK_DOCS (documents per branch, default
// 200). Every document is filed durably (its file synced, its rows committed per answer). The
// test runs alone (RUN_SERIAL): two instances, the fake authority and the server already share a
// two-core machine, where 200 x 200 takes some three to four minutes of the test's fifteen (the
// syncs are slower while a build's output is still being written back). Set QUILLON_SOAK_DOCS=300
// for a larger run on demand.

#include "fakesefaz.h"
#include "fiscalkeys.h"
#include "scheduler/agenda.h"
#include "support/e2ehome.h"
#include "support/testdatabase.h"
#include "support/testutil.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QSysInfo>
#include <QTest>

#include <csignal>
#include <functional>

using namespace Qt::StringLiterals;
using testsupport::E2eHome;

namespace {

const QString ROOT = u"11222333"_s;
const QString DIST = u"NFeDistribuicaoDFe"_s;

int sizeFromEnvironment(const char *name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : fallback;
}

// Peak resident memory of a live process, in kB (0 once it is gone).
qint64 peakKb(qint64 pid)
{
    QFile status(u"/proc/%1/status"_s.arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

// One `quillon --servico`, what it printed and what it cost.
struct Instance
{
    std::unique_ptr<QProcess> process;
    qint64 pid = 0;
    QString name;
    QElapsedTimer clock;
    qint64 wallMs = 0;
    qint64 peak = 0;
    QString output;

    void sample()
    {
        output += QString::fromUtf8(process->readAll());
        if (process->state() == QProcess::Running)
            peak = qMax(peak, peakKb(pid));
    }
    void ended()
    {
        wallMs = clock.elapsed();
        output += QString::fromUtf8(process->readAll());
    }
};

bool cleanAnswer(const QJsonObject &entry)
{
    return entry.value(u"cStat"_s).toInt() == 138 && !entry.contains(u"faults"_s)
           && entry.value(u"httpStatus"_s).toInt() == 200;
}

// Polls `condition` until it holds or the deadline passes, on the wall clock: QTRY counts its
// polling steps, so a check that itself takes a while under load would stretch the wait past the
// deadline and into the harness's time-out.
bool waitUntil(const std::function<bool()> &condition, const QDeadlineTimer &deadline)
{
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(250);
    }
    return true;
}

QString askedUltNsu(const QJsonObject &entry)
{
    return entry.value(u"request"_s).toObject().value(u"ultNSU"_s).toString();
}

} // namespace

class tst_SoakE2e final : public QObject
{
    Q_OBJECT

    QTemporaryDir m_pki;

public:
    tst_SoakE2e()
    {
        // The one test function is the whole soak: bounded by its own deadline and by ctest's
        // time-out, not by QtTest's default five minutes.
        if (qEnvironmentVariableIsEmpty("QTEST_FUNCTION_TIMEOUT"))
            qputenv("QTEST_FUNCTION_TIMEOUT", "890000");
    }

private Q_SLOTS:
    void twoInstancesOneKilledFileEverythingOnce()
    {
        if (qgetenv("QUILLON_TEST_DB") != "server")
            QSKIP("The soak runs two instances on one server database (the _server variant).");
        if (qEnvironmentVariableIsEmpty("QUILLON_TEST_FB_SERVER"))
            QSKIP("QUILLON_TEST_FB_SERVER is not set: no Firebird server to share.");
        const int branches = sizeFromEnvironment("QUILLON_SOAK_BRANCHES", 200);
        const int docs = sizeFromEnvironment("QUILLON_SOAK_DOCS", 200);
        QVERIFY(branches >= 20);
        QVERIFY(docs > 50); // more than one answer: the delayed first one is not the last
        const QDeadlineTimer deadline(870 * 1000);

        // The branches share one company root, so one certificate serves them all. A few are
        // refused with 656 in the middle of their backlog, a few answer too late once, one holds
        // an item that never files.
        QStringList cnpjs;
        for (int b = 1; b <= branches; ++b)
            cnpjs << fakesefaz::makeCnpj(ROOT, b);
        const QSet<int> refused = {2, branches / 2, branches - 5};
        // Each late answer holds its instance for the client's time-out and the pause before
        // its retry (some 36 s): two are enough to show it.
        const QSet<int> slow = {4, branches / 2 + 2};
        const int poisoned = 6;
        const qint64 poisonNsu = docs / 2;

        QElapsedTimer setup;
        setup.start();
        fakesefaz::Scenario scenario;
        scenario.windowSeconds = 3600;
        for (int b = 1; b <= branches; ++b) {
            fakesefaz::GenerateOptions options;
            options.cnpj = cnpjs.at(b - 1);
            options.count = docs;
            options.cteCount = 0;
            options.seed = static_cast<quint32>(b);
            scenario.generate(options);
            fakesefaz::Fault fault;
            fault.service = DIST;
            fault.cnpj = options.cnpj;
            if (refused.contains(b)) {
                fault.kind = fakesefaz::Fault::Kind::ForceCStat;
                fault.request = 2;
                fault.cStat = 656;
                fault.xMotivo = u"Rejeicao: Consumo Indevido"_s;
                scenario.faults << fault;
            } else if (slow.contains(b)) {
                // The first answer, not the last: a lost last answer would leave the authority
                // counting the hour from a delivery the program never saw.
                fault.kind = fakesefaz::Fault::Kind::Delay;
                fault.request = 1;
                fault.delayMs = 25000; // past the client's 18 s
                scenario.faults << fault;
            } else if (b == poisoned) {
                fault.kind = fakesefaz::Fault::Kind::PoisonDocZip;
                fault.nsu = poisonNsu;
                fault.times = 0;
                scenario.faults << fault;
            }
        }
        auto fake = fakesefaz::FakeSefaz::start(m_pki.path(), scenario);
        QVERIFY_RESULT(fake);
        fakesefaz::Authority &authority = (*fake)->authority();

        E2eHome home;
        if (!home.skipReason().isEmpty())
            QSKIP(qPrintable(home.skipReason()));
        QVERIFY_RESULT(home.prepare(**fake,
                                    cnpjs.first(),
                                    {{u"Pasta/RotinaAutomatica"_s, u"S"_s},
                                     {u"Pasta/UsarServico"_s, u"S"_s},
                                     {u"Pasta/RotinaConsultaDestAutomatica"_s, u"S"_s},
                                     {u"WebServices/IntervaloConsultaSegundos"_s, u"3600"_s}}));
        db::Database &db = home.db();
        auto serial = db.scalar(u"SELECT NFE_SERIAL_CERTIFICADO FROM TABFILIAL"_s);
        QVERIFY_RESULT(serial);
        for (int b = 2; b <= branches; ++b) {
            QVERIFY(db.exec(u"INSERT INTO TABFILIAL (CODIGOEMPRESA, CODIGO, NOME, UF, CNPJ, "
                            u"NFE_SERIAL_CERTIFICADO) VALUES (1, ?, ?, 'SP', ?, ?)"_s,
                            {b, u"FILIAL %1"_s.arg(b), cnpjs.at(b - 1), *serial}));
        }
        // The distribution routine every day at the current hour, for every branch.
        const QTime hour(QTime::currentTime().hour(), 0);
        QVERIFY(db.exec(u"INSERT INTO TABAGENDAROTINA (CODIGO, CODIGO_ROTINA, HORA, STATUS, "
                        u"DOMINGO, SEGUNDA, TERCA, QUARTA, QUINTA, SEXTA, SABADO) VALUES "
                        u"(1, 1, ?, 1, 1, 1, 1, 1, 1, 1, 1)"_s,
                        {hour}));
        QVERIFY_RESULT(db.commit());
        qInfo("soak: %d branches x %d documents, set up in %lld ms",
              branches,
              docs,
              static_cast<long long>(setup.elapsed()));

        QElapsedTimer soak;
        soak.start();
        Instance first;
        Instance second;
        for (Instance *instance : {&first, &second}) {
            instance->process = home.start({u"--servico"_s});
            QVERIFY(instance->process->waitForStarted());
            instance->clock.start();
            instance->pid = instance->process->processId();
            instance->name = u"%1:%2"_s.arg(QSysInfo::machineHostName()).arg(instance->pid);
        }
        const auto count = [&](const QString &sql, const QVariantList &params = {}) {
            auto value = home.db().scalar(sql, params);
            return value ? value->toInt() : -1;
        };
        const auto ended = [&] {
            return count(u"SELECT COUNT(*) FROM TABLISTAROTINAAGENDADA WHERE STATUS IN (2, 3)"_s);
        };
        const auto sampleBoth = [&] {
            first.sample();
            second.sample();
            return true;
        };

        // Where the runs stand, for a failure's message.
        const auto progress = [&](const char *stage) {
            return u"%1: %2 ms in, runs waiting/running %3, ended %4 of %5\n"_s
                .arg(QString::fromLatin1(stage))
                .arg(soak.elapsed())
                .arg(count(u"SELECT COUNT(*) FROM TABLISTAROTINAAGENDADA WHERE STATUS IN (0, 1)"_s))
                .arg(ended())
                .arg(branches);
        };

        // Halfway, while the first instance holds a run, it is killed.
        const bool halfway = waitUntil(
            [&] {
                return sampleBoth() && ended() >= branches / 2
                       && count(u"SELECT COUNT(*) FROM TABEXECUCAOROTINA WHERE INSTANCIA = ?"_s,
                                {first.name})
                              == 1;
            },
            deadline);
        QVERIFY2(halfway,
                 qPrintable(progress("halfway") + first.output.right(3000)
                            + second.output.right(3000)));
        first.sample();
        QCOMPARE(::kill(static_cast<pid_t>(first.pid), SIGKILL), 0);
        QVERIFY(first.process->waitForFinished(30000));
        first.ended();
        QCOMPARE(first.process->exitStatus(), QProcess::CrashExit);
        auto held
            = home.db().scalar(u"SELECT CODIGOEXECUCAO FROM TABEXECUCAOROTINA WHERE INSTANCIA = ?"_s,
                               {first.name});
        QVERIFY_RESULT(held);
        const int abandoned = held->isValid() ? held->toInt() : -1;
        qInfo("soak: first instance killed after %lld ms holding run %d",
              static_cast<long long>(soak.elapsed()),
              abandoned);

        // The survivor finishes the rest and closes the killed instance's run.
        const auto allEnded = [&] {
            return sampleBoth()
                   && count(u"SELECT COUNT(*) FROM TABLISTAROTINAAGENDADA WHERE STATUS IN (0, 1)"_s)
                          == 0
                   && ended() == branches;
        };
        QVERIFY2(waitUntil(allEnded, deadline),
                 qPrintable(progress("first pass") + second.output.right(3000)));
        auto runs = home.db().query(u"SELECT L.CODIGO, L.STATUS, L.MENSAGEM, F.CNPJ FROM "
                                    u"TABLISTAROTINAAGENDADA L JOIN TABFILIAL F ON "
                                    u"F.CODIGOEMPRESA = L.CODIGOEMPRESA AND F.CODIGO = "
                                    u"L.CODIGOFILIAL"_s);
        QVERIFY_RESULT(runs);
        QCOMPARE(runs->size(), branches);
        // The branch of the run the killed instance held. That run was closed as abandoned, or
        // had ended just before the kill; closed, it may already have been tried again by the
        // survivor's first reset of failed runs, so its message tells nothing either way.
        QString abandonedCnpj;
        QString abandonedState;
        int failed = 0;
        for (int r = 0; r < runs->size(); ++r) {
            if (runs->value(r, 0).toInt() == abandoned) {
                abandonedCnpj = runs->text(r, u"CNPJ"_s);
                abandonedState = runs->text(r, u"MENSAGEM"_s);
            }
            failed += runs->value(r, 1).toInt() == 3 ? 1 : 0;
        }
        qInfo("soak: first pass ended after %lld ms, %d run(s) failed; the killed instance's run "
              "(branch %s): %s",
              static_cast<long long>(soak.elapsed()),
              failed,
              qPrintable(abandonedCnpj),
              qPrintable(abandonedState));

        // The hourly retry of failed runs, brought forward: the survivor executes them again.
        QVERIFY_RESULT(scheduler::resetFailedRuns(home.db(), QDate::currentDate()));
        QVERIFY2(waitUntil(allEnded, deadline),
                 qPrintable(progress("retries") + second.output.right(3000)));
        second.sample();
        qInfo("soak: retries ended after %lld ms", static_cast<long long>(soak.elapsed()));
        if (!qEnvironmentVariableIsEmpty("QUILLON_SOAK_OUTPUT")) {
            // For a look at what the instances said (a run on demand).
            testsupport::writeFile(qEnvironmentVariable("QUILLON_SOAK_OUTPUT") + u"/first.txt"_s,
                                   first.output.toUtf8());
            testsupport::writeFile(qEnvironmentVariable("QUILLON_SOAK_OUTPUT") + u"/second.txt"_s,
                                   second.output.toUtf8());
        }
        QMap<QString, int> services;
        for (const QJsonObject &entry : authority.log().entries())
            ++services[entry.value(u"service"_s).toString()];
        for (auto it = services.cbegin(); it != services.cend(); ++it)
            qInfo("soak: %s asked %d time(s)", qPrintable(it.key()), it.value());
        QCOMPARE(::kill(static_cast<pid_t>(second.pid), SIGTERM), 0);
        QVERIFY(second.process->waitForFinished(60000));
        second.ended();
        QCOMPARE(second.process->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.process->exitCode(), 143);
        QCOMPARE(count(u"SELECT COUNT(*) FROM TABEXECUCAOROTINA"_s), 0);
        for (const Instance *instance : {&first, &second}) {
            qInfo("soak: instance %s wall %lld ms, peak memory (VmHWM) %lld kB",
                  qPrintable(instance->name),
                  static_cast<long long>(instance->wallMs),
                  static_cast<long long>(instance->peak));
        }

        // The authority's view: nobody asked early, and no batch was asked twice except the one
        // the killed instance had in hand.
        const QList<QJsonObject> log = authority.log().entries(DIST);
        QHash<QString, QHash<QString, int>> asked;
        QHash<QString, QList<QJsonObject>> byBranch;
        QSet<QString> delayed;
        QSet<QString> refusedByFault;
        for (const QJsonObject &entry : log) {
            const QString cnpj = entry.value(u"request"_s).toObject().value(u"CNPJ"_s).toString();
            byBranch[cnpj] << entry;
            const QJsonArray fired = entry.value(u"faults"_s).toArray();
            if (fired.contains(u"delay"_s))
                delayed << cnpj;
            if (fired.contains(u"forceCStat"_s))
                refusedByFault << cnpj;
            if (entry.value(u"refusal"_s).toString() == u"early"_s) {
                // Only the killed instance's branch may be refused: its last answer ended the
                // backlog and the instance died before it could record the wait.
                QVERIFY2(cnpj == abandonedCnpj,
                         QJsonDocument(entry).toJson(QJsonDocument::Compact).constData());
            }
            if (cleanAnswer(entry) && !askedUltNsu(entry).isEmpty())
                ++asked[cnpj][askedUltNsu(entry)];
        }
        // The adversity did happen.
        qInfo("soak: %lld branch(es) answered late, %lld refused with 656",
              static_cast<long long>(delayed.size()),
              static_cast<long long>(refusedByFault.size()));
        for (const int b : slow)
            QVERIFY2(delayed.contains(cnpjs.at(b - 1)), qPrintable(cnpjs.at(b - 1)));
        for (const int b : refused)
            QVERIFY2(refusedByFault.contains(cnpjs.at(b - 1)), qPrintable(cnpjs.at(b - 1)));
        for (const QString &cnpj : std::as_const(cnpjs)) {
            QVERIFY2(byBranch.contains(cnpj), qPrintable(cnpj));
            int repeats = 0;
            for (auto it = asked[cnpj].cbegin(); it != asked[cnpj].cend(); ++it)
                repeats += it.value() - 1;
            QVERIFY2(repeats == 0 || (cnpj == abandonedCnpj && repeats == 1),
                     qPrintable(cnpj + u": "_s + QString::number(repeats)));
        }

        // Every document served is filed once: its NSU in the ledger, its key listed once, its
        // full document on disk.
        auto ledger = home.db().query(u"SELECT F.CNPJ, N.NSU, N.STATUSNSU FROM TABNSU N JOIN "
                                      u"TABFILIAL F ON F.CODIGOEMPRESA = N.CODIGOEMPRESA AND "
                                      u"F.CODIGO = N.CODIGOFILIAL WHERE N.WEBSERVICE = 0"_s);
        QVERIFY_RESULT(ledger);
        QHash<QString, QHash<qint64, int>> statusOf;
        for (int r = 0; r < ledger->size(); ++r) {
            const QString cnpj = ledger->text(r, u"CNPJ"_s);
            const qint64 nsu = ledger->value(r, 1).toLongLong();
            QVERIFY2(!statusOf[cnpj].contains(nsu),
                     qPrintable(u"NSU listed twice: "_s + cnpj + u'/' + QString::number(nsu)));
            statusOf[cnpj].insert(nsu, ledger->value(r, 2).toInt());
        }
        const QString root = home.xmlRoot();
        int served = 0;
        int fullDocuments = 0;
        QSet<QString> keys;
        for (const QString &cnpj : std::as_const(cnpjs)) {
            const qint64 last = authority.lastUltNsu(cnpj, false).toLongLong();
            const auto &documents = scenario.branches.value(cnpj).nfe;
            for (auto it = documents.cbegin(); it != documents.cend() && it.key() <= last; ++it) {
                ++served;
                const QString where = cnpj + u'/' + QString::number(it.key());
                if (cnpj == cnpjs.at(poisoned - 1) && it.key() == poisonNsu) {
                    QVERIFY2(statusOf[cnpj].value(it.key(), 1) != 1, qPrintable(where));
                    continue;
                }
                QVERIFY2(statusOf[cnpj].value(it.key()) == 1, qPrintable(where));
                keys.insert(it->key);
                if (it->schema.startsWith(u"procNFe"_s))
                    ++fullDocuments;
            }
            QVERIFY2(statusOf[cnpj].size() <= documents.size(), qPrintable(cnpj));
        }
        QCOMPARE(count(u"SELECT COUNT(*) FROM TABLISTACHAVEACESSO"_s),
                 count(u"SELECT COUNT(DISTINCT CHAVEACESSO) FROM TABLISTACHAVEACESSO"_s));
        QCOMPARE(count(u"SELECT COUNT(*) FROM TABLISTACHAVEACESSO"_s),
                 static_cast<int>(keys.size()));
        // Full documents go to the branches' folders, one file each; the rest are kept below
        // logs/ under their key and NSU.
        int files = 0;
        int kept = 0;
        QStringList unexpected;
        for (QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
            const QString path = QDir(root).relativeFilePath(it.next());
            if (path.startsWith(u"logs/"_s))
                ++kept;
            else if (path.endsWith(u".xml"_s))
                ++files;
            if (!path.startsWith(u"logs/"_s) && unexpected.size() < 5 && !path.contains(u"/NFe/"_s))
                unexpected << path;
        }
        qInfo("soak: %d documents served, %d full documents, %d files filed, %d kept in logs/",
              served,
              fullDocuments,
              files,
              kept);
        QVERIFY2(unexpected.isEmpty(), qPrintable(unexpected.join(u", "_s)));
        QCOMPARE(files, fullDocuments);
        QCOMPARE(kept, served - 1); // all but the poisoned item
        qInfo("soak: checked after %lld ms", static_cast<long long>(soak.elapsed()));
    }
};

QTEST_GUILESS_MAIN(tst_SoakE2e)
#include "tst_soak_e2e.moc"
