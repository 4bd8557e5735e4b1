/*
 * Wraps libxml2 for the service code. It provides a restricted parse into an owning DocPtr,
 * namespace-aware element searches, text and attribute readers that return QString, a serializer
 * that makes an element self-contained, and text escaping. find, findAll and textOf share
 * findInto, a recursive walk over sibling lists in document order. Strings that libxml2 allocates
 * are freed as soon as they are copied into QStrings.
 */
#include "sefaz/xmlutil.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <limits>
#include <mutex>

using namespace Qt::StringLiterals;

namespace sefaz::xml {

namespace {

const xmlChar *xc(const char *text)
{
    return reinterpret_cast<const xmlChar *>(text);
}

QString fromXml(const xmlChar *text)
{
    // A null pointer becomes a null QString, so missing content reads as empty.
    return text ? QString::fromUtf8(reinterpret_cast<const char *>(text)) : QString();
}

struct ParserCtxtDeleter
{
    void operator()(xmlParserCtxt *ctxt) const { xmlFreeParserCtxt(ctxt); }
};

// Walks `node` and its following siblings, going into each element's children before the next
// sibling, so matches come in document order. With `first` set, the check at the loop head also
// stops the outer levels of the recursion once `out` holds one match.
void findInto(xmlNode *node, const char *ns, const char *name, QList<xmlNode *> &out, bool first)
{
    for (xmlNode *cur = node; cur; cur = cur->next) {
        if (first && !out.isEmpty())
            return;
        if (cur->type != XML_ELEMENT_NODE)
            continue;
        if (isElement(cur, ns, name)) {
            out.append(cur);
            if (first)
                return;
        }
        findInto(cur->children, ns, name, out, first);
    }
}

} // namespace

Result<DocPtr> parse(const QByteArray &bytes, const QString &what)
{
    static std::once_flag once;
    // Initialises the parser once, for all threads, before the first read.
    std::call_once(once, [] { xmlInitParser(); });

    // Empty or whitespace-only input is refused before parsing, with a message naming `what`.
    if (bytes.trimmed().isEmpty())
        return fail(u"%1 está vazio(a)."_s.arg(what));
    // libxml2 takes the length as an int, so larger input is refused instead of being cut short by
    // the cast.
    if (bytes.size() > std::numeric_limits<int>::max())
        return fail(u"%1 é grande demais para ser lido."_s.arg(what));

    std::unique_ptr<xmlParserCtxt, ParserCtxtDeleter> ctxt(xmlNewParserCtxt());
    if (!ctxt)
        return fail(u"Sem memória para ler %1."_s.arg(what));
    // NONET blocks network fetches. NOERROR and NOWARNING stop libxml2 from printing on its own;
    // the last error is read from the context instead. NOCDATA turns CDATA sections into plain
    // text nodes.
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING
                        | XML_PARSE_NOCDATA;
    DocPtr doc(xmlCtxtReadMemory(ctxt.get(),
                                 bytes.constData(),
                                 static_cast<int>(bytes.size()),
                                 nullptr,
                                 nullptr,
                                 options));
    // A null document and a cleared wellFormed flag both count as failure. The line is 0 when
    // libxml2 left no error record.
    if (!doc || !ctxt->wellFormed) {
        const xmlError *error = xmlCtxtGetLastError(ctxt.get());
        const QString detail = error && error->message ? QString::fromUtf8(error->message).trimmed()
                                                       : u"erro desconhecido"_s;
        const int line = error ? error->line : 0;
        return fail(
            u"%1 não é um XML válido (linha %2): %3"_s.arg(what, QString::number(line), detail));
    }
    // Any DOCTYPE, with an internal or external subset, makes the whole document fail.
    if (doc->intSubset || doc->extSubset)
        return fail(u"%1 contém uma declaração DTD, que não é aceita."_s.arg(what));
    if (!xmlDocGetRootElement(doc.get()))
        return fail(u"%1 não contém nenhum elemento XML."_s.arg(what));
    return doc;
}

bool isElement(const xmlNode *node, const char *ns, const char *name)
{
    // A null `ns` accepts any namespace. Otherwise the element must carry a namespace whose URI
    // equals `ns`, so an unqualified element never matches a given namespace.
    if (!node || node->type != XML_ELEMENT_NODE || xmlStrcmp(node->name, xc(name)) != 0)
        return false;
    if (!ns)
        return true;
    return node->ns && node->ns->href && xmlStrcmp(node->ns->href, xc(ns)) == 0;
}

xmlNode *find(xmlNode *from, const char *ns, const char *name)
{
    if (!from)
        return nullptr;
    // The starting node itself counts, before any of its descendants.
    if (isElement(from, ns, name))
        return from;
    QList<xmlNode *> found;
    findInto(from->children, ns, name, found, true);
    return found.isEmpty() ? nullptr : found.first();
}

QList<xmlNode *> findAll(xmlNode *from, const char *ns, const char *name)
{
    QList<xmlNode *> found;
    if (!from)
        return found;
    if (isElement(from, ns, name))
        found.append(from);
    findInto(from->children, ns, name, found, false);
    return found;
}

xmlNode *child(xmlNode *parent, const char *name)
{
    if (!parent)
        return nullptr;
    // Only direct children are checked, not deeper descendants as find does.
    for (xmlNode *cur = parent->children; cur; cur = cur->next) {
        if (isElement(cur, nullptr, name))
            return cur;
    }
    return nullptr;
}

QString localName(const xmlNode *node)
{
    return node ? fromXml(node->name) : QString();
}

QString namespaceUri(const xmlNode *node)
{
    return node && node->ns ? fromXml(node->ns->href) : QString();
}

QString text(const xmlNode *node)
{
    if (!node)
        return {};
    // xmlNodeGetContent joins the text of every descendant text node into a buffer the caller
    // owns, which is freed here.
    xmlChar *content = xmlNodeGetContent(node);
    const QString result = fromXml(content).trimmed();
    xmlFree(content);
    return result;
}

QString textOf(xmlNode *parent, const char *name)
{
    if (!parent)
        return {};
    QList<xmlNode *> found;
    // The search starts below `parent`, so `parent` itself never matches, even when it has that
    // name.
    findInto(parent->children, nullptr, name, found, true);
    return found.isEmpty() ? QString() : text(found.first());
}

QString attribute(const xmlNode *node, const char *name)
{
    if (!node || node->type != XML_ELEMENT_NODE)
        return {};
    // A missing attribute gives null, and so an empty string; the caller frees the returned
    // buffer.
    xmlChar *value = xmlGetProp(node, xc(name));
    const QString result = fromXml(value);
    xmlFree(value);
    return result;
}

QByteArray serialize(xmlNode *element)
{
    if (!element)
        return {};
    DocPtr doc(xmlNewDoc(xc("1.0")));
    // The element is deep-copied into a fresh document, so the original tree is untouched.
    // xmlReconciliateNs then declares on the copy the namespaces it inherited from its ancestors.
    xmlNode *copy = xmlDocCopyNode(element, doc.get(), 1);
    if (!copy)
        return {};
    xmlDocSetRootElement(doc.get(), copy);
    xmlReconciliateNs(doc.get(), copy);
    xmlBuffer *buffer = xmlBufferCreate();
    xmlNodeDump(buffer, doc.get(), copy, 0, 0);
    const QByteArray result(reinterpret_cast<const char *>(xmlBufferContent(buffer)),
                            xmlBufferLength(buffer));
    xmlBufferFree(buffer);
    return result;
}

QString escape(const QString &text)
{
    // Single quotes pass through unchanged. For example, a<b & "c" becomes a&lt;b &amp;
    // &quot;c&quot;.
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'&':
            out += u"&amp;"_s;
            break;
        case u'<':
            out += u"&lt;"_s;
            break;
        case u'>':
            out += u"&gt;"_s;
            break;
        case u'"':
            out += u"&quot;"_s;
            break;
        default:
            out += c;
        }
    }
    return out;
}

} // namespace sefaz::xml
