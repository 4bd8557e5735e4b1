/*
 * Classifies dropped files and reads fiscal XML documents into a DroppedDocument.
 * classifyDroppedFile sorts a file into archive, XML or other from its first bytes, falling back
 * to the name. readDroppedXml caps the size, refuses a DOCTYPE prolog, parses, and dispatches on
 * the root element's local name to one reader per document kind. Each reader fills the key, the
 * parties, the date, the amount and the authorised or registered flags, and fails on a malformed
 * key, CNPJ or CPF.
 */
#include "filing/droppedfile.h"

#include "common/textutil.h"
#include "filing/archive.h"
#include "sefaz/fields.h"
#include "sefaz/xmlutil.h"

#include <QFile>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace filing {

namespace {

namespace xml = sefaz::xml;

// Digits expected in the Id of an inutilização once its "ID" prefix is removed.
constexpr qsizetype INUTILIZACAO_ID_LENGTH = 41;

// The prolog before the root element: a DOCTYPE there is refused before anything is parsed.
bool declaresDoctype(const QByteArray &bytes)
{
    // Processing instructions and comments are skipped. The first other '<' decides: "<!" followed
    // by DOCTYPE in any case gives true, and a root element gives false. An unterminated
    // instruction or comment gives false and leaves the outcome to the parser.
    qsizetype pos = 0;
    for (;;) {
        pos = bytes.indexOf('<', pos);
        if (pos < 0 || pos + 1 >= bytes.size())
            return false;
        const char next = bytes.at(pos + 1);
        if (next == '?') {
            pos = bytes.indexOf("?>", pos);
            if (pos < 0)
                return false;
        } else if (bytes.mid(pos, 4) == "<!--") {
            pos = bytes.indexOf("-->", pos);
            if (pos < 0)
                return false;
        } else if (next == '!') {
            return bytes.mid(pos, 9).toUpper() == "<!DOCTYPE";
        } else {
            return false; // the root element: no DOCTYPE can follow
        }
    }
}

// The message shows at most 60 characters of the rejected key.
Result<QString> checkedKey(const QString &key, const QString &what)
{
    if (!sefaz::chaveValida(key))
        return fail(u"%1 inválida: \"%2\" (esperados 44 dígitos com dígito verificador "
                    u"válido)"_s.arg(what, key.left(60)));
    return key;
}

// The party's CNPJ, or its CPF when it is a person; empty when the group has neither.
Result<QString> partyOf(xmlNode *group, const QString &what)
{
    // A missing group is not an error and gives an empty party. A CNPJ, when present, wins over a
    // CPF, and a CPF is validated only when present.
    if (!group)
        return QString();
    const QString cnpj = xml::text(xml::child(group, "CNPJ"));
    if (!cnpj.isEmpty()) {
        if (!common::isDigits(cnpj, 14))
            return fail(
                u"CNPJ do %1 inválido: \"%2\" (esperados 14 dígitos)"_s.arg(what, cnpj.left(60)));
        return cnpj;
    }
    const QString cpf = xml::text(xml::child(group, "CPF"));
    if (!cpf.isEmpty() && !common::isDigits(cpf, 11))
        return fail(u"CPF do %1 inválido: \"%2\" (esperados 11 dígitos)"_s.arg(what, cpf.left(60)));
    return cpf;
}

QDate isoDate(const QString &text)
{
    // Only the first 10 characters are read, so a timestamp with time and offset keeps its date
    // part; text that does not parse gives an invalid QDate.
    return QDate::fromString(text.left(10), u"yyyy-MM-dd"_s);
}

double amount(const QString &text)
{
    // Empty or unparseable text gives 0.0 rather than a failure.
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok ? value : 0.0;
}

// The key of an Id attribute ("NFe" + 44 digits, "CTe" + ..., "CFe" + ...).
QString keyOfId(const QString &id, const QString &prefix)
{
    // An Id without the prefix is returned whole, so checkedKey judges it as it stands.
    return id.startsWith(prefix) ? id.mid(prefix.size()) : id;
}

// The protocol of a document: its key must be the document's own.
struct Protocol
{
    // False when no infProt was found anywhere below the root.
    bool present = false;
    int cStat = 0;
};

// Looks at the first infProt below the root. A missing protocol or an empty key is accepted; only
// a key that differs from the document's fails.
Result<Protocol> protocolOf(xmlNode *root, const char *keyTag, const QString &documentKey)
{
    xmlNode *infProt = xml::find(root, nullptr, "infProt");
    if (!infProt)
        return Protocol{};
    const QString key = xml::text(xml::child(infProt, keyTag));
    if (!key.isEmpty() && key != documentKey)
        return fail(u"o protocolo de autorização é de outra chave (%1) que a do documento (%2)"_s
                        .arg(key.left(60), documentKey));
    return Protocol{true, xml::text(xml::child(infProt, "cStat")).toInt()};
}

// Only these two status codes make a document authorised.
bool authorisedStatus(int cStat)
{
    return cStat == 100 || cStat == 150;
}

Result<> readNFe(DroppedDocument &doc, xmlNode *root)
{
    xmlNode *inf = xml::find(root, nullptr, "infNFe");
    if (!inf)
        return fail(u"documento sem o grupo infNFe"_s);
    // The key is validated first, because protocolOf compares against it.
    auto key = checkedKey(keyOfId(xml::attribute(inf, "Id"), u"NFe"_s), u"Chave de acesso"_s);
    if (!key)
        return fail(key.error());
    doc.chave = *key;
    auto protocol = protocolOf(root, "chNFe", doc.chave);
    if (!protocol)
        return fail(protocol.error());
    // A bare NFe root without a protocol reads as not authorised.
    doc.autorizado = protocol->present && authorisedStatus(protocol->cStat);

    xmlNode *ide = xml::child(inf, "ide");
    doc.tpNF = xml::text(xml::child(ide, "tpNF"));
    if (doc.tpNF != u"0"_s && doc.tpNF != u"1"_s)
        return fail(u"tpNF inválido: \"%1\""_s.arg(doc.tpNF.left(20)));
    // dhEmi is preferred, and dEmi is read only when dhEmi is empty.
    QString issued = xml::text(xml::child(ide, "dhEmi"));
    if (issued.isEmpty())
        issued = xml::text(xml::child(ide, "dEmi"));
    doc.dataEmissao = isoDate(issued);
    doc.valorTotal = amount(
        xml::text(xml::child(xml::child(xml::child(inf, "total"), "ICMSTot"), "vNF")));

    // All three parties are read before any failure is reported, and the first failure in the
    // order emitter, recipient, carrier is returned.
    auto emit = partyOf(xml::child(inf, "emit"), u"emitente"_s);
    auto dest = partyOf(xml::child(inf, "dest"), u"destinatário"_s);
    auto carrier = partyOf(xml::child(xml::child(inf, "transp"), "transporta"), u"transportador"_s);
    for (const auto *party : {&emit, &dest, &carrier}) {
        if (!*party)
            return fail(party->error());
    }
    doc.cnpjEmitente = *emit;
    doc.cnpjDestinatario = *dest;
    doc.cnpjTransportador = *carrier;
    return {};
}

Result<> readCTe(DroppedDocument &doc, xmlNode *root)
{
    xmlNode *inf = xml::find(root, nullptr, "infCte");
    if (!inf)
        return fail(u"documento sem o grupo infCte"_s);
    auto key = checkedKey(keyOfId(xml::attribute(inf, "Id"), u"CTe"_s), u"Chave de acesso"_s);
    if (!key)
        return fail(key.error());
    doc.chave = *key;
    auto protocol = protocolOf(root, "chCTe", doc.chave);
    if (!protocol)
        return fail(protocol.error());
    doc.autorizado = protocol->present && authorisedStatus(protocol->cStat);

    xmlNode *ide = xml::child(inf, "ide");
    doc.dataEmissao = isoDate(xml::text(xml::child(ide, "dhEmi")));
    doc.valorTotal = amount(xml::text(xml::child(xml::child(inf, "vPrest"), "vTPrest")));
    auto emit = partyOf(xml::child(inf, "emit"), u"emitente"_s);
    if (!emit)
        return fail(emit.error());
    doc.cnpjEmitente = *emit;

    // The taker: a role of another party (toma3 / toma03 of older layouts), or a party of its own.
    xmlNode *toma = xml::child(ide, "toma3");
    if (!toma)
        toma = xml::child(ide, "toma03");
    Result<QString> taker = QString();
    if (toma) {
        static const char *const ROLES[] = {"rem", "exped", "receb", "dest"};
        // An empty or non-numeric toma gives 0 and so selects "rem". For example toma 3 selects
        // "dest", and any value outside 0 to 3 leaves the taker empty.
        const int role = xml::text(xml::child(toma, "toma")).toInt();
        if (role >= 0 && role < 4)
            taker = partyOf(xml::child(inf, ROLES[role]), u"tomador"_s);
    } else {
        xmlNode *toma4 = xml::child(ide, "toma4");
        if (!toma4)
            toma4 = xml::child(ide, "toma04");
        // toma4 is itself the party group, so its CNPJ or CPF is read directly.
        taker = partyOf(toma4, u"tomador"_s);
    }
    if (!taker)
        return fail(taker.error());
    doc.cnpjTomador = *taker;
    return {};
}

Result<> readCFe(DroppedDocument &doc, xmlNode *root)
{
    xmlNode *inf = xml::find(root, nullptr, "infCFe");
    if (!inf)
        return fail(u"documento sem o grupo infCFe"_s);
    // The Id carries the key behind "CFe"; the key list and the file name take the key alone.
    auto key = checkedKey(keyOfId(xml::attribute(inf, "Id"), u"CFe"_s), u"Chave do CF-e"_s);
    if (!key)
        return fail(key.error());
    doc.chave = *key;
    // A CF-e is marked authorised without any protocol being read.
    doc.autorizado = true;
    // This date has no separators, unlike the NF-e and CT-e dates read through isoDate.
    doc.dataEmissao = QDate::fromString(xml::text(xml::child(xml::child(inf, "ide"), "dEmi")),
                                        u"yyyyMMdd"_s);
    doc.valorTotal = amount(xml::text(xml::child(xml::child(inf, "total"), "vCFe")));
    auto emit = partyOf(xml::child(inf, "emit"), u"emitente"_s);
    auto dest = partyOf(xml::child(inf, "dest"), u"destinatário"_s);
    if (!emit)
        return fail(emit.error());
    if (!dest)
        return fail(dest.error());
    doc.cnpjEmitente = *emit;
    doc.cnpjDestinatario = *dest;
    return {};
}

bool registeredEvent(int cStat)
{
    // 135 registered, 136 registered without a link to the document, 155 late cancellation.
    return cStat == 135 || cStat == 136 || cStat == 155;
}

// answerElement null means the file is the request alone, and registrado keeps its initial value.
Result<> readEvent(DroppedDocument &doc,
                   xmlNode *root,
                   const char *eventElement,
                   const char *keyTag,
                   const char *answerElement)
{
    // The event key is the plain chNFe or chCTe text, with no Id prefix to strip.
    xmlNode *inf = xml::child(xml::find(root, nullptr, eventElement), "infEvento");
    if (!inf)
        return fail(u"evento sem o grupo infEvento"_s);
    auto key = checkedKey(xml::text(xml::child(inf, keyTag)), u"Chave de acesso do evento"_s);
    if (!key)
        return fail(key.error());
    doc.chave = *key;
    doc.tpEvento = xml::text(xml::child(inf, "tpEvento"));
    if (!common::isDigits(doc.tpEvento, 6))
        return fail(u"tpEvento inválido: \"%1\""_s.arg(doc.tpEvento.left(20)));
    const QString seq = xml::text(xml::child(inf, "nSeqEvento"));
    doc.nSeqEvento = seq.toInt();
    // toInt runs first, so the check rejects an empty, non-digit or longer than 3-digit value as
    // well as 0.
    if (seq.isEmpty() || seq.size() > 3 || !common::isDigits(seq) || doc.nSeqEvento < 1)
        return fail(u"nSeqEvento inválido: \"%1\""_s.arg(seq.left(20)));
    // The author's CNPJ or CPF are direct children of infEvento.
    auto author = partyOf(inf, u"autor do evento"_s);
    if (!author)
        return fail(author.error());
    doc.cnpjEmitente = *author;
    doc.xCorrecao = xml::textOf(xml::child(inf, "detEvento"), "xCorrecao");
    if (answerElement) {
        xmlNode *answer = xml::child(xml::find(root, nullptr, answerElement), "infEvento");
        const QString answerKey = xml::text(xml::child(answer, keyTag));
        // Registered only when the answer exists, its key is empty or matches, and its cStat is
        // one of the codes in registeredEvent.
        doc.registrado = answer && (answerKey.isEmpty() || answerKey == doc.chave)
                         && registeredEvent(xml::text(xml::child(answer, "cStat")).toInt());
    }
    return {};
}

Result<> readCancNFe(DroppedDocument &doc, xmlNode *root)
{
    xmlNode *inf = xml::child(xml::find(root, nullptr, "cancNFe"), "infCanc");
    auto key = checkedKey(xml::text(xml::child(inf, "chNFe")), u"Chave de acesso do cancelamento"_s);
    if (!key)
        return fail(key.error());
    doc.chave = *key;
    xmlNode *answer = xml::child(xml::find(root, nullptr, "retCancNFe"), "infCanc");
    const int cStat = xml::text(xml::child(answer, "cStat")).toInt();
    // Only these three answer codes count as a registered cancellation.
    doc.registrado = cStat == 101 || cStat == 151 || cStat == 155;
    return {};
}

Result<> readInutNFe(DroppedDocument &doc, xmlNode *root)
{
    xmlNode *inf = xml::child(xml::find(root, nullptr, "inutNFe"), "infInut");
    if (!inf)
        return fail(u"inutilização sem o grupo infInut"_s);
    // The Id is checked as 41 digits rather than as an access key, and becomes doc.chave.
    const QString id = keyOfId(xml::attribute(inf, "Id"), u"ID"_s);
    if (!common::isDigits(id, INUTILIZACAO_ID_LENGTH))
        return fail(u"Identificador da inutilização inválido: \"%1\" (esperados 41 dígitos)"_s.arg(
            id.left(60)));
    doc.chave = id;
    const QString cnpj = xml::text(xml::child(inf, "CNPJ"));
    if (!common::isDigits(cnpj, 14))
        return fail(
            u"CNPJ da inutilização inválido: \"%1\" (esperados 14 dígitos)"_s.arg(cnpj.left(60)));
    doc.cnpjEmitente = cnpj;
    doc.autorizado = true;
    xmlNode *answer = xml::child(xml::find(root, nullptr, "retInutNFe"), "infInut");
    // Only cStat 102 in the answer counts as registered.
    doc.registrado = xml::text(xml::child(answer, "cStat")).toInt() == 102;
    return {};
}

} // namespace

