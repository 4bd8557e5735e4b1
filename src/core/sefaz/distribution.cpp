/*
 * Builds the distDFeInt requests of the NF-e and CT-e distribution services and decodes their
 * retDistDFeInt answers into DistItem records. The builders choose the query form and check the
 * requesting party's state and document. The envelope helpers wrap the element in a SOAP 1.2
 * envelope with the matching action. Decoding walks every docZip of an answer under one shared
 * byte budget: each is Base64-decoded and gunzipped, given an XML declaration, and read by a
 * per-kind reader chosen from its schema name. A document that cannot be unpacked or parsed marks
 * its own item with problem and does not fail the whole answer.
 */
#include "sefaz/distribution.h"

#include "common/fiscalids.h"
#include "common/textutil.h"
#include "common/ufcodes.h"
#include "sefaz/fields.h"
#include "sefaz/soap.h"
#include "sefaz/xmlutil.h"

#include <cmath>
#include <zlib.h>

using namespace Qt::StringLiterals;

namespace sefaz {

namespace {

// distNSU from the last NSU read, or consNSU when one NSU is asked for.
Result<QString> nsuChoice(const DistRequest &request)
{
    // A non-blank nsu takes precedence over ultNSU. Example: nsu "123" gives
    // <consNSU><NSU>000000000000123</NSU></consNSU>, while a blank nsu with ultNSU "42" gives
    // distNSU with ultNSU 000000000000042.
    const QString nsu = request.nsu.trimmed();
    const auto text = nsuText(nsu.isEmpty() ? request.ultNSU : nsu);
    if (!text)
        return fail(text.error());
    return nsu.isEmpty() ? u"<distNSU><ultNSU>%1</ultNSU></distNSU>"_s.arg(*text)
                         : u"<consNSU><NSU>%1</NSU></consNSU>"_s.arg(*text);
}

// The distDFeInt element of both families: tpAmb, cUFAutor, CNPJ or CPF, then the query form.
// The requesting party is checked before the query form.
Result<QByteArray> distDFeInt(const DistRequest &request,
                              const char *ns,
                              const QString &versao,
                              const Result<QString> &choice)
{
    // CodigoParaUF gives an empty name for a code it does not know, and that rejects the request.
    if (common::CodigoParaUF(request.cUFAutor).isEmpty())
        return fail(u"Código de UF do autor inválido: %1"_s.arg(request.cUFAutor));
    const auto party = partyElement(request.cnpj);
    if (!party)
        return fail(u"Interessado: "_s + party.error());
    if (!choice)
        return fail(choice.error());
    // The namespace is inserted as given and versao is escaped. tpAmb is the numeric value of the
    // Environment enum.
    return (u"<distDFeInt xmlns=\"%1\" versao=\"%2\">"_s.arg(QString::fromLatin1(ns),
                                                             xml::escape(versao))
            + u"<tpAmb>%1</tpAmb><cUFAutor>%2</cUFAutor>"_s.arg(QString::number(static_cast<int>(
                                                                    request.environment)),
                                                                QString::number(request.cUFAutor))
            + *party + *choice + u"</distDFeInt>"_s)
        .toUtf8();
}

// A money amount kept to four decimal places; absent or unreadable text counts as 0. A value no
// column can hold (infinite, not a number, beyond NUMERIC(18,4)) is left empty and noted in the
// item, which is still filed.
std::optional<double> parseAmount(DistItem &item, const char *tag, const QString &text)
{
    // Blank text yields 0, while non-blank text that is not a number is out of range and gets a
    // note. Example: " 12.34567 " becomes 12.3457, "abc" becomes empty with a note quoting at most
    // 40 characters, and "1e15" is at or above MAX_AMOUNT and is also kept empty.
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok && text.trimmed().isEmpty())
        return 0.0;
    if (!ok || !std::isfinite(value) || std::fabs(value) >= MAX_AMOUNT) {
        item.notes.append(
            u"Valor %1 fora da faixa (\"%2\"): gravado vazio."_s.arg(QString::fromLatin1(tag),
                                                                     text.trimmed().left(40)));
        return std::nullopt;
    }
    // Rounding to four places matches NUMERIC(18,4): 12.34567 times 10000 is 123456.7, which
    // rounds to 123457 and gives 12.3457.
    return std::round(value * 10000.0) / 10000.0;
}

// The 44 digits after the prefix ("NFe", "CTe") of an infNFe / infCte Id.
QString keyFromId(const QString &id, const QString &prefix)
{
    // An Id with another prefix gives an empty key. mid takes at most 44 characters, so a shorter
    // Id yields a shorter key.
    if (!id.startsWith(prefix))
        return {};
    return id.mid(prefix.size(), 44);
}

// The party's CNPJ, or its CPF when it is a person.
QString cnpjOrCpf(xmlNode *parent)
{
    // CNPJ takes precedence when both are present; with neither, the result is empty.
    const QString cnpj = xml::text(xml::child(parent, "CNPJ"));
    return cnpj.isEmpty() ? xml::text(xml::child(parent, "CPF")) : cnpj;
}

void readIssuer(DistItem &item, xmlNode *emit)
{
    // A document without an emit group leaves the issuer fields empty.
    if (!emit)
        return;
    item.cnpjEmitente = cnpjOrCpf(emit);
    item.nome = xml::text(xml::child(emit, "xNome"));
    item.ie = xml::text(xml::child(emit, "IE"));
}

void readResNFe(DistItem &item, xmlNode *root)
{
    item.chave = xml::text(xml::child(root, "chNFe"));
    // In a resNFe the issuer's document, name and IE sit directly under the root, so the root
    // itself is passed as the issuer group.
    readIssuer(item, root);
    item.dhEmi = parseFiscalDateTime(xml::text(xml::child(root, "dhEmi")));
    item.tpNF = xml::text(xml::child(root, "tpNF"));
    item.vNF = parseAmount(item, "vNF", xml::text(xml::child(root, "vNF")));
    item.cSitNFe = xml::text(xml::child(root, "cSitNFe"));
    item.nProt = xml::text(xml::child(root, "nProt"));
}

void readResEvento(DistItem &item, xmlNode *root)
{
    item.chave = xml::text(xml::child(root, "chNFe"));
    // A resEvento may name either an NF-e or a CT-e key; chNFe is tried first.
    if (item.chave.isEmpty())
        item.chave = xml::text(xml::child(root, "chCTe"));
    item.cnpjEmitente = cnpjOrCpf(root);
    item.tpEvento = xml::text(xml::child(root, "tpEvento"));
    // toInt gives 0 for absent or non-numeric text.
    item.nSeqEvento = xml::text(xml::child(root, "nSeqEvento")).toInt();
    item.dhEvento = parseFiscalDateTime(xml::text(xml::child(root, "dhEvento")));
    item.xEvento = xml::text(xml::child(root, "xEvento"));
    item.nProt = xml::text(xml::child(root, "nProt"));
}

void readProcNFe(DistItem &item, xmlNode *root)
{
    // infNFe is looked up with xml::find, not as a direct child. Without it, the item carries a
    // problem and keeps only its XML.
    xmlNode *inf = xml::find(root, nullptr, "infNFe");
    if (!inf) {
        item.problem = u"documento sem o grupo infNFe"_s;
        return;
    }
    item.chave = keyFromId(xml::attribute(inf, "Id"), u"NFe"_s);
    xmlNode *ide = xml::child(inf, "ide");
    const QDateTime dhEmi = parseFiscalDateTime(xml::text(xml::child(ide, "dhEmi")));
    // A dhEmi that does not parse to a valid date after year 1 falls back to dEmi.
    item.dhEmi = (dhEmi.isValid() && dhEmi.date().year() > 1)
                     ? dhEmi
                     : parseFiscalDateTime(xml::text(xml::child(ide, "dEmi")));
    item.tpNF = xml::text(xml::child(ide, "tpNF"));
    const QDateTime dhSaiEnt = parseFiscalDateTime(xml::text(xml::child(ide, "dhSaiEnt")));
    // The exit date uses the same fallback to dSaiEnt, but without the year test.
    item.dhSaiEnt = dhSaiEnt.isValid() ? dhSaiEnt
                                       : parseFiscalDateTime(xml::text(xml::child(ide, "dSaiEnt")));
    readIssuer(item, xml::child(inf, "emit"));
    // The carrier is read from transp/transporta; an NF-e that names none leaves this field empty.
    item.cnpjTransportadora = cnpjOrCpf(xml::child(xml::child(inf, "transp"), "transporta"));
    item.vNF = parseAmount(item,
                           "vNF",
                           xml::text(
                               xml::child(xml::child(xml::child(inf, "total"), "ICMSTot"), "vNF")));
    // The protocol number is taken from infProt, which is looked up with xml::find.
    item.nProt = xml::textOf(xml::find(root, nullptr, "infProt"), "nProt");
}

// Serves both the NF-e and the CT-e event wrappers: eventElement and keyTag pick each family's
// element names, and the registration reply is looked for as retEvento first, then retEventoCTe.
void readProcEvento(DistItem &item, xmlNode *root, const char *eventElement, const char *keyTag)
{
    xmlNode *evento = xml::find(root, nullptr, eventElement);
    xmlNode *inf = xml::child(evento, "infEvento");
    if (!inf) {
        item.problem = u"documento sem o grupo infEvento"_s;
        return;
    }
    item.chave = xml::text(xml::child(inf, keyTag));
    item.cnpjEmitente = cnpjOrCpf(inf);
    item.tpEvento = xml::text(xml::child(inf, "tpEvento"));
    item.nSeqEvento = xml::text(xml::child(inf, "nSeqEvento")).toInt();
    item.dhEvento = parseFiscalDateTime(xml::text(xml::child(inf, "dhEvento")));
    xmlNode *det = xml::child(inf, "detEvento");
    item.xEvento = xml::textOf(det, "descEvento");
    item.xCorrecao = xml::textOf(det, "xCorrecao");
    xmlNode *ret = xml::find(root, nullptr, "retEvento");
    if (!ret)
        ret = xml::find(root, nullptr, "retEventoCTe");
    item.nProt = xml::textOf(ret, "nProt");
}

void readProcCTe(DistItem &item, xmlNode *root)
{
    xmlNode *inf = xml::find(root, nullptr, "infCte");
    if (!inf) {
        item.problem = u"documento sem o grupo infCte"_s;
        return;
    }
    item.chave = keyFromId(xml::attribute(inf, "Id"), u"CTe"_s);
    item.dhEmi = parseFiscalDateTime(xml::text(xml::child(xml::child(inf, "ide"), "dhEmi")));
    readIssuer(item, xml::child(inf, "emit"));
    // The CT-e total comes from vPrest/vTPrest; for a CT-e, vNF keeps its default.
    item.vTPrest = parseAmount(item,
                               "vTPrest",
                               xml::text(xml::child(xml::child(inf, "vPrest"), "vTPrest")));
    item.nProt = xml::textOf(xml::find(root, nullptr, "infProt"), "nProt");
}

// The per-kind values of the unpacked document (kind must be set).
void readItemValues(DistItem &item)
{
    // An unknown kind keeps its XML but gets no values and no problem.
    if (item.kindCode == DocKind::Other)
        return;
    // A parse failure becomes the item's problem, so the document is still filed with its XML.
    auto doc = xml::parse(item.xml, u"O documento do NSU %1"_s.arg(item.nsu));
    if (!doc) {
        item.problem = doc.error();
        return;
    }
    xmlNode *root = xmlDocGetRootElement(doc->get());
    switch (item.kindCode) {
    case DocKind::ResNFe:
        readResNFe(item, root);
        break;
    case DocKind::ResEvento:
        readResEvento(item, root);
        break;
    case DocKind::ProcNFe:
        readProcNFe(item, root);
        break;
    case DocKind::ProcEventoNFe:
        readProcEvento(item, root, "evento", "chNFe");
        break;
    case DocKind::ProcCTe:
        readProcCTe(item, root);
        break;
    case DocKind::ProcEventoCTe:
        readProcEvento(item, root, "eventoCTe", "chCTe");
        break;
    case DocKind::Other:
        break;
    }
}

// NSU, schema and the kind and version it names.
DistItem itemHeader(const QString &nsu, const QString &schema)
{
    DistItem item;
    item.nsu = nsu.trimmed();
    item.schema = schema.trimmed();
    item.kind = itemKind(item.schema);
    item.kindCode = docKindOf(item.kind);
    // Example: "procNFe_v4.00.xsd" gives kind procNFe, kindCode ProcNFe and version "4.00". A
    // schema without "_" leaves version empty.
    const qsizetype underscore = item.schema.indexOf(u'_');
    if (underscore >= 0) {
        QString version = item.schema.mid(underscore + 1);
        // The ".xsd" suffix and the leading "v" are both removed regardless of case.
        if (version.endsWith(u".xsd"_s, Qt::CaseInsensitive))
            version.chop(4);
        if (version.startsWith(u'v', Qt::CaseInsensitive))
            version.remove(0, 1);
        item.version = version;
    }
    return item;
}

// `budget`: decoded bytes the answer may still hold; what this item takes is subtracted.
DistItem decodeItem(xmlNode *docZip, qint64 &budget)
{
    DistItem item = itemHeader(xml::attribute(docZip, "NSU"), xml::attribute(docZip, "schema"));

    // One broken document must not cost the rest of the batch: it is marked, and the caller
    // reports it and leaves its NSU open.
    if (budget <= 0) {
        // Once the answer's budget is spent, later items are not unpacked at all; the message
        // states the answer cap in MiB.
        item.problem = u"A resposta excede %1 MiB de documentos; o NSU %2 será pedido de novo."_s
                           .arg(MAX_ANSWER_BYTES / (1024 * 1024))
                           .arg(item.nsu);
        return item;
    }
    // One document's limit is the smaller of the per-document cap and what is left of the budget:
    // with 30 MiB left, a 40 MiB document is refused even though it is under MAX_DOCZIP_BYTES.
    const auto unpacked = unpackDocZip(xml::text(docZip).toLatin1(), qMin(MAX_DOCZIP_BYTES, budget));
    if (!unpacked) {
        item.problem = u"Erro ao descompactar o documento do NSU %1 (%2): %3"_s
                           .arg(item.nsu, item.schema, unpacked.error());
        return item;
    }
    // Only a successful unpack spends budget, and the declaration added next is not counted.
    budget -= unpacked->size();
    item.xml = withXmlDeclaration(*unpacked);
    readItemValues(item);
    return item;
}

} // namespace

