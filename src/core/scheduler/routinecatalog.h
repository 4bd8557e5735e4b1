#pragma once

#include "common/result.h"

#include <QList>
#include <QString>

namespace db {
class Database;
}

namespace scheduler {

struct RoutineInfo
{
    int codigo;
    QString descricao;
};
// The routine catalogue TABROTINA must hold, codes 1 to 8.
const QList<RoutineInfo> &rotinasPadrao();

// A run's status as the history and the status report show it: "0 - Em Espera" to "3 - Erro".
QString runStatusText(int status);

// Makes sure every routine of the catalogue exists, adding the missing ones (committed).
// Returns the codes added. Errors read "Erro ao preencher variaveis globais.\r" + cause.
[[nodiscard]] Result<QList<int>> PreencherTabRotina(db::Database &db);

} // namespace scheduler
