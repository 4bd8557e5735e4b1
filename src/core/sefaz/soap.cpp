/*
 * Writes the SOAP 1.2 envelopes sent to the tax authority and pulls the payload out of its
 * answers. Requests are assembled as raw byte fragments by wsdlElement, cabecMsg and
 * buildSoap12Envelope. extractSoapPayload checks an answer in this order: empty, HTML page,
 * unparseable XML, SOAP 1.2 or 1.1 fault, payload as markup, then payload as escaped text. Each
 * failure becomes a WsError code. soapFaultText reuses the same fault reading for callers that
 * only want the reason.
 */
#include "sefaz/soap.h"

#include "sefaz/xmlutil.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace sefaz {

namespace {

bool looksLikeHtml(const QByteArray &answer)
{
    // Only the first 256 bytes after trimming are lowered and tested. An XML declaration followed
    // by an html element also counts as HTML.
    const QByteArray start = answer.trimmed().left(256).toLower();
    return start.startsWith("<!doctype html") || start.startsWith("<html")
           || (start.startsWith("<?xml") && start.contains("<html"));
}

QString htmlTitle(const QByteArray &answer)
{
    // The non-greedy, dot-matches-newline pattern takes a title that spans lines up to its first
    // closing tag. Only the first 64 KiB are searched, and whitespace in the title is collapsed.
    static const QRegularExpression title(u"<title[^>]*>(.*?)</title>"_s,
                                          QRegularExpression::CaseInsensitiveOption
                                              | QRegularExpression::DotMatchesEverythingOption);
    const auto match = title.match(QString::fromUtf8(answer.left(64 * 1024)));
    return match.hasMatch() ? match.captured(1).simplified() : QString();
}

QString faultText(xmlNode *root)
{
    QString reason;
    QString code;
    // SOAP 1.2 is tried first: the reason comes from Reason/Text, falling back to the whole Reason
    // text, and the code from Code/Value. SOAP 1.1 uses faultstring and faultcode. An empty result
    // means no fault.
    if (xmlNode *fault = xml::find(root, SOAP12_NS, "Fault")) {
        reason = xml::text(xml::find(xml::child(fault, "Reason"), SOAP12_NS, "Text"));
        if (reason.isEmpty())
            reason = xml::textOf(fault, "Reason");
        code = xml::text(xml::find(xml::child(fault, "Code"), SOAP12_NS, "Value"));
    } else if (xmlNode *fault11 = xml::find(root, SOAP11_NS, "Fault")) {
        reason = xml::text(xml::child(fault11, "faultstring"));
        code = xml::text(xml::child(fault11, "faultcode"));
    } else {
        return {};
    }
    // A fault without a reason still gives non-empty text, so callers that test for emptiness
    // still see it. An empty reason with code "soap:Server" gives "falha sem descrição (código
    // soap:Server)".
    if (reason.isEmpty())
        reason = u"falha sem descrição"_s;
    return code.isEmpty() ? reason : u"%1 (código %2)"_s.arg(reason, code);
}

// Some services put the payload into the result element as escaped text instead of markup.
QByteArray payloadFromText(xmlNode *root, const char *ns, const char *localName)
{
    // Depth-first walk with an explicit stack. Only leaf elements are examined, and only those
    // whose text contains '<' plus the local name, such as "<retConsSitNFe", are parsed. Text that
    // fails to parse or lacks the element in ns is skipped, and the first match is returned.
    const QString marker = u'<' + QString::fromLatin1(localName);
    QList<xmlNode *> stack{root};
    while (!stack.isEmpty()) {
        xmlNode *node = stack.takeLast();
        bool hasElementChild = false;
        for (xmlNode *c = node->children; c; c = c->next) {
            if (c->type == XML_ELEMENT_NODE) {
                hasElementChild = true;
                stack.append(c);
            }
        }
        if (hasElementChild)
            continue;
        const QString content = xml::text(node);
        if (!content.contains(marker))
            continue;
        auto inner = xml::parse(content.toUtf8(), u"conteúdo da resposta"_s);
        if (!inner)
            continue;
        if (xmlNode *payload = xml::find(xmlDocGetRootElement(inner->get()), ns, localName))
            return xml::serialize(payload);
    }
    return {};
}

} // namespace

