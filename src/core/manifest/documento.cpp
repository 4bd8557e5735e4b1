/*
 * Checks and files a full fiscal document fetched from a direct URL. layoutOf reads the access
 * key's model and returns the root element, info group, Id prefix and namespace the document must
 * have. conferirDocumentoCompleto walks the XML once and accepts it only when the root, the key's
 * own Id and a non-empty signature value are all present. DownloadViaURLDireta posts with the
 * company certificate, runs that check on a 2xx body and writes the file only when it passes. A
 * rejected answer comes back as a motivo in the outcome; setup, transport and write failures come
 * back as prefixed errors.
 */
#include "manifest/documento.h"

#include "common/atomicfile.h"
#include "common/fiscalids.h"
#include "common/textutil.h"
#include "sefaz/curltransport.h"
#include "sefaz/soap.h"
#include "sefaz/webserviceclient.h"

#include <QXmlStreamReader>

using namespace Qt::StringLiterals;

namespace manifest {

namespace {

// Only a SignatureValue in the XML digital signature namespace counts as a signature.
const QString DSIG_NS = u"http://www.w3.org/2000/09/xmldsig#"_s;
// Used both as the connect limit and as the limit for the whole request.
constexpr int DOWNLOAD_TIMEOUT_MS = 30000;

// The shape a full document must have for the key's model.
struct Layout
{
    QString root;  // nfeProc / cteProc
    QString inner; // infNFe / infCte
    QString idPrefix;
    QString ns;
};

// Models 55 and 65 share the NF-e layout; 57 and 67 share the CT-e layout. Example: a well-formed
// key of model 57 requires a cteProc root and an infCte whose Id is "CTe" followed by the key. Any
// other model fails, and an invalid key is echoed cut to 60 characters.
Result<Layout> layoutOf(const QString &chave)
{
    if (!common::AccessKey::isWellFormed(chave))
        return fail(u"chave de acesso inválida: \"%1\""_s.arg(chave.left(60)));
    const QString model = common::AccessKey::fromDigits(chave)->modelCode();
    if (model == u"55"_s || model == u"65"_s)
        return Layout{u"nfeProc"_s, u"infNFe"_s, u"NFe"_s, QString::fromLatin1(sefaz::NFE_NS)};
    if (model == u"57"_s || model == u"67"_s)
        return Layout{u"cteProc"_s, u"infCte"_s, u"CTe"_s, QString::fromLatin1(sefaz::CTE_NS)};
    return fail(u"modelo %1 da chave não tem documento para download"_s.arg(model));
}

} // namespace

Result<> conferirDocumentoCompleto(const QByteArray &xml, const QString &chave)
{
    const auto layout = layoutOf(chave);
    if (!layout)
        return fail(layout.error());

    QXmlStreamReader reader(xml);
    bool rootSeen = false;
    bool keySeen = false;
    bool hasSignature = false;
    bool inSignatureValue = false;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::DTD:
            // Any DTD declaration rejects the document before its elements are read.
            return fail(u"o documento recebido declara um DTD"_s);
        case QXmlStreamReader::StartElement: {
            const QString name = reader.name().toString();
            // The first start element is the root; a wrong name or namespace ends the check. A
            // root name starting with "res" is reported as a summary rather than as another
            // document.
            if (!rootSeen) {
                rootSeen = true;
                if (name != layout->root || reader.namespaceUri() != layout->ns)
                    return fail(
                        name.startsWith(u"res"_s)
                            ? u"o documento recebido é um resumo (%1), não o XML "
                              "completo"_s.arg(name)
                            : u"o documento recebido não é um %1 (raiz %2)"_s.arg(layout->root,
                                                                                  name));
            } else if (name == layout->inner && !keySeen) {
                // Only the first info group is compared, and its Id must be exactly the prefix
                // plus the key.
                const QString id = reader.attributes().value(u"Id"_s).toString();
                if (id != layout->idPrefix + chave)
                    return fail(u"o documento recebido é de outra chave (%1)"_s.arg(
                        id.mid(layout->idPrefix.size(), 60)));
                keySeen = true;
            } else if (name == u"SignatureValue"_s && reader.namespaceUri() == DSIG_NS) {
                inSignatureValue = true;
            }
            break;
        }
        case QXmlStreamReader::Characters:
            // A SignatureValue holding only whitespace does not count as signed.
            if (inSignatureValue && !reader.isWhitespace())
                hasSignature = true;
            break;
        case QXmlStreamReader::EndElement:
            // Any closing tag ends the signature text, since SignatureValue has no child elements
            // here.
            inSignatureValue = false;
            break;
        default:
            break;
        }
    }
    // The order of these checks decides which reason is reported: a parse error first, then no
    // root, then no info group, then no signature.
    if (reader.hasError())
        return fail(u"o documento recebido não é um XML válido (%1)"_s.arg(reader.errorString()));
    if (!rootSeen)
        return fail(u"o retorno não contém documento"_s);
    if (!keySeen)
        return fail(u"o documento recebido não contém o grupo %1"_s.arg(layout->inner));
    if (!hasSignature)
        return fail(u"o documento recebido não está assinado"_s);
    return {};
}

