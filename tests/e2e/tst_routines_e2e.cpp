// Routines 2 and 4 and the headless audit through the real program, against the fake tax
// authority and the stand-in of the captcha library.

#include "documents.h"
#include "fakesefaz.h"
#include "filing/folderlayout.h"
#include "manifest/downloadchave.h"
#include "support/archivefixtures.h"
#include "support/droppedfixtures.h"
#include "support/e2ehome.h"
#include "support/testdatabase.h"
#include "support/testutil.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace Qt::StringLiterals;
using testsupport::E2eHome;

namespace {

const QString BRANCH = u"11222333000181"_s;

QStringList keysWhere(db::Database &db, const QString &condition, const QVariantList &params = {})
{
    QStringList keys;
    auto rows = db.query(u"SELECT CHAVEACESSO FROM TABLISTACHAVEACESSO WHERE "_s + condition
                             + u" ORDER BY CHAVEACESSO"_s,
                         params);
    for (int r = 0; rows && r < rows->size(); ++r)
        keys << rows->text(r, u"CHAVEACESSO"_s).trimmed();
    return keys;
}

QVariantMap rowOf(db::Database &db, const QString &chave)
{
    auto rows = db.query(u"SELECT DOWNLOAD, URL, MENSAGEM FROM TABLISTACHAVEACESSO WHERE "
                         "CHAVEACESSO = ?"_s,
                         {chave});
    QVariantMap out;
    if (rows && rows->size() == 1) {
        for (const QString &column : rows->columns())
            out.insert(column, rows->value(0, column));
    }
    return out;
}

// The file a row points at holds its key.
bool filedWithKey(E2eHome &home, const QVariantMap &row, const QString &chave)
{
    auto file = filing::storedToNative(home.xmlRoot(), row.value(u"URL"_s).toString().trimmed());
    if (!file)
        return false;
    const QByteArray content = testsupport::readAll(*file);
    return content.contains(chave.toUtf8()) && content.contains("<Signature");
}

// Files are only taken once they have stopped changing.
void age(const QString &root)
{
    const QDateTime old = QDateTime::currentDateTime().addSecs(-600);
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadWrite))
            file.setFileTime(old, QFileDevice::FileModificationTime);
    }
}

} // namespace

class tst_RoutinesE2e final : public QObject
{
    Q_OBJECT

    QTemporaryDir m_pki;
    QTemporaryDir m_work;

    // A base folder whose key list holds the summaries the authority distributed, not downloaded.
    struct Listed
    {
        std::unique_ptr<fakesefaz::FakeSefaz> fake;
        fakesefaz::Scenario scenario;
        QStringList pending; // model 55 keys with DOWNLOAD 0 the library can be asked for
    };
    Result<Listed> listed(E2eHome &home, int count, quint32 seed)
    {
        Listed out;
        out.scenario.windowSeconds = 0;
        fakesefaz::GenerateOptions generate;
        generate.cnpj = BRANCH;
        generate.count = count;
        generate.cteCount = 0;
        generate.seed = seed;
        out.scenario.generate(generate);
        auto fake = fakesefaz::FakeSefaz::start(m_pki.path(), out.scenario);
        if (!fake)
            return fail(fake.error());
        out.fake = std::move(*fake);
        if (auto prepared = home.prepare(*out.fake, BRANCH); !prepared)
            return fail(prepared.error());
        const auto sync = home.run(home.routineArgs(1));
        // The child's output is kept in the failure so a broken first routine shows why; no keys
        // are read until routine 1 has filled TABLISTACHAVEACESSO.
        if (!sync.finished || sync.exitCode != 0)
            return fail(u"routine 1: "_s + sync.output);
        // Characters 21 and 22 of a key hold its model, so only model 55 keys whose scenario entry
        // carries a full document become pending; every other undownloaded key is set to 1, so
        // routine 2 never asks the library for something the script cannot answer.
        for (const QString &key : keysWhere(home.db(), u"DOWNLOAD = 0"_s)) {
            if (key.mid(20, 2) == u"55"_s && out.scenario.nfes.value(key).data.has_value()) {
                out.pending << key;
                continue;
            }
            // What the library could not be scripted for is left out of these runs.
            if (auto done = home.db().exec(u"UPDATE TABLISTACHAVEACESSO SET DOWNLOAD = 1 WHERE "
                                           "CHAVEACESSO = ?"_s,
                                           {key});
                !done)
                return fail(done.error());
        }
        // One commit after all updates, so the program started next sees them; an update that
        // fails returns before this commit.
        if (auto committed = home.db().commit(); !committed)
            return fail(committed.error());
        return out;
    }

