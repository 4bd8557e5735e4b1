#pragma once

#include "db/database.h"

#include <QTemporaryDir>

#include <memory>

namespace testsupport {

// A fresh database with the full schema for one test: the embedded engine on a file in a
// temporary folder, or, when QUILLON_TEST_DB=server, the Firebird server named by
// QUILLON_TEST_FB_SERVER (e.g. "127.0.0.1/3050") with QUILLON_TEST_FB_PASSWORD.
class TestDatabase
{
public:
    TestDatabase();
    ~TestDatabase();

    // Empty when ready; otherwise why the database could not be made (the test should fail, or
    // skip when the server is not configured: see skipReason()).
    QString error() const { return m_error; }
    QString skipReason() const { return m_skip; }

    db::Database &db() { return *m_db; }
    db::ConnectionParams params() const { return m_params; }
    bool isServer() const { return m_server; }
    QString folder() const { return m_dir.path(); }

    // Detaches, so another process (the program under test) can open the file.
    void close() { m_db.reset(); }
    // Attaches again after close().
    bool reopen();

private:
    QTemporaryDir m_dir;
    db::ConnectionParams m_params;
    std::unique_ptr<db::Database> m_db;
    bool m_server = false;
    QString m_error;
    QString m_skip;
};

} // namespace testsupport

// Declares `tdb` (a testsupport::TestDatabase) ready for use, or fails/skips the test.
#define QUILLON_TEST_DATABASE(tdb) \
    testsupport::TestDatabase tdb; \
    if (!tdb.skipReason().isEmpty()) \
        QSKIP(qPrintable(tdb.skipReason())); \
    if (!tdb.error().isEmpty()) \
    QFAIL(qPrintable(tdb.error()))
