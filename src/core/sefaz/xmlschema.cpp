/*
 * Validates a byte buffer against an XSD file with libxml2. The document is parsed through
 * xml::parse, the schema is compiled from the file path, and a validation context then checks the
 * tree. The schema parser and the validator both report into one QStringList through collectError,
 * so a failure message lists the first problems with their line numbers. The three libxml2
 * contexts are held by unique_ptrs with matching deleters, so they are freed on every return path.
 */
#include "sefaz/xmlschema.h"

#include "sefaz/xmlutil.h"

#include <QStringList>

#include <libxml/xmlschemas.h>

using namespace Qt::StringLiterals;

namespace sefaz {

namespace {

void collectError(void *userData, xmlErrorPtr error)
{
    auto *messages = static_cast<QStringList *>(userData);
    // Keeps at most five messages so that a badly broken document still gives a short error; later
    // errors are dropped.
    if (!error || messages->size() >= 5)
        return;
    messages->append(u"linha %1: %2"_s.arg(QString::number(error->line),
                                           QString::fromUtf8(error->message).trimmed()));
}

struct SchemaParserDeleter
{
    void operator()(xmlSchemaParserCtxt *ctxt) const { xmlSchemaFreeParserCtxt(ctxt); }
};
struct SchemaDeleter
{
    void operator()(xmlSchema *schema) const { xmlSchemaFree(schema); }
};
struct ValidDeleter
{
    void operator()(xmlSchemaValidCtxt *ctxt) const { xmlSchemaFreeValidCtxt(ctxt); }
};

} // namespace

Result<> validateXml(const QByteArray &xml, const QString &xsdPath)
{
    auto doc = xml::parse(xml, u"O XML a validar"_s);
    if (!doc)
        return fail(doc.error());

    QStringList messages;
    const QByteArray path = xsdPath.toLocal8Bit();
    std::unique_ptr<xmlSchemaParserCtxt, SchemaParserDeleter> parser(
        xmlSchemaNewParserCtxt(path.constData()));
    if (!parser)
        return fail(u"Não foi possível abrir o schema %1."_s.arg(xsdPath));
    // Errors from compiling the schema and its includes go into the same list that validation uses
    // later. On a schema failure, that list is the reason given.
    xmlSchemaSetParserStructuredErrors(parser.get(), &collectError, &messages);
    std::unique_ptr<xmlSchema, SchemaDeleter> schema(xmlSchemaParse(parser.get()));
    if (!schema)
        return fail(u"Schema %1 inválido: %2"_s.arg(xsdPath, messages.join(u"; "_s)));

    std::unique_ptr<xmlSchemaValidCtxt, ValidDeleter> valid(xmlSchemaNewValidCtxt(schema.get()));
    xmlSchemaSetValidStructuredErrors(valid.get(), &collectError, &messages);
    // A non-zero result covers both cases: validation errors (positive) and an internal failure
    // (negative). Either one is reported as a mismatch with the collected messages.
    if (xmlSchemaValidateDoc(valid.get(), doc->get()) != 0)
        return fail(u"XML não confere com o schema %1: %2"_s.arg(xsdPath, messages.join(u"; "_s)));
    return {};
}

} // namespace sefaz
