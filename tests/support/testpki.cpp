/*
 * Creates test certificates by running the openssl command-line tool. TestPki works inside one
 * folder: makeCa writes a self-signed CA as name.key and name.pem, makeLeaf signs a new key with
 * such a CA and exports it as name.pfx, and certificate loads that pfx. A leaf therefore needs its
 * CA made first, under the name it passes. makePkcs12 instead produces one self-signed PKCS#12
 * file from options and deletes its intermediate files.
 */
#include "support/testpki.h"

#include "common/atomicfile.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace testsupport {

namespace {

// Waits at most 60 seconds. A timeout, a crash and a non-zero exit all fail, and stdout and stderr
// are merged so the message shows openssl's complaint.
Result<> runOpenssl(const QStringList &arguments, const QString &workingDir = {})
{
    QProcess process;
    if (!workingDir.isEmpty())
        process.setWorkingDirectory(workingDir);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(u"openssl"_s, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0)
        return fail(u"openssl %1 falhou: %2"_s.arg(arguments.join(u' '),
                                                   QString::fromLocal8Bit(process.readAll())));
    return {};
}

} // namespace

TestPki::TestPki(const QString &dir)
    : m_dir(dir)
{}

bool TestPki::opensslAvailable()
{
    return !QStandardPaths::findExecutable(u"openssl"_s).isEmpty();
}

QString TestPki::path(const QString &fileName) const
{
    return QDir(m_dir).filePath(fileName);
}

// The file names passed to openssl are relative, so running in m_dir keeps every generated file
// there.
Result<> TestPki::run(const QStringList &arguments) const
{
    return runOpenssl(arguments, m_dir);
}

// The CA is valid for 3 days, like its leaves, and its key is written without a passphrase
// (-nodes).
Result<> TestPki::makeCa(const QString &name, const QString &commonName)
{
    return run({u"req"_s,
                u"-x509"_s,
                u"-newkey"_s,
                u"rsa:2048"_s,
                u"-nodes"_s,
                u"-keyout"_s,
                name + u".key"_s,
                u"-out"_s,
                name + u".pem"_s,
                u"-days"_s,
                u"3"_s,
                u"-subj"_s,
                u"/CN="_s + commonName});
}

Result<> TestPki::makeLeaf(const QString &name,
                           const QString &caName,
                           const QString &commonName,
                           bool ipSan)
{
    if (auto done = run({u"req"_s,
                         u"-newkey"_s,
                         u"rsa:2048"_s,
                         u"-nodes"_s,
                         u"-keyout"_s,
                         name + u".key"_s,
                         u"-out"_s,
                         name + u".csr"_s,
                         u"-subj"_s,
                         u"/C=BR/O=ICP-Brasil/CN="_s + commonName});
        !done)
        return done;
    // A leaf for a local TLS server gets an IP subject alternative name for the loopback address;
    // any other leaf gets only key usages.
    const QString extensions = ipSan ? u"subjectAltName=IP:127.0.0.1\n"_s
                                     : u"keyUsage=digitalSignature,keyEncipherment\n"_s;
    // The extension file is written by absolute path and read by openssl by its relative name;
    // both point inside m_dir.
    if (auto written = common::writeFileAtomic(path(name + u".ext"_s), extensions.toUtf8());
        !written)
        return written;
    // -CAcreateserial creates the CA's serial file on first use, so several leaves can be signed
    // by one CA.
    if (auto done = run({u"x509"_s,
                         u"-req"_s,
                         u"-in"_s,
                         name + u".csr"_s,
                         u"-CA"_s,
                         caName + u".pem"_s,
                         u"-CAkey"_s,
                         caName + u".key"_s,
                         u"-CAcreateserial"_s,
                         u"-out"_s,
                         name + u".pem"_s,
                         u"-days"_s,
                         u"3"_s,
                         u"-extfile"_s,
                         name + u".ext"_s});
        !done)
        return done;
    // This export password must match the one certificate() uses to load the file.
    return run({u"pkcs12"_s,
                u"-export"_s,
                u"-in"_s,
                name + u".pem"_s,
                u"-inkey"_s,
                name + u".key"_s,
                u"-out"_s,
                name + u".pfx"_s,
                u"-passout"_s,
                u"pass:teste"_s});
}

// A read failure is passed on unchanged; otherwise decoding is left to loadPkcs12.
Result<companies::Certificate> TestPki::certificate(const QString &name) const
{
    const auto pfx = common::readFile(path(name + u".pfx"_s));
    if (!pfx)
        return fail(pfx.error());
    return companies::loadPkcs12(*pfx, u"teste"_s);
}

Result<QString> makePkcs12(const QString &dir, const QString &fileName, const Pkcs12Options &options)
{
    const QDir folder(dir);
    const QString key = folder.filePath(fileName + u".key.pem"_s);
    const QString cert = folder.filePath(fileName + u".crt.pem"_s);
    // The output takes fileName unchanged, while the key and certificate get .key.pem and .crt.pem
    // suffixes next to it.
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
                              QString::number(options.days),
                              u"-set_serial"_s,
                              u"0x"_s + options.serialHex,
                              u"-subj"_s,
                              u"/CN="_s + options.commonName + u"/O=ICP-Brasil/C=BR"_s});
        !ok)
        return fail(ok.error());
    QStringList exportArgs{u"pkcs12"_s,
                           u"-export"_s,
                           u"-in"_s,
                           cert,
                           u"-inkey"_s,
                           key,
                           u"-out"_s,
                           pfx,
                           u"-passout"_s,
                           u"pass:"_s + options.password};
    // -legacy asks openssl to protect the file with its older algorithms.
    if (options.legacy)
        exportArgs << u"-legacy"_s;
    if (auto ok = runOpenssl(exportArgs); !ok)
        return fail(ok.error());
    // The intermediates are removed only on success; an earlier failure returns before this point
    // and leaves them in the folder.
    QFile::remove(key);
    QFile::remove(cert);
    return pfx;
}

} // namespace testsupport
