/*
 * Qt Test cases for the script helpers in db, none of which open a database. They cover splitting
 * a script text on ";;", padding a text to a width, and classifying a statement by its leading
 * keyword after comments. They also read XML script files (attributes, entities, encodings, broken
 * or out-of-order files) and check file and directory permissions before a script is accepted.
 * Each test writes its input through write() into the one temporary directory the class holds,
 * calls the db function and compares the result. Data-driven tests pair a _data slot that adds
 * rows with the slot of the same name that fetches them.
 */
#include "common/cp1252.h"
#include "db/ddlcheck.h"
#include "db/schema.h"
#include "db/scriptfiles.h"
#include "support/testutil.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

// The script files and texts, without a database.
class tst_ScriptFiles final : public QObject
{
    Q_OBJECT

private:
    // One temporary directory for the whole test object: every file from write() lands here, so
    // tests that reuse a file name share its path. untrustedScriptsAreRefused also changes this
    // directory's permissions.
    QTemporaryDir m_dir;

    // Returns the path that testsupport::writeFile reports for name inside m_dir; callers hand
    // that path straight to the reader under test.
    QString write(const QString &name, const QByteArray &content)
    {
        return testsupport::writeFile(m_dir.filePath(name), content);
    }

private Q_SLOTS:
    void dividirTexto_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("keepEmpty");
        QTest::addColumn<QStringList>("pieces");
        // The separator is the two characters ";;", so "a;;b;;c" gives three pieces with nothing
        // trimmed away.
        QTest::newRow("statements") << u"a;;b;;c"_s << false << QStringList{u"a"_s, u"b"_s, u"c"_s};
        // Splitting gives "a", " ", "\n", "b" and a trailing empty piece; with keepEmpty false the
        // blank and whitespace-only ones are dropped, leaving two.
        QTest::newRow("blank pieces dropped")
            << u"a;; ;;\n;;b;;"_s << false << QStringList{u"a"_s, u"b"_s};
        // With keepEmpty true the empty piece between the two adjacent separators stays in its
        // place, between "a" and "b".
        QTest::newRow("blank pieces kept")
            << u"a;;;;b"_s << true << QStringList{u"a"_s, QString(), u"b"_s};
        QTest::newRow("no separator") << u"select 1"_s << false << QStringList{u"select 1"_s};
        // Empty text yields no pieces at all, not one empty piece.
        QTest::newRow("empty") << QString() << false << QStringList();
        // A lone ";" inside a statement is not a separator.
        QTest::newRow("single semicolons stay")
            << u"execute block as begin x; end;;y"_s << false
            << QStringList{u"execute block as begin x; end"_s, u"y"_s};
    }
    void dividirTexto()
    {
        QFETCH(QString, text);
        QFETCH(bool, keepEmpty);
        QFETCH(QStringList, pieces);
        QCOMPARE(db::DividirTexto(text, u";;"_s, keepEmpty), pieces);
    }

    // Mode "E" puts the padding on the left with the default space. Mode "D" with '0' puts it on
    // the right. Mode "C" splits it: "ab" at width 5 needs 3 fill characters, one before and two
    // after. A text already longer than the width comes back uncut.
    void completarTexto()
    {
        QCOMPARE(db::CompletarTexto(u"7"_s, 4, u"E"_s), u"   7"_s);
        QCOMPARE(db::CompletarTexto(u"7"_s, 4, u"D"_s, u'0'), u"7000"_s);
        QCOMPARE(db::CompletarTexto(u"ab"_s, 5, u"C"_s, u'*'), u"*ab**"_s);
        QCOMPARE(db::CompletarTexto(u"12345"_s, 4, u"E"_s), u"12345"_s);
    }

    void statementKinds_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<int>("kind");
        // The kinds travel as int because the data column is typed int; the enum is cast on both
        // sides.
        const int ddl = int(db::StatementKind::Ddl);
        const int data = int(db::StatementKind::Data);
        QTest::newRow("create") << u"  create table x (a integer)"_s << ddl;
        // A block comment and a line comment before the keyword are skipped, and the keyword is
        // matched regardless of case.
        QTest::newRow("alter after comment")
            << u"/* v2 */ -- x\nALTER TABLE X ADD B INTEGER"_s << ddl;
        // SET GENERATOR counts as Ddl although it does not start with CREATE or ALTER.
        QTest::newRow("set generator") << u"SET GENERATOR G TO 5"_s << ddl;
        QTest::newRow("insert") << u"insert into x values (1)"_s << data;
        QTest::newRow("update or insert") << u"UPDATE OR INSERT INTO X (A) VALUES (1)"_s << data;
        // EXECUTE BLOCK and UPDATE OR INSERT are both classed as Data, like a plain INSERT.
        QTest::newRow("execute block") << u"EXECUTE BLOCK AS BEGIN END"_s << data;
        QTest::newRow("select") << u"select 1 from rdb$database"_s << int(db::StatementKind::Query);
        // Text holding only comments and whitespace is Empty, not Data.
        QTest::newRow("only a comment")
            << u"  -- nada\n /* nada */ "_s << int(db::StatementKind::Empty);
        // A double-quoted "CREATE" is an identifier, so the statement is classed as Data rather
        // than Ddl.
        QTest::newRow("quoted word is no keyword") << u"\"CREATE\""_s << data;
    }
    void statementKinds()
    {
        QFETCH(QString, sql);
        QFETCH(int, kind);
        QCOMPARE(int(db::statementKind(sql)), kind);
    }

    void readsItemsInOrder()
    {
        // Two items under arbitrary element names. The first has every attribute, UTF-8 text and
        // an escaped &lt;. The second has an ID padded with spaces, Ativo 0 and a CDATA body.
        const QString path
            = write(u"NrvScript.xml"_s,
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<Raiz>\n"
                    "  <Qualquer ID=\"1\" Tipo=\"DSQL\" Ativo=\"1\" Descricao=\"Ação\">"
                    "create table a (x integer);;insert into a values (1 &lt; 2)"
                    "</Qualquer>\n"
                    "  <Outro ID=\" 5 \" Ativo=\"0\"><![CDATA[select 1]]></Outro>\n"
                    "</Raiz>\n");
        auto script = db::readXmlScript(path);
        QVERIFY_RESULT(script);
        QVERIFY(script->problem.isEmpty());
        QCOMPARE(script->items.size(), 2);
        const db::ScriptItem &first = script->items.at(0);
        QCOMPARE(first.id, 1);
        QCOMPARE(first.tipo, u"DSQL"_s);
        QVERIFY(first.ativo);
        QCOMPARE(first.descricao, u"Ação"_s);
        // The &lt; entity comes back as "<", and ";;" is left in the text: splitting into
        // statements is not the reader's job.
        QCOMPARE(first.script, u"create table a (x integer);;insert into a values (1 < 2)"_s);
        // The ID " 5 " is read as 5 despite the surrounding spaces.
        QCOMPARE(script->items.at(1).id, 5);
        // An item with Ativo "0" is still returned, only marked inactive.
        QVERIFY(!script->items.at(1).ativo);
        QCOMPARE(script->items.at(1).script, u"select 1"_s);
        // lastXmlScriptId gives 5, the ID of the final item in the file.
        QCOMPARE(*db::lastXmlScriptId(path), 5);
    }

    void readsWindows1252Scripts()
    {
        // The declaration names windows-1252 and the Descricao bytes come from common::toCp1252,
        // so "ã" is one byte in the file rather than two UTF-8 bytes.
        const QByteArray text = "<?xml version=\"1.0\" encoding=\"windows-1252\"?><r>"
                                "<i ID=\"1\" Ativo=\"1\" Descricao=\""
                                + common::toCp1252(u"Inclusão"_s) + "\">x</i></r>";
        auto script = db::readXmlScript(write(u"cp1252.xml"_s, text));
        QVERIFY_RESULT(script);
        QCOMPARE(script->items.value(0).descricao, u"Inclusão"_s);
        // A plain .sql file with no declaration, written in CP1252, still reads back as the same
        // text.
        auto sql = db::readScriptText(
            write(u"SQLScript.sql"_s, common::toCp1252(u"update x set nome = 'São Paulo'"_s)));
        QVERIFY_RESULT(sql);
        QCOMPARE(*sql, u"update x set nome = 'São Paulo'"_s);
    }

    void brokenXmlScripts_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("itemsKept"); // -1: the file is refused whole
        QTest::addColumn<QString>("reason");
        QTest::newRow("not closed")
            << QByteArray("<r><i ID=\"1\" Ativo=\"1\">x</i>") << -1 << u"corrompido"_s;
        // The length 14 is given so the QByteArray keeps every byte after the leading NUL instead
        // of stopping at it.
        QTest::newRow("garbage") << QByteArray("\x00\x01 não é xml", 14) << -1 << u"corrompido"_s;
        // A DTD declaring nested entities is refused with a reason naming DTD, so &b; is never
        // expanded.
        QTest::newRow("entity bomb") << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY a "
                                                   "\"aaaa\"><!ENTITY b \"&a;&a;&a;\">]>"
                                                   "<r><i ID=\"1\" Ativo=\"1\">&b;</i></r>")
                                     << -1 << u"DTD"_s;
        // Reading stops at the item whose ID is not a number: only item 1 is kept, item 3 is
        // dropped with it, and the problem says "sem ID".
        QTest::newRow("ID not a number")
            << QByteArray("<r><i ID=\"1\" Ativo=\"1\">a</i><i ID=\"dois\" Ativo=\"1\">b</i>"
                          "<i ID=\"3\" Ativo=\"1\">c</i></r>")
            << 1 << u"sem ID"_s;
        // IDs must rise: 4 after 7 ends the read, keeping items 1 and 7 and reporting "fora de
        // ordem".
        QTest::newRow("out of order")
            << QByteArray("<r><i ID=\"1\" Ativo=\"1\">a</i><i ID=\"7\" Ativo=\"1\">b</i>"
                          "<i ID=\"4\" Ativo=\"1\">c</i></r>")
            << 2 << u"fora de ordem"_s;
    }
    void brokenXmlScripts()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, itemsKept);
        QFETCH(QString, reason);
        auto script = db::readXmlScript(write(u"broken.xml"_s, content));
        // Refused files give a failed result whose error names the file as well as the reason.
        if (itemsKept < 0) {
            QVERIFY(!script);
            QVERIFY2(script.error().contains(reason), qPrintable(script.error()));
            QVERIFY(script.error().contains(u"broken.xml"_s));
            return;
        }
        // Partial reads succeed: the items before the fault are kept and the reason goes into
        // problem instead of the error.
        QVERIFY_RESULT(script);
        QCOMPARE(script->items.size(), itemsKept);
        QVERIFY2(script->problem.contains(reason), qPrintable(script->problem));
    }

    void shippedHistoryReadsBack()
    {
        // The generated file is what the update reads: the same items, in order.
        const QString path = write(u"NrvScript.xml"_s, db::schemaHistoryXml());
        auto script = db::readXmlScript(path);
        QVERIFY_RESULT(script);
        QVERIFY(script->problem.isEmpty());
        const QList<db::ScriptItem> history = db::schemaHistory();
        QCOMPARE(script->items.size(), history.size());
        for (qsizetype i = 0; i < history.size(); ++i) {
            QCOMPARE(script->items.at(i).id, history.at(i).id);
            // The reader's text is trimmed before comparing, since whitespace from the XML layout
            // may surround the script body.
            QCOMPARE(script->items.at(i).script.trimmed(), history.at(i).script);
            QVERIFY(script->items.at(i).ativo);
        }
        // The history ends at the current schema version, so the generated file always brings a
        // database up to date.
        QCOMPARE(history.last().id, db::schemaVersion());
    }

    void untrustedScriptsAreRefused()
    {
        const QString path = write(u"SQLScript.sql"_s, "select 1 from rdb$database");
        // The directory is made owner-only first, so the file's own bits are the only thing the
        // next two checks vary.
        QFile::setPermissions(m_dir.path(),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                  | QFileDevice::ExeOwner);
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        // A file only its owner can read and write is accepted.
        QVERIFY_RESULT(db::checkScriptFileTrusted(path));
        // Adding write for others makes the file refused, with a message saying other users can
        // change it.
        QFile::setPermissions(path,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                  | QFileDevice::WriteOther);
        auto refused = db::checkScriptFileTrusted(path);
        QVERIFY(!refused);
        QVERIFY(refused.error().contains(u"outros usuários podem alterá-lo"_s));
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        // With the file back to owner-only, a group-writable directory alone is enough to refuse
        // it, so the check covers the containing directory too.
        QFile::setPermissions(m_dir.path(),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                  | QFileDevice::ExeOwner | QFileDevice::WriteGroup
                                  | QFileDevice::ExeGroup);
        QVERIFY(!db::checkScriptFileTrusted(path));
        // Ends with the directory owner-only, as set at the start of this test.
        QFile::setPermissions(m_dir.path(),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                  | QFileDevice::ExeOwner);
    }
};

// QTEST_GUILESS_MAIN builds a main that runs every private slot in declaration order without a GUI
// application.
QTEST_GUILESS_MAIN(tst_ScriptFiles)
#include "tst_scriptfiles.moc"
