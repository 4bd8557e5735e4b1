// The job entries of routines 3, 4, 5 and 7 and of the folder, FTP and validation commands: the
// status a run is left with, what is marked, and a second start inside one process.

#include "config/settings.h"
#include "documents.h"
#include "jobs/jobs.h"
#include "scheduler/runclaim.h"
#include "support/dfefixtures.h"
#include "support/droppedfixtures.h"
#include "support/fakeclock.h"
#include "support/fakesefazenv.h"
#include "support/jobfixture.h"
#include "support/loopbackftp.h"
#include "support/testdatabase.h"
#include "support/testlogger.h"
#include "support/testutil.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <memory>

using namespace Qt::StringLiterals;
using jobs::Outcome;
using jobs::Status;

namespace {

const QString BRANCH_CNPJ = u"11222333000181"_s;
const QString SUPPLIER = u"00000007000103"_s;
const QDateTime NOW(QDate(2026, 5, 1), QTime(10, 0));

// Adds helpers on top of JobFixture that insert the branch and filed key rows. Each helper commits
// before returning, so the rows are committed by the time a job reads them.
struct Fixture : testsupport::JobFixture
{
    Fixture()
        : JobFixture(NOW, {.ownXmlRoot = true})
    {}

    // Inserts branch 1 of company 1 with BRANCH_CNPJ and the given UF. It returns the insert's
    // error, or otherwise the result of the commit.
    Result<> addBranch(const QString &uf = u"SP"_s)
    {
        auto added = db().exec(u"INSERT INTO TABFILIAL (CODIGOEMPRESA, CODIGO, NOME, CNPJ, UF, "
                               u"NFE_SERIAL_CERTIFICADO) VALUES (1, 1, 'LOJA', ?, ?, '0A1B')"_s,
                               {BRANCH_CNPJ, uf});
        // A failed insert returns before the commit, so nothing is committed for it.
        if (!added)
            return fail(added.error());
        return db().commit();
    }
    // A downloaded document of the branch, filed at `stored` below the XML root.
    Result<> addFiled(int id, const QString &key, const QString &stored, const QByteArray &content)
    {
        // Stored paths use backslashes, as the URL column keeps them. They are turned into slashes
        // and appended to root() with no separator added, so `stored` must begin with one:
        // "\\x.xml" becomes root() + "/x.xml".
        const QString native = root() + QString(stored).replace(u'\\', u'/');
        // Creates the parent folders, so a stored path may name subfolders below the root.
        QDir().mkpath(QFileInfo(native).path());
        testsupport::writeFile(native, content);
        // The row is marked as downloaded (DOWNLOAD 1) and not yet sent (UPLOADFTP 0). Its URL
        // keeps the stored path exactly as given, backslashes included.
        auto added = db().exec(u"INSERT INTO TABLISTACHAVEACESSO (CODIGO_CHAVEACESSO, CHAVEACESSO, "
                               "CODIGOEMPRESA, CODIGOFILIAL, DOWNLOAD, URL, UPLOADFTP) VALUES "
                               "(?, ?, 1, 1, 1, ?, 0)"_s,
                               {id, key, stored});
        if (!added)
            return fail(added.error());
        return db().commit();
    }
    // Reads the row's UPLOADFTP flag. It returns -1 only when scalar reports an error, and the
    // commit afterwards ends the read's transaction.
    int uploaded(int id)
    {
        auto v
            = db().scalar(u"SELECT UPLOADFTP FROM TABLISTACHAVEACESSO WHERE CODIGO_CHAVEACESSO = ?"_s,
                          {id});
        (void) db().commit();
        return v ? v->toInt() : -1;
    }
};

// Used right after each Fixture is built, before any helper touches the database.
#define FIXTURE_READY(f) JOB_FIXTURE_READY(f)

// Every byte value and both kinds of line break: a transfer that is not binary changes them.
QByteArray binaryContent()
{
    // Holds 200 repetitions of the 256 byte values plus three line-break bytes, so 200 × 259 =
    // 51800 bytes in all.
    QByteArray data;
    for (int r = 0; r < 200; ++r) {
        for (int b = 0; b < 256; ++b)
            data.append(char(b));
        // Adds CRLF and a bare LF, which a text-mode transfer would rewrite. The byte-for-byte
        // comparison after the real upload then shows the file went in binary mode.
        data.append("\r\n\n");
    }
    return data;
}

// Picks which job commandsHoldTheirClaim starts. ImportTxt falls to the switch's default case.
enum Command { Sync, RoutineFourOtherBranch, ValidateBranch, ValidateAll, ImportTxt };

} // namespace

