// The commands of the "Consulta" tab. Each runs one job of the job layer on a worker thread
// through the command board; the window only gathers the job's parameters.

#include "common/messages.h"
#include "config/settings.h"
#include "distribution/keylistmodel.h"
#include "gui/commandboard.h"
#include "gui/companypanel.h"
#include "gui/consultapage.h"
#include "gui/consultarspage.h"
#include "gui/nsureportwindow.h"
#include "jobs/jobs.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>

using namespace Qt::StringLiterals;
using distribution::KeyListModel;
using distribution::Service;

namespace gui {

namespace {

// Names under which the buttons are registered on the board; they must match the names given to
// newCommand, odd ones such as "Button2" included.
const QString BTN_CONSULTAR_DOCS = u"btnConsultarDocs"_s;
const QString BTN_CONSULTA_CTE = u"btnConsultaCTe"_s;
const QString BTN_CIENCIA = u"btnManifestoCiencia"_s;
const QString BTN_SITUACAO = u"btnConsutarSituacao"_s;
const QString BTN_SEFAZ_RS = u"btnConsultarSEFAZRS"_s;
const QString BTN_BAIXAR_XML = u"btnBaixarXML"_s;
const QString BTN_ULTIMOS_15_DIAS = u"Button2"_s;
const QString BTN_LER_SPED = u"Button1"_s;
const QString BTN_LER_TXT = u"Button3"_s;
const QString BTN_ENVIAR_FTP = u"btnEnviarDocFTP"_s;
// Not a button: the export menu action runs under this name, so its run supplies a title.
const QString EXPORTAR_XML = u"mnuExportarXML"_s;
const QString BTN_RELATORIO_NSU = u"btnRelatorioNSU"_s;
const QString NENHUM_DOCUMENTO = u"Nenhum documento selecionado."_s;
// "\r" breaks the message into two lines.
const QString CNPJ_EM_BRANCO = u"Campo CNPJ em branco.\rInforme o CNPJ há ser consultado."_s;

// Example: empresa 1, filial 2 gives "1-2 <nome> (CNPJ <cnpj>)"; the two-argument arg fills name
// and CNPJ in one pass, so a "%" sequence inside the name is not substituted again.
QString descricao(const companies::Branch &empresa)
{
    return u"%1-%2 %3 (CNPJ %4)"_s.arg(empresa.empresa)
        .arg(empresa.filial)
        .arg(empresa.nome, empresa.cnpj);
}

// Example: empresa 1, filial 2 with 3 keys gives "1-2 (CNPJ <cnpj>), 3 chave(s)".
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
    // Without a database nothing is wired and every command button stays disabled.
    if (!m_env.database())
        return;
    // Runs that name no view of their own write to this log and gauge.
    m_commands.setDefaultView({m_memoLogs, m_gauge2});
    m_commands.setCommand(u"btnAtualizar"_s, [this] { AtualizarListaChaves(); });
    m_edtIncluiChave->setEnabled(true);
    m_commands.setCommand(u"btnCadastroEmpresa"_s, [this] { m_company.abrirCadastroEmpresas(); });

