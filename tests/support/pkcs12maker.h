#pragma once

#include "common/result.h"

#include <QString>

namespace testsupport {

// A self-signed certificate with its key in a PKCS#12 file, made with the openssl command line
// (which must be on PATH).
struct Pkcs12Spec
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
                                         const Pkcs12Spec &spec);

} // namespace testsupport
