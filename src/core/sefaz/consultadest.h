#pragma once

// The national NF-e destinadas query (NfeConsultaDest 1.01), the older service that listed the
// NF-e issued to a CNPJ by NSU. The authority has since switched it off (it answered 109
// "Servico paralisado sem previsao" before going away): real requests no longer get an answer,
// and the distribution service (NFeDistribuicaoDFe) replaces it. The program keeps the query for
// the installations that still run it.

#include "common/result.h"
#include "sefaz/servicetable.h"
#include "sefaz/soap.h"
#include "sefaz/wserror.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

namespace sefaz {

inline constexpr char NFE_CONSULTA_DEST_NS[]
    = "http://www.portalfiscal.inf.br/nfe/wsdl/NfeConsultaDest";

// One "ret" item of an answer.
struct ConsNFeDestItem
{
    enum class Tipo { ResNFe, ResCanc, ResCCe, Outro };
    Tipo tipo = Tipo::Outro;
    QString nsu;
    QString chNFe;
    QString cnpj; // issuer's CNPJ, or CPF
    QString xNome;
    QString tpNF;
    double vNF = 0;
    QString cSitNFe;
};

struct ConsNFeDestAnswer
{
    QString versao;
    QString tpAmb;
    QString verAplic;
    int cStat = 0;
    QString xMotivo;
    QDateTime dhResp;
    QString indCont; // "1" more to search, "0" nothing more; empty when absent
    QString ultNSU;  // the last NSU searched; empty when absent
    QList<ConsNFeDestItem> itens;
};

// consNFeDest 1.01: tpAmb, xServ "CONSULTAR NFE DEST", CNPJ, indNFe, indEmi, ultNSU (1 to 15
// digits).
[[nodiscard]] Result<QByteArray> buildConsNFeDest(Environment environment,
                                                  const QString &cnpj,
                                                  const QString &ultNSU,
                                                  const QString &indNFe = QStringLiteral("0"),
                                                  const QString &indEmi = QStringLiteral("0"));
// The SOAP 1.2 call: nfeDadosMsg with the nfeCabecMsg header (the party's state, data 1.01).
SoapCall consNFeDestCall(const QByteArray &consNFeDest, int cUF);
// Reads a retConsNFeDest payload; every cStat is an answer.
[[nodiscard]] WsResult<ConsNFeDestAnswer> parseRetConsNFeDest(const QByteArray &retConsNFeDest);

} // namespace sefaz