// Follows the same steps as a docZip item, without unpacking and without the byte budget.
DistItem readDistDocument(const QString &nsu, const QString &schema, const QByteArray &document)
{
    DistItem item = itemHeader(nsu, schema);
    item.xml = withXmlDeclaration(document);
    readItemValues(item);
    return item;
}

Result<QString> nsuText(const QString &nsu)
{
    // Example: "42" gives "000000000000042", and a number longer than 15 digits fails.
    const auto value = common::Nsu::parseBounded(nsu);
    if (!value)
        return fail(u"NSU \"%1\" excede 15 dígitos."_s.arg(nsu.trimmed()));
    return value->text();
}

Result<QByteArray> buildDistDFeIntNFe(const DistRequest &request, const QString &versao)
{
    // The order of precedence is nsu, then chave, then ultNSU. A chave that is not well formed
    // fails, but distDFeInt reports that error only after the state and party checks pass.
    const QString chave = request.chave.trimmed();
    Result<QString> choice;
    if (!request.nsu.trimmed().isEmpty() || chave.isEmpty())
        choice = nsuChoice(request);
    else if (common::AccessKey::isWellFormed(chave))
        choice = u"<consChNFe><chNFe>%1</chNFe></consChNFe>"_s.arg(chave);
    else
        choice = fail(u"Chave de acesso inválida: \"%1\" (são esperados 44 dígitos)."_s.arg(chave));
    return distDFeInt(request, NFE_NS, versao, choice);
}

