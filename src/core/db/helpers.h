#pragma once

#include "common/result.h"
#include "db/database.h"

#include <QDateTime>
#include <QString>
#include <QVariant>

namespace db {

// Keeps the text of failing statements under <base>/Temp_Nrv/Sql for support (owner-only).
class SqlErrorLog
{
public:
    explicit SqlErrorLog(QString baseDir)
        : m_baseDir(std::move(baseDir))
    {}
    QString folder() const;
    // Saves `sql` as <folder>/<fileName> and returns the full path (empty when saving failed).
    QString save(const QString &fileName, const QString &sql) const;

private:
    QString m_baseDir;
};

// Runs a statement: a SELECT (first word, any case, after blanks) is opened, anything else is
// executed. With `errors` set, a failure saves the statement as "frmDtmDados.qryPesquisa.sql" and
// the error text carries the message the user is shown.
[[nodiscard]] Result<Rows> ExecutarPesquisa(Database &db,
                                            const QString &sql,
                                            const QVariantList &params = {},
                                            const SqlErrorLog *errors = nullptr);

// Opens a query only: a statement without a result set fails like any other error. With
// `errors` set, a failure saves the statement as "frmDtmDados.qryPesquisa2.sql".
[[nodiscard]] Result<Rows> ExecutarPesquisa2(Database &db,
                                             const QString &sql,
                                             const QVariantList &params = {},
                                             const SqlErrorLog *errors = nullptr);

// A query of its own that can keep a copy of each statement it is given (SalvarSql), for
// support; its errors say where that copy is.
class NrvQuery
{
public:
    NrvQuery(Database &db, const SqlErrorLog *sqlFolder = nullptr)
        : m_db(db)
        , m_sqlFolder(sqlFolder)
    {}
    void setSalvarSql(bool on) { m_salvarSql = on; }
    QString ArquivoSql() const { return m_arquivoSql; }

    void DefinirSql(const QString &sql);
    // Runs the statement given (or the last one defined). A failure reads "Erro ao Executar o
    // Comando SQL." with the cause and the statement.
    [[nodiscard]] Result<> Abrir(const QString &sql = {}, const QVariantList &params = {});
    // A column of the first row; invalid when there is no row or no such column.
    QVariant Campo(const QString &name) const { return m_rows.value(0, name); }
    const Rows &rows() const { return m_rows; }

private:
    Database &m_db;
    const SqlErrorLog *m_sqlFolder;
    bool m_salvarSql = false;
    QString m_sql;
    QString m_arquivoSql;
    Rows m_rows;
};

// A single value: empty text without rows, an error ("Consulta retornou mais do 1 valor: ")
// with more than one.
[[nodiscard]] Result<QString> ConsultaValor(Database &db,
                                            const QString &sql,
                                            const QVariantList &params = {});

// Moves a generator up to `value`; a generator already beyond it is left alone (generators never
// go backwards, or the next keys would collide with existing rows).
[[nodiscard]] Result<> DefinirGenerator(Database &db, const QString &name, qint64 value);

// A new IDMASTER key: company + branch + "1" + yyyyMMddhhmmsszzz + next gen_IDMaster value, cut
// to 28 characters. Keys made in a row by this process differ in their time part.
[[nodiscard]] Result<QString> GerarIdMaster(Database &db,
                                            int empresa,
                                            int filial,
                                            const QDateTime &now = {});
QString montarIdMaster(int empresa, int filial, const QDateTime &when, qint64 generatorValue);

// Runs a write on a row's natural key that is harmless to repeat (an insert of what is missing,
// a MERGE, an UPDATE OR INSERT ... MATCHING). Two runs writing the same key at the same moment
// both find it absent and both insert; the unique index on the key makes the second wait for the
// first and then fail. That statement is run again: it now finds the other's row. Other failures,
// and a second conflict, are returned.
[[nodiscard]] Result<qint64> execOnNaturalKey(Database &db,
                                              const QString &sql,
                                              const QVariantList &params = {});

// Tries a unit of work up to `attempts` times while it fails because another transaction held or
// changed the same rows (Database::conflictsSeen); `undo` runs before each new attempt and must
// undo the failed one's work, so that the next starts clean.
template<typename T, typename Work, typename Undo>
Result<T> retryOnConflict(Database &db, int attempts, Work &&work, Undo &&undo)
{
    for (int attempt = 1;; ++attempt) {
        const quint64 before = db.conflictsSeen();
        Result<T> done = work();
        if (done || attempt >= attempts || db.conflictsSeen() == before)
            return done;
        undo();
    }
}

// Waits until more than `ms` milliseconds have passed (sleeping, not spinning).
void AguardarMilissegundos(int ms);

// The ERP spreads configuration columns over several TABCONFIGEMPRESA* tables; reads one by name.
class NrvConfig
{
public:
    explicit NrvConfig(Database &db)
        : m_db(db)
    {}
    // Null QVariant when the column is null; an error when no configuration table has it.
    [[nodiscard]] Result<QVariant> LerValor(const QString &column);
    QVariant UltimoValor() const { return m_last; }

private:
    Database &m_db;
    QVariant m_last;
};

} // namespace db
