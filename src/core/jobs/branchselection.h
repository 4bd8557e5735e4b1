#pragma once

#include "common/result.h"
#include "companies/branch.h"
#include "companies/registry.h"
#include "filing/folderlayout.h"

#include <QString>

namespace jobs {

// The branch of a row of the company box (EmpresaSelecionada when the window chooses it). `pasta`
// is the XML root; the company folder name is always taken, and the folder is made (CriarPasta)
// only when the shared flag is on. The password stays empty: whoever opens the certificate takes
// it from the row.
[[nodiscard]] Result<companies::Branch> SelecionarEmpresa(const companies::Filial &row,
                                                          const QString &pasta,
                                                          const filing::LayoutOptions &options);

} // namespace jobs
