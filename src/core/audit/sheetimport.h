#pragma once

#include "common/progress.h"
#include "common/result.h"
#include "db/database.h"
#include "db/schema.h"

#include <QString>
#include <QVector>

#include <optional>

namespace audit {

// The group "Excel" of the audit tab (Config.ini section "EXCEL"): the file and the 1-based
// numbers of the first data row and of the columns; 0 = not given.
struct PlanilhaConfig
{
    QString arquivo = {};
    int linhaInicial = 0;    // "LinhaInicial"
    int colCnpjEmitente = 0; // "ColCNPJEmit"
    int colNumero = 0;       // "ColNumero"
    int colSerie = 0;        // "ColSerie"
    int colValorTotal = 0;   // "ColValorTotal"
    int colDataEmissao = 0;  // "ColDataemissao", optional
    int colChaveAcesso = 0;  // "ColChaveAcesso", optional

    // Reading stops after this many blank issuer cells in a row.
    int linhasEmBrancoParaFim = 15;
    // Rows at or past this one are never imported (Excel's last row).
    int limiteLinhas = 1048576;
};

// An edit's text as the tab reads it: empty or not a number counts as 0.
int numeroDaCaixa(const QString &text);

// The alert for the first required setting missing, in the tab's order; nullopt when complete.
std::optional<QString> configuracaoIncompleta(const PlanilhaConfig &config);

struct ImportacaoPlanilha
{
    QString idMaster = {};
    QString planilha = {}; // the sheet read
    int linhasImportadas = 0;
    int ultimaLinha = 0;              // last sheet row imported
    QVector<int> linhasEmBranco = {}; // rows inside the data without an issuer, skipped
};

// Imports the first worksheet's rows into TABTEMPIMPORTACAOEXCEL under `idMaster`, ID 1, 2, 3 ...
// from the first row on, until 15 blank issuer cells in a row. Nothing is committed: the caller
// compares and deletes within its own unit of work. Bad input ends the import with a message
// naming the sheet, row and column (a value that is not of its column's type, a formula whose
// value the file does not carry, merged cells in the data, data after the blank rows or at the
// sheet's last row, no data at all) and the run's rows are deleted again: an import either
// holds the whole sheet or nothing.
[[nodiscard]] Result<ImportacaoPlanilha> ImportarPlanilhaAuditoria(db::Database &db,
                                                                   const PlanilhaConfig &config,
                                                                   const QString &idMaster,
                                                                   const common::Progress &progress
                                                                   = {});

// Column sizes of TABTEMPIMPORTACAOEXCEL.
inline constexpr int TEMP_CHAVEACESSO_SIZE = db::width::TEMPEXCEL_CHAVEACESSO;
inline constexpr int TEMP_CPFCNPJ_SIZE = db::width::TEMPEXCEL_CPFCNPJ;

} // namespace audit