Result<QByteArray> buildDistDFeIntCTe(const DistRequest &request, const QString &versao)
{
    // CT-e has no key query, so a chave is refused instead of being ignored.
    if (!request.chave.trimmed().isEmpty())
        return fail(u"A distribuição de CT-e não tem consulta por chave de acesso."_s);
    return distDFeInt(request, CTE_NS, versao, nsuChoice(request));
}

QByteArray distEnvelopeNFe(const QByteArray &distDFeInt)
{
    // The distDFeInt bytes go inside nfeDadosMsg as XML, not as escaped text, within the
    // nfeDistDFeInteresse element of the WSDL namespace.
    return buildSoap12Envelope(wsdlElement("nfeDistDFeInteresse",
                                           NFE_DIST_WSDL_NS,
                                           "<nfeDadosMsg>" + distDFeInt + "</nfeDadosMsg>"));
}

QByteArray distEnvelopeCTe(const QByteArray &distDFeInt)
{
    return buildSoap12Envelope(wsdlElement("cteDistDFeInteresse",
                                           CTE_DIST_WSDL_NS,
                                           "<cteDadosMsg>" + distDFeInt + "</cteDadosMsg>"));
}

QString distActionNFe()
{
    // The SOAP action is the WSDL namespace followed by "/" and the operation name.
    return QString::fromLatin1(NFE_DIST_WSDL_NS) + u"/nfeDistDFeInteresse"_s;
}

