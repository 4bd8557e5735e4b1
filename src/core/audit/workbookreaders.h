#pragma once

#include "audit/spreadsheet.h"

namespace audit {

class CompoundFile;

// The two readers behind openWorkbook(), which chose between them by the file's content.
[[nodiscard]] Result<std::unique_ptr<Workbook>> openXlsxWorkbook(const QString &path);
[[nodiscard]] Result<std::unique_ptr<Workbook>> openXlsWorkbook(const QString &path,
                                                                const CompoundFile &file);

} // namespace audit
