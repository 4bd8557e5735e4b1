#pragma once

#include "common/result.h"
#include "sefaz/servicetable.h"
#include "sefaz/wserror.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

namespace sefaz {

// What a distribution item holds, from the part of its schema name before the first "_".
enum class DocKind { ResNFe, ResEvento, ProcNFe, ProcEventoNFe, ProcCTe, ProcEventoCTe, Other };

// One docZip of a distribution answer, unpacked, with the values the distribution loop uses.
// Missing values stay empty / zero; nothing is invented.
struct DistItem
{
    QString nsu;    // 15 digits, as received
    QString schema; // e.g. "resNFe_v1.01.xsd"
    QString kind;   // canonical "resNFe", "resEvento", "procNFe", "procEventoNFe", "procCTe",
                    // "procEventoCTe"; otherwise the schema's prefix as received (may be empty)
    DocKind kindCode = DocKind::Other;
    QString version; // from the schema name ("1.01"), empty when absent
    QByteArray xml;  // the document, starting with an XML declaration

    QString chave;              // access key (chNFe / chCTe / from the infNFe or infCte Id)
    QString cnpjEmitente;       // issuer CNPJ, or CPF when the issuer is a person
    QString nome;               // issuer name (xNome)
    QString ie;                 // issuer state registration
    QDateTime dhEmi;            // issue date-time (dEmi at midnight when dhEmi is missing)
    QString tpNF;               // "0" entrada, "1" saída
    QDateTime dhSaiEnt;         // exit date-time of an NF-e (dSaiEnt at midnight), when it has one
    QString cnpjTransportadora; // the carrier's CNPJ (or CPF) of an NF-e, when it names one
    std::optional<double> vNF = 0.0; // document total, four decimal places; empty: out of range
    QString cSitNFe;                 // resNFe: "1" authorised, "2" denied, "3" cancelled
    QString nProt;                   // authorisation or event registration protocol
    QString tpEvento;                // six-digit event code
    int nSeqEvento = 0;
    QDateTime dhEvento;
    QString xEvento;                     // event description (resEvento)
    QString xCorrecao;                   // letter of correction text (procEventoNFe 110110)
    std::optional<double> vTPrest = 0.0; // CT-e service total; empty: out of range

    QString problem;   // why the values could not be read (the XML itself is still kept)
    QStringList notes; // values that could not be kept (the document is filed all the same)
};

struct DistAnswer
{
    QString versao;
    QString tpAmb;
    QString verAplic;
    int cStat = 0;
    QString xMotivo;
    QDateTime dhResp;
    QString ultNSU; // empty when the answer has none (answers to a key query never do)
    QString maxNSU;
    QList<DistItem> items; // in document order
};

// The inputs of one distribution request. Exactly one form is sent: consNSU when `nsu` is
// given, otherwise consChNFe when `chave` is given (NF-e only), otherwise distNSU from `ultNSU`.
struct DistRequest
{
    Environment environment = Environment::Production;
    int cUFAutor = 0; // IBGE code of the requesting party's state
    QString cnpj;     // CNPJ (14 digits) or CPF (11 digits); punctuation is ignored
    QString ultNSU;
    QString nsu;
    QString chave;
};

inline constexpr char NFE_DIST_WSDL_NS[]
    = "http://www.portalfiscal.inf.br/nfe/wsdl/NFeDistribuicaoDFe";
inline constexpr char CTE_DIST_WSDL_NS[]
    = "http://www.portalfiscal.inf.br/cte/wsdl/CTeDistribuicaoDFe";
inline constexpr qint64 MAX_DOCZIP_BYTES = 50LL * 1024 * 1024;
// The decoded bytes one answer may hold in all: the items past it are not unpacked (each carries
// `problem`, its NSU stays open and is asked again by itself).
inline constexpr qint64 MAX_ANSWER_BYTES = 200LL * 1024 * 1024;
// The largest amount the value columns hold (NUMERIC(18,4)).
inline constexpr double MAX_AMOUNT = 1e14;

// An amount as a column takes it: null when it was out of range.
inline QVariant amountValue(const std::optional<double> &amount)
{
    return amount ? QVariant(*amount) : QVariant();
}

// An NSU as 15 zero-filled digits. Blank or non-numeric text counts as 0; a number that does not
// fit 15 digits is an error.
[[nodiscard]] Result<QString> nsuText(const QString &nsu);

// The bare distDFeInt element (NF-e 1.01 / CT-e 1.00), children in the order of the layout.
[[nodiscard]] Result<QByteArray> buildDistDFeIntNFe(const DistRequest &request,
                                                    const QString &versao = QStringLiteral("1.01"));
[[nodiscard]] Result<QByteArray> buildDistDFeIntCTe(const DistRequest &request,
                                                    const QString &versao = QStringLiteral("1.00"));
// The SOAP 1.2 envelope and the action of the service around a distDFeInt element.
QByteArray distEnvelopeNFe(const QByteArray &distDFeInt);
QByteArray distEnvelopeCTe(const QByteArray &distDFeInt);
QString distActionNFe();
QString distActionCTe();

// Decodes a retDistDFeInt payload (as extractSoapPayload gives it) of the family's namespace.
// A docZip that is not Base64 or not gzip does not fail the answer: its item carries `problem`
// and no XML, so one poisoned document never blocks the rest of the batch.
[[nodiscard]] WsResult<DistAnswer> decodeDistAnswer(const QByteArray &retDistDFeInt, Family family);
// The same from a whole SOAP answer.
[[nodiscard]] WsResult<DistAnswer> parseDistResponse(const QByteArray &soapAnswer, Family family);

// A document received outside a docZip (the SEFAZ-RS batches), read like a docZip item of the
// given schema; `problem` says why its values could not be read.
DistItem readDistDocument(const QString &nsu, const QString &schema, const QByteArray &document);

// Base64 text of a docZip -> the document's bytes (gzip), refusing more than `maxBytes`.
[[nodiscard]] Result<QByteArray> unpackDocZip(const QByteArray &base64Text,
                                              qint64 maxBytes = MAX_DOCZIP_BYTES);
// The other way round, as the national environment packs a document: gzip, then Base64.
// For the fake tax-authority server and tests.
QByteArray packDocZip(const QByteArray &document);
// Puts the UTF-8 XML declaration in front of a document that does not begin with a declaration
// of its own.
QByteArray withXmlDeclaration(const QByteArray &document);
// The canonical kind name for a schema attribute ("resnfe_v1.01.xsd" -> "resNFe").
QString itemKind(const QString &schema);
DocKind docKindOf(const QString &kind);

} // namespace sefaz
