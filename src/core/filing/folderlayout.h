#pragma once

#include "common/result.h"

#include <QString>

namespace filing {

// The settings the folder layout depends on. The caller reads them (the shared flag, Config.ini
// and the "Não Criar Subdiretórios Locais" box) and passes them in, so the layout keeps no state.
struct LayoutOptions
{
    // Shared flag mirrored from "Usar Nome da Empresa na Pasta de XML", taken at load. Only this
    // flag lets CriarPasta create the company folder.
    bool usarPastaNomeEmpresa = false;
    // Config.ini "Pasta"/"UsarPastaNomeEmpresa" == "S", read again by the caller at each call, so
    // switching the box on takes effect at once in the paths.
    bool usarPastaNomeEmpresaIni = false;
    // "Não Criar Subdiretórios Locais": every document goes straight into the root.
    bool naoCriarSubPasta = false;

    bool companyLevel() const { return usarPastaNomeEmpresa || usarPastaNomeEmpresaIni; }
};

// One document to be filed.
struct DocumentFolder
{
    QString key = {};  // 44-digit access key or 41-digit inutilização id
    QString cnpj = {}; // the branch the document is filed for (14 digits)
    QString tpNF = {}; // "0" marks an incoming document issued by the branch itself
    // Cleaned company name from CriarPasta; used at the company level only.
    QString companyFolder = {};
    bool modelFolders = true;
    QString yearMonth = {};  // yyyyMM replacing the key's period, or empty
    QString issuerCnpj = {}; // the issuer's CNPJ when known, else empty
    bool authorised = true;
};

// Checks for every value that ends up in a file or folder name. Each error names the value.
[[nodiscard]] Result<> checkKey(const QString &key);            // 44 or 41 digits
[[nodiscard]] Result<> checkCnpj(const QString &cnpj);          // 14 digits
[[nodiscard]] Result<> checkCompanyFolder(const QString &name); // one plain folder name

// The relative sub-folder of a filed document in the stored form: backslashes, beginning with a
// backslash, or empty when sub-folders are off ("\12345678000190\NFe\SAIDA\202403").
[[nodiscard]] Result<QString> CaminhoPastaXML(const DocumentFolder &doc,
                                              const LayoutOptions &options);

// CaminhoPastaXML + "\" + key + suffix: the stored path of the document's file, as the URL
// columns keep it.
[[nodiscard]] Result<QString> CaminhoArquivoXML(const DocumentFolder &doc,
                                                const LayoutOptions &options,
                                                const QString &suffix = QStringLiteral(".xml"));

// The cleaned company name used as the company folder (see CriarPasta), without creating anything.
// Fails as CriarPasta does for a name that cleans down to nothing.
[[nodiscard]] Result<QString> companyFolderName(const QString &companyName);

// Cleans a company name into a folder name and, when the shared flag is on, creates that folder
// under `root`. Returns the cleaned name only. Showing "Erro ao Criar Pasta." is the caller's
// part (CriarPastaDialogText).
[[nodiscard]] Result<QString> CriarPasta(const QString &root,
                                         const QString &companyName,
                                         const LayoutOptions &options);
QString CriarPastaDialogText(const QString &root, const QString &companyName);

// Finds an already filed document (native full path), trying the sub-folder variants in a fixed
// order; when none exists, the last variant's path is returned.
[[nodiscard]] Result<QString> LocalizarArquivoXML(const QString &root,
                                                  const QString &key,
                                                  const QString &companyName,
                                                  const QString &cnpj,
                                                  const QString &issuerCnpj,
                                                  const QString &tpNF,
                                                  const LayoutOptions &options);

// The one conversion between the stored form (relative to the XML root, backslashes, as Windows
// installations and the ERP read it) and a native path under a root. Both refuse anything that
// would leave the root.
[[nodiscard]] Result<QString> storedToNative(const QString &root, const QString &stored);
[[nodiscard]] Result<QString> nativeToStored(const QString &root, const QString &native);

} // namespace filing
