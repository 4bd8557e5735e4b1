#include "support/testdatabase.h"

#include "db/schema.h"

#include <QFile>

using namespace Qt::StringLiterals;

namespace testsupport {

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
        m_params.location = server + u':' + file;
        m_params.password = QString::fromLocal8Bit(qgetenv("QUILLON_TEST_FB_PASSWORD"));
    } else {
        m_params.location = file;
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
