#pragma once

#include "common/progress.h"
#include "common/result.h"
#include "db/database.h"
#include "distribution/keylist.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace distribution {

// A line that should have brought a key and did not.
struct RejectedLine
{
    qint64 linha = 0; // 1-based line number (or position in the list)
    QString motivo;
};

// How an import of keys went. Only 44-digit keys with a valid check digit enter the key list.
struct KeyImportSummary
{
    qint64 linhas = 0;            // lines read
    int adicionadas = 0;          // keys added to the key list ("Registros Adicionados")
    int jaListadas = 0;           // valid keys the list already had
    int rejeitadas = 0;           // lines (or rows) whose key is missing or not a valid key
    QList<RejectedLine> exemplos; // the first rejected lines, with the reason
    bool sped = true; // "Ler Arquivo SPED": the first line marked the file as SPED ("|0000|")
    QString message;  // what the command shows at the end
};

// The hidden boxes "Inicio Chave:" and "Fim Chave:" of the SPED reader's plain mode: the key's
// 1-based start and its length in each line of a file that is not SPED. Both are 0 on the form,
// so the plain mode imports nothing.
struct PlainKeyColumns
{
    int inicio = 0;
    int tamanho = 0;
};

// "Ler Arquivo SPED": the NF-e keys of C100 lines of model 55 and the CT-e keys of D100 lines of
// model 57 (the first 44-character field after the model), for a file whose first line holds
// "|0000|"; any other file in the plain mode. The file is read a line at a time, so a file of
// gigabytes costs no memory; Windows-1252, CRLF line ends and a last line without its end are
// read as they are. Keys are committed in batches as they are entered.
[[nodiscard]] Result<KeyImportSummary> LerArquivoSped(db::Database &db,
                                                      const companies::Branch &branch,
                                                      const FilingContext &filing,
                                                      const QString &path,
                                                      const PlainKeyColumns &plain = {},
                                                      const common::Progress &progress = {});

// "Ler Arquivo txt": one key per line, printed with or without dots, dashes and slashes.
[[nodiscard]] Result<KeyImportSummary> LerArquivoTxt(db::Database &db,
                                                     const companies::Branch &branch,
                                                     const FilingContext &filing,
                                                     const QString &path,
                                                     const common::Progress &progress = {});

// "Importar ChaveAcesso": the keys of the rows chosen in the audit's "Notas Faltantes". The
// command asks PERGUNTA_IMPORTAR_CHAVES first (headless: yes).
[[nodiscard]] Result<KeyImportSummary> ImportarChavesAcesso(db::Database &db,
                                                            const companies::Branch &branch,
                                                            const FilingContext &filing,
                                                            const QStringList &chaves);

inline constexpr char16_t PERGUNTA_IMPORTAR_CHAVES[]
    = u"As notas serão importadas na empresa Atual\r\rDeseja Continuar?";
inline constexpr char16_t NENHUM_REGISTRO_SELECIONADO[] = u"Nenhum Registro Selecionado!";
inline constexpr char16_t CNPJ_EM_BRANCO_IMPORTACAO[]
    = u"Campo CNPJ em branco.\rInforme o CNPJ há ser usado.";
inline constexpr char16_t TITULO_PASTA_EXPORTACAO[]
    = u"Escolha onde o programa vai salvar os xmls.";

// A row chosen for "Exportar XML": its key and, from the key list, its stored path and origin.
struct XmlExportItem
{
    QString chave = {};
    QString url = {};    // TABLISTACHAVEACESSO.URL; empty from the audit page
    QString origem = {}; // "0", "1" or empty
};

struct XmlExportSummary
{
    int copiados = 0;
    int naoEncontrados = 0;
    QStringList chavesNaoEncontradas;
    QString message; // "Processo concluído.\rArquivos copiados=..."
};

// "Exportar XML": copies each row's filed document to `folder` as key + ".xml" (replacing a copy
// there). The document is looked for at the row's stored path and then where the folder layout
// puts it for either origin; one that is nowhere is counted, never an error. A key that is not
// 44 digits is never made into a path.
[[nodiscard]] Result<XmlExportSummary> ExportarXML(const QList<XmlExportItem> &items,
                                                   const companies::Branch &branch,
                                                   const FilingContext &filing,
                                                   const QString &folder);

} // namespace distribution