QString distActionCTe()
{
    return QString::fromLatin1(CTE_DIST_WSDL_NS) + u"/cteDistDFeInteresse"_s;
}

WsResult<DistAnswer> decodeDistAnswer(const QByteArray &retDistDFeInt, Family family)
{
    // The family decides which namespace retDistDFeInt and docZip must use, so an NF-e answer
    // decoded as CT-e finds no root and fails as BadAnswer.
    const char *ns = isNFeFamily(family) ? NFE_NS : CTE_NS;
    auto doc = xml::parse(retDistDFeInt, u"A resposta da distribuição"_s);
    if (!doc)
        return wsFail(WsError::Code::BadAnswer, doc.error());
    xmlNode *root = xml::find(xmlDocGetRootElement(doc->get()), ns, "retDistDFeInt");
    if (!root)
        return wsFail(WsError::Code::BadAnswer,
                      u"Resposta da distribuição sem o elemento retDistDFeInt (namespace %1)."_s.arg(
                          QString::fromLatin1(ns)));

    DistAnswer answer;
    answer.versao = xml::attribute(root, "versao");
    answer.tpAmb = xml::text(xml::child(root, "tpAmb"));
    answer.verAplic = xml::text(xml::child(root, "verAplic"));
    // If answerCStat cannot read a status, the whole answer is bad. Any status it does read is
    // returned for the caller to judge.
    const auto cStat = answerCStat(xml::text(xml::child(root, "cStat")), u"da distribuição"_s);
    if (!cStat)
        return wsFail(WsError::Code::BadAnswer, cStat.error());
    answer.cStat = *cStat;
    answer.xMotivo = xml::text(xml::child(root, "xMotivo"));
    answer.dhResp = parseFiscalDateTime(xml::text(xml::child(root, "dhResp")));
    answer.ultNSU = xml::text(xml::child(root, "ultNSU"));
    answer.maxNSU = xml::text(xml::child(root, "maxNSU"));

    // One budget covers every docZip of this answer; decodeItem reduces it through the reference
    // it receives.
    qint64 budget = MAX_ANSWER_BYTES;
    for (xmlNode *docZip : xml::findAll(root, ns, "docZip"))
        answer.items.append(decodeItem(docZip, budget));
    return answer;
}

