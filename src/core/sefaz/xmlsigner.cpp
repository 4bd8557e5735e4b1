/*
 * Produces and checks XML-DSig enveloped signatures with xmlsec on top of libxml2. Both entry
 * points first call initXmlSec, which sets up the libraries once per process and installs
 * collectXmlSecError. xmlsec errors are kept per thread in t_lastXmlSecError, which is cleared
 * before each operation and read once through lastError. signEnveloped parses the input, registers
 * the target Id, builds and cleans a signature template beside the element, loads key and
 * certificate from PEM, signs, removes line breaks from the base64 values and dumps the root.
 * verifyEnveloped finds the Signature whose single Reference points at the Id and checks it with a
 * given or embedded certificate.
 */
#include "sefaz/xmlsigner.h"

#include "sefaz/xmlutil.h"

#include <libxml/valid.h>
#include <mutex>
#include <xmlsec/base64.h>
#include <xmlsec/crypto.h>
#include <xmlsec/errors.h>
#include <xmlsec/templates.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmlsec.h>
#include <xmlsec/xmltree.h>

using namespace Qt::StringLiterals;

namespace sefaz {

namespace {

constexpr char DSIG_NS[] = "http://www.w3.org/2000/09/xmldsig#";

// Kept per thread so that two threads signing at once do not mix their messages. It holds only the
// first message reported since the last clear.
thread_local QString t_lastXmlSecError;

void collectXmlSecError(const char *file,
                        int line,
                        const char *func,
                        const char *errorObject,
                        const char *errorSubject,
                        int reason,
                        const char *msg)
{
    Q_UNUSED(file);
    Q_UNUSED(line);
    Q_UNUSED(func);
    Q_UNUSED(errorObject);
    QString text;
    // Turns the numeric reason into xmlsec's text by scanning its error table. If the reason is
    // not in the table, the text starts empty and only the subject and message are appended.
    for (xmlSecSize i = 0; i < XMLSEC_ERRORS_MAX_NUMBER; ++i) {
        if (xmlSecErrorsGetCode(i) == reason) {
            text = QString::fromUtf8(xmlSecErrorsGetMsg(i));
            break;
        }
    }
    if (errorSubject)
        text += u" ("_s + QString::fromUtf8(errorSubject) + u')';
    if (msg && *msg)
        text += u": "_s + QString::fromUtf8(msg);
    // The innermost failure is reported first; keep it, it names the cause.
    if (t_lastXmlSecError.isEmpty())
        t_lastXmlSecError = text.trimmed();
}

Result<> initXmlSec()
{
    static std::once_flag once;
    static QString initError;
    // The setup runs once per process. A failure is stored in initError, and every later call
    // returns that same error without retrying.
    std::call_once(once, [] {
        xmlInitParser();
        if (xmlSecInit() < 0) {
            initError = u"falha ao iniciar a biblioteca xmlsec."_s;
            return;
        }
        // xmlSecCheckVersion returns 1 only when the loaded library matches the headers the code
        // was built against.
        if (xmlSecCheckVersion() != 1) {
            initError = u"versão incompatível da biblioteca xmlsec."_s;
            return;
        }
        if (xmlSecCryptoAppInit(nullptr) < 0 || xmlSecCryptoInit() < 0) {
            initError = u"falha ao iniciar o suporte criptográfico da xmlsec."_s;
            return;
        }
        // The services reject line breaks inside the base64 values.
        xmlSecBase64SetDefaultLineSize(1 << 20);
        // The error callback is installed only after every step above has succeeded.
        xmlSecErrorsSetCallback(collectXmlSecError);
    });
    if (!initError.isEmpty())
        return fail(initError);
    return {};
}

// libxml2 and xmlsec take unsigned char strings. This casts a plain C string without copying it.
const xmlChar *xc(const char *text)
{
    return reinterpret_cast<const xmlChar *>(text);
}

struct KeyDeleter
{
    void operator()(xmlSecKey *key) const { xmlSecKeyDestroy(key); }
};
struct DSigCtxDeleter
{
    void operator()(xmlSecDSigCtx *ctx) const { xmlSecDSigCtxDestroy(ctx); }
};

// Reads and clears the stored error, so one failure's message cannot appear in the next. Returns
// `fallback` when xmlsec reported nothing.
QString lastError(const QString &fallback)
{
    const QString text = t_lastXmlSecError;
    t_lastXmlSecError.clear();
    return text.isEmpty() ? fallback : text;
}

// The element whose Id attribute is `id`, with the attribute registered as an XML ID so that the
// reference "#id" resolves to it.
Result<xmlNode *> elementWithId(xmlDoc *doc, const QString &id)
{
    const QByteArray idBytes = id.toUtf8();
    // Depth-first search with an explicit stack. Children are pushed last to first, so the first
    // child is popped next and elements are visited in document order; the first match wins.
    QList<xmlNode *> stack{xmlDocGetRootElement(doc)};
    xmlNode *found = nullptr;
    while (!stack.isEmpty() && !found) {
        xmlNode *node = stack.takeLast();
        if (xml::attribute(node, "Id") == id) {
            found = node;
            break;
        }
        for (xmlNode *c = node->last; c; c = c->prev) {
            if (c->type == XML_ELEMENT_NODE)
                stack.append(c);
        }
    }
    if (!found)
        return fail(u"Elemento com Id=\"%1\" não encontrado no XML."_s.arg(id));
    xmlAttr *attr = xmlHasProp(found, xc("Id"));
    // No DTD declares the Id attribute, so libxml2 does not know it as an ID, and without xmlAddID
    // the reference "#id" would not resolve. An existing registration for the same value is left
    // as it is.
    if (!xmlGetID(doc, xc(idBytes.constData())))
        xmlAddID(nullptr, doc, xc(idBytes.constData()), attr);
    return found;
}

void removeBlankText(xmlNode *node)
{
    // Recursively deletes whitespace-only text nodes. `next` is read before a node is unlinked and
    // freed, so the walk can go on past it.
    xmlNode *cur = node->children;
    while (cur) {
        xmlNode *next = cur->next;
        if (cur->type == XML_TEXT_NODE && xmlIsBlankNode(cur)) {
            xmlUnlinkNode(cur);
            xmlFreeNode(cur);
        } else if (cur->type == XML_ELEMENT_NODE) {
            removeBlankText(cur);
        }
        cur = next;
    }
}

void stripLineBreaks(xmlNode *signature, const char *name)
{
    // Each named element gets its trimmed text back with CR and LF removed, so the base64 value
    // sits on one line.
    for (xmlNode *node : xml::findAll(signature, DSIG_NS, name)) {
        QByteArray text = xml::text(node).toUtf8();
        text.replace("\r", "").replace("\n", "");
        xmlNodeSetContent(node, xc(text.constData()));
    }
}

// The signed document as it is. Not xml::serialize: its copy reconciles the namespaces and moves
// the Signature's own default namespace declaration onto the root under a prefix, which changes
// the signed bytes.
QByteArray dumpRoot(xmlDoc *doc)
{
    xmlBuffer *buffer = xmlBufferCreate();
    // Writes only the root element with formatting off, so there is no XML declaration and no
    // added indentation.
    xmlNodeDump(buffer, doc, xmlDocGetRootElement(doc), 0, 0);
    const QByteArray result(reinterpret_cast<const char *>(xmlBufferContent(buffer)),
                            xmlBufferLength(buffer));
    xmlBufferFree(buffer);
    return result;
}

} // namespace

Result<QByteArray> signEnveloped(const QByteArray &xml,
                                 const QString &id,
                                 const companies::Certificate &certificate)
{
    // Signing needs the private key PEM. The certificate PEM is checked later, when it is loaded
    // onto the key.
    if (certificate.isNull() || certificate.keyPem.isEmpty())
        return fail(u"Erro ao assinar o XML: certificado digital não carregado."_s);
    if (auto ready = initXmlSec(); !ready)
        return fail(u"Erro ao assinar o XML: "_s + ready.error());
    // Clears any message left on this thread by an earlier call.
    t_lastXmlSecError.clear();

    auto doc = xml::parse(xml, u"O XML a assinar"_s);
    if (!doc)
        return fail(u"Erro ao assinar o XML: "_s + doc.error());
    const auto element = elementWithId(doc->get(), id);
    if (!element)
        return fail(u"Erro ao assinar o XML: "_s + element.error());

    // Template with inclusive C14N for SignedInfo and RSA-SHA1. The null id argument leaves the
    // Signature without an Id attribute.
    xmlNode *signature = xmlSecTmplSignatureCreate(doc->get(),
                                                   xmlSecTransformInclC14NId,
                                                   xmlSecTransformRsaSha1Id,
                                                   nullptr);
    if (!signature)
        return fail(u"Erro ao assinar o XML: não foi possível criar o modelo da assinatura."_s);
    // The Signature becomes the next sibling of the signed element, inside the same parent. If
    // linking fails, the node is not in the tree and is freed here; once linked, the document owns
    // it.
    if (!xmlAddNextSibling(*element, signature)) {
        xmlFreeNode(signature);
        return fail(u"Erro ao assinar o XML: não foi possível posicionar a assinatura."_s);
    }
    const QByteArray uri = "#" + id.toUtf8();
    xmlNode *reference = xmlSecTmplSignatureAddReference(signature,
                                                         xmlSecTransformSha1Id,
                                                         nullptr,
                                                         xc(uri.constData()),
                                                         nullptr);
    // Order matters: the enveloped-signature transform first drops the Signature from the
    // referenced content, then C14N canonicalises what remains.
    if (!reference || !xmlSecTmplReferenceAddTransform(reference, xmlSecTransformEnvelopedId)
        || !xmlSecTmplReferenceAddTransform(reference, xmlSecTransformInclC14NId))
        return fail(u"Erro ao assinar o XML: não foi possível criar a referência."_s);
    // KeyInfo gets an X509Data with one empty X509Certificate slot, which xmlsec fills from the
    // key's certificate when signing.
    xmlNode *keyInfo = xmlSecTmplSignatureEnsureKeyInfo(signature, nullptr);
    xmlNode *x509Data = keyInfo ? xmlSecTmplKeyInfoAddX509Data(keyInfo) : nullptr;
    if (!x509Data || !xmlSecTmplX509DataAddCertificate(x509Data))
        return fail(u"Erro ao assinar o XML: não foi possível criar o KeyInfo."_s);
    // The template's indentation would be signed as part of SignedInfo; the services want none.
    removeBlankText(signature);

    // Loads the private key from PEM with no password and no callback, so an encrypted key fails
    // here with whatever reason xmlsec reported.
    std::unique_ptr<xmlSecKey, KeyDeleter> key(
        xmlSecCryptoAppKeyLoadMemory(reinterpret_cast<const xmlSecByte *>(
                                         certificate.keyPem.constData()),
                                     static_cast<xmlSecSize>(certificate.keyPem.size()),
                                     xmlSecKeyDataFormatPem,
                                     nullptr,
                                     nullptr,
                                     nullptr));
    if (!key)
        return fail(u"Erro ao assinar o XML: chave privada do certificado inválida (%1)."_s.arg(
            lastError(u"formato não reconhecido"_s)));
    // Attaches the certificate to the loaded key; this is the certificate that goes into KeyInfo.
    if (xmlSecCryptoAppKeyCertLoadMemory(key.get(),
                                         reinterpret_cast<const xmlSecByte *>(
                                             certificate.certPem.constData()),
                                         static_cast<xmlSecSize>(certificate.certPem.size()),
                                         xmlSecKeyDataFormatPem)
        < 0)
        return fail(u"Erro ao assinar o XML: certificado inválido (%1)."_s.arg(
            lastError(u"formato não reconhecido"_s)));

    std::unique_ptr<xmlSecDSigCtx, DSigCtxDeleter> ctx(xmlSecDSigCtxCreate(nullptr));
    if (!ctx)
        return fail(u"Erro ao assinar o XML: sem memória para o contexto de assinatura."_s);
    // The context takes ownership of the key and destroys it along with itself, hence release()
    // rather than get().
    ctx->signKey = key.release();
    // Only same-document references such as "#id" are followed.
    ctx->enabledReferenceUris = xmlSecTransformUriTypeSameDocument;
    if (xmlSecDSigCtxSign(ctx.get(), signature) < 0)
        return fail(u"Erro ao assinar o XML: %1"_s.arg(lastError(u"falha na assinatura"_s)));

    // These steps run after signing, once xmlsec has written the three values.
    stripLineBreaks(signature, "DigestValue");
    stripLineBreaks(signature, "SignatureValue");
    stripLineBreaks(signature, "X509Certificate");
    return dumpRoot(doc->get());
}

Result<> verifyEnveloped(const QByteArray &xml, const QString &id, const QByteArray &certificatePem)
{
    if (auto ready = initXmlSec(); !ready)
        return fail(u"Erro ao verificar a assinatura: "_s + ready.error());
    t_lastXmlSecError.clear();

    auto doc = xml::parse(xml, u"O XML assinado"_s);
    if (!doc)
        return fail(u"Erro ao verificar a assinatura: "_s + doc.error());
    if (const auto element = elementWithId(doc->get(), id); !element)
        return fail(u"Erro ao verificar a assinatura: "_s + element.error());

    const QString uri = u'#' + id;
    xmlNode *signature = nullptr;
    // Picks the first Signature whose SignedInfo has exactly one Reference with URI "#id".
    // Signatures over other elements in the same document are skipped.
    const auto signatures = xml::findAll(xmlDocGetRootElement(doc->get()), DSIG_NS, "Signature");
    for (xmlNode *candidate : signatures) {
        const auto references = xml::findAll(xml::child(candidate, "SignedInfo"),
                                             DSIG_NS,
                                             "Reference");
        if (references.size() == 1 && xml::attribute(references.first(), "URI") == uri) {
            signature = candidate;
            break;
        }
    }
    if (!signature)
        return fail(u"Assinatura que referencia Id=\"%1\" não encontrada."_s.arg(id));

    std::unique_ptr<xmlSecKey, KeyDeleter> key;
    // With a certificate given, the key is that certificate's public key, so only a signature made
    // with its private key passes.
    if (!certificatePem.isEmpty()) {
        key.reset(xmlSecCryptoAppKeyLoadMemory(reinterpret_cast<const xmlSecByte *>(
                                                   certificatePem.constData()),
                                               static_cast<xmlSecSize>(certificatePem.size()),
                                               xmlSecKeyDataFormatCertPem,
                                               nullptr,
                                               nullptr,
                                               nullptr));
    } else {
        // Otherwise the first X509Certificate in the chosen Signature is decoded from base64 to
        // DER. A missing element gives empty text and so the "no certificate" error.
        const QByteArray der = QByteArray::fromBase64(
            xml::text(xml::find(signature, DSIG_NS, "X509Certificate")).toLatin1());
        if (der.isEmpty())
            return fail(u"Assinatura sem certificado (X509Certificate) para verificar."_s);
        key.reset(xmlSecCryptoAppKeyLoadMemory(reinterpret_cast<const xmlSecByte *>(der.constData()),
                                               static_cast<xmlSecSize>(der.size()),
                                               xmlSecKeyDataFormatCertDer,
                                               nullptr,
                                               nullptr,
                                               nullptr));
    }
    if (!key)
        return fail(u"Erro ao verificar a assinatura: certificado inválido (%1)."_s.arg(
            lastError(u"formato não reconhecido"_s)));

    std::unique_ptr<xmlSecDSigCtx, DSigCtxDeleter> ctx(xmlSecDSigCtxCreate(nullptr));
    if (!ctx)
        return fail(u"Erro ao verificar a assinatura: sem memória."_s);
    // As in signing, the context now owns the key.
    ctx->signKey = key.release();
    ctx->enabledReferenceUris = xmlSecTransformUriTypeSameDocument;
    // A negative return means processing failed. A completed run can still find a mismatch, which
    // shows only in ctx->status, so both checks are needed.
    if (xmlSecDSigCtxVerify(ctx.get(), signature) < 0)
        return fail(
            u"Erro ao verificar a assinatura: %1"_s.arg(lastError(u"falha na verificação"_s)));
    if (ctx->status != xmlSecDSigStatusSucceeded)
        return fail(u"Assinatura inválida: o conteúdo assinado ou a assinatura foram alterados, "
                    "ou a assinatura não foi feita com este certificado."_s);
    return {};
}

} // namespace sefaz
