/*
 * Keeps TABROTINA in line with a fixed built-in catalogue of eight routines and turns run status
 * numbers into the text the history shows. PreencherTabRotina reads the codes already stored,
 * inserts only the catalogue entries whose code is absent, and commits them together, so calling
 * it again on a complete table adds nothing.
 */
#include "scheduler/routinecatalog.h"

#include "db/database.h"

#include <QStringList>

using namespace Qt::StringLiterals;

namespace scheduler {

const QList<RoutineInfo> &rotinasPadrao()
{
    static const QList<RoutineInfo> routines = {
        {1, u"Consultar Documentos"_s},
        {2, u"Download de Documentos"_s},
        {3, u"Upload de Documentos"_s},
        {4, u"Sincronizar pasta Monitorada"_s},
        {5, u"Upload de Documentos FTP"_s},
        {6, u"Manifesto de Ciência"_s},
        {7, u"Consultar SEFAZ RS"_s},
        {8, u"Consultar CTe"_s},
    };
    return routines;
}

QString runStatusText(int status)
{
    static const QStringList names
        = {u"0 - Em Espera"_s, u"1 - Em Execução"_s, u"2 - Finalizado"_s, u"3 - Erro"_s};
    // A status outside 0 to 3, such as 7 or -1, is shown as its bare number ("7", "-1") rather
    // than failing.
    return status >= 0 && status < names.size() ? names.at(status) : QString::number(status);
}

Result<QList<int>> PreencherTabRotina(db::Database &db)
{
    const auto failed = [](const QString &cause) {
        return fail(u"Erro ao preencher variaveis globais.\r"_s + cause);
    };
    // Every stored code is read once up front, and each catalogue entry is checked against this
    // snapshot rather than queried one by one.
    auto existing = db.query(u"SELECT CODIGO FROM TABROTINA"_s);
    if (!existing)
        return failed(existing.error());
    QList<int> present;
    for (int row = 0; row < existing->size(); ++row)
        present.append(existing->value(row, 0).toInt());

    QList<int> added;
    // All inserts share one transaction; an insert error returns before commit, so this call
    // commits none of the added rows.
    db::Transaction work(db);
    for (const RoutineInfo &routine : rotinasPadrao()) {
        if (present.contains(routine.codigo))
            continue;
        auto inserted = db.exec(u"INSERT INTO TABROTINA (CODIGO, DESCRICAO) VALUES (?, ?)"_s,
                                {routine.codigo, routine.descricao});
        if (!inserted)
            return failed(inserted.error());
        added.append(routine.codigo);
    }
    if (auto committed = work.commit(); !committed)
        return failed(committed.error());
    // Empty when every catalogue code was already present.
    return added;
}

} // namespace scheduler
