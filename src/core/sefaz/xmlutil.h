#pragma once

// libxml2 helpers shared by the message builders and parsers of this folder. Internal to core:
// nothing outside src/core/sefaz includes libxml2 through this header.

#include "common/result.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <libxml/tree.h>
#include <memory>

namespace sefaz::xml {

struct DocDeleter
{
    void operator()(xmlDoc *doc) const { xmlFreeDoc(doc); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocDeleter>;

// Parses XML from the network or from documents we received: no network access, no external
// entities, no DTD loading, and a document that carries a DTD at all is refused (neither SOAP nor
// the fiscal documents use one, and internal entities are how entity bombs are made).
// `what` names the text in error messages ("resposta do servidor", "documento do NSU ...").
[[nodiscard]] Result<DocPtr> parse(const QByteArray &bytes, const QString &what);

// The first element, in document order, at or below `from` with this namespace (nullptr: any)
// and local name.
xmlNode *find(xmlNode *from, const char *ns, const char *localName);
// Every such element, in document order.
QList<xmlNode *> findAll(xmlNode *from, const char *ns, const char *localName);
// The first child element with this local name (any namespace).
xmlNode *child(xmlNode *parent, const char *localName);

bool isElement(const xmlNode *node, const char *ns, const char *localName);
QString localName(const xmlNode *node);
QString namespaceUri(const xmlNode *node);

// The text content of a node, trimmed; empty for nullptr.
QString text(const xmlNode *node);
// Text of the first descendant of `parent` with this local name (any namespace).
QString textOf(xmlNode *parent, const char *localName);
QString attribute(const xmlNode *node, const char *name);

// The element as a document of its own: its namespace declarations and those it uses from its
// ancestors are written on it; no XML declaration.
QByteArray serialize(xmlNode *element);

// The characters that need escaping in XML text and attribute values.
QString escape(const QString &text);

} // namespace sefaz::xml
