#pragma once

#include "common/result.h"
#include "companies/certificate.h"

#include <QString>

namespace testsupport {

// Throwaway certificates made with the `openssl` command, for TLS and signature tests. Every file
// goes into `dir` (a QTemporaryDir): <name>.key, <name>.pem and, for leaf certificates,
// <name>.pfx with password "teste".
class TestPki final
{
public:
    explicit TestPki(const QString &dir);

    static bool opensslAvailable();

    // A self-signed authority.
    [[nodiscard]] Result<> makeCa(const QString &name, const QString &commonName);
    // A leaf certificate signed by `caName`; `ipSan` adds subjectAltName IP:127.0.0.1 (servers).
    [[nodiscard]] Result<> makeLeaf(const QString &name,
                                    const QString &caName,
                                    const QString &commonName,
                                    bool ipSan);
    // The leaf as the certificate store hands it over (through its PKCS#12 file).
    [[nodiscard]] Result<companies::Certificate> certificate(const QString &name) const;

    QString path(const QString &fileName) const;

private:
    [[nodiscard]] Result<> run(const QStringList &arguments) const;

    QString m_dir;
};

// A self-signed certificate with its key in a PKCS#12 file, for the certificate store's tests.
struct Pkcs12Options
{
    QString commonName;
    QString serialHex; // e.g. "0A1B2C"
    int days = 365;    // validity from now
    QString password;
    bool legacy = false; // RC2-40 / 3DES, as Windows exports
};

// Writes `<dir>/<fileName>` and returns its path.
[[nodiscard]] Result<QString> makePkcs12(const QString &dir,
                                         const QString &fileName,
                                         const Pkcs12Options &options);

} // namespace testsupport
