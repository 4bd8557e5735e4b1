// The commands of the "Auditoria" tab: the audit itself, the export of a grid and the pop-up
// commands over the missing notes. Each runs one job on a worker thread.

#include "audit/auditexport.h"
#include "audit/auditmodel.h"
#include "common/logger.h"
#include "common/messages.h"
#include "config/settings.h"
#include "distribution/keyimport.h"
#include "gui/auditoriapage.h"
#include "gui/commandboard.h"
#include "gui/companypanel.h"
#include "gui/radiogroup.h"
#include "jobs/jobs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QTableView>

using namespace Qt::StringLiterals;
using config::Key;

namespace gui {

namespace {

// These must equal the object names the page gives its buttons, because the command board looks
// buttons up by name.
const QString BTN_AUDITAR = u"btnAditar"_s;
const QString BTN_EXCEL = u"btnExcel"_s;

// The boxes of the group "Excel" and their keys in Config.ini.
struct ExcelBox
{
    QString name;
    Key key;
};
// Built on first call. The constructor creates a box for each of these names, so
// m_excelBoxes.value never returns null for them.
const QList<ExcelBox> &excelBoxes()
{
    static const QList<ExcelBox> list = {
        {u"edtLinha"_s, Key::ExcelLinhaInicial},
        {u"edtColCNPJEmit"_s, Key::ExcelColCNPJEmit},
        {u"edtColNumero"_s, Key::ExcelColNumero},
        {u"edtColSerie"_s, Key::ExcelColSerie},
        {u"edtColValorTotal"_s, Key::ExcelColValorTotal},
        {u"edtColDataemissao"_s, Key::ExcelColDataemissao},
        {u"edtColChaveAcesso"_s, Key::ExcelColChaveAcesso},
    };
    return list;
}

// An empty or non-numeric box counts as 0 (not given).
int numero(const QLineEdit *box)
{
    // Examples: " 12 " gives 12, "-3" and "0" give 0, and "abc" fails conversion and gives 0.
    bool ok = false;
    const int value = box->text().trimmed().toInt(&ok);
    return ok && value > 0 ? value : 0;
}

} // namespace

// Only the boxes are filled; the Excel group's visibility follows the origin choice and is not
// touched here.
void AuditoriaPage::CarregarConfiguracoes()
{
    const config::Settings &s = m_env.settings();
    for (const ExcelBox &b : excelBoxes())
        m_excelBoxes.value(b.name)->setText(s.text(b.key));
}

void AuditoriaPage::auditar()
{
    // Only one long command runs at a time, so a second click while a job runs does nothing.
    if (m_commands.isBusy())
        return;
    const auto &empresa = m_company.empresaSelecionada();
    if (!empresa) {
        m_messages.MensagemAlerta(u"Campo CNPJ em branco.\rInforme o CNPJ há ser Auditado."_s);
        m_company.cbbEmpresa()->setFocus();
        return;
    }
    // The grids are emptied before the origin is checked, so they stay empty even if the file
    // dialog below is cancelled.
    for (audit::AuditTableModel *model : std::as_const(m_models))
        model->clear();

    jobs::AuditJobRequest request;
    request.todasFiliais = m_chbTodasFiliais->isChecked();
    request.de = m_edtDataIni->date();
    request.ate = m_edtDatafim->date();
    // Index 1 is "Excel", the second item the page gives the origin group.
    if (m_rgbOrigem->itemIndex() == 1) {
        // The columns are kept for the next audit, as typed.
        for (const ExcelBox &b : excelBoxes()) {
            // A failed write is only logged; the audit still goes ahead with the typed columns.
            if (auto written = m_env.settings().setText(b.key, m_excelBoxes.value(b.name)->text());
                !written)
                m_env.log().GravarLog(written.error());
        }
        const QString arquivo
            = m_commands.dialogs().openFile(u"Importar Excel"_s,
                                            u"Excel (*.xlsx *.xls);;Excel (*.xls)"_s);
        if (arquivo.isEmpty())
            return;
        request.planilhaArquivo = arquivo;
        // A zero in any of these fields means that column was not given.
        request.planilha.linhaInicial = numero(m_excelBoxes.value(u"edtLinha"_s));
        request.planilha.colCnpjEmitente = numero(m_excelBoxes.value(u"edtColCNPJEmit"_s));
        request.planilha.colNumero = numero(m_excelBoxes.value(u"edtColNumero"_s));
        request.planilha.colSerie = numero(m_excelBoxes.value(u"edtColSerie"_s));
        request.planilha.colValorTotal = numero(m_excelBoxes.value(u"edtColValorTotal"_s));
        request.planilha.colDataEmissao = numero(m_excelBoxes.value(u"edtColDataemissao"_s));
        request.planilha.colChaveAcesso = numero(m_excelBoxes.value(u"edtColChaveAcesso"_s));
    }
    // Only the key is copied into the job, so the worker never reads the company panel.
    const companies::FilialKey filial = empresa->key();
    m_commands.run(
        {.name = BTN_AUDITAR,
         .description = u"%1-%2 (CNPJ %3) de %4 a %5"_s.arg(empresa->empresa)
                            .arg(empresa->filial)
                            .arg(empresa->cnpj,
                                 request.de.toString(u"dd/MM/yyyy"_s),
                                 request.ate.toString(u"dd/MM/yyyy"_s)),
         .job =
             [filial, request](jobs::JobEnvironment &env, const common::Progress &progress) {
                 return jobs::runAudit(env, filial, request, progress);
             },
         .view = {nullptr, m_gaugeAuditoria},
         .after = [this](const jobs::Outcome &outcome) { mostrarResultado(outcome); }});
}

void AuditoriaPage::mostrarResultado(const jobs::Outcome &outcome)
{
    // No audit details, as on a failed run, leaves the grids as they were cleared.
    const auto *details = outcome.detail<jobs::AuditDetails>();
    if (!details)
        return;
    for (audit::AuditTableModel *model : std::as_const(m_models))
        model->setRows(details->result.lista(model->lista()));
}

void AuditoriaPage::mostrarTotais()
{
    // m_totais and m_models were filled together in page order, so index i names the footer of
    // model i.
    for (int i = 0; i < m_models.size(); ++i) {
        const audit::Totais totais = m_models.at(i)->totais();
        m_totais.at(i)->setText(
            u"Registros: %1    Total: %2    Total Esperado: %3"_s.arg(totais.registros)
                .arg(audit::formatarValor(totais.valorTotal),
                     audit::formatarValor(totais.valorTotalXml)));
    }
}

void AuditoriaPage::gerarExcel()
{
    if (m_commands.isBusy())
        return;
    // value() returns null for an index outside the list, such as -1 when no tab is current.
    const audit::AuditTableModel *model = m_models.value(m_pgcAuditoria->currentIndex());
    if (!model)
        return;
    if (model->rows().isEmpty()) {
        // An empty grid gives a warning instead of an empty file.
        m_messages.MensagemAlerta(QString::fromUtf16(audit::SEM_INFORMACOES));
        return;
    }
    QString arquivo = m_commands.dialogs().saveFile(u"Exportar Dados"_s, audit::filtroExportacao());
    if (arquivo.isEmpty())
        return;
    // For example, "relatorio" gets the default extension appended, while "relatorio.csv" is kept
    // as typed.
    if (QFileInfo(arquivo).suffix().isEmpty())
        arquivo += u'.' + QString::fromUtf16(audit::EXTENSAO_PADRAO);
    // Copies are taken on the GUI thread; the job works on these and never on the model.
    const audit::Lista lista = model->lista();
    const QVector<audit::AuditRow> rows = model->rows();
    m_commands.run(
        {.name = BTN_EXCEL,
         .description = arquivo,
         .job =
             [arquivo, lista, rows](jobs::JobEnvironment &env, const common::Progress &) {
                 jobs::Outcome outcome = jobs::exportAuditList(env, arquivo, lista, rows);
                 // The file is opened for the user instead of a message about it.
                 if (outcome.status == jobs::Status::Done)
                     outcome.notice = jobs::Notice::None;
                 return outcome;
             },
         .after =
             [this, arquivo](const jobs::Outcome &outcome) {
                 // The file is opened only after a completed export, which is why the job above
                 // clears the notice.
                 if (outcome.status == jobs::Status::Done)
                     m_commands.dialogs().openDocument(arquivo);
             }});
}

QStringList AuditoriaPage::chavesFaltantesSelecionadas() const
{
    // The tab index doubles as the model index, so this relies on the pages being added in the
    // order of audit::Lista.
    const audit::AuditTableModel *model = m_models.value(int(audit::Lista::NotasFaltantes));
    return model->chaves(m_grdNotasFaltantes->selectionModel()->selectedRows());
}

void AuditoriaPage::importarChaves()
{
    // The actions act only while the missing-notes page is current, even if triggered otherwise.
    if (m_commands.isBusy() || m_pgcAuditoria->currentIndex() != int(audit::Lista::NotasFaltantes))
        return;
    const QStringList chaves = chavesFaltantesSelecionadas();
    const auto &empresa = m_company.empresaSelecionada();
    // The same alert covers both an empty selection and no chosen company.
    if (chaves.isEmpty() || !empresa) {
        m_messages.MensagemAlerta(QString::fromUtf16(distribution::NENHUM_REGISTRO_SELECIONADO));
        m_grdNotasFaltantes->setFocus();
        return;
    }
    // The user must confirm, because the keys go into the currently chosen company.
    if (!m_messages.MensagemPergunta(
            u"As notas serão importadas na empresa Atual\r\rDeseja Continuar?"_s))
        return;
    const companies::FilialKey filial = empresa->key();
    m_commands.run({.name = u"mnuImportarChaveAcessoAuditoria"_s,
                    .title = m_mnuImportarChaveAcesso->text(),
                    .description = u"%1 chave(s)"_s.arg(chaves.size()),
                    .job = [filial, chaves](jobs::JobEnvironment &env, const common::Progress &) {
                        return jobs::importAuditKeys(env, filial, chaves);
                    }});
}

void AuditoriaPage::exportarXml()
{
    if (m_commands.isBusy() || m_pgcAuditoria->currentIndex() != int(audit::Lista::NotasFaltantes))
        return;
    const QStringList chaves = chavesFaltantesSelecionadas();
    const auto &empresa = m_company.empresaSelecionada();
    if (chaves.isEmpty() || !empresa)
        return;
    const QString pasta = m_commands.dialogs().chooseFolder(
        u"Escolha onde o programa vai salvar os xmls."_s);
    // A cancelled or blank choice stops here without running a job.
    if (pasta.trimmed().isEmpty())
        return;
    QList<distribution::XmlExportItem> items;
    for (const QString &chave : chaves)
        items.append({chave, QString(), QString()});
    const companies::FilialKey filial = empresa->key();
    m_commands.run(
        {.name = u"mnuExportarXMLAuditoria"_s,
         .title = m_mnuExportarXML->text(),
         .description = u"%1 chave(s)"_s.arg(items.size()),
         .job = [filial, items, pasta](jobs::JobEnvironment &env, const common::Progress &) {
             return jobs::exportXml(env, filial, items, pasta);
         }});
}

} // namespace gui
