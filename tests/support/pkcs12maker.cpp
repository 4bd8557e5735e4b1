/*
 * Creates PKCS#12 test certificates by running the openssl command line twice. The first run
 * writes a self-signed certificate with an EC key as PEM files next to the target. The second
 * packs them into the password-protected file, and the PEM files are deleted once that succeeds.
 */
#include "support/pkcs12maker.h"

#include <QDir>
#include <QProcess>

using namespace Qt::StringLiterals;

namespace testsupport {

namespace {

Result<> runOpenssl(const QStringList &arguments)
{
    QProcess process;
    process.start(u"openssl"_s, arguments);
    // A run fails if it takes over 60 s, crashes or exits non-zero. The error names the subcommand
    // (the first argument) and includes openssl's stderr.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0)
        return fail(
            u"openssl %1 failed: %2"_s.arg(arguments.value(0),
                                           QString::fromLocal8Bit(process.readAllStandardError())));
    return {};
}

} // namespace

Result<QString> makePkcs12(const QString &dir, const QString &fileName, const Pkcs12Spec &spec)
{
    const QDir folder(dir);
    const QString key = folder.filePath(fileName + u".key.pem"_s);
    const QString cert = folder.filePath(fileName + u".crt.pem"_s);
    // The PKCS#12 file is named exactly `fileName`; the key and certificate get suffixes added to
    // that name.
    const QString pfx = folder.filePath(fileName);
    // EC keys keep the test fast; the store does not care about the key type.
    if (auto ok = runOpenssl({u"req"_s,
                              u"-x509"_s,
                              u"-newkey"_s,
                              u"ec"_s,
                              u"-pkeyopt"_s,
                              u"ec_paramgen_curve:prime256v1"_s,
                              u"-nodes"_s,
                              u"-keyout"_s,
                              key,
                              u"-out"_s,
                              cert,
                              u"-days"_s,
                              QString::number(spec.days),
                              u"-set_serial"_s,
                              u"0x"_s + spec.serialHex,
                              u"-subj"_s,
                              u"/CN="_s + spec.commonName + u"/O=ICP-Brasil/C=BR"_s});
        !ok)
        return fail(ok.error());
    // The password is passed on the command line as "pass:<password>".
    QStringList exportArgs{u"pkcs12"_s,
                           u"-export"_s,
                           u"-in"_s,
                           cert,
                           u"-inkey"_s,
                           key,
                           u"-out"_s,
                           pfx,
                           u"-passout"_s,
                           u"pass:"_s + spec.password};
    if (spec.legacy)
        exportArgs << u"-legacy"_s;
    if (auto ok = runOpenssl(exportArgs); !ok)
        return fail(ok.error());
    // The PEM files are removed only on this path; after a failed export they remain in `dir`.
    QFile::remove(key);
    QFile::remove(cert);
    return pfx;
}

} // namespace testsupport
