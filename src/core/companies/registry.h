#pragma once

#include "common/result.h"
#include "companies/branch.h"
#include "db/schema.h"

#include <QString>
#include <QVector>

#include <optional>

namespace db {
class Database;
}

namespace companies {

// A branch: one row of the ERP's TABFILIAL, with the columns this program reads and writes.
struct Filial
{
    std::optional<int> codigoEmpresa = {}; // CODIGOEMPRESA ("Matriz"); empty: a new head company
    std::optional<int> codigo = {};        // CODIGO ("Código Filial"); empty: next free code
    QString nome = {};
    QString fantasia = {};
    QString uf = {};
    QString cnpj = {};
    QString serialCertificado = {};        // NFE_SERIAL_CERTIFICADO
    QString senhaCertificado = {};         // NFE_SENHA_CERTIFICADO; never logged or shown
    std::optional<int> statusEmpresa = {}; // 0 ATIVO, 1 INATIVO, 2 CONTRATO ENCERRADO, 3 EXTINTA
    std::optional<int> statusDownloadXml = {}; // 1 or null: listed in this program, 0: hidden
    QString mf = {};                           // "company-branch", filled by the company list only

    bool isVisible() const { return statusDownloadXml.value_or(1) != 0; }
};

// TABFILIAL column sizes (the grid keeps edits within them).
constexpr qsizetype NOME_SIZE = db::width::FILIAL_NOME;
constexpr qsizetype FANTASIA_SIZE = db::width::FILIAL_FANTASIA;
constexpr qsizetype SERIAL_SIZE = db::width::FILIAL_SERIAL;
constexpr qsizetype SENHA_SIZE = db::width::FILIAL_SENHA;

// The branches of the company box: with a CNPJ and not hidden from this program, in code order.
[[nodiscard]] Result<QVector<Filial>> ListarEmpresas(db::Database &db);

// Every branch, for the registry form.
[[nodiscard]] Result<QVector<Filial>> CarregarFiliais(db::Database &db);
[[nodiscard]] Result<Filial> RecarregarFilial(db::Database &db, const FilialKey &key);

// Why a row of the registry was not stored. Validation messages are shown as they are (the CNPJ
// ones carry the "@S" detail marker); database failures as errors.
struct SaveError
{
    enum class Kind { Validation, Database };
    Kind kind = Kind::Validation;
    QString message = {};
};
using SaveResult = tl::expected<Filial, SaveError>;

// Validates and stores one row of the registry in one committed unit of work: a new head company
// when "Matriz" is empty, the next branch code when "Código Filial" is empty, the insert of a new
// row or the update of the row found by its `original` codes. A saved row keeps its codes: a row
// whose codes differ from `original` is refused (a new code means a new branch). Returns the row
// as stored.
[[nodiscard]] SaveResult GravarFilial(db::Database &db,
                                      const Filial &row,
                                      const std::optional<FilialKey> &original);

// "OK" of the certificate selection: the branch's certificate serial, committed.
[[nodiscard]] Result<> GravarSerialCertificado(db::Database &db,
                                               const FilialKey &key,
                                               const QString &serial);

} // namespace companies
