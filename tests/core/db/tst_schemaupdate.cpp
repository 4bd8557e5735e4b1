/*
 * Runs the schema update db::AtualizarEsquema on real databases placed beside the test database,
 * with script files written into a temporary installation folder. Helpers write NrvScript.xml
 * items, run SQL files one statement at a time, fill and check sample data, and read what
 * TABMODIFICACOESNOBANCO records. options() supplies the report sinks and an unattended, no-wait
 * setup, and each test changes its own copy. The tests cover the shipped history, the repair of
 * missing schema, failing and corrupt scripts, the ExecutandoScript flag, locked tables, the
 * SQLScript files, the /SA and /SAT switches and db::alreadyApplied.
 */
#include "db/ddlcheck.h"
#include "db/helpers.h"
#include "db/schema.h"
#include "db/schemaupdate.h"
#include "support/testdatabase.h"
#include "support/testutil.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamWriter>

#include <memory>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

// A script item as the tests write them.
struct Item
{
    // Written as the ID attribute; the tests expect an applied item's id to appear as CODIGO in
    // TABMODIFICACOESNOBANCO.
    int id;
    // Statements are separated by ";;" and a newline, as every script below writes them.
    QString script;
    // Written as Ativo 0 when false; the tests expect such an item to be neither run nor recorded.
    bool ativo = true;
};

// Builds the NrvScript document: one Item element per entry, with ID, Ativo as 1 or 0, a Descricao
// made from the id, and the script as element text. The writer escapes the text, so quotes and
// angle brackets in SQL keep the XML valid.
QByteArray xmlScript(const QList<Item> &items)
{
    QByteArray out;
    QXmlStreamWriter writer(&out);
    writer.writeStartDocument();
    writer.writeStartElement(u"NrvScript"_s);
    for (const Item &item : items) {
        writer.writeStartElement(u"Item"_s);
        writer.writeAttribute(u"ID"_s, QString::number(item.id));
        writer.writeAttribute(u"Ativo"_s, item.ativo ? u"1"_s : u"0"_s);
        writer.writeAttribute(u"Descricao"_s, u"teste %1"_s.arg(item.id));
        writer.writeCharacters(item.script);
        writer.writeEndElement();
    }
    writer.writeEndElement();
    writer.writeEndDocument();
    return out;
}

// Returns -1 when the query fails, so a failed query cannot match any count or stored value these
// tests expect.
int count(db::Database &db, const QString &sql, const QVariantList &params = {})
{
    auto value = db.scalar(sql, params);
    return value ? value->toInt() : -1;
}

// False both when the column is missing and when the lookup itself fails.
bool hasColumn(db::Database &db, const QString &table, const QString &column)
{
    auto present = db::columnExists(db, table, column);
    return present && *present;
}

} // namespace

// The schema update at connection, on a real database: the delivered scripts, the
// ExecutandoScript flag and the repair from the schema description.
class tst_SchemaUpdate final : public QObject
{
    Q_OBJECT

private:
    // The installation folder of a test: owner-only, as the scripts must be.
    struct Install
    {
        // The folder the update reads NrvScript.xml and the SQLScript files from, removed when the
        // test ends.
        QTemporaryDir dir;
        QString path(const QString &name) const { return dir.filePath(name); }
        void write(const QString &name, const QByteArray &content) const
        {
            testsupport::writeFile(path(name), content);
        }
    };

    // What the update reports through its sinks.
    struct Sinks
    {
        // Each entry is "class: message", joined that way by options().
        QStringList registered;
        QStringList logged;
        QTemporaryDir base;
        // Declared after base because members are built in declaration order, so base exists when
        // its path is handed to sqlCopies.
        db::SqlErrorLog sqlCopies{base.path()};
    };

    // The lambdas capture sinks by reference, so the Sinks must outlive every AtualizarEsquema
    // call made with these options. The defaults are unattended, with no lock wait and the install
    // folder as scriptsDir. Tests that need a question, a wait or a switch change the copy they
    // get.
    static db::SchemaUpdateOptions options(const Install &install, Sinks &sinks)
    {
        db::SchemaUpdateOptions o;
        o.scriptsDir = install.dir.path();
        o.unattended = true;
        o.lockWaitSeconds = 0;
        o.sqlCopies = &sinks.sqlCopies;
        o.registrarErro = [&sinks](const QString &className, const QString &message) {
            sinks.registered << className + u": "_s + message;
        };
        o.gravarLog = [&sinks](const QString &line) { sinks.logged << line; };
        return o;
    }

    // A database of its own beside the test's, on the same engine.
    static db::ConnectionParams sibling(const testsupport::TestDatabase &tdb, const QString &name)
    {
        db::ConnectionParams params = tdb.params();
        // Swaps the trailing "test.fdb" (8 characters) for the given name, so ".../test.fdb"
        // becomes ".../older.fdb". This relies on the test database's file having that name.
        params.location = params.location.chopped(int(u"test.fdb"_s.size())) + name;
        return params;
    }

    static Result<> runFile(db::Database &db, const QString &path)
    {
        QString text = QString::fromUtf8(testsupport::readAll(path));
        // Removes every line that starts with "--". remove() deletes each occurrence of that
        // line's text and leaves its newline behind, which the split below tolerates.
        for (const QString &line : text.split(u'\n')) {
            if (line.startsWith(u"--"_s))
                text.remove(line);
        }
        // A statement ends with ";" at the end of a line. Each one is executed and committed on
        // its own, so later statements see the earlier DDL. The first failure stops the file and
        // returns that statement with the error.
        for (const QString &sql : text.split(u";\n"_s, Qt::SkipEmptyParts)) {
            if (sql.trimmed().isEmpty())
                continue;
            auto done = db.exec(sql.trimmed()).and_then([&](qint64) { return db.commit(); });
            if (!done)
                return fail(sql + u": "_s + done.error());
        }
        return {};
    }

    // Some data of a branch, with text the ERP's character set must keep.
    static void fillData(db::Database &db)
    {
        // QVERIFY in this void helper only returns from it. A failure still marks the calling test
        // failed, but the caller goes on.
        QVERIFY(db.exec(u"INSERT INTO TABFILIAL (CODIGOEMPRESA, CODIGO, NOME, CNPJ) VALUES (1, 1, "
                        u"'Padaria São João', '11222333000181')"_s));
        for (int i = 1; i <= 3; ++i) {
            // The keys are 44 copies of '1', '2' and '3', with totals 10.5, 21 and 31.5, which
            // checkData expects to sum to 63.
            QVERIFY(db.exec(u"INSERT INTO TABLISTACHAVEACESSO (CODIGO_CHAVEACESSO, CHAVEACESSO, "
                            u"CODIGOEMPRESA, CODIGOFILIAL, DOWNLOAD, VALORTOTAL, MENSAGEM) VALUES "
                            u"(?, ?, 1, 1, 1, ?, 'Autorização')"_s,
                            {i, QString(44, QChar(u'0' + i)), i * 10.5}));
        }
        QVERIFY(db.exec(u"INSERT INTO TABNSU (CODIGO_NSU, NSU, CODIGOEMPRESA, CODIGOFILIAL, "
                        u"STATUSNSU, WEBSERVICE) VALUES (1, '000000000000123', 1, 1, 1, 0)"_s));
        QVERIFY_RESULT(db.commit());
    }

