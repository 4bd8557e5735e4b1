#pragma once

#include "jobs/environment.h"

#include <QWidget>

class QPlainTextEdit;
class QTableView;

namespace common {
class Messages;
}
namespace distribution {
class DocumentosListModel;
}

namespace gui {

class CommandBoard;
class CompanyPanel;

// The "Documentos" tab: the other fiscal files of the branch and the folder synchronisation.
class DocumentosPage final : public QWidget
{
    Q_OBJECT

public:
    DocumentosPage(jobs::JobEnvironment &environment,
                   common::Messages &messages,
                   CommandBoard &commands,
                   const CompanyPanel &company,
                   QWidget *parent = nullptr);

    void ligarComandos();
    // Errors go to the message dialog.
    void AtualizarListaDocumentos();
    QPlainTextEdit *memArquivos() const { return m_memArquivos; }

private:
    void sincronizar();

    jobs::JobEnvironment &m_env;
    common::Messages &m_messages;
    CommandBoard &m_commands;
    const CompanyPanel &m_company;
    QTableView *m_cxGridDocumentos = nullptr;
    QPlainTextEdit *m_memArquivos = nullptr;
    distribution::DocumentosListModel *m_documentos = nullptr;
};

} // namespace gui
