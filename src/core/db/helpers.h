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

// Waits until more than `ms` milliseconds have passed.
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
