#pragma once

#include "common/result.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace sefaz {

// The authorities the tax authority's servers are checked against: the system's bundle, plus
// every certificate of the trust folder ("WebServices"/"PastaCA", by default
// <base>/Certificados/AC, where the ICP-Brasil chain goes) and of an extra file
// ("WebServices"/"ArquivoCA"). Folder and file hold PEM (one or more certificates) or DER.
struct TrustSources
{
    QString extraFile = {}; // empty: none
    QString folder = {};    // empty: none; a folder that does not exist adds nothing
};

struct TrustBundle
{
    QByteArray pem;       // every trusted certificate, PEM, for the TLS library
    QString systemBundle; // the system file that was included, empty when none was found
    int folderCertificates = 0;
    int fileCertificates = 0;
    QStringList ignored; // files of the folder holding no certificate
};

// The system's bundle of authorities (Debian and Red Hat locations), empty when there is none.
QString systemCaBundle();

// Reads the sources now, so a certificate put into the folder counts from the next request. A
// named extra file that cannot be read or holds no certificate is an error; so is ending up
// with no authority at all.
[[nodiscard]] Result<TrustBundle> loadTrustBundle(const TrustSources &sources);

// For messages: which folder and files the server was checked against.
QString describeTrust(const TrustSources &sources, const TrustBundle &bundle);

} // namespace sefaz
