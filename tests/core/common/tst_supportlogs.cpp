/*
 * Tests the support logs: the activity log file that listens to a Logger, the test log and error
 * log kept under a Temp_Nrv folder, and the headless message sink that writes dialog text to the
 * activity log instead of showing it. A FakeClock pins the time to FIXED, so file names and line
 * stamps are predictable. Each test works in its own QTemporaryDir, so nothing outlives it. Logger
 * lines reach the file only after listenTo, so each test connects the file before writing.
 */
#include "common/activitylog.h"
#include "common/logger.h"
#include "common/messages.h"
#include "common/supportlogs.h"
#include "support/fakeclock.h"
#include "support/testutil.h"

#include <QDateTime>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

using testsupport::readAll;

// All expected stamps come from this moment. The activity log writes day/month/year with seconds,
// while the error log drops the seconds.
const QDateTime FIXED(QDate(2015, 3, 5), QTime(14, 7, 9));

} // namespace

class tst_SupportLogs final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // An empty part names the file after the day. Any other part is used as given, with
    // backslashes and slashes turned into underscores, so "..\\../etc" still names a file inside
    // Logs.
    void activityLogFileAndLines_data()
    {
        QTest::addColumn<QString>("part");
        QTest::addColumn<QString>("fileName");
        QTest::newRow("day") << QString() << u"LogQuillon.exe_2015-03-05.txt"_s;
        QTest::newRow("named part")
            << u"DiferencaDeEmpresa"_s << u"LogQuillon.exe_DiferencaDeEmpresa.txt"_s;
        QTest::newRow("first backslash becomes underscore")
            << u"NÃO SINCRONIZADOS-2015-03-05\\x"_s
            << u"LogQuillon.exe_NÃO SINCRONIZADOS-2015-03-05_x.txt"_s;
        QTest::newRow("no folder escapes Logs")
            << u"..\\../etc"_s << u"LogQuillon.exe_.._.._etc.txt"_s;
    }
    void activityLogFileAndLines()
    {
        QFETCH(QString, part);
        QFETCH(QString, fileName);
        QTemporaryDir dir;
        const testsupport::FakeClock clock(FIXED);
        common::Logger log(clock);
        const common::ActivityLogFile file(dir.path(), u"Quillon.exe"_s);
        file.listenTo(log);
        // The spy must be attached before the writes, or it would miss the two emitted lines.
        QSignalSpy lines(&log, &common::Logger::logged);
        log.GravarLog(u"Sistema Iniciado"_s, part);
        log.GravarLog(u"Segunda linha"_s, part);
        // Files go into a Logs subfolder of the given directory, and every written line ends in
        // CRLF.
        const QString path = dir.path() + u"/Logs/"_s + fileName;
        QCOMPARE(file.fileFor(part, FIXED.date()), path);
        QCOMPARE(readAll(path),
                 QByteArray("05/03/2015 14:07:09 : Sistema Iniciado\r\n"
                            "05/03/2015 14:07:09 : Segunda linha\r\n"));
        // Every listener hears each line once, as the screen shows it.
        QCOMPARE(lines.size(), 2);
        // The signal's first argument carries a LogLine whose text is the line as written, without
        // its CRLF.
        QCOMPARE(lines.at(0).at(0).value<common::LogLine>().text(),
                 u"05/03/2015 14:07:09 : Sistema Iniciado"_s);
    }

    void testLogAppendsWholeText()
    {
        QTemporaryDir dir;
        common::TestLog log(dir.path());
        // The test log writes the text whole, keeping the "@S" marker instead of splitting at it.
        log.GravarLogTeste(u"Erro grave@SFaça isto"_s);
        log.GravarLogTeste(u"Outra"_s);
        QCOMPARE(log.path(), dir.path() + u"/Temp_Nrv/Log Teste.txt"_s);
        QCOMPARE(QString::fromUtf8(readAll(log.path())), u"Erro grave@SFaça isto\r\nOutra\r\n"_s);
        // The Temp_Nrv folder created for the log must not be readable by group or others.
        QCOMPARE(QFile::permissions(dir.path() + u"/Temp_Nrv"_s)
                     & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
                 QFileDevice::Permissions());
    }

    void errorLogLine()
    {
        // formatLine turns each CRLF pair and each lone CR into " / " and ends the entry with a
        // full stop. The stamp carries minutes but no seconds.
        QCOMPARE(common::ErrorLog::formatLine(FIXED,
                                              u"EIBInterBaseError"_s,
                                              u"Falhou\r\nna linha 3\rcoluna 2"_s),
                 u"05/03/2015 14:07 - EIBInterBaseError: Falhou / na linha 3 / coluna 2."_s);
    }

    // With no source set, the default name is used. With a source, only the last path component of
    // the configured value is kept, whether it is separated by backslashes or slashes. An empty
    // result or ".." falls back to the default name.
    void errorLogNameFromConfiguration_data()
    {
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QString>("configured");
        QTest::addColumn<QString>("fileName");
        QTest::newRow("no database") << false << QString() << u"Log Norvane.txt"_s;
        QTest::newRow("Windows path: its file name, in Temp_Nrv")
            << true << u"C:\\Temp_Nrv\\Erros ERP.txt"_s << u"Erros ERP.txt"_s;
        QTest::newRow("escaping path keeps only the name")
            << true << u"../../etc/passwd"_s << u"passwd"_s;
        QTest::newRow("no name left") << true << u"C:\\Temp\\"_s << u"Log Norvane.txt"_s;
        QTest::newRow("dots") << true << u".."_s << u"Log Norvane.txt"_s;
    }
    void errorLogNameFromConfiguration()
    {
        QFETCH(bool, connected);
        QFETCH(QString, configured);
        QFETCH(QString, fileName);
        QTemporaryDir dir;
        common::ErrorLog log(dir.path());
        // The lambda captures configured by value, so it stays valid after this test's locals go
        // away.
        if (connected)
            log.setSource({.fileName = [=]() -> std::optional<QString> { return configured; }});
        QCOMPARE(log.path(), dir.path() + u"/Temp_Nrv/"_s + fileName);
    }

    void errorLogIsTrimmedFromTheTop()
    {
        QTemporaryDir dir;
        const testsupport::FakeClock clock(FIXED);
        common::ErrorLog log(dir.path(), clock);
        // The limit is 100 KB and there is no server time, so the fake clock supplies the stamp.
        log.setSource({.limitKb = []() -> std::optional<int> { return 100; },
                       .serverTime = []() -> std::optional<QDateTime> { return std::nullopt; }});
        // 150 KB of numbered 100-byte lines.
        QByteArray big;
        // Each line is a six-digit zero-padded number, a space, 91 'x' and CRLF: 6 + 1 + 91 + 2 =
        // 100 bytes. 1536 lines make 153600 bytes, which is 150 * 1024.
        for (int i = 0; i < 1536; ++i)
            big += QByteArray::number(i).rightJustified(6, '0') + ' ' + QByteArray(91, 'x')
                   + "\r\n";
        QCOMPARE(big.size(), 150 * 1024);
        QVERIFY(QDir().mkpath(dir.path() + u"/Temp_Nrv"_s));
        QCOMPARE(readAll(testsupport::writeFile(log.path(), big)), big);

        // Writing over the limit drops lines from the top until the file fits. The checks require
        // at most 100 KB and less than one 100-byte line below it, so no line was cut in half.
        // They also require the new entry last, the kept old text to be an exact tail of the
        // original, and the first numbered line gone.
        QVERIFY_RESULT(log.write(u"Exception"_s, u"novo erro"_s));
        const QByteArray after = readAll(log.path());
        QVERIFY(after.size() <= 100 * 1024);
        QVERIFY(after.size() > 100 * 1024 - 100); // only whole oldest lines went
        QVERIFY(after.endsWith("05/03/2015 14:07 - Exception: novo erro.\r\n"));
        QVERIFY(big.endsWith(after.first(after.indexOf("05/03/2015"))));
        QVERIFY(!after.startsWith("000000"));
    }

    void errorLogPrefersServerTimeAndAppendsUnderLimit()
    {
        QTemporaryDir dir;
        common::ErrorLog log(dir.path());
        // A server time, when the source gives one, is used instead of the local clock. Below the
        // limit, entries are simply appended in order.
        log.setSource({.serverTime = []() -> std::optional<QDateTime> {
            return QDateTime(QDate(2020, 1, 2), QTime(3, 4, 59));
        }});
        QVERIFY_RESULT(log.write(u"Exception"_s, u"um"_s));
        QVERIFY_RESULT(log.write(u"Exception"_s, u"dois"_s));
        QCOMPARE(readAll(log.path()),
                 QByteArray("02/01/2020 03:04 - Exception: um.\r\n"
                            "02/01/2020 03:04 - Exception: dois.\r\n"));
    }

    void RegistrarErroFollowsSemMensagens()
    {
        QTemporaryDir dir;
        common::TestLog testLog(dir.path());
        common::ErrorLog errorLog(dir.path());
        // With the flag true, the text reaches the test log as the bare message; with it false, it
        // ends the error log as a formatted entry.
        common::RegistrarErro(testLog, errorLog, true, u"Exception"_s, u"para o teste"_s);
        common::RegistrarErro(testLog, errorLog, false, u"Exception"_s, u"para o erro"_s);
        QCOMPARE(readAll(testLog.path()), QByteArray("para o teste\r\n"));
        QVERIFY(readAll(errorLog.path()).endsWith("Exception: para o erro.\r\n"));
    }

    void headlessMessagesLogAndAnswerSafely()
    {
        QTemporaryDir dir;
        const testsupport::FakeClock clock(FIXED);
        common::Logger log(clock);
        const common::ActivityLogFile file(dir.path(), u"quillon"_s);
        file.listenTo(log);
        common::HeadlessMessages messages(log);
        // Each message gets a prefix in the activity log: a CR inside the text becomes a space and
        // "@S" becomes " - ". The "EAbort: Operation aborted" message writes no line at all, since
        // the question is the file's second line.
        messages.MensagemErro(u"Falhou\rde novo@SChame o suporte"_s);
        messages.MensagemErro(u"EAbort: Operation aborted"_s);
        // A question without a default answers false, and both the question and its automatic
        // answer are logged.
        QVERIFY(!messages.MensagemPergunta(u"Apagar?"_s));
        QVERIFY(messages.MensagemPergunta(u"Continuar?"_s, true));
        messages.MensagemInformacao(u"Pronto"_s);
        QCOMPARE(QString::fromUtf8(readAll(file.fileFor({}, FIXED.date()))),
                 u"05/03/2015 14:07:09 : Mensagem de Erro: Falhou de novo - Chame o suporte\r\n"
                 "05/03/2015 14:07:09 : Pergunta ao Usuário: Apagar? - Resposta automática: Não\r\n"
                 "05/03/2015 14:07:09 : Pergunta ao Usuário: Continuar? - Resposta automática: "
                 "Sim\r\n"
                 "05/03/2015 14:07:09 : Mensagem de Informação: Pronto\r\n"_s);
    }
};

QTEST_GUILESS_MAIN(tst_SupportLogs)
#include "tst_supportlogs.moc"
