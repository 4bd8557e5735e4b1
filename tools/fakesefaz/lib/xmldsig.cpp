/*
 * Signs and verifies enveloped XML-DSig signatures over one element that carries an Id, using
 * libxml2 for the tree, xmlsec for the signature work and OpenSSL to convert certificates between
 * PEM and DER. Both public functions first go through openTarget. It starts xmlsec once per
 * process, parses the bytes, finds the first element with the given name and registers its Id so
 * that the "#Id" reference can be resolved inside the document. signElement builds a signature
 * template, inserts it as the element's next sibling, signs it with the PEM key and certificate,
 * and then removes line breaks. verifyElement finds that sibling, checks that its single reference
 * points at the Id, compares the KeyInfo certificate with the expected one, and verifies the
 * signature with that certificate's public key.
 */
#include "xmldsig.h"

#include "xmlutil.h"

#include <libxml/tree.h>
#include <mutex>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <xmlsec/base64.h>
#include <xmlsec/crypto.h>
#include <xmlsec/errors.h>
#include <xmlsec/templates.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmlsec.h>
#include <xmlsec/xmltree.h>

using namespace Qt::StringLiterals;

namespace fakesefaz {

namespace {

// A cast with no copy, so the returned pointer lives only as long as `text`.
const xmlChar *xc(const char *text)
{
    return reinterpret_cast<const xmlChar *>(text);
}

// Throws away every xmlsec error report. Callers see failures only through the Result values built
// from return codes.
void quietErrors(const char *, int, const char *, const char *, const char *, int, const char *) {}

// The outcome of the first call is kept in a static, so a failed start is never retried; every
// later call returns false. libxml is started before xmlsec because xmlsec works on libxml trees.
// 1 << 20 sets the line size to 1048576 base64 characters.
bool initXmlSec()
{
    static bool ok = false;
    static std::once_flag once;
    std::call_once(once, [] {
        initXml();
        ok = xmlSecInit() >= 0 && xmlSecCryptoAppInit(nullptr) >= 0 && xmlSecCryptoInit() >= 0;
        // Failures come back as results; xmlsec's own printing would only clutter the output.
        xmlSecErrorsSetCallback(quietErrors);
        // One line per base64 value, as the fiscal documents carry them (0 is refused by xmlsec).
        xmlSecBase64SetDefaultLineSize(1 << 20);
    });
    return ok;
}

// Lets std::unique_ptr free an xmlsec signing context on every return path, including the early
// failure returns.
struct DsigCtxDeleter
{
    void operator()(xmlSecDSigCtx *ctx) const { xmlSecDSigCtxDestroy(ctx); }
};
using DsigCtxPtr = std::unique_ptr<xmlSecDSigCtx, DsigCtxDeleter>;

// Frees whitespace-only text nodes at every depth below `node`. `next` is read before the unlink
// because freeing `child` makes its `next` field unusable. It runs on the template before
// insertion, so the signed SignedInfo holds no indentation text.
void removeBlankText(xmlNode *node)
{
    for (xmlNode *child = node->children; child;) {
        // Taken before a possible xmlFreeNode(child), which would make child->next unreadable.
        xmlNode *next = child->next;
        if (child->type == XML_TEXT_NODE && xmlIsBlankNode(child)) {
            xmlUnlinkNode(child);
            xmlFreeNode(child);
        } else if (child->type == XML_ELEMENT_NODE) {
            removeBlankText(child);
        }
        child = next;
    }
}

// Removes CR and LF from every text node under `node`, at any depth, and leaves other characters
// alone: "AB\r\nCD" becomes "ABCD". Text nodes with no line break are not rewritten.
void stripLineBreaks(xmlNode *node)
{
    for (xmlNode *child = node->children; child; child = child->next) {
        if (child->type == XML_TEXT_NODE) {
            QByteArray text(reinterpret_cast<const char *>(child->content));
            if (text.contains('\n') || text.contains('\r')) {
                text.replace("\r", "").replace("\n", "");
                xmlNodeSetContent(child, xc(text.constData()));
            }
        } else if (child->type == XML_ELEMENT_NODE) {
            stripLineBreaks(child);
        }
    }
}

// The signed element must be referable by its Id.
Result<QString> registerId(xmlDoc *doc, xmlNode *element)
{
    // Only an attribute named exactly "Id" counts; "id" or "ID" make the element unsignable here.
    xmlAttr *attr = xmlHasProp(element, xc("Id"));
    if (!attr)
        return fail(u"Elemento assinado sem atributo Id"_s);
    const QString id = attribute(element, "Id");
    const QByteArray idBytes = id.toUtf8();
    // A document parsed without a DTD normally has no registered IDs, so the first call registers
    // this attribute. If the same attribute is already registered, nothing happens. If another
    // attribute holds the same value, the call fails.
    xmlAttr *existing = xmlGetID(doc, xc(idBytes.constData()));
    if (!existing)
        xmlAddID(nullptr, doc, xc(idBytes.constData()), attr);
    else if (existing != attr)
        return fail(u"Id duplicado no documento: "_s + id);
    return id;
}

// Returns the DER bytes of the first certificate in `pem`, or empty if none can be read. Comparing
// DER bytes means that line wrapping or header text in the PEM has no effect on equality.
QByteArray certPemToDer(const QByteArray &pem)
{
    BIO *bio = BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size()));
    X509 *cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!cert)
        return {};
    unsigned char *der = nullptr;
    const int length = i2d_X509(cert, &der);
    QByteArray result(reinterpret_cast<const char *>(der), length);
    OPENSSL_free(der);
    X509_free(cert);
    return result;
}