    // Long commands are disabled by the board while any other long command runs.
    m_commands.setLongCommand(BTN_CONSULTAR_DOCS, [this] { consultar(Service::NFe); });
    m_commands.button(BTN_CONSULTAR_DOCS)
        ->setToolTip(u"Web Service Distirbuição de Documentos Eletrônicos"_s);
    m_commands.setLongCommand(BTN_CONSULTA_CTE, [this] { consultar(Service::CTe); });
    m_commands.setLongCommand(BTN_CIENCIA, [this] { manifestarCiencia(); });
    m_commands.setLongCommand(BTN_SITUACAO, [this] { consultarSituacao(); });
    m_commands.setLongCommand(BTN_SEFAZ_RS, [this] { consultarSefazRs(); });
    m_commands.setLongCommand(BTN_BAIXAR_XML, [this] { baixarXml(); });
    m_commands.setLongCommand(BTN_ULTIMOS_15_DIAS, [this] { consultarUltimos15Dias(); });
    m_commands.button(BTN_ULTIMOS_15_DIAS)->setToolTip(u"Web Service Consulta Destinadas"_s);
    m_commands.setLongCommand(BTN_LER_SPED, [this] { lerArquivo(true); });
    m_commands.setLongCommand(BTN_LER_TXT, [this] { lerArquivo(false); });
    m_commands.setLongCommand(BTN_RELATORIO_NSU, [this] { relatorioNsu(); });
    m_commands.button(BTN_RELATORIO_NSU)
        ->setToolTip(
            u"NSUs da filial: arquivados, lacunas da SEFAZ e em aberto com o último erro"_s);
    m_commands.setLongCommand(BTN_ENVIAR_FTP, [this] { enviarDocFtp(); });
    // Printing is not built: "DANFE/DACTE" keeps its hint and stays disabled.
    m_mnuExportarXML->setEnabled(true);
    // The menu action is not a board button, so it is enabled and connected here by hand.
    connect(m_mnuExportarXML, &QAction::triggered, this, &ConsultaPage::exportarXml);
}

void ConsultaPage::comandosRodando(const QStringList &rodando)
{
    // A command over the selection keeps the selection and the list as they were.
    const bool sobreSelecao = rodando.contains(BTN_CIENCIA) || rodando.contains(BTN_SITUACAO)
                              || rodando.contains(BTN_BAIXAR_XML)
                              || rodando.contains(BTN_ENVIAR_FTP) || rodando.contains(EXPORTAR_XML);
    // Export is enabled only with a database and while no long command runs, since the board does
    // not manage this action.
    m_mnuExportarXML->setEnabled(m_env.database() && rodando.isEmpty());
    m_gridListaChaveAcesso->setEnabled(!sobreSelecao);
    // Without a database btnAtualizar was never wired, so it is left as the board set it.
    if (m_env.database())
        m_btnAtualizar->setEnabled(!sobreSelecao);
}

bool ConsultaPage::comEmpresa(const QString &alerta)
{
    if (m_company.empresaSelecionada())
        return true;
    // Alerts and moves focus to the company box so the user can pick a branch.
    m_messages.MensagemAlerta(alerta);
    m_company.cbbEmpresa()->setFocus();
    return false;
}

void ConsultaPage::consultar(Service service)
{
    const bool nfe = service == Service::NFe;
    // A click that arrives while a long command runs does nothing.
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
    // Only the key and service are captured: the job runs on a worker thread with its own
    // environment and must not reach into the page's Branch.
    const companies::FilialKey filial = empresa.key();
    m_commands.run(
        {.name = nfe ? BTN_CONSULTAR_DOCS : BTN_CONSULTA_CTE,
         .description = descricao(empresa),
         .job =
             [filial, service](jobs::JobEnvironment &env, const common::Progress &progress) {
                 // Percent caption: the running button shows "Consultando..." and the percentage.
                 return jobs::queryDistribution(env, filial, service, progress);
             },
         .caption = CommandBoard::Caption::Percent});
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
    // Each selected row gives its access key and ciência protocol, read here on the page before
    // the job starts.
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
        // Unlike ciência, a missing selection also refreshes the key list.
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
    // The request from the RS subpage is captured by value, so later edits on that page do not
    // reach the running job.
    const jobs::SefazRsRequest request = m_consultaRs->request();
    m_commands.run(
        {.name = BTN_SEFAZ_RS,
         .description = descricao(empresa),
         .job = [filial, request](jobs::JobEnvironment &env, const common::Progress &progress) {
             return jobs::querySefazRs(env, filial, request, progress);
         }});
}

// Fills `chaves` with the selected keys and returns the chosen branch, or null after an alert; the
// pointer refers into the panel's optional and is only used at once.
const companies::Branch *ConsultaPage::chavesComEmpresa(QStringList &chaves)
{
    chaves = chavesSelecionadas();
    const auto &empresa = m_company.empresaSelecionada();
    if (chaves.isEmpty() || !empresa) {
        m_messages.MensagemAlerta(NENHUM_DOCUMENTO);
        return nullptr;
    }
    return &*empresa;
}

void ConsultaPage::baixarXml()
{
    // Downloads check the XML folder before the selection; enviarDocFtp checks no folder.
    if (m_commands.isBusy() || !m_commands.verificarPastaXml())
        return;
    QStringList chaves;
    const companies::Branch *empresa = chavesComEmpresa(chaves);
    if (!empresa)
        return;
    const companies::FilialKey filial = empresa->key();
    m_commands.run(
        {.name = BTN_BAIXAR_XML,
         .description = descricaoChaves(*empresa, chaves.size()),
         .job = [filial, chaves](jobs::JobEnvironment &env, const common::Progress &progress) {
             return jobs::downloadSelected(env, filial, chaves, progress);
         }});
}

void ConsultaPage::consultarUltimos15Dias()
{
    if (m_commands.isBusy() || !comEmpresa(u"Informe o CNPJ!"_s))
        return;
    const companies::Branch &empresa = *m_company.empresaSelecionada();
    const companies::FilialKey filial = empresa.key();
    m_commands.run({.name = BTN_ULTIMOS_15_DIAS,
                    .description = descricao(empresa),
                    .job = [filial](jobs::JobEnvironment &env, const common::Progress &progress) {
                        return jobs::queryRecentDestinadas(env, filial, {}, progress);
                    }});
}

void ConsultaPage::lerArquivo(bool sped)
{
    if (m_commands.isBusy() || !comEmpresa(u"Campo CNPJ em branco.\rInforme o CNPJ há ser usado."_s))
        return;
    // Cancelling the dialog returns an empty name; a path that is not a plain file is also
    // dropped.
    const QString arquivo = m_commands.dialogs().openFile(QString(), u"TXT (*.txt);;*"_s);
    if (arquivo.isEmpty() || !QFileInfo(arquivo).isFile())
        return;
    const companies::Branch &empresa = *m_company.empresaSelecionada();
    const companies::FilialKey filial = empresa.key();
    // The hidden fixed-position boxes: "Inicio Chave:" and a length.
    const distribution::PlainKeyColumns plain{m_edtInicial->text().trimmed().toInt(),
                                              m_edtFinal->text().trimmed().toInt()};
    m_commands.run({.name = sped ? BTN_LER_SPED : BTN_LER_TXT,
                    .description = descricao(empresa) + u": "_s + arquivo,
                    .job = [filial, arquivo, plain, sped](jobs::JobEnvironment &env,
                                                          const common::Progress &progress) {
                        // The choice between SPED and plain text is made on the worker, from the
                        // captured flag.
                        return sped ? jobs::importKeysSped(env, filial, arquivo, plain, progress)
                                    : jobs::importKeysTxt(env, filial, arquivo, progress);
                    }});
}

void ConsultaPage::enviarDocFtp()
{
    if (m_commands.isBusy())
        return;
    QStringList chaves;
    const companies::Branch *empresa = chavesComEmpresa(chaves);
    if (!empresa)
        return;
    const companies::FilialKey filial = empresa->key();
    m_commands.run(
        {.name = BTN_ENVIAR_FTP,
         .description = descricaoChaves(*empresa, chaves.size()),
         .job = [filial, chaves](jobs::JobEnvironment &env, const common::Progress &progress) {
             // The boxes of the group "FTP" are written through: the settings are what they show.
             const config::Settings &settings = env.settings();
             // The FTP settings are read on the worker when the job starts, not when the button is
             // clicked.
             return jobs::sendSelectedToFtp(env,
                                            filial,
                                            chaves,
                                            jobs::ftpSettingsFromConfig(settings),
                                            settings.text(config::Key::FtpCaminhoExterno),
                                            progress);
         }});
}

void ConsultaPage::exportarXml()
{
    const QList<int> linhas = linhasSelecionadas();
    const auto &empresa = m_company.empresaSelecionada();
    // Unlike the button commands, a missing selection or branch returns with no alert.
    if (m_commands.isBusy() || linhas.isEmpty() || !empresa)
        return;
    const QString pasta = m_commands.dialogs().chooseFolder(
        u"Escolha onde o programa vai salvar os xmls."_s);
    if (pasta.trimmed().isEmpty())
        return;
    QList<distribution::XmlExportItem> items;
    for (const int row : linhas)
        items.append({m_keyList->value(row, KeyListModel::ChaveAcesso).toString(),
                      m_keyList->value(row, KeyListModel::Url).toString(),
                      m_keyList->value(row, KeyListModel::Origem).toString()});
    const companies::FilialKey filial = empresa->key();
    m_commands.run(
        {.name = EXPORTAR_XML,
         .title = m_mnuExportarXML->text(),
         .description = descricaoChaves(*empresa, items.size()),
         .job = [filial, items, pasta](jobs::JobEnvironment &env, const common::Progress &) {
             return jobs::exportXml(env, filial, items, pasta);
         }});
}

void ConsultaPage::relatorioNsu()
{
    if (m_commands.isBusy() || !comEmpresa(CNPJ_EM_BRANCO))
        return;
    const companies::Branch &empresa = *m_company.empresaSelecionada();
    const companies::FilialKey filial = empresa.key();
    // Computed once and captured by both the job and `after`, so the report window title matches
    // the log description.
    const QString nome = descricao(empresa);
    m_commands.run({.name = BTN_RELATORIO_NSU,
                    .description = nome,
                    .job =
                        [filial](jobs::JobEnvironment &env, const common::Progress &) {
                            jobs::Outcome outcome = jobs::nsuReport(env, filial);
                            // The report has a window of its own; only a failure needs the message.
                            if (outcome.detail<jobs::NsuReportDetails>())
                                outcome.notice = jobs::Notice::None;
                            // With details present the notice is cleared; a failure keeps its
                            // notice and the user gets the message.
                            return outcome;
                        },
                    .after =
                        [this, nome](const jobs::Outcome &outcome) {
                            const auto *report = outcome.detail<jobs::NsuReportDetails>();
                            // A failed report carries no details and opens no window.
                            if (!report)
                                return;
                            // The window is created once, parented to the page, and reused for
                            // later reports.
                            if (!m_relatorioNsu)
                                m_relatorioNsu = new NsuReportWindow(this);
                            m_relatorioNsu->mostrar(nome, report->accounts);
                        }});
}

} // namespace gui
