/*
 * Runs the unattended pass over the establishments read from the database. The list is read once.
 * Each branch goes to the given processing function, or to rotinaIndisponivel when none is set,
 * and each outcome is logged. A failure for one establishment is counted and logged without
 * stopping the rest, and the final count decides the exit code.
 */
#include "shell/automaticroutine.h"

#include "common/logger.h"
#include "db/database.h"

using namespace Qt::StringLiterals;

namespace shell {

namespace {

QString nome(const companies::Branch &e)
{
    // For empresa 3 and filial 1 this gives "3-1 (CNPJ " followed by the CNPJ and ")".
    return u"%1-%2 (CNPJ %3)"_s.arg(e.empresa).arg(e.filial).arg(e.cnpj);
}

} // namespace

Result<QList<companies::Branch>> listarEstabelecimentos(db::Database &db)
{
    // The inner join drops any establishment without a matching TABFILIAL row, since that row
    // supplies CNPJ and UF; "WHERE 1 = 1" filters nothing.
    auto rows = db.query(u"SELECT EST.*, F.CNPJ, F.UF\r\n"
                         "FROM TABESTABELECIMENTOREADXML EST\r\n"
                         "INNER JOIN TABFILIAL F ON (F.CODIGOEMPRESA = EST.CODIGOEMPRESA AND "
                         "F.CODIGO = EST.CODIGOFILIAL)\r\n"
                         "WHERE 1 = 1"_s);
    if (!rows)
        return fail(u"Erro ao ler a lista de estabelecimentos:\r"_s + rows.error());
    QList<companies::Branch> list;
    for (int row = 0; row < rows->size(); ++row) {
        companies::Branch e;
        e.empresa = rows->value(row, u"CODIGOEMPRESA"_s).toInt();
        e.filial = rows->value(row, u"CODIGOFILIAL"_s).toInt();
        // The certificate key column becomes the branch's serial.
        e.serial = rows->text(row, u"CHAVECERTIFICADO"_s);
        e.cnpj = rows->text(row, u"CNPJ"_s);
        e.uf = rows->text(row, u"UF"_s);
        list.append(e);
    }
    return list;
}

Result<> rotinaIndisponivel(const companies::Branch &)
{
    // This always fails, so every establishment counts as a failure when no processing function is
    // supplied.
    return fail(u"Rotina automática ainda não disponível: consulta dos últimos 15 dias e "
                u"download de XML não realizados."_s);
}

int ExecutarRotinaAutomatica(db::Database *database,
                             common::Logger &log,
                             const ProcessarEstabelecimento &processar)
{
    if (!database) {
        log.GravarLog(u"Rotina automática não iniciada: sem conexão com o banco de dados."_s);
        return ExitNotStarted;
    }
    auto list = listarEstabelecimentos(*database);
    if (!list) {
        log.GravarLog(u"Rotina automática não iniciada: "_s + list.error());
        return ExitNotStarted;
    }
    log.GravarLog(u"Rotina automática: %1 estabelecimento(s)"_s.arg(list->size()));
    int failures = 0;
    for (const companies::Branch &e : *list) {
        log.GravarLog(u"Rotina automática: estabelecimento "_s + nome(e));
        // An empty std::function falls back to rotinaIndisponivel.
        const Result<> done = processar ? processar(e) : rotinaIndisponivel(e);
        if (!done) {
            ++failures;
            log.GravarLog(u"Rotina automática: estabelecimento "_s + nome(e) + u": "_s
                          + done.error());
        }
    }
    log.GravarLog(
        u"Rotina automática concluída: %1 com erro de %2"_s.arg(failures).arg(list->size()));
    // For example, 3 establishments with 1 failure log "1 com erro de 3" and return ExitFailed. An
    // empty list logs 0 of 0 and returns ExitOk.
    return failures == 0 ? ExitOk : ExitFailed;
}

} // namespace shell