// The reverse of certPemToDer. It exists because verifyElement loads the KeyInfo certificate into
// xmlsec as PEM. It returns empty when the DER cannot be parsed.
QByteArray derToPem(const QByteArray &der)
{
    const auto *data = reinterpret_cast<const unsigned char *>(der.constData());
    X509 *cert = d2i_X509(nullptr, &data, der.size());
    if (!cert)
        return {};
    BIO *bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char *bytes = nullptr;
    const long size = BIO_get_mem_data(bio, &bytes);
    QByteArray pem(bytes, size);
    BIO_free(bio);
    X509_free(cert);
    return pem;
}

// The document with its element `elementName` located and that element's Id registered.
struct Target
{
    // Owns the parsed tree. `element` points into it and is valid only while `doc` is alive.
    XmlDocPtr doc;
    xmlNode *element = nullptr;
    QString id;
};

// The steps run in a fixed order: start xmlsec, parse, find, register the Id. The first failure is
// returned. The lookup passes no namespace, so the first element in document order with that local
// name is chosen, whatever its namespace. The failure message is `missing` followed by the element
// name.
Result<Target> openTarget(const QByteArray &xml, const char *elementName, const QString &missing)
{
    if (!initXmlSec())
        return fail(u"xmlsec não pôde ser iniciado"_s);
    auto doc = parseXml(xml);
    if (!doc)
        return fail(doc.error());
    xmlNode *element = findDescendant(xmlDocGetRootElement(doc->get()), elementName);
    if (!element)
        return fail(missing + QString::fromLatin1(elementName));
    auto id = registerId(doc->get(), element);
    if (!id)
        return fail(id.error());
    return Target{std::move(*doc), element, *id};
}

} // namespace

Result<QByteArray> signElement(const QByteArray &xml,
                               const char *elementName,
                               const QByteArray &keyPem,
                               const QByteArray &certPem)
{
    auto target = openTarget(xml, elementName, u"Elemento a assinar não encontrado: "_s);
    if (!target)
        return fail(target.error());
    xmlDoc *doc = target->doc.get();

    // The template uses inclusive C14N for SignedInfo and RSA-SHA1 for the signature value, and
    // gives the Signature element no Id.
    xmlNode *signature = xmlSecTmplSignatureCreate(doc,
                                                   xmlSecTransformInclC14NId,
                                                   xmlSecTransformRsaSha1Id,
                                                   nullptr);
    // An Id of "NFe123" gives the URI "#NFe123". This URI is the same-document reference that
    // openTarget's registration makes resolvable.
    const QByteArray uri = "#" + target->id.toUtf8();
    xmlNode *reference = xmlSecTmplSignatureAddReference(signature,
                                                         xmlSecTransformSha1Id,
                                                         nullptr,
                                                         xc(uri.constData()),
                                                         nullptr);
    // Enveloped comes first, so the Signature, which sits inside the signed element's parent, is
    // cut out before canonicalisation and digesting.
    xmlSecTmplReferenceAddTransform(reference, xmlSecTransformEnvelopedId);
    xmlSecTmplReferenceAddTransform(reference, xmlSecTransformInclC14NId);
    // KeyInfo gets one X509Data with an empty X509Certificate slot, which xmlsec fills from the
    // certificate attached to the key during signing.
    xmlNode *keyInfo = xmlSecTmplSignatureEnsureKeyInfo(signature, nullptr);
    xmlNode *x509 = xmlSecTmplKeyInfoAddX509Data(keyInfo);
    xmlSecTmplX509DataAddCertificate(x509);
    removeBlankText(signature);
    // The template must be in the document before signing, because the reference and the
    // transforms are resolved against the tree it belongs to.
    xmlAddNextSibling(target->element, signature);

    DsigCtxPtr ctx(xmlSecDSigCtxCreate(nullptr));
    // Only "#..." references inside this document are followed; file and network URIs are refused.
    ctx->enabledReferenceUris = xmlSecTransformUriTypeSameDocument;
    ctx->signKey = xmlSecCryptoAppKeyLoadMemory(reinterpret_cast<const xmlSecByte *>(
                                                    keyPem.constData()),
                                                static_cast<xmlSecSize>(keyPem.size()),
                                                xmlSecKeyDataFormatPem,
                                                nullptr,
                                                nullptr,
                                                nullptr);
    // Both parts are needed: without the certificate on the key, xmlsec would have nothing to
    // write into X509Certificate.
    if (!ctx->signKey
        || xmlSecCryptoAppKeyCertLoadMemory(ctx->signKey,
                                            reinterpret_cast<const xmlSecByte *>(
                                                certPem.constData()),
                                            static_cast<xmlSecSize>(certPem.size()),
                                            xmlSecKeyDataFormatPem)
               < 0)
        return fail(u"Chave ou certificado de assinatura ilegível"_s);
    // Fills the digest, the signature value and the certificate slot of the template in place.
    if (xmlSecDSigCtxSign(ctx.get(), signature) < 0)
        return fail(u"Falha ao assinar o elemento "_s + QString::fromLatin1(elementName));
    // Runs only after signing. The text in SignedInfo was already fixed when the digest was taken,
    // so only the base64 values can still change here.
    stripLineBreaks(signature);
    // Only the root element is written, so the result carries no XML declaration.
    return serialise(doc);
}

