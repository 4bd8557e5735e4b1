#pragma once

#include "common/result.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace companies {

// A client certificate with its private key, as the web-service layer and the XML signer need it.
struct Certificate
{
    QString serial;      // hexadecimal, upper case, as Windows shows it
    QString subject;     // RFC 2253 one-line subject, e.g. "CN=EMPRESA LTDA:12345678000195,O=..."
    QString displayName; // the subject's simple name (its CN)
    QString issuer;
    QDateTime notBefore;
    QDateTime notAfter;
    QByteArray certPem;  // leaf certificate
    QByteArray keyPem;   // unencrypted private key; never logged or shown
    QByteArray chainPem; // intermediate certificates, possibly empty

    bool isNull() const { return certPem.isEmpty(); }
    bool isExpired(const QDateTime &now) const { return now > notAfter; }
};

// Opens a PKCS#12 file's bytes (modern or the legacy RC2-40 encryption Windows exports).
[[nodiscard]] Result<Certificate> loadPkcs12(const QByteArray &pfx, const QString &password);

// Serial numbers compare without case, blanks or leading zeros.
QString normalizeSerial(const QString &serial);

// The common name of a subject: text after the first "CN=" up to the first ",", empty without "CN=".
QString NomeCertificado(const QString &subject);

// Loads OpenSSL's "legacy" and "default" providers once, so old PKCS#12 files open.
void loadLegacyCryptoProviders();

} // namespace companies
