/*
 * Creates and stores a throw-away RSA certificate authority with OpenSSL and issues certificates
 * from it. TestPki::open either reloads the CA and server PEM files from the folder or generates a
 * new self-signed CA and a localhost server certificate and writes all four files. The issue
 * methods parse the CA back from the in-memory PEM on each call, sign an e-CNPJ-shaped
 * certificate, and write it as PKCS#12 beside a password file. OpenSSL objects are held in
 * unique_ptrs with their matching free functions, and keys come from a per-process cache that
 * every TestPki shares.
 */
#include "pki.h"

#include "common/atomicfile.h"
#include "companies/certificate.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <memory>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

using namespace Qt::StringLiterals;

namespace fakesefaz {

namespace {

// Lets std::unique_ptr release an OpenSSL object through the free function given as a template
// argument, so every early return frees what was allocated.
template<typename T, void (*F)(T *)>
struct Deleter
{
    void operator()(T *p) const { F(p); }
};
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using P12Ptr = std::unique_ptr<PKCS12, Deleter<PKCS12, PKCS12_free>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;

// Formats the oldest queued OpenSSL error after `what`, then empties the queue so a later failure
// does not report it; with an empty queue the text reads "unknown error".
QString sslError(const QString &what)
{
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    char buffer[256] = "unknown error";
    if (code)
        ERR_error_string_n(code, buffer, sizeof buffer);
    return what + u": "_s + QString::fromLatin1(buffer);
}

// Copies the memory BIO's contents; the pointer from BIO_get_mem_data belongs to the BIO, so the
// copy has to be made before the BIO is freed.
QByteArray bioBytes(BIO *bio)
{
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return QByteArray(data, static_cast<qsizetype>(size));
}

// Key generation dominates the cost of a PKI; one key per role per process is plenty for tests.
KeyPtr cachedKey(const QString &role)
{
    // The hash holds one reference to each key for the life of the process, and the mutex
    // serialises lookup and generation, so two threads asking for one role get the same key.
    static QMutex mutex;
    static QHash<QString, EVP_PKEY *> keys;
    QMutexLocker lock(&mutex);
    EVP_PKEY *key = keys.value(role);
    if (!key) {
        key = EVP_RSA_gen(2048);
        // A failed generation caches nothing, so the next call for this role tries again.
        if (!key)
            return nullptr;
        keys.insert(role, key);
    }
    // The caller's KeyPtr drops this extra reference when it is destroyed, while the cached
    // reference stays.
    EVP_PKEY_up_ref(key);
    return KeyPtr(key);
}

QByteArray keyToPem(EVP_PKEY *key)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    return bioBytes(bio.get());
}

QByteArray certToPem(X509 *cert)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(bio.get(), cert);
    return bioBytes(bio.get());
}

// Returns null when the bytes hold no readable key, and certFromPem does the same for
// certificates; open and issueBranchCertificate use this to detect an unreadable PKI.
KeyPtr keyFromPem(const QByteArray &pem)
{
    BioPtr bio(BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size())));
    return KeyPtr(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
}

X509Ptr certFromPem(const QByteArray &pem)
{
    BioPtr bio(BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size())));
    return X509Ptr(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

// Appends the attribute as a new RDN at the end of the name, so call order is the order in the
// encoded subject.
void addNameEntry(X509_NAME *name, const char *field, const QString &value)
{
    const QByteArray utf8 = value.toUtf8();
    X509_NAME_add_entry_by_txt(name,
                               field,
                               MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char *>(utf8.constData()),
                               static_cast<int>(utf8.size()),
                               -1,
                               0);
}

// Builds an extension from an OpenSSL config-style string such as "critical,CA:TRUE". The context
// names both issuer and subject so "hash" can be computed from the subject's public key and
// "keyid" can be copied from the issuer.
bool addExtension(X509 *cert, X509 *issuer, int nid, const QByteArray &value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    ExtPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.constData()));
    return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

struct CertRequest
{
    QString commonName;
    QList<std::pair<const char *, QString>> extraNames;
    QDateTime notBefore;
    QDateTime notAfter;
    QList<std::pair<int, QByteArray>> extensions;
};