    static void checkData(db::Database &db)
    {
        QCOMPARE(count(db, u"SELECT COUNT(*) FROM TABLISTACHAVEACESSO"_s), 3);
        QCOMPARE(db.scalar(u"SELECT NOME FROM TABFILIAL"_s)->toString(), u"Padaria São João"_s);
        QCOMPARE(db.scalar(u"SELECT SUM(VALORTOTAL) FROM TABLISTACHAVEACESSO"_s)->toDouble(), 63.0);
        QCOMPARE(db.scalar(u"SELECT MENSAGEM FROM TABLISTACHAVEACESSO WHERE "
                           u"CODIGO_CHAVEACESSO = 2"_s)
                     ->toString(),
                 u"Autorização"_s);
        QCOMPARE(db.scalar(u"SELECT NSU FROM TABNSU"_s)->toString(), u"000000000000123"_s);
    }

    static QList<int> recorded(db::Database &db)
    {
        QList<int> codes;
        // Codes come back ascending. A failed query gives an empty list, not an error.
        auto rows = db.query(u"SELECT CODIGO FROM TABMODIFICACOESNOBANCO ORDER BY CODIGO"_s);
        for (int r = 0; rows && r < rows->size(); ++r)
            codes << rows->value(r, 0).toInt();
        return codes;
    }

    // The ids of the shipped history in its own order, compared directly with what the update
    // reports and records.
    static QList<int> wholeHistory()
    {
        QList<int> ids;
        for (const db::ScriptItem &item : db::schemaHistory())
            ids << item.id;
        return ids;
    }

private Q_SLOTS:
    // A database made by an older release (or an empty one) reaches the current schema through
    // the shipped history, the path every customer's database takes, and keeps its data.
    void olderDatabasesAreUpgradedByTheHistory_data()
    {
        QTest::addColumn<bool>("firstRelease");
        QTest::newRow("first release, with data") << true;
        QTest::newRow("empty database") << false;
    }
    void olderDatabasesAreUpgradedByTheHistory()
    {
        QFETCH(bool, firstRelease);
        QUILLON_TEST_DATABASE(tdb);
        const db::ConnectionParams params = sibling(tdb, u"older.fdb"_s);
        {
            auto created = db::Database::create(params);
            QVERIFY_RESULT(created);
            // The first-release case runs schema-v1.sql and adds data. The other case leaves the
            // new database empty, so the history must build everything.
            if (firstRelease) {
                QVERIFY_RESULT(runFile(**created, testsupport::dataPath(u"db/schema-v1.sql"_s)));
                fillData(**created);
            }
        }
        Install install;
        install.write(u"NrvScript.xml"_s, db::schemaHistoryXml());
        Sinks sinks;
        // Opened again after the block above closed the connection that created the database.
        auto opened = db::Database::open(params);
        QVERIFY_RESULT(opened);
        db::Database &db = **opened;

        const db::SchemaUpdateReport report = db::AtualizarEsquema(db, options(install, sinks));
        QVERIFY2(report.erros.isEmpty(), qPrintable(report.erros.join(u'\n')));
        // Every history item is reported as applied and recorded, both in history order.
        QCOMPARE(report.itensAplicados, wholeHistory());
        QCOMPARE(recorded(db), wholeHistory());
        auto missing = db::missingSchema(db);
        QVERIFY_RESULT(missing);
        QVERIFY2(missing->isEmpty(), qPrintable(missing->join(u", "_s)));
        // The scripts did the work: the repair after them had nothing left but the flag's own
        // bookkeeping, which the update needs before any script can run.
        for (const QString &created : report.criados) {
            // criados lists what the repair made. On a first-release database only
            // TABCONFIGEMPRESA entries are allowed, while an empty database may show anything.
            QVERIFY2(created.startsWith(u"TABCONFIGEMPRESA"_s) || !firstRelease,
                     qPrintable(created));
        }
        if (firstRelease)
            checkData(db);

        // The next start finds nothing to do.
        const db::SchemaUpdateReport again = db::AtualizarEsquema(db, options(install, sinks));
        QVERIFY(again.itensAplicados.isEmpty());
        QVERIFY(again.criados.isEmpty());
        QVERIFY(again.erros.isEmpty());
        // COALESCE also turns a missing row or a null flag into 0. 0 means the flag was cleared
        // once the update ended.
        QCOMPARE(count(db, u"SELECT COALESCE(MAX(EXECUTANDOSCRIPT), 0) FROM TABCONFIGEMPRESA"_s), 0);
    }

    // An ERP database whose history is already at the last item but which lacks a column the
    // program uses: the repair adds it, and leaves the ERP's own column types alone.
    void erpDatabaseGainsOnlyWhatItLacks()
    {
        QUILLON_TEST_DATABASE(tdb);
        const db::ConnectionParams params = sibling(tdb, u"erp.fdb"_s);
        {
            auto created = db::Database::create(params);
            QVERIFY_RESULT(created);
            QString v1 = QString::fromUtf8(
                testsupport::readAll(testsupport::dataPath(u"db/schema-v1.sql"_s)));
            // The ERP's branch table: a shorter name column, no certificate password.
            v1.replace(u"NOME VARCHAR(115), FANTASIA"_s, u"NOME VARCHAR(60), FANTASIA"_s);
            v1.replace(u"NFE_SENHA_CERTIFICADO VARCHAR(100), "_s, QString());
            const QString file = tdb.folder() + u"/erp.sql"_s;
            testsupport::writeFile(file, v1.toUtf8());
            QVERIFY_RESULT(runFile(**created, file));
            fillData(**created);
            // Recording every history id marks the database as fully updated, so only the repair
            // can add the missing column.
            for (const int id : wholeHistory()) {
                QVERIFY((*created)->exec(u"INSERT INTO TABMODIFICACOESNOBANCO (CODIGO) VALUES (?)"_s,
                                         {id}));
            }
            QVERIFY_RESULT((*created)->commit());
        }
        Install install;
        install.write(u"NrvScript.xml"_s, db::schemaHistoryXml());
        Sinks sinks;
        auto opened = db::Database::open(params);
        QVERIFY_RESULT(opened);
        db::Database &db = **opened;
        const db::SchemaUpdateReport report = db::AtualizarEsquema(db, options(install, sinks));
        QVERIFY2(report.erros.isEmpty(), qPrintable(report.erros.join(u'\n')));
        QVERIFY(report.itensAplicados.isEmpty());
        QVERIFY(report.criados.contains(u"TABFILIAL.NFE_SENHA_CERTIFICADO"_s));
        QVERIFY(hasColumn(db, u"TABFILIAL"_s, u"NFE_SENHA_CERTIFICADO"_s));
        // Reads NOME's declared length from the system tables. 60 shows the repair left the ERP's
        // narrower column as it was.
        QCOMPARE(
            count(db,
                  u"SELECT F.RDB$CHARACTER_LENGTH FROM RDB$RELATION_FIELDS R JOIN RDB$FIELDS F "
                  u"ON F.RDB$FIELD_NAME = R.RDB$FIELD_SOURCE WHERE R.RDB$RELATION_NAME = "
                  u"'TABFILIAL' AND R.RDB$FIELD_NAME = 'NOME'"_s),
            60);
        checkData(db);
    }

