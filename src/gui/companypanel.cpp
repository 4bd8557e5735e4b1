/*
 * Builds the top strip of the window: a certificate group with a serial box, a hidden certificate
 * list and the "Buscar Certificado" command, and a company combo whose drop-down is a table over
 * an EmpresaListModel. The combo's current row is turned into a Branch by jobs::SelecionarEmpresa,
 * held in m_empresa and announced through empresaSelecionadaChanged, while the serial box follows
 * the chosen row. carregarEmpresas reloads the model with m_recarregandoEmpresas set so the
 * per-index handler stays quiet, then restores the earlier choice by its key. ligarComandos must
 * be called before the certificate button does anything, because the board creates it disabled.
 */
#include "gui/companypanel.h"

#include "common/messages.h"
#include "companies/certificatestore.h"
#include "companies/empresalistmodel.h"
#include "gui/commandboard.h"
#include "gui/formbuilders.h"
#include "gui/frmcadempresas.h"
#include "gui/frmselecaocertificado.h"
#include "gui/messagedialog.h"
#include "jobs/branchselection.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QTableView>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using namespace gui::detail;
using companies::EmpresaListModel;

namespace gui {

CompanyPanel::CompanyPanel(jobs::JobEnvironment &environment,
                           common::Messages &messages,
                           CommandBoard &commands,
                           QWidget *parent)
    : QWidget(parent)
    , m_env(environment)
    , m_messages(messages)
    , m_commands(commands)
{
    setObjectName(u"pnlTopo"_s);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    auto *cert = group(this, u"grpCertificado"_s, u" Certificado Digital "_s);
    auto *certForm = new QGridLayout(cert);
    m_editCertSerialNumber = edit(cert, u"EditCertSerialNumber"_s);
    const QString hint = u"Use o Certificado Digital do Emitente ou Destinatário da Nota Fiscal "
                         u"Desejada"_s;
    m_editCertSerialNumber->setToolTip(hint);
    m_cbbCertificados = combo(cert, u"cbbCertificados"_s);
    // Stays hidden; only listarCertificados fills it.
    m_cbbCertificados->hide();
    // Registered on the board under this name; it remains disabled until ligarComandos wires its
    // handler.
    auto *buscar = m_commands.newCommand(cert, u"btnBuscarCertificado"_s, u"Buscar Certificado"_s);
    certForm->addWidget(label(cert, u"Serial Number Certificado Digital"_s, m_editCertSerialNumber),
                        0,
                        0,
                        1,
                        2);
    certForm->addWidget(m_editCertSerialNumber, 1, 0);
    certForm->addWidget(buscar, 1, 1);
    certForm->addWidget(m_cbbCertificados, 2, 0, 1, 2);
    cert->setToolTip(hint);

    auto *empresa = group(this, u"grpEmpresa"_s, u"Empresa"_s);
    auto *empresaLayout = new QVBoxLayout(empresa);
    m_cbbEmpresa = combo(empresa, u"cbbEmpresa"_s);
    m_cbbEmpresa->setEditable(false);
    m_cbbEmpresa->setMinimumContentsLength(40);
    empresaLayout->addWidget(label(empresa, u"Selecionar Empresa/CNPJ"_s, m_cbbEmpresa));
    empresaLayout->addWidget(m_cbbEmpresa);
    connect(m_cbbEmpresa, &QComboBox::currentIndexChanged, this, &CompanyPanel::empresaChanged);

    layout->addWidget(cert, 1);
    layout->addWidget(empresa, 2);

    m_empresas = new EmpresaListModel(this);
    m_cbbEmpresa->setModel(m_empresas);
    // A fixed drop-down of three columns; the box itself shows the name.
    auto *lista = new QTableView(m_cbbEmpresa);
    lista->setObjectName(u"cbbEmpresaLista"_s);
    lista->setSelectionBehavior(QAbstractItemView::SelectRows);
    lista->setSelectionMode(QAbstractItemView::SingleSelection);
    lista->verticalHeader()->hide();
    lista->setShowGrid(false);
    m_cbbEmpresa->setView(lista);
    m_cbbEmpresa->setModelColumn(EmpresaListModel::ColumnNome);
    // The MF column takes its header's own width; the minimum is that plus 250 for the name and
    // 140 for the stretched last column, e.g. a hint of 60 gives 450.
    const int mf = lista->horizontalHeader()->sectionSizeHint(EmpresaListModel::ColumnMF);
    lista->setColumnWidth(EmpresaListModel::ColumnMF, mf);
    lista->setColumnWidth(EmpresaListModel::ColumnNome, 250);
    lista->horizontalHeader()->setStretchLastSection(true);
    lista->setMinimumWidth(mf + 250 + 140);
    m_cbbEmpresa->setCurrentIndex(-1);
    // Connected only after setCurrentIndex(-1), so building the combo never runs the selection
    // handler.
    connect(m_cbbEmpresa, &QComboBox::currentIndexChanged, this, &CompanyPanel::empresaEscolhida);
}

void CompanyPanel::ligarComandos()
{
    m_commands.setCommand(u"btnBuscarCertificado"_s, [this] { buscarCertificado(); });
}

QString CompanyPanel::serialInformado() const
{
    return m_editCertSerialNumber->text().trimmed();
}

void CompanyPanel::carregarEmpresas()
{
    // Without a database the box keeps whatever it already lists.
    if (!m_env.database())
        return;
    // The current choice is remembered by key, with missing codes as 0, so rowOf can find the same
    // branch again after the reload.
    std::optional<companies::FilialKey> atual;
    if (m_cbbEmpresa->currentIndex() >= 0)
        atual = companies::FilialKey{
            m_empresas->filial(m_cbbEmpresa->currentIndex()).codigoEmpresa.value_or(0),
            m_empresas->filial(m_cbbEmpresa->currentIndex()).codigo.value_or(0)};
    {
        // Reloading and resetting the index fire currentIndexChanged; the guard makes
        // empresaEscolhida ignore them, and the rollback restores the flag when the block ends.
        const QScopedValueRollback guard(m_recarregandoEmpresas, true);
        if (auto loaded = m_empresas->reload(*m_env.database()); !loaded)
            m_messages.MensagemErro(loaded.error());
        // With no earlier choice the box is left empty.
        m_cbbEmpresa->setCurrentIndex(atual ? m_empresas->rowOf(*atual) : -1);
    }
    // Read before SelecionarEmpresa, which may reset m_empresa.
    const bool tinha = m_empresa.has_value();
    // The chosen branch is read again (its serial, CNPJ or state may have changed); when it is
    // no longer listed nothing stays selected.
    SelecionarEmpresa();
    // The signal fires when a branch was chosen before or is chosen now; with none on either side
    // listeners are not disturbed.
    if (atual || tinha)
        Q_EMIT empresaSelecionadaChanged();
}

void CompanyPanel::empresaEscolhida(int index)
{
    // During a reload carregarEmpresas selects and signals on its own.
    if (m_recarregandoEmpresas)
        return;
    // An emptied box (index -1) leaves no branch chosen: commands must not act on the last one.
    const bool mudou = index >= 0 || m_empresa.has_value();
    SelecionarEmpresa();
    if (!mudou)
        return;
    Q_EMIT empresaSelecionadaChanged();
}

void CompanyPanel::SelecionarEmpresa()
{
    const int row = m_cbbEmpresa->currentIndex();
    // A row outside the model counts as no choice, the same as -1.
    if (row < 0 || row >= m_empresas->rowCount()) {
        m_empresa.reset();
        m_editCertSerialNumber->clear();
        return;
    }
    const companies::Filial &filial = m_empresas->filial(row);
    // The serial box is filled even when the branch is then rejected below.
    m_editCertSerialNumber->setText(filial.serialCertificado);
    const distribution::FilingContext filing = m_env.filing();
    // The filing root and layout are read on each choice, so a changed setting applies to the next
    // selection.
    auto escolhida = jobs::SelecionarEmpresa(filial, filing.xmlRoot, filing.layout);
    if (!escolhida) {
        // Commands must not act on half a choice.
        m_empresa.reset();
        m_messages.MensagemErro(escolhida.error());
        return;
    }
    m_empresa = *escolhida;
}

void CompanyPanel::buscarCertificado()
{
    const int row = m_cbbEmpresa->currentIndex();
    if (row < 0) {
        m_messages.MensagemAlerta(u"Selecione a Empresa Desejada"_s);
        return;
    }
    const companies::Filial &filial = m_empresas->filial(row);
    // Same key rule as carregarEmpresas, missing codes as 0.
    const companies::FilialKey key{filial.codigoEmpresa.value_or(0), filial.codigo.value_or(0)};
    SelecionarCertificado(window(),
                          m_env.certificates(),
                          formMessagesFor(m_messages),
                          m_cbbEmpresa->currentText(),
                          m_env.database(),
                          key);
    // The same branch again, so the serial box and the selection carry the new certificate.
    carregarEmpresas();
}

void CompanyPanel::abrirCadastroEmpresas()
{
    // One registry at a time: two forms editing the same rows would overwrite each other.
    if (m_cadEmpresas) {
        m_cadEmpresas->showNormal();
        m_cadEmpresas->raise();
        m_cadEmpresas->activateWindow();
        return;
    }
    // The database is dereferenced, so this must only be reached with one open.
    auto *form = new frmCadEmpresas(*m_env.database(),
                                    m_env.certificates(),
                                    formMessagesFor(m_messages),
                                    window());
    // Each save in the registry reloads the box, keeping the current choice when it is still
    // listed.
    connect(form, &frmCadEmpresas::empresasAlteradas, this, &CompanyPanel::carregarEmpresas);
    // QPointer empties itself when the form is destroyed, so the next call opens a fresh one.
    m_cadEmpresas = form;
    form->show();
}

void CompanyPanel::listarCertificados()
{
    // Cleared first, so a failed listing leaves the box empty rather than stale.
    m_cbbCertificados->clear();
    auto nomes = companies::ListarNomesCertificados(m_env.certificates());
    if (!nomes) {
        m_messages.MensagemErro(nomes.error());
        return;
    }
    m_cbbCertificados->addItems(*nomes);
}

} // namespace gui