quint64 nextSerial()
{
    // With a clock of 1000 ms and the counter at 5, the serial is 1000 × 4096 + 5 = 4096005; only
    // the counter's low 12 bits count, so it wraps every 4096 calls.
    static std::atomic<quint64> counter{0};
    // Unique within a CA's life: time-based high bits plus a process counter.
    return (static_cast<quint64>(QDateTime::currentMSecsSinceEpoch()) << 12) + (counter++ & 0xfff);
}

// Builds an X.509 v3 certificate (version value 2) signed by issuerKey with SHA-256. A null
// issuerCert makes it self-signed: the issuer name and the extension context are the certificate's
// own. The subject reads C=BR, O=ICP-Brasil, the extra names, then CN.
Result<X509Ptr> makeCertificate(const CertRequest &request,
                                EVP_PKEY *subjectKey,
                                X509 *issuerCert,
                                EVP_PKEY *issuerKey)
{
    X509Ptr cert(X509_new());
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set_uint64(X509_get_serialNumber(cert.get()), nextSerial());
    ASN1_TIME_set(X509_getm_notBefore(cert.get()), request.notBefore.toSecsSinceEpoch());
    ASN1_TIME_set(X509_getm_notAfter(cert.get()), request.notAfter.toSecsSinceEpoch());
    X509_NAME *name = X509_get_subject_name(cert.get());
    addNameEntry(name, "C", u"BR"_s);
    addNameEntry(name, "O", u"ICP-Brasil"_s);
    for (const auto &[field, value] : request.extraNames)
        addNameEntry(name, field, value);
    addNameEntry(name, "CN", request.commonName);
    X509_set_issuer_name(cert.get(), issuerCert ? X509_get_subject_name(issuerCert) : name);
    // The public key is set before the extensions because a "hash" subject key identifier is
    // computed from it.
    X509_set_pubkey(cert.get(), subjectKey);
    X509 *issuerForExt = issuerCert ? issuerCert : cert.get();
    for (const auto &[nid, value] : request.extensions) {
        if (!addExtension(cert.get(), issuerForExt, nid, value))
            return fail(sslError(u"Extensão de certificado recusada ("_s
                                 + QString::fromLatin1(value) + u")"_s));
    }
    // Signing comes last because it covers every field set above.
    if (X509_sign(cert.get(), issuerKey, EVP_sha256()) == 0)
        return fail(sslError(u"Falha ao assinar o certificado"_s));
    return cert;
}

Result<> writeSecret(const QString &path, const QByteArray &bytes)
{
    if (auto written = common::writeFileAtomic(path, bytes); !written)
        return written;
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return {};
}

// 16 characters from QRandomGenerator::system() over a 56-symbol alphabet without I, O, l, o, 0
// and 1.
QString randomPassword()
{
    static const QString alphabet = u"ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnpqrstuvwxyz23456789"_s;
    QString password;
    for (int i = 0; i < 16; ++i)
        password += alphabet.at(QRandomGenerator::system()->bounded(alphabet.size()));
    return password;
}

