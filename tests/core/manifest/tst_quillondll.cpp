/*
 * Checks that the download library loads from a file path and that its calls reach the scripted
 * double. initTestCase exports the script and call-log paths through the environment. Each test
 * writes a script line of a key, a tab and the answer, calls through the loaded library, then
 * compares the result, the message, any written file and the logged call lines. The tests also
 * cover a Windows-style file name standing for the shared library in the same folder, paths that
 * are missing, not a library or empty, a library lacking the message function, and taking a link
 * out of a message.
 */
#include "common/atomicfile.h"
#include "manifest/quillondll.h"
#include "support/testutil.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using manifest::QuillonDll;

// The captcha library loaded from its file as the program loads it, with the scripted stand-in:
// each answer the downloads react to, and every way the library can be missing or broken.
class tst_QuillonDll final : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    // Writes the lines to the one script path exported in initTestCase and returns that path, so
    // every test that downloads must write its own script before calling.
    QString script(const QByteArray &lines)
    {
        const QString path = m_dir.filePath(u"script.txt"_s);
        testsupport::writeFile(path, lines);
        return path;
    }
    // Splits the log into one entry per non-empty line; SkipEmptyParts drops the empty piece after
    // the final newline, so the last entry is the last call.
    QStringList calls() const
    {
        return QString::fromUtf8(testsupport::readAll(m_dir.filePath(u"calls.txt"_s)))
            .split(u'\n', Qt::SkipEmptyParts);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Set once, before any library is loaded, so every library this case loads reads the same
        // script and writes the same log.
        qputenv("QUILLON_BRIVEX_SCRIPT", QFile::encodeName(m_dir.filePath(u"script.txt"_s)));
        qputenv("QUILLON_BRIVEX_LOG", QFile::encodeName(m_dir.filePath(u"calls.txt"_s)));
    }
    // Runs before each test function and each data row, so calls() only holds what the current run
    // logged; settingsCalls compares the whole list and relies on this.
    void init() { QFile::remove(m_dir.filePath(u"calls.txt"_s)); }

    // Each row gives whether the certificate path is used, the answer written after the key, the
    // expected result, the expected message and whether the target file must exist.
    void answers_data()
    {
        QTest::addColumn<bool>("comCertificado");
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("written");
        // A 600-character message is compared whole with what comes back, so any cutting of long
        // messages fails the row.
        const QString longText = QString(600, u'x');
        // %SOURCE% is replaced in answers() with the real path of fonte.xml, whose bytes must then
        // appear at the target.
        QTest::newRow("success with a file")
            << true << QByteArray("ok\t%SOURCE%\tDownload realizado") << true
            << u"Download realizado"_s << true;
        QTest::newRow("false with a long message")
            << false << "falha\t" + longText.toUtf8() << false << longText << false;
        QTest::newRow("link between URL marks")
            << true << QByteArray("falha\tUse o link <URL>https://sefaz.example/x?c=1<URL> agora")
            << false << u"Use o link <URL>https://sefaz.example/x?c=1<URL> agora"_s << false;
        // "cancelar" as the answer must come back as the message "CANCELAR" with a false result
        // and no file.
        QTest::newRow("cancelled captcha")
            << true << QByteArray("cancelar") << false << u"CANCELAR"_s << false;
    }
    void answers()
    {
        QFETCH(bool, comCertificado);
        QFETCH(QByteArray, line);
        QFETCH(bool, result);
        QFETCH(QString, message);
        QFETCH(bool, written);
        // A fixed key of 44 identical digits; the script line is this key, a tab, then the row's
        // answer.
        const QString key = QString(44, u'3');
        const QString source = testsupport::writeFile(m_dir.filePath(u"fonte.xml"_s),
                                                      "<nfeProc>bytes</nfeProc>\r\n");
        line.replace("%SOURCE%", QFile::encodeName(source));
        script(key.toLatin1() + '\t' + line + '\n');
        // The target is named after the data tag, so each row checks its own file and a file left
        // by an earlier row cannot make `written` pass.
        const QString target = m_dir.filePath(
            u"destino/"_s + QString::fromLatin1(QTest::currentDataTag()) + u".xml"_s);
        QVERIFY(QDir().mkpath(QFileInfo(target).path()));

        auto library = QuillonDll::carregar(QStringLiteral(QUILLON_BRIVEX_DOUBLE));
        QVERIFY_RESULT(library);
        // The certificate is set only on the certificate path, and the expected log line ends with
        // its value.
        if (comCertificado)
            QVERIFY_RESULT((*library)->SetCertificadoDigital(u"1A2B3C"_s));
        const auto done = comCertificado ? (*library)->BrivexComCertAuto(key, target, 2)
                                         : (*library)->BrivexSemCertAuto(key, target, 0);
        QVERIFY_RESULT(done);
        QCOMPARE(*done, result);
        const auto said = (*library)->Msg();
        QVERIFY_RESULT(said);
        QCOMPARE(*said, message);
        // Checked both ways: a file written on failure fails the row just as a file missing on
        // success does.
        QCOMPARE(QFileInfo::exists(target), written);
        if (written)
            QCOMPARE(testsupport::readAll(target), testsupport::readAll(source));

        // Only the last log entry is compared, leaving any earlier entries of this row unchecked;
        // the numbers in the middle are fixed values the log must carry.
        const QStringList log = calls();
        const QString expected = (comCertificado ? u"BrivexComCertAuto\t"_s
                                                 : u"BrivexSemCertAuto\t"_s)
                                 + key + u'\t' + target + u"\t3\t1\t"_s
                                 + (comCertificado ? u"2\t1A2B3C"_s : u"0"_s);
        QCOMPARE(log.last(), expected);
    }

    // The three calls must be the whole log, in order; the second proxy call, with empty texts and
    // port 0, must still be logged with empty fields. The last proxy argument appears in the
    // expected lines as a number (7, then 0), not as its text.
    void settingsCalls()
    {
        auto library = QuillonDll::carregar(QStringLiteral(QUILLON_BRIVEX_DOUBLE));
        QVERIFY_RESULT(library);
        QVERIFY_RESULT((*library)->Https(true));
        QVERIFY_RESULT((*library)->Proxy(u"proxy.local"_s, 3128, u"joão"_s, u"segredo"_s));
        QVERIFY_RESULT((*library)->Proxy({}, 0, {}, {}));
        QCOMPARE(calls(),
                 (QStringList{u"Https\t1"_s,
                              u"Proxy\tproxy.local\t3128\tjoão\t7"_s,
                              u"Proxy\t\t0\t\t0"_s}));
    }

    void windowsNameStandsForOurLibrary()
    {
        // The settings of Windows installations name "Brivex.dll"; on Linux the same folder holds
        // our "libbrivex.so".
        const QString folder = QFileInfo(QStringLiteral(QUILLON_BRIVEX_DOUBLE)).path();
        // The Windows-style name need not exist: path() must report the shared library of the same
        // folder.
        auto library = QuillonDll::carregar(folder + u"/Brivex.dll"_s);
        QVERIFY_RESULT(library);
        QCOMPARE((*library)->path(), folder + u"/libbrivex.so"_s);
    }

    // The file is relative to the temporary folder, and an empty one means no path at all; only
    // the start of the error is fixed, so startsWith is used.
    void missingOrBrokenLibrary_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("content"); // written to `file` when not empty
        QTest::addColumn<QString>("error");
        QTest::newRow("no file") << u"ausente/Brivex.dll"_s << QByteArray()
                                 << u"Não foi possivel encontrar a DLL. \""_s;
        QTest::newRow("not a library")
            << u"texto/libbrivex.so"_s << QByteArray("não sou uma biblioteca")
            << u"Erro ao tentar iniciar a DLL.\r"_s;
        QTest::newRow("empty setting")
            << QString() << QByteArray() << u"Não foi possivel encontrar a DLL."_s;
    }
    void missingOrBrokenLibrary()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, content);
        QFETCH(QString, error);
        // An empty file stays an empty path rather than the temporary folder itself, so the last
        // row hands carregar an empty string.
        const QString path = file.isEmpty() ? QString() : m_dir.filePath(file);
        // The "no file" row writes nothing, so neither the file nor its folder exists.
        if (!content.isEmpty())
            QVERIFY_RESULT(common::writeFileAtomic(path, content));
        const auto library = QuillonDll::carregar(path);
        QVERIFY(!library);
        QVERIFY2(library.error().startsWith(error), qPrintable(library.error()));
    }

    void missingFunction()
    {
        // A library without "Msg" still downloads; asking for the message names what is missing.
        const QString key = QString(44, u'4');
        script(key.toLatin1() + "\tfalha\tsem mensagem\n");
        auto library = QuillonDll::carregar(QStringLiteral(QUILLON_BRIVEX_INCOMPLETE));
        QVERIFY_RESULT(library);
        // Loading and downloading work without "Msg"; the scripted failure comes back as false,
        // and only Msg() fails, naming the absent function.
        const auto done = (*library)->BrivexSemCertAuto(key, m_dir.filePath(u"x.xml"_s), 1);
        QVERIFY_RESULT(done);
        QVERIFY(!*done);
        const auto message = (*library)->Msg();
        QVERIFY(!message);
        QVERIFY2(message.error().contains(u"Função \"Msg\" não encontrada"_s),
                 qPrintable(message.error()));
    }

    // Rows: the text between the first two <URL> marks is the link; with one mark or none the link
    // is empty.
    void linkInMessage_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("link");
        QTest::newRow("two marks") << u"a<URL>https://x/y<URL>b<URL>c"_s << u"https://x/y"_s;
        QTest::newRow("one mark") << u"a<URL>https://x/y"_s << QString();
        QTest::newRow("none") << u"Erro qualquer"_s << QString();
    }
    void linkInMessage()
    {
        QFETCH(QString, message);
        QFETCH(QString, link);
        QCOMPARE(manifest::linkDaMensagem(message), link);
    }
};

QTEST_GUILESS_MAIN(tst_QuillonDll)
#include "tst_quillondll.moc"
