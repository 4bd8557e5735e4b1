#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace rsintegration {

// "Tipo Consulta" (rdgTipoConsulta): item 0 "NFe e NFCe" (the initial one), item 1 "Cte".
enum class TipoConsultaRS { NFeNFCe = 0, CTe = 1 };

// One item of a list of the "Consulta RS" tab: its text and the value a request sends for it.
struct OpcaoRS
{
    QString texto;
    int valor = 0;
};

// What choosing a query type puts on the tab: both lists (with their last item selected), the
// caption of the second list and the text of the model edit.
struct OpcoesConsultaRS
{
    QList<OpcaoRS> indEmit; // cmbIndEmit
    QList<OpcaoRS> indDest; // cmbIndDest: indDest for NF-e, indToma for CT-e
    int indEmitSelecionado = 0;
    int indDestSelecionado = 0;
    QString rotuloIndDest; // Label32: "Ind. Dest.:" / "Ind. Tom.:"
    QString modelo;        // edtModelo: emptied for NF-e (so "55" is sent), "57" for CT-e
};

// The items of "Tipo Consulta", in order.
QStringList tiposConsultaRS();
OpcoesConsultaRS opcoesConsultaRS(TipoConsultaRS tipo);

// The value an item sends: the number its text begins with; 0 for an item without one.
int valorOpcaoRS(const QString &texto);
// The value of the item at `index` of a list; 0 for no selection or a position without an item.
int valorSelecionadoRS(const QList<OpcaoRS> &itens, int index);

// Captions of the tab's fields.
inline constexpr char16_t ROTULO_IND_EMIT[] = u"ind. Emit.:";
inline constexpr char16_t ROTULO_MODELO[] = u"Modelo.:";
inline constexpr char16_t ROTULO_ULT_NSU[] = u"Últ. NSU.:";
inline constexpr char16_t ROTULO_BAIXA_XML[] = u"Baixa XML";
inline constexpr char16_t ROTULO_HOMOLOGACAO[] = u"Amb. Homologação";
inline constexpr char16_t ROTULO_TIPO_CONSULTA[] = u"Tipo Consulta";

} // namespace rsintegration