    // A failed script reports its statement (saved for support, in the error log), is not
    // recorded, stops the later items and leaves the database as it was; once mended it runs
    // again without doing twice what it did.
    void failingScriptLeavesTheDatabaseAsItWas_data()
    {
        QTest::addColumn<QString>("broken");
        QTest::addColumn<QString>("mended");
        QTest::addColumn<bool>("tableKept"); // DDL that a later statement used stays committed
        QTest::newRow("data only")
            << u"INSERT INTO TABROTINA (CODIGO, DESCRICAO) VALUES (50, 'a');;\n"
               u"UPDATE TABROTINA SET DESCRICAO = 'b' WHERE CODIGO = 50;;\n"
               u"UPDATE TABROTINA SET NADA = 1;;\n"
               u"INSERT INTO TABROTINA (CODIGO, DESCRICAO) VALUES (51, 'c')"_s
            << u"INSERT INTO TABROTINA (CODIGO, DESCRICAO) VALUES (50, 'a');;\n"
               u"UPDATE TABROTINA SET DESCRICAO = 'b' WHERE CODIGO = 50;;\n"
               u"INSERT INTO TABROTINA (CODIGO, DESCRICAO) VALUES (51, 'c')"_s
            << false;
        // The third statement lacks its closing parenthesis, so nothing of the item may remain,
        // not even the table and index made before it.
        QTest::newRow("definitions only") << u"CREATE TABLE TABNOVA (A INTEGER);;\n"
                                             u"CREATE INDEX IDX_TABNOVA ON TABNOVA (A);;\n"
                                             u"ALTER TABLE TABNOVA ADD B VARCHAR(10;;\n"
                                             u"CREATE TABLE TABNOVA2 (A INTEGER)"_s
                                          << u"CREATE TABLE TABNOVA (A INTEGER);;\n"
                                             u"CREATE INDEX IDX_TABNOVA ON TABNOVA (A);;\n"
                                             u"ALTER TABLE TABNOVA ADD B VARCHAR(10);;\n"
                                             u"CREATE TABLE TABNOVA2 (A INTEGER)"_s
                                          << false;
        // The table must be committed before rows go in, so it stays after the failing insert
        // while row 1 goes. The mended run passes over the existing CREATE TABLE and inserts 1 and
        // 2, giving a count of 2.
        QTest::newRow("definitions, then data using them")
            << u"CREATE TABLE TABNOVA (A INTEGER);;\n"
               u"INSERT INTO TABNOVA (A) VALUES (1);;\n"
               u"INSERT INTO TABNOVA (A) VALUES ('x')"_s
            << u"CREATE TABLE TABNOVA (A INTEGER);;\n"
               u"INSERT INTO TABNOVA (A) VALUES (1);;\n"
               u"INSERT INTO TABNOVA (A) VALUES (2)"_s
            << true;
    }
    void failingScriptLeavesTheDatabaseAsItWas()
    {
        QFETCH(QString, broken);
        QFETCH(QString, mended);
        QFETCH(bool, tableKept);
        QUILLON_TEST_DATABASE(tdb);
        Install install;
        Sinks sinks;
        // Items 1 and 3 surround the broken one. They show that what came before stays recorded
        // and what comes after is not run.
        const Item first{1, u"INSERT INTO TABROTINA (CODIGO, DESCRICAO) VALUES (40, 'um')"_s};
        const Item third{3, u"INSERT INTO TABROTINA (CODIGO, DESCRICAO) VALUES (60, 'tres')"_s};
        install.write(u"NrvScript.xml"_s, xmlScript({first, {2, broken}, third}));
        db::SchemaUpdateReport report = db::AtualizarEsquema(tdb.db(), options(install, sinks));

        QCOMPARE(report.itensAplicados, QList<int>{1});
        QCOMPARE(recorded(tdb.db()), QList<int>{1});
        QCOMPARE(report.erros.size(), 1);
        const QString error = report.erros.first();
        // The error starts with its code, the class and the item number, and it quotes the failing
        // statement after "Comando: ".
        QVERIFY2(error.startsWith(u"Erro SCPx0100 (EXmlScript): item 2"_s), qPrintable(error));
        QVERIFY2(error.contains(u"Comando: "_s), qPrintable(error));
        QCOMPARE(sinks.registered.size(), 1);
        QVERIFY(sinks.registered.first().startsWith(u"EXmlScript: Erro SCPx0100"_s));
        // Exactly one SQL copy was saved, and the error names its file.
        const QStringList copies = QDir(sinks.sqlCopies.folder()).entryList(QDir::Files);
        QCOMPARE(copies.size(), 1);
        QVERIFY(error.contains(copies.first()));
        // Nothing of item 2 but what a later statement of it had to see committed.
        QCOMPARE(count(tdb.db(), u"SELECT COUNT(*) FROM TABROTINA WHERE CODIGO >= 50"_s), 0);
        QCOMPARE(*db::tableExists(tdb.db(), u"TABNOVA"_s), tableKept);
        QVERIFY(!*db::tableExists(tdb.db(), u"TABNOVA2"_s));
        // Item 3 did not run after item 2 failed.
        QCOMPARE(count(tdb.db(), u"SELECT COUNT(*) FROM TABROTINA WHERE CODIGO = 60"_s), 0);
        // The ExecutandoScript flag is cleared even when an item fails.
        QCOMPARE(count(tdb.db(),
                       u"SELECT COALESCE(MAX(EXECUTANDOSCRIPT), 0) FROM "
                       u"TABCONFIGEMPRESA"_s),
                 0);

        install.write(u"NrvScript.xml"_s, xmlScript({first, {2, mended}, third}));
        report = db::AtualizarEsquema(tdb.db(), options(install, sinks));
        QVERIFY2(report.erros.isEmpty(), qPrintable(report.erros.join(u'\n')));
        QCOMPARE(report.itensAplicados, (QList<int>{2, 3}));
        QCOMPARE(recorded(tdb.db()), (QList<int>{1, 2, 3}));
        QCOMPARE(count(tdb.db(), u"SELECT COUNT(*) FROM TABROTINA WHERE CODIGO = 40"_s), 1);
        QCOMPARE(count(tdb.db(), u"SELECT COUNT(*) FROM TABROTINA WHERE CODIGO = 60"_s), 1);
        if (tableKept)
            QCOMPARE(count(tdb.db(), u"SELECT COUNT(*) FROM TABNOVA"_s), 2);
    }

    // A damaged script file is reported with its name and applies nothing; the program goes on
    // and the repair still runs.
    void corruptXmlScriptKeepsTheProgramGoing()
    {
        QUILLON_TEST_DATABASE(tdb);
        // The index is dropped and committed, then the connection reopened, so the repair has
        // exactly one thing to recreate.
        QVERIFY(tdb.db().exec(u"DROP INDEX IDX_NSU_CHAVE"_s));
        QVERIFY_RESULT(tdb.db().commit());
        tdb.close();
        QVERIFY(tdb.reopen());
        Install install;
        Sinks sinks;
        // The second Item and the root are never closed, so the document cannot be read whole.
        // Even the complete first item must not run.
        install.write(u"NrvScript.xml"_s,
                      "<NrvScript><Item ID=\"1\" Ativo=\"1\">INSERT INTO TABROTINA (CODIGO) VALUES "
                      "(70)</Item><Item ID=\"2\" Ativo=\"1\">");
        const db::SchemaUpdateReport report = db::AtualizarEsquema(tdb.db(),
                                                                   options(install, sinks));
        QCOMPARE(report.erros.size(), 1);
        QVERIFY2(report.erros.first().contains(u"NrvScript.xml\" está corrompido"_s),
                 qPrintable(report.erros.first()));
        QVERIFY(report.itensAplicados.isEmpty());
        QCOMPARE(count(tdb.db(), u"SELECT COUNT(*) FROM TABROTINA WHERE CODIGO = 70"_s), 0);
        // Only the dropped index was recreated, which shows the repair ran despite the corrupt
        // file.
        QCOMPARE(report.criados, QStringList{u"IDX_NSU_CHAVE"_s});
        // A query still answers after the failed script read.
        QVERIFY(tdb.db().scalar(u"SELECT COUNT(*) FROM TABNSU"_s)); // still connected
    }

