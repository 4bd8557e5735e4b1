#pragma once

#include "common/progress.h"
#include "common/result.h"
#include "companies/branch.h"
#include "db/database.h"
#include "db/schema.h"
#include "filing/folderlayout.h"

#include <QDate>
#include <QString>

#include <optional>

namespace sefaz {
struct DistItem;
}

namespace distribution {

// Where a branch's documents are filed: the XML root folder (native path) and the layout options.
struct FilingContext
{
    QString xmlRoot = {};
    filing::LayoutOptions layout = {};
};

struct IncluirChaveArgs
{
    QString chave = {};
    QString origem = {};       // "0", "1", "2" or empty (not known)
    QString cnpjEmitente = {}; // empty: taken from the key
    QString url = {};          // stored form; empty: computed from the folder layout
    QString dataTexto = {};    // "yyyy/MM/dd", for keys that are not 44 digits long
    // Values a new row may be given at once (a document filed together with its key) instead of
    // by updates of the row just written.
    std::optional<int> download = {}; // replaces the flag from the file's existence
    std::optional<int> notaTransp = {};
    std::optional<double> valorTotal = {};
    QDate dataEmissao = {};
};

// The statements of this file do not commit: each caller commits its whole unit of work (an
// item's files and rows together), so a crash never leaves half an item recorded.

// Enters a key in the branch's list (TABLISTACHAVEACESSO holds one row per key and branch), or
// rewrites the issuer CNPJ of the branch's row when the key is listed already. Returns true when
// the key was added.
[[nodiscard]] Result<bool> IncluirChaveAcesso(db::Database &db,
                                              const companies::Branch &branch,
                                              const IncluirChaveArgs &args,
                                              const FilingContext &filing);

// Copies an NF-e summary (resNFe) into TABNFEDESTINADAS, once per key.
[[nodiscard]] Result<> CadastrarNFeDestinada(db::Database &db,
                                             const sefaz::DistItem &item,
                                             const companies::Branch &branch);

// Records a received event: a letter of correction (110110) in TABCARTADECORRECAONFE, marking
// the key; a cancellation (110111) marks the key cancelled. Other events change nothing.
[[nodiscard]] Result<> ReceberProcEventoNFe(db::Database &db, const sefaz::DistItem &item);

// The same from raw event XML text; other event codes are logged as not handled.
[[nodiscard]] Result<> TrataTPEvento(db::Database &db,
                                     const common::Progress &progress,
                                     const QString &chave,
                                     int tpEvento,
                                     const QString &xml,
                                     const QString &nsu);

// Origin, carrier, dates and total of a listed key. `semDataSaida` leaves the exit date out; an
// empty exit date is also left out.
[[nodiscard]] Result<> AtualizarDocumento(db::Database &db,
                                          const common::Progress &progress,
                                          const QString &origem,
                                          const QString &cnpjTransportadora,
                                          const QDate &dataEmissao,
                                          const QDate &dataSaida,
                                          const QString &chave,
                                          double valorTotal,
                                          bool semDataSaida);

// Enters a file of the documents folder in TABLISTADOCUMENTOS under its stored URL (relative to
// the documents tree, backslashes); a URL already recorded is left alone. Returns true when the
// row was added.
[[nodiscard]] Result<bool> IncluirDocumento(db::Database &db,
                                            const QString &url,
                                            int empresa,
                                            int filial);

// The next code of a letter of correction, as an SQL value: from the generator, so that two
// runs filing at once never take the same one; never below the codes other programs may have
// written as max(CODIGO) + 1 meanwhile.
inline constexpr char16_t PROXIMO_CODIGO_CARTA_SQL[]
    = u"(SELECT MAXVALUE(GEN_ID(GEN_CARTACORRECAO, 1), COALESCE(MAX(CODIGO), 0) + 1) "
      u"FROM TABCARTADECORRECAONFE)";

// Records a letter of correction (its quotes removed, its text cut to the column) unless the key
// already has one of that sequence: a run and an import, or two runs, recording it at once keep
// one row. True when this call added it. `nsu` may be null (a letter read from a file).
[[nodiscard]] Result<bool> GravarCartaCorrecao(
    db::Database &db, const QString &chave, int nSeq, const QVariant &nsu, QString correcao);

// Column sizes of TABLISTACHAVEACESSO and friends: longer texts are cut, never refused.
inline constexpr int MENSAGEM_SIZE = db::width::MENSAGEM;
inline constexpr int XCORRECAO_SIZE = db::width::XCORRECAO;
inline constexpr int DOCUMENTO_URL_SIZE = db::width::DOCUMENTO_URL;
inline constexpr int DOCUMENTO_NOME_SIZE = db::width::DOCUMENTO_NOME;

} // namespace distribution
