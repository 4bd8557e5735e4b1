/*
 * Reads and writes TABFILIAL branch rows, and filiaisFrom turns every query result into Filial
 * values. ListarEmpresas gives the filtered list for the company box, CarregarFiliais gives all
 * rows for the registry grid, and RecarregarFilial gives one row by key. GravarFilial checks the
 * codes and the data first. Then, in one transaction, it creates a head company or a branch code
 * when either is missing, refuses duplicates, inserts or updates, commits and reads the row back.
 * GravarSerialCertificado updates only the certificate serial.
 */
#include "companies/registry.h"

#include "companies/cnpj.h"
#include "companies/states.h"
#include "db/database.h"

using namespace Qt::StringLiterals;

namespace companies {

namespace {

// Lists only branches with a CNPJ whose download flag is 1 or null, and adds MF as matriz-branch,
// e.g. 1-3.
const QString LIST_SQL = u"Select  tabfilial.*, codigoempresa||'-'||Codigo as mf from tabfilial\n"
                         u"where (cnpj is not null and cnpj<>'')\n"
                         u"and coalesce(STATUSEMPRESADOWNLOADXML,1)=1\n"
                         u"order by codigoempresa asc,codigo asc"_s;

// The column order must match values(), because the INSERT binds them one to one.
const QString COLUMNS = u"CODIGOEMPRESA, CODIGO, NOME, FANTASIA, CNPJ, UF, NFE_SERIAL_CERTIFICADO, "
                        u"NFE_SENHA_CERTIFICADO, STATUSEMPRESA, STATUSEMPRESADOWNLOADXML"_s;

const QString SAVE_ERROR = u"Erro ao tentar gravar alterações no cadastro de empresas.\r"_s;

std::optional<int> optionalInt(const QVariant &value)
{
    // A null database value becomes an empty optional, so a missing code or status stays distinct
    // from 0.
    if (value.isNull() || !value.isValid())
        return std::nullopt;
    return value.toInt();
}

QVariant nullable(const std::optional<int> &value)
{
    return value ? QVariant(*value) : QVariant();
}

QVariant nullable(const QString &text)
{
    // Empty text is written as NULL rather than as an empty string.
    return text.isEmpty() ? QVariant() : QVariant(text);
}

QVector<Filial> filiaisFrom(const db::Rows &rows)
{
    QVector<Filial> result;
    result.reserve(rows.size());
    // MF exists only in the listing query, so its lookup is skipped for SELECT * results.
    const bool hasMf = rows.columnIndex(u"MF"_s) >= 0;
    for (int i = 0; i < rows.size(); ++i) {
        Filial f;
        f.codigoEmpresa = optionalInt(rows.value(i, u"CODIGOEMPRESA"_s));
        f.codigo = optionalInt(rows.value(i, u"CODIGO"_s));
        f.nome = rows.text(i, u"NOME"_s);
        f.fantasia = rows.text(i, u"FANTASIA"_s);
        f.uf = rows.text(i, u"UF"_s);
        f.cnpj = rows.text(i, u"CNPJ"_s);
        f.serialCertificado = rows.text(i, u"NFE_SERIAL_CERTIFICADO"_s);
        f.senhaCertificado = rows.text(i, u"NFE_SENHA_CERTIFICADO"_s);
        f.statusEmpresa = optionalInt(rows.value(i, u"STATUSEMPRESA"_s));
        f.statusDownloadXml = optionalInt(rows.value(i, u"STATUSEMPRESADOWNLOADXML"_s));
        if (hasMf)
            f.mf = rows.text(i, u"MF"_s);
        result << f;
    }
    return result;
}

tl::unexpected<SaveError> refused(const QString &message)
{
    return tl::unexpected<SaveError>(SaveError{SaveError::Kind::Validation, message});
}

tl::unexpected<SaveError> dbFailure(const QString &cause)
{
    return tl::unexpected<SaveError>(SaveError{SaveError::Kind::Database, SAVE_ERROR + cause});
}

// Steps before anything touches the database: CNPJ present and valid, UF one of the states.
tl::expected<Filial, SaveError> validated(const Filial &row)
{
    Filial f = row;
    // This is checked before ValidarCNPJ so that a blank field gets its own message instead of the
    // silent Empty status.
    if (f.cnpj.trimmed().isEmpty())
        return refused(u"CNPJ não informado"_s);
    const CnpjCheck check = ValidarCNPJ(f.cnpj);
    if (!check.isValid())
        return refused(check.message);
    // The CNPJ is stored as the bare 14 digits even when it was typed with the mask.
    f.cnpj = check.digits;

    // The UF is normalized before checking, so ' sp' is accepted and stored as 'SP'.
    f.uf = f.uf.trimmed().toUpper();
    if (f.uf.isEmpty())
        return refused(u"UF não informada"_s);
    if (!isStateAbbreviation(f.uf))
        return refused(u"UF invalida."_s);
    return f;
}

Result<int> newHeadCompany(db::Database &db, const Filial &f)
{
    // The new code is MAX(CODIGO) + 1, so an empty table gets 1.
    auto inserted = db.exec(u"INSERT INTO TABEMPRESAS (CODIGO, NOME, FANTAISA) VALUES ("
                            u"(SELECT COALESCE(MAX(CODIGO), 0) + 1 FROM TABEMPRESAS), ?, ?)"_s,
                            {nullable(f.nome), nullable(f.fantasia)});
    if (!inserted)
        return fail(inserted.error());
    // The new code is read back as the highest code after the insert.
    auto code = db.scalar(u"SELECT COALESCE(MAX(CODIGO), 1) AS CODIGO FROM TABEMPRESAS"_s);
    if (!code)
        return fail(code.error());
    return code->toInt();
}

Result<bool> branchExists(db::Database &db, const FilialKey &key)
{
    auto rows = db.query(u"SELECT CODIGO FROM TABFILIAL WHERE CODIGOEMPRESA = ? AND CODIGO = ?"_s,
                         {key.codigoEmpresa, key.codigo});
    if (!rows)
        return fail(rows.error());
    // Any row with this key means a duplicate.
    return !rows->isEmpty();
}

QVariantList values(const Filial &f)
{
    // Both codes must be set, and GravarFilial fills them before calling. The order matches
    // COLUMNS.
    return {*f.codigoEmpresa,
            *f.codigo,
            nullable(f.nome),
            nullable(f.fantasia),
            f.cnpj,
            f.uf,
            nullable(f.serialCertificado),
            nullable(f.senhaCertificado),
            nullable(f.statusEmpresa),
            nullable(f.statusDownloadXml)};
}

} // namespace

Result<QVector<Filial>> ListarEmpresas(db::Database &db)
{
    auto rows = db.query(LIST_SQL);
    if (!rows)
        return fail(u"Erro ao carregar a lista de empresas.\r"_s + rows.error());
    return filiaisFrom(*rows);
}

Result<QVector<Filial>> CarregarFiliais(db::Database &db)
{
    auto rows = db.query(u"SELECT * FROM TABFILIAL ORDER BY CODIGOEMPRESA, CODIGO"_s);
    if (!rows)
        return fail(u"Erro ao carregar o cadastro de empresas.\r"_s + rows.error());
    return filiaisFrom(*rows);
}

Result<Filial> RecarregarFilial(db::Database &db, const FilialKey &key)
{
    auto rows = db.query(u"SELECT * FROM TABFILIAL WHERE CODIGOEMPRESA = ? AND CODIGO = ?"_s,
                         {key.codigoEmpresa, key.codigo});
    if (!rows)
        return fail(rows.error());
    // An empty result becomes an error that names both codes.
    if (rows->isEmpty())
        return fail(
            u"Filial %1 da matriz %2 não encontrada."_s.arg(key.codigo).arg(key.codigoEmpresa));
    return filiaisFrom(*rows).first();
}

// A stored row whose code was cleared also compares unequal to its stored key, so it is refused.
SaveResult GravarFilial(db::Database &db,
                        const Filial &row,
                        const std::optional<FilialKey> &original)
{
    // A branch's codes are its identity in the ERP: its entries, key list and NSU ledger hang on
    // them. Moving a saved branch to other codes would orphan all of that, so a new code is a
    // new branch.
    if (original && (row.codigoEmpresa != original->codigoEmpresa || row.codigo != original->codigo))
        return refused(u"Os códigos de uma filial já gravada não podem ser alterados (matriz %1, "
                       u"filial %2). Para usar outro código, cadastre uma nova filial."_s
                           .arg(original->codigoEmpresa)
                           .arg(original->codigo));

    // Validation runs before the transaction, so a refused row never touches the database.
    auto checked = validated(row);
    if (!checked)
        return checked;
    Filial f = *checked;

    // One unit of work: a refused duplicate must not leave a head company behind.
    db::Transaction transaction(db);
    // With no matriz, a new TABEMPRESAS row is created and its code is used.
    if (!f.codigoEmpresa) {
        auto code = newHeadCompany(db, f);
        if (!code)
            return dbFailure(code.error());
        f.codigoEmpresa = *code;
    }
    if (!f.codigo) {
        // Picks the next branch code within the matriz: with branches 1, 2 and 5 it gives 6, and a
        // new matriz gets 1.
        auto next = db.scalar(u"SELECT COALESCE(MAX(CODIGO), 0) + 1 AS CODIGO FROM TABFILIAL "
                              u"WHERE CODIGOEMPRESA = ?"_s,
                              {*f.codigoEmpresa});
        if (!next)
            return dbFailure(next.error());
        f.codigo = next->toInt();
    }

    const FilialKey key{*f.codigoEmpresa, *f.codigo};
    // Only new rows check for a duplicate; an update targets its own stored key.
    if (!original) {
        auto exists = branchExists(db, key);
        if (!exists)
            return dbFailure(exists.error());
        if (*exists)
            return refused(
                u"Já existe uma filial de código:%1 para matriz de código:%2"_s.arg(key.codigo)
                    .arg(key.codigoEmpresa));
    }

    if (!original) {
        auto inserted = db.exec(u"INSERT INTO TABFILIAL ("_s + COLUMNS
                                    + u") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"_s,
                                values(f));
        if (!inserted)
            return dbFailure(inserted.error());
    } else {
        // Dropping the two codes leaves the eight SET values, and the stored key then fills the
        // two WHERE placeholders.
        QVariantList params = values(f).mid(2); // the codes are the row's identity, never set
        params << original->codigoEmpresa << original->codigo;
        auto updated = db.exec(u"UPDATE TABFILIAL SET NOME = ?, "
                               u"FANTASIA = ?, CNPJ = ?, UF = ?, NFE_SERIAL_CERTIFICADO = ?, "
                               u"NFE_SENHA_CERTIFICADO = ?, STATUSEMPRESA = ?, "
                               u"STATUSEMPRESADOWNLOADXML = ? "
                               u"WHERE CODIGOEMPRESA = ? AND CODIGO = ?"_s,
                               params);
        if (!updated)
            return dbFailure(updated.error());
        // Zero affected rows means the stored key no longer exists, and this is reported as a
        // database error.
        if (*updated == 0)
            return dbFailure(u"Filial %1 da matriz %2 não encontrada."_s.arg(original->codigo)
                                 .arg(original->codigoEmpresa));
    }
    if (auto committed = transaction.commit(); !committed)
        return dbFailure(committed.error());

    // Reads back what the database holds. This runs after the commit, so a failure here reports an
    // error even though the row is stored.
    auto stored = RecarregarFilial(db, key);
    if (!stored)
        return dbFailure(stored.error());
    return *stored;
}

Result<> GravarSerialCertificado(db::Database &db, const FilialKey &key, const QString &serial)
{
    db::Transaction transaction(db);
    // Only the serial changes; the other columns are left untouched.
    auto updated = db.exec(u"Update tabfilial set NFE_SERIAL_CERTIFICADO = ? where CODIGO = ? "
                           u"and CODIGOEMPRESA = ?"_s,
                           {serial, key.codigo, key.codigoEmpresa});
    if (!updated)
        return fail(u"Erro ao gravar o certificado da empresa.\r"_s + updated.error());
    // A key that matches no row still returns success, because the affected count is not checked.
    if (auto committed = transaction.commit(); !committed)
        return fail(u"Erro ao gravar o certificado da empresa.\r"_s + committed.error());
    return {};
}

} // namespace companies
