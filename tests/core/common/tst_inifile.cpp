/*
 * Tests common::IniFile. load reads the file, detecting Windows-1252 or UTF-8, and value looks up
 * a section and key, ignoring case, with raw trimmed values. setValue rereads the file on disk and
 * changes or appends just one key. It keeps every other byte, the line breaks and the encoding,
 * and refuses to write over content it cannot parse. Files that are new, or that hold a secret,
 * are made owner-only. Tests share one temporary folder and mostly rewrite the same Config.ini.
 */
#include "common/inifile.h"
#include "support/testutil.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

class tst_IniFile final : public QObject
{
    Q_OBJECT

private:
    // Shared by every test; each one writes its own Config.ini over the last.
    QTemporaryDir m_dir;

private Q_SLOTS:
    void readsValuesRaw_data()
    {
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");
        QTest::newRow("case-insensitive section and key")
            << u"base"_s << u"CAMINHO"_s << u"C:\\Norvane\\DADOS.FDB"_s;
        QTest::newRow("commas stay") << u"Pasta"_s << u"Lista"_s << u"a,b, c"_s;
        QTest::newRow("server location with colon")
            << u"Outra"_s << u"Caminho"_s << u"srv/3050:C:\\x\\y.fdb"_s;
        QTest::newRow("value with equals sign") << u"Outra"_s << u"Expr"_s << u"a=b"_s;
        QTest::newRow("spaces around are trimmed") << u"Pasta"_s << u"Espacos"_s << u"v a l"_s;
        // The first of two Dup keys wins.
        QTest::newRow("first of duplicate keys") << u"Pasta"_s << u"Dup"_s << u"primeiro"_s;
        // "[outra]" repeats "[Outra]" when case is ignored, so only the first section is read and
        // Tarde is not found.
        QTest::newRow("only the first section counts") << u"Outra"_s << u"Tarde"_s << u""_s;
        QTest::newRow("empty value") << u"Pasta"_s << u"Vazio"_s << u""_s;
        // A missing section reads as an empty string, just like an empty value, so value alone
        // cannot tell them apart.
        QTest::newRow("missing section") << u"Nada"_s << u"X"_s << u""_s;
    }
    void readsValuesRaw()
    {
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        // The file is written afresh for each data row. The comment line, the colon in a server
        // path and a second "=" must all pass through as plain text.
        common::IniFile ini(testsupport::writeFile(m_dir.filePath(u"Config.ini"_s),
                                                   "; comentario\r\n"
                                                   "[Base]\r\n"
                                                   "Caminho=C:\\Norvane\\DADOS.FDB\r\n"
                                                   "[Pasta]\r\n"
                                                   "Lista=a,b, c\r\n"
                                                   "  Espacos =  v a l  \r\n"
                                                   "Dup=primeiro\r\n"
                                                   "Dup=segundo\r\n"
                                                   "Vazio=\r\n"
                                                   "[Outra]\r\n"
                                                   "Caminho=srv/3050:C:\\x\\y.fdb\r\n"
                                                   "Expr=a=b\r\n"
                                                   "[outra]\r\n"
                                                   "Tarde=sim\r\n"));
        QVERIFY_RESULT(ini.load());
        QCOMPARE(ini.value(section, key), expected);
    }

