/*
 * Builds the SEFAZ-RS query panel: a NF-e/NFC-e or CT-e type choice, emitter and destination
 * indicator combos, model and last-NSU fields, two checkboxes and the query button created through
 * the CommandBoard. Picking a type refills both combos, renames the destination label for CT-e and
 * presets the model. request() reads the widgets as they stand into a SefazRsRequest.
 */
#include "gui/consultarspage.h"

#include "gui/commandboard.h"
#include "gui/formbuilders.h"
#include "gui/radiogroup.h"

#include <QHBoxLayout>

using namespace Qt::StringLiterals;
using namespace gui::detail;

namespace gui {

ConsultaRsPage::ConsultaRsPage(CommandBoard &commands, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(u"tbsConsultaSEFAZRS"_s);
    auto *layout = new QHBoxLayout(this);
    m_rdgTipoConsulta = new RadioGroup(u"rdgTipoConsulta"_s,
                                       u"Tipo Consulta"_s,
                                       {u"NFe e NFCe"_s, u"Cte"_s},
                                       this);
    layout->addWidget(m_rdgTipoConsulta);
    auto *form = new QFormLayout;
    m_cmbIndEmit = combo(this, u"cmbIndEmit"_s);
    m_cmbIndDest = combo(this, u"cmbIndDest"_s);
    // Kept as a member because rdgTipoConsultaClick changes its text between "Ind. Dest.:" and
    // "Ind. Tom.:".
    m_label32 = new QLabel(u"Ind. Dest.:"_s, this);
    m_label32->setObjectName(u"Label32"_s);
    m_label32->setBuddy(m_cmbIndDest);
    m_edtModelo = edit(this, u"edtModelo"_s);
    m_edtUltNSU = edit(this, u"edtUltNSU"_s);
    form->addRow(label(this, u"ind. Emit.:"_s, m_cmbIndEmit), m_cmbIndEmit);
    form->addRow(m_label32, m_cmbIndDest);
    auto *line = new QHBoxLayout;
    line->addWidget(label(this, u"Modelo.:"_s, m_edtModelo));
    line->addWidget(m_edtModelo);
    line->addWidget(label(this, u"Últ. NSU.:"_s, m_edtUltNSU));
    line->addWidget(m_edtUltNSU);
    m_chkAmbienteRS = check(this, u"chkAmbienteRS"_s, u"Amb. Homologação"_s);
    m_chkDownXMLRS = check(this, u"chkDownXMLRS"_s, u"Baixa XML"_s);
    line->addWidget(m_chkAmbienteRS);
    line->addWidget(m_chkDownXMLRS);
    form->addRow(line);
    layout->addLayout(form, 1);
    // The button is made through the CommandBoard, not through the local builder.
    layout->addWidget(commands.newCommand(this, u"btnConsultarSEFAZRS"_s, u"Consultar SEFAZ RS"_s));
    connect(m_rdgTipoConsulta,
            &RadioGroup::itemClicked,
            this,
            &ConsultaRsPage::rdgTipoConsultaClick);
    m_rdgTipoConsulta->setItemIndex(0);
    // Called directly so the combos are filled at start, whether or not setItemIndex emits
    // itemClicked.
    rdgTipoConsultaClick(0);
}

jobs::SefazRsRequest ConsultaRsPage::request() const
{
    jobs::SefazRsRequest r;
    // Item 1 is "Cte"; any other index means NF-e and NFC-e.
    r.cte = m_rdgTipoConsulta->itemIndex() == 1;
    r.homologacao = m_chkAmbienteRS->isChecked();
    r.modelo = m_edtModelo->text().trimmed();
    r.baixarXml = m_chkDownXMLRS->isChecked();
    // The lists start with the code: "7 - Totalidades ...".
    r.indEmit = m_cmbIndEmit->currentText().section(u' ', 0, 0).toInt();
    r.indDest = m_cmbIndDest->currentText().section(u' ', 0, 0).toInt();
    r.ultNSU = m_edtUltNSU->text().trimmed();
    return r;
}

void ConsultaRsPage::rdgTipoConsultaClick(int index)
{
    const bool cte = index == 1;
    QComboBox *indEmit = m_cmbIndEmit;
    QComboBox *dest = m_cmbIndDest;
    const QString doc = cte ? u"CT-e"_s : u"NF-e"_s;
    // Both combos are cleared and refilled from scratch, so switching type leaves no entries of
    // the other type.
    indEmit->clear();
    dest->clear();
    indEmit->addItem(u"0 - Não serão retornados documentos"_s);
    dest->addItem(u"0 - Não serão retornados documentos"_s);
    indEmit->addItem(u"1 - %1 com o CNPJ do emitente conforme o CNPJ informado"_s.arg(doc));
    dest->addItem(cte ? u"1 - CT-e com o CNPJ do tomador conforme o CNPJ informado"_s
                      : u"1 - NF-e com o CNPJ do destinatário conforme o CNPJ informado"_s);
    indEmit->addItem(u"2 - Evento de CC-e para %1 com o CNPJ emitente informado"_s.arg(doc));
    dest->addItem(cte ? u"2 - Evento de CC-e para CT-e com o CNPJ tomador informado"_s
                      : u"2 - Evento de CC-e para NF-e com o CNPJ destinatário informado"_s);
    // The CT-e lists end at code 3. The NF-e lists add codes 3 and 4 and end at 7, with no 5 or 6.
    if (cte) {
        indEmit->addItem(u"3 - Totalidades dos documentos disponíveis"_s);
        dest->addItem(u"3 - Totalidades dos documentos disponíveis"_s);
    } else {
        indEmit->addItem(u"3 - Evento de Cancelamento para NF-e com o CNPJ emitente informado"_s);
        indEmit->addItem(u"4 - Eventos de Manifestação do Destinatário para NF-e com o CNPJ "
                         u"emitente informado"_s);
        indEmit->addItem(u"7 - Totalidades dos documentos disponíveis"_s);
        dest->addItem(u"3 - Evento de Cancelamento para NF-e com o CNPJ destinatário informado"_s);
        dest->addItem(u"4 - Eventos de Manifestação do Destinatário para NF-e com o CNPJ "
                      u"destinatário informado"_s);
        dest->addItem(u"7 - Totalidades dos documentos disponíveis"_s);
    }
    // The last entry, "Totalidades", is preselected: index 3 of 4 for CT-e, index 5 of 6 for NF-e.
    indEmit->setCurrentIndex(indEmit->count() - 1);
    dest->setCurrentIndex(dest->count() - 1);
    m_label32->setText(cte ? u"Ind. Tom.:"_s : u"Ind. Dest.:"_s);
    // CT-e presets model 57; NF-e empties the field, so the previous type's model does not carry
    // over.
    m_edtModelo->setText(cte ? u"57"_s : QString());
}

} // namespace gui
