#pragma once

#include "common/result.h"
#include "db/database.h"
#include "distribution/nsuledger.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace distribution {

// The authority blocks a CNPJ for an hour (cStat 656) when it is asked again within an hour of
// answering 137 or of the last NSU reaching maxNSU, and every early retry restarts the block. We
// keep, per branch and service, the earliest moment of the next allowed query, in the database so
// every workstation and instance sees it.
struct ConsultaBloqueada
{
    QDateTime proximaConsulta;
    QString motivo;
    int cStat = 0;
};

inline constexpr int INTERVALO_CONSULTA_SEGUNDOS = 3600;

// The block in force at `now`, if any.
[[nodiscard]] Result<std::optional<ConsultaBloqueada>> consultaBloqueada(
    db::Database &db, int empresa, int filial, Service service, const QDateTime &now);

// Records that the next query may not happen before `proxima` (committed).
[[nodiscard]] Result<> registrarProximaConsulta(db::Database &db,
                                                int empresa,
                                                int filial,
                                                Service service,
                                                const QDateTime &proxima,
                                                const QString &motivo,
                                                int cStat);

// The message an early interactive query gets.
QString mensagemConsultaBloqueada(const ConsultaBloqueada &bloqueio, Service service);

} // namespace distribution
