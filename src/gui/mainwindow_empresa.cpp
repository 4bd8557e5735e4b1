// The company box, the certificate of the chosen branch and the branch registry.

#include "companies/certificatestore.h"
#include "companies/empresalistmodel.h"
#include "gui/frmcadempresas.h"
#include "gui/frmselecaocertificado.h"
#include "gui/mainwindow.h"
#include "gui/messagedialog.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QScopedValueRollback>
#include <QTableView>

using namespace Qt::StringLiterals;
using companies::EmpresaListModel;

namespace gui {

void F_Principal::montarEmpresas()
{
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
    lista->setColumnWidth(EmpresaListModel::ColumnMF, 50);
    lista->setColumnWidth(EmpresaListModel::ColumnNome, 250);
    lista->horizontalHeader()->setStretchLastSection(true);
    lista->setMinimumWidth(50 + 250 + 140);
    m_cbbEmpresa->setCurrentIndex(-1);
    connect(m_cbbEmpresa, &QComboBox::currentIndexChanged, this, &F_Principal::empresaEscolhida);
}

void F_Principal::carregarEmpresas()
{
    if (!database())
        return;
    std::optional<companies::FilialKey> atual;
    if (m_cbbEmpresa->currentIndex() >= 0)
        atual = companies::FilialKey{
            m_empresas->filial(m_cbbEmpresa->currentIndex()).codigoEmpresa.value_or(0),
            m_empresas->filial(m_cbbEmpresa->currentIndex()).codigo.value_or(0)};
    {
        const QScopedValueRollback guard(m_recarregandoEmpresas, true);
        if (auto loaded = m_empresas->reload(*database()); !loaded)
            m_ctx.messages->MensagemErro(loaded.error());
        m_cbbEmpresa->setCurrentIndex(atual ? m_empresas->rowOf(*atual) : -1);
    }
    if (!atual)
        return;
    // The chosen branch is read again (its serial, CNPJ or state may have changed); when it is
    // no longer listed nothing stays selected.
    SelecionarEmpresa();
    AtualizarListaChaves();
    AtualizarListaDestinadas();
    AtualizarListaDocumentos();
}

void F_Principal::empresaEscolhida(int index)
{
    if (m_recarregandoEmpresas || index < 0)
        return;
    SelecionarEmpresa();
    AtualizarListaChaves();
    AtualizarListaDestinadas();
    AtualizarListaDocumentos();
}

void F_Principal::SelecionarEmpresa()
{
    const int row = m_cbbEmpresa->currentIndex();
    if (row < 0 || row >= m_empresas->rowCount()) {
        m_empresa.reset();
        m_editCertSerialNumber->clear();
        return;
    }
    const companies::Filial &filial = m_empresas->filial(row);
    m_editCertSerialNumber->setText(filial.serialCertificado);
    const distribution::FilingContext filing = m_ctx.environment->filing();
    auto escolhida = companies::SelecionarEmpresa(filial, filing.xmlRoot, filing.layout);
    if (!escolhida) {
        // Commands must not act on half a choice.
        m_empresa.reset();
        m_ctx.messages->MensagemErro(escolhida.error());
        return;
    }
    m_empresa = *escolhida;
}

void F_Principal::buscarCertificado()
{
    const int row = m_cbbEmpresa->currentIndex();
    if (row < 0) {
        m_ctx.messages->MensagemAlerta(u"Selecione a Empresa Desejada"_s);
        return;
    }
    const companies::Filial &filial = m_empresas->filial(row);
    const companies::FilialKey key{filial.codigoEmpresa.value_or(0), filial.codigo.value_or(0)};
    SelecionarCertificado(this,
                          certificates(),
                          formMessagesFor(*m_ctx.messages),
                          m_cbbEmpresa->currentText(),
                          database(),
                          key);
    // The same branch again, so the serial box and the selection carry the new certificate.
    carregarEmpresas();
}

void F_Principal::abrirCadastroEmpresas()
{
    // One registry at a time: two forms editing the same rows would overwrite each other.
    if (m_cadEmpresas) {
        m_cadEmpresas->showNormal();
        m_cadEmpresas->raise();
        m_cadEmpresas->activateWindow();
        return;
    }
    auto *form
        = new frmCadEmpresas(*database(), certificates(), formMessagesFor(*m_ctx.messages), this);
    connect(form, &frmCadEmpresas::empresasAlteradas, this, &F_Principal::carregarEmpresas);
    m_cadEmpresas = form;
    form->show();
}

void F_Principal::listarCertificados()
{
    m_cbbCertificados->clear();
    auto nomes = companies::ListarNomesCertificados(certificates());
    if (!nomes) {
        m_ctx.messages->MensagemErro(nomes.error());
        return;
    }
    m_cbbCertificados->addItems(*nomes);
}

} // namespace gui
