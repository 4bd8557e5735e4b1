// "Ciência" and "Consultar Situação": long commands over the rows selected in the key grid. The
// keys are taken when the command starts; the grid and "Atualizar" stay disabled until it ends,
// so what the user sees selected is what is worked on.

#include "common/logger.h"
#include "common/messages.h"
#include "gui/ambientetarefa.h"
#include "gui/mainwindow.h"
#include "gui/mainwindow_p.h"
#include "gui/taskrunner.h"
#include "manifest/ciencia.h"
#include "manifest/situacao.h"
#include "sefaz/webserviceclient.h"
#include "shell/websetup.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTableView>

using namespace Qt::StringLiterals;
using distribution::KeyListModel;

namespace gui {

namespace {

struct PedidoCiencia
{
    companies::Branch branch;
    distribution::FilingContext filing;
    QList<manifest::SelectedKey> rows;
    OrigemAmbiente origem;
};

struct PedidoSituacao
{
    companies::Branch branch;
    QStringList chaves;
    OrigemAmbiente origem;
};

Result<manifest::CommandResult<manifest::CienciaSummary>> executarCiencia(
    TaskContext &context, const PedidoCiencia &pedido)
{
    auto ambiente = AmbienteTarefa::criar(pedido.origem);
    if (!ambiente)
        return fail(ambiente.error());
    sefaz::WebServiceClient client(sefaz::Family::NFe);
    manifest::CienciaOptions options;
    options.filing = pedido.filing;
    return manifest::ManifestarCiencia(context.db(),
                                       client,
                                       (*ambiente)->setup(),
                                       pedido.branch,
                                       pedido.rows,
                                       options,
                                       (*ambiente)->progress(context.progress()));
}

Result<manifest::CommandResult<manifest::SituacaoSummary>> executarSituacao(
    TaskContext &context, const PedidoSituacao &pedido)
{
    auto ambiente = AmbienteTarefa::criar(pedido.origem);
    if (!ambiente)
        return fail(ambiente.error());
    sefaz::WebServiceClient nfe(sefaz::Family::NFe);
    sefaz::WebServiceClient cte(sefaz::Family::CTe);
    return manifest::ConsultarSituacao(context.db(),
                                       nfe,
                                       cte,
                                       (*ambiente)->setup(),
                                       pedido.branch,
                                       pedido.chaves,
                                       (*ambiente)->progress(context.progress()));
}

// The message, with the keys that went wrong as its detail.
QString comProblemas(const QString &message, const QList<manifest::KeyProblem> &problemas)
{
    QStringList linhas;
    for (const manifest::KeyProblem &p : problemas)
        linhas << p.chave + u": "_s + p.message;
    return detail::comDetalhe(message, linhas);
}

// How a command over the selection ended, for the message dialog: a refusal before it started
// is an alert, a failure an error, and the summary is information.
template<typename T, typename Texto>
std::pair<F_Principal::Aviso, QString> desfecho(const Result<manifest::CommandResult<T>> &resultado,
                                                Texto texto)
{
    if (!resultado)
        return {F_Principal::Aviso::Erro, resultado.error()};
    if (!*resultado)
        return {resultado->error().isAlert() ? F_Principal::Aviso::Alerta : F_Principal::Aviso::Erro,
                resultado->error().message};
    return {F_Principal::Aviso::Informacao, texto(**resultado)};
}

} // namespace

void F_Principal::comandoSobreSelecaoIniciado(const QString &botao, const QString &descricao)
{
    m_memoLogs->clear();
    m_gauge2->setValue(0);
    ajustarComandos();
    m_ctx.log->GravarLog(m_legendas.value(botao) + u" iniciada: "_s + descricao);
}

void F_Principal::comandoSobreSelecaoTerminado(const QString &botao,
                                               const QString &descricao,
                                               Aviso aviso,
                                               const QString &texto)
{
    m_gauge2->setValue(0);
    ajustarComandos();
    AtualizarListaChaves();
    m_ctx.log->GravarLog(m_legendas.value(botao) + u": "_s + descricao + u": "_s
                         + QString(texto).replace(u"@S"_s, u" "_s).replace(u'\r', u' '));
    switch (aviso) {
    case Aviso::Erro:
        m_ctx.messages->MensagemErro(texto);
        break;
    case Aviso::Alerta:
        m_ctx.messages->MensagemAlerta(texto);
        break;
    case Aviso::Informacao:
        m_ctx.messages->MensagemInformacao(texto);
        break;
    }
}

void F_Principal::manifestarCiencia()
{
    if (!m_tarefas || m_tarefas->isBusy())
        return;
    const QList<int> linhas = linhasSelecionadas();
    if (linhas.isEmpty() || !m_empresa) {
        m_ctx.messages->MensagemAlerta(u"Nenhum documento selecionado."_s);
        return;
    }
    if (!verificarPastaXml())
        return;
    PedidoCiencia pedido;
    pedido.branch = filialSelecionada();
    pedido.filing = {control<QLineEdit>(u"EditPasta3"_s)->text(), layoutOptions()};
    for (const int row : linhas)
        pedido.rows.append({m_keyList->value(row, KeyListModel::ChaveAcesso).toString(),
                            m_keyList->value(row, KeyListModel::ProtocoloCiencia).toString()});
    pedido.origem = origemAmbiente();
    const QString botao = u"btnManifestoCiencia"_s;
    const QString descricao = u"%1-%2 (CNPJ %3), %4 chave(s)"_s.arg(m_empresa->empresa)
                                  .arg(m_empresa->filial)
                                  .arg(m_empresa->cnpj)
                                  .arg(pedido.rows.size());
    using Retorno = manifest::CommandResult<manifest::CienciaSummary>;
    const bool started = m_tarefas->start<Retorno>(
        botao,
        [pedido](TaskContext &context) { return executarCiencia(context, pedido); },
        [this, botao, descricao](Result<Retorno> resultado) {
            const auto [aviso, texto] = desfecho(resultado, [](const manifest::CienciaSummary &s) {
                return comProblemas(s.message, s.problemas);
            });
            comandoSobreSelecaoTerminado(botao, descricao, aviso, texto);
        });
    if (started)
        comandoSobreSelecaoIniciado(botao, descricao);
}

void F_Principal::consultarSituacao()
{
    if (!m_tarefas || m_tarefas->isBusy())
        return;
    const QList<int> linhas = linhasSelecionadas();
    if (linhas.isEmpty() || !m_empresa) {
        m_ctx.messages->MensagemAlerta(u"Nenhum documento selecionado."_s);
        AtualizarListaChaves();
        return;
    }
    PedidoSituacao pedido;
    pedido.branch = filialSelecionada();
    // The serial box may name another certificate (the issuer's or the recipient's); its
    // password is then the one kept at import.
    const QString serial = m_editCertSerialNumber->text().trimmed();
    if (!serial.isEmpty() && serial != pedido.branch.serial) {
        pedido.branch.serial = serial;
        pedido.branch.senha.clear();
    }
    for (const int row : linhas)
        pedido.chaves.append(m_keyList->value(row, KeyListModel::ChaveAcesso).toString());
    pedido.origem = origemAmbiente();
    const QString botao = u"btnConsutarSituacao"_s;
    const QString descricao = u"%1-%2 (CNPJ %3), %4 chave(s)"_s.arg(m_empresa->empresa)
                                  .arg(m_empresa->filial)
                                  .arg(m_empresa->cnpj)
                                  .arg(pedido.chaves.size());
    using Retorno = manifest::CommandResult<manifest::SituacaoSummary>;
    const bool started = m_tarefas->start<Retorno>(
        botao,
        [pedido](TaskContext &context) { return executarSituacao(context, pedido); },
        [this, botao, descricao](Result<Retorno> resultado) {
            const auto [aviso, texto] = desfecho(resultado, [](const manifest::SituacaoSummary &s) {
                return s.message;
            });
            comandoSobreSelecaoTerminado(botao, descricao, aviso, texto);
        });
    if (started)
        comandoSobreSelecaoIniciado(botao, descricao);
}

} // namespace gui