Result<DownloadDireto> DownloadViaURLDireta(const QString &url,
                                            const QString &chave,
                                            const QString &arquivo,
                                            const sefaz::ClientConfig &config,
                                            const common::Progress &progress,
                                            std::shared_ptr<sefaz::SoapTransport> transport)
{
    // Each error exit is said on the progress and returned with this prefix.
    const auto failure = [&progress](const QString &cause) {
        const QString text = u"Erro ao Executar Download Via URL Direta."_s + cause;
        progress.say(text);
        return fail(text);
    };
    // Checked before any request: a certificate without a private key cannot authenticate.
    if (config.certificate.isNull() || config.certificate.keyPem.isEmpty())
        return failure(u"Certificado digital da empresa não carregado."_s);
    if (url.trimmed().isEmpty() || arquivo.trimmed().isEmpty())
        return failure(u"Endereço ou arquivo de destino não informado."_s);
    if (!common::AccessKey::isWellFormed(chave))
        return failure(u"Chave de acesso inválida: \"%1\"."_s.arg(chave.left(60)));

    // A caller's transport is used when given; otherwise a curl transport is created.
    if (!transport)
        transport = std::make_shared<sefaz::CurlTransport>();
    sefaz::HttpRequest request;
    request.url = url.trimmed();
    request.contentType = sefaz::textXmlContentType();
    request.certificate = config.certificate;
    request.caFile = config.caFile;
    request.caFolder = config.caFolder;
    request.timeoutMs = DOWNLOAD_TIMEOUT_MS;
    request.connectTimeoutMs = DOWNLOAD_TIMEOUT_MS;
    request.proxy = config.proxy;
    request.maxAnswerBytes = config.maxAnswerBytes;
    const auto reply = transport->post(request);
    if (!reply)
        return failure(reply.error());

    DownloadDireto outcome;
    // A non-2xx status is not an error. The outcome returns with a motivo and gravado left unset,
    // and nothing is written.
    if (reply->httpStatus < 200 || reply->httpStatus > 299) {
        outcome.motivo = u"o servidor respondeu com o status HTTP %1"_s.arg(reply->httpStatus);
        return outcome;
    }
    // Only the key's own signed document may take the key's file name: an error page, a
    // summary or another document would be filed as if it were the NF-e.
    if (auto checked = conferirDocumentoCompleto(reply->body, chave); !checked) {
        outcome.motivo = checked.error();
        return outcome;
    }
    // The trimmed body is written with a CRLF line end through an atomic write, so a failed write
    // does not leave a partial file under the key's name.
    if (auto written = common::writeFileAtomic(arquivo, reply->body.trimmed() + "\r\n"); !written)
        return failure(written.error());
    outcome.gravado = true;
    return outcome;
}

} // namespace manifest
