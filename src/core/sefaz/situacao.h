#pragma once

#include "common/result.h"
#include "sefaz/servicetable.h"
#include "sefaz/soap.h"
#include "sefaz/wserror.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace sefaz {

// The answer of a situation query (retConsSitNFe / retConsSitCTe). Any cStat is an answer.
struct SituationAnswer
{
    QString versao;
    QString tpAmb;
    QString verAplic;
    int cStat = 0;
    QString xMotivo;
    QString cUF;
    QString chave;
    QDateTime dhRecbto;
    QString nProt; // of the authorisation protocol (protNFe / protCTe), when present
    int protCStat = 0;
    QString protXMotivo;
    QByteArray xml; // the whole answer element as a document of its own
};

// consSitNFe (3.10 or 4.00) and consSitCTe (3.00 or 4.00) for one key.
[[nodiscard]] Result<QByteArray> buildConsSitNFe(const QString &chave,
                                                 Environment environment,
                                                 const QString &versao);
[[nodiscard]] Result<QByteArray> buildConsSitCTe(const QString &chave,
                                                 Environment environment,
                                                 const QString &versao);

// The SOAP 1.2 call of each generation: 4.00 takes the data message alone; the older ones
// (NfeConsulta2 for 3.10, CteConsulta for 3.00) also take the cabecMsg header with the state's
// code and the data version.
SoapCall consSitNFeCall(const QByteArray &consSitNFe, const QString &versao, int cUF);
SoapCall consSitCTeCall(const QByteArray &consSitCTe, const QString &versao, int cUF);

[[nodiscard]] WsResult<SituationAnswer> parseRetConsSitNFe(const QByteArray &retConsSitNFe);
[[nodiscard]] WsResult<SituationAnswer> parseRetConsSitCTe(const QByteArray &retConsSitCTe);

} // namespace sefaz
