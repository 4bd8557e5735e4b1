/*
 * Builds the one PEM text of trusted authorities handed to the TLS layer, and a readable summary
 * of where it came from. loadTrustBundle starts from the system bundle found by systemCaBundle. It
 * then appends every certificate decoded from the folder's readable files, in name order, and
 * finally those of the extra file. certificatesIn turns each file's bytes, PEM or DER, into PEM
 * blocks through OpenSSL, and toPem does the re-encoding. describeTrust reads the counts that
 * loadTrustBundle stored in the bundle, so it expects that function's result for the same sources.
 */
#include "sefaz/truststore.h"

#include "common/atomicfile.h"

#include <QDir>
#include <QFileInfo>

#include <memory>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

using namespace Qt::StringLiterals;

namespace sefaz {

namespace {

// Cap for each folder file and for the extra file; the system bundle is read with its own 64 MiB
// cap.
constexpr qint64 MAX_CERTIFICATE_FILE_BYTES = 4 * 1024 * 1024;

// Probed in this order; the first that is a regular file is the only system bundle used.
const QString SYSTEM_CA_BUNDLES[] = {u"/etc/ssl/certs/ca-certificates.crt"_s,
                                     u"/etc/pki/tls/certs/ca-bundle.crt"_s};

struct BioDeleter
{
    void operator()(BIO *bio) const { BIO_free(bio); }
};
struct X509Deleter
{
    void operator()(X509 *cert) const { X509_free(cert); }
};
using BioPtr = std::unique_ptr<BIO, BioDeleter>;
using X509Ptr = std::unique_ptr<X509, X509Deleter>;

// Copies the memory BIO's bytes out before the BIO is freed at return, because data points into
// the BIO's own buffer. Returns an empty array on any failure.
QByteArray toPem(X509 *cert)
{
    BioPtr out(BIO_new(BIO_s_mem()));
    if (!out || PEM_write_bio_X509(out.get(), cert) != 1)
        return {};
    char *data = nullptr;
    const long size = BIO_get_mem_data(out.get(), &data);
    return QByteArray(data, static_cast<qsizetype>(size));
}

// Every certificate of a PEM text, or the one certificate of a DER file, re-encoded as PEM.
// Empty when the bytes hold none.
QList<QByteArray> certificatesIn(const QByteArray &bytes)
{
    QList<QByteArray> found;
    // Any text holding the marker is read as PEM; anything else is tried as a single DER
    // certificate, so a DER file yields at most one.
    if (bytes.contains("-----BEGIN CERTIFICATE-----")) {
        BioPtr in(BIO_new_mem_buf(bytes.constData(), static_cast<int>(bytes.size())));
        while (in) {
            // A damaged block ends the loop, so certificates after it in the same text are not
            // collected.
            X509Ptr cert(PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr));
            if (!cert)
                break;
            found << toPem(cert.get());
        }
    } else {
        const auto *data = reinterpret_cast<const unsigned char *>(bytes.constData());
        X509Ptr cert(d2i_X509(nullptr, &data, static_cast<long>(bytes.size())));
        if (cert)
            found << toPem(cert.get());
    }
    ERR_clear_error(); // the end of a PEM text leaves an error behind
    // Drops the empty results of toPem failures, so such a certificate counts as not found.
    found.removeAll(QByteArray());
    return found;
}

QString shown(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

} // namespace

QString systemCaBundle()
{
    for (const QString &bundle : SYSTEM_CA_BUNDLES) {
        if (QFileInfo(bundle).isFile())
            return bundle;
    }
    return {};
}

Result<TrustBundle> loadTrustBundle(const TrustSources &sources)
{
    TrustBundle bundle;
    bundle.systemBundle = systemCaBundle();
    // A missing system bundle is not an error, but one that exists and cannot be read is. The
    // added newline keeps the next BEGIN line from joining the bundle's last line.
    if (!bundle.systemBundle.isEmpty()) {
        auto system = common::readFile(bundle.systemBundle, 64 * 1024 * 1024);
        if (!system)
            return fail(u"Erro ao ler as autoridades certificadoras do sistema: "_s
                        + system.error());
        bundle.pem = *system;
        if (!bundle.pem.endsWith('\n'))
            bundle.pem += '\n';
    }

    if (!sources.folder.isEmpty()) {
        const QDir dir(sources.folder);
        // Readable regular files sorted by name, so the bundle's order is stable; a missing folder
        // lists nothing. Unreadable or certificate-free files are recorded in ignored instead of
        // failing the load.
        const QStringList names = dir.entryList(QDir::Files | QDir::Readable, QDir::Name);
        for (const QString &name : names) {
            auto bytes = common::readFile(dir.filePath(name), MAX_CERTIFICATE_FILE_BYTES);
            const QList<QByteArray> certs = bytes ? certificatesIn(*bytes) : QList<QByteArray>();
            if (certs.isEmpty()) {
                bundle.ignored << name;
                continue;
            }
            for (const QByteArray &pem : certs)
                bundle.pem += pem;
            bundle.folderCertificates += static_cast<int>(certs.size());
        }
    }

    if (!sources.extraFile.isEmpty()) {
        // Unlike a folder file, a named extra file that is missing, unreadable or without
        // certificates stops the load.
        if (!QFileInfo(sources.extraFile).isFile())
            return fail(u"Arquivo de autoridades certificadoras (CA) não encontrado: \"%1\""_s.arg(
                shown(sources.extraFile)));
        auto bytes = common::readFile(sources.extraFile, MAX_CERTIFICATE_FILE_BYTES);
        if (!bytes)
            return fail(u"Arquivo de autoridades certificadoras (CA) ilegível: "_s + bytes.error());
        const QList<QByteArray> certs = certificatesIn(*bytes);
        if (certs.isEmpty())
            return fail(u"O arquivo de autoridades certificadoras (CA) \"%1\" não contém nenhum "
                        "certificado (PEM ou DER)."_s.arg(shown(sources.extraFile)));
        for (const QByteArray &pem : certs)
            bundle.pem += pem;
        bundle.fileCertificates = static_cast<int>(certs.size());
    }

    // Reached only with no system bundle, no folder certificate and no extra file, since a named
    // extra file without certificates has already failed.
    if (bundle.pem.isEmpty())
        return fail(u"Nenhuma autoridade certificadora (CA) disponível para verificar o servidor: "
                    "o sistema não tem o pacote de autoridades e %1."_s.arg(
                        sources.folder.isEmpty()
                            ? u"nenhuma pasta de autoridades foi configurada"_s
                            : u"a pasta \"%1\" não tem certificados"_s.arg(shown(sources.folder))));
    return bundle;
}

// Parts come in the order folder, extra file, system bundle, joined as "A, B e C". The folder's
// note checks the disk again instead of relying on the bundle.
QString describeTrust(const TrustSources &sources, const TrustBundle &bundle)
{
    QStringList parts;
    if (!sources.folder.isEmpty()) {
        QString folder = u"a pasta \"%1\""_s.arg(shown(sources.folder));
        if (!QFileInfo(sources.folder).isDir())
            folder += u" (não existe)"_s;
        else if (bundle.folderCertificates == 0)
            folder += u" (sem certificados)"_s;
        else
            folder += u" (%1 certificado(s))"_s.arg(bundle.folderCertificates);
        parts << folder;
    }
    if (!sources.extraFile.isEmpty())
        parts << u"o arquivo \"%1\""_s.arg(shown(sources.extraFile));
    if (!bundle.systemBundle.isEmpty())
        parts << u"as autoridades do sistema (\"%1\")"_s.arg(shown(bundle.systemBundle));
    if (parts.isEmpty())
        return u"nenhuma autoridade certificadora"_s;
    if (parts.size() == 1)
        return parts.first();
    const QString last = parts.takeLast();
    return parts.join(u", "_s) + u" e "_s + last;
}

} // namespace sefaz
