/*
 * Query helpers over Database: running or opening a statement with a support copy and a user
 * message on failure, reading one value, stepping a generator, building IDMASTER keys, waiting,
 * reading a configuration column and retrying a write on conflict. Failures travel as Result
 * errors whose text is the message shown; ExecutarPesquisa, ExecutarPesquisa2 and NrvQuery save
 * the failing statement through SqlErrorLog when one is given. Names pasted into SQL text pass
 * isIdentifier first.
 */
#include "db/helpers.h"

#include "common/atomicfile.h"
#include "common/supportlogs.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QThread>

#include <atomic>

using namespace Qt::StringLiterals;

namespace db {

namespace {

bool isIdentifier(const QString &name)
{
    // At most 63 ASCII characters with a letter first; quotes, blanks and anything else are
    // refused before a name is pasted into SQL text.
    static const QRegularExpression identifier(u"^[A-Za-z][A-Za-z0-9_$]{0,62}$"_s);
    return identifier.match(name).hasMatch();
}

} // namespace

QString SqlErrorLog::folder() const
{
    return common::tempNrvDir(m_baseDir) + u"/Sql"_s;
}

QString SqlErrorLog::save(const QString &fileName, const QString &sql) const
{
    const QString path = folder() + u'/' + fileName;
    // || stops at the first step that fails, so the file is written only after both folders, the
    // outer one first, pass; any failure gives an empty path.
    if (!common::ensureOwnerOnlyDir(common::tempNrvDir(m_baseDir))
        || !common::ensureOwnerOnlyDir(folder()) || !common::writeFileAtomic(path, sql.toUtf8()))
        return {};
    return path;
}

namespace {

// The support copy and message of the two general-purpose queries when a statement fails.
Result<Rows> reportQueryFailure(const QString &queryName,
                                const QString &sql,
                                const QString &cause,
                                const SqlErrorLog *errors)
{
    if (!errors)
        return fail(cause);
    const QString file = u"frmDtmDados."_s + queryName + u".sql"_s;
    errors->save(file, sql);
    return fail(u"Erro na consulta usando "_s + queryName + u": "_s + cause + u"\r\n\r\n"_s + sql
                + u"@SComando SQL salvo em \"temp_nrv\\sql\\"_s + file + u'"');
}

} // namespace

Result<Rows> ExecutarPesquisa(Database &db,
                              const QString &sql,
                              const QVariantList &params,
                              const SqlErrorLog *errors)
{
    // Only the first word decides: "  select ..." is opened, while a WITH query or one opening
    // with "(" goes to exec, whose changed-row count is dropped for an empty Rows.
    const bool isSelect = sql.trimmed().left(6).compare(u"SELECT"_s, Qt::CaseInsensitive) == 0;
    Result<Rows> result = isSelect ? db.query(sql, params)
                                   : db.exec(sql, params).map([](qint64) { return Rows(); });
    if (result)
        return result;
    return reportQueryFailure(u"qryPesquisa"_s, sql, result.error(), errors);
}

Result<Rows> ExecutarPesquisa2(Database &db,
                               const QString &sql,
                               const QVariantList &params,
                               const SqlErrorLog *errors)
{
    // Only opens: a statement without a result set is refused before it can run.
    auto isQuery = db.returnsRows(sql);
    Result<Rows> result = !isQuery   ? Result<Rows>(fail(isQuery.error()))
                          : *isQuery ? db.query(sql, params)
                                     : Result<Rows>(fail(u"O comando não retorna registros."_s));
    if (result)
        return result;
    return reportQueryFailure(u"qryPesquisa2"_s, sql, result.error(), errors);
}

void NrvQuery::DefinirSql(const QString &sql)
{
    m_sql = sql;
    // The file name carries the time to the millisecond: _Query, 17 digits, .sql.
    if (!m_salvarSql || !m_sqlFolder)
        return;
    m_arquivoSql = m_sqlFolder->save(u"_Query"_s
                                         + QDateTime::currentDateTime().toString(
                                             u"yyyyMMddhhmmsszzz"_s)
                                         + u".sql"_s,
                                     sql);
}

Result<> NrvQuery::Abrir(const QString &sql, const QVariantList &params)
{
    // A blank text keeps the statement defined before, so Abrir() reruns it.
    if (!sql.trimmed().isEmpty())
        DefinirSql(sql);
    // Cleared before the run, so after a failure Campo reads invalid instead of the previous
    // result.
    m_rows = {};
    auto rows = m_db.query(m_sql, params);
    if (!rows) {
        QString text = u"Erro ao Executar o Comando SQL.\r"_s + rows.error() + u"\r"_s + m_sql;
        if (!m_arquivoSql.isEmpty())
            text += u"@SComando SQL salvo na pasta \""_s + m_arquivoSql + u'"';
        return fail(text);
    }
    m_rows = std::move(*rows);
    return {};
}

Result<QString> ConsultaValor(Database &db, const QString &sql, const QVariantList &params)
{
    auto rows = db.query(sql, params);
    if (!rows)
        return fail(rows.error());
    if (rows->isEmpty())
        return QString();
    // Every row is read before the count is checked; only the first column of the single row is
    // used.
    if (rows->size() > 1)
        return fail(u"Consulta retornou mais do 1 valor: "_s + sql);
    const QVariant value = rows->value(0, 0);
    return value.isNull() ? QString() : value.toString();
}

Result<> DefinirGenerator(Database &db, const QString &name, qint64 value)
{
    if (!isIdentifier(name))
        return fail(u"Erro ao alterar Generator "_s + name + u"\rNome inválido"_s);
    // GEN_ID's step is an expression, so the new value travels as a parameter.
    const QString current = u"SELECT GEN_ID("_s + name + u", 0) FROM RDB$DATABASE"_s;
    auto now = db.scalar(current);
    if (!now)
        return fail(u"Erro ao alterar Generator "_s + name + u"\r"_s + current + u"\r"_s
                    + now.error());
    // Example: a generator at 100 asked for 150 gives delta 50 and is stepped to 150; asked for 80
    // gives -20 and nothing runs.
    const qint64 delta = value - now->toLongLong();
    if (delta <= 0)
        return {};
    const QString step = u"SELECT GEN_ID("_s + name + u", CAST(? AS BIGINT)) FROM RDB$DATABASE"_s;
    auto moved = db.scalar(step, {delta});
    if (!moved)
        return fail(u"Erro ao alterar Generator "_s + name + u"\r"_s + step + u"\r"_s
                    + moved.error());
    return {};
}

QString montarIdMaster(int empresa, int filial, const QDateTime &when, qint64 generatorValue)
{
    const QString text = QString::number(empresa) + QString::number(filial) + u'1'
                         + when.toString(u"yyyyMMddhhmmsszzz"_s) + QString::number(generatorValue);
    // Example: company 12 and branch 3 take three characters, the 1 one more and the time 17,
    // leaving 7 for the generator value, whose later digits are cut.
    return text.left(28);
}

Result<QString> GerarIdMaster(Database &db, int empresa, int filial, const QDateTime &now)
{
    // Two keys made in a row must differ in their time part (long company codes leave few digits
    // of the generator after the cut). Rather than wait for the clock, each key takes a moment at
    // least one millisecond after the previous one of this process.
    static std::atomic<qint64> lastMs{0};
    const QDateTime wanted = now.isValid() ? now : QDateTime::currentDateTime();
    const qint64 wantedMs = wanted.toMSecsSinceEpoch();
    qint64 previous = lastMs.load();
    qint64 taken = 0;
    // On failure compare_exchange_weak reloads previous with the newest value, so the loop retries
    // from it. Example: two calls wanting 1000 ms take 1000 and 1001; a now earlier than the last
    // key is lifted past it.
    do {
        taken = qMax(wantedMs, previous + 1);
    } while (!lastMs.compare_exchange_weak(previous, taken));
    auto next = db.scalar(u"select gen_id(gen_IDMaster,1) from rdb$database"_s);
    if (!next)
        return fail(next.error());
    return montarIdMaster(empresa, filial, wanted.addMSecs(taken - wantedMs), next->toLongLong());
}

void AguardarMilissegundos(int ms)
{
    QElapsedTimer timer;
    timer.start();
    // Sleeps the remainder plus one and loops if woken early. Example: ms 10 sleeps 11; ms 0
    // sleeps 1; a negative ms returns at once.
    while (timer.elapsed() <= ms)
        QThread::msleep(static_cast<unsigned long>(ms - timer.elapsed() + 1));
}

Result<QVariant> NrvConfig::LerValor(const QString &column)
{
    const QString name = column.toUpper();
    if (!isIdentifier(name))
        return fail(u"Erro ao Executar o Comando SQL.\rNome de coluna inválido: "_s + column);
    NrvQuery consulta(m_db);
    auto found
        = consulta
              .Abrir(u"SELECT FIRST 1 TRIM(RDB$RELATION_NAME) AS TABELA FROM RDB$RELATION_FIELDS "
                     "WHERE RDB$FIELD_NAME = ? AND RDB$RELATION_NAME LIKE 'TABCONFIGEMPRESA%'"_s,
                     {name});
    if (!found)
        return fail(found.error());
    // TRIM drops the catalogue's CHAR padding; with no matching row Campo is invalid, its text
    // empty, and the check below reports the column as not found.
    const QString table = consulta.Campo(u"TABELA"_s).toString();
    if (!isIdentifier(table))
        return fail(u"Erro ao Executar o Comando SQL.\rColuna não encontrada: "_s + name);
    // Names come from the catalogue and are checked above: never from outside input.
    auto value = consulta.Abrir(u"SELECT FIRST 1 "_s + name + u" FROM "_s + table);
    if (!value)
        return fail(value.error());
    // An empty table leaves Campo invalid, so m_last is an invalid QVariant rather than null; it
    // changes only when both queries succeed.
    m_last = consulta.Campo(name);
    return m_last;
}

Result<qint64> execOnNaturalKey(Database &db, const QString &sql, const QVariantList &params)
{
    // Two attempts: the retry comes only when the first failure raised conflictsSeen, and undo is
    // empty because the unit of work is the single statement.
    return retryOnConflict<qint64>(
        db, 2, [&] { return db.exec(sql, params); }, [] {});
}

} // namespace db
