#pragma once

#include "audit/auditlists.h"
#include "audit/sheetimport.h"
#include "common/progress.h"
#include "db/database.h"

#include <QDate>
#include <QString>

#include <tl/expected.hpp>

namespace audit {

// What to audit: a company's branch (or all its branches), a period of issue dates and the book
// to compare with.
struct AuditRequest
{
    Origem origem = Origem::Norvane;
    int empresa = 0;
    int filial = 0;
    bool todasFiliais = false;    // "Todas Filiais"
    QDate dataInicio = {};        // "Data Inicio"
    QDate dataFim = {};           // "Data Fim"
    PlanilhaConfig planilha = {}; // the group "Excel", with the origin "Excel"
};

// The three lists of one run, in the order their rows were found.
struct AuditResult
{
    QString idMaster = {};
    QVector<AuditRow> notas = {};
    QVector<AuditRow> notasFaltantes = {};
    QVector<AuditRow> divergencias = {};
    int documentos = 0;  // collected documents compared
    int lancamentos = 0; // book entries whose key is not in the key list, looked up by number
    ImportacaoPlanilha planilha = {}; // the spreadsheet import, with the origin "Excel"

    const QVector<AuditRow> &lista(Lista which) const;
};

// An audit refused before it started is an alert (a setting missing, no company); anything else
// is an error whose text carries the Portuguese prefix of the step that failed.
struct AuditError
{
    enum class Code { Alert, Cancelled, Failed };
    Code code = Code::Failed;
    QString message;

    bool isAlert() const { return code == Code::Alert; }
};

template<typename T>
using AuditOutcome = tl::expected<T, AuditError>;

// "Auditar": compares the NF-e documents collected for the company (key list with a received
// summary, issued in the period) with the book, ERP entries (AuditarNotasNorvane) or the rows of
// a spreadsheet (AuditarNotasExcel), and fills the three lists. Each pass is a few set-based
// statements; the lists are built from their rows in one go. The spreadsheet's rows live in
// TABTEMPIMPORTACAOEXCEL only during the run and are gone after it, whatever happened. The
// caller writes the group "Excel" to Config.ini and picks the file; the same rows come out for
// the tab and for a headless run.
[[nodiscard]] AuditOutcome<AuditResult> Auditar(db::Database &db,
                                                const AuditRequest &request,
                                                const common::Progress &progress = {});

// The two halves, for callers that already checked the request.
[[nodiscard]] AuditOutcome<AuditResult> AuditarNotasNorvane(db::Database &db,
                                                            const AuditRequest &request,
                                                            const common::Progress &progress = {});
[[nodiscard]] AuditOutcome<AuditResult> AuditarNotasExcel(db::Database &db,
                                                          const AuditRequest &request,
                                                          const common::Progress &progress = {});

} // namespace audit
