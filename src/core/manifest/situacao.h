#pragma once

#include "common/progress.h"
#include "common/result.h"
#include "db/database.h"
#include "distribution/keylist.h"
#include "manifest/ciencia.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace sefaz {
class ClientProvider;
class WebServiceClient;
} // namespace sefaz

namespace manifest {

// Where a key's situation is asked, by the model in its digits 21-22.
enum class ServicoSituacao {
    NFe,    // 55: the NF-e service of the issuing state
    NFCe,   // 65: the NFC-e service of the issuing state
    CTe,    // 57 and any other model: the CT-e service of the issuing state
    Nenhum, // 59 (CF-e SAT): the authority has no situation service for it
};
ServicoSituacao servicoSituacao(const QString &chave);

// The situations of a document itself, as opposed to answers about the query (rejections,
// consumption limits, services down): only these replace a situation already stored.
bool isSituacaoDocumento(int cStat);

struct SituacaoResultado
{
    QString chave;
    ServicoSituacao servico = ServicoSituacao::NFe;
    bool consultada = false; // a request was sent and answered
    int cStat = 0;
    QString xMotivo;
    std::optional<int> situacaoGravada; // the SITUACAO written, when it changed
    QString mensagem;                   // the MENSAGEM written
};

// The situation of one key at the service of its model and issuing state (NFC-e keys through a
// client of family NFCe made for the purpose), stored in the key list:
// NF-e and NFC-e get SITUACAO = cStat and MENSAGEM = xMotivo, except that an answer which is not a
// situation of the document (656, 217, 526, a service down...) never replaces a situation already
// known (100, 101, 110...): then only MENSAGEM changes; CT-e gets SITUACAO 1 for 100, 2 for 101,
// otherwise only MENSAGEM; CF-e is not sent anywhere and gets a message. An invalid key gets the
// message "Chave "<key>" inválida." and no request. Transport, certificate and database failures
// read "Erro ao Consultar Situação do Documento.\r" + cause.
[[nodiscard]] Result<SituacaoResultado> ConsultarSituacaoDocumento(
    db::Database &db,
    sefaz::WebServiceClient &nfeClient,
    sefaz::WebServiceClient &cteClient,
    const sefaz::ClientProvider &clients,
    const companies::Branch &branch,
    const QString &chave);

struct SituacaoSummary
{
    QList<SituacaoResultado> resultados;
    QString message; // "Consulta concluída."
};

// The "Consultar Situação" command over the selected keys, in order. A failure ends the command
// at that key (the keys before it keep what was stored); the error carries the text above.
[[nodiscard]] CommandResult<SituacaoSummary> ConsultarSituacao(db::Database &db,
                                                               sefaz::WebServiceClient &nfeClient,
                                                               sefaz::WebServiceClient &cteClient,
                                                               const sefaz::ClientProvider &clients,
                                                               const companies::Branch &branch,
                                                               const QStringList &chaves,
                                                               const common::Progress &progress
                                                               = {});

} // namespace manifest