    void windows1252InputIsReadAndKept()
    {
        // "Configurações" and "São Paulo" as Notepad saves them in ANSI.
        const QByteArray ansi = "[Pasta]\r\nPasta=C:\\Configura\xE7\xF5"
                                "es\\S\xE3o Paulo\r\n";
        const QString path = testsupport::writeFile(m_dir.filePath(u"Config.ini"_s), ansi);
        common::IniFile ini(path);
        QVERIFY_RESULT(ini.load());
        // With no BOM and bytes that are not valid UTF-8, the file is taken as Windows-1252.
        QCOMPARE(ini.encoding(), common::TextEncoding::Windows1252);
        QCOMPARE(ini.value(u"Pasta"_s, u"Pasta"_s), u"C:\\Configurações\\São Paulo"_s);

        // The new key is written in the file's own encoding, one byte per accented letter.
        QVERIFY_RESULT(ini.setValue(u"Pasta"_s, u"Outra"_s, u"Ação"_s));
        const QByteArray saved = testsupport::readAll(path);
        QVERIFY2(saved.startsWith(ansi), saved.constData()); // untouched bytes stay Windows-1252
        QVERIFY(saved.contains("Outra=A\xE7\xE3o\r\n"));

        // A character Windows-1252 cannot hold turns the file into UTF-8 rather than losing it.
        QVERIFY_RESULT(ini.setValue(u"Pasta"_s, u"Outra"_s, u"€ ✓"_s));
        common::IniFile again(path);
        QVERIFY_RESULT(again.load());
        // After the switch, the old values must still decode, since the whole file was converted,
        // not just the new line.
        QCOMPARE(again.encoding(), common::TextEncoding::Utf8);
        QCOMPARE(again.value(u"Pasta"_s, u"Pasta"_s), u"C:\\Configurações\\São Paulo"_s);
        QCOMPARE(again.value(u"Pasta"_s, u"Outra"_s), u"€ ✓"_s);
    }

    // A BOM means UTF-8, here with LF-only lines; section and key still match whatever their case.
    void utf8WithBomIsRead()
    {
        common::IniFile ini(testsupport::writeFile(
            m_dir.filePath(u"Config.ini"_s),
            "\xEF\xBB\xBF[Base]\nCaminho=/dados/Cora\xC3\xA7\xC3\xA3o.fdb\n"));
        QVERIFY_RESULT(ini.load());
        QCOMPARE(ini.encoding(), common::TextEncoding::Utf8);
        QCOMPARE(ini.value(u"BASE"_s, u"caminho"_s), u"/dados/Coração.fdb"_s);
    }

    // Shows where setValue puts things. An existing key keeps its spelling, indent and spaces
    // around "=", and only its value changes. A new key in an existing section goes after that
    // section's last non-blank line, ahead of the blank line. A missing section is appended after
    // a blank line. Lines without "=" and "#" comments are kept as they are.
    void writesOneKeyInPlace()
    {
        const QByteArray original = "; mantido\r\n"
                                    "[Base]\r\n"
                                    "  CAMINHO = antigo\r\n"
                                    "linha estranha sem igual\r\n"
                                    "# outro comentario\r\n"
                                    "\r\n"
                                    "[FTP]\r\n"
                                    "SERVIDOR=ftp.exemplo\r\n";
        const QString path = testsupport::writeFile(m_dir.filePath(u"Config.ini"_s), original);
        common::IniFile ini(path);
        QVERIFY_RESULT(ini.load());

        QVERIFY_RESULT(ini.setValue(u"base"_s, u"Caminho"_s, u"D:\\novo\\banco.fdb"_s));
        QVERIFY_RESULT(ini.setValue(u"Base"_s, u"CaminhoMonitorado"_s, u"E:\\xml"_s));
        QVERIFY_RESULT(ini.setValue(u"ftp"_s, u"portaFTP"_s, u"21"_s));
        QVERIFY_RESULT(ini.setValue(u"Pasta"_s, u"Pasta"_s, u"a,b"_s));

        QCOMPARE(testsupport::readAll(path),
                 QByteArray("; mantido\r\n"
                            "[Base]\r\n"
                            "  CAMINHO = D:\\novo\\banco.fdb\r\n"
                            "linha estranha sem igual\r\n"
                            "# outro comentario\r\n"
                            "CaminhoMonitorado=E:\\xml\r\n"
                            "\r\n"
                            "[FTP]\r\n"
                            "SERVIDOR=ftp.exemplo\r\n"
                            "portaFTP=21\r\n"
                            "\r\n"
                            "[Pasta]\r\n"
                            "Pasta=a,b\r\n"));
    }

