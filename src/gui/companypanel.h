#pragma once

#include "companies/branch.h"
#include "jobs/environment.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class QComboBox;
class QLineEdit;

namespace common {
class Messages;
}
namespace companies {
class EmpresaListModel;
}

namespace gui {

class CommandBoard;
class frmCadEmpresas;

// The top of the window: the certificate of the chosen branch and the company box. It holds the
// branch every interactive command acts on.
class CompanyPanel final : public QWidget
{
    Q_OBJECT

public:
    CompanyPanel(jobs::JobEnvironment &environment,
                 common::Messages &messages,
                 CommandBoard &commands,
                 QWidget *parent);

    // Empty until one is chosen in cbbEmpresa.
    const std::optional<companies::Branch> &empresaSelecionada() const { return m_empresa; }
    QComboBox *cbbEmpresa() const { return m_cbbEmpresa; }
    QComboBox *cbbCertificados() const { return m_cbbCertificados; }
    // The serial box: it may name another certificate than the branch's.
    QString serialInformado() const;

    void ligarComandos();
    // Reloads the company box, keeping the current choice when it is still listed.
    void carregarEmpresas();
    void listarCertificados();
    void abrirCadastroEmpresas();

Q_SIGNALS:
    void empresaChanged(int index);
    // The chosen branch was read again (or none is chosen any more): the lists follow it.
    void empresaSelecionadaChanged();

private:
    void empresaEscolhida(int index);
    void SelecionarEmpresa();
    void buscarCertificado();

    jobs::JobEnvironment &m_env;
    common::Messages &m_messages;
    CommandBoard &m_commands;
    QLineEdit *m_editCertSerialNumber = nullptr;
    QComboBox *m_cbbCertificados = nullptr;
    QComboBox *m_cbbEmpresa = nullptr;
    companies::EmpresaListModel *m_empresas = nullptr;
    std::optional<companies::Branch> m_empresa;
    bool m_recarregandoEmpresas = false;
    QPointer<frmCadEmpresas> m_cadEmpresas;
};

} // namespace gui
