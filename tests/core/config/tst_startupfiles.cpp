/*
 * Checks, in throwaway folders, how the program picks its base folder and what the
 * temporary-folder clean-up removes. Each resolvesBaseDir row builds real folders and may drop a
 * Config.ini into the executable folder. It then compares config::resolveBaseDir with the folder
 * named by the row's expected key. cleansTemporaryFiles fills the folder given by
 * common::tempNrvDir and runs config::LimparPastasTemporarias with a log sink and a step sink. It
 * then checks what was logged, the step counts and the files left behind.
 */
#include "common/supportlogs.h"
#include "config/basedir.h"
#include "config/tempfolders.h"
#include "support/testutil.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

// Where the program keeps its files, and the "/CL" clean-up.
class tst_StartupFiles final : public QObject
{
    Q_OBJECT

private:
    // Creates an empty file, making its parent folders first; opening it write-only is what
    // creates it. A failed open fails the test, but QVERIFY returns only from this helper, so the
    // caller keeps running.
    static void touch(const QString &path)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

private Q_SLOTS:
    void resolvesBaseDir_data()
    {
        QTest::addColumn<QString>("home");
        QTest::addColumn<QString>("env");
        QTest::addColumn<bool>("portable");    // executable folder holds Config.ini
        QTest::addColumn<QString>("expected"); // "home", "env", "exe" or "user"
        QTest::newRow("--home wins") << u"h"_s << u"e"_s << true << u"home"_s;
        QTest::newRow("then QUILLON_HOME") << QString() << u"e"_s << true << u"env"_s;
        // With neither home nor environment set, a Config.ini in the executable folder makes that
        // folder the base; without it the per-user folder follows.
        QTest::newRow("portable install") << QString() << QString() << true << u"exe"_s;
        QTest::newRow("per-user data") << QString() << QString() << false << u"user"_s;
        QTest::newRow("blank values do not count") << u"  "_s << u" "_s << false << u"user"_s;
    }
    void resolvesBaseDir()
    {
        QFETCH(QString, home);
        QFETCH(QString, env);
        QFETCH(bool, portable);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        const QString exe = dir.filePath(u"bin"_s);
        QDir().mkpath(exe);
        if (portable)
            touch(exe + u"/Config.ini"_s);
        const QHash<QString, QString> folders = {{u"home"_s, dir.filePath(u"h"_s)},
                                                 {u"env"_s, dir.filePath(u"e"_s)},
                                                 {u"exe"_s, exe},
                                                 {u"user"_s, dir.filePath(u"user"_s)}};
        config::BaseDirChoice choice;
        // A blank row value is passed on as it is, so two spaces stay two spaces and
        // resolveBaseDir must treat them as unset. A non-blank value is swapped for a real folder.
        // Example: the row "blank values do not count" gives home "  " and environment " ". There
        // is no Config.ini, so the per-user folder is expected.
        choice.home = home.trimmed().isEmpty() ? home : folders.value(u"home"_s);
        choice.environment = env.trimmed().isEmpty() ? env : folders.value(u"env"_s);
        choice.executableDir = exe;
        choice.userDataDir = folders.value(u"user"_s);
        QCOMPARE(config::resolveBaseDir(choice), folders.value(expected));
    }

    void cleansTemporaryFiles()
    {
        QTemporaryDir base;
        const QString temp = common::tempNrvDir(base.path());
        touch(temp + u"/Sql/frmDtmDados.qryPesquisa.sql"_s);
        touch(temp + u"/Sql/_Query1.sql"_s);
        touch(temp + u"/Log Teste.txt"_s);
        touch(temp + u"/sub/guardado.txt"_s); // folders and what they hold stay
        QStringList said;
        QList<qint64> steps;
        auto removed
            = config::LimparPastasTemporarias(base.path(),
                                              {.log =
                                                   [&](const QString &line) { said.append(line); },
                                               .step = [&](qint64 done,
                                                           qint64) { steps.append(done); }});
        QVERIFY_RESULT(removed);
        // Four files were made but only three go: the one inside "sub" stays because folders and
        // their contents are left alone.
        QCOMPARE(*removed, 3);
        QCOMPARE(said,
                 (QStringList{u"Deletando Temp_Nrv\\Sql\\*.*"_s, u"Deletando Temp_Nrv\\*.*"_s}));
        // Each folder restarts its count. The two files of Sql give 1 and 2, then the single file
        // directly in Temp_Nrv gives 1. The total argument of the step sink is ignored here.
        QCOMPARE(steps, (QList<qint64>{1, 2, 1}));
        QVERIFY(QDir(temp + u"/Sql"_s).isEmpty());
        QVERIFY(QFile::exists(temp + u"/sub/guardado.txt"_s));

        // Nothing there: nothing to do.
        QTemporaryDir empty;
        // Called with no sinks on a base that has no Temp_Nrv folder: the result is success with
        // zero, not an error.
        auto none = config::LimparPastasTemporarias(empty.path());
        QVERIFY_RESULT(none);
        QCOMPARE(*none, 0);
    }
};

QTEST_GUILESS_MAIN(tst_StartupFiles)
#include "tst_startupfiles.moc"