    // A statement of the repair that fails is reported with its text, saved under Temp_Nrv/Sql
    // and written to the error log; the others are still made and the connection stays usable.
    void failingRepairStatementIsReported()
    {
        QUILLON_TEST_DATABASE(tdb);
        // An ERP that keeps its own NSU view, lacking a column: a view cannot gain one.
        QVERIFY(tdb.db().exec(u"DROP TABLE TABNSU"_s));
        QVERIFY_RESULT(tdb.db().commit());
        // The view replaces the table and has no URLARQUIVONSU, so the repair's ALTER TABLE on it
        // fails.
        QVERIFY(tdb.db().exec(u"CREATE VIEW TABNSU (CODIGO_NSU, NSU, CODIGOEMPRESA, CODIGOFILIAL, "
                              u"STATUSNSU, WEBSERVICE, TPEVENTO, CHAVEACESSO, DATA) AS SELECT "
                              u"CODIGO_NSU, NSU, CODIGOEMPRESA, CODIGOFILIAL, STATUSNSU, "
                              u"WEBSERVICE, 0, '', DATA FROM TABNSUSEFAZRS"_s));
        // A dropped index gives the repair something it can still make despite the failing
        // statement.
        QVERIFY(tdb.db().exec(u"DROP INDEX IDX_LISTACHAVE_EMPRESA"_s));
        QVERIFY_RESULT(tdb.db().commit());
        tdb.close();
        QVERIFY(tdb.reopen());
        Install install;
        Sinks sinks;
        // No NrvScript.xml is written, so only the repair has work to do.
        const db::SchemaUpdateReport report = db::AtualizarEsquema(tdb.db(),
                                                                   options(install, sinks));
        QVERIFY(report.criados.contains(u"IDX_LISTACHAVE_EMPRESA"_s));
        QVERIFY(!report.erros.isEmpty());
        const QString error = report.erros.join(u'\n');
        QVERIFY2(error.contains(u"ALTER TABLE TABNSU ADD URLARQUIVONSU VARCHAR(500)"_s),
                 qPrintable(error));
        // The failing ALTER was saved to its own file under sqlCopies.
        const QStringList copies = QDir(sinks.sqlCopies.folder()).entryList(QDir::Files);
        QVERIFY(!copies.isEmpty());
        QVERIFY(testsupport::readAll(sinks.sqlCopies.folder() + u'/' + copies.first())
                    .startsWith("ALTER TABLE TABNSU ADD"));
        QVERIFY(!sinks.registered.isEmpty());
        // "ESchema" is the class name given to registrarErro, which options() joins to the message
        // with ": ".
        QVERIFY(sinks.registered.first().startsWith(u"ESchema: "_s));
        // The combined message from a copy of the report carries "@S" text, which appears in the
        // saved-statement errors too.
        QVERIFY(db::SchemaUpdateReport(report).mensagem().contains(u"@S"_s));
        QVERIFY(tdb.db().scalar(u"SELECT COUNT(*) FROM TABLISTACHAVEACESSO"_s));
    }

    // A database of version 6 where two runs at once wrote rows twice: reaching version 7 keeps
    // one row per natural key, the most complete one, whether the shipped history or the repair
    // at connection (no scripts installed) brings the unique keys, and running it again changes
    // nothing.
    void duplicatesGiveWayToUniqueKeys_data()
    {
        QTest::addColumn<bool>("shippedHistory");
        QTest::newRow("shipped history") << true;
        QTest::newRow("repair at connection") << false;
    }
    void duplicatesGiveWayToUniqueKeys()
    {
        QFETCH(bool, shippedHistory);
        QUILLON_TEST_DATABASE(tdb);
        const db::ConnectionParams params = sibling(tdb, u"v6.fdb"_s);
        {
            auto created = db::Database::create(params);
            QVERIFY_RESULT(created);
            db::Database &v6 = **created;
            // Builds a version-6 database by hand. Each history item up to 6 is split on ";;" and
            // run one statement and one commit at a time, then its id is recorded. Item 7 is
            // therefore the one left pending.
            for (const db::ScriptItem &item : db::schemaHistory()) {
                if (item.id > 6)
                    continue;
                for (const QString &sql : item.script.split(u";;"_s, Qt::SkipEmptyParts)) {
                    auto done = v6.exec(sql.trimmed()).and_then([&](qint64) { return v6.commit(); });
                    QVERIFY2(done, qPrintable(sql + u": "_s + done.error()));
                }
                QVERIFY_RESULT(v6.exec(u"INSERT INTO TABMODIFICACOESNOBANCO (CODIGO, DATAHORRA) "
                                       u"VALUES (?, CURRENT_TIMESTAMP)"_s,
                                       {item.id}));
            }
            // Every key row shares these 44 threes, so rows with the same key differ only by
            // branch, service or sequence.
            const QString key = QString(44, u'3');
            const QString rows[] = {
                // NSU 1 of branch 1/1 three times: the filed rows win, then the lowest id.
                u"INSERT INTO TABNSU (CODIGO_NSU, NSU, CODIGOEMPRESA, CODIGOFILIAL, WEBSERVICE, "
                u"STATUSNSU, URLARQUIVONSU) VALUES (10, '000000000000001', 1, 1, 0, 0, NULL)"_s,
                u"INSERT INTO TABNSU (CODIGO_NSU, NSU, CODIGOEMPRESA, CODIGOFILIAL, WEBSERVICE, "
                u"STATUSNSU, URLARQUIVONSU) VALUES (12, '000000000000001', 1, 1, 0, 1, 'a.xml')"_s,
                u"INSERT INTO TABNSU (CODIGO_NSU, NSU, CODIGOEMPRESA, CODIGOFILIAL, WEBSERVICE, "
                u"STATUSNSU, URLARQUIVONSU) VALUES (11, '000000000000001', 1, 1, 0, 1, 'a.xml')"_s,
                // NSU 2 open twice: the one that says why is kept.
                u"INSERT INTO TABNSU (CODIGO_NSU, NSU, CODIGOEMPRESA, CODIGOFILIAL, WEBSERVICE, "
                u"STATUSNSU) VALUES (20, '000000000000002', 1, 1, 0, 0)"_s,
                u"INSERT INTO TABNSU (CODIGO_NSU, NSU, CODIGOEMPRESA, CODIGOFILIAL, WEBSERVICE, "
                u"STATUSNSU, MENSAGEM) VALUES (21, '000000000000002', 1, 1, 0, 0, 'disco cheio')"_s,
                // The same NSU of another branch and of the CT-e service are rows of their own.
                u"INSERT INTO TABNSU (CODIGO_NSU, NSU, CODIGOEMPRESA, CODIGOFILIAL, WEBSERVICE, "
                u"STATUSNSU) VALUES (30, '000000000000001', 1, 2, 0, 1)"_s,
                u"INSERT INTO TABNSU (CODIGO_NSU, NSU, CODIGOEMPRESA, CODIGOFILIAL, WEBSERVICE, "
                u"STATUSNSU) VALUES (31, '000000000000001', 1, 1, 1, 0)"_s,
                u"INSERT INTO TABNSUSEFAZRS (CODIGO_NSU, NSU, CODIGOEMPRESA, CODIGOFILIAL, "
                u"WEBSERVICE, STATUSNSU) VALUES (7, '5', 1, 1, 1, 0)"_s,
                u"INSERT INTO TABNSUSEFAZRS (CODIGO_NSU, NSU, CODIGOEMPRESA, CODIGOFILIAL, "
                u"WEBSERVICE, STATUSNSU) VALUES (8, '5', 1, 1, 1, 1)"_s,
                // A key of branch 1/1 twice (the one with its file wins) and once for 1/2.
                u"INSERT INTO TABLISTACHAVEACESSO (CODIGO_CHAVEACESSO, CHAVEACESSO, "
                u"CODIGOEMPRESA, CODIGOFILIAL, DOWNLOAD) VALUES (1, '%1', 1, 1, 0)"_s.arg(key),
                u"INSERT INTO TABLISTACHAVEACESSO (CODIGO_CHAVEACESSO, CHAVEACESSO, "
                u"CODIGOEMPRESA, CODIGOFILIAL, DOWNLOAD, URL) VALUES (2, '%1', 1, 1, 1, 'x.xml')"_s
                    .arg(key),
                u"INSERT INTO TABLISTACHAVEACESSO (CODIGO_CHAVEACESSO, CHAVEACESSO, "
                u"CODIGOEMPRESA, CODIGOFILIAL, DOWNLOAD) VALUES (3, '%1', 1, 2, 0)"_s.arg(key),
                u"INSERT INTO TABCARTADECORRECAONFE (CODIGO, CHAVEACESSO, NSEQ, XCORRECAO) VALUES "
                u"(5, '%1', 1, 'troca')"_s.arg(key),
                u"INSERT INTO TABCARTADECORRECAONFE (CODIGO, CHAVEACESSO, NSEQ, XCORRECAO) VALUES "
                u"(4, '%1', 1, 'troca')"_s.arg(key),
                u"INSERT INTO TABCARTADECORRECAONFE (CODIGO, CHAVEACESSO, NSEQ, XCORRECAO) VALUES "
                u"(6, '%1', 2, 'outra')"_s.arg(key),
                u"INSERT INTO TABNFEDESTINADAS (IDMASTER, CHAVEACESSO) VALUES ('B', '%1')"_s.arg(
                    key),
                u"INSERT INTO TABNFEDESTINADAS (IDMASTER, CHAVEACESSO) VALUES ('A', '%1')"_s.arg(
                    key),
            };
            // Expected survivors: TABNSU keeps 11 (filed, and lower than 12), 21 (has MENSAGEM),
            // 30 and 31; TABNSUSEFAZRS keeps the filed 8. The key list keeps 2 (has URL) and 3,
            // corrections keep 4 (lowest id of NSEQ 1) and 6, and TABNFEDESTINADAS keeps A.
            for (const QString &sql : rows)
                QVERIFY_RESULT(v6.exec(sql));
            QVERIFY_RESULT(v6.commit());
        }
        // Reads the first column of each row. A failed query gives an empty list, which fails
        // every comparison below.
        const auto ids = [](db::Database &db, const QString &sql) {
            QList<QVariant> out;
            auto rows = db.query(sql);
            for (int r = 0; rows && r < rows->size(); ++r)
                out << rows->value(r, 0);
            return out;
        };

        Install install;
        if (shippedHistory)
            install.write(u"NrvScript.xml"_s, db::schemaHistoryXml());
        Sinks sinks;
        db::SchemaUpdateOptions o = options(install, sinks);
        // An empty scriptsDir means no scripts are read, so the unique keys come from the repair
        // alone.
        if (!shippedHistory)
            o.scriptsDir.clear();
        auto opened = db::Database::open(params);
        QVERIFY_RESULT(opened);
        db::Database &db = **opened;
        for (int round = 0; round < 2; ++round) {
            // The second round forces the whole history again ("/SA"): nothing more goes.
            o.sa = round == 1;
            const db::SchemaUpdateReport report = db::AtualizarEsquema(db, o);
            QVERIFY2(report.erros.isEmpty(), qPrintable(report.erros.join(u'\n')));
            // Only the first round with the shipped history must apply exactly item 7. The forced
            // round is judged by its results instead.
            if (round == 0 && shippedHistory)
                QCOMPARE(report.itensAplicados, QList<int>{7});
            auto missing = db::missingSchema(db);
            QVERIFY_RESULT(missing);
            QVERIFY2(missing->isEmpty(), qPrintable(missing->join(u", "_s)));

            QCOMPARE(ids(db, u"SELECT CODIGO_NSU FROM TABNSU ORDER BY 1"_s),
                     (QList<QVariant>{11, 21, 30, 31}));
            QCOMPARE(ids(db, u"SELECT CODIGO_NSU FROM TABNSUSEFAZRS ORDER BY 1"_s),
                     QList<QVariant>{8});
            QCOMPARE(ids(db, u"SELECT CODIGO_CHAVEACESSO FROM TABLISTACHAVEACESSO ORDER BY 1"_s),
                     (QList<QVariant>{2, 3}));
            QCOMPARE(ids(db, u"SELECT CODIGO FROM TABCARTADECORRECAONFE ORDER BY 1"_s),
                     (QList<QVariant>{4, 6}));
            QCOMPARE(ids(db, u"SELECT IDMASTER FROM TABNFEDESTINADAS ORDER BY 1"_s),
                     QList<QVariant>{u"A"_s});
        }
        // The keys now hold: a second row of a key is refused.
        QVERIFY(!db.exec(u"INSERT INTO TABNSU (CODIGO_NSU, NSU, CODIGOEMPRESA, CODIGOFILIAL, "
                         u"WEBSERVICE, STATUSNSU) VALUES (99, '000000000000002', 1, 1, 0, 1)"_s));
        // Rolls back whatever the refused insert left in the current transaction before the
        // connection goes.
        QVERIFY_RESULT(db.rollback());
    }

