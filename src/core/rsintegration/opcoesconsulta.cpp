/*
 * Builds the option lists of the "Consulta RS" tab: the query types, and for a chosen type the
 * indEmit and indDest lists as text and value pairs, plus the second list's caption, the model
 * text and the last item of each list preselected. Each item's value is the number its text begins
 * with, so the texts decide what a request sends. valorSelecionadoRS maps a selected position back
 * to that value.
 */
#include "rsintegration/opcoesconsulta.h"

using namespace Qt::StringLiterals;

namespace rsintegration {

namespace {

// Pairs each text with the number it starts with and keeps the given order.
QList<OpcaoRS> withValues(const QStringList &texts)
{
    QList<OpcaoRS> items;
    for (const QString &text : texts)
        items.append({text, valorOpcaoRS(text)});
    return items;
}

} // namespace

QStringList tiposConsultaRS()
{
    return {u"NFe e NFCe"_s, u"Cte"_s};
}

OpcoesConsultaRS opcoesConsultaRS(TipoConsultaRS tipo)
{
    OpcoesConsultaRS opcoes;
    if (tipo == TipoConsultaRS::CTe) {
        opcoes.indEmit = withValues({u"0 - Não serão retornados documentos"_s,
                                     u"1 - CT-e com o CNPJ do emitente conforme o CNPJ informado"_s,
                                     u"2 - Evento de CC-e para CT-e com o CNPJ emitente informado"_s,
                                     u"3 - Totalidades dos documentos disponíveis"_s});
        opcoes.indDest = withValues({u"0 - Não serão retornados documentos"_s,
                                     u"1 - CT-e com o CNPJ do tomador conforme o CNPJ informado"_s,
                                     u"2 - Evento de CC-e para CT-e com o CNPJ tomador informado"_s,
                                     u"3 - Totalidades dos documentos disponíveis"_s});
        opcoes.rotuloIndDest = u"Ind. Tom.:"_s;
        opcoes.modelo = u"57"_s;
    } else {
        opcoes.indEmit = withValues(
            {u"0 - Não serão retornados documentos"_s,
             u"1 - NF-e com o CNPJ do emitente conforme o CNPJ informado"_s,
             u"2 - Evento de CC-e para NF-e com o CNPJ emitente informado"_s,
             u"3 - Evento de Cancelamento para NF-e com o CNPJ emitente informado"_s,
             u"4 - Eventos de Manifestação do Destinatário para NF-e com o CNPJ emitente "
             "informado"_s,
             u"7 - Totalidades dos documentos disponíveis"_s});
        opcoes.indDest = withValues(
            {u"0 - Não serão retornados documentos"_s,
             u"1 - NF-e com o CNPJ do destinatário conforme o CNPJ informado"_s,
             u"2 - Evento de CC-e para NF-e com o CNPJ destinatário informado"_s,
             u"3 - Evento de Cancelamento para NF-e com o CNPJ destinatário informado"_s,
             u"4 - Eventos de Manifestação do Destinatário para NF-e com o CNPJ destinatário "
             "informado"_s,
             u"7 - Totalidades dos documentos disponíveis"_s});
        opcoes.rotuloIndDest = u"Ind. Dest.:"_s;
        // Left empty rather than set to "55", because modeloSefazRS sends "55" for an empty model.
        opcoes.modelo = QString();
    }
    // Preselects the last item, the "Totalidades" one in both lists. For NF-e that is index 5,
    // whose value is 7; for CT-e it is index 3, whose value is 3. An empty list would give -1,
    // which valorSelecionadoRS reads as 0.
    opcoes.indEmitSelecionado = static_cast<int>(opcoes.indEmit.size()) - 1;
    opcoes.indDestSelecionado = static_cast<int>(opcoes.indDest.size()) - 1;
    return opcoes;
}

int valorOpcaoRS(const QString &texto)
{
    const QString text = texto.trimmed();
    qsizetype digits = 0;
    // Counts only the leading ASCII digits after trimming. "7 - Totalidades" has 1 digit and gives
    // 7; "Cte" has none and gives 0.
    while (digits < text.size() && text.at(digits) >= u'0' && text.at(digits) <= u'9')
        ++digits;
    return digits == 0 ? 0 : text.left(digits).toInt();
}

int valorSelecionadoRS(const QList<OpcaoRS> &itens, int index)
{
    // A position out of range, including -1 for no selection, gives 0 instead of failing.
    if (index < 0 || index >= itens.size())
        return 0;
    return itens.at(index).valor;
}

} // namespace rsintegration