DroppedFileKind classifyDroppedFile(const QString &fileName, const QByteArray &head)
{
    // Archive signatures are checked first, so an archive with an .xml name is still an archive.
    if (archiveFormatOf(head) != ArchiveFormat::None)
        return DroppedFileKind::Archive;
    // A UTF-8 byte order mark and leading spaces, tabs and line breaks are skipped before looking
    // for '<'.
    qsizetype pos = head.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    while (pos < head.size()
           && (head.at(pos) == ' ' || head.at(pos) == '\t' || head.at(pos) == '\r'
               || head.at(pos) == '\n'))
        ++pos;
    if (pos < head.size() && head.at(pos) == '<')
        return DroppedFileKind::Xml;
    // ".xml" anywhere in the name counts, so "nota.xml.bak" is also taken as XML.
    if (fileName.contains(u".xml"_s, Qt::CaseInsensitive))
        return DroppedFileKind::Xml;
    return DroppedFileKind::Other;
}

Result<DroppedDocument> readDroppedXml(const QByteArray &bytes, qint64 maxBytes)
{
    if (bytes.isEmpty())
        return fail(u"arquivo vazio (0 bytes)"_s);
    // A maxBytes of zero or less turns the size cap off.
    if (maxBytes > 0 && bytes.size() > maxBytes)
        return fail(u"arquivo grande demais para um documento fiscal (%1 bytes; limite %2)"_s
                        .arg(bytes.size())
                        .arg(maxBytes));
    // The DOCTYPE check runs on the raw bytes before the parser sees them.
    if (declaresDoctype(bytes))
        return fail(u"o XML contém uma declaração DOCTYPE, que não é aceita"_s);
    auto parsed = xml::parse(bytes, u"O arquivo"_s);
    if (!parsed)
        return fail(parsed.error());
    xmlNode *root = xmlDocGetRootElement(parsed->get());

    DroppedDocument doc;
    doc.root = xml::localName(root);
    Result<> read;
    // When no branch matches, no reader runs, kind keeps its initial value and read stays
    // default-constructed.
    if (doc.root == u"nfeProc"_s || doc.root == u"NFe"_s) {
        doc.kind = DocumentKind::NFe;
        read = readNFe(doc, root);
    } else if (doc.root == u"cteProc"_s || doc.root == u"CTe"_s) {
        doc.kind = DocumentKind::CTe;
        read = readCTe(doc, root);
    } else if (doc.root == u"CFe"_s) {
        doc.kind = DocumentKind::CFe;
        read = readCFe(doc, root);
    } else if (doc.root == u"procEventoNFe"_s) {
        doc.kind = DocumentKind::EventoNFe;
        read = readEvent(doc, root, "evento", "chNFe", "retEvento");
    } else if (doc.root == u"envEvento"_s) {
        // A request as sent: nothing says the authority registered it.
        doc.kind = DocumentKind::EventoNFe;
        read = readEvent(doc, root, "evento", "chNFe", nullptr);
    } else if (doc.root == u"procEventoCTe"_s) {
        doc.kind = DocumentKind::EventoCTe;
        read = readEvent(doc, root, "eventoCTe", "chCTe", "retEventoCTe");
    } else if (doc.root == u"procCancNFe"_s) {
        doc.kind = DocumentKind::CancNFe;
        read = readCancNFe(doc, root);
    } else if (doc.root == u"procInutNFe"_s || doc.root == u"inutNFe"_s) {
        doc.kind = DocumentKind::InutNFe;
        read = readInutNFe(doc, root);
    }
    if (!read)
        return fail(read.error());
    // Set to the root's local name for every kind, including the kinds that are not events.
    doc.modeloEvento = doc.root;
    return doc;
}

FileStamp stampOf(const QString &path)
{
    const QFileInfo info(path);
    // A missing file gives a default FileStamp, and the modification time is stored in UTC.
    if (!info.exists())
        return {};
    return {info.size(), info.lastModified().toUTC()};
}

QString documentKindName(DocumentKind kind)
{
    switch (kind) {
    case DocumentKind::NFe:
        return u"NF-e"_s;
    case DocumentKind::CTe:
        return u"CT-e"_s;
    case DocumentKind::CFe:
        return u"CF-e"_s;
    case DocumentKind::EventoNFe:
        return u"evento de NF-e"_s;
    case DocumentKind::EventoCTe:
        return u"evento de CT-e"_s;
    case DocumentKind::CancNFe:
        return u"cancelamento de NF-e"_s;
    case DocumentKind::InutNFe:
        return u"inutilização de NF-e"_s;
    case DocumentKind::Other:
        break;
    }
    // Other and any value without a case of its own give the generic name.
    return u"outro XML"_s;
}

} // namespace filing