    // Two programs starting at the same moment on one database: each item runs once.
    void twoProgramsApplyEachItemOnce()
    {
        QUILLON_TEST_DATABASE(tdb);
        Install install;
        QList<Item> items;
        for (int id = 1; id <= 6; ++id) {
            // Each item appends one row numbered MAX + 1, so an item run twice would leave more
            // than six rows.
            items << Item{id,
                          u"INSERT INTO TABROTINA (CODIGO, DESCRICAO) VALUES ((SELECT "
                          u"COALESCE(MAX(CODIGO), 0) + 1 FROM TABROTINA), 'item %1')"_s.arg(id)};
        }
        // A DDL item last, so the count of seven applied items includes a definition as well as
        // data.
        items << Item{7, u"CREATE TABLE TABCONCORRENTE (A INTEGER)"_s};
        install.write(u"NrvScript.xml"_s, xmlScript(items));
        // The parameters are kept and the test connection closed, so each thread opens its own
        // connection to the same file.
        const db::ConnectionParams params = tdb.params();
        tdb.close();

        // One slot per thread. Each is written only by its own thread and read after both joins.
        db::SchemaUpdateReport reports[2];
        Sinks sinks[2];
        QString openErrors[2];
        const auto start = [&](int n) {
            auto own = db::Database::open(params);
            if (!own) {
                openErrors[n] = own.error();
                return;
            }
            db::SchemaUpdateOptions o = options(install, sinks[n]);
            // With 120 seconds of lock wait, the two programs together must apply each of the
            // seven items once and report no errors.
            o.lockWaitSeconds = 120;
            reports[n] = db::AtualizarEsquema(**own, o);
        };
        std::thread first(start, 0);
        std::thread second(start, 1);
        first.join();
        second.join();
        QVERIFY2(openErrors[0].isEmpty() && openErrors[1].isEmpty(), qPrintable(openErrors[0]));

        QVERIFY(tdb.reopen());
        QVERIFY2(reports[0].erros.isEmpty() && reports[1].erros.isEmpty(),
                 qPrintable((reports[0].erros + reports[1].erros).join(u'\n')));
        // Either program may have applied any share of the items, so only their sum is fixed.
        QCOMPARE(reports[0].itensAplicados.size() + reports[1].itensAplicados.size(), 7);
        QCOMPARE(count(tdb.db(), u"SELECT COUNT(*) FROM TABROTINA"_s), 6);
        QCOMPARE(recorded(tdb.db()), (QList<int>{1, 2, 3, 4, 5, 6, 7}));
        QCOMPARE(count(tdb.db(),
                       u"SELECT COALESCE(MAX(EXECUTANDOSCRIPT), 0) FROM "
                       u"TABCONFIGEMPRESA"_s),
                 0);
    }