    // An LF-only file must not gain CR bytes when rewritten.
    void lfOnlyFileKeepsItsLineBreaks()
    {
        const QString path = testsupport::writeFile(m_dir.filePath(u"Config.ini"_s),
                                                    "[Base]\nCaminho=x\n");
        common::IniFile ini(path);
        QVERIFY_RESULT(ini.load());
        QVERIFY_RESULT(ini.setValue(u"Base"_s, u"Caminho"_s, u"y"_s));
        QCOMPARE(testsupport::readAll(path), QByteArray("[Base]\nCaminho=y\n"));
    }

    // A missing file loads as empty. The first setValue creates the "sub" folder and then the
    // file, readable by the owner alone.
    void newFileIsOwnerOnly()
    {
        const QString path = m_dir.filePath(u"sub/novo.ini"_s);
        common::IniFile ini(path);
        QVERIFY_RESULT(ini.load()); // missing: empty, fine
        QVERIFY(!ini.exists());
        QVERIFY_RESULT(ini.setValue(u"FTP"_s, u"FTP_SENHA"_s, u"segredo"_s));
        const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup
                            | QFileDevice::ReadOther | QFileDevice::WriteOther;
        QVERIFY(QFile::permissions(path) & QFileDevice::ReadOwner);
        QCOMPARE(QFile::permissions(path) & others, QFileDevice::Permissions());
        QVERIFY_RESULT(ini.setValue(u"FTP"_s, u"FTP_USER"_s, u"eu"_s)); // the rewrite keeps it so
        QCOMPARE(QFile::permissions(path) & others, QFileDevice::Permissions());
    }

    // The file is shared with other instances, the ERP and people with a text editor: a write
    // must change our one key in the file as it is now, not put back the copy we read earlier.
    void writeMergesIntoTheFileOnDisk()
    {
        const QString path = testsupport::writeFile(m_dir.filePath(u"Config.ini"_s),
                                                    "[Base]\r\n"
                                                    "Caminho=banco.fdb\r\n"
                                                    "[FTP]\r\n"
                                                    "SERVIDOR=antigo\r\n");
        common::IniFile ours(path);
        QVERIFY_RESULT(ours.load());

        // Meanwhile another instance changes a key and someone adds a section by hand.
        common::IniFile theirs(path);
        QVERIFY_RESULT(theirs.load());
        // The other instance writes first; then a line is appended by hand behind both instances'
        // backs.
        QVERIFY_RESULT(theirs.setValue(u"FTP"_s, u"SERVIDOR"_s, u"ftp.deles"_s));
        QFile file(path);
        QVERIFY(file.open(QIODevice::Append));
        file.write("[ERP]\r\nModulo=Fiscal\r\n");
        file.close();

        // Our write rereads the file, so their SERVIDOR and the appended ERP section survive.
        QVERIFY_RESULT(ours.setValue(u"Base"_s, u"Caminho"_s, u"outro.fdb"_s));
        QCOMPARE(testsupport::readAll(path),
                 QByteArray("[Base]\r\n"
                            "Caminho=outro.fdb\r\n"
                            "[FTP]\r\n"
                            "SERVIDOR=ftp.deles\r\n"
                            "[ERP]\r\n"
                            "Modulo=Fiscal\r\n"));
        // What we read afterwards is the merged file, not our stale copy.
        QCOMPARE(ours.value(u"FTP"_s, u"SERVIDOR"_s), u"ftp.deles"_s);
        QCOMPARE(ours.value(u"ERP"_s, u"Modulo"_s), u"Fiscal"_s);
    }

    // The file was damaged after our load. setValue must reread it, find it unreadable and leave
    // its bytes alone.
    void fileDamagedSinceLoadIsNotOverwritten()
    {
        const QString path = testsupport::writeFile(m_dir.filePath(u"Config.ini"_s),
                                                    "[Base]\r\nCaminho=x\r\n");
        common::IniFile ini(path);
        QVERIFY_RESULT(ini.load());
        // The explicit length keeps the bytes after the embedded zero.
        const QByteArray damaged("[Base]\0\x01garbage", 15);
        testsupport::writeFile(path, damaged);
        QVERIFY(!ini.setValue(u"Base"_s, u"Caminho"_s, u"y"_s));
        QCOMPARE(testsupport::readAll(path), damaged);
    }

