/*
 * Prepares one database per test. A schema-ready template file is built once per schema
 * fingerprint in the system temp folder, guarded by a lock file shared across processes, and
 * copied into the test's temporary folder; when no template can be had, the schema is created
 * directly. Failures are kept as text in the error or skip fields instead of being thrown, so the
 * test macro can act on them.
 */
#include "support/testdatabase.h"

#include "db/schema.h"

#include <QDir>
#include <QFile>
#include <QLockFile>

using namespace Qt::StringLiterals;

namespace testsupport {

namespace {

// Creating a database and its schema costs seconds; a bootstrapped file is kept per schema
// version and copied for each test.
QString templateFile()
{
    const QString folder = QDir::tempPath() + u"/quillon-test-templates"_s;
    QDir().mkpath(folder);
    const QString path = folder + u"/schema-"_s + db::schemaFingerprint() + u".fdb"_s;
    QLockFile lock(path + u".lock"_s);
    // A lock left for 120000 ms (two minutes) is treated as stale. If the lock cannot be taken,
    // the empty path makes the caller build its own database.
    lock.setStaleLockTime(120000);
    if (!lock.lock())
        return {};
    if (QFileInfo::exists(path))
        return path;
    // Building under a temporary name and renaming afterwards means the final name only appears
    // for a complete file. The block ends the new database's lifetime before the rename.
    const QString building = path + u".building"_s;
    QFile::remove(building);
    {
        db::ConnectionParams params;
        params.location = building;
        auto created = db::Database::create(params);
        if (!created || !db::ensureSchema(**created))
            return {};
    }
    if (!QFile::rename(building, path))
        return {};
    return path;
}

} // namespace

TestDatabase::TestDatabase()
{
    if (!m_dir.isValid()) {
        m_error = u"no temporary folder"_s;
        return;
    }
    // The server process must be able to reach the file.
    QFile::setPermissions(m_dir.path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                              | QFileDevice::ReadGroup | QFileDevice::ExeGroup
                              | QFileDevice::ReadOther | QFileDevice::WriteOther
                              | QFileDevice::ExeOther);
    const QString file = m_dir.path() + u"/test.fdb"_s;
    m_server = qgetenv("QUILLON_TEST_DB") == "server";
    if (m_server) {
        const QString server = QString::fromLocal8Bit(qgetenv("QUILLON_TEST_FB_SERVER"));
        if (server.isEmpty()) {
            m_skip
                = u"QUILLON_TEST_FB_SERVER is not set: the Firebird server variant of this test is NOT run"_s;
            return;
        }
        // The template is copied to the local path, and the server is handed that same path after
        // its name.
        m_params.location = server + u':' + file;
        m_params.password = QString::fromLocal8Bit(qgetenv("QUILLON_TEST_FB_PASSWORD"));
    } else {
        m_params.location = file;
    }
    const QString source = templateFile();
    if (!source.isEmpty() && QFile::copy(source, file)) {
        QFile::setPermissions(file,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                  | QFileDevice::ReadOther | QFileDevice::WriteOther);
        auto opened = db::Database::open(m_params);
        if (!opened) {
            m_error = opened.error();
            return;
        }
        m_db = std::move(*opened);
        return;
    }
    auto created = db::Database::create(m_params);
    if (!created) {
        m_error = created.error();
        return;
    }
    m_db = std::move(*created);
    auto schema = db::ensureSchema(*m_db);
    if (!schema)
        m_error = schema.error();
}

// Closes the database before the temporary folder holding its file is removed.
TestDatabase::~TestDatabase()
{
    m_db.reset();
}

bool TestDatabase::reopen()
{
    auto opened = db::Database::open(m_params);
    if (!opened)
        return false;
    m_db = std::move(*opened);
    return true;
}

} // namespace testsupport
