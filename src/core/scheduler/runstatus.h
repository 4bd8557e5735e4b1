#pragma once

#include "common/result.h"
#include "db/schema.h"

#include <QString>

namespace db {
class Database;
}

namespace scheduler {

// TABLISTAROTINAAGENDADA.STATUS
enum RunStatus : int { EmEspera = 0, EmExecucao = 1, Finalizado = 2, Erro = 3 };

// A caller that serves no scheduled run passes this run code; nothing is recorded.
constexpr int NO_RUN = -1;

// MENSAGEM is VARCHAR(500): longer messages are cut so the status always lands.
constexpr qsizetype MESSAGE_COLUMN_SIZE = db::width::MENSAGEM;

// Records a scheduled run's status and message and commits. Finishing a run (status 2) also
// stamps CONCLUSAO; with `closeFollowing` it finishes every unfinished run of the same agenda
// entry with a code not lower than this one (the runs created with it for the other branches).
[[nodiscard]] Result<> AtualizarRotinaAgendada(
    db::Database &db, int runCode, int status, const QString &message, bool closeFollowing);

// Gives unused memory back to the system at the end of an unattended pass. Processing pending
// window messages afterwards is the caller's part.
void LiberarMemoria();

} // namespace scheduler