// Returns DER PKCS#12 bytes holding key, certificate and CA. The legacy form uses 2000 iterations;
// the modern form passes zeros so OpenSSL picks its default algorithms and counts.
Result<QByteArray> exportPkcs12(EVP_PKEY *key,
                                X509 *cert,
                                X509 *ca,
                                const QString &friendlyName,
                                const QString &password,
                                bool legacy)
{
    // Runs before PKCS12_create; in OpenSSL 3 the legacy branch's RC2-40 cipher comes from the
    // legacy provider.
    companies::loadLegacyCryptoProviders();
    // The stack only borrows ca. sk_X509_free frees the stack but not the certificate, and it runs
    // on both paths.
    STACK_OF(X509) *chain = sk_X509_new_null();
    sk_X509_push(chain, ca);
    const QByteArray pass = password.toUtf8();
    const QByteArray name = friendlyName.toUtf8();
    P12Ptr p12;
    if (legacy) {
        // What Windows' export wizard writes: 3DES for the key bag, RC2-40 for the certificates,
        // and an HMAC-SHA1 MAC.
        p12.reset(PKCS12_create(pass.constData(),
                                name.constData(),
                                key,
                                cert,
                                chain,
                                NID_pbe_WithSHA1And3_Key_TripleDES_CBC,
                                NID_pbe_WithSHA1And40BitRC2_CBC,
                                2000,
                                -1,
                                0));
        // A mac_iter of -1 makes PKCS12_create leave out the MAC, so a SHA-1 MAC is added here; if
        // that fails the structure is dropped and reported.
        if (p12
            && PKCS12_set_mac(p12.get(), pass.constData(), -1, nullptr, 0, 2000, EVP_sha1()) != 1)
            p12.reset();
    } else {
        p12.reset(
            PKCS12_create(pass.constData(), name.constData(), key, cert, chain, 0, 0, 0, 0, 0));
    }
    sk_X509_free(chain);
    if (!p12)
        return fail(sslError(u"Falha ao gerar o arquivo PKCS#12"_s));
    BioPtr bio(BIO_new(BIO_s_mem()));
    i2d_PKCS12_bio(bio.get(), p12.get());
    return bioBytes(bio.get());
}

// Example: serial 4096005 gives "3E8005".
QString serialHex(X509 *cert)
{
    BIGNUM *bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr);
    char *hex = BN_bn2hex(bn);
    const QString serial = QString::fromLatin1(hex).toUpper();
    OPENSSL_free(hex);
    BN_free(bn);
    return serial;
}

// RFC 2253 printing reverses the name, so the text starts with CN:
// "CN=RAZAO:<cnpj>,OU=...,O=ICP-Brasil,C=BR". Clearing ESC_MSB leaves accented UTF-8 bytes
// unescaped.
QString subjectText(X509 *cert)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    X509_NAME_print_ex(bio.get(),
                       X509_get_subject_name(cert),
                       0,
                       XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    return QString::fromUtf8(bioBytes(bio.get()));
}

} // namespace

// Needs a colon, 14 digits, then a comma or the end: "CN=EMPRESA X LTDA:12345678000199,OU=..."
// yields "12345678000199", and 13 digits yield an empty string.
QString cnpjFromSubject(const QString &subject)
{
    static const QRegularExpression pattern(u"CN=[^,]*:(\\d{14})(?:,|$)"_s);
    const QRegularExpressionMatch match = pattern.match(subject);
    return match.hasMatch() ? match.captured(1) : QString();
}

QString TestPki::caCertPath() const
{
    return m_dir + u"/ca.pem"_s;
}

QString TestPki::serverCertPath() const
{
    return m_dir + u"/server.pem"_s;
}

QString TestPki::serverKeyPath() const
{
    return m_dir + u"/server.key"_s;
}

