#pragma once

#include "common/result.h"

#include <QByteArray>
#include <QString>

namespace fakesefaz {

// XML-DSig as the fiscal documents use it: RSA-SHA1, enveloped + inclusive C14N transforms, SHA-1
// digest, Reference URI "#<Id>", the X509Certificate alone in KeyInfo, and the Signature element
// placed right after the signed element, inside its parent. No line breaks are left in the
// signature (the authority's parsers do not expect them).

// Signs the first element named `elementName` (which must carry an Id attribute) of the
// stand-alone document `xml` and returns the signed document's bytes (no XML declaration).
[[nodiscard]] Result<QByteArray> signElement(const QByteArray &xml,
                                             const char *elementName,
                                             const QByteArray &keyPem,
                                             const QByteArray &certPem);

struct SignatureCheck
{
    QByteArray certDer; // the certificate the signature carried in KeyInfo
};

// Verifies the signature that follows the element `elementName` in the stand-alone document
// `xml`: the Reference must point at that element's Id, the digest and signature must match the
// public key of the certificate in KeyInfo, and, when `expectedCertPem` is given, that certificate
// must be the expected one. Network and external references are refused.
[[nodiscard]] Result<SignatureCheck> verifyElement(const QByteArray &xml,
                                                   const char *elementName,
                                                   const QByteArray &expectedCertPem = {});

} // namespace fakesefaz
