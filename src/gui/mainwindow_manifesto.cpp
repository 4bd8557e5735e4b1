// "Ciência" and "Consultar Situação": long commands over the rows selected in the key grid. The
// keys are taken when the command starts; the grid and "Atualizar" stay disabled until it ends,
// so what the user sees selected is what is worked on.

#include "common/messages.h"
#include "gui/mainwindow.h"
#include "gui/taskrunner.h"
#include "jobs/jobs.h"

#include <QLineEdit>

using namespace Qt::StringLiterals;
using distribution::KeyListModel;

namespace gui {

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
    QList<manifest::SelectedKey> rows;
    for (const int row : linhas)
        rows.append({m_keyList->value(row, KeyListModel::ChaveAcesso).toString(),
                     m_keyList->value(row, KeyListModel::ProtocoloCiencia).toString()});
    const companies::FilialKey filial = filialSelecionada();
    const QString descricao = u"%1-%2 (CNPJ %3), %4 chave(s)"_s.arg(m_empresa->empresa)
                                  .arg(m_empresa->filial)
                                  .arg(m_empresa->cnpj)
                                  .arg(rows.size());
    executarJob(
        u"btnManifestoCiencia"_s,
        descricao,
        [filial, rows](jobs::JobEnvironment &env, const common::Progress &progress) {
            return jobs::manifestCiencia(env, filial, rows, progress);
        },
        false);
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
    QStringList chaves;
    for (const int row : linhas)
        chaves.append(m_keyList->value(row, KeyListModel::ChaveAcesso).toString());
    // The serial box may name another certificate (the issuer's or the recipient's).
    const QString serial = m_editCertSerialNumber->text().trimmed();
    const companies::FilialKey filial = filialSelecionada();
    const QString descricao = u"%1-%2 (CNPJ %3), %4 chave(s)"_s.arg(m_empresa->empresa)
                                  .arg(m_empresa->filial)
                                  .arg(m_empresa->cnpj)
                                  .arg(chaves.size());
    executarJob(
        u"btnConsutarSituacao"_s,
        descricao,
        [filial, chaves, serial](jobs::JobEnvironment &env, const common::Progress &progress) {
            return jobs::querySituation(env, filial, chaves, serial, progress);
        },
        false);
}

} // namespace gui
