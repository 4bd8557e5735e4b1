#pragma once

#include "distribution/pagedlistmodel.h"

namespace distribution {

// The other documents of a branch filed from the documents folder (TABLISTADOCUMENTOS).
class DocumentosListModel final : public PagedListModel
{
    Q_OBJECT

public:
    enum Column { Codigo, Nome, Url, Upload, ColumnCount };

    explicit DocumentosListModel(QObject *parent = nullptr);

    [[nodiscard]] Result<> AtualizarListaDocumentos(int empresa, int filial);
};

} // namespace distribution
