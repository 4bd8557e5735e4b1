#pragma once

#include "common/result.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include <functional>
#include <memory>

namespace db {

inline constexpr int DEFAULT_LOCK_TIMEOUT_SECONDS = 5;

// Where the database is: a plain file path (embedded engine) or "host:path" / "host/port:path"
// (a Firebird server).
struct ConnectionParams
{
    QString location;
    QString user = QStringLiteral("SYSDBA");
    QString password;
    // The connection character set. WIN1252 matches the database's columns and lets the wide text
    // columns carry their full length (a UTF8 connection caps them at 8191 characters).
    QString charset = QStringLiteral("WIN1252");
    // The embedded engine's lock folder when the environment names none (FIREBIRD_LOCK) and the
    // user has no runtime folder ($XDG_RUNTIME_DIR); the program passes one below its base
    // folder. Empty: a folder of this user below the system's temporary folder.
    QString lockFolder;
    // How long a statement waits for a row or object another transaction holds. Short: a run
    // that meets another's rows gives the item up and tries it again (see conflictsSeen), and a
    // long wait on every such row would stretch a run of seconds into minutes.
    int lockTimeoutSeconds = DEFAULT_LOCK_TIMEOUT_SECONDS;
};

// Makes `path` the embedded engine's lock folder for this user: created owner-only when missing,
// its permissions narrowed to the owner, and refused when it is a link or belongs to another
// user (whoever owns the lock files can block or corrupt access to the database).
[[nodiscard]] Result<> ensureLockFolder(const QString &path);

// A fully read result set. Column names are upper case as Firebird reports them; lookups by
// name ignore case.
class Rows
{
public:
    Rows() = default;
    Rows(QStringList columns, QVector<QVariantList> data);

    int size() const { return static_cast<int>(m_data.size()); }
    bool isEmpty() const { return m_data.isEmpty(); }
    const QStringList &columns() const { return m_columns; }
    int columnIndex(const QString &name) const; // -1 when absent

    QVariant value(int row, int column) const;
    QVariant value(int row, const QString &column) const;
    QString text(int row, const QString &column) const; // null -> empty, CHAR padding trimmed
    const QVariantList &row(int row) const { return m_data.at(row); }

private:
    QStringList m_columns;
    QHash<QString, int> m_index;
    QVector<QVariantList> m_data;
};

class DatabasePrivate;

// One attachment and its shared read-committed transaction (rec_version, wait). Statements run
// inside that transaction; commit() and rollback() keep it open (commit/rollback retaining), so
// callers commit at the end of each unit of work. Values are always bound parameters ("?").
// An attachment belongs to the thread that opened it.
class Database final
{
public:
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    [[nodiscard]] static Result<std::unique_ptr<Database>> open(const ConnectionParams &params);
    // Creates a new database (default character set WIN1252, dialect 3). Fails when it exists.
    [[nodiscard]] static Result<std::unique_ptr<Database>> create(const ConnectionParams &params);
    static bool isServerLocation(const QString &location);

    [[nodiscard]] Result<Rows> query(const QString &sql, const QVariantList &params = {});
    // Executes a statement without a result set; returns the number of rows it changed.
    [[nodiscard]] Result<qint64> exec(const QString &sql, const QVariantList &params = {});
    // First column of the first row; an invalid QVariant when there is no row.
    [[nodiscard]] Result<QVariant> scalar(const QString &sql, const QVariantList &params = {});

    // Whether the statement returns rows (a SELECT), found by preparing it: nothing runs.
    [[nodiscard]] Result<bool> returnsRows(const QString &sql);

    [[nodiscard]] Result<> commit();
    [[nodiscard]] Result<> rollback();

    // How many statements of this attachment have failed because another transaction held or
    // had just changed the same rows: a lock conflict or time-out, an update conflict, a deadlock,
    // a duplicate in a unique index. Such a failure is not the statement's fault: the unit of
    // work may be tried again. Callers compare the count before and after their attempt.
    quint64 conflictsSeen() const;

    // Called with the statement text and the engine's message whenever a statement fails, so the
    // application can keep the text for support.
    void setErrorSink(std::function<void(const QString &sql, const QString &message)> sink);

    const ConnectionParams &params() const;

private:
    explicit Database(std::unique_ptr<DatabasePrivate> d);
    std::unique_ptr<DatabasePrivate> d;
};

// A unit of work on the shared transaction: rolls back (retaining) unless commit() was called.
class Transaction final
{
public:
    explicit Transaction(Database &db)
        : m_db(db)
    {}
    ~Transaction()
    {
        if (!m_done)
            (void) m_db.rollback();
    }
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;

    [[nodiscard]] Result<> commit()
    {
        m_done = true;
        return m_db.commit();
    }

private:
    Database &m_db;
    bool m_done = false;
};

} // namespace db
