#pragma once

#include "common/result.h"
#include "db/database.h"

#include <QString>

namespace db {

// What a script statement is, by its first words.
enum class StatementKind {
    Empty, // only blanks and comments
    Query, // SELECT / WITH
    Data,  // INSERT, UPDATE, DELETE, MERGE, EXECUTE ...
    Ddl,   // CREATE, ALTER, DROP, RECREATE, SET GENERATOR, GRANT ...
};

StatementKind statementKind(const QString &sql);

// Whether a DDL statement's effect is already in the database: the table, column, index, domain,
// generator, constraint, view, procedure, trigger, exception or role it creates exists, or the
// one it drops is gone. Scripts are run again after a failure halfway, and by several programs
// that share the database, so such a statement is passed over instead of failing. Anything
// else (data statements, ALTER COLUMN, CREATE OR ALTER, ...) reads false: it is to be run.
[[nodiscard]] Result<bool> alreadyApplied(Database &db, const QString &sql);

} // namespace db
