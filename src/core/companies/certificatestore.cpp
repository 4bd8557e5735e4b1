/*
 * Keeps certificates as files in one folder: <serial>.pfx with the PKCS#12 bytes and
 * <serial>.senha with its password, both named by the normalized serial and owner-only. importFile
 * opens a PFX with loadPkcs12 to learn its serial, then writes the password and then the PFX with
 * writeFileAtomic. open reads a pair back and checks that the file holds that very serial. list
 * opens every *.pfx with its stored password, records unreadable files as problems instead of
 * failing, and sorts the rest. find resolves one serial and can refuse an expired certificate,
 * comparing in UTC against the injected Clock.
 */
#include "companies/certificatestore.h"

#include "common/atomicfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace companies {

namespace {

// Passed to readFile as its size limit for PFX files, 1 MiB.
constexpr qint64 MAX_PFX_BYTES = 1024 * 1024;
constexpr QFileDevice::Permissions OWNER_FILE = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QFileDevice::Permissions OWNER_FOLDER = OWNER_FILE | QFileDevice::ExeOwner;

const QString PFX_SUFFIX = u".pfx"_s;
const QString PASSWORD_SUFFIX = u".senha"_s;

// Serials become file names: only what a hexadecimal serial can hold gets through.
bool isSerialText(const QString &normalized)
{
    // The text must already be normalized. "1A2B" passes, while "1a2b" and "../x" fail. A '-' is
    // accepted only as the first character, as in a negative serial's hex.
    if (normalized.isEmpty())
        return false;
    for (qsizetype i = 0; i < normalized.size(); ++i) {
        const QChar c = normalized.at(i);
        const bool hex = (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F');
        if (!hex && !(i == 0 && c == u'-'))
            return false;
    }
    return true;
}

QString notFound(const QString &serial)
{
    return u"Certificado \"%1\" não encontrado!"_s.arg(serial.trimmed());
}

// cnpj stays empty because nothing here reads it from the certificate.
CertificateInfo infoOf(const Certificate &cert, const QDateTime &now)
{
    return {.nome = cert.displayName,
            .cnpj = {},
            .serial = cert.serial,
            .dataValidadeInicio = cert.notBefore,
            .dataValidadeVencimento = cert.notAfter,
            .expired = cert.isExpired(now)};
}

// An existing folder is fine. Unlike the support logs, a failure to restrict the folder is an
// error here.
Result<> ensurePrivateFolder(const QString &folder)
{
    if (!QDir().mkpath(folder))
        return fail(u"Não foi possível criar a pasta de certificados \"%1\"."_s.arg(
            QDir::toNativeSeparators(folder)));
    if (!QFile::setPermissions(folder, OWNER_FOLDER))
        return fail(u"Não foi possível restringir o acesso à pasta de certificados \"%1\"."_s.arg(
            QDir::toNativeSeparators(folder)));
    return {};
}

// When the permission change fails, the file is already written and an error is still returned.
Result<> writePrivateFile(const QString &path, const QByteArray &content)
{
    if (auto written = common::writeFileAtomic(path, content); !written)
        return written;
    if (!QFile::setPermissions(path, OWNER_FILE))
        return fail(u"Não foi possível restringir o acesso ao arquivo \"%1\"."_s.arg(
            QDir::toNativeSeparators(path)));
    return {};
}

} // namespace

FolderCertificateStore::FolderCertificateStore(QString folder, const common::Clock &clock)
    : m_folder(std::move(folder))
    , m_clock(&clock)
{}

QString FolderCertificateStore::pfxPath(const QString &normalizedSerial) const
{
    return m_folder + u'/' + normalizedSerial + PFX_SUFFIX;
}

QString FolderCertificateStore::passwordPath(const QString &normalizedSerial) const
{
    return m_folder + u'/' + normalizedSerial + PASSWORD_SUFFIX;
}

// normalizedSerial must already be normalized and valid, since it forms the paths. A blank
// password means the stored .senha file is read, up to 4096 bytes, and used untrimmed.
Result<Certificate> FolderCertificateStore::open(const QString &normalizedSerial,
                                                 const QString &password) const
{
    auto pfx = common::readFile(pfxPath(normalizedSerial), MAX_PFX_BYTES);
    if (!pfx)
        return fail(pfx.error());
    QString pass = password.trimmed();
    if (pass.isEmpty()) {
        auto kept = common::readFile(passwordPath(normalizedSerial), 4096);
        if (!kept)
            return fail(u"Senha guardada do certificado não encontrada: "_s + kept.error());
        pass = QString::fromUtf8(*kept);
    }
    auto cert = loadPkcs12(*pfx, pass);
    if (!cert)
        return cert;
    // Refuses a file whose content holds a different serial than its name, such as a renamed or
    // copied PFX.
    if (normalizeSerial(cert->serial) != normalizedSerial)
        return fail(u"O arquivo do certificado \"%1\" contém outro certificado (\"%2\")."_s
                        .arg(normalizedSerial, cert->serial));
    return cert;
}

Result<CertificateListing> FolderCertificateStore::list() const
{
    CertificateListing listing;
    const QDir dir(m_folder);
    // A missing folder gives an empty listing, not an error.
    if (!dir.exists())
        return listing;
    const QDateTime now = m_clock->now().toUTC();
    const QStringList files = dir.entryList({u"*"_s + PFX_SUFFIX}, QDir::Files, QDir::Name);
    for (const QString &file : files) {
        // chopped strips ".pfx" to leave the serial part of the name.
        const QString serial = file.chopped(PFX_SUFFIX.size());
        if (!isSerialText(serial)) {
            listing.problems << u"Arquivo fora do padrão na pasta de certificados: \"%1\"."_s.arg(
                file);
            continue;
        }
        // The empty password makes open use the stored one.
        auto cert = open(serial, {});
        if (!cert) {
            listing.problems << u"Certificado \"%1\" ilegível: %2"_s.arg(serial, cert.error());
            continue;
        }
        listing.certificates << infoOf(*cert, now);
    }
    // Sorted by locale-aware name, then by earlier expiry. The sort is stable, so entries equal on
    // both keep the file-name order from entryList.
    std::stable_sort(listing.certificates.begin(),
                     listing.certificates.end(),
                     [](const CertificateInfo &a, const CertificateInfo &b) {
                         if (a.nome != b.nome)
                             return a.nome.localeAwareCompare(b.nome) < 0;
                         return a.dataValidadeVencimento < b.dataValidadeVencimento;
                     });
    return listing;
}

Result<Certificate> FolderCertificateStore::find(const QString &serial,
                                                 const QString &password,
                                                 Expired expired) const
{
    // Only a serial of blanks and colons normalizes to empty, such as " : ". "00" becomes "0" and
    // fails later as not found.
    const QString normalized = normalizeSerial(serial);
    if (normalized.isEmpty())
        return fail(u"Nenhum certificado digital informado para a empresa."_s);
    // The serial is checked before any path is built, so only hexadecimal names reach the file
    // system. Messages show the serial as typed, trimmed.
    if (!isSerialText(normalized) || !QFileInfo::exists(pfxPath(normalized)))
        return fail(notFound(serial));
    auto cert = open(normalized, password);
    if (!cert)
        return fail(u"Erro ao abrir o certificado \"%1\": %2"_s.arg(serial.trimmed(), cert.error()));
    // Expiry is checked only for Expired::Refuse. Otherwise an expired certificate is returned
    // like any other.
    if (expired == Expired::Refuse && cert->isExpired(m_clock->now().toUTC()))
        return fail(
            u"O certificado \"%1\" (%2) venceu em %3."_s.arg(serial.trimmed(),
                                                             cert->displayName,
                                                             cert->notAfter.toLocalTime().toString(
                                                                 u"dd/MM/yyyy"_s)));
    return cert;
}

Result<CertificateInfo> FolderCertificateStore::importFile(const QString &pfxPath,
                                                           const QString &password)
{
    const QString shown = QDir::toNativeSeparators(pfxPath);
    auto pfx = common::readFile(pfxPath, MAX_PFX_BYTES);
    if (!pfx)
        return fail(u"Não foi possível ler o certificado \"%1\": %2"_s.arg(shown, pfx.error()));
    auto cert = loadPkcs12(*pfx, password);
    if (!cert)
        return fail(
            u"Não foi possível importar o certificado \"%1\": %2"_s.arg(shown, cert.error()));
    // The file name comes from the certificate's own serial, not from the source file's name.
    const QString serial = normalizeSerial(cert->serial);
    if (!isSerialText(serial))
        return fail(u"Número de série do certificado inválido: \"%1\"."_s.arg(cert->serial));

    if (auto ok = ensurePrivateFolder(m_folder); !ok)
        return fail(ok.error());
    // The password first: a certificate file never sits in the store without it.
    if (auto ok = writePrivateFile(passwordPath(serial), password.toUtf8()); !ok)
        return fail(u"Não foi possível guardar o certificado: "_s + ok.error());
    // If this write fails after the password was stored, only a .senha is left, and list ignores
    // it because it scans *.pfx alone.
    if (auto ok = writePrivateFile(this->pfxPath(serial), *pfx); !ok)
        return fail(u"Não foi possível guardar o certificado: "_s + ok.error());
    return infoOf(*cert, m_clock->now().toUTC());
}

QString defaultCertificateFolder(const QString &baseDir)
{
    return QDir(baseDir).filePath(u"Certificados"_s);
}

// Only the names are returned. The listing's problems are dropped.
Result<QStringList> ListarNomesCertificados(const CertificateStore &store)
{
    auto listing = store.list();
    if (!listing)
        return fail(listing.error());
    QStringList names;
    for (const CertificateInfo &info : listing->certificates)
        names << info.nome;
    return names;
}

} // namespace companies
