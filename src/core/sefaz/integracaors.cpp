/*
 * Builds requests for the SEFAZ-RS accounting integration service for NF-e or CT-e, reads its
 * answers and splits a batch into its proc elements. buildRsIntegrationBody's output goes into
 * buildRsIntegrationEnvelope and is sent with rsIntegrationAction, and parseRsIntegrationAnswer
 * then extracts cStat, xMotivo, ultNSURet and the Base64 loteDistComp. splitRsBatch scans the
 * batch bytes by hand instead of parsing them as a whole, so a broken element is reported on its
 * own while the rest are still returned. The cte flag passed to each function must match, because
 * it selects root names, namespaces and wrappers.
 */
#include "sefaz/integracaors.h"

#include "sefaz/fields.h"
#include "sefaz/soap.h"
#include "sefaz/xmlutil.h"

#include <QXmlStreamReader>

using namespace Qt::StringLiterals;

namespace sefaz {

namespace {

QString element(const QString &name, const QString &value)
{
    // "&" cannot stand in the text as it is; the service has always been sent "E" instead.
    QString clean = value.trimmed();
    // The replacement happens before the empty check and before escaping, so a value of just "&"
    // becomes "E" and "&amp;" is never written.
    clean.replace(u'&', u'E');
    // An empty value produces no element at all, which is how an empty CNPJ or verAplic drops out
    // of the body.
    if (clean.isEmpty())
        return {};
    return u'<' + name + u'>' + xml::escape(clean) + u"</"_s + name + u'>';
}

// The first element with this local name at or below `from`, any namespace.
xmlNode *firstNamed(xmlNode *from, const char *localName)
{
    return xml::find(from, nullptr, localName);
}

bool isNameEnd(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '>' || c == '/';
}

// Where the next "<proc" start tag begins at or after `from` ("<procEmi>" and the like are other
// elements); -1 when there is none.
qsizetype nextProcStart(const QByteArray &batch, qsizetype from)
{
    for (qsizetype at = batch.indexOf("<proc", from); at >= 0; at = batch.indexOf("<proc", at + 1)) {
        // The character right after "<proc" must end the name: "<proc " and "<proc>" match,
        // "<procNFe" does not, and a "<proc" at the very end of the bytes never matches.
        if (at + 5 < batch.size() && isNameEnd(batch.at(at + 5)))
            return at;
    }
    return -1;
}

// The end of a start tag (the position of its ">"), skipping quoted attribute values.
qsizetype startTagEnd(const QByteArray &batch, qsizetype from)
{
    // quote holds the open quote character, so a ">" or "<" inside an attribute value does not end
    // the tag.
    char quote = 0;
    for (qsizetype i = from; i < batch.size(); ++i) {
        const char c = batch.at(i);
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return i;
        } else if (c == '<') {
            // A "<" outside quotes means the tag was cut off before its ">"; this returns -1, the
            // same as running out of bytes.
            return -1;
        }
    }
    return -1;
}

// The "</proc>" (blanks allowed before ">") at or after `from`: its start and its length.
std::pair<qsizetype, qsizetype> endMarker(const QByteArray &batch, qsizetype from)
{
    for (qsizetype at = batch.indexOf("</proc", from); at >= 0;
         at = batch.indexOf("</proc", at + 1)) {
        // Blanks after "</proc" are skipped and a ">" must follow, which rejects "</procNFe>"; the
        // returned length covers the blanks, for example 8 for "</proc >".
        qsizetype i = at + 6;
        while (i < batch.size()
               && (batch.at(i) == ' ' || batch.at(i) == '\t' || batch.at(i) == '\r'
                   || batch.at(i) == '\n'))
            ++i;
        if (i < batch.size() && batch.at(i) == '>')
            return {at, i + 1 - at};
    }
    return {-1, 0};
}

// The attributes of a start tag, read by an XML reader on the tag alone.
bool readStartTag(QByteArray tag, RsBatchElement &element)
{
    // The "/" goes in before the final character, turning <proc NSU="1"> into <proc NSU="1"/>, a
    // complete document that the reader can finish without an end tag.
    if (!tag.endsWith("/>"))
        tag.insert(tag.size() - 1, '/');
    QXmlStreamReader reader(tag);
    // Attributes are matched by their literal names, with no namespace resolution.
    reader.setNamespaceProcessing(false);
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement) {
            const QXmlStreamAttributes attributes = reader.attributes();
            element.nsu = attributes.value(u"NSU"_s).toString().trimmed();
            element.schema = attributes.value(u"schema"_s).toString().trimmed();
            element.chAcesso = attributes.value(u"chAcesso"_s).toString().trimmed();
        }
    }
    // Attributes read before an error stay in element, so a failed read can still leave partial
    // values.
    return !reader.hasError();
}

} // namespace

