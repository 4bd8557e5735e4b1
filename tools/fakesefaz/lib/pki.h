#pragma once

#include "common/result.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace fakesefaz {

// How a branch's e-CNPJ test certificate is made.
struct BranchCertificateOptions
{
    QString razaoSocial = {};  // empty: "EMPRESA <cnpj> LTDA"
    QDateTime notBefore = {};  // empty: one day ago
    QDateTime notAfter = {};   // empty: one year from now
    bool legacyPkcs12 = false; // RC2-40 / 3DES / SHA-1 MAC, as Windows exports
    QString password = {};     // empty: a random one
    QString fileName = {};     // empty: "<cnpj>.pfx", "<cnpj>-legacy.pfx" or "<cnpj>-expired.pfx"
};

struct BranchCertificate
{
    QString cnpj;
    QString pfxPath;
    QString password; // test secret: never a built-in value, kept beside the file (owner-only)
    QByteArray certPem;
    QByteArray keyPem;
    QString subject; // RFC 2253, "CN=RAZAO SOCIAL:<cnpj>,..."
    QString serial;  // hexadecimal, upper case
    QDateTime notAfter;
};

// A throw-away certificate authority for the fake tax authority and its clients, kept in a folder:
// ca.pem + ca.key, server.pem + server.key (127.0.0.1 and localhost), and <cnpj>.pfx files with
// their passwords in <file>.password. RSA keys are cached per role inside the process, so a test
// suite pays for key generation once.
class TestPki final
{
public:
    // Opens the PKI in `dir`, creating the folder, the CA and the server certificate when missing.
    [[nodiscard]] static Result<TestPki> open(const QString &dir);

    QString dir() const { return m_dir; }
    QString caCertPath() const;
    QString serverCertPath() const;
    QString serverKeyPath() const;
    QByteArray caCertPem() const { return m_caCertPem; }
    QByteArray serverCertPem() const { return m_serverCertPem; }
    QByteArray serverKeyPem() const { return m_serverKeyPem; }

    // Issues (and writes) a client certificate shaped like an ICP-Brasil e-CNPJ A1 certificate.
    [[nodiscard]] Result<BranchCertificate> issueBranchCertificate(
        const QString &cnpj, const BranchCertificateOptions &options = {}) const;
    // Same, valid from two years ago until yesterday, written as "<cnpj>-expired.pfx".
    [[nodiscard]] Result<BranchCertificate> issueExpiredBranchCertificate(const QString &cnpj) const;
    // Reuses "<cnpj>.pfx" and its password file when both exist; issues them otherwise.
    [[nodiscard]] Result<BranchCertificate> ensureBranchCertificate(const QString &cnpj) const;

    // A signing identity for documents the fake authority "issues" (direct downloads).
    [[nodiscard]] Result<BranchCertificate> issuerIdentity() const;

private:
    QString m_dir;
    QByteArray m_caCertPem;
    QByteArray m_caKeyPem;
    QByteArray m_serverCertPem;
    QByteArray m_serverKeyPem;
};

// The 14-digit CNPJ in a certificate subject "CN=NAME:CNPJ", or empty.
QString cnpjFromSubject(const QString &subject);

} // namespace fakesefaz