// Reuse needs all four files to open, but only the CA certificate and key are parsed. Anything
// else regenerates the CA and server certificate and overwrites every file.
Result<TestPki> TestPki::open(const QString &dir)
{
    if (!QDir().mkpath(dir))
        return fail(u"Não foi possível criar a pasta da PKI de teste: "_s + dir);
    TestPki pki;
    pki.m_dir = QDir(dir).absolutePath();
    const QString caKeyPath = pki.m_dir + u"/ca.key"_s;
    QFile caCert(pki.caCertPath());
    QFile caKey(caKeyPath);
    QFile serverCert(pki.serverCertPath());
    QFile serverKey(pki.serverKeyPath());
    if (caCert.open(QIODevice::ReadOnly) && caKey.open(QIODevice::ReadOnly)
        && serverCert.open(QIODevice::ReadOnly) && serverKey.open(QIODevice::ReadOnly)) {
        pki.m_caCertPem = caCert.readAll();
        pki.m_caKeyPem = caKey.readAll();
        pki.m_serverCertPem = serverCert.readAll();
        pki.m_serverKeyPem = serverKey.readAll();
        if (certFromPem(pki.m_caCertPem) && keyFromPem(pki.m_caKeyPem))
            return pki;
    }

    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The CA key is cached per absolute folder, so each folder gets its own CA, while every folder
    // shares one server key.
    KeyPtr caPrivate = cachedKey(u"ca:"_s + pki.m_dir);
    KeyPtr serverPrivate = cachedKey(u"server"_s);
    if (!caPrivate || !serverPrivate)
        return fail(sslError(u"Falha ao gerar chave RSA"_s));
    // The hex serial in the CN gives each regenerated CA a distinct name. Both certificates start
    // two days back, so a verifier whose clock lags still accepts them.
    CertRequest caRequest{.commonName = u"AC Teste Quillon "_s + QString::number(nextSerial(), 16),
                          .extraNames = {{"OU", u"Autoridade Certificadora de Teste"_s}},
                          .notBefore = now.addDays(-2),
                          .notAfter = now.addYears(10),
                          .extensions = {{NID_basic_constraints, "critical,CA:TRUE"},
                                         {NID_key_usage, "critical,keyCertSign,cRLSign"},
                                         {NID_subject_key_identifier, "hash"}}};
    auto ca = makeCertificate(caRequest, caPrivate.get(), nullptr, caPrivate.get());
    if (!ca)
        return fail(ca.error());
    // The server's "keyid" copies the subject key identifier that the CA request adds with "hash".
    CertRequest serverRequest{.commonName = u"localhost"_s,
                              .extraNames = {},
                              .notBefore = now.addDays(-2),
                              .notAfter = now.addYears(5),
                              .extensions = {{NID_basic_constraints, "critical,CA:FALSE"},
                                             {NID_key_usage,
                                              "critical,digitalSignature,keyEncipherment"},
                                             {NID_ext_key_usage, "serverAuth"},
                                             {NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"},
                                             {NID_authority_key_identifier, "keyid"}}};
    auto server = makeCertificate(serverRequest, serverPrivate.get(), ca->get(), caPrivate.get());
    if (!server)
        return fail(server.error());

    pki.m_caCertPem = certToPem(ca->get());
    pki.m_caKeyPem = keyToPem(caPrivate.get());
    pki.m_serverCertPem = certToPem(server->get());
    pki.m_serverKeyPem = keyToPem(serverPrivate.get());
    // Keys go through writeSecret to get owner-only permissions; the first failed write returns at
    // once, after earlier files are already on disk.
    for (const auto &[path, bytes, secret] :
         {std::tuple{pki.caCertPath(), pki.m_caCertPem, false},
          std::tuple{caKeyPath, pki.m_caKeyPem, true},
          std::tuple{pki.serverCertPath(), pki.m_serverCertPem, false},
          std::tuple{pki.serverKeyPath(), pki.m_serverKeyPem, true}}) {
        const Result<> written = secret ? writeSecret(path, bytes)
                                        : common::writeFileAtomic(path, bytes);
        if (!written)
            return fail(written.error());
    }
    return pki;
}

// Accepts only exactly 14 digits. The key is cached per CNPJ, so reissuing for a CNPJ within one
// process keeps the key pair but gets a new serial.
Result<BranchCertificate> TestPki::issueBranchCertificate(
    const QString &cnpj, const BranchCertificateOptions &options) const
{
    static const QRegularExpression digits14(u"^\\d{14}$"_s);
    if (!digits14.match(cnpj).hasMatch())
        return fail(u"CNPJ inválido para certificado de teste: "_s + cnpj);
    X509Ptr ca = certFromPem(m_caCertPem);
    KeyPtr caPrivate = keyFromPem(m_caKeyPem);
    KeyPtr key = cachedKey(u"branch:"_s + cnpj);
    if (!ca || !caPrivate || !key)
        return fail(sslError(u"PKI de teste ilegível"_s));

    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QString razao = options.razaoSocial.isEmpty() ? u"EMPRESA "_s + cnpj + u" LTDA"_s
                                                        : options.razaoSocial;
    // e-CNPJ certificates carry the CNPJ in an ICP-Brasil otherName of the alternative name.
    const QByteArray san = "otherName:2.16.76.1.3.3;OCTETSTRING:" + cnpj.toLatin1()
                           + ",email:nfe@empresa" + cnpj.toLatin1() + ".com.br";
    // "<razão social>:<cnpj>" is the form cnpjFromSubject reads back, and it is also the PKCS#12
    // friendly name.
    CertRequest request{.commonName = razao + u':' + cnpj,
                        .extraNames = {{"OU", u"RFB e-CNPJ A1"_s},
                                       {"OU", u"Certificado de Teste"_s}},
                        .notBefore = options.notBefore.isValid() ? options.notBefore
                                                                 : now.addDays(-1),
                        .notAfter = options.notAfter.isValid() ? options.notAfter : now.addYears(1),
                        .extensions = {{NID_basic_constraints, "critical,CA:FALSE"},
                                       {NID_key_usage,
                                        "critical,digitalSignature,nonRepudiation,keyEncipherment"},
                                       {NID_ext_key_usage, "clientAuth,emailProtection"},
                                       {NID_subject_alt_name, san},
                                       {NID_authority_key_identifier, "keyid"}}};
    auto cert = makeCertificate(request, key.get(), ca.get(), caPrivate.get());
    if (!cert)
        return fail(cert.error());

    BranchCertificate result;
    result.cnpj = cnpj;
    result.password = options.password.isEmpty() ? randomPassword() : options.password;
    // An explicit fileName wins, then the legacy name: 12345678000199 with legacyPkcs12 set gives
    // "12345678000199-legacy.pfx". ensureBranchCertificate only looks for the plain name.
    const QString fileName = !options.fileName.isEmpty() ? options.fileName
                             : options.legacyPkcs12      ? cnpj + u"-legacy.pfx"_s
                                                         : cnpj + u".pfx"_s;
    result.pfxPath = m_dir + u'/' + fileName;
    result.certPem = certToPem(cert->get());
    result.keyPem = keyToPem(key.get());
    result.subject = subjectText(cert->get());
    result.serial = serialHex(cert->get());
    result.notAfter = request.notAfter;

    auto pfx = exportPkcs12(key.get(),
                            cert->get(),
                            ca.get(),
                            request.commonName,
                            result.password,
                            options.legacyPkcs12);
    if (!pfx)
        return fail(pfx.error());
    // The .pfx is written before its password; if the second write fails, ensureBranchCertificate
    // finds no password file and reissues.
    if (auto written = writeSecret(result.pfxPath, *pfx); !written)
        return fail(written.error());
    if (auto written = writeSecret(result.pfxPath + u".password"_s, result.password.toUtf8());
        !written)
        return fail(written.error());
    return result;
}

Result<BranchCertificate> TestPki::issueExpiredBranchCertificate(const QString &cnpj) const
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    return issueBranchCertificate(cnpj,
                                  {.notBefore = now.addYears(-2),
                                   .notAfter = now.addDays(-1),
                                   .fileName = cnpj + u"-expired.pfx"_s});
}

