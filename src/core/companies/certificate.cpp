/*
 * Opens PKCS#12 bytes with OpenSSL and turns the leaf certificate, its key and its chain into PEM
 * text and Qt values. loadPkcs12 loads the providers, parses the file, then reads the serial,
 * names, validity and PEMs through small helpers. Every OpenSSL object is held by a unique_ptr
 * with its matching free function, so each return path releases it. Errors are read from OpenSSL's
 * error queue, which is cleared before parsing so the reported cause belongs to this call.
 * normalizeSerial and NomeCertificado are plain string helpers.
 */
#include "companies/certificate.h"

#include <memory>
#include <mutex>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

using namespace Qt::StringLiterals;

namespace companies {

namespace {

// Adapts an OpenSSL free function to a unique_ptr deleter type.
template<typename T, void (*F)(T *)>
struct Deleter
{
    void operator()(T *p) const { F(p); }
};
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using P12Ptr = std::unique_ptr<PKCS12, Deleter<PKCS12, PKCS12_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;

// Frees every certificate in the stack as well as the stack itself.
void freeChain(STACK_OF(X509) * chain)
{
    sk_X509_pop_free(chain, X509_free);
}
using ChainPtr = std::unique_ptr<STACK_OF(X509), Deleter<STACK_OF(X509), freeChain>>;

// Takes the earliest queued error and clears the rest. An empty queue gives "erro desconhecido".
QString opensslError()
{
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return u"erro desconhecido"_s;
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    return QString::fromLatin1(buffer);
}

// The data pointer points into the BIO's buffer. The QByteArray constructor copies it, so the
// result outlives the BIO its caller frees.
QByteArray bioBytes(BIO *bio)
{
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return QByteArray(data, static_cast<qsizetype>(size));
}

QByteArray toPem(X509 *cert)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(bio.get(), cert);
    return bioBytes(bio.get());
}

// tm_year counts from 1900 and tm_mon from 0, hence the +1900 and +1. A time that cannot be
// converted gives a null QDateTime.
QDateTime asnTime(const ASN1_TIME *time)
{
    struct tm parsed = {};
    if (ASN1_TIME_to_tm(time, &parsed) != 1)
        return {};
    return QDateTime(QDate(parsed.tm_year + 1900, parsed.tm_mon + 1, parsed.tm_mday),
                     QTime(parsed.tm_hour, parsed.tm_min, parsed.tm_sec),
                     Qt::UTC);
}

// RFC 2253 flags minus ASN1_STRFLGS_ESC_MSB, so non-ASCII characters come out as UTF-8 bytes
// rather than escapes, and they are read back with fromUtf8.
QString nameText(const X509_NAME *name)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    return QString::fromUtf8(bioBytes(bio.get()));
}

// Only the first CN entry is used. ASN1_STRING_to_UTF8 converts it whatever its ASN.1 string type,
// and its buffer is freed after the copy into QString.
QString commonNameOf(const X509_NAME *name)
{
    const int index = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
    if (index < 0)
        return {};
    const ASN1_STRING *data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
    unsigned char *utf8 = nullptr;
    const int length = ASN1_STRING_to_UTF8(&utf8, data);
    if (length < 0)
        return {};
    const QString result = QString::fromUtf8(reinterpret_cast<const char *>(utf8), length);
    OPENSSL_free(utf8);
    return result;
}

} // namespace

// std::call_once loads them once per process even from several threads. Once a provider is loaded
// by hand the default one is no longer loaded implicitly, so "default" is loaded too, to keep
// ordinary algorithms available.
void loadLegacyCryptoProviders()
{
    static std::once_flag once;
    std::call_once(once, [] {
        OSSL_PROVIDER_load(nullptr, "legacy");
        OSSL_PROVIDER_load(nullptr, "default");
    });
}

Result<Certificate> loadPkcs12(const QByteArray &pfx, const QString &password)
{
    loadLegacyCryptoProviders();
    ERR_clear_error();
    // A read-only memory BIO over pfx's bytes, and pfx outlives it.
    BioPtr in(BIO_new_mem_buf(pfx.constData(), static_cast<int>(pfx.size())));
    P12Ptr p12(d2i_PKCS12_bio(in.get(), nullptr));
    if (!p12)
        return fail(u"Arquivo de certificado inválido (não é PKCS#12): "_s + opensslError());

    const QByteArray pass = password.toUtf8();
    EVP_PKEY *rawKey = nullptr;
    X509 *rawCert = nullptr;
    STACK_OF(X509) *rawChain = nullptr;
    // OpenSSL reports a wrong password as a MAC verification failure, which is turned into its own
    // message.
    if (PKCS12_parse(p12.get(), pass.constData(), &rawKey, &rawCert, &rawChain) != 1) {
        const QString cause = opensslError();
        if (cause.contains(u"mac verify failure"_s, Qt::CaseInsensitive))
            return fail(u"Senha do certificado incorreta."_s);
        return fail(u"Não foi possível abrir o certificado: "_s + cause);
    }
    // Ownership is taken right after parsing, so every later return frees the key, certificate and
    // chain.
    KeyPtr key(rawKey);
    X509Ptr cert(rawCert);
    ChainPtr chain(rawChain);
    if (!cert || !key)
        return fail(u"O arquivo PKCS#12 não contém certificado e chave privada."_s);

    Certificate result;
    // The serial goes through a BIGNUM to hex and is upper-cased. A negative serial comes out with
    // a leading '-'.
    BIGNUM *serial = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert.get()), nullptr);
    char *hex = BN_bn2hex(serial);
    result.serial = QString::fromLatin1(hex).toUpper();
    OPENSSL_free(hex);
    BN_free(serial);
    result.subject = nameText(X509_get_subject_name(cert.get()));
    result.issuer = nameText(X509_get_issuer_name(cert.get()));
    result.displayName = commonNameOf(X509_get_subject_name(cert.get()));
    result.notBefore = asnTime(X509_get0_notBefore(cert.get()));
    result.notAfter = asnTime(X509_get0_notAfter(cert.get()));
    result.certPem = toPem(cert.get());
    {
        BioPtr bio(BIO_new(BIO_s_mem()));
        // No cipher and no password are given, so the key is written unencrypted.
        PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
        result.keyPem = bioBytes(bio.get());
    }
    // The chain pointer can be null when the file holds no extra certificates. The PEM blocks are
    // concatenated in stack order.
    for (int i = 0; chain && i < sk_X509_num(chain.get()); ++i)
        result.chainPem += toPem(sk_X509_value(chain.get(), i));
    return result;
}

// "00 1a:2b" gives "1A2B". All zeros leave a single "0", because the loop stops at one character.
QString normalizeSerial(const QString &serial)
{
    QString cleaned;
    for (const QChar c : serial) {
        if (!c.isSpace() && c != u':')
            cleaned += c.toUpper();
    }
    while (cleaned.size() > 1 && cleaned.startsWith(u'0'))
        cleaned.remove(0, 1);
    return cleaned;
}

// The "CN=" match is case-sensitive. "CN=EMPRESA LTDA:123,O=X" gives "EMPRESA LTDA:123".
QString NomeCertificado(const QString &subject)
{
    const qsizetype start = subject.indexOf(u"CN="_s);
    if (start < 0)
        return {};
    QString name = subject.mid(start + 3);
    const qsizetype comma = name.indexOf(u',');
    if (comma >= 0)
        name.truncate(comma);
    return name;
}

} // namespace companies
