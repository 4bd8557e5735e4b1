#pragma once

#include <QString>

namespace companies {

// The key of a branch: its company code (CODIGOEMPRESA) and its own code (the CODIGO of
// TABFILIAL), shown as "company-branch".
struct FilialKey
{
    int codigoEmpresa = 0;
    int codigo = 0;
    bool operator==(const FilialKey &) const = default;
};

// A branch (empresa/filial) as the program's work sees it: the one type for the branch chosen in
// the main window (EmpresaSelecionada), the branch a job or a scheduled run serves, and an
// establishment of the unattended run.
struct Branch
{
    int empresa = 0; // CODIGOEMPRESA
    int filial = 0;  // CODIGO of TABFILIAL
    QString cnpj = {};
    QString uf = {};
    int cUF = 0; // the IBGE code of `uf`
    QString nome = {};
    QString pastaEmpresa = {}; // company folder name when company-name folders are on
    QString serial = {};       // certificate serial (NFE_SERIAL_CERTIFICADO)
    QString senha = {};        // NFE_SENHA_CERTIFICADO, when the branch keeps one; never shown

    FilialKey key() const { return {empresa, filial}; }
};

} // namespace companies
