#pragma once

#include "audit/auditlists.h"
#include "common/result.h"

#include <QString>
#include <QVector>

#include <optional>

namespace audit {

struct AuditResult;

enum class FormatoExportacao { Xlsx, Xml, Txt, Html };

// The save dialog's filter, in the order of the choices. An .xls (Excel 97-2003) file is not
// offered: the spreadsheet choice writes a real .xlsx workbook.
QString filtroExportacao();
inline constexpr char16_t EXTENSAO_PADRAO[] = u"xlsx";

// By the name's extension, in any case; nullopt for any other.
std::optional<FormatoExportacao> formatoPorExtensao(const QString &path);

// Writes a whole result list, every row, in the format of the file's extension, with the grid's
// captions and its footer totals: a workbook (.xlsx), an XML document (.xml), tab-separated text
// (.txt, UTF-8) or an HTML page (.html). The file appears complete or not at all.
[[nodiscard]] Result<> ExportarGradeAuditoria(const QString &path,
                                              Lista lista,
                                              const QVector<AuditRow> &rows);

// The whole run in one file, for the headless audit: the three lists, each with its captions,
// rows and totals (in a workbook one sheet each), empty lists included.
[[nodiscard]] Result<> ExportarAuditoria(const QString &path, const AuditResult &result);

inline constexpr char16_t SEM_INFORMACOES[] = u"Não existem informações para serem exportadas.";

} // namespace audit