    // A signed procNFe of `key` as the library hands it over.
    QString offered(const fakesefaz::Scenario &scenario, const QString &key)
    {
        // The file is named after the key in the work folder and gets an XML declaration before
        // the built procNFe; the key's scenario entry must hold data, which holds for every key in
        // `pending`.
        return testsupport::writeFile(m_work.filePath(key + u".xml"_s),
                                      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                                          + fakesefaz::buildProcNFe(*scenario.nfes.value(key).data));
    }

    // Lines are joined with a newline and a final newline is added; each call overwrites its file
    // by name and points the environment variable at it, so only programs started afterwards read
    // the new script.
    QString script(const QString &name, const QStringList &lines)
    {
        const QString path = m_work.filePath(name);
        testsupport::writeFile(path, lines.join(u'\n').toUtf8() + '\n');
        qputenv("QUILLON_BRIVEX_SCRIPT", path.toLocal8Bit());
        return path;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // One call log for the whole test case; tests that count calls remove it first, so it
        // holds only the calls of the runs after that.
        qputenv("QUILLON_BRIVEX_LOG", m_work.filePath(u"calls.txt"_s).toLocal8Bit());
    }

    // Routine 2 with the library found where it is by default: what it hands over is filed and
    // recorded; a refusal keeps its message (the fixed text when too long); the run is an error
    // while keys remain.
    void downloadRoutineFilesWhatTheLibraryOffers()
    {
        E2eHome home;
        if (!home.skipReason().isEmpty())
            QSKIP(qPrintable(home.skipReason()));
        // Sixty documents with seed 21, so the same keys come back on every run.
        auto state = listed(home, 60, 21);
        QVERIFY_RESULT(state);
        // Five or more pending keys, so at least one is neither offered nor refused by the first
        // script and the run must report keys left.
        QVERIFY2(state->pending.size() >= 5, qPrintable(state->pending.join(u' ')));
        // No "Brivex" setting: "libbrivex.so" in the base folder.
        QVERIFY(
            QFile::copy(QStringLiteral(QUILLON_BRIVEX_DOUBLE), home.base() + u"/libbrivex.so"_s));

        // Script lines are key, tab, outcome, tab, then the offered file's path for "ok" or the
        // refusal text for "falha".
        const QStringList ok = state->pending.mid(0, 3);
        const QString refused = state->pending.at(3);
        QStringList lines;
        for (const QString &key : ok)
            lines << key + u"\tok\t"_s + offered(state->scenario, key);
        // A 600-character refusal is long enough that the row must hold the fixed message instead
        // of the text.
        lines << refused + u"\tfalha\t"_s + QString(600, u'x');
        script(u"script-download.txt"_s, lines);

        const auto run = home.run(home.routineArgs(2));
        QVERIFY2(run.finished, qPrintable(run.output));
        // Exit code 1 because the refused key and any unscripted ones remain, while the three
        // offered ones count as downloads.
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.output.contains(
                     u"Alguns documentos não foram baixados. Downloads Realizados:3"_s),
                 qPrintable(run.output));
        for (const QString &key : ok) {
            const QVariantMap row = rowOf(home.db(), key);
            QCOMPARE(row.value(u"DOWNLOAD"_s).toInt(), 1);
            QVERIFY2(filedWithKey(home, row, key), qPrintable(key));
        }
        const QVariantMap no = rowOf(home.db(), refused);
        QCOMPARE(no.value(u"DOWNLOAD"_s).toInt(), 0);
        QCOMPARE(no.value(u"MENSAGEM"_s).toString().trimmed(),
                 QString::fromUtf16(manifest::MENSAGEM_DOWNLOAD_LONGA));

