// The commands of the "Consulta" tab. Each runs one job of the job layer on a worker thread
// through the command board; the window only gathers the job's parameters.

#include "common/messages.h"
#include "distribution/keylistmodel.h"
#include "gui/commandboard.h"
#include "gui/companypanel.h"
#include "gui/consultapage.h"
#include "gui/consultarspage.h"
#include "jobs/jobs.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>

using namespace Qt::StringLiterals;
using distribution::KeyListModel;
using distribution::Service;

namespace gui {

namespace {

const QString BTN_CONSULTAR_DOCS = u"btnConsultarDocs"_s;
const QString BTN_CONSULTA_CTE = u"btnConsultaCTe"_s;
const QString BTN_CIENCIA = u"btnManifestoCiencia"_s;
const QString BTN_SITUACAO = u"btnConsutarSituacao"_s;
const QString BTN_SEFAZ_RS = u"btnConsultarSEFAZRS"_s;
const QString CNPJ_EM_BRANCO = u"Campo CNPJ em branco.\rInforme o CNPJ há ser consultado."_s;

QString descricao(const companies::Branch &empresa)
{
    return u"%1-%2 %3 (CNPJ %4)"_s.arg(empresa.empresa)
        .arg(empresa.filial)
        .arg(empresa.nome, empresa.cnpj);
}

QString descricaoChaves(const companies::Branch &empresa, qsizetype chaves)
{
    return u"%1-%2 (CNPJ %3), %4 chave(s)"_s.arg(empresa.empresa)
        .arg(empresa.filial)
        .arg(empresa.cnpj)
        .arg(chaves);
}

} // namespace

void ConsultaPage::ligarComandos()
{
    if (!m_env.database())
        return;
    m_commands.setDefaultView({m_memoLogs, m_gauge2});
    m_commands.setCommand(u"btnAtualizar"_s, [this] { AtualizarListaChaves(); });
    m_edtIncluiChave->setEnabled(true);
    m_commands.setCommand(u"btnCadastroEmpresa"_s, [this] { m_company.abrirCadastroEmpresas(); });

    m_commands.setLongCommand(BTN_CONSULTAR_DOCS, [this] { consultar(Service::NFe); });
    m_commands.button(BTN_CONSULTAR_DOCS)
        ->setToolTip(u"Web Service Distirbuição de Documentos Eletrônicos"_s);
    m_commands.setLongCommand(BTN_CONSULTA_CTE, [this] { consultar(Service::CTe); });
    m_commands.setLongCommand(BTN_CIENCIA, [this] { manifestarCiencia(); });
    m_commands.setLongCommand(BTN_SITUACAO, [this] { consultarSituacao(); });
    m_commands.setLongCommand(BTN_SEFAZ_RS, [this] { consultarSefazRs(); });
}

void ConsultaPage::comandosRodando(const QStringList &rodando)
{
    // A command over the selection keeps the selection and the list as they were.
    const bool sobreSelecao = rodando.contains(BTN_CIENCIA) || rodando.contains(BTN_SITUACAO);
    m_gridListaChaveAcesso->setEnabled(!sobreSelecao);
    if (m_env.database())
        m_btnAtualizar->setEnabled(!sobreSelecao);
}

bool ConsultaPage::comEmpresa(const QString &alerta)
{
    if (m_company.empresaSelecionada())
        return true;
    m_messages.MensagemAlerta(alerta);
    m_company.cbbEmpresa()->setFocus();
    return false;
}

void ConsultaPage::consultar(Service service)
{
    const bool nfe = service == Service::NFe;
    if (m_commands.isBusy())
        return;
    // "Consultar CTe" checks the folder before the branch, "Consultar Destinadas" after it.
    if (!nfe && !m_commands.verificarPastaXml())
        return;
    if (!comEmpresa(CNPJ_EM_BRANCO))
        return;
    if (nfe && !m_commands.verificarPastaXml())
        return;
    const companies::Branch &empresa = *m_company.empresaSelecionada();
    const companies::FilialKey filial = empresa.key();
    m_commands.run(
        {.name = nfe ? BTN_CONSULTAR_DOCS : BTN_CONSULTA_CTE,
         .description = descricao(empresa),
         .job =
             [filial, service](jobs::JobEnvironment &env, const common::Progress &progress) {
                 return jobs::queryDistribution(env, filial, service, progress);
             },
         .captionShowsProgress = true});
}

void ConsultaPage::manifestarCiencia()
{
    if (m_commands.isBusy())
        return;
    const QList<int> linhas = linhasSelecionadas();
    const auto &empresa = m_company.empresaSelecionada();
    if (linhas.isEmpty() || !empresa) {
        m_messages.MensagemAlerta(u"Nenhum documento selecionado."_s);
        return;
    }
    if (!m_commands.verificarPastaXml())
        return;
    QList<manifest::SelectedKey> rows;
    for (const int row : linhas)
        rows.append({m_keyList->value(row, KeyListModel::ChaveAcesso).toString(),
                     m_keyList->value(row, KeyListModel::ProtocoloCiencia).toString()});
    const companies::FilialKey filial = empresa->key();
    m_commands.run(
        {.name = BTN_CIENCIA,
         .description = descricaoChaves(*empresa, rows.size()),
         .job = [filial, rows](jobs::JobEnvironment &env, const common::Progress &progress) {
             return jobs::manifestCiencia(env, filial, rows, progress);
         }});
}

void ConsultaPage::consultarSituacao()
{
    if (m_commands.isBusy())
        return;
    const QList<int> linhas = linhasSelecionadas();
    const auto &empresa = m_company.empresaSelecionada();
    if (linhas.isEmpty() || !empresa) {
        m_messages.MensagemAlerta(u"Nenhum documento selecionado."_s);
        AtualizarListaChaves();
        return;
    }
    QStringList chaves;
    for (const int row : linhas)
        chaves.append(m_keyList->value(row, KeyListModel::ChaveAcesso).toString());
    // The serial box may name another certificate (the issuer's or the recipient's).
    const QString serial = m_company.serialInformado();
    const companies::FilialKey filial = empresa->key();
    m_commands.run({.name = BTN_SITUACAO,
                    .description = descricaoChaves(*empresa, chaves.size()),
                    .job = [filial, chaves, serial](jobs::JobEnvironment &env,
                                                    const common::Progress &progress) {
                        return jobs::querySituation(env, filial, chaves, serial, progress);
                    }});
}

void ConsultaPage::consultarSefazRs()
{
    if (m_commands.isBusy() || !comEmpresa(CNPJ_EM_BRANCO))
        return;
    const companies::Branch &empresa = *m_company.empresaSelecionada();
    const companies::FilialKey filial = empresa.key();
    const jobs::SefazRsRequest request = m_consultaRs->request();
    m_commands.run(
        {.name = BTN_SEFAZ_RS,
         .description = descricao(empresa),
         .job = [filial, request](jobs::JobEnvironment &env, const common::Progress &progress) {
             return jobs::querySefazRs(env, filial, request, progress);
         }});
}

} // namespace gui
