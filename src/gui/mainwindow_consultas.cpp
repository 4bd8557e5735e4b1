// The commands of the "Consulta" tab that work on the chosen branch, and how long ones run: on
// a worker thread, one at a time, with the gauge, the log panel and the running button's caption
// showing their progress.

#include "common/logger.h"
#include "common/messages.h"
#include "companies/empresalistmodel.h"
#include "distribution/queryloop.h"
#include "gui/ambientetarefa.h"
#include "gui/mainwindow.h"
#include "gui/mainwindow_p.h"
#include "gui/taskrunner.h"
#include "sefaz/webserviceclient.h"
#include "shell/websetup.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTableView>

#include <algorithm>

using namespace Qt::StringLiterals;
using distribution::Service;
using shell::Key;

namespace gui {

namespace {

const QString BTN_CONSULTAR_DOCS = u"btnConsultarDocs"_s;
const QString BTN_CONSULTA_CTE = u"btnConsultaCTe"_s;
const QString BTN_CIENCIA = u"btnManifestoCiencia"_s;
const QString BTN_SITUACAO = u"btnConsutarSituacao"_s;
const QString CONSULTANDO = u"Consultando..."_s;

// Everything a query needs, taken on the GUI thread; the worker builds its own objects from it.
struct PedidoConsulta
{
    Service service = Service::NFe;
    companies::Branch branch;
    distribution::FilingContext filing;
    bool naoCadNotaTransp = false;
    OrigemAmbiente origem;
};

} // namespace

struct ConsultaResultado
{
    Result<distribution::QueryOutcome> outcome = fail(QString());
    std::optional<distribution::QueryRefused> refused;
};

namespace {

// On the worker thread.
Result<ConsultaResultado> executarConsulta(TaskContext &context, const PedidoConsulta &pedido)
{
    auto ambiente = AmbienteTarefa::criar(pedido.origem);
    if (!ambiente)
        return fail(ambiente.error());
    sefaz::WebServiceClient client(pedido.service == Service::NFe ? sefaz::Family::NFe
                                                                  : sefaz::Family::CTe);
    distribution::QueryOptions options
        = shell::opcoesConsulta((*ambiente)->settings(),
                                (*ambiente)->setup(),
                                pedido.naoCadNotaTransp,
                                pedido.filing.layout.usarPastaNomeEmpresa);
    // The folder as the command checked it on the screen.
    options.filing = pedido.filing;
    options.wait = [&context](int ms) { context.wait(ms); };
    ConsultaResultado resultado;
    resultado.outcome = distribution::consultarDocumentos(context.db(),
                                                          client,
                                                          pedido.service,
                                                          pedido.branch,
                                                          options,
                                                          (*ambiente)->progress(context.progress()),
                                                          &resultado.refused);
    return resultado;
}

QString descricao(const companies::Branch &empresa)
{
    return u"%1-%2 %3 (CNPJ %4)"_s.arg(empresa.empresa)
        .arg(empresa.filial)
        .arg(empresa.nome, empresa.cnpj);
}

} // namespace

void F_Principal::ligarComandos()
{
    if (!m_ctx.database)
        return;
    m_tarefas = std::make_unique<TaskRunner>(m_ctx.database->params());
    m_tarefas->setAsk(
        [this](const QString &question) { return m_ctx.messages->MensagemPergunta(question); });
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
    if (m_ctx.certificates) {
        setCommand(u"btnBuscarCertificado"_s, [this] { buscarCertificado(); });
        setCommand(u"btnCadastroEmpresa"_s, [this] { abrirCadastroEmpresas(); });
    }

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

OrigemAmbiente F_Principal::origemAmbiente() const
{
    return {m_ctx.settings->iniPath(), m_ctx.settings->baseDir(), m_ctx.programFileName};
}

companies::Branch F_Principal::filialSelecionada() const
{
    companies::Branch branch = *m_empresa;
    // A password kept with the branch opens its certificate instead of the one kept at import.
    const int row = m_empresas->rowOf({m_empresa->empresa, m_empresa->filial});
    if (row >= 0)
        branch.senha = m_empresas->filial(row).senhaCertificado;
    return branch;
}

filing::LayoutOptions F_Principal::layoutOptions() const
{
    filing::LayoutOptions options;
    options.usarPastaNomeEmpresa = m_usarPastaNomeEmpresa;
    options.usarPastaNomeEmpresaIni = m_ctx.settings->flag(Key::UsarPastaNomeEmpresa);
    options.naoCriarSubPasta = control<QCheckBox>(u"chkNaoCriarSubPasta"_s)->isChecked();
    return options;
}

bool F_Principal::verificarPastaXml()
{
    const QString configurada = m_ctx.settings->pastaXml();
    const QString campo = control<QLineEdit>(u"EditPasta3"_s)->text();
    if (!configurada.trimmed().isEmpty() && !campo.trimmed().isEmpty()
        && QFileInfo(configurada).isDir() && campo == configurada)
        return true;
    m_ctx.messages->MensagemAlerta(
        u"Erro 001: Caminho \"Salvar os XMLs em:\" não foi informado. Operação Abortada"_s);
    return false;
}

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

void F_Principal::mostrarProgresso(qint64 done, qint64 total)
{
    // The gauge's own range is an int: large NSU spans are shown in thousandths.
    const qint64 range = std::max<qint64>(total, 1);
    const qint64 scale = std::min<qint64>(range, 1000);
    m_gauge2->setRange(0, int(scale));
    m_gauge2->setValue(int(std::clamp<qint64>(done * scale / range, 0, scale)));
    if (m_botaoProgresso.isEmpty())
        return;
    const qint64 percent = std::clamp<qint64>(done * 100 / range, 0, 100);
    commandButton(m_botaoProgresso)->setText(CONSULTANDO + QString::number(percent) + u'%');
}

void F_Principal::consultar(Service service)
{
    const bool nfe = service == Service::NFe;
    const QString botao = nfe ? BTN_CONSULTAR_DOCS : BTN_CONSULTA_CTE;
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

    PedidoConsulta pedido;
    pedido.service = service;
    pedido.branch = filialSelecionada();
    pedido.filing = {control<QLineEdit>(u"EditPasta3"_s)->text(), layoutOptions()};
    pedido.naoCadNotaTransp = control<QCheckBox>(u"chkNotas"_s)->isChecked();
    pedido.origem = origemAmbiente();
    const QString empresa = descricao(*m_empresa);
    const QString comando = m_legendas.value(botao);

    const bool started = m_tarefas->start<ConsultaResultado>(
        botao,
        [pedido](TaskContext &context) { return executarConsulta(context, pedido); },
        [this, service, empresa](Result<ConsultaResultado> resultado) {
            consultaTerminada(service, empresa, std::move(resultado));
        });
    if (!started)
        return;
    m_memoLogs->clear();
    m_gauge2->setValue(0);
    m_botaoProgresso = botao;
    commandButton(botao)->setText(CONSULTANDO);
    ajustarComandos();
    m_ctx.log->GravarLog(comando + u" iniciada: "_s + empresa);
}

void F_Principal::consultaTerminada(Service service,
                                    const QString &empresa,
                                    Result<ConsultaResultado> resultado)
{
    const bool nfe = service == Service::NFe;
    const QString botao = nfe ? BTN_CONSULTAR_DOCS : BTN_CONSULTA_CTE;
    const QString comando = m_legendas.value(botao);
    commandButton(botao)->setText(comando);
    m_botaoProgresso.clear();
    m_gauge2->setValue(0);
    ajustarComandos();
    AtualizarListaChaves();

    const auto registrar = [&](const QString &texto) {
        m_ctx.log->GravarLog(comando + u": "_s + empresa + u": "_s
                             + QString(texto).replace(u'\r', u' '));
    };
    if (!resultado) {
        registrar(resultado.error());
        m_ctx.messages->MensagemErro(resultado.error());
        return;
    }
    if (resultado->refused) {
        // The authority would block the CNPJ for an hour: nothing was asked.
        registrar(resultado->refused->message);
        m_ctx.messages->MensagemAlerta(resultado->refused->message);
        return;
    }
    if (!resultado->outcome) {
        registrar(resultado->outcome.error());
        m_ctx.messages->MensagemErro(resultado->outcome.error());
        return;
    }
    const distribution::QueryOutcome &outcome = *resultado->outcome;
    registrar(
        u"%1 (cStat %2, %3 documento(s), %4 não arquivado(s), último NSU %5)"_s.arg(outcome.message)
            .arg(outcome.cStat)
            .arg(outcome.items)
            .arg(outcome.failed)
            .arg(outcome.ultNSU));
    if (outcome.batches == 0) {
        // The first answer brought nothing to process.
        if (nfe)
            m_ctx.messages->MensagemErro(outcome.xMotivo);
        else
            m_ctx.messages->MensagemInformacao(outcome.xMotivo);
        return;
    }
    if (!outcome.problems.isEmpty()) {
        m_ctx.messages->MensagemAlerta(detail::comDetalhe(outcome.message, outcome.problems));
        return;
    }
    if (outcome.message != u"Consulta Concluída."_s)
        m_ctx.messages->MensagemAlerta(outcome.message);
}

} // namespace gui
