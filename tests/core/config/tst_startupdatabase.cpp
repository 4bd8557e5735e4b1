/*
 * Runs start-up routines against one real database shared by the whole class: aligning generators
 * with their tables, storing the DataSnap address, and reading the error-log settings from the ERP
 * tables. initTestCase skips every test when no database is available. generator() reads a
 * generator's current value, or -1 when the query fails.
 */
#include "config/datasnap.h"
#include "config/startup.h"
#include "db/helpers.h"
#include "support/testdatabase.h"
#include "support/testlogger.h"
#include "support/testutil.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

// The start-up work on a real database. One database serves the whole class; each
// test leaves the tables it touches as it found them.
class tst_StartupDatabase final : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<testsupport::TestDatabase> m_tdb;

    db::Database &db() { return m_tdb->db(); }
    qint64 generator(const QString &name)
    {
        // GEN_ID with a step of 0 returns the current value without advancing it.
        auto v = db().scalar(u"SELECT GEN_ID("_s + name + u", 0) FROM RDB$DATABASE"_s);
        return v ? v->toLongLong() : -1;
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_tdb = std::make_unique<testsupport::TestDatabase>();
        if (!m_tdb->skipReason().isEmpty())
            QSKIP(qPrintable(m_tdb->skipReason()));
        QVERIFY2(m_tdb->error().isEmpty(), qPrintable(m_tdb->error()));
    }

    void alignsGeneratorsUpOnly()
    {
        testsupport::CapturedLog log;
        QVERIFY_RESULT(config::AlinharGenerators(db(), log.progress())); // empty tables: 0
        QCOMPARE(generator(u"GEN_CHAVEACESSOXML"_s), 0);
        QCOMPARE(generator(u"GEN_NSU"_s), 0);
        QCOMPARE(generator(u"GEN_NSUSEFAZRS"_s), 0);

        QVERIFY(db().exec(u"INSERT INTO TABNSU (CODIGO_NSU) VALUES (?)"_s, {41}));
        QVERIFY_RESULT(db().commit());
        // Moves GEN_NSUSEFAZRS ahead to 500 while its table stays empty.
        QVERIFY(db().scalar(u"SELECT GEN_ID(GEN_NSUSEFAZRS, 500) FROM RDB$DATABASE"_s));
        QVERIFY_RESULT(config::AlinharGenerators(db(), log.progress()));
        // GEN_NSU is raised to the highest CODIGO_NSU in TABNSU, which is 41.
        QCOMPARE(generator(u"GEN_NSU"_s), 41);
        QCOMPARE(generator(u"GEN_NSUSEFAZRS"_s), 500); // ahead of its table: never moved back

        // Removes the row inserted above, so TABNSU is empty again.
        QVERIFY(db().exec(u"DELETE FROM TABNSU"_s));
        QVERIFY_RESULT(db().commit());
    }

    void storesDataSnapAddress()
    {
        // Host and port are trimmed and the trailing slash is dropped. The result is wrapped as an
        // http URL with the fixed REST path.
        QVERIFY_RESULT(config::GravarHostDataSnap(db(), u" servidor.local/ "_s, u" 8080"_s));
        auto stored = db::ConsultaValor(db(), u"SELECT HOSTDATASNAP FROM TABCONFIGEMPRESA4"_s);
        QVERIFY_RESULT(stored);
        QCOMPARE(*stored, u"http://servidor.local:8080/datasnap/REST/TServerMethods1/"_s);

        // Nothing given, nothing stored.
        auto refused = config::GravarHostDataSnap(db(), u"  "_s, u"8080"_s);
        QVERIFY(!refused);
        QCOMPARE(refused.error(), u"Host Não Informado."_s);
        stored = db::ConsultaValor(db(), u"SELECT HOSTDATASNAP FROM TABCONFIGEMPRESA4"_s);
        QCOMPARE(*stored, u"http://servidor.local:8080/datasnap/REST/TServerMethods1/"_s);
    }

    void errorLogTakesItsSettingsFromTheErp()
    {
        QVERIFY(db().exec(u"UPDATE TABCONFIGEMPRESA SET NOMEARQUIVOLOGERRO = ?, "
                          "TAMANHOARQUIVOLOGERRO = ?"_s,
                          {u"C:\\Temp_Nrv\\Erros.txt"_s, 1}));
        QVERIFY_RESULT(db().commit());
        // The source is given the database through a callback. The file name and size limit it
        // returns are the values just stored in TABCONFIGEMPRESA, and a server time is present.
        const common::ErrorLog::Source source = config::erpErrorLogSource([this] { return &db(); });
        QCOMPARE(source.fileName(), std::optional<QString>(u"C:\\Temp_Nrv\\Erros.txt"_s));
        QCOMPARE(source.limitKb(), std::optional<int>(1));
        QVERIFY(source.serverTime().has_value());
    }

    void cleanupTestCase() { m_tdb.reset(); }
};

QTEST_GUILESS_MAIN(tst_StartupDatabase)
#include "tst_startupdatabase.moc"
