#pragma once

#include "common/progress.h"
#include "common/result.h"
#include "companies/branch.h"
#include "db/database.h"
#include "filing/folderlayout.h"

#include <QString>

#include <optional>

namespace common {
class Logger;
}

namespace filing {

// Where the filed documents are and where the checks write their logs.
struct ValidationSetup
{
    QString xmlRoot = {}; // native path of the XML root folder (the shared "Pasta")
    LayoutOptions layout = {};
    common::Logger *log = nullptr; // the log files "Validar_Arquivos" / "DiferencaDeEmpresa"
    QString programFileName = {};  // names those files, as the activity log's, in the messages
    // Only this branch's keys; unset: every branch's.
    std::optional<companies::FilialKey> branch = std::nullopt;
};

struct ValidationSummary
{
    int rows = 0;       // rows the command had to look at
    int checked = 0;    // rows whose file was read and holds the row's key
    int corrected = 0;  // rows changed (and committed)
    int missing = 0;    // no file found: logged, row left as it is
    int unreadable = 0; // file found but not readable as a document: logged, row left as it is
    int mismatched = 0; // file holding another key: logged
    bool cancelled = false;
    int done = 0;    // rows gone through before the end (or the stop)
    QString logFile; // file name of the command's log
    QString message; // the closing message for the user
};

// "Validar Arquivos": every key marked downloaded must have its file, holding that key. The file
// is looked for at the XML root + the row's URL, then with LocalizarArquivoXML. A file holding
// another key puts the row back to not downloaded (committed at once, row by row), so the
// download routines fetch it again; a missing or unreadable file is logged and the row left as
// it is. NF-e, NFC-e, CT-e and CF-e files are read as documents of their model; keys of other
// models are only looked for. One bad file never ends the run; a database error does (rows
// done before stay done). `progress.cancelled` stops between rows.
[[nodiscard]] Result<ValidationSummary> ValidarArquivos(db::Database &db,
                                                        const ValidationSetup &setup,
                                                        const common::Progress &progress = {});

// "Validar NFes cadastradas.": listed 44-digit keys still without origin or total get origin,
// carrier, issue date, exit date (NF-e, NFC-e) and total from their filed document, row by row,
// each row committed with its correction. Only a file holding the row's key changes the row; a
// value the file lacks leaves the column as it is (never a zero date).
[[nodiscard]] Result<ValidationSummary> ValidarNFesCadastradas(
    db::Database &db, const ValidationSetup &setup, const common::Progress &progress = {});

} // namespace filing
