#pragma once

#include "common/result.h"
#include "filing/folderlayout.h"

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

struct FilialKey
{
    int codigoEmpresa = 0;
    int codigo = 0;
    bool operator==(const FilialKey &) const = default;
};

// TABFILIAL column sizes (the grid keeps edits within them).
constexpr qsizetype NOME_SIZE = 115;
constexpr qsizetype FANTASIA_SIZE = 150;
constexpr qsizetype SERIAL_SIZE = 230;
constexpr qsizetype SENHA_SIZE = 100;

// The branch every interactive command acts on.
struct EmpresaSelecionada
{
    int CodigoEmpresa = 0;
    int CodigoFilial = 0;
    QString Cnpj = {};
    QString SerialCertificado = {};
    QString SenhaCertificado = {}; // cleared at each choice: interactive commands use the store's
    int CodigoUF = 0;
    QString PastaEmpresa = {}; // company folder name; used only while company-name folders are on
    QString Nome = {};
    QString UF = {};
};

// The branches of the company box: with a CNPJ and not hidden from this program, in code order.
[[nodiscard]] Result<QVector<Filial>> ListarEmpresas(db::Database &db);

// Builds the selection from a row of the company box. `pasta` is the XML root; the company folder
// name is always taken, and the folder is made (CriarPasta) only when the shared flag is on.
[[nodiscard]] Result<EmpresaSelecionada> SelecionarEmpresa(const Filial &row,
                                                           const QString &pasta,
                                                           const filing::LayoutOptions &options);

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