// Reuses the files only when both open, the PKCS#12 loads with the trimmed password, and notAfter
// is still ahead. Any other case issues with default options and overwrites both files.
Result<BranchCertificate> TestPki::ensureBranchCertificate(const QString &cnpj) const
{
    const QString pfxPath = m_dir + u'/' + cnpj + u".pfx"_s;
    QFile pfx(pfxPath);
    QFile password(pfxPath + u".password"_s);
    if (pfx.open(QIODevice::ReadOnly) && password.open(QIODevice::ReadOnly)) {
        const QString secret = QString::fromUtf8(password.readAll()).trimmed();
        auto loaded = companies::loadPkcs12(pfx.readAll(), secret);
        if (loaded && loaded->notAfter > QDateTime::currentDateTimeUtc()) {
            BranchCertificate result;
            result.cnpj = cnpj;
            result.pfxPath = pfxPath;
            result.password = secret;
            result.certPem = loaded->certPem;
            result.keyPem = loaded->keyPem;
            result.subject = loaded->subject;
            result.serial = loaded->serial;
            result.notAfter = loaded->notAfter;
            return result;
        }
    }
    return issueBranchCertificate(cnpj);
}

Result<BranchCertificate> TestPki::issuerIdentity() const
{
    // A fixed CNPJ, so every caller sharing the folder gets the same identity until it expires.
    return ensureBranchCertificate(u"99999999000191"_s);
}

} // namespace fakesefaz
