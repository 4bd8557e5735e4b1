#include "manifest/situacao.h"

#include "common/fiscalids.h"
#include "common/textutil.h"
#include "manifest/cienciapasses.h"
#include "sefaz/clientprovider.h"
#include "sefaz/fields.h"
#include "sefaz/webserviceclient.h"

#include <algorithm>
#include <array>
#include <memory>

using namespace Qt::StringLiterals;

namespace manifest {

namespace {

// Authorised, cancelled, denied (with the denial reasons the protocol may carry), and their
// out-of-time variants.
constexpr std::array<int, 9> SITUACOES_DOCUMENTO = {100, 101, 110, 150, 151, 155, 301, 302, 303};
constexpr int CTE_AUTORIZADO = 1;
constexpr int CTE_CANCELADO = 2;

const QString ERROR_PREFIX = u"Erro ao Consultar Situação do Documento.\r"_s;

Result<> storeMessage(db::Database &db, const QString &chave, const QString &mensagem)
{
    return detail::execCommitted(db,
                                 u"UPDATE TABLISTACHAVEACESSO SET MENSAGEM = ? "
                                 "WHERE CHAVEACESSO = ?"_s,
                                 {mensagem, chave});
}

// SITUACAO and MENSAGEM of a key at once.
Result<> storeBoth(db::Database &db, const QString &chave, int situacao, const QString &mensagem)
{
    return detail::execCommitted(db,
                                 u"UPDATE TABLISTACHAVEACESSO SET SITUACAO = ?, MENSAGEM = ? "
                                 "WHERE CHAVEACESSO = ?"_s,
                                 {situacao, mensagem, chave});
}

// NF-e and NFC-e keep the authority's code when it is a situation of the document. A code about
// the query itself (656, 217, a busy service) goes into MENSAGEM alone: the stored situation,
// and with it the key's eligibility for the unattended Ciência, stays as it was.
Result<std::optional<int>> storeNFe(db::Database &db,
                                    const QString &chave,
                                    int cStat,
                                    const QString &mensagem)
{
    if (isSituacaoDocumento(cStat)) {
        if (auto done = storeBoth(db, chave, cStat, mensagem); !done)
            return fail(done.error());
        return std::optional<int>(cStat);
    }
    if (auto done = storeMessage(db, chave, mensagem); !done)
        return fail(done.error());
    return std::optional<int>();
}

Result<std::optional<int>> storeCTe(db::Database &db,
                                    const QString &chave,
                                    int cStat,
                                    const QString &mensagem)
{
    if (cStat == 100 || cStat == 101) {
        const int situacao = cStat == 100 ? CTE_AUTORIZADO : CTE_CANCELADO;
        if (auto done = storeBoth(db, chave, situacao, mensagem); !done)
            return fail(done.error());
        return std::optional<int>(situacao);
    }
    auto done = storeMessage(db, chave, mensagem);
    if (!done)
        return fail(done.error());
    return std::optional<int>();
}

// One command's clients: each is prepared for the branch the first time a key needs it.
class SituationRun
{
public:
    SituationRun(db::Database &db,
                 sefaz::WebServiceClient &nfe,
                 sefaz::WebServiceClient &cte,
                 const sefaz::ClientProvider &clients,
                 const companies::Branch &branch)
        : m_db(db)
        , m_nfe(nfe)
        , m_cte(cte)
        , m_clients(clients)
        , m_branch(branch)
    {}

    Result<SituacaoResultado> consultar(const QString &key)
    {
        auto result = query(key);
        if (!result)
            return fail(ERROR_PREFIX + result.error());
        return result;
    }

private:
    Result<sefaz::WebServiceClient *> clientFor(ServicoSituacao servico)
    {
        sefaz::WebServiceClient *client = &m_nfe;
        bool *ready = &m_nfeReady;
        if (servico == ServicoSituacao::CTe) {
            client = &m_cte;
            ready = &m_cteReady;
        } else if (servico == ServicoSituacao::NFCe) {
            if (!m_nfce)
                m_nfce = m_clients.make(sefaz::Family::NFCe);
            client = m_nfce.get();
            ready = &m_nfceReady;
        }
        if (!*ready) {
            if (auto prepared = m_clients.prepare(*client, m_branch); !prepared)
                return fail(prepared.error());
            *ready = true;
        }
        return client;
    }

