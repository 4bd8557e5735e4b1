#include "jobs/branchselection.h"

#include "common/ufcodes.h"

using namespace Qt::StringLiterals;

namespace jobs {

Result<companies::Branch> SelecionarEmpresa(const companies::Filial &row,
                                            const QString &pasta,
                                            const filing::LayoutOptions &options)
{
    const QString prefix = u"Erro ao no dtsEmpresaDataChance.\r"_s;
    if (!row.codigoEmpresa || !row.codigo)
        return fail(prefix + u"Empresa sem código."_s);
    companies::Branch e;
    e.empresa = *row.codigoEmpresa;
    e.filial = *row.codigo;
    e.cnpj = row.cnpj;
    e.serial = row.serialCertificado;
    e.nome = row.nome;
    e.uf = row.uf;
    auto uf = common::UFParaCodigo(row.uf);
    if (!uf)
        return fail(prefix + uf.error());
    e.cUF = *uf;
    // The company folder level follows Config.ini as it is now, so "Usar Nome da Empresa na Pasta
    // de XML" may be switched on while this branch stays chosen: the branch always carries its
    // folder name, and only an error in it waits until the level is actually on.
    if (options.companyLevel()) {
        auto folder = filing::CriarPasta(pasta, row.nome, options);
        if (!folder)
            return fail(prefix + folder.error());
        e.pastaEmpresa = *folder;
    } else if (auto folder = filing::companyFolderName(row.nome)) {
        e.pastaEmpresa = *folder;
    }
    return e;
}

} // namespace jobs