Result<SignatureCheck> verifyElement(const QByteArray &xml,
                                     const char *elementName,
                                     const QByteArray &expectedCertPem)
{
    auto target = openTarget(xml, elementName, u"Elemento assinado não encontrado: "_s);
    if (!target)
        return fail(target.error());
    const QString &id = target->id;
    // The signature must be the first element sibling after the signed element. Text and comment
    // siblings between them are skipped.
    xmlNode *signature = target->element->next;
    while (signature && signature->type != XML_ELEMENT_NODE)
        signature = signature->next;
    if (!signature || localName(signature) != u"Signature"_s
        || namespaceOf(signature) != QString::fromLatin1(NS_DSIG))
        return fail(u"Assinatura ausente após "_s + QString::fromLatin1(elementName));
    xmlNode *reference = findDescendant(signature, "Reference", NS_DSIG);
    // The first Reference anywhere under the signature must be exactly "#" plus the Id registered
    // in openTarget.
    if (attribute(reference, "URI") != u'#' + id)
        return fail(u"A assinatura não referencia o elemento "_s + id);
    // Counts only direct Reference children of SignedInfo. Zero or two or more references are
    // refused before any cryptographic work.
    if (countChildElements(firstChildElement(signature, "SignedInfo", NS_DSIG), "Reference", NS_DSIG)
        != 1)
        return fail(u"A assinatura deve ter uma única referência"_s);

    const QString certText = nodeText(findDescendant(signature, "X509Certificate", NS_DSIG));
    SignatureCheck check;
    // The first X509Certificate under the signature is decoded from base64. A missing node gives
    // empty text, and so an empty certificate.
    check.certDer = QByteArray::fromBase64(certText.toLatin1());
    if (check.certDer.isEmpty())
        return fail(u"Certificado ausente em KeyInfo"_s);
    // Skipped when no expected certificate is given; then any certificate whose key verifies the
    // signature is accepted.
    if (!expectedCertPem.isEmpty() && certPemToDer(expectedCertPem) != check.certDer)
        return fail(u"O certificado da assinatura difere do certificado de transmissão"_s);
    // xmlsec takes the public key from this PEM, so verification checks the signature against the
    // certificate the document itself carries.
    const QByteArray signerPem = derToPem(check.certDer);
    if (signerPem.isEmpty())
        return fail(u"Certificado de KeyInfo ilegível"_s);

    DsigCtxPtr ctx(xmlSecDSigCtxCreate(nullptr));
    ctx->enabledReferenceUris = xmlSecTransformUriTypeSameDocument;
    ctx->signKey = xmlSecCryptoAppKeyLoadMemory(reinterpret_cast<const xmlSecByte *>(
                                                    signerPem.constData()),
                                                static_cast<xmlSecSize>(signerPem.size()),
                                                xmlSecKeyDataFormatCertPem,
                                                nullptr,
                                                nullptr,
                                                nullptr);
    if (!ctx->signKey)
        return fail(u"Chave pública do certificado ilegível"_s);
    // A negative result means the signature could not be processed at all. A mismatch in digest or
    // value shows up only in `status`, which is checked next.
    if (xmlSecDSigCtxVerify(ctx.get(), signature) < 0)
        return fail(u"Assinatura não pôde ser processada"_s);
    if (ctx->status != xmlSecDSigStatusSucceeded)
        return fail(u"Assinatura difere do calculado"_s);
    // Only the KeyInfo certificate is returned; the caller decides what to do with it.
    return check;
}

} // namespace fakesefaz
