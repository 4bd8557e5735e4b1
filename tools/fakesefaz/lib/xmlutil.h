#pragma once

#include "common/result.h"

#include <QByteArray>
#include <QString>

#include <memory>

using xmlDoc = struct _xmlDoc;
using xmlNode = struct _xmlNode;

namespace fakesefaz {

// The namespaces of the messages the authority speaks.
inline constexpr char NS_NFE[] = "http://www.portalfiscal.inf.br/nfe";
inline constexpr char NS_CTE[] = "http://www.portalfiscal.inf.br/cte";
inline constexpr char NS_DSIG[] = "http://www.w3.org/2000/09/xmldsig#";
inline constexpr char NS_SOAP11[] = "http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr char NS_SOAP12[] = "http://www.w3.org/2003/05/soap-envelope";

struct XmlDocDeleter
{
    void operator()(xmlDoc *doc) const;
};
using XmlDocPtr = std::unique_ptr<xmlDoc, XmlDocDeleter>;

// Parses untrusted bytes: no network, no entity expansion, no DTD at all, no error printing.
[[nodiscard]] Result<XmlDocPtr> parseXml(const QByteArray &bytes);

// Namespace-aware navigation (prefixes never matter). A null `ns` matches any namespace.
xmlNode *firstChildElement(xmlNode *parent, const char *localName, const char *ns = nullptr);
xmlNode *findDescendant(xmlNode *from, const char *localName, const char *ns = nullptr);
QString childText(xmlNode *parent, const char *localName, const char *ns = nullptr);
QString nodeText(xmlNode *node);
QString attribute(xmlNode *node, const char *name);
QString localName(xmlNode *node);
QString namespaceOf(xmlNode *node);
int countChildElements(xmlNode *parent, const char *localName, const char *ns = nullptr);

// Copies an element into a document of its own, with the namespaces it uses declared on it
// (the signature of a signed element is checked on such a stand-alone copy).
[[nodiscard]] XmlDocPtr detachedCopy(xmlNode *element);
// The serialised bytes of a whole document, without the XML declaration.
QByteArray serialise(xmlDoc *doc);

// XML escaping: element content keeps double quotes as they are (as real documents do);
// attribute values escape them too.
QByteArray xmlEscape(const QString &text);
QByteArray xmlEscapeAttribute(const QString &text);

// gzip, as the docZip items carry it.
[[nodiscard]] QByteArray gzipCompress(const QByteArray &data);

// Validates a document against an XSD file (compiled schemas are cached per path).
[[nodiscard]] Result<> validateAgainstSchema(const QByteArray &xml, const QString &xsdPath);

// Initialises libxml2 once per process (safe to call from any thread).
void initXml();

} // namespace fakesefaz