    // A file written by older versions or by hand may be readable by everyone; once it holds a
    // password the next write makes it owner-only, as a new file is.
    void existingFileWithPasswordBecomesOwnerOnly_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("ownerOnly");
        QTest::newRow("password already there")
            << QByteArray("[FTP]\r\nFTP_SENHA=segredo\r\n") << true;
        QTest::newRow("proxy password") << QByteArray("[Proxy]\r\nPass=x\r\n") << true;
        // An empty secret does not count as a password.
        QTest::newRow("empty password") << QByteArray("[FTP]\r\nFTP_SENHA=\r\n") << false;
        QTest::newRow("no password") << QByteArray("[Base]\r\nCaminho=a\r\n") << false;
    }
    void existingFileWithPasswordBecomesOwnerOnly()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, ownerOnly);
        const QString path = testsupport::writeFile(m_dir.filePath(u"Config.ini"_s), content);
        const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup
                            | QFileDevice::ReadOther | QFileDevice::WriteOther;
        // Start readable by group and others, as an older or hand-made file may be.
        QVERIFY(QFile::setPermissions(path,
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                          | QFileDevice::ReadGroup | QFileDevice::ReadOther));
        common::IniFile ini(path);
        // The secret keys must be set before the write, which checks them against what the file
        // holds now.
        ini.setSecretKeys({{u"FTP"_s, u"FTP_SENHA"_s}, {u"Proxy"_s, u"Pass"_s}});
        QVERIFY_RESULT(ini.load());
        // This key is not secret, so only a non-empty secret already in the file tightens the
        // permissions.
        QVERIFY_RESULT(ini.setValue(u"Base"_s, u"CaminhoMonitorado"_s, u"b"_s));
        QCOMPARE((QFile::permissions(path) & others) == QFileDevice::Permissions(), ownerOnly);

        // Writing a password makes it owner-only whatever it held before.
        QVERIFY_RESULT(ini.setValue(u"ftp"_s, u"ftp_senha"_s, u"nova"_s));
        QCOMPARE(QFile::permissions(path) & others, QFileDevice::Permissions());
    }

    void damagedFileIsNeverOverwritten_data()
    {
        QTest::addColumn<bool>("binary");
        QTest::newRow("binary content") << true;
        QTest::newRow("unreadable") << false;
    }
    void damagedFileIsNeverOverwritten()
    {
        QFETCH(bool, binary);
        // The file either holds binary bytes (17, with an embedded zero) or is replaced by a
        // folder that cannot be read as a file.
        const QString path = binary
                                 ? testsupport::writeFile(m_dir.filePath(u"Config.ini"_s),
                                                          QByteArray("[Base]\0\x01\x02garbage", 17))
                                 : m_dir.filePath(u"pasta.ini"_s);
        if (!binary)
            QVERIFY(QDir().mkpath(path)); // a folder where the file should be
        const QByteArray before = binary ? testsupport::readAll(path) : QByteArray();
        common::IniFile ini(path);
        QVERIFY(!ini.load());
        // setValue refuses in both cases instead of writing a fresh file.
        QVERIFY(!ini.setValue(u"Base"_s, u"Caminho"_s, u"x"_s));
        if (binary)
            QCOMPARE(testsupport::readAll(path), before);
    }

    void valueWithLineBreakIsRefused()
    {
        common::IniFile ini(m_dir.filePath(u"quebra.ini"_s));
        // A line break in a value could start a new section. It is refused before anything is
        // written, so no file appears, even without a load.
        QVERIFY(!ini.setValue(u"Base"_s, u"Caminho"_s, u"a\r\n[Outra]"_s));
        QVERIFY(!ini.exists());
    }
};

QTEST_GUILESS_MAIN(tst_IniFile)
#include "tst_inifile.moc"
