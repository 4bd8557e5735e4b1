/*
 * Lists a branch's TABLISTADOCUMENTOS rows, ordered by code. The column table follows the order of
 * the Column enum, and AtualizarListaDocumentos passes company and branch as the two parameters of
 * the filter given to reload.
 */
#include "distribution/documentoslistmodel.h"

using namespace Qt::StringLiterals;

namespace distribution {

namespace {

const QVector<PagedListModel::ColumnSpec> COLUMNS = {
    {u"L.CODIGO", u"Código"},
    {u"L.NOME", u"Nome"},
    {u"L.URL", u"Arquivo"},
    {u"L.UPLOAD", u"Upload"},
};

} // namespace

DocumentosListModel::DocumentosListModel(QObject *parent)
    : PagedListModel(COLUMNS,
                     u"L.CODIGO"_s,
                     {Upload},
                     u"Erro ao Atualizar Lista de Documentos.\r"_s,
                     parent)
{}

Result<> DocumentosListModel::AtualizarListaDocumentos(int empresa, int filial)
{
    return reload(u" FROM TABLISTADOCUMENTOS L WHERE L.CODIGOEMPRESA = ? AND L.CODIGOFILIAL = ?"_s,
                  {empresa, filial});
}

} // namespace distribution
