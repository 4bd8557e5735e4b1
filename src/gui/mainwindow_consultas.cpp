// The commands of the "Consulta" tab that work on the chosen branch, and how long ones run: each
// is a job of the job layer, run on a worker thread, one at a time, with the gauge, the log panel
// and the running button's caption showing its progress.

#include "common/logger.h"
#include "common/messages.h"
#include "companies/empresalistmodel.h"
#include "gui/mainwindow.h"
#include "gui/mainwindow_p.h"
#include "gui/taskrunner.h"
#include "jobs/jobs.h"

#include <QAbstractButton>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTableView>

#include <algorithm>

using namespace Qt::StringLiterals;
using distribution::Service;

namespace gui {

namespace {

// These object names serve three purposes: they find the buttons, they name the tasks in
// TaskRunner, and they are the keys of m_legendas and m_comandosLongos.
const QString BTN_CONSULTAR_DOCS = u"btnConsultarDocs"_s;
const QString BTN_CONSULTA_CTE = u"btnConsultaCTe"_s;
const QString BTN_CIENCIA = u"btnManifestoCiencia"_s;
const QString BTN_SITUACAO = u"btnConsutarSituacao"_s;
// Caption of a running command; mostrarProgresso adds the percentage after it.
const QString CONSULTANDO = u"Consultando..."_s;

// The multi-argument arg fills %3 and %4 in one pass, so a '%' in the name is never read as a
// placeholder; branch 1, filial 2 gives "1-2 <nome> (CNPJ <cnpj>)".
QString descricao(const companies::Branch &empresa)
{
    return u"%1-%2 %3 (CNPJ %4)"_s.arg(empresa.empresa)
        .arg(empresa.filial)
        .arg(empresa.nome, empresa.cnpj);
}

} // namespace

// Without a database this returns at once, so no runner is created and none of these buttons or
// the key entry box is enabled.
void F_Principal::ligarComandos()
{
    if (!database())
        return;
    // The runner gets the environment's origin, so each worker can build its own environment
    // instead of sharing the GUI one.
    m_tarefas = std::make_unique<TaskRunner>(m_ctx.environment->origin());
    m_tarefas->setAsk(
        [this](const QString &question) { return m_ctx.messages->MensagemPergunta(question); });
    // The task name is ignored: every task writes to the same log panel.
    connect(m_tarefas.get(),
            &TaskRunner::logLine,
            this,
            [this](const QString &, const QString &line) { m_memoLogs->appendPlainText(line); });
    connect(m_tarefas.get(),
            &TaskRunner::progressStep,
            this,
            [this](const QString &, qint64 done, qint64 total) { mostrarProgresso(done, total); });

    setCommand(u"btnAtualizar"_s, [this] { AtualizarListaChaves(); });
    setCommand(u"cxButton1"_s, [this] { AtualizarListaDestinadas(); });
    setCommand(u"cxButton2"_s, [this] { AtualizarListaDocumentos(); });
    control<QLineEdit>(u"edtIncluiChave"_s)->setEnabled(true);
    setCommand(u"btnBuscarCertificado"_s, [this] { buscarCertificado(); });
    setCommand(u"btnCadastroEmpresa"_s, [this] { abrirCadastroEmpresas(); });

    // Registers a long command: it is enabled and disabled along with the others, and its caption
    // at this point is stored so it can be restored after the progress text.
    const auto longo = [this](const QString &name, std::function<void()> handler) {
        setCommand(name, std::move(handler));
        m_comandosLongos.insert(name);
        m_legendas.insert(name, commandButton(name)->text());
    };
    longo(BTN_CONSULTAR_DOCS, [this] { consultar(Service::NFe); });
    commandButton(BTN_CONSULTAR_DOCS)
        ->setToolTip(u"Web Service Distirbuição de Documentos Eletrônicos"_s);
    longo(BTN_CONSULTA_CTE, [this] { consultar(Service::CTe); });
    longo(BTN_CIENCIA, [this] { manifestarCiencia(); });
    longo(BTN_SITUACAO, [this] { consultarSituacao(); });
}

// Dereferences m_empresa without a check; callers must first make sure a branch is chosen.
companies::FilialKey F_Principal::filialSelecionada() const
{
    return m_empresa->key();
}

// Passes only when the setting and the field are both non-blank, the setting names an existing
// directory, and the field is exactly equal to it; every other case shows the same alert.
bool F_Principal::verificarPastaXml()
{
    // What the screen shows must be what the jobs will file into.
    const QString configurada = settings().pastaXml();
    const QString campo = control<QLineEdit>(u"EditPasta3"_s)->text();
    if (!configurada.trimmed().isEmpty() && !campo.trimmed().isEmpty()
        && QFileInfo(configurada).isDir() && campo == configurada)
        return true;
    m_ctx.messages->MensagemAlerta(
        u"Erro 001: Caminho \"Salvar os XMLs em:\" não foi informado. Operação Abortada"_s);
    return false;
}

// While any task runs, every long command is disabled; the key grid and the refresh button are
// disabled only for the two commands that work on the selection.
void F_Principal::ajustarComandos()
{
    const QStringList rodando = m_tarefas ? m_tarefas->running() : QStringList();
    for (const QString &name : std::as_const(m_comandosLongos))
        commandButton(name)->setEnabled(rodando.isEmpty());
    // A command over the selection keeps the selection and the list as they were.
    const bool sobreSelecao = rodando.contains(BTN_CIENCIA) || rodando.contains(BTN_SITUACAO);
    m_gridListaChaveAcesso->setEnabled(!sobreSelecao);
    commandButton(u"btnAtualizar"_s)->setEnabled(!sobreSelecao);
}

// Progress on a 1000-step scale: total 250000 with done 125000 gives gauge 500 of 1000 and 50%,
// and total 300 uses a 300-step range. A total of 0 counts as 1, so there is no division by zero.
void F_Principal::mostrarProgresso(qint64 done, qint64 total)
{
    // The gauge's own range is an int: large NSU spans are shown in thousandths.
    const qint64 range = std::max<qint64>(total, 1);
    const qint64 scale = std::min<qint64>(range, 1000);
    m_gauge2->setRange(0, int(scale));
    // The clamp keeps the bar in range if done is negative or passes total.
    m_gauge2->setValue(int(std::clamp<qint64>(done * scale / range, 0, scale)));
    // Only a command started with legendaComProgresso shows its percentage on its button.
    if (m_botaoProgresso.isEmpty())
        return;
    const qint64 percent = std::clamp<qint64>(done * 100 / range, 0, 100);
    commandButton(m_botaoProgresso)->setText(CONSULTANDO + QString::number(percent) + u'%');
}

// Returns false when there is no runner or when start reports that the task did not start. The job
// is moved into the worker lambda, and a failed Result becomes a failure outcome before it reaches
// jobTerminado.
bool F_Principal::executarJob(const QString &botao,
                              const QString &descricao,
                              Job job,
                              bool legendaComProgresso)
{
    if (!m_tarefas)
        return false;
    const bool started = m_tarefas->start<jobs::Outcome>(
        botao,
        [job = std::move(job)](TaskContext &context) -> Result<jobs::Outcome> {
            return job(context.environment(), context.progress());
        },
        [this, botao, descricao](Result<jobs::Outcome> outcome) {
            jobTerminado(botao,
                         descricao,
                         outcome ? *outcome : jobs::Outcome::failure(outcome.error()));
        });
    if (!started)
        return false;
    // The log, gauge and caption change only after a successful start, so a refused start leaves
    // the screen as it was.
    m_memoLogs->clear();
    m_gauge2->setValue(0);
    if (legendaComProgresso) {
        m_botaoProgresso = botao;
        commandButton(botao)->setText(CONSULTANDO);
    }
    ajustarComandos();
    // The log line uses the stored caption; a button that never went through longo has none, and
    // value() then gives an empty string.
    activityLog().GravarLog(m_legendas.value(botao) + u" iniciada: "_s + descricao);
    return true;
}

// Restores the caption, clears the progress target, enables the commands again and reloads the key
// list before logging and showing the outcome.
void F_Principal::jobTerminado(const QString &botao,
                               const QString &descricao,
                               const jobs::Outcome &outcome)
{
    commandButton(botao)->setText(m_legendas.value(botao));
    if (m_botaoProgresso == botao)
        m_botaoProgresso.clear();
    m_gauge2->setValue(0);
    ajustarComandos();
    AtualizarListaChaves();
    // "@S" and carriage returns in the message are replaced with spaces, so the whole log entry
    // stays on one line.
    activityLog().GravarLog(
        m_legendas.value(botao) + u": "_s + descricao + u": "_s
        + QString(outcome.message).replace(u"@S"_s, u" "_s).replace(u'\r', u' '));
    avisar(outcome);
}

// Notice::None shows nothing; each other kind opens the dialog of the same kind.
void F_Principal::avisar(const jobs::Outcome &outcome)
{
    switch (outcome.notice) {
    case jobs::Notice::None:
        break;
    case jobs::Notice::Information:
        m_ctx.messages->MensagemInformacao(outcome.message);
        break;
    case jobs::Notice::Alert:
        m_ctx.messages->MensagemAlerta(outcome.message);
        break;
    case jobs::Notice::Error:
        m_ctx.messages->MensagemErro(outcome.message);
        break;
    }
}

void F_Principal::consultar(Service service)
{
    const bool nfe = service == Service::NFe;
    // A busy runner ends the call silently, with no message.
    if (!m_tarefas || m_tarefas->isBusy())
        return;
    // "Consultar CTe" checks the folder before the branch, "Consultar Destinadas" after it.
    if (!nfe && !verificarPastaXml())
        return;
    if (!m_empresa) {
        m_ctx.messages->MensagemAlerta(
            u"Campo CNPJ em branco.\rInforme o CNPJ há ser consultado."_s);
        m_cbbEmpresa->setFocus();
        return;
    }
    if (nfe && !verificarPastaXml())
        return;
    // The branch key is copied into the job by value, so the worker never reads m_empresa.
    const companies::FilialKey filial = filialSelecionada();
    executarJob(
        nfe ? BTN_CONSULTAR_DOCS : BTN_CONSULTA_CTE,
        descricao(*m_empresa),
        [filial, service](jobs::JobEnvironment &env, const common::Progress &progress) {
            return jobs::queryDistribution(env, filial, service, progress);
        },
        true);
}

} // namespace gui
