/*
 * Builds, records and sends a distribution query to the RS web service. RequisitarSefazRS runs the
 * whole path. First GerarEnvioSefazRS builds the body, saves it, wraps it in the envelope through
 * MontarEnvelopeSefazRS, saves the envelope and checks that it parses as XML. Then the client is
 * prepared for the branch, and EnviarSefazRS posts the envelope and saves the extracted result.
 * Each file name takes its own reading of the clock in ArquivosSefazRS, and each failure comes
 * back with a prefix that says whether generation or communication failed.
 */
#include "rsintegration/sefazrs.h"

#include "common/atomicfile.h"
#include "common/textutil.h"
#include "companies/branch.h"
#include "sefaz/clientprovider.h"
#include "sefaz/webserviceclient.h"

#include <QXmlStreamReader>

using namespace Qt::StringLiterals;

namespace rsintegration {

namespace {

// The two \r characters separate this prefix from the cause that follows it.
const QString GENERATE_ERROR = u"Erro ao gerar Arquivo de Envio:\r\r"_s;
const QString SEND_ERROR = u"Erro na Comunicação com SEFAZ RS\r\r"_s;
// NSUs are at most 15 digits; 18 still fit a qint64.
constexpr qsizetype MAX_NSU_DIGITS = 18;

// Reads the clock held in the files object, so a caller can fix the stamps in the file names.
QDateTime momentOf(const ArquivosSefazRS &files)
{
    return files.clock->now();
}

QString retornoFolder(const ArquivosSefazRS &files)
{
    return files.baseDir + u"/ConsutaSefazRS/Retorno/"_s;
}

// Each copy is one line, as the files have always been written.
Result<> writeCopy(const QString &path, const QString &text)
{
    // Goes through common::writeFileAtomic, and the text is written as UTF-8 followed by CR LF.
    return common::writeFileAtomic(path, text.toUtf8() + "\r\n");
}

Result<> checkWellFormed(const QString &xml)
{
    // Reads the whole envelope only to find whether the reader stops with an error. The error
    // text, line and column go into the failure.
    QXmlStreamReader reader(xml);
    while (!reader.atEnd())
        reader.readNext();
    if (reader.hasError())
        return fail(u"Envelope inválido: %1 (linha %2, coluna %3)"_s.arg(reader.errorString())
                        .arg(reader.lineNumber())
                        .arg(reader.columnNumber()));
    return {};
}

} // namespace

QString arquivoEnvio(const ArquivosSefazRS &files, const QDateTime &when)
{
    // The space before ".xml" is part of the format, so names read "Envio-<date> <time> .xml".
    return retornoFolder(files) + u"Envio-"_s + when.toString(u"yyyy-MM-dd hh-mm-ss "_s)
           + u".xml"_s;
}

QString arquivoEnvelope(const ArquivosSefazRS &files, bool cte, const QDateTime &when)
{
    // Unlike the other two copies, this one goes under logs/, has no separators in the time and
    // names the document kind.
    return files.baseDir + u"/logs/EnvioDist"_s + (cte ? u"CTeRS"_s : u"NFeRS"_s) + u'-'
           + when.toString(u"yyyy-MM-dd hhmmss"_s) + u".xml"_s;
}

QString arquivoRetorno(const ArquivosSefazRS &files, const QDateTime &when)
{
    return retornoFolder(files) + u"retorno-"_s + when.toString(u"yyyy-MM-dd hh-mm-ss "_s)
           + u".xml"_s;
}

// Goes through modeloSefazRS first, so a blank model counts as 55 and gives 0.
int servicoSefazRS(const QString &mod)
{
    const QString model = modeloSefazRS(mod);
    if (model == u"55"_s)
        return 0;
    if (model == u"57"_s)
        return 1;
    return 2;
}

QString modeloSefazRS(const QString &typed)
{
    const QString model = typed.trimmed();
    return model.isEmpty() ? u"55"_s : model;
}

Result<qint64> ultNSUInformado(const QString &typed)
{
    const QString text = typed.trimmed();
    // The 18-digit limit keeps toLongLong within qint64. The text shown in the error is cut to 40
    // characters.
    if (!common::isDigits(text) || text.size() > MAX_NSU_DIGITS)
        return fail(u"Últ. NSU inválido: \"%1\". Informe somente números."_s.arg(text.left(40)));
    return text.toLongLong();
}

Result<QString> MontarEnvelopeSefazRS(const QString &body, bool cte, const ArquivosSefazRS &files)
{
    // The body copy is saved before the envelope is built, and a failed save stops here with the
    // write's error.
    if (auto saved = writeCopy(arquivoEnvio(files, momentOf(files)), body); !saved)
        return fail(saved.error());
    return sefaz::buildRsIntegrationEnvelope(body, cte);
}

Result<QString> GerarEnvioSefazRS(const ParametrosSefazRS &parametros, const ArquivosSefazRS &files)
{
    // With a blank base folder the copies would land under "/ConsutaSefazRS/" at the root, so a
    // blank folder is refused before anything is built.
    if (files.baseDir.trimmed().isEmpty())
        return fail(GENERATE_ERROR + u"Pasta do programa não informada."_s);
    const QString body = sefaz::buildRsIntegrationBody(parametros);
    auto envelope = MontarEnvelopeSefazRS(body, parametros.cte, files);
    if (!envelope)
        return fail(GENERATE_ERROR + envelope.error());
    // The envelope copy is written before the well-formedness check, so a malformed envelope is
    // still saved under logs.
    if (auto saved = writeCopy(arquivoEnvelope(files, parametros.cte, momentOf(files)), *envelope);
        !saved)
        return fail(GENERATE_ERROR + saved.error());
    if (auto parsed = checkWellFormed(*envelope); !parsed)
        return fail(GENERATE_ERROR + parsed.error());
    return envelope;
}

Result<QString> EnviarSefazRS(sefaz::WebServiceClient &client,
                              const QString &envelope,
                              bool cte,
                              const ArquivosSefazRS &files)
{
    auto answer = client.enviarIntegracaoRS(envelope, cte);
    if (!answer)
        return fail(SEND_ERROR + answer.error().message);
    // Only the extracted result is saved to the file, while the caller gets the whole answer.
    const QString result = sefaz::rsIntegrationResult(*answer, cte);
    // If the post succeeds but the save fails, the call returns a communication error and the
    // answer is not returned.
    if (auto saved = writeCopy(arquivoRetorno(files, momentOf(files)), result); !saved)
        return fail(SEND_ERROR + saved.error());
    return QString::fromUtf8(*answer);
}

Result<QString> RequisitarSefazRS(sefaz::WebServiceClient &client,
                                  const sefaz::ClientProvider &clients,
                                  const companies::Branch &branch,
                                  const ParametrosSefazRS &parametros,
                                  const ArquivosSefazRS &files)
{
    auto envelope = GerarEnvioSefazRS(parametros, files);
    if (!envelope)
        return fail(envelope.error());
    // Preparation comes after generation, so a request that cannot be built never touches the
    // client.
    if (auto prepared = clients.prepare(client, branch); !prepared)
        return fail(SEND_ERROR + prepared.error());
    return EnviarSefazRS(client, *envelope, parametros.cte, files);
}

} // namespace rsintegration