    Result<SituacaoResultado> query(const QString &key)
    {
        SituacaoResultado result;
        result.chave = key.trimmed();
        result.servico = servicoSituacao(result.chave);
        const QString &chave = result.chave;

        if (!sefaz::chaveValida(chave)) {
            // One bad key is reported on its row; the other keys are still queried.
            result.mensagem = u"Chave \"%1\" inválida."_s.arg(chave);
            if (auto stored = storeMessage(m_db, chave, result.mensagem); !stored)
                return fail(stored.error());
            return result;
        }
        if (result.servico == ServicoSituacao::Nenhum) {
            result.mensagem = u"CF-e SAT (modelo 59) não tem consulta de situação na SEFAZ; "
                              "nenhuma consulta foi enviada."_s;
            if (auto stored = storeMessage(m_db, chave, result.mensagem); !stored)
                return fail(stored.error());
            return result;
        }

        auto client = clientFor(result.servico);
        if (!client)
            return fail(client.error());
        auto answer = (*client)->consultarSituacao(chave);
        if (!answer) {
            if (answer.error().code != sefaz::WsError::Code::InvalidInput)
                return fail(answer.error().message);
            result.mensagem = common::cutToColumn(answer.error().message,
                                                  distribution::MENSAGEM_SIZE);
            if (auto stored = storeMessage(m_db, chave, result.mensagem); !stored)
                return fail(stored.error());
            return result;
        }
        result.consultada = true;
        result.cStat = answer->cStat;
        result.xMotivo = answer->xMotivo;
        result.mensagem = common::cutToColumn(answer->xMotivo, distribution::MENSAGEM_SIZE);
        auto stored = result.servico == ServicoSituacao::CTe
                          ? storeCTe(m_db, chave, answer->cStat, result.mensagem)
                          : storeNFe(m_db, chave, answer->cStat, result.mensagem);
        if (!stored)
            return fail(stored.error());
        result.situacaoGravada = *stored;
        return result;
    }

    db::Database &m_db;
    sefaz::WebServiceClient &m_nfe;
    sefaz::WebServiceClient &m_cte;
    const sefaz::ClientProvider &m_clients;
    const companies::Branch &m_branch;
    std::unique_ptr<sefaz::WebServiceClient> m_nfce; // NFC-e keys: made when first needed
    bool m_nfeReady = false;
    bool m_cteReady = false;
    bool m_nfceReady = false;
};

} // namespace

ServicoSituacao servicoSituacao(const QString &chave)
{
    const auto key = common::AccessKey::fromDigits(chave);
    const QString model = key ? key->modelCode() : QString();
    if (model == u"55"_s)
        return ServicoSituacao::NFe;
    if (model == u"65"_s)
        return ServicoSituacao::NFCe;
    if (model == u"59"_s)
        return ServicoSituacao::Nenhum;
    return ServicoSituacao::CTe;
}

bool isSituacaoDocumento(int cStat)
{
    return std::find(SITUACOES_DOCUMENTO.begin(), SITUACOES_DOCUMENTO.end(), cStat)
           != SITUACOES_DOCUMENTO.end();
}

Result<SituacaoResultado> ConsultarSituacaoDocumento(db::Database &db,
                                                     sefaz::WebServiceClient &nfeClient,
                                                     sefaz::WebServiceClient &cteClient,
                                                     const sefaz::ClientProvider &clients,
                                                     const companies::Branch &branch,
                                                     const QString &chave)
{
    SituationRun run(db, nfeClient, cteClient, clients, branch);
    return run.consultar(chave);
}

CommandResult<SituacaoSummary> ConsultarSituacao(db::Database &db,
                                                 sefaz::WebServiceClient &nfeClient,
                                                 sefaz::WebServiceClient &cteClient,
                                                 const sefaz::ClientProvider &clients,
                                                 const companies::Branch &branch,
                                                 const QStringList &chaves,
                                                 const common::Progress &progress)
{
    if (chaves.isEmpty())
        return tl::unexpected(
            CommandError{CommandError::Code::NothingSelected, u"Nenhum documento selecionado."_s});
    SituationRun run(db, nfeClient, cteClient, clients, branch);
    SituacaoSummary summary;
    for (qsizetype i = 0; i < chaves.size(); ++i) {
        if (progress.isCancelled())
            return tl::unexpected(
                CommandError{CommandError::Code::Failed,
                             ERROR_PREFIX + u"Operação cancelada pelo usuário."_s});
        progress.advance(i, chaves.size());
        auto result = run.consultar(chaves.at(i));
        if (!result) {
            progress.say(result.error());
            return tl::unexpected(CommandError{CommandError::Code::Failed, result.error()});
        }
        progress.say(result->chave + u": "_s + result->mensagem);
        summary.resultados.append(std::move(*result));
    }
    progress.advance(chaves.size(), chaves.size());
    summary.message = u"Consulta concluída."_s;
    return summary;
}

} // namespace manifest
