#pragma once

#include "common/clock.h"
#include "common/result.h"
#include "sefaz/integracaors.h"

#include <QDateTime>
#include <QString>

namespace companies {
struct Branch;
}

namespace sefaz {
class ClientProvider;
class WebServiceClient;
} // namespace sefaz

namespace rsintegration {

// The parameters of one request (CT-e flag, tpAmb, verAplic, cUF, CNPJ, mod, indXML, indEmit,
// indDest / indToma, ultNSU), filled by the caller immediately before each request.
using ParametrosSefazRS = sefaz::RsIntegrationRequest;

// Where the copies of the exchanged messages go: "<base>/ConsutaSefazRS/Retorno/" and
// "<base>/logs/", stamped with the moment of writing.
struct ArquivosSefazRS
{
    QString baseDir = {};
    const common::Clock *clock = &common::systemClock();
};

// The file names, for a moment.
QString arquivoEnvio(const ArquivosSefazRS &files, const QDateTime &when);
QString arquivoEnvelope(const ArquivosSefazRS &files, bool cte, const QDateTime &when);
QString arquivoRetorno(const ArquivosSefazRS &files, const QDateTime &when);

// The service code of a model in TABNSUSEFAZRS.WEBSERVICE: 0 for 55, 1 for 57, 2 for any other.
int servicoSefazRS(const QString &mod);
// The model sent: the typed one, "55" when it is empty.
QString modeloSefazRS(const QString &typed);
// The NSU typed in "Últ. NSU.:" as a number (leading zeros dropped); a text that is not a number
// is refused before anything is sent.
[[nodiscard]] Result<qint64> ultNSUInformado(const QString &typed);

// Saves the body as the request copy "Envio-yyyy-MM-dd hh-mm-ss .xml" and returns the SOAP 1.2
// envelope around it.
[[nodiscard]] Result<QString> MontarEnvelopeSefazRS(const QString &body,
                                                    bool cte,
                                                    const ArquivosSefazRS &files);

// The request of the parameters: body, its copy, the envelope and its copy
// "logs/EnvioDistNFeRS-yyyy-MM-dd hhmmss.xml" (CTeRS for CT-e); the envelope must be well-formed
// XML. Errors read "Erro ao gerar Arquivo de Envio:\r\r" + cause.
[[nodiscard]] Result<QString> GerarEnvioSefazRS(const ParametrosSefazRS &parametros,
                                                const ArquivosSefazRS &files);

// Posts the envelope with the branch's client certificate (the client must be prepared for the
// branch), saves the content of the result element as "retorno-yyyy-MM-dd hh-mm-ss .xml" (empty
// when the answer has none) and returns the whole answer decoded from UTF-8. Errors read
// "Erro na Comunicação com SEFAZ RS\r\r" + cause.
[[nodiscard]] Result<QString> EnviarSefazRS(sefaz::WebServiceClient &client,
                                            const QString &envelope,
                                            bool cte,
                                            const ArquivosSefazRS &files);

// The whole request for a branch: its certificate on the client, then GerarEnvioSefazRS and
// EnviarSefazRS. A client that cannot be prepared is a communication error.
[[nodiscard]] Result<QString> RequisitarSefazRS(sefaz::WebServiceClient &client,
                                                const sefaz::ClientProvider &clients,
                                                const companies::Branch &branch,
                                                const ParametrosSefazRS &parametros,
                                                const ArquivosSefazRS &files);

} // namespace rsintegration
