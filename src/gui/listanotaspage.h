/*
 * Declares the received-summaries tab. It holds references to the environment, message sink,
 * command board and company panel, so these must outlive the page, plus pointers to the filter
 * widgets, grid and list model set up in its constructor.
 */
#pragma once

#include "jobs/environment.h"

#include <QDate>
#include <QWidget>

class QComboBox;
class QDateEdit;
class QLineEdit;
class QTableView;

namespace common {
class Messages;
}
namespace distribution {
class DestinadasListModel;
}

namespace gui {

class CommandBoard;
class CompanyPanel;

// The hidden tab of received summaries (TABNFEDESTINADAS) with its filters.
class ListaNotasPage final : public QWidget
{
    Q_OBJECT

public:
    ListaNotasPage(jobs::JobEnvironment &environment,
                   common::Messages &messages,
                   CommandBoard &commands,
                   const CompanyPanel &company,
                   QWidget *parent = nullptr);

    // Presets the emission range to end on hoje.
    void iniciar(const QDate &hoje);
    // Binds the page's "Atualizar" button to the refresh.
    void ligarComandos();
    // Errors go to the message dialog.
    void AtualizarListaDestinadas();

private:
    jobs::JobEnvironment &m_env;
    common::Messages &m_messages;
    CommandBoard &m_commands;
    const CompanyPanel &m_company;
    QDateEdit *m_edtDtEmissaoIni = nullptr;
    QDateEdit *m_edtDtEmissaoFim = nullptr;
    QComboBox *m_cbbManifesto = nullptr;
    QComboBox *m_cbbSituacao = nullptr;
    QLineEdit *m_edtNumeroNFe = nullptr;
    QTableView *m_cxGridListaNotas = nullptr;
    distribution::DestinadasListModel *m_destinadas = nullptr;
};

} // namespace gui