QString buildRsIntegrationBody(const RsIntegrationRequest &request)
{
    const QString root = request.cte ? u"distCTeRS"_s : u"distNFeRS"_s;
    const QString ns = QString::fromLatin1(request.cte ? CTE_NS : NFE_NS);
    // A blank mod becomes 55; any other value is trimmed later by element.
    const QString mod = request.mod.trimmed().isEmpty() ? u"55"_s : request.mod;
    // Every value except verAplic, CNPJ and mod is a number, so only those three can drop out as
    // empty.
    return u"<%1 versao=\"1.00\" xmlns=\"%2\">"_s.arg(root, ns)
           + element(u"tpAmb"_s, QString::number(request.tpAmb))
           + element(u"verAplic"_s, request.verAplic)
           + element(u"cUF"_s, QString::number(request.cUF)) + element(u"CNPJ"_s, request.cnpj)
           + element(u"mod"_s, mod) + u"<solRel>"_s
           + element(u"indXML"_s, QString::number(request.indXML))
           + element(u"indEmit"_s, QString::number(request.indEmit))
           + element(request.cte ? u"indToma"_s : u"indDest"_s, QString::number(request.indDest))
           + element(u"ultNSU"_s, QString::number(request.ultNSU)) + u"</solRel></"_s + root + u'>';
}

QString buildRsIntegrationEnvelope(const QString &body, bool cte)
{
    // The body is inserted without escaping, so it must already be markup; CT-e wraps it in an xml
    // element, NF-e in nfeDadosMsgDownload.
    const QString wrapper = cte ? u"<cteIntegracaoContab xmlns=\"http://www.portalfiscal.inf.br/"
                                  "cte/wsdl/CTeIntegracao\"><xml>"_s
                                      + body + u"</xml></cteIntegracaoContab>"_s
                                : u"<nfeIntegracaoContab xmlns=\"http://www.portalfiscal.inf.br/"
                                  "nfe/wsdl/NFeIntegracao\"><nfeDadosMsgDownload>"_s
                                      + body + u"</nfeDadosMsgDownload></nfeIntegracaoContab>"_s;
    return u"<soap12:Envelope xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
           "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
           "xmlns:soap12=\"http://www.w3.org/2003/05/soap-envelope\"><soap12:Body>"_s
           + wrapper + u"</soap12:Body></soap12:Envelope>"_s;
}

QString rsIntegrationAction(bool cte)
{
    return cte ? QString()
               : u"http://www.portalfiscal.inf.br/nfe/wsdl/NFeIntegracao/nfeIntegracaoContab"_s;
}

QString rsIntegrationResult(const QByteArray &answer, bool cte)
{
    // A parse failure or a missing result element both return an empty string, and the parser's
    // message is dropped.
    auto doc = xml::parse(answer, u"A resposta do serviço de integração"_s);
    if (!doc)
        return {};
    xmlNode *result = xml::find(xmlDocGetRootElement(doc->get()),
                                nullptr,
                                cte ? "cteIntegracaoContabResult" : "nfeIntegracaoContabResult");
    if (!result)
        return {};
    QByteArray inner;
    bool hasElements = false;
    // When element children exist, only they are serialized and concatenated, and the text between
    // them is dropped; otherwise the element's text is returned.
    for (xmlNode *child = result->children; child; child = child->next) {
        if (child->type == XML_ELEMENT_NODE) {
            hasElements = true;
            inner += xml::serialize(child);
        }
    }
    return hasElements ? QString::fromUtf8(inner) : xml::text(result);
}