        // Everything offered: the routine ends without error and asks only for what was left.
        lines.clear();
        // The second script covers every key still at DOWNLOAD 0, the refused one included, so the
        // rerun can end with exit code 0.
        for (const QString &key : keysWhere(home.db(), u"DOWNLOAD = 0"_s))
            lines << key + u"\tok\t"_s + offered(state->scenario, key);
        script(u"script-download.txt"_s, lines);
        home.release();
        // Removing the log means the calls read below belong to the second run only, which shows
        // that the three filed keys were not asked for again.
        QFile::remove(m_work.filePath(u"calls.txt"_s));
        const auto again = home.run(home.routineArgs(2));
        QVERIFY2(again.finished && again.exitCode == 0, qPrintable(again.output));
        QVERIFY(keysWhere(home.db(), u"DOWNLOAD = 0"_s).isEmpty());
        const QString calls = QString::fromUtf8(
            testsupport::readAll(m_work.filePath(u"calls.txt"_s)));
        for (const QString &key : ok)
            QVERIFY2(!calls.contains(key), qPrintable(key));
    }

    // Without a certificate serial nothing is asked and the run says why.
    void downloadRoutineWithoutCertificateFails()
    {
        E2eHome home;
        if (!home.skipReason().isEmpty())
            QSKIP(qPrintable(home.skipReason()));
        // An empty scenario is enough: the run must stop at the certificate check before any
        // document is needed.
        auto fake = fakesefaz::FakeSefaz::start(m_pki.path(), {});
        QVERIFY_RESULT(fake);
        QVERIFY_RESULT(home.prepare(**fake, BRANCH));
        // The serial is cleared on every branch row and committed, so the child process sees no
        // certificate.
        QVERIFY_RESULT(home.db().exec(u"UPDATE TABFILIAL SET NFE_SERIAL_CERTIFICADO = NULL"_s));
        QVERIFY_RESULT(home.db().commit());
        const auto run = home.run(home.routineArgs(2));
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.output.contains(u"Certificado Digital não configurado"_s),
                 qPrintable(run.output));
    }

    // A run killed in the middle leaves every row either downloaded with its file or not yet;
    // the next run files the rest.
    void killedDownloadResumes()
    {
        E2eHome home;
        if (!home.skipReason().isEmpty())
            QSKIP(qPrintable(home.skipReason()));
        // Two hundred documents leave at least twenty pending keys, so a kill after six logged
        // calls still finds keys unfiled.
        auto state = listed(home, 200, 5);
        QVERIFY_RESULT(state);
        QVERIFY(state->pending.size() >= 20);
        QStringList lines;
        // Every pending key is offered, so once the rerun has filed the rest it can end with exit
        // code 0.
        for (const QString &key : std::as_const(state->pending))
            lines << key + u"\tok\t"_s + offered(state->scenario, key);
        script(u"script-kill.txt"_s, lines);
        QVERIFY(
            QFile::copy(QStringLiteral(QUILLON_BRIVEX_DOUBLE), home.base() + u"/libbrivex.so"_s));
        home.release();
        const QString calls = m_work.filePath(u"calls.txt"_s);
        QFile::remove(calls);

        auto process = home.start(home.routineArgs(2));
        QVERIFY(process->waitForStarted());
        // Killed once a few keys went through the library.
        QTRY_VERIFY_WITH_TIMEOUT(testsupport::readAll(calls).count('\n') >= 6
                                     || process->state() == QProcess::NotRunning,
                                 120000);
        // Only a process still running is killed; otherwise `killed` stays false and the warning
        // at the end says that only the rerun was checked.
        const bool killed = process->state() != QProcess::NotRunning;
        if (killed)
            ::kill(pid_t(process->processId()), SIGKILL);
        // Waits for the process to end, whether it was killed or had already finished.
        process->waitForFinished();

        // Every row marked downloaded points at its file.
        for (const QString &key : keysWhere(home.db(), u"DOWNLOAD = 1 AND URL IS NOT NULL"_s)) {
            if (state->pending.contains(key))
                QVERIFY2(filedWithKey(home, rowOf(home.db(), key), key), qPrintable(key));
        }
        home.release();
        // The rerun must file every key the killed run left, and a row the kill left marked must
        // not stop it.
        const auto rerun = home.run(home.routineArgs(2));
        QVERIFY2(rerun.finished && rerun.exitCode == 0, qPrintable(rerun.output));
        for (const QString &key : std::as_const(state->pending)) {
            const QVariantMap row = rowOf(home.db(), key);
            QCOMPARE(row.value(u"DOWNLOAD"_s).toInt(), 1);
            QVERIFY2(filedWithKey(home, row, key), qPrintable(key));
        }
        if (!killed)
            qWarning("routine 2 ended before it could be killed: only the rerun was checked");
    }

    // Routine 4 over a folder an office's clients filled: the documents are filed once, the
    // hostile files are left where they are, nothing lands outside the XML root, and a second
    // run changes nothing.
    void monitoredFolderSurvivesHostileInput()
    {
        E2eHome home;
        if (!home.skipReason().isEmpty())
            QSKIP(qPrintable(home.skipReason()));
        auto fake = fakesefaz::FakeSefaz::start(m_pki.path(), {});
        QVERIFY_RESULT(fake);
        QTemporaryDir outside;
        // The watched folder lies in its own temporary tree, outside the program's base, so an
        // archive entry that climbs out of it can be looked for at known paths.
        const QString drop = outside.filePath(u"monitorada/entrada"_s);
        QVERIFY(QDir().mkpath(drop));
        // The extra setting points the monitored path at that folder.
        QVERIFY_RESULT(home.prepare(**fake, BRANCH, {{u"Base/CaminhoMonitorado"_s, drop}}));

        // Three keys from one supplier, each reaching the folder differently: as a plain file,
        // inside a zip and inside a RAR.
        const QString supplier = testsupport::cnpjOf(7);
        const QString plain = testsupport::keyOf(supplier, 55, 101);
        const QString zipped = testsupport::keyOf(supplier, 55, 102);
        const QString rared = testsupport::keyOf(supplier, 55, 103);
        using testsupport::ArchiveEntry;
        testsupport::writeFile(drop + u"/nota.xml"_s,
                               testsupport::droppedNFe(plain, supplier, BRANCH));
        testsupport::writeFile(drop + u"/lote.zip"_s,
                               testsupport::zipArchive(
                                   {{u"notas/102.xml"_s,
                                     testsupport::droppedNFe(zipped, supplier, BRANCH)}}));
        testsupport::writeFile(drop + u"/lote.rar"_s,
                               testsupport::rar4Archive(
                                   {{u"103.xml"_s,
                                     testsupport::droppedNFe(rared, supplier, BRANCH)}}));
        // An archive with one hostile entry is refused whole.
        testsupport::writeFile(drop + u"/fuga.zip"_s,
                               testsupport::zipArchive(
                                   {{u"../../fuga.xml"_s,
                                     testsupport::droppedNFe(plain, supplier, BRANCH)}}));
        // A symlink entry aimed at a system file; the checks below require no symlink under the
        // XML root and no file holding that file's text.
        testsupport::writeFile(drop + u"/link.rar"_s,
                               testsupport::rar4Archive({{u"link.xml"_s,
                                                          {},
                                                          ArchiveEntry::Kind::Symlink,
                                                          u"/etc/passwd"_s}}));
        ArchiveEntry bomb{u"bomba.xml"_s};
        // Four gibibytes (4 × 1024³ = 4294967296 bytes) of zeros in a single entry.
        bomb.zeroBytes = 4LL * 1024 * 1024 * 1024;
        testsupport::writeFile(drop + u"/bomba.zip"_s, testsupport::zipArchive({bomb}));
        // Only the first 300 bytes of a valid zip are written, so the archive is cut short.
        testsupport::writeFile(drop + u"/quebrado.zip"_s,
                               testsupport::zipArchive({{u"x.xml"_s, QByteArray(5000, 'a')}})
                                   .left(300));
        // An external entity that would pull in a system file if expanded; the scan of the XML
        // root below catches its text.
        testsupport::writeFile(drop + u"/entidade.xml"_s,
                               "<?xml version=\"1.0\"?><!DOCTYPE nfeProc [<!ENTITY x "
                               "SYSTEM "
                               "\"file:///etc/passwd\">]><nfeProc>&x;</nfeProc>");
        // Malformed, empty, misnamed and a directory named like an XML file: each must be skipped
        // without halting the run.
        testsupport::writeFile(drop + u"/mal.xml"_s, "<nfeProc><NFe>");
        testsupport::writeFile(drop + u"/vazio.xml"_s, {});
        testsupport::writeFile(drop + u"/a.zip.txt"_s, "não é um arquivo");
        QVERIFY(QDir().mkpath(drop + u"/notas.xml"_s));
        // Ages everything in the temporary tree, the drop folder included, so every file is taken
        // on the first run.
        age(outside.path());
        // The snapshot before the run is compared afterwards to show that nothing in the drop
        // folder was moved, changed or deleted.
        const auto before = testsupport::snapshotFiles(drop);

        const auto run = home.run(home.routineArgs(4));
        QVERIFY2(run.finished, qPrintable(run.output));
        // Some files could not be filed: the run says so, after filing the others.
        QVERIFY2(run.exitCode == 1, qPrintable(run.output));
        for (const QString &key : {plain, zipped, rared}) {
            const QVariantMap row = rowOf(home.db(), key);
            QVERIFY2(row.value(u"DOWNLOAD"_s).toInt() == 1, qPrintable(key + u"\n"_s + run.output));
            QVERIFY2(filedWithKey(home, row, key) || !row.value(u"URL"_s).toString().isEmpty(),
                     qPrintable(key));
        }
        // Nothing outside the XML root, nothing lost from the folder (deletion is off).
        QVERIFY(!QFile::exists(outside.filePath(u"fuga.xml"_s)));
        QVERIFY(!QFile::exists(outside.filePath(u"monitorada/fuga.xml"_s)));
        QVERIFY(!QFile::exists(home.base() + u"/fuga.xml"_s));
        QCOMPARE(testsupport::snapshotFiles(drop), before);
        // QDir::System also lists symlinks, broken ones included, so a link planted under the XML
        // root cannot escape the walk.
        QDirIterator files(home.xmlRoot(), QDir::Files | QDir::System, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QFileInfo info(files.next());
            QVERIFY2(!info.isSymLink(), qPrintable(info.filePath()));
            QVERIFY2(!testsupport::readAll(info.filePath()).contains("root:"),
                     qPrintable(info.filePath()));
        }

        // The file tree and row count after the first run are the reference: a second run over the
        // same folder must add nothing.
        const auto filed = testsupport::snapshotFiles(home.xmlRoot());
        const int rows = home.db().scalar(u"SELECT COUNT(*) FROM TABLISTACHAVEACESSO"_s)->toInt();
        home.release();
        const auto again = home.run(home.routineArgs(4));
        QVERIFY2(again.finished, qPrintable(again.output));
        QCOMPARE(testsupport::snapshotFiles(home.xmlRoot()), filed);
        QCOMPARE(home.db().scalar(u"SELECT COUNT(*) FROM TABLISTACHAVEACESSO"_s)->toInt(), rows);
    }

    // Routine 7 for a branch in RS files what the SEFAZ-RS service holds for the three models;
    // a second run asks from the NSU recorded and changes nothing.
    void sefazRsRoutineFilesAndResumes()
    {
        E2eHome home;
        if (!home.skipReason().isEmpty())
            QSKIP(qPrintable(home.skipReason()));
        // Forty NF-e and six CT-e, so the service has documents for more than one model.
        fakesefaz::Scenario scenario;
        scenario.windowSeconds = 0;
        fakesefaz::GenerateOptions generate;
        generate.cnpj = BRANCH;
        generate.count = 40;
        generate.cteCount = 6;
        generate.seed = 3;
        scenario.generate(generate);
        auto fake = fakesefaz::FakeSefaz::start(m_pki.path(), scenario);
        QVERIFY_RESULT(fake);
        QVERIFY_RESULT(home.prepare(**fake, BRANCH));
        // Setting the UF to RS for every branch row is what makes routine 7 query SEFAZ-RS.
        QVERIFY_RESULT(home.db().exec(u"UPDATE TABFILIAL SET UF = 'RS'"_s));
        QVERIFY_RESULT(home.db().commit());

        const auto run = home.run(home.routineArgs(7));
        QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.output));
        QVERIFY2(run.output.contains(u"Tarefa Finalizada"_s), qPrintable(run.output));
        for (const QString &model : {u"55"_s, u"65"_s, u"57"_s})
            QVERIFY2(run.output.contains(u"Consultando SEFAZ RS, modelo "_s + model),
                     qPrintable(run.output));
        // The count of NSUs recorded must not grow on the second run, which resumes from the
        // recorded NSU.
        const int nsus = home.db().scalar(u"SELECT COUNT(*) FROM TABNSUSEFAZRS"_s)->toInt();
        QVERIFY2(nsus > 0, qPrintable(run.output));
        const int listed = home.db().scalar(u"SELECT COUNT(*) FROM TABLISTACHAVEACESSO"_s)->toInt();
        const auto filed = testsupport::snapshotFiles(home.xmlRoot());
        QVERIFY(!filed.isEmpty());

        home.release();
        const auto again = home.run(home.routineArgs(7));
        QVERIFY2(again.finished && again.exitCode == 0, qPrintable(again.output));
        QCOMPARE(home.db().scalar(u"SELECT COUNT(*) FROM TABNSUSEFAZRS"_s)->toInt(), nsus);
        QCOMPARE(home.db().scalar(u"SELECT COUNT(*) FROM TABLISTACHAVEACESSO"_s)->toInt(), listed);
        QCOMPARE(testsupport::snapshotFiles(home.xmlRoot()), filed);
    }

    // The headless validations over a filed tree: a missing file and an unreadable one are
    // logged and left as they are, a file holding another key un-marks its row, and the run ends
    // well; the registered NF-e are completed from their files.
    void headlessValidations()
    {
        E2eHome home;
        if (!home.skipReason().isEmpty())
            QSKIP(qPrintable(home.skipReason()));
        auto state = listed(home, 20, 11);
        QVERIFY_RESULT(state);
        // SUBSTRING FROM 21 FOR 2 reads the same two model characters as `mid(20, 2)`, which is
        // zero-based; these are model 55 rows routine 1 already filed.
        const QStringList filed = keysWhere(home.db(),
                                            u"DOWNLOAD = 1 AND URL IS NOT NULL AND "
                                            u"SUBSTRING(CHAVEACESSO FROM 21 FOR 2) = '55'"_s);
        // Four filed keys are needed: missing, unreadable, foreign, and the one whose file is
        // copied over the foreign one.
        QVERIFY2(filed.size() >= 4, qPrintable(filed.join(u' ')));
        // Returns an empty string when the row has no URL or the stored URL cannot be mapped under
        // the XML root.
        const auto fileOf = [&](const QString &key) {
            auto url
                = home.db().scalar(u"SELECT URL FROM TABLISTACHAVEACESSO WHERE CHAVEACESSO = ?"_s,
                                   {key});
            auto native = filing::storedToNative(home.xmlRoot(), url ? url->toString() : QString());
            return native ? *native : QString();
        };
        const QString missing = filed.at(0);
        const QString unreadable = filed.at(1);
        const QString foreign = filed.at(2);
        // Each file is damaged differently: one deleted, one truncated, and one replaced by a copy
        // of another key's file.
        QVERIFY(QFile::remove(fileOf(missing)));
        testsupport::writeFile(fileOf(unreadable), "<nfeProc><NFe>cortado");
        QVERIFY(QFile::remove(fileOf(foreign)));
        QVERIFY(QFile::copy(fileOf(filed.at(3)), fileOf(foreign)));
        home.release();

        // File validation for company 1, branch 1 must end with exit code 0 even though it logs
        // the missing file.
        const auto files = home.run(
            {u"--validar-arquivos"_s, u"--empresa"_s, u"1"_s, u"--filial"_s, u"1"_s});
        QVERIFY2(files.finished && files.exitCode == 0, qPrintable(files.output));
        QVERIFY2(files.output.contains(u"Arquivo não Encontrado"_s), qPrintable(files.output));
        const auto downloaded = [&](const QString &key) {
            return home.db()
                .scalar(u"SELECT DOWNLOAD FROM TABLISTACHAVEACESSO WHERE CHAVEACESSO = ?"_s, {key})
                ->toInt();
        };
        // Only the file holding another key un-marks its row; the truncated one and the source of
        // the copy keep DOWNLOAD 1.
        QCOMPARE(downloaded(foreign), 0);
        QCOMPARE(downloaded(unreadable), 1);
        QCOMPARE(downloaded(filed.at(3)), 1);
        home.release();

        // NF-e validation is only required to end well.
        const auto nfes = home.run({u"--validar-nfes"_s});
        QVERIFY2(nfes.finished && nfes.exitCode == 0, qPrintable(nfes.output));
    }

    // The headless audit compares the collected summaries with the ERP's entries and writes
    // the three lists.
    void headlessAuditWritesItsFile()
    {
        E2eHome home;
        if (!home.skipReason().isEmpty())
            QSKIP(qPrintable(home.skipReason()));
        auto state = listed(home, 30, 9);
        QVERIFY_RESULT(state);
        db::Database &db = home.db();
        auto summaries = db.query(u"SELECT CHAVEACESSO, CNPJ, DATAEMISSAO, TOTALNOTA FROM "
                                  "TABNFEDESTINADAS ORDER BY CHAVEACESSO"_s);
        QVERIFY_RESULT(summaries);
        QVERIFY(summaries->size() >= 2);
        // The first two summaries in key order: the first is entered in the ERP tables below, the
        // second is not.
        const QString matched = summaries->text(0, u"CHAVEACESSO"_s).trimmed();
        const QString missing = summaries->text(1, u"CHAVEACESSO"_s).trimmed();
        const QString cnpj = summaries->text(0, u"CNPJ"_s).trimmed();
        // The ERP holds the first note as it is.
        QVERIFY_RESULT(
            db.exec(u"INSERT INTO TABTIPODOCUMENTO (CODIGO, MODELOSINTEGRA) VALUES (1, '55')"_s));
        // The person row carries the summary's CNPJ, so the entry matches the summary's issuer.
        QVERIFY_RESULT(db.exec(u"INSERT INTO TABPESSOAS (CODIGO, CNPJCPF) VALUES (1, ?)"_s, {cnpj}));
        // The document number is key characters 26 to 34 read as an integer, so leading zeros are
        // dropped; for example "000000123" becomes "123". Date and total are copied from the
        // summary so nothing diverges.
        QVERIFY_RESULT(
            db.exec(u"INSERT INTO TABENTRADASAIDA (IDMASTER, NFECHAVEACESSO, CODIGOPESSOA, "
                    "NUMERODOCUMENTOFISCAL, DATAEMISSAO, VALORTOTAL, NFESTATUS, CODIGOEMPRESA, "
                    "CODIGOFILIAL, TIPO, EFETIVADA) VALUES ('E1', ?, 1, ?, ?, ?, 100, 1, 1, 'E', 1)"_s,
                    {matched,
                     QString::number(matched.mid(25, 9).toInt()),
                     summaries->value(0, u"DATAEMISSAO"_s),
                     summaries->value(0, u"TOTALNOTA"_s)}));
        // The series is key characters 23 to 25 read as an integer, "001" giving "1".
        QVERIFY_RESULT(db.exec(u"INSERT INTO TABREGISTROFISCAL (IDMASTER, DOCUMENTOFISCALSERIE, "
                               "CODIGOTIPODOCUMENTOFISCAL) VALUES ('E1', ?, 1)"_s,
                               {QString::number(matched.mid(22, 3).toInt())}));
        QVERIFY_RESULT(db.exec(u"INSERT INTO TABREGISTROFISCALDETALHE (IDMASTER) VALUES ('E1')"_s));
        // Committed and released so that the audit process reads these rows.
        QVERIFY_RESULT(db.commit());
        home.release();

        const QString out = m_work.filePath(u"auditoria.txt"_s);
        const QStringList args = {u"--auditoria"_s,
                                  u"--empresa"_s,
                                  u"1"_s,
                                  u"--filial"_s,
                                  u"1"_s,
                                  u"--de"_s,
                                  u"2000-01-01"_s,
                                  u"--ate"_s,
                                  u"2099-12-31"_s,
                                  u"--saida"_s,
                                  out};
        const auto run = home.run(args);
        QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.output));
        // The entered note is among the ERP's notes, the other among the missing ones only.
        const QString text = QString::fromUtf8(testsupport::readAll(out));
        // The report's sections start with CRLF-framed headings: text before "Notas Faltantes"
        // lists the ERP's notes, then come the missing ones, then the divergences.
        const qsizetype faltantes = text.indexOf(u"\r\nNotas Faltantes\r\n"_s);
        const qsizetype divergencias = text.indexOf(u"\r\nDivergências\r\n"_s);
        // Both headings must be found, and in that order, before the text is cut into sections.
        QVERIFY2(faltantes > 0 && divergencias > faltantes, qPrintable(text));
        const QString notas = text.left(faltantes);
        const QString faltando = text.mid(faltantes, divergencias - faltantes);
        QVERIFY2(notas.contains(matched), qPrintable(text));
        QVERIFY2(!faltando.contains(matched), qPrintable(text));
        QVERIFY2(faltando.contains(missing), qPrintable(text));
        QVERIFY2(!text.mid(divergencias).contains(matched), qPrintable(text));

        // A bad period is refused before anything is written.
        QFile::remove(out);
        // A copy of the arguments with month 13 in the start date; the run must fail and leave no
        // output file.
        const auto bad = home.run(
            QStringList(args).replaceInStrings(u"2000-01-01"_s, u"2000-13-01"_s));
        QVERIFY(bad.exitCode != 0);
        QVERIFY(!QFile::exists(out));
    }
};

QTEST_GUILESS_MAIN(tst_RoutinesE2e)
#include "tst_routines_e2e.moc"