    // ExecutandoScript left by a program that died expires; one held by a live program is
    // respected.
    void abandonedFlagExpires_data()
    {
        QTest::addColumn<QString>("holder");
        QTest::addColumn<bool>("applied");
        QTest::newRow("attachment gone") << u"dead"_s << true;
        QTest::newRow("no attachment, two hours old") << u"old"_s << true;
        QTest::newRow("no attachment, age unknown") << u"unknown"_s << false;
        QTest::newRow("live attachment") << u"live"_s << false;
    }
    void abandonedFlagExpires()
    {
        QFETCH(QString, holder);
        QFETCH(bool, applied);
        QUILLON_TEST_DATABASE(tdb);
        auto other = db::Database::open(tdb.params());
        QVERIFY_RESULT(other);
        // The second connection's attachment id, stored as the flag's holder in the "dead" and
        // "live" rows.
        const qint64 otherId = (*other)
                                   ->scalar(u"SELECT CURRENT_CONNECTION FROM "
                                            u"RDB$DATABASE"_s)
                                   ->toLongLong();
        // Dropping the second connection leaves its attachment id pointing at nothing.
        if (holder == u"dead"_s)
            other->reset();
        // The values bound to EXECUTANDOSCRIPTDESDE and EXECUTANDOSCRIPTCONEXAO. The "unknown" row
        // keeps both null: no holder and no age.
        QVariantList flag = {QVariant(), QVariant()};
        if (holder == u"dead"_s || holder == u"live"_s)
            flag = {QVariant(), otherId};
        else if (holder == u"old"_s)
            flag = {QDateTime::currentDateTime().addSecs(-7200), QVariant()};
        QVERIFY(tdb.db().exec(u"UPDATE TABCONFIGEMPRESA SET EXECUTANDOSCRIPT = 1, "
                              u"EXECUTANDOSCRIPTDESDE = ?, EXECUTANDOSCRIPTCONEXAO = ?"_s,
                              flag));
        QVERIFY_RESULT(tdb.db().commit());

        Install install;
        Sinks sinks;
        install.write(u"NrvScript.xml"_s,
                      xmlScript({{1, u"INSERT INTO TABROTINA (CODIGO) VALUES (80)"_s}}));
        const db::SchemaUpdateReport report = db::AtualizarEsquema(tdb.db(),
                                                                   options(install, sinks));
        // A flag from a gone attachment, or two hours old without one, is taken over. An unknown
        // or live holder blocks the item.
        QCOMPARE(report.itensAplicados.size(), applied ? 1 : 0);
        QCOMPARE(count(tdb.db(), u"SELECT COUNT(*) FROM TABROTINA WHERE CODIGO = 80"_s),
                 applied ? 1 : 0);
        if (applied) {
            // The log tells that this program took over the flag, and the flag is cleared
            // afterwards.
            QVERIFY(sinks.logged.join(u'\n').contains(u"assumido por este"_s));
            QCOMPARE(count(tdb.db(), u"SELECT MAX(EXECUTANDOSCRIPT) FROM TABCONFIGEMPRESA"_s), 0);
        } else {
            // A blocked update reports one pending entry naming another program rather than an
            // error.
            QCOMPARE(report.pendencias.size(), 1);
            QVERIFY(report.pendencias.first().contains(u"outro programa"_s));
            // The holder's flag is left alone, and one without a time now has one.
            QCOMPARE(count(tdb.db(), u"SELECT MAX(EXECUTANDOSCRIPT) FROM TABCONFIGEMPRESA"_s), 1);
            QCOMPARE(count(tdb.db(),
                           u"SELECT COUNT(*) FROM TABCONFIGEMPRESA WHERE "
                           u"EXECUTANDOSCRIPTDESDE IS NULL"_s),
                     0);
        }
    }

    // The ERP (another attachment) has a table in use: an item indexing it fails whole, after the
    // short wait, and runs at a later start.
    void tableInUseByAnotherProgram()
    {
        QUILLON_TEST_DATABASE(tdb);
        auto erp = db::Database::open(tdb.params());
        QVERIFY_RESULT(erp);
        // The ERP connection commits one row, then updates it without committing, so it keeps an
        // uncommitted change on TABLISTACHAVEACESSO.
        QVERIFY((*erp)->exec(u"INSERT INTO TABLISTACHAVEACESSO (CODIGO_CHAVEACESSO, CHAVEACESSO) "
                             u"VALUES (1, 'K')"_s));
        QVERIFY_RESULT((*erp)->commit());
        QVERIFY((*erp)->exec(u"UPDATE TABLISTACHAVEACESSO SET MENSAGEM = 'em edição'"_s));

        Install install;
        Sinks sinks;
        // One item holds DDL on the busy table and an update of another table. The item must fail
        // whole, leaving no column, no index, no update and no record.
        install.write(u"NrvScript.xml"_s,
                      xmlScript({{1,
                                  u"ALTER TABLE TABLISTACHAVEACESSO ADD NOVA INTEGER;;\n"
                                  u"CREATE INDEX IDX_NOVA ON TABLISTACHAVEACESSO (NOVA);;\n"
                                  u"UPDATE TABROTINA SET DESCRICAO = 'x'"_s}}));
        db::SchemaUpdateOptions o = options(install, sinks);
        // A one-second lock timeout keeps the failing attempt short.
        o.lockTimeoutSeconds = 1;
        db::SchemaUpdateReport report = db::AtualizarEsquema(tdb.db(), o);
        QVERIFY(report.itensAplicados.isEmpty());
        QCOMPARE(report.erros.size(), 1);
        QVERIFY2(report.erros.first().contains(u"TABLISTACHAVEACESSO"_s),
                 qPrintable(report.erros.first()));
        QVERIFY(!hasColumn(tdb.db(), u"TABLISTACHAVEACESSO"_s, u"NOVA"_s));
        QVERIFY(!*db::indexExists(tdb.db(), u"IDX_NOVA"_s));
        QVERIFY(recorded(tdb.db()).isEmpty());

        // The ERP commits its edit and disconnects. The next update applies the item, and the
        // ERP's MENSAGEM survives the DDL.
        QVERIFY_RESULT((*erp)->commit());
        erp->reset();
        report = db::AtualizarEsquema(tdb.db(), o);
        QVERIFY2(report.erros.isEmpty(), qPrintable(report.erros.join(u'\n')));
        QCOMPARE(report.itensAplicados, QList<int>{1});
        QVERIFY(hasColumn(tdb.db(), u"TABLISTACHAVEACESSO"_s, u"NOVA"_s));
        QVERIFY(*db::indexExists(tdb.db(), u"IDX_NOVA"_s));
        QCOMPARE(tdb.db()
                     .scalar(u"SELECT MENSAGEM FROM TABLISTACHAVEACESSO WHERE "
                             u"CODIGO_CHAVEACESSO = 1"_s)
                     ->toString(),
                 u"em edição"_s);
    }