class tst_RoutineJobs final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Routine 7 asks nothing for a branch outside RS and finishes its run saying so.
    void sefazRsRoutineOutsideRs()
    {
        // The branch is in SP, and run 71 is registered first so the job has a run row to finish.
        Fixture f;
        FIXTURE_READY(f);
        QVERIFY_RESULT(f.addBranch(u"SP"_s));
        QVERIFY_RESULT(f.addRun(71));
        // Company 1, branch 1. Passing run id 71 ties the outcome to the row that f.run(71) reads
        // back.
        const Outcome outcome = jobs::runRoutine(*f.env, 7, {1, 1}, 71);
        QCOMPARE(outcome.status, Status::Done);
        QCOMPARE(outcome.message, u"UF diferente de RS"_s);
        // The run row must carry the finished status and the same message as the Outcome.
        QCOMPARE(f.run(71), qMakePair(int(scheduler::Finalizado), u"UF diferente de RS"_s));
    }

    // Routine 3 without its sibling program: the Part's message, the run an error.
    void uploadProgramMissing()
    {
        Fixture f;
        FIXTURE_READY(f);
        // Points the program setting at a file in a folder that is never created, so the sibling
        // program cannot be found.
        QVERIFY_RESULT(f.settings->setText(config::Key::ProgramaQuorvel,
                                           f.base.filePath(u"nada/Quorvel.exe"_s)));
        QVERIFY_RESULT(f.addRun(31));
        const Outcome outcome = jobs::runRoutine(*f.env, 3, {1, 1}, 31);
        QCOMPARE(outcome.status, Status::Failed);
        // Only the prefix is checked, since the rest of the message is the path.
        QVERIFY2(outcome.message.startsWith(u"Arquivo não Encontrado: "_s),
                 qPrintable(outcome.message));
        QCOMPARE(f.run(31).first, int(scheduler::Erro));
    }

    // Routine 5 against a server that drops the connection mid-transfer: the file is not marked
    // sent, the run is an error; a missing file keeps the run from being finished.
    void ftpBatchMarksOnlyWhatTheServerConfirmed()
    {
        Fixture f;
        FIXTURE_READY(f);
        QVERIFY_RESULT(f.addBranch());
        // The local server cuts the connection during the transfer. Its port is read back below so
        // the settings point at it.
        testsupport::LoopbackFtpServer server(1000, testsupport::LoopbackFtpServer::AfterCut::Abort);
        QVERIFY_RESULT(f.settings->setText(config::Key::FtpServidor, u"127.0.0.1"_s));
        QVERIFY_RESULT(f.settings->setText(config::Key::FtpPorta, QString::number(server.port())));
        QVERIFY_RESULT(f.settings->setText(config::Key::FtpAtivo, u"N"_s));
        // Set so the check on the log can prove the password is never written there.
        QVERIFY_RESULT(f.settings->setText(config::Key::FtpSenha, u"segredo-ftp"_s));
        const QString key = testsupport::accessKey(u"35"_s, u"2403"_s, SUPPLIER, u"55"_s, 1);
        // The stored path starts with a backslash, so the file lands directly under the XML root.
        QVERIFY_RESULT(f.addFiled(1, key, u"\\"_s + key + u".xml"_s, binaryContent()));
        QVERIFY_RESULT(f.addRun(51));

        const Outcome cut = jobs::runRoutine(*f.env, 5, {1, 1}, 51);
        QCOMPARE(cut.status, Status::Failed);
        // The flag stays 0 because the server never confirmed the file.
        QCOMPARE(f.uploaded(1), 0);
        QCOMPARE(f.run(51).first, int(scheduler::Erro));
        QVERIFY(!f.log.text().contains(u"segredo-ftp"_s));

        // A row whose file is gone: logged, the others go on, the run is not finished.
        const QString gone = testsupport::accessKey(u"35"_s, u"2403"_s, SUPPLIER, u"55"_s, 2);
        // Row 2 gets no UPLOADFTP value, and uploaded(2) later reads 0 for it. Its URL names a
        // file that is never written.
        QVERIFY_RESULT(f.db().exec(u"INSERT INTO TABLISTACHAVEACESSO (CODIGO_CHAVEACESSO, "
                                   "CHAVEACESSO, CODIGOEMPRESA, CODIGOFILIAL, DOWNLOAD, URL) "
                                   "VALUES (2, ?, 1, 1, 1, ?)"_s,
                                   {gone, u"\\sumiu.xml"_s}));
        QVERIFY_RESULT(f.db().commit());
        // The second half needs a real server, given as host:port in QUILLON_TEST_FTP. Its files
        // must be readable locally under QUILLON_TEST_FTP_ROOT so the upload can be read back.
        const QString address = qEnvironmentVariable("QUILLON_TEST_FTP");
        const QString ftpRoot = qEnvironmentVariable("QUILLON_TEST_FTP_ROOT");
        // Skipping here ends the test, and the loopback half above has already been checked.
        if (address.isEmpty() || ftpRoot.isEmpty())
            QSKIP("QUILLON_TEST_FTP and QUILLON_TEST_FTP_ROOT are not set: the batch against a "
                  "real FTP server is NOT tested");
        // Takes the first 8 characters of a fresh UUID, so each run writes to and then removes its
        // own remote folder.
        const QString folder = u"rotina5-"_s
                               + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
        QVERIFY_RESULT(f.settings->setText(config::Key::FtpServidor, address.section(u':', 0, 0)));
        QVERIFY_RESULT(f.settings->setText(config::Key::FtpPorta, address.section(u':', 1, 1)));
        QVERIFY_RESULT(f.settings->setText(config::Key::FtpUsuario, u"teste"_s));
        QVERIFY_RESULT(f.settings->setText(config::Key::FtpSenha, u"teste"_s));
        QVERIFY_RESULT(f.settings->setText(config::Key::FtpCaminhoExterno, folder));
        // Lets the job create the remote folders that the expected path below goes through.
        QVERIFY_RESULT(f.settings->setFlag(config::Key::CriaDirFTP, true));
        QVERIFY_RESULT(f.addRun(52));
        const Outcome sent = jobs::runRoutine(*f.env, 5, {1, 1}, 52);
        // The run still fails even though row 1 went out, because row 2's missing file leaves one
        // row pending.
        QCOMPARE(sent.status, Status::Failed);
        QCOMPARE(sent.message, u"Arquivos pendentes: 1"_s);
        QCOMPARE(f.uploaded(1), 1);
        QCOMPARE(f.uploaded(2), 0);
        // The branch received it: base\CNPJ\Entradas\20YYMM, created level by level.
        QCOMPARE(testsupport::readAll(ftpRoot + u'/' + folder + u'/' + BRANCH_CNPJ
                                      + u"/Entradas/202403/"_s + key + u".xml"_s),
                 binaryContent());
        QVERIFY(f.log.text().contains(u"Arquivo= Arquivo não Encontrado"_s));
        // Removes only this run's folder on the shared server.
        QDir(ftpRoot + u'/' + folder).removeRecursively();

        // Nothing pending: the run is finished as the Part says.
        QVERIFY_RESULT(
            f.db().exec(u"DELETE FROM TABLISTACHAVEACESSO WHERE CODIGO_CHAVEACESSO = 2"_s));
        QVERIFY_RESULT(f.db().commit());
        QVERIFY_RESULT(f.addRun(53));
        const Outcome nothing = jobs::runRoutine(*f.env, 5, {1, 1}, 53);
        QCOMPARE(nothing.status, Status::Done);
        QCOMPARE(f.run(53), qMakePair(int(scheduler::Finalizado), u"Arquivos Enviados"_s));
    }

    // A second folder import or validation started while one runs in the process does nothing.
    void secondStartInsideOneProcessIsSkipped_data()
    {
        // The boolean picks syncMonitoredFolders when true and validateFiles when false.
        QTest::addColumn<bool>("sync");
        QTest::newRow("Sincronizar") << true;
        QTest::newRow("Validar Arquivos") << false;
    }
    void secondStartInsideOneProcessIsSkipped()
    {
        QFETCH(bool, sync);
        Fixture f;
        FIXTURE_READY(f);
        QVERIFY_RESULT(f.addBranch());
        // The dropped NFe in the monitored folder and the filed row give both jobs work to do, so
        // they reach their progress callback.
        QTemporaryDir drop;
        QVERIFY_RESULT(f.settings->setText(config::Key::CaminhoMonitorado, drop.path()));
        const QString key = testsupport::accessKey(u"35"_s, u"2403"_s, SUPPLIER, u"55"_s, 2);
        testsupport::writeFile(drop.filePath(u"n.xml"_s),
                               testsupport::droppedNFe(key, SUPPLIER, BRANCH_CNPJ));
        QVERIFY_RESULT(f.addFiled(9, key, u"\\x.xml"_s, "<x/>"));

        // Holds the nested start's outcome. It stays empty if the first job never calls
        // progress.cancelled.
        std::optional<Outcome> second;
        common::Progress progress;
        // Runs inside the first job, so the nested start happens while that job is still running.
        // It starts only once and returns false, so the first job carries on.
        progress.cancelled = [&] {
            if (!second)
                second = sync ? jobs::syncMonitoredFolders(*f.env, {1, 1})
                              : jobs::validateFiles(*f.env);
            return false;
        };
        // Only the outer start gets the progress callback; the nested and later starts pass none,
        // so they cannot recurse.
        const Outcome first = sync ? jobs::syncMonitoredFolders(*f.env, {1, 1}, progress)
                                   : jobs::validateFiles(*f.env, std::nullopt, progress);
        // Proves the callback ran and the nested start really happened during the first job.
        QVERIFY(second.has_value());
        QCOMPARE(second->status, Status::Skipped);
        QVERIFY(first.status != Status::Skipped);
        // Once it ended, a new start runs.
        const Outcome again = sync ? jobs::syncMonitoredFolders(*f.env, {1, 1})
                                   : jobs::validateFiles(*f.env);
        QVERIFY(again.status != Status::Skipped);
    }

    // The window's commands and the headless runs of the same work hold one claim in the
    // database: held by another instance, the command is skipped and says by whom; while the
    // command runs, another instance finds the claim held by this one.
    void commandsHoldTheirClaim_data()
    {
        QTest::addColumn<int>("command");
        QTest::addColumn<QString>("claimKey");
        // The sync command shares its claim key with routine 4 of the same branch.
        QTest::newRow("Sincronizar: routine 4 of the branch")
            << int(Sync) << scheduler::routineClaimKey(4, {1, 1});
        // Routine 4 of branch 2 is expected to hold the claim on the monitored folders shared by
        // all branches.
        QTest::newRow("routine 4 of another branch: the shared folders")
            << int(RoutineFourOtherBranch)
            << scheduler::commandClaimKey(scheduler::CLAIM_MONITORED_FOLDERS);
        QTest::newRow("Validar Arquivos of the branch")
            << int(ValidateBranch)
            << scheduler::commandClaimKey(scheduler::CLAIM_FILE_VALIDATION,
                                          companies::FilialKey{1, 1});
        // Validating every branch uses the validation claim with no branch key.
        QTest::newRow("Validar NFes cadastradas. of every branch")
            << int(ValidateAll) << scheduler::commandClaimKey(scheduler::CLAIM_FILE_VALIDATION);
        QTest::newRow("Ler Arquivo txt")
            << int(ImportTxt)
            << scheduler::commandClaimKey(scheduler::CLAIM_KEY_IMPORT, companies::FilialKey{1, 1});
    }
    void commandsHoldTheirClaim()
    {
        QFETCH(int, command);
        QFETCH(QString, claimKey);
        Fixture f;
        FIXTURE_READY(f);
        QVERIFY_RESULT(f.addBranch());
        // Adds a second branch so routine 4 has a real branch 2 to run for.
        QVERIFY_RESULT(f.db().exec(u"INSERT INTO TABFILIAL (CODIGOEMPRESA, CODIGO, NOME, CNPJ, UF) "
                                   "VALUES (1, 2, 'OUTRA', '11222333000262', 'SP')"_s));
        QVERIFY_RESULT(f.db().commit());
        QTemporaryDir drop;
        QVERIFY_RESULT(f.settings->setText(config::Key::CaminhoMonitorado, drop.path()));
        const QString key = testsupport::accessKey(u"35"_s, u"2403"_s, SUPPLIER, u"55"_s, 2);
        testsupport::writeFile(drop.filePath(u"n.xml"_s),
                               testsupport::droppedNFe(key, SUPPLIER, BRANCH_CNPJ));
        QVERIFY_RESULT(f.addFiled(9, key, u"\\x.xml"_s, "<x/>"));
        // Lists one valid key, ended by CRLF, so the key import has a line to process.
        const QString listed = testsupport::accessKey(u"35"_s, u"2403"_s, SUPPLIER, u"55"_s, 3);
        const QString keys = testsupport::writeFile(f.base.filePath(u"chaves.txt"_s),
                                                    (listed + u"\r\n"_s).toUtf8());
        // Starts the selected command with the given progress. Every branch of the switch returns
        // Outcome, so the lambda has a single return type.
        const auto start = [&](const common::Progress &progress) {
            switch (command) {
            case Sync:
                return jobs::syncMonitoredFolders(*f.env, {1, 1}, progress);
            case RoutineFourOtherBranch:
                // NO_RUN starts the routine with no run row, as a command does.
                return jobs::runRoutine(*f.env, 4, {1, 2}, scheduler::NO_RUN, progress);
            case ValidateBranch:
                return jobs::validateFiles(*f.env, companies::FilialKey{1, 1}, progress);
            case ValidateAll:
                return jobs::validateRegisteredNFes(*f.env, std::nullopt, progress);
            default:
                return jobs::importKeysTxt(*f.env, {1, 1}, keys, progress);
            }
        };

        // Takes the claim as another instance with token "t". An empty optional means it got the
        // claim, whereas a value would name a current holder.
        auto other = scheduler::tryClaim(f.db(), claimKey, u"servidor2:77"_s, u"t"_s, -1, 300);
        QVERIFY(other && !other->has_value());
        // An empty Progress lets the command run without any callback.
        const Outcome skipped = start({});
        QCOMPARE(skipped.status, Status::Skipped);
        // The message must say the work is already running and name the instance that holds it.
        QVERIFY2(skipped.message.contains(u"já"_s) && skipped.message.contains(u"servidor2:77"_s),
                 qPrintable(skipped.message));
        QVERIFY(f.log.text().contains(u"servidor2:77"_s));
        // Releases the claim with the same token it was taken with, so the next start can take it.
        QVERIFY_RESULT(scheduler::releaseClaim(f.db(), claimKey, u"t"_s));

        // Another instance, on its own attachment, asks while the command works.
        auto attachment = db::Database::open(f.tdb.params());
        QVERIFY_RESULT(attachment);
        std::optional<scheduler::ClaimHolder> seen;
        common::Progress progress;
        // Runs while the command works and asks for the claim once as servidor3:88. If it got the
        // claim, or the call failed, it stores an empty ClaimHolder, and the instance comparison
        // below then fails.
        progress.cancelled = [&] {
            if (!seen) {
                auto asked = scheduler::tryClaim(**attachment,
                                                 claimKey,
                                                 u"servidor3:88"_s,
                                                 u"u"_s,
                                                 -1,
                                                 300);
                seen = asked && asked->has_value() ? **asked : scheduler::ClaimHolder{};
            }
            return false;
        };
        const Outcome ran = start(progress);
        QVERIFY2(ran.status != Status::Skipped, qPrintable(ran.message));
        QVERIFY(seen.has_value());
        // The holder reported to the other instance must be this process's own instance name.
        QCOMPARE(seen->instancia, scheduler::instanceName());
        // No rows are left in the claim table after the command, so its claim was released and the
        // other attempt took none.
        auto rows = f.db().scalar(u"SELECT COUNT(*) FROM TABEXECUCAOROTINA"_s);
        QVERIFY_RESULT(rows);
        QCOMPARE(rows->toInt(), 0); // released when done
    }

    // "Cons. últimos 15 dias" lists the summaries' keys; "Baixar XML" of two of them files what
    // the library hands over and reports the other; nothing selected does nothing.
    void destinadasThenBaixarXml()
    {
        // Builds its own environment instead of Fixture, because it needs the fake service's
        // settings and certificates.
        QTemporaryDir dir;
        fakesefaz::Scenario scenario;
        QList<fakesefaz::NFeRecord> notes;
        // Creates three notes numbered 41 to 43. Each is offered to the branch as a resNFe
        // summary, so the query must find three new keys.
        for (int n = 1; n <= 3; ++n) {
            notes << testsupport::makeNFeRecord(
                {.issuer = SUPPLIER, .dest = BRANCH_CNPJ, .number = 40 + n});
            scenario.nfes.insert(notes.last().key, notes.last());
            scenario.addNFeDocument(BRANCH_CNPJ,
                                    100 + n,
                                    u"resNFe_v1.01.xsd"_s,
                                    testsupport::resNFe(notes.last().key, SUPPLIER, 10.5));
        }
        auto fake = testsupport::FakeSefazEnvironment::start(dir.path(), BRANCH_CNPJ, scenario);
        QVERIFY_RESULT(fake);
        testsupport::TestDatabase tdb;
        // With no test database available, the test is skipped rather than failed.
        if (!tdb.skipReason().isEmpty())
            QSKIP(qPrintable(tdb.skipReason()));
        testsupport::CapturedLog log;
        config::Settings &settings = (*fake)->settings();
        const QString root = dir.filePath(u"xml"_s);
        QDir().mkpath(root);
        QVERIFY_RESULT(settings.setText(config::Key::Pasta, root));
        // The captcha library setting points at a double. The double follows QUILLON_BRIVEX_SCRIPT
        // and writes each call it receives to QUILLON_BRIVEX_LOG.
        QVERIFY_RESULT(settings.setText(config::Key::BibliotecaCaptcha,
                                        QStringLiteral(QUILLON_BRIVEX_DOUBLE)));
        jobs::JobEnvironment env({.settings = &settings,
                                  .database = &tdb.db(),
                                  .log = &log.logger,
                                  .programFileName = u"quillon"_s,
                                  .certificates = &(*fake)->certificates()});
        // The branch gets the fake's certificate serial, so the jobs find its certificate.
        QVERIFY_RESULT(
            tdb.db().exec(u"INSERT INTO TABFILIAL (CODIGOEMPRESA, CODIGO, NOME, CNPJ, "
                          "UF, NFE_SERIAL_CERTIFICADO) VALUES (1, 1, 'LOJA', ?, 'SP', ?)"_s,
                          {BRANCH_CNPJ, (*fake)->certificateSerial()}));
        QVERIFY_RESULT(tdb.db().commit());

        const Outcome listed = jobs::queryRecentDestinadas(env, {1, 1}, {});
        QVERIFY2(listed.status == Status::Done, qPrintable(listed.message));
        const auto *dest = listed.detail<jobs::DestinadasDetails>();
        QVERIFY(dest);
        QCOMPARE(dest->summary.chavesNovas, 3);
        QVERIFY(log.text().contains(u"desativado"_s));

        // An empty selection is skipped without downloading anything.
        QCOMPARE(jobs::downloadSelected(env, {1, 1}, {}).status, Status::Skipped);

        // The file the double hands over for the first key: an XML declaration followed by a
        // procNFe built from that note's data.
        const QString offered = testsupport::writeFile(dir.filePath(u"oferecido.xml"_s),
                                                       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                                                           + fakesefaz::buildProcNFe(
                                                               *notes.at(0).data));
        // Each script line is key, tab, result, tab, then a file or a reason. The first key
        // succeeds, the second fails with a captcha refusal, and the third is not listed.
        const QString script = testsupport::writeFile(dir.filePath(u"script.txt"_s),
                                                      (notes.at(0).key + u"\tok\t"_s + offered
                                                       + u"\n"_s + notes.at(1).key
                                                       + u"\tfalha\tCaptcha recusado\n"_s)
                                                          .toUtf8());
        qputenv("QUILLON_BRIVEX_SCRIPT", script.toLocal8Bit());
        const QString calls = dir.filePath(u"calls.txt"_s);
        qputenv("QUILLON_BRIVEX_LOG", calls.toLocal8Bit());
        // The host is stored with spaces around it. The expected call below shows it trimmed, with
        // "segredo" given only as its length, 7.
        QVERIFY_RESULT(settings.setFlag(config::Key::ProxyAtivado, true));
        QVERIFY_RESULT(settings.setText(config::Key::ProxyHost, u" proxy.escritorio "_s));
        QVERIFY_RESULT(settings.setText(config::Key::ProxyPort, u"3128"_s));
        QVERIFY_RESULT(settings.setText(config::Key::ProxyUser, u"usuario"_s));
        QVERIFY_RESULT(settings.setText(config::Key::ProxyPass, u"segredo"_s));
        const Outcome baixado = jobs::downloadSelected(env,
                                                       {1, 1},
                                                       {notes.at(0).key, notes.at(1).key});
        // The library gets the proxy before its first download, from the window's command and
        // from the headless routine alike (the double logs only the password's length); with
        // "Usar Proxy" off it gets none.
        const QByteArray proxyCall = "Proxy\tproxy.escritorio\t3128\tusuario\t7\n";
        QVERIFY2(testsupport::readAll(calls).startsWith(proxyCall),
                 testsupport::readAll(calls).constData());
        // Clears the call log between runs, so each check sees only the calls of the next run.
        QFile::remove(calls);
        (void) jobs::runRoutine(env, 2, {1, 1});
        QVERIFY2(testsupport::readAll(calls).startsWith(proxyCall),
                 testsupport::readAll(calls).constData());
        QFile::remove(calls);
        QVERIFY_RESULT(settings.setFlag(config::Key::ProxyAtivado, false));
        (void) jobs::runRoutine(env, 2, {1, 1});
        // Without the proxy, the log holds no Proxy call and, before the HTTPS switch, no Https
        // call either.
        QVERIFY(testsupport::readAll(calls).contains("BrivexComCertAuto"));
        QVERIFY(!testsupport::readAll(calls).contains("Proxy"));
        QVERIFY(!testsupport::readAll(calls).contains("Https"));
        // "Usar Site da NFe em HTTPs" clicked in the window reaches the library of every later
        // download, on the window's worker threads too (their environments come from its origin).
        QFile::remove(calls);
        // The flag is set on env, and the worker is opened from env.origin(). The later check
        // therefore needs the flag to travel through that origin.
        env.setCaptchaHttps(true);
        auto worker = jobs::JobEnvironment::open(env.origin());
        QVERIFY_RESULT(worker);
        (void) jobs::runRoutine(**worker, 2, {1, 1});
        QVERIFY2(testsupport::readAll(calls).startsWith("Https\t1\n"),
                 testsupport::readAll(calls).constData());
        qunsetenv("QUILLON_BRIVEX_LOG");
        qunsetenv("QUILLON_BRIVEX_SCRIPT");
        // This outcome was computed before the environment variables were cleared, so checking it
        // here is unaffected.
        QCOMPARE(baixado.status, Status::Done);
        // One of the two keys failed, so the run is done but carries an alert.
        QCOMPARE(baixado.notice, jobs::Notice::Alert);
        const auto *download = baixado.detail<jobs::DownloadDetails>();
        QVERIFY(download);
        QCOMPARE(download->summary.downloadsRealizados, 1);
        QCOMPARE(baixado.failed, 1);
        QVERIFY2(baixado.message.startsWith(u"Processo Concluído."_s), qPrintable(baixado.message));
        QVERIFY2(baixado.message.contains(notes.at(1).key), qPrintable(baixado.message));
        auto row
            = tdb.db().scalar(u"SELECT DOWNLOAD FROM TABLISTACHAVEACESSO WHERE CHAVEACESSO = ?"_s,
                              {notes.at(0).key});
        QVERIFY_RESULT(row);
        // The key whose file was handed over is now marked as downloaded.
        QCOMPARE(row->toInt(), 1);

        // Without the library: said once in the message, the keys reported.
        QVERIFY_RESULT(settings.setText(config::Key::BibliotecaCaptcha, dir.filePath(u"nada.so"_s)));
        const Outcome semBiblioteca = jobs::downloadSelected(env, {1, 1}, {notes.at(2).key});
        QCOMPARE(semBiblioteca.status, Status::Done);
        // The missing library is reported once, however many keys were asked for.
        QCOMPARE(semBiblioteca.message.count(u"Não foi possivel encontrar a DLL"_s), 1);
    }

    // "Ler Arquivo txt" through its job: good keys added and counted, bad lines reported; then
    // "Exportar XML" copies what is filed and counts what is not.
    void keyImportAndExport()
    {
        Fixture f;
        FIXTURE_READY(f);
        QVERIFY_RESULT(f.addBranch());
        const QString good = testsupport::accessKey(u"35"_s, u"2403"_s, SUPPLIER, u"55"_s, 7);
        QString wrongDigit = good;
        // Changes the 44th character to the next digit mod 10, for example 7 to 8 or 9 to 0, so
        // the key's check digit no longer matches.
        wrongDigit[43] = QChar(u'0' + (good.at(43).digitValue() + 1) % 10);
        // Writes three lines: a valid key, the same key with a wrong digit, and text that is not a
        // key at all. Only the first may be added.
        const QString file = testsupport::writeFile(f.base.filePath(u"chaves.txt"_s),
                                                    (good + u"\r\n"_s + wrongDigit
                                                     + u"\r\n'; DROP TABLE TABFILIAL; --\r\n"_s)
                                                        .toUtf8());
        const Outcome imported = jobs::importKeysTxt(*f.env, {1, 1}, file);
        QCOMPARE(imported.status, Status::Done);
        QCOMPARE(imported.processed, 1);
        QCOMPARE(imported.failed, 2);
        QCOMPARE(imported.problems.size(), 2);
        // A second import of the same file adds nothing, because the good key is already listed.
        QCOMPARE(jobs::importKeysTxt(*f.env, {1, 1}, file).processed, 0); // already listed

        const QString other = testsupport::accessKey(u"35"_s, u"2403"_s, SUPPLIER, u"55"_s, 8);
        QVERIFY_RESULT(f.addFiled(20, other, u"\\o.xml"_s, "<nfeProc/>"));
        QTemporaryDir out;
        // The first entry has a filed copy. The second has no URL, so it is counted as failed and
        // nothing is copied for it.
        const Outcome exported = jobs::exportXml(*f.env,
                                                 {1, 1},
                                                 {{.chave = other, .url = u"\\o.xml"_s},
                                                  {.chave = good}},
                                                 out.path());
        QCOMPARE(exported.status, Status::Done);
        QCOMPARE(exported.processed, 1);
        QCOMPARE(exported.failed, 1);
        // The copy is named after the key and has the same bytes as the filed file.
        QCOMPARE(testsupport::readAll(out.filePath(other + u".xml"_s)), QByteArray("<nfeProc/>"));
    }

    // The validation of one branch leaves the other branches' rows alone.
    void validationOfOneBranch()
    {
        Fixture f;
        FIXTURE_READY(f);
        QVERIFY_RESULT(f.addBranch());
        QVERIFY_RESULT(f.db().exec(u"INSERT INTO TABFILIAL (CODIGOEMPRESA, CODIGO, NOME, CNPJ, UF) "
                                   "VALUES (1, 2, 'OUTRA', '11222333000262', 'SP')"_s));
        const QString mine = testsupport::accessKey(u"35"_s, u"2403"_s, SUPPLIER, u"55"_s, 3);
        const QString other = testsupport::accessKey(u"35"_s, u"2403"_s, SUPPLIER, u"55"_s, 4);
        // Both rows point at a file holding another key: validation puts them back to download.
        const QByteArray wrong = testsupport::droppedNFe(testsupport::accessKey(u"35"_s,
                                                                                u"2403"_s,
                                                                                SUPPLIER,
                                                                                u"55"_s,
                                                                                5),
                                                         SUPPLIER,
                                                         BRANCH_CNPJ);
        QVERIFY_RESULT(f.addFiled(3, mine, u"\\a.xml"_s, wrong));
        QVERIFY_RESULT(f.addFiled(4, other, u"\\b.xml"_s, wrong));
        // Row 4 is moved to branch 2 after filing, so only row 3 belongs to the branch being
        // validated.
        QVERIFY_RESULT(f.db().exec(
            u"UPDATE TABLISTACHAVEACESSO SET CODIGOFILIAL = 2 WHERE CODIGO_CHAVEACESSO = 4"_s));
        QVERIFY_RESULT(f.db().commit());

        const Outcome outcome = jobs::validateFiles(*f.env, companies::FilialKey{1, 1});
        QCOMPARE(outcome.status, Status::Done);
        const auto *details = outcome.detail<jobs::ValidationDetails>();
        QVERIFY(details);
        // Only branch 1's row is examined, and it is the one corrected.
        QCOMPARE(details->summary.rows, 1);
        QCOMPARE(details->summary.corrected, 1);
        auto still = f.db().scalar(
            u"SELECT DOWNLOAD FROM TABLISTACHAVEACESSO WHERE CODIGO_CHAVEACESSO = 4"_s);
        QVERIFY_RESULT(still);
        // Row 4 belongs to branch 2, so it keeps DOWNLOAD 1 despite its wrong file.
        QCOMPARE(still->toInt(), 1);
    }
};

// Runs the test class under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(tst_RoutineJobs)
#include "tst_routinejobs.moc"