WsResult<DistAnswer> parseDistResponse(const QByteArray &soapAnswer, Family family)
{
    const char *ns = isNFeFamily(family) ? NFE_NS : CTE_NS;
    // Envelope errors from extractSoapPayload are passed on unchanged.
    const auto payload = extractSoapPayload(soapAnswer, ns, "retDistDFeInt");
    if (!payload)
        return tl::unexpected(payload.error());
    return decodeDistAnswer(*payload, family);
}

Result<QByteArray> unpackDocZip(const QByteArray &base64Text, qint64 maxBytes)
{
    // Whitespace is removed first because AbortOnBase64DecodingErrors rejects any character
    // outside the Base64 alphabet, and the text may contain line breaks.
    QByteArray compact;
    compact.reserve(base64Text.size());
    for (const char c : base64Text) {
        if (c != ' ' && c != '\n' && c != '\r' && c != '\t')
            compact.append(c);
    }
    const auto decoded = QByteArray::fromBase64Encoding(compact,
                                                        QByteArray::AbortOnBase64DecodingErrors);
    // Empty input is refused as well, even though it decodes without error.
    if (!decoded || compact.isEmpty())
        return fail(u"conteúdo não é Base64 válido."_s);
    const QByteArray &gz = decoded.decoded;

    z_stream stream{};
    // 16 + MAX_WBITS tells zlib to expect a gzip header and trailer, not a bare zlib stream.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK)
        return fail(u"não foi possível iniciar a descompactação."_s);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(gz.constData()));
    stream.avail_in = static_cast<uInt>(gz.size());

    QByteArray out;
    char chunk[64 * 1024];
    int status = Z_OK;
    // Inflates 64 KiB at a time and checks the running total before each append. With maxBytes at
    // 1 MiB, the chunk that would take the output past 1048576 bytes stops the loop and nothing is
    // returned.
    while (status != Z_STREAM_END) {
        stream.next_out = reinterpret_cast<Bytef *>(chunk);
        stream.avail_out = sizeof chunk;
        status = inflate(&stream, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END) {
            // Z_BUF_ERROR is reported as incomplete gzip data; other errors use zlib's message, or
            // the raw status when zlib gives none.
            const QString detail = status == Z_BUF_ERROR ? u"dados gzip incompletos"_s
                                   : stream.msg          ? QString::fromLatin1(stream.msg)
                                                         : u"erro %1"_s.arg(status);
            inflateEnd(&stream);
            return fail(u"conteúdo não é gzip válido (%1)."_s.arg(detail));
        }
        const qint64 produced = static_cast<qint64>(sizeof chunk - stream.avail_out);
        if (out.size() + produced > maxBytes) {
            inflateEnd(&stream);
            return fail(u"documento descompactado excede o limite de %1 MiB."_s.arg(
                maxBytes / (1024 * 1024)));
        }
        out.append(chunk, static_cast<qsizetype>(produced));
        // When all input is used, room is left in the chunk and the stream has not ended, the data
        // stops early. It is reported as incomplete.
        if (status == Z_OK && stream.avail_in == 0 && stream.avail_out != 0) {
            inflateEnd(&stream);
            return fail(u"conteúdo não é gzip válido (dados gzip incompletos)."_s);
        }
    }
    inflateEnd(&stream);
    return out;
}