    // "SQLScript.sql" runs only when the backup question is answered yes; unattended starts
    // never ask. Its size is stored, and the files set aside, only once it ran.
    void sqlScriptRunsOnlyWhenAccepted_data()
    {
        QTest::addColumn<int>("mode"); // 0 unattended, 1 answered no, 2 answered yes
        QTest::newRow("unattended") << 0;
        QTest::newRow("answered no") << 1;
        QTest::newRow("answered yes") << 2;
    }
    void sqlScriptRunsOnlyWhenAccepted()
    {
        QFETCH(int, mode);
        QUILLON_TEST_DATABASE(tdb);
        // 999 marks the stored size as untouched; only a run that executed the script replaces it.
        QVERIFY(tdb.db().exec(u"UPDATE TABCONFIGEMPRESA SET IDADESCRIPT = 999"_s));
        QVERIFY_RESULT(tdb.db().commit());
        Install install;
        Sinks sinks;
        // The SQL statements end in ";;". The final UPDATE is the one TABULTIMAEXECUCAO must hold
        // after a run.
        const QByteArray script = "EXECUTAR;\nDELETAR;\n"
                                  "INSERT INTO TABROTINA (CODIGO, DESCRICAO) VALUES (101, 'a');;\n"
                                  "ALTER TABLE TABROTINA ADD EXTRA INTEGER;;\n"
                                  "UPDATE TABROTINA SET EXTRA = 5 WHERE CODIGO = 101;;\n";
        install.write(u"SQLScript.sql"_s, script);
        // Without /SAT this second script must not run at all.
        install.write(u"SQLScript2.sql"_s, "INSERT INTO TABROTINA (CODIGO) VALUES (102)");
        db::SchemaUpdateOptions o = options(install, sinks);
        o.unattended = mode == 0;
        QStringList asked;
        // Records each question asked and answers yes only in mode 2.
        const common::Progress progress{.ask = [&](const QString &question) {
            asked << question;
            return mode == 2;
        }};
        const db::SchemaUpdateReport report = db::AtualizarEsquema(tdb.db(), o, progress);
        QVERIFY2(report.erros.isEmpty(), qPrintable(report.erros.join(u'\n')));
        // An unattended start never asks. Otherwise the backup question from db::perguntaBackup()
        // is asked once.
        QCOMPARE(asked, mode == 0 ? QStringList() : QStringList{db::perguntaBackup()});
        const bool ran = mode == 2;
        QCOMPARE(report.scriptSqlExecutado, ran);
        QCOMPARE(count(tdb.db(), u"SELECT COUNT(*) FROM TABROTINA WHERE CODIGO = 101"_s),
                 ran ? 1 : 0);
        // The stored size is the script's byte count divided by 128 with integer division, so a
        // 300-byte script would store 2.
        QCOMPARE(count(tdb.db(), u"SELECT IDADESCRIPT FROM TABCONFIGEMPRESA"_s),
                 ran ? int(script.size() / 128) : 999);
        // After a run, SQLScript.txt exists and SQLScript.sql is gone. A declined or unattended
        // start leaves the .sql file and reports a pending entry.
        QCOMPARE(QFile::exists(install.path(u"SQLScript.txt"_s)), ran);
        QCOMPARE(QFile::exists(install.path(u"SQLScript.sql"_s)), !ran);
        QCOMPARE(report.pendencias.isEmpty(), ran);
        // "SQLScript2.sql" is for "/SAT" only.
        QCOMPARE(count(tdb.db(), u"SELECT COUNT(*) FROM TABROTINA WHERE CODIGO = 102"_s), 0);
        if (ran) {
            QCOMPARE(count(tdb.db(), u"SELECT EXTRA FROM TABROTINA WHERE CODIGO = 101"_s), 5);
            // The text of the last statement run is kept without its ";;".
            QCOMPARE(tdb.db().scalar(u"SELECT TEXTO FROM TABULTIMAEXECUCAO"_s)->toString(),
                     u"UPDATE TABROTINA SET EXTRA = 5 WHERE CODIGO = 101"_s);
        }
    }

    // A changed script resumes after the statement its last run ended with; a failing
    // statement rolls back what the run did since its last commit and stores no size.
    void sqlScriptResumesAndFailsWhole()
    {
        QUILLON_TEST_DATABASE(tdb);
        // The last run is recorded as ending with the insert of 202. The new run skips 201 and 202
        // and runs 203 and 204, leaving two rows with 203 the lowest.
        QVERIFY(tdb.db().exec(u"INSERT INTO TABULTIMAEXECUCAO (ID, TEXTO) VALUES (1, ?)"_s,
                              {u"INSERT INTO TABROTINA (CODIGO) VALUES (202)"_s}));
        QVERIFY_RESULT(tdb.db().commit());
        Install install;
        Sinks sinks;
        db::SchemaUpdateOptions o = options(install, sinks);
        o.unattended = false;
        const common::Progress yes{.ask = [](const QString &) { return true; }};
        QByteArray script;
        for (int code = 201; code <= 204; ++code)
            script += "INSERT INTO TABROTINA (CODIGO) VALUES (" + QByteArray::number(code)
                      + ");;\n";
        install.write(u"SQLScript.sql"_s, script);
        db::SchemaUpdateReport report = db::AtualizarEsquema(tdb.db(), o, yes);
        QVERIFY2(report.erros.isEmpty(), qPrintable(report.erros.join(u'\n')));
        QCOMPARE(count(tdb.db(), u"SELECT COUNT(*) FROM TABROTINA"_s), 2);
        QCOMPARE(count(tdb.db(), u"SELECT MIN(CODIGO) FROM TABROTINA"_s), 203);

        // The longer script resumes after 204. 205 runs, the insert into the missing table fails,
        // and 205 is rolled back with it. The table still holds two rows and 207 never runs.
        script += "INSERT INTO TABROTINA (CODIGO) VALUES (205);;\nINSERT INTO NENHUMA VALUES (1);;"
                  "\nINSERT INTO TABROTINA (CODIGO) VALUES (207);;\n";
        install.write(u"SQLScript.sql"_s, script);
        report = db::AtualizarEsquema(tdb.db(), o, yes);
        QCOMPARE(report.erros.size(), 1);
        QVERIFY2(report.erros.first().startsWith(u"Erro 543: script \"SQLScript.sql\""_s),
                 qPrintable(report.erros.first()));
        QVERIFY(report.erros.first().contains(u"INSERT INTO NENHUMA"_s));
        QCOMPARE(count(tdb.db(), u"SELECT COUNT(*) FROM TABROTINA"_s), 2);
        // The failing run stores no size, so the first run's 184 / 128 = 1 stays. For the 309-byte
        // script, the expression gives (309 - 99) / 128 = 1.
        QCOMPARE(count(tdb.db(), u"SELECT IDADESCRIPT FROM TABCONFIGEMPRESA"_s),
                 int((script.size() - 99) / 128));
        // The resume point still ends at 204, because the failed run's statements were rolled
        // back.
        QCOMPARE(tdb.db().scalar(u"SELECT TEXTO FROM TABULTIMAEXECUCAO"_s)->toString(),
                 u"INSERT INTO TABROTINA (CODIGO) VALUES (204)"_s);
    }

