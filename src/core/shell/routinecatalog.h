#pragma once

#include "common/result.h"

#include <QList>
#include <QString>

namespace common {
class Logger;
}
namespace db {
class Database;
}

namespace shell {

struct RoutineInfo
{
    int codigo;
    QString descricao;
};
// The routine catalogue TABROTINA must hold, codes 1 to 8.
const QList<RoutineInfo> &rotinasPadrao();

// Makes sure every routine of the catalogue exists, adding the missing ones (committed).
// Returns the codes added. Errors read "Erro ao preencher variaveis globais.\r" + cause.
[[nodiscard]] Result<QList<int>> PreencherTabRotina(db::Database &db);

// Raises the key generators to the largest key in use, so new rows never collide with rows
// written by another program or an older run. A generator is never moved backwards.
[[nodiscard]] Result<> AlinharGenerators(db::Database &db, common::Logger &log);

} // namespace shell
