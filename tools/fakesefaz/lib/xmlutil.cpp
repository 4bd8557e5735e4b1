/*
 * Wraps libxml2 and zlib for the fake authority. It provides one-time parser start-up, parsing
 * that refuses DTDs and network access, lookup of elements by local name and namespace URI, text
 * and attribute reading, detached copies, serialisation without a declaration, escaping for
 * hand-built XML, gzip compression, and validation against XSD files. The lookup helpers accept
 * null nodes and return null or empty, so callers can chain them, for example
 * childText(findDescendant(...)), without checking each step. Parsed schemas are kept in one cache
 * per process, keyed by path and guarded by a mutex, and are freed only when the process exits.
 */
#include "xmlutil.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlschemas.h>
#include <mutex>
#include <zlib.h>

using namespace Qt::StringLiterals;

namespace fakesefaz {

namespace {

const xmlChar *xc(const char *text)
{
    return reinterpret_cast<const xmlChar *>(text);
}

// Only element nodes match, compared by local name. A null `ns` accepts any namespace, or none. A
// non-null `ns` must equal the element's namespace URI exactly; the prefix plays no part.
bool matches(xmlNode *node, const char *name, const char *ns)
{
    if (node->type != XML_ELEMENT_NODE || xmlStrcmp(node->name, xc(name)) != 0)
        return false;
    if (!ns)
        return true;
    return node->ns && node->ns->href && xmlStrcmp(node->ns->href, xc(ns)) == 0;
}

// Installed for both parsing and schema parsing, so libxml prints nothing; error text is taken
// from xmlGetLastError or the collector instead.
void silentStructuredError(void *, xmlErrorPtr) {}

// Owns every parsed schema. The destructor frees them when the static instance is destroyed at
// process exit.
struct SchemaCache
{
    QMutex mutex;
    QHash<QString, xmlSchemaPtr> schemas;
    ~SchemaCache()
    {
        for (xmlSchemaPtr schema : std::as_const(schemas))
            xmlSchemaFree(schema);
    }
};

SchemaCache &schemaCache()
{
    // Built on first use, which makes construction thread-safe under C++11 static initialisation
    // rules.
    static SchemaCache cache;
    return cache;
}

} // namespace

void XmlDocDeleter::operator()(xmlDoc *doc) const
{
    xmlFreeDoc(doc);
}

void initXml()
{
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

Result<XmlDocPtr> parseXml(const QByteArray &bytes)
{
    initXml();
    xmlSetStructuredErrorFunc(nullptr, silentStructuredError);
    // NONET blocks network fetches, NOERROR and NOWARNING stop printing, and NOCDATA turns CDATA
    // sections into ordinary text, so nodeText returns their content.
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING
                        | XML_PARSE_NOCDATA;
    XmlDocPtr doc(xmlReadMemory(bytes.constData(),
                                static_cast<int>(bytes.size()),
                                "request.xml",
                                nullptr,
                                options));
    if (!doc) {
        // If libxml gives no message, the failure reads "documento vazio".
        const xmlError *error = xmlGetLastError();
        return fail(u"XML mal formado: "_s
                    + (error && error->message ? QString::fromUtf8(error->message).trimmed()
                                               : u"documento vazio"_s));
    }
    // Any DTD is refused, whether internal or external, even if the rest of the document is well
    // formed.
    if (doc->intSubset || doc->extSubset)
        return fail(u"XML com DTD não é aceito"_s);
    if (!xmlDocGetRootElement(doc.get()))
        return fail(u"XML sem elemento raiz"_s);
    return doc;
}

// Looks only at direct children and returns the first match, or null when there is none or
// `parent` is null.
xmlNode *firstChildElement(xmlNode *parent, const char *name, const char *ns)
{
    if (!parent)
        return nullptr;
    for (xmlNode *child = parent->children; child; child = child->next) {
        if (matches(child, name, ns))
            return child;
    }
    return nullptr;
}

// Searches depth first in pre-order, starting with `from` itself, so the first match in document
// order is returned.
xmlNode *findDescendant(xmlNode *from, const char *name, const char *ns)
{
    if (!from)
        return nullptr;
    if (matches(from, name, ns))
        return from;
    for (xmlNode *child = from->children; child; child = child->next) {
        if (xmlNode *found = findDescendant(child, name, ns))
            return found;
    }
    return nullptr;
}

// Returns the text of all descendants joined together, not only the node's direct text. A null
// node gives an empty string.
QString nodeText(xmlNode *node)
{
    if (!node)
        return {};
    xmlChar *content = xmlNodeGetContent(node);
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(content));
    xmlFree(content);
    return text;
}

QString childText(xmlNode *parent, const char *name, const char *ns)
{
    return nodeText(firstChildElement(parent, name, ns));
}

// A missing attribute or a null node gives a null QString, which compares equal to "" in the
// callers' checks.
QString attribute(xmlNode *node, const char *name)
{
    if (!node)
        return {};
    xmlChar *value = xmlGetProp(node, xc(name));
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(value));
    xmlFree(value);
    return text;
}

QString localName(xmlNode *node)
{
    return node ? QString::fromUtf8(reinterpret_cast<const char *>(node->name)) : QString();
}

