#pragma once

#include "common/result.h"

#include <QByteArray>
#include <QDate>
#include <QString>

#include <optional>

namespace filing {

// What the filing checks read from a document filed in the tree: an NF-e or NFC-e (nfeProc or a
// bare NFe), a CT-e (cteProc or CTe) or a CF-e SAT (CFe).
struct FiledDocument
{
    QString modelo;                   // "55", "65", "57" or "59"
    QString chave;                    // the Id of infNFe / infCte / infCFe without its letters
    QString chaveProtocolo;           // chNFe / chCTe of the authorisation protocol; empty without
    QString tpNF;                     // NF-e and NFC-e
    QString cnpjEmitente;             // emit: CNPJ, or CPF when there is none
    QString cnpjTransportadora;       // NF-e transp/transporta: CNPJ or CPF
    QDate dataEmissao;                // invalid when absent or zero
    QDate dataSaida;                  // NF-e dhSaiEnt / dSaiEnt; invalid when absent or zero
    std::optional<double> valorTotal; // vNF / vTPrest / vCFe
};

// Reads a filed document. Refuses what is not one of the four kinds, a document with a DTD, and
// files that are not well-formed; the error says why.
[[nodiscard]] Result<FiledDocument> lerDocumentoArquivado(const QByteArray &xml);

} // namespace filing
