#pragma once

#include "common/result.h"
#include "db/database.h"

#include <QStringList>

#include <memory>

namespace db {

// Opens the database; when `createIfMissing` is set and the location is a local file that does
// not exist yet, creates it. Either way the program's tables, the ERP tables and columns it
// touches, the domains, generators and indexes are then made sure to exist: missing objects are
// created, existing ones are never touched, so a database from an older run keeps its data.
[[nodiscard]] Result<std::unique_ptr<Database>> openOrCreate(const ConnectionParams &params,
                                                             bool createIfMissing);

// Creates whatever of the schema is missing. Returns the names of the objects it created.
[[nodiscard]] Result<QStringList> ensureSchema(Database &db);

// Changes whenever the schema definition changes (tests cache a bootstrapped file by it).
QString schemaFingerprint();

// Table and generator existence, from the system tables.
[[nodiscard]] Result<bool> tableExists(Database &db, const QString &table);
[[nodiscard]] Result<bool> generatorExists(Database &db, const QString &generator);

} // namespace db
