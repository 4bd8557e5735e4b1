#pragma once

#include "jobs/jobs.h"

#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;

namespace gui {

class CommandBoard;
class RadioGroup;

// "Consulta RS": the parameters of a SEFAZ-RS accounting integration query.
class ConsultaRsPage final : public QWidget
{
    Q_OBJECT

public:
    ConsultaRsPage(CommandBoard &commands, QWidget *parent = nullptr);

    // The request as the page shows it.
    jobs::SefazRsRequest request() const;

private:
    void rdgTipoConsultaClick(int index);

    RadioGroup *m_rdgTipoConsulta = nullptr;
    QComboBox *m_cmbIndEmit = nullptr;
    QComboBox *m_cmbIndDest = nullptr;
    QLabel *m_label32 = nullptr;
    QLineEdit *m_edtModelo = nullptr;
    QLineEdit *m_edtUltNSU = nullptr;
    QCheckBox *m_chkAmbienteRS = nullptr;
    QCheckBox *m_chkDownXMLRS = nullptr;
};

} // namespace gui