    // "/SAT" also runs the second and third SQL scripts and starts the procedure updater with
    // the database location as its one argument; a missing updater is said plainly.
    void satRunsTheExtraScriptsAndTheUpdater_data()
    {
        QTest::addColumn<bool>("updaterPresent");
        QTest::newRow("updater present") << true;
        QTest::newRow("updater missing") << false;
    }
    void satRunsTheExtraScriptsAndTheUpdater()
    {
        QFETCH(bool, updaterPresent);
        QUILLON_TEST_DATABASE(tdb);
        Install install;
        Sinks sinks;
        // SQLScript.sql ends in ";;", SQLScript2.sql in a single ";", and SQLScript3.sql is one
        // EXECUTE BLOCK with an inner ";". All three rows must arrive.
        install.write(u"SQLScript.sql"_s, "INSERT INTO TABROTINA (CODIGO) VALUES (301);;");
        install.write(u"SQLScript2.sql"_s, "INSERT INTO TABROTINA (CODIGO) VALUES (302);");
        install.write(u"SQLScript3.sql"_s,
                      "EXECUTE BLOCK AS BEGIN INSERT INTO TABROTINA (CODIGO) VALUES (303); END");
        // The updater's path contains spaces. startProgram must receive it whole, with the
        // database location as its one argument.
        const QString updater = install.path(u"Vostrel com espaço.exe"_s);
        if (updaterPresent)
            install.write(u"Vostrel com espaço.exe"_s, "#!/bin/sh\n");
        db::SchemaUpdateOptions o = options(install, sinks);
        o.unattended = false;
        o.sat = true;
        o.vostrel = updater;
        QStringList started;
        // Records the program and its arguments instead of starting anything, and reports success.
        o.startProgram = [&](const QString &program, const QStringList &arguments) {
            started << program << arguments;
            return true;
        };
        const db::SchemaUpdateReport report
            = db::AtualizarEsquema(tdb.db(), o, {.ask = [](const QString &) { return true; }});
        QCOMPARE(count(tdb.db(),
                       u"SELECT COUNT(*) FROM TABROTINA WHERE CODIGO IN (301, 302, "
                       u"303)"_s),
                 3);
        QCOMPARE(report.scriptsSqlExtras, (QStringList{u"SQLScript2.sql"_s, u"SQLScript3.sql"_s}));
        // vostrelIniciado follows whether the updater file exists. A missing file is reported as
        // an error naming its path, and nothing is started.
        QCOMPARE(report.vostrelIniciado, updaterPresent);
        if (updaterPresent) {
            QCOMPARE(started, (QStringList{updater, tdb.params().location}));
            QVERIFY(report.erros.isEmpty());
        } else {
            QVERIFY(started.isEmpty());
            QCOMPARE(report.erros.size(), 1);
            QVERIFY(
                report.erros.first().contains(u"atualizador de procedures não foi encontrado"_s));
            QVERIFY(report.erros.first().contains(updater));
        }
    }

    // "/SA" applies again the items above (item count - 1000), "/SAT" every active item; an
    // inactive item never runs.
    void forcedRunsApplyItemsAgain_data()
    {
        QTest::addColumn<bool>("sa");
        QTest::addColumn<bool>("sat");
        QTest::addColumn<QString>("marks");
        QTest::newRow("no switch") << false << false << u"|"_s;
        QTest::newRow("/SA") << true << false << u"|b"_s;
        QTest::newRow("/SAT") << false << true << u"a|b"_s;
    }
    void forcedRunsApplyItemsAgain()
    {
        QFETCH(bool, sa);
        QFETCH(bool, sat);
        QFETCH(QString, marks);
        QUILLON_TEST_DATABASE(tdb);
        QVERIFY(tdb.db().exec(u"INSERT INTO TABROTINA (CODIGO, DESCRICAO) VALUES (1, '|')"_s));
        QVERIFY_RESULT(tdb.db().commit());
        // 1001 items: the first and the last mark the row, the others are inactive.
        QList<Item> items;
        items << Item{1, u"UPDATE TABROTINA SET DESCRICAO = 'a' || DESCRICAO"_s};
        for (int id = 2; id <= 1000; ++id)
            items << Item{id, u"UPDATE TABROTINA SET DESCRICAO = 'x'"_s, false};
        items << Item{1001, u"UPDATE TABROTINA SET DESCRICAO = DESCRICAO || 'b'"_s};
        // Items 1 and 1001 are recorded beforehand, so without a switch no item runs.
        for (const int id : {1, 1001}) {
            QVERIFY(
                tdb.db().exec(u"INSERT INTO TABMODIFICACOESNOBANCO (CODIGO) VALUES (?)"_s, {id}));
        }
        QVERIFY_RESULT(tdb.db().commit());
        // Closed and reopened, so the update works on a fresh connection that sees the committed
        // setup.
        tdb.close();
        QVERIFY(tdb.reopen());
        Install install;
        Sinks sinks;
        install.write(u"NrvScript.xml"_s, xmlScript(items));
        db::SchemaUpdateOptions o = options(install, sinks);
        o.sa = sa;
        o.sat = sat;
        o.unattended = false;
        const db::SchemaUpdateReport report = db::AtualizarEsquema(tdb.db(), o);
        QVERIFY2(report.erros.isEmpty(), qPrintable(report.erros.join(u'\n')));
        // With no switch, '|' stays. /SA re-runs items above 1001 - 1000 = 1, so only 1001 appends
        // b. /SAT re-runs both active items, giving a|b. Any inactive item that ran would have
        // overwritten the text with x.
        QCOMPARE(tdb.db().scalar(u"SELECT DESCRICAO FROM TABROTINA"_s)->toString(), marks);
        // A forced re-run adds no records, and the inactive items stay unrecorded.
        QCOMPARE(recorded(tdb.db()), (QList<int>{1, 1001}));
    }

    // Statements whose effect is already there are passed over, so scripts can run again.
    void alreadyApplied_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<bool>("applied");
        QTest::newRow("existing table") << u"CREATE TABLE TABNSU (A INTEGER)"_s << true;
        // Unquoted lower-case names fold to upper case, so tabnsu2 is looked up as TABNSU2, which
        // does not exist.
        QTest::newRow("new table") << u"create table tabnsu2 (a integer)"_s << false;
        QTest::newRow("existing column") << u"ALTER TABLE TABNSU ADD NSU VARCHAR(20)"_s << true;
        // Passed over only when every added column exists; one new column makes the whole
        // statement pending.
        QTest::newRow("one new column of two")
            << u"ALTER TABLE TABNSU ADD NSU VARCHAR(20), ADD NOVA NUMERIC(18,4)"_s << false;
        // Matching is by index name, so the UNIQUE and DESC words do not stop the existing
        // IDX_NSU_CHAVE from being found.
        QTest::newRow("existing index, unique and descending")
            << u"CREATE UNIQUE DESC INDEX IDX_NSU_CHAVE ON TABNSU (CHAVEACESSO)"_s << true;
        // CREATE SEQUENCE is matched against the existing generator of the same name.
        QTest::newRow("existing generator as sequence") << u"CREATE SEQUENCE GEN_NSU"_s << true;
        QTest::newRow("existing domain") << u"CREATE DOMAIN VCAR200 AS VARCHAR(200)"_s << true;
        QTest::newRow("existing constraint")
            << u"ALTER TABLE TABMODIFICACOESNOBANCO ADD CONSTRAINT PK_TABMODIFICACOESNOBANCO "
               u"PRIMARY KEY (CODIGO)"_s
            << true;
        QTest::newRow("dropping a missing column") << u"ALTER TABLE TABNSU DROP NADA"_s << true;
        QTest::newRow("dropping a missing index") << u"DROP INDEX IDX_NADA"_s << true;
        QTest::newRow("dropping an existing table") << u"DROP TABLE TABROTINA"_s << false;
        // CREATE OR ALTER is always treated as pending.
        QTest::newRow("create or alter") << u"CREATE OR ALTER PROCEDURE P AS BEGIN END"_s << false;
        // A quoted lower-case name is a different identifier from TABNSU, so the table counts as
        // new.
        QTest::newRow("quoted lower-case name")
            << u"CREATE TABLE \"tabnsu\" (A INTEGER)"_s << false;
        // Changing an existing column's type is never taken as already done.
        QTest::newRow("retyping a column")
            << u"ALTER TABLE TABNSU ALTER NSU TYPE VARCHAR(30)"_s << false;
        // Data statements are always treated as pending.
        QTest::newRow("data") << u"INSERT INTO TABNSU (CODIGO_NSU) VALUES (1)"_s << false;
    }
    void alreadyApplied()
    {
        QFETCH(QString, sql);
        QFETCH(bool, applied);
        QUILLON_TEST_DATABASE(tdb);
        // Each statement is judged against the bootstrap schema of a fresh test database.
        auto result = db::alreadyApplied(tdb.db(), sql);
        QVERIFY_RESULT(result);
        QCOMPARE(*result, applied);
    }
};

QTEST_GUILESS_MAIN(tst_SchemaUpdate)
#include "tst_schemaupdate.moc"
