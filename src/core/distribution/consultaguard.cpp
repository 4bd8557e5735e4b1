#include "distribution/consultaguard.h"

#include "db/schema.h"

using namespace Qt::StringLiterals;

namespace distribution {

// Keeps one row per company, branch and service in TABCONSULTADFEBLOQUEIO, holding the earliest
// time the next query may go out. consultaBloqueada reads that row before a query,
// registrarProximaConsulta writes it after one, and mensagemConsultaBloqueada turns a block into
// the text shown to the user.
Result<std::optional<ConsultaBloqueada>> consultaBloqueada(
    db::Database &db, int empresa, int filial, Service service, const QDateTime &now)
{
    auto rows = db.query(u"SELECT PROXIMACONSULTA, MOTIVO, CSTAT FROM TABCONSULTADFEBLOQUEIO "
                         "WHERE CODIGOEMPRESA = ? AND CODIGOFILIAL = ? AND WEBSERVICE = ?"_s,
                         {empresa, filial, static_cast<int>(service)});
    if (!rows)
        return fail(u"Erro ao verificar o intervalo entre consultas: "_s + rows.error());
    if (rows->isEmpty())
        return std::optional<ConsultaBloqueada>();
    const QDateTime proxima = rows->value(0, u"PROXIMACONSULTA"_s).toDateTime();
    // A missing or unreadable date, or a time already reached, means no block. Example: with
    // proxima at 10:30, 10:29 is blocked and 10:30 is not.
    if (!proxima.isValid() || now >= proxima)
        return std::optional<ConsultaBloqueada>();
    return std::optional<ConsultaBloqueada>(
        ConsultaBloqueada{proxima, rows->text(0, u"MOTIVO"_s), rows->value(0, u"CSTAT"_s).toInt()});
}

Result<> registrarProximaConsulta(db::Database &db,
                                  int empresa,
                                  int filial,
                                  Service service,
                                  const QDateTime &proxima,
                                  const QString &motivo,
                                  int cStat)
{
    // UPDATE OR INSERT ... MATCHING updates the row with the same three keys, or inserts it when
    // there is none. motivo is cut to the column width.
    auto done = db.exec(
        u"UPDATE OR INSERT INTO TABCONSULTADFEBLOQUEIO (CODIGOEMPRESA, CODIGOFILIAL, WEBSERVICE, "
        "PROXIMACONSULTA, MOTIVO, CSTAT) VALUES (?, ?, ?, ?, ?, ?) "
        "MATCHING (CODIGOEMPRESA, CODIGOFILIAL, WEBSERVICE)"_s,
        {empresa, filial, static_cast<int>(service), proxima, motivo.left(db::width::MOTIVO), cStat});
    if (!done)
        return fail(u"Erro ao registrar o intervalo entre consultas: "_s + done.error());
    // The block is committed at once so that other connections see it.
    return db.commit();
}

QString mensagemConsultaBloqueada(const ConsultaBloqueada &bloqueio, Service service)
{
    QString text
        = u"A SEFAZ só permite uma nova consulta de documentos (%1) desta empresa a partir de %2."_s
              .arg(serviceName(service),
                   bloqueio.proximaConsulta.toString(u"dd/MM/yyyy 'às' hh:mm"_s));
    text += u"\rConsultar antes disso bloqueia o CNPJ por mais uma hora (Consumo Indevido)."_s;
    // The last reply is added only when one was stored.
    if (!bloqueio.motivo.isEmpty())
        text += u"@SÚltimo retorno da SEFAZ: "_s + bloqueio.motivo;
    return text;
}

} // namespace distribution
