/*
 * Exercises the database layer against a throwaway test database from QUILLON_TEST_DATABASE. It
 * covers the bootstrap schema, bound values and their round trip, single-value queries, IdMaster
 * keys and generators, and the error sink. It also covers the general query helpers that save
 * failing SQL, transactions across a reopen, and the owner-only permissions of the embedded
 * engine's files and lock folder. Calls return Result-like values: QVERIFY_RESULT checks them,
 * error() reads the failure text, and the dereferenced value is the success value.
 */
#include "db/helpers.h"
#include "db/schema.h"
#include "support/testdatabase.h"
#include "support/testutil.h"

#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Group and other permission bits. A file whose permissions masked with this give nothing back
// grants access to its owner only.
constexpr QFileDevice::Permissions OTHERS = QFileDevice::ReadGroup | QFileDevice::WriteGroup
                                            | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                            | QFileDevice::WriteOther | QFileDevice::ExeOther;

} // namespace

class tst_Database final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void bootstrapSchemaHasEveryTable()
    {
        QUILLON_TEST_DATABASE(tdb);
        const QStringList tables = {u"TABLISTACHAVEACESSO"_s,
                                    u"TABNSU"_s,
                                    u"TABNSUSEFAZRS"_s,
                                    u"TABNFEDESTINADAS"_s,
                                    u"TABCARTADECORRECAONFE"_s,
                                    u"TABLISTADOCUMENTOS"_s,
                                    u"TABROTINA"_s,
                                    u"TABAGENDAROTINA"_s,
                                    u"TABLISTAROTINAAGENDADA"_s,
                                    u"TABTEMPIMPORTACAOEXCEL"_s,
                                    u"TABESTABELECIMENTOREADXML"_s,
                                    u"TABMODIFICACOESNOBANCO"_s,
                                    u"TABULTIMAEXECUCAO"_s,
                                    u"TABFILIAL"_s,
                                    u"TABEMPRESAS"_s,
                                    u"TABCONFIGEMPRESA"_s,
                                    u"TABCONFIGEMPRESA4"_s,
                                    u"TABENTRADASAIDA"_s,
                                    u"TABPESSOAS"_s,
                                    u"TABREGISTROFISCAL"_s,
                                    u"TABREGISTROFISCALDETALHE"_s,
                                    u"TABTIPODOCUMENTO"_s};
        // QVERIFY2 stops at the first absent table and names it in the failure message.
        for (const QString &table : tables) {
            auto present = db::tableExists(tdb.db(), table);
            QVERIFY_RESULT(present);
            QVERIFY2(*present, qPrintable(table));
        }
        for (const QString &generator :
             {u"GEN_CHAVEACESSOXML"_s, u"GEN_NSU"_s, u"GEN_NSUSEFAZRS"_s, u"GEN_IDMASTER"_s}) {
            auto present = db::generatorExists(tdb.db(), generator);
            QVERIFY_RESULT(present);
            QVERIFY2(*present, qPrintable(generator));
        }
        // The widest row (five 10000-character columns) must fit: a real insert proves it.
        const QString wide(10000, u'x');
        // Seven values for seven columns, with IDMASTER set to the text "1". If any of the five
        // wide columns held fewer than 10000 characters, the insert itself would fail.
        QVERIFY_RESULT(tdb.db().exec(
            u"INSERT INTO TABNFEDESTINADAS (IDMASTER, CHAVEACESSO, RETORNOCIENCIA, "
            u"RETORNOCONFIRMACAO, "
            "RETORNODESCONHECIMENTO, RETORNONAOREALIZADA, XML) VALUES (?, ?, ?, ?, ?, ?, ?)"_s,
            {u"1"_s, u"k"_s, wide, wide, wide, wide, wide}));
        // A second pass creates nothing and keeps the data.
        auto again = db::ensureSchema(tdb.db());
        QVERIFY_RESULT(again);
        // ensureSchema returns what it created. An empty list on a complete database, with the
        // earlier row still counted, shows that a repeat pass neither creates nor drops anything.
        QVERIFY(again->isEmpty());
        QCOMPARE(tdb.db().scalar(u"SELECT COUNT(*) FROM TABNFEDESTINADAS"_s)->toInt(), 1);
    }

    void valuesRoundTrip()
    {
        QUILLON_TEST_DATABASE(tdb);
        db::Database &db = tdb.db();
        const QString accents = u"Ciência da Operação – ÇÃÕ \"aspas\" e 'apóstrofo'"_s;
        // Binds text with accents, both quote kinds and a dash, a QDate, a double with four
        // decimals, an int, and a null QVariant for MOTIVO.
        QVERIFY_RESULT(db.exec(u"INSERT INTO TABNFEDESTINADAS (IDMASTER, CHAVEACESSO, RAZAOSOCIAL, "
                               u"DATAEMISSAO, TOTALNOTA, "
                               "TIPOOPERACAO, MOTIVO) VALUES (?, ?, ?, ?, ?, ?, ?)"_s,
                               {u"ID1"_s,
                                u"35240312345678000190550010000000011000000010"_s,
                                accents,
                                QDate(2024, 3, 5),
                                1234.5678,
                                1,
                                QVariant()}));
        // The timestamp carries 600 milliseconds, compared later, so the column must keep
        // millisecond precision.
        QVERIFY_RESULT(
            db.exec(u"INSERT INTO TABLISTAROTINAAGENDADA (CODIGO, DATA, STATUS) VALUES (?, ?, ?)"_s,
                    {7, QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 600)), 0}));
        auto rows = db.query(
            u"SELECT RAZAOSOCIAL, DATAEMISSAO, TOTALNOTA, TIPOOPERACAO, MOTIVO FROM TABNFEDESTINADAS WHERE IDMASTER = ?"_s,
            {u"ID1"_s});
        QVERIFY_RESULT(rows);
        QCOMPARE(rows->size(), 1);
        // The column is asked for in lower case and still found, so text() matches column names
        // regardless of case.
        QCOMPARE(rows->text(0, u"razaosocial"_s), accents);
        QCOMPARE(rows->value(0, u"DATAEMISSAO"_s).toDate(), QDate(2024, 3, 5));
        QCOMPARE(rows->value(0, u"TOTALNOTA"_s).toDouble(), 1234.5678);
        QCOMPARE(rows->value(0, u"TIPOOPERACAO"_s).toInt(), 1);
        // The null QVariant bound at insert comes back as null, not as an empty string or zero.
        QVERIFY(rows->value(0, u"MOTIVO"_s).isNull());
        QCOMPARE(db.scalar(u"SELECT DATA FROM TABLISTAROTINAAGENDADA"_s)->toDateTime(),
                 QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 600)));
        // A quote in a value is data, never SQL.
        auto found = db.scalar(u"SELECT COUNT(*) FROM TABNFEDESTINADAS WHERE RAZAOSOCIAL = ?"_s,
                               {u"x' OR '1'='1"_s});
        // The stored name differs from the bound text, so the count is 0.
        QVERIFY_RESULT(found);
        QCOMPARE(found->toInt(), 0);
    }

    void consultaValor_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("value");
        QTest::newRow("none") << 0 << true << QString();
        QTest::newRow("one") << 1 << true << u"Consultar Documentos"_s;
        QTest::newRow("two") << 2 << false << QString();
    }
    void consultaValor()
    {
        QFETCH(int, rows);
        QFETCH(bool, ok);
        QFETCH(QString, value);
        QUILLON_TEST_DATABASE(tdb);
        const QStringList names = {u"Consultar Documentos"_s, u"Download de Documentos"_s};
        // Inserts the first "rows" names with codes starting at 1; the "two" row therefore stores
        // codes 1 and 2.
        for (int i = 0; i < rows; ++i)
            QVERIFY_RESULT(
                tdb.db().exec(u"INSERT INTO TABROTINA (CODIGO, DESCRICAO) VALUES (?, ?)"_s,
                              {i + 1, names.at(i)}));
        const QString sql = u"SELECT DESCRICAO FROM TABROTINA ORDER BY CODIGO"_s;
        // ConsultaValor accepts at most one row. None gives success with an empty string, one
        // gives that row's text, and two give an error that quotes the SQL after a fixed prefix.
        auto result = db::ConsultaValor(tdb.db(), sql);
        QCOMPARE(bool(result), ok);
        if (ok)
            QCOMPARE(*result, value);
        else
            QCOMPARE(result.error(), u"Consulta retornou mais do 1 valor: "_s + sql);
    }

    void idMaster_data()
    {
        QTest::addColumn<int>("empresa");
        QTest::addColumn<int>("filial");
        QTest::addColumn<qint64>("generator");
        QTest::addColumn<QString>("expected");
        // Company 1 and branch 12 give "112", then a 1 and the 17 digits of the time to the
        // millisecond, then generator 45: 3 + 1 + 17 + 2 = 23 characters.
        QTest::newRow("short") << 1 << 12 << qint64(45) << u"11212015030514070912345"_s;
        // 1000 and 1000 take 8 characters, the 1 and the 17 time digits reach 26, so only "12" of
        // generator 1234567 survives the cut to 28.
        QTest::newRow("cut to 28")
            << 1000 << 1000 << qint64(1234567) << u"1000100012015030514070912312"_s;
    }
    void idMaster()
    {
        QFETCH(int, empresa);
        QFETCH(int, filial);
        QFETCH(qint64, generator);
        QFETCH(QString, expected);
        const QDateTime when(QDate(2015, 3, 5), QTime(14, 7, 9, 123));
        QCOMPARE(db::montarIdMaster(empresa, filial, when, generator), expected);
    }

    void generatorsNeverGoBackwards()
    {
        QUILLON_TEST_DATABASE(tdb);
        // GEN_ID with an increment of 0 reads the generator's current value without moving it.
        auto current = [&] {
            return tdb.db().scalar(u"SELECT GEN_ID(GEN_NSU, 0) FROM RDB$DATABASE"_s)->toLongLong();
        };
        QVERIFY_RESULT(db::DefinirGenerator(tdb.db(), u"GEN_NSU"_s, 0));
        QCOMPARE(current(), 0);
        QVERIFY_RESULT(db::DefinirGenerator(tdb.db(), u"GEN_NSU"_s, 500));
        QCOMPARE(current(), 500);
        // Asking for 20 when the generator is at 500 leaves 500, so DefinirGenerator only moves a
        // generator forward.
        QVERIFY_RESULT(db::DefinirGenerator(tdb.db(), u"GEN_NSU"_s, 20));
        QCOMPARE(current(), 500);
        // The call fails for a name that carries a second statement.
        QVERIFY(!db::DefinirGenerator(tdb.db(), u"GEN_NSU; DROP TABLE TABNSU"_s, 1));
        auto id = db::GerarIdMaster(tdb.db(), 1, 2);
        QVERIFY_RESULT(id);
        // Company 1 and branch 2 give "12", followed by the 1 that the idMaster rows show between
        // the codes and the time digits.
        QVERIFY(id->startsWith(u"121"_s));
    }

    // Long company codes leave only the generator's first digits after the cut to 28
    // characters, so two keys asked for at the same moment must differ in their time part.
    void idMastersMadeAtTheSameMomentDiffer()
    {
        QUILLON_TEST_DATABASE(tdb);
        // Starting at 1000000, the two calls take 1000001 and 1000002. Cut to 28 characters, both
        // keep only "10", so the keys differ only because the second one's time is one millisecond
        // later.
        QVERIFY_RESULT(db::DefinirGenerator(tdb.db(), u"GEN_IDMASTER"_s, 1000000));
        const QDateTime now = QDateTime::currentDateTime().addYears(1);
        auto first = db::GerarIdMaster(tdb.db(), 1000, 1000, now);
        auto second = db::GerarIdMaster(tdb.db(), 1000, 1000, now);
        QVERIFY_RESULT(first);
        QVERIFY_RESULT(second);
        QCOMPARE(first->size(), 28);
        QCOMPARE(*first, db::montarIdMaster(1000, 1000, now, 1000001));
        QCOMPARE(*second, db::montarIdMaster(1000, 1000, now.addMSecs(1), 1000002));
    }

    void nrvConfigReadsTheConfigurationColumn()
    {
        QUILLON_TEST_DATABASE(tdb);
        // The update has no WHERE, so every configuration row gets 250.
        QVERIFY_RESULT(
            tdb.db().exec(u"UPDATE TABCONFIGEMPRESA SET TAMANHOARQUIVOLOGERRO = ?"_s, {250}));
        db::NrvConfig config(tdb.db());
        auto size = config.LerValor(u"TamanhoArquivoLogErro"_s);
        QVERIFY_RESULT(size);
        QCOMPARE(size->toInt(), 250);
        auto name = config.LerValor(u"NomeArquivoLogErro"_s);
        QVERIFY_RESULT(name);
        QVERIFY(name->isNull());
        QVERIFY(!config.LerValor(u"NaoExiste"_s));
    }

    void failuresReachTheSinkAndKeepTheConnectionUsable()
    {
        QUILLON_TEST_DATABASE(tdb);
        QString seenSql;
        // The sink receives the failing SQL and the error text; only the SQL is kept for the check
        // below.
        tdb.db().setErrorSink([&](const QString &sql, const QString &) { seenSql = sql; });
        auto bad = tdb.db().query(u"SELECT NADA FROM TABROTINA"_s);
        QVERIFY(!bad);
        QVERIFY(bad.error().contains(u"NADA"_s));
        QCOMPARE(seenSql, u"SELECT NADA FROM TABROTINA"_s);
        // One placeholder with no value bound fails. The select afterwards shows the failed
        // statements left the connection usable.
        QVERIFY(!tdb.db().exec(u"INSERT INTO TABROTINA (CODIGO) VALUES (?)"_s, {}));
        QVERIFY_RESULT(tdb.db().query(u"SELECT * FROM TABROTINA"_s));
    }

    void generalQueries()
    {
        QUILLON_TEST_DATABASE(tdb);
        QTemporaryDir base;
        // The copies of refused SQL go under this temporary base, and folder() tells where.
        const db::SqlErrorLog errors(base.path());
        // A select in lower case after blanks is opened; anything else is executed.
        QVERIFY_RESULT(
            db::ExecutarPesquisa(tdb.db(),
                                 u"INSERT INTO TABROTINA (CODIGO, DESCRICAO) VALUES (?, ?)"_s,
                                 {1, u"a"_s}));
        // Leading blanks and lower case still count as a select, so the rows are opened and
        // returned.
        auto rows = db::ExecutarPesquisa(tdb.db(), u"   select descricao from tabrotina"_s);
        QVERIFY_RESULT(rows);
        QCOMPARE(rows->text(0, u"DESCRICAO"_s), u"a"_s);
        // The second query only opens: an update is an error, and its text is kept for support.
        auto refused = db::ExecutarPesquisa2(tdb.db(),
                                             u"UPDATE TABROTINA SET DESCRICAO = 'b'"_s,
                                             {},
                                             &errors);
        QVERIFY(!refused);
        QVERIFY(refused.error().startsWith(u"Erro na consulta usando qryPesquisa2: "_s));
        // The message names the saved copy with a backslash path relative to the program, while
        // the file itself lies in errors.folder().
        QVERIFY(refused.error().endsWith(
            u"@SComando SQL salvo em \"temp_nrv\\sql\\frmDtmDados.qryPesquisa2.sql\""_s));
        QCOMPARE(testsupport::readAll(errors.folder() + u"/frmDtmDados.qryPesquisa2.sql"_s),
                 QByteArray("UPDATE TABROTINA SET DESCRICAO = 'b'"));
        // The refused update changed nothing: the description is still "a".
        QCOMPARE(tdb.db().scalar(u"SELECT DESCRICAO FROM TABROTINA"_s)->toString(), u"a"_s);

        db::NrvQuery query(tdb.db(), &errors);
        // With setSalvarSql(true), a failing Abrir saves its statement and exposes the file's path
        // through ArquivoSql().
        query.setSalvarSql(true);
        auto broken = query.Abrir(u"SELECT NADA FROM TABROTINA"_s);
        QVERIFY(!broken);
        QVERIFY(!query.ArquivoSql().isEmpty());
        // The message opens with a fixed sentence and a carriage return, and ends by quoting the
        // full path of the saved file.
        QVERIFY(broken.error().startsWith(u"Erro ao Executar o Comando SQL.\r"_s));
        QVERIFY(broken.error().endsWith(u"@SComando SQL salvo na pasta \""_s + query.ArquivoSql()
                                        + u'"'));
        QCOMPARE(testsupport::readAll(query.ArquivoSql()), QByteArray("SELECT NADA FROM TABROTINA"));
    }

    void reopenKeepsCommittedData()
    {
        QUILLON_TEST_DATABASE(tdb);
        {
            // Committed explicitly, so row 1 must survive the reopen.
            db::Transaction unit(tdb.db());
            QVERIFY_RESULT(
                tdb.db().exec(u"INSERT INTO TABROTINA (CODIGO, DESCRICAO) VALUES (1, 'a')"_s));
            QVERIFY_RESULT(unit.commit());
        }
        {
            // This unit ends without commit, so row 2 is expected to be rolled back when it goes
            // out of scope.
            db::Transaction unit(tdb.db());
            QVERIFY_RESULT(
                tdb.db().exec(u"INSERT INTO TABROTINA (CODIGO, DESCRICAO) VALUES (2, 'b')"_s));
            // not committed: rolled back when the unit ends
        }
        // The test connection is closed first, so openOrCreate opens the same file afresh and sees
        // only what was committed.
        tdb.close();
        auto reopened = db::openOrCreate(tdb.params(), true);
        QVERIFY_RESULT(reopened);
        QCOMPARE((*reopened)->scalar(u"SELECT COUNT(*) FROM TABROTINA"_s)->toInt(), 1);
    }

    // The embedded engine works in a lock folder of this user, and the database file it opens is
    // the owner's only.
    void embeddedFilesAreTheOwners()
    {
        QUILLON_TEST_DATABASE(tdb);
        if (tdb.isServer())
            QSKIP("the server keeps its own files; nothing of ours to check");
        // FIREBIRD_LOCK names the embedded engine's lock folder. It must exist, be owned by the
        // effective user and grant nothing to group or others.
        const QString lock = qEnvironmentVariable("FIREBIRD_LOCK");
        QVERIFY(!lock.isEmpty());
        QVERIFY(QFileInfo(lock).isDir());
        QCOMPARE(QFileInfo(lock).ownerId(), uint(::geteuid()));
        QCOMPARE(QFile::permissions(lock) & OTHERS, QFileDevice::Permissions());
        QCOMPARE(QFile::permissions(tdb.params().location) & OTHERS, QFileDevice::Permissions());

        // A database created from params holding only a location gets the same owner-only
        // permissions.
        QTemporaryDir dir;
        db::ConnectionParams params;
        params.location = dir.filePath(u"novo.fdb"_s);
        QVERIFY_RESULT(db::Database::create(params));
        QCOMPARE(QFile::permissions(params.location) & OTHERS, QFileDevice::Permissions());
    }

    void lockFolderMustBeTheUsers_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("refusal"); // empty: accepted
        QTest::newRow("missing: created") << u"missing"_s << QString();
        QTest::newRow("ours, open to all: narrowed") << u"open"_s << QString();
        QTest::newRow("someone else's") << u"foreign"_s << u"pertence a outro usuário"_s;
        QTest::newRow("a link to ours") << u"link"_s << u"é um link"_s;
        QTest::newRow("a file") << u"file"_s << u"não é uma pasta"_s;
    }
    void lockFolderMustBeTheUsers()
    {
        QFETCH(QString, kind);
        QFETCH(QString, refusal);
        QTemporaryDir dir;
        // The path is two levels down, so the "missing" row has ensureLockFolder create "travas"
        // too.
        QString path = dir.filePath(u"travas/firebird"_s);
        if (kind == u"open"_s) {
            QVERIFY(QDir().mkpath(path));
            // In QFileDevice flags, 0x7777 is read, write and execute for owner, user, group and
            // others.
            QVERIFY(QFile::setPermissions(path, QFileDevice::Permissions::fromInt(0x7777)));
        } else if (kind == u"foreign"_s) {
            // Only root can hand a folder to another user. Other users check against the root
            // folder, which root owns.
            if (::geteuid() == 0) {
                QVERIFY(QDir().mkpath(path));
                QCOMPARE(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
            } else {
                path = QDir::rootPath(); // root's
            }
        } else if (kind == u"link"_s) {
            QVERIFY(QDir().mkpath(dir.filePath(u"real"_s)));
            QVERIFY(QDir().mkpath(dir.filePath(u"travas"_s)));
            // The link points at a real folder of this user and is still refused, because the path
            // itself must be a folder.
            QVERIFY(QFile::link(dir.filePath(u"real"_s), path));
        } else if (kind == u"file"_s) {
            QVERIFY(QDir().mkpath(dir.filePath(u"travas"_s)));
            testsupport::writeFile(path, "x");
        }
        // A refusal names both the cause and the path with native separators. An accepted path
        // ends as a folder with no group or other bits, so the "open" folder loses its extra bits.
        const auto ready = db::ensureLockFolder(path);
        if (!refusal.isEmpty()) {
            QVERIFY(!ready);
            QVERIFY2(ready.error().contains(refusal), qPrintable(ready.error()));
            QVERIFY(ready.error().contains(QDir::toNativeSeparators(path)));
            return;
        }
        QVERIFY_RESULT(ready);
        QVERIFY(QFileInfo(path).isDir());
        QCOMPARE(QFile::permissions(path) & OTHERS, QFileDevice::Permissions());
    }
};

QTEST_GUILESS_MAIN(tst_Database)
#include "tst_database.moc"