QByteArray packDocZip(const QByteArray &document)
{
    z_stream stream{};
    // Uses the same gzip wrapping that unpackDocZip reads, at the highest compression level; if
    // initialisation fails, the result is empty.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY)
        != Z_OK)
        return {};
    // deflateBound sizes the buffer for the whole output, so a single deflate call with Z_FINISH
    // is expected to reach Z_STREAM_END. Any other status gives an empty result.
    QByteArray out(static_cast<qsizetype>(
                       deflateBound(&stream, static_cast<uLong>(document.size()))),
                   Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(document.constData()));
    stream.avail_in = static_cast<uInt>(document.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&stream, Z_FINISH);
    // The buffer is trimmed to the bytes actually written before Base64 encoding.
    out.resize(static_cast<qsizetype>(stream.total_out));
    deflateEnd(&stream);
    return status == Z_STREAM_END ? out.toBase64() : QByteArray();
}

QByteArray withXmlDeclaration(const QByteArray &document)
{
    // A leading UTF-8 byte order mark and any whitespace are skipped when looking for an existing
    // declaration. If one is found, the document is returned unchanged. Example: "\n<?xml ..." is
    // kept as is, while "<nfeProc ...>" gets the declaration in front.
    qsizetype start = 0;
    if (document.startsWith("\xEF\xBB\xBF"))
        start = 3;
    while (start < document.size()
           && (document.at(start) == ' ' || document.at(start) == '\n' || document.at(start) == '\r'
               || document.at(start) == '\t'))
        ++start;
    if (document.mid(start, 5) == "<?xml")
        return document;
    return R"(<?xml version="1.0" encoding="UTF-8"?>)" + document;
}

QString itemKind(const QString &schema)
{
    // Only the text before the first "_" counts. Example: "PROCNFE_v4.00.xsd" gives "procNFe", and
    // "xyz_v1.xsd" gives "xyz".
    const QString prefix = schema.section(u'_', 0, 0).trimmed();
    static const QString known[] = {u"resNFe"_s,
                                    u"resEvento"_s,
                                    u"procNFe"_s,
                                    u"procEventoNFe"_s,
                                    u"procCTe"_s,
                                    u"procEventoCTe"_s};
    for (const QString &name : known) {
        if (prefix.compare(name, Qt::CaseInsensitive) == 0)
            return name;
    }
    return prefix;
}

DocKind docKindOf(const QString &kind)
{
    // Compares with case, so it expects the canonical spellings itemKind returns; any other text
    // maps to Other.
    if (kind == u"resNFe"_s)
        return DocKind::ResNFe;
    if (kind == u"resEvento"_s)
        return DocKind::ResEvento;
    if (kind == u"procNFe"_s)
        return DocKind::ProcNFe;
    if (kind == u"procEventoNFe"_s)
        return DocKind::ProcEventoNFe;
    if (kind == u"procCTe"_s)
        return DocKind::ProcCTe;
    if (kind == u"procEventoCTe"_s)
        return DocKind::ProcEventoCTe;
    return DocKind::Other;
}

} // namespace sefaz