QByteArray buildSoap12Envelope(const QByteArray &body, const QByteArray &header)
{
    QByteArray envelope
        = R"(<?xml version="1.0" encoding="utf-8"?>)"
          R"(<soap12:Envelope xmlns:soap12="http://www.w3.org/2003/05/soap-envelope">)";
    // The Header element is left out entirely when empty, as the 4.00 calls need. Body and header
    // are inserted verbatim, so they must already be well-formed XML.
    if (!header.isEmpty())
        envelope += "<soap12:Header>" + header + "</soap12:Header>";
    envelope += "<soap12:Body>" + body + "</soap12:Body></soap12:Envelope>";
    return envelope;
}

QByteArray wsdlElement(const char *name, const char *ns, const QByteArray &content)
{
    // No escaping is done: name, ns and content are copied byte for byte.
    return '<' + QByteArray(name) + " xmlns=\"" + ns + "\">" + content + "</" + name + '>';
}

QByteArray cabecMsg(const char *name, const char *ns, int cUF, const QString &versaoDados)
{
    // The version is converted with toLatin1 and cUF is written as a decimal number.
    return wsdlElement(name,
                       ns,
                       "<cUF>" + QByteArray::number(cUF) + "</cUF><versaoDados>"
                           + versaoDados.toLatin1() + "</versaoDados>");
}

WsResult<QByteArray> extractSoapPayload(const QByteArray &answer,
                                        const char *ns,
                                        const char *localName)
{
    const QString name = QString::fromLatin1(localName);
    // HTML is detected before parsing, so an error page is reported by its title rather than by a
    // parser message.
    if (answer.trimmed().isEmpty())
        return wsFail(WsError::Code::BadAnswer,
                      u"Resposta vazia do servidor (esperado o elemento %1)."_s.arg(name));
    if (looksLikeHtml(answer)) {
        const QString title = htmlTitle(answer);
        return wsFail(WsError::Code::BadAnswer,
                      u"O servidor respondeu com uma página HTML em vez de uma mensagem SOAP "
                      "(esperado o elemento %1)%2"_s.arg(name,
                                                         title.isEmpty() ? u"."_s
                                                                         : u": "_s + title));
    }
    auto doc = xml::parse(answer, u"A resposta do servidor"_s);
    if (!doc)
        return wsFail(WsError::Code::BadAnswer,
                      u"Resposta do servidor incompleta ou inválida (esperado o elemento %1): %2"_s
                          .arg(name, doc.error()));
    xmlNode *root = xmlDocGetRootElement(doc->get());
    // A fault is reported as SoapFault even if the document also holds the payload.
    if (const QString fault = faultText(root); !fault.isEmpty())
        return wsFail(WsError::Code::SoapFault,
                      u"Falha SOAP retornada pelo servidor: %1"_s.arg(fault));
    if (xmlNode *payload = xml::find(root, ns, localName))
        return xml::serialize(payload);
    // The escaped-text search runs only when the element is not found as markup.
    if (QByteArray fromText = payloadFromText(root, ns, localName); !fromText.isEmpty())
        return fromText;
    return wsFail(WsError::Code::BadAnswer,
                  u"Resposta do servidor sem o elemento %1 (namespace %2)."_s
                      .arg(name, QString::fromLatin1(ns)));
}

QString soapFaultText(const QByteArray &answer)
{
    // Empty, HTML or unparseable answers give empty text rather than an error.
    if (answer.trimmed().isEmpty() || looksLikeHtml(answer))
        return {};
    auto doc = xml::parse(answer, u"A resposta do servidor"_s);
    if (!doc)
        return {};
    return faultText(xmlDocGetRootElement(doc->get()));
}

} // namespace sefaz