Result<RsIntegrationAnswer> parseRsIntegrationAnswer(const QByteArray &answer, bool cte)
{
    auto doc = xml::parse(answer, u"A resposta do serviço de integração"_s);
    if (!doc)
        return fail(doc.error());
    xmlNode *root = xmlDocGetRootElement(doc->get());
    // The result element is searched for in any namespace; without one, the whole document is read
    // as a bare result.
    xmlNode *result = firstNamed(root,
                                 cte ? "cteIntegracaoContabResult" : "nfeIntegracaoContabResult");
    if (!result)
        result = root;

    // The result may arrive as escaped text instead of markup.
    xml::DocPtr inner;
    // With no cStat element present, the result's text is tested for escaped markup; text not
    // starting with "<" is left as it is, and the cStat read below then fails.
    if (!firstNamed(result, "cStat")) {
        const QString text = xml::text(result);
        if (text.startsWith(u'<')) {
            // The wrapper lets text holding several top-level elements parse as one document.
            auto parsed = xml::parse(QByteArray("<resultado>") + text.toUtf8() + "</resultado>",
                                     u"O conteúdo da resposta do serviço de integração"_s);
            if (!parsed)
                return fail(parsed.error());
            // inner owns the reparsed document until the function returns, which keeps result
            // valid while the fields are read.
            inner = std::move(*parsed);
            result = xmlDocGetRootElement(inner.get());
        }
    }

    RsIntegrationAnswer out;
    const auto cStat = answerCStat(xml::text(firstNamed(result, "cStat")),
                                   u"do serviço de integração"_s);
    if (!cStat)
        return fail(cStat.error());
    out.cStat = *cStat;
    out.xMotivo = xml::text(firstNamed(result, "xMotivo"));
    out.ultNSURet = xml::text(firstNamed(result, "ultNSURet"));
    if (xmlNode *batch = firstNamed(result, "loteDistComp")) {
        out.hasBatch = true;
        out.loteDistComp = xml::text(batch).toLatin1();
    }
    return out;
}

QList<RsBatchElement> splitRsBatch(const QByteArray &batch)
{
    QList<RsBatchElement> elements;
    // Trace for <proc NSU="1" schema="s">DOC</proc><proc NSU="2"/>: the first tag ends at 24,
    // content is DOC, the end marker at 28 has length 7, and scanning resumes at 35, where the
    // second element is returned with empty set.
    qsizetype at = nextProcStart(batch, 0);
    while (at >= 0) {
        RsBatchElement element;
        // Both searches start at at + 5, past "<proc", so neither one finds the same start again.
        const qsizetype tagEnd = startTagEnd(batch, at + 5);
        const qsizetype following = nextProcStart(batch, at + 5);
        // A start tag with no ">" before another "<", or one that runs into the next proc, is kept
        // raw up to the next element, together with whatever attributes can still be read.
        if (tagEnd < 0 || (following >= 0 && following < tagEnd)) {
            element.raw = batch.mid(at, following < 0 ? -1 : following - at);
            readStartTag(batch.mid(at, (following < 0 ? batch.size() : following) - at), element);
            element.problem = u"marca de início do elemento proc incompleta"_s;
            elements.append(element);
            at = following;
            continue;
        }
        const QByteArray tag = batch.mid(at, tagEnd + 1 - at);
        // Unreadable attributes only set problem; the element still gets its content and raw bytes
        // below.
        if (!readStartTag(tag, element))
            element.problem = u"atributos do elemento proc ilegíveis"_s;
        if (tag.endsWith("/>")) {
            element.empty = true;
            element.raw = tag;
            elements.append(element);
            at = nextProcStart(batch, tagEnd + 1);
            continue;
        }
        const auto [end, length] = endMarker(batch, tagEnd + 1);
        const qsizetype next = nextProcStart(batch, tagEnd + 1);
        // A "<proc" found before the end marker ends this element there without its "</proc>", so
        // a proc nested in the content is handled the same way.
        if (end < 0 || (next >= 0 && next < end)) {
            element.raw = batch.mid(at, next < 0 ? -1 : next - at);
            element.problem = u"elemento proc sem a marca de fim </proc>"_s;
            elements.append(element);
            at = next;
            continue;
        }
        // content excludes both tags and is trimmed, while raw includes the end marker and any
        // blanks inside it.
        element.content = batch.mid(tagEnd + 1, end - tagEnd - 1).trimmed();
        element.raw = batch.mid(at, end + length - at);
        elements.append(element);
        // Scanning resumes after the end marker, so any text between elements is skipped.
        at = nextProcStart(batch, end + length);
    }
    return elements;
}

} // namespace sefaz
