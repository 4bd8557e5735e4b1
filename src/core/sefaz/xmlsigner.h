#pragma once

#include "common/result.h"
#include "companies/certificate.h"

#include <QByteArray>
#include <QString>

namespace sefaz {

// XML-DSig enveloped signature as the fiscal web services require it: RSA-SHA1, inclusive C14N
// (20010315), transforms enveloped-signature + C14N, SHA-1 digest, Reference URI="#<id>",
// KeyInfo with the signing certificate only, and the Signature element placed right after the
// signed element inside its parent. No whitespace and no line breaks inside the Signature (the
// services reject edited line breaks between tags).
//
// `xml` is a document of its own (sign before wrapping it into anything: the canonical form
// includes the namespaces in scope); `id` is the value of the Id attribute of the element to
// sign. Returns the signed document without XML declaration.
[[nodiscard]] Result<QByteArray> signEnveloped(const QByteArray &xml,
                                               const QString &id,
                                               const companies::Certificate &certificate);

// Verifies the enveloped signature whose Reference points at the element with Id `id`. With
// `certificatePem` the signature must have been made with that certificate's key; without it the
// certificate inside the signature is used (its chain is not checked). Only references inside
// the document are followed.
[[nodiscard]] Result<> verifyEnveloped(const QByteArray &xml,
                                       const QString &id,
                                       const QByteArray &certificatePem = {});

} // namespace sefaz
