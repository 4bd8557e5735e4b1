#pragma once

#include "common/result.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QString>

namespace filing {

// What a file found in a monitored folder is, judged by its name and first bytes only (never by
// the folders above it: a folder called "notas.xml" does not make its files XML).
enum class DroppedFileKind {
    Xml,     // starts like XML, or is named like it (".xml" anywhere in the name, as "a.xml.bak")
    Archive, // ZIP or RAR by content
    Other,
};

// How many leading bytes classifyDroppedFile looks at.
inline constexpr qsizetype DROPPED_HEAD_BYTES = 512;

DroppedFileKind classifyDroppedFile(const QString &fileName, const QByteArray &head);

// The fiscal document a dropped XML holds.
enum class DocumentKind {
    NFe,       // nfeProc or a bare NFe (models 55 and 65)
    CTe,       // cteProc or a bare CTe
    CFe,       // CF-e SAT
    EventoNFe, // procEventoNFe, or an envEvento request
    EventoCTe, // procEventoCTe
    CancNFe,   // the old procCancNFe
    InutNFe,   // procInutNFe or inutNFe
    Other,     // well-formed XML of no kind handled here
};

// The values of a dropped document. Every value that may reach a path or a query has been
// checked: keys are 44 digits with a valid check digit (the inutilização id 41 digits), CNPJs 14
// digits and CPFs 11, event codes 6 digits.
struct DroppedDocument
{
    DocumentKind kind = DocumentKind::Other;
    QString root = {};  // the root element's name
    QString chave = {}; // access key, or the inutilização id
    // Documents: an authorisation protocol with cStat 100 or 150. A CF-e needs none.
    bool autorizado = false;
    QString cnpjEmitente = {};     // issuer (CNPJ, or CPF for a person)
    QString cnpjDestinatario = {}; // recipient, empty when none
    QString cnpjTransportador = {};
    QString cnpjTomador = {}; // CT-e taker
    QString tpNF = {};        // NF-e: "0" or "1"
    QDate dataEmissao = {};
    double valorTotal = 0;
    QString tpEvento = {};     // events: six digits
    int nSeqEvento = 0;        // events: 1..999
    bool registrado = false;   // events and cancellations: the authority registered it
    QString xCorrecao = {};    // letter of correction text
    QString modeloEvento = {}; // events: "procEventoNFe", "envEvento" or "procEventoCTe"
};

// Parses a dropped XML file's bytes without network access, entity substitution or DTD loading;
// a file that declares a DOCTYPE is refused, as is one larger than `maxBytes`. A well-formed
// document of an unhandled kind comes back as DocumentKind::Other; malformed XML, a key that is
// not digits of its length or fails its check digit, a CNPJ that is not digits, or a protocol of
// another key is an error saying so.
[[nodiscard]] Result<DroppedDocument> readDroppedXml(const QByteArray &bytes, qint64 maxBytes);

// The state of a file when it was looked at, to tell whether it changed while being read.
struct FileStamp
{
    qint64 size = -1;
    QDateTime modified = {};
    bool operator==(const FileStamp &) const = default;
};
FileStamp stampOf(const QString &path);

QString documentKindName(DocumentKind kind);

} // namespace filing