QString namespaceOf(xmlNode *node)
{
    if (!node || !node->ns || !node->ns->href)
        return {};
    return QString::fromUtf8(reinterpret_cast<const char *>(node->ns->href));
}

// Counts direct children only; nested matches are not included. A null parent gives 0.
int countChildElements(xmlNode *parent, const char *name, const char *ns)
{
    int count = 0;
    for (xmlNode *child = parent ? parent->children : nullptr; child; child = child->next) {
        if (matches(child, name, ns))
            ++count;
    }
    return count;
}

// The 1 asks for a recursive copy, so the whole subtree, with its attributes, moves into a new
// document that owns it.
XmlDocPtr detachedCopy(xmlNode *element)
{
    XmlDocPtr doc(xmlNewDoc(xc("1.0")));
    xmlNode *copy = xmlDocCopyNode(element, doc.get(), 1);
    // The copy declares, on its root, any namespace it uses that was declared on an ancestor;
    // xmlReconciliateNs would also invent prefixes, which changes the canonical form.
    xmlDocSetRootElement(doc.get(), copy);
    return doc;
}

// Writes only the root element, with no XML declaration and no indentation (level 0, format 0).
QByteArray serialise(xmlDoc *doc)
{
    xmlBuffer *buffer = xmlBufferCreate();
    xmlNodeDump(buffer, doc, xmlDocGetRootElement(doc), 0, 0);
    const QByteArray bytes(reinterpret_cast<const char *>(xmlBufferContent(buffer)),
                           xmlBufferLength(buffer));
    xmlBufferFree(buffer);
    return bytes;
}

namespace {

// Works on UTF-8 bytes. Bytes of multi-byte characters are never ASCII, so they pass through
// unchanged. Apostrophes are never escaped, so attribute values must be written inside double
// quotes. `quotes` decides whether '"' becomes &quot;.
QByteArray escape(const QString &text, bool quotes)
{
    QByteArray out;
    const QByteArray utf8 = text.toUtf8();
    out.reserve(utf8.size() + 8);
    for (const char c : utf8) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += quotes ? "&quot;" : "\"";
            break;
        default:
            out += c;
        }
    }
    return out;
}

} // namespace

QByteArray xmlEscape(const QString &text)
{
    return escape(text, false);
}

QByteArray xmlEscapeAttribute(const QString &text)
{
    return escape(text, true);
}

// One deflate call with Z_FINISH writes everything into a buffer sized to deflateBound plus 32
// bytes. The buffer is then cut back to the bytes actually written.
QByteArray gzipCompress(const QByteArray &data)
{
    z_stream stream = {};
    // 15 + 16: a gzip wrapper, as the docZip items use.
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(static_cast<qsizetype>(deflateBound(&stream, static_cast<uLong>(data.size())))
                       + 32,
                   Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.truncate(static_cast<qsizetype>(stream.total_out));
    deflateEnd(&stream);
    return out;
}

// The schema is parsed once per path and reused afterwards. A schema that fails to parse is not
// cached, so every later call tries again. The lock is held while parsing, so concurrent first
// calls for the same path parse it only once. Each call parses the XML again and uses its own
// validation context.
Result<> validateAgainstSchema(const QByteArray &xml, const QString &xsdPath)
{
    initXml();
    SchemaCache &cache = schemaCache();
    xmlSchemaPtr schema = nullptr;
    {
        QMutexLocker lock(&cache.mutex);
        schema = cache.schemas.value(xsdPath);
        if (!schema) {
            xmlSchemaParserCtxtPtr parser = xmlSchemaNewParserCtxt(
                xsdPath.toLocal8Bit().constData());
            xmlSchemaSetParserStructuredErrors(parser, silentStructuredError, nullptr);
            schema = xmlSchemaParse(parser);
            xmlSchemaFreeParserCtxt(parser);
            if (!schema)
                return fail(u"Esquema não pôde ser lido: "_s + xsdPath);
            cache.schemas.insert(xsdPath, schema);
        }
    }
    auto doc = parseXml(xml);
    if (!doc)
        return fail(doc.error());
    // Lives on the stack for the length of the validation. The lambda has no captures, so it can
    // be passed as a C callback with `&collector` as its data.
    struct Collector
    {
        QStringList messages;
    } collector;
    xmlSchemaValidCtxtPtr context = xmlSchemaNewValidCtxt(schema);
    xmlSchemaSetValidStructuredErrors(
        context,
        [](void *data, xmlErrorPtr error) {
            auto *c = static_cast<Collector *>(data);
            // Keeps at most the first five messages, each with its line number, so a badly broken
            // document gives a bounded error text.
            if (c->messages.size() < 5 && error && error->message)
                c->messages << u"linha %1: %2"_s.arg(error->line)
                                   .arg(QString::fromUtf8(error->message).trimmed());
        },
        &collector);
    // Any non-zero result fails, both invalid documents and internal errors. The message names
    // only the file part of the path: "a/b/x.xsd" gives "x.xsd".
    const int rc = xmlSchemaValidateDoc(context, doc->get());
    xmlSchemaFreeValidCtxt(context);
    if (rc != 0)
        return fail(u"Falha no schema XML ("_s + xsdPath.section(u'/', -1) + u"): "_s
                    + collector.messages.join(u"; "_s));
    return {};
}

} // namespace fakesefaz
