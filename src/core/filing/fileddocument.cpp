/*
 * Reads a filed NF-e, NFC-e, CT-e or CF-e in one streaming pass. It keeps a stack of open element
 * names and, at each end tag, stores the element's text under the WANTED suffix its joined path
 * ends with. It also keeps the Id attribute of the first infNFe, infCte or infCFe. That element
 * then picks which stored values fill the FiledDocument, so a wrapper such as nfeProc around NFe
 * changes nothing. A DTD, malformed XML, no info element or an empty Id is an error.
 */
#include "filing/fileddocument.h"

#include "common/fiscalids.h"

#include <QHash>
#include <QStringList>
#include <QXmlStreamReader>

using namespace Qt::StringLiterals;

namespace filing {

namespace {

// The values read, by the end of their element path. The first occurrence counts.
const QStringList WANTED = {
    u"infNFe/ide/mod"_s,
    u"infNFe/ide/tpNF"_s,
    u"infNFe/ide/dhEmi"_s,
    u"infNFe/ide/dEmi"_s,
    u"infNFe/ide/dhSaiEnt"_s,
    u"infNFe/ide/dSaiEnt"_s,
    u"infNFe/emit/CNPJ"_s,
    u"infNFe/emit/CPF"_s,
    u"infNFe/transp/transporta/CNPJ"_s,
    u"infNFe/transp/transporta/CPF"_s,
    u"infNFe/total/ICMSTot/vNF"_s,
    u"protNFe/infProt/chNFe"_s,
    u"infCte/ide/mod"_s,
    u"infCte/ide/dhEmi"_s,
    u"infCte/emit/CNPJ"_s,
    u"infCte/emit/CPF"_s,
    u"infCte/vPrest/vTPrest"_s,
    u"protCTe/infProt/chCTe"_s,
    u"infCFe/ide/mod"_s,
    u"infCFe/ide/dEmi"_s,
    u"infCFe/emit/CNPJ"_s,
    u"infCFe/total/vCFe"_s,
};

// "2024-03-05T10:00:00-03:00", "2024-03-05" or, in a CF-e, "20240305". Zero dates ("0000-00-00",
// and the 1899 that stands for none on the ERP's side) are no date.
QDate parseDate(const QString &text)
{
    // "2024-03-05T10:00:00-03:00".left(10) matches yyyy-MM-dd. "20240305" fails that pattern, so
    // its left(8) is tried as yyyyMMdd. "0000-00-00" fits neither pattern and comes back invalid.
    const QString t = text.trimmed();
    QDate date = QDate::fromString(t.left(10), u"yyyy-MM-dd"_s);
    if (!date.isValid())
        date = QDate::fromString(t.left(8), u"yyyyMMdd"_s);
    if (!date.isValid() || date.year() < 1900)
        return {};
    return date;
}

std::optional<double> parseValue(const QString &text)
{
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    return ok ? std::optional<double>(value) : std::nullopt;
}

QString keyFromId(const QString &id)
{
    // "NFe3524..." gives "3524..."; an Id with no leading letters is kept whole, and an empty one
    // stays empty for the caller to refuse.
    qsizetype letters = 0;
    while (letters < id.size() && id.at(letters).isLetter())
        ++letters;
    return id.mid(letters).trimmed();
}

} // namespace

Result<FiledDocument> lerDocumentoArquivado(const QByteArray &xml)
{
    QXmlStreamReader reader(xml);
    QStringList path;
    QString text;
    QString infoElement;
    QString id;
    QHash<QString, QString> values;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        // Refused at once, before any entity it declares could be read.
        case QXmlStreamReader::DTD:
            return fail(u"o documento traz uma declaração DTD, que não é aceita."_s);
        case QXmlStreamReader::StartElement: {
            const QString name = reader.name().toString();
            path << name;
            // A start tag drops text gathered so far, so at an end tag `text` holds only what
            // followed the last child, which for a leaf is its whole content.
            text.clear();
            // Only the first info element counts; a later infNFe, infCte or infCFe does not
            // replace the Id.
            if (infoElement.isEmpty()
                && (name == u"infNFe"_s || name == u"infCte"_s || name == u"infCFe"_s)) {
                infoElement = name;
                id = reader.attributes().value(u"Id"_s).toString();
            }
            break;
        }
        case QXmlStreamReader::Characters:
            text += reader.text();
            break;
        case QXmlStreamReader::EndElement: {
            const QString joined = path.join(u'/');
            for (const QString &wanted : WANTED) {
                // The leading '/' keeps "xinfNFe/ide/mod" from matching "infNFe/ide/mod". A first
                // occurrence with empty text is still stored, so a later one is ignored.
                if ((joined.endsWith(u'/' + wanted) || joined == wanted) && !values.contains(wanted))
                    values.insert(wanted, text.trimmed());
            }
            path.removeLast();
            text.clear();
            break;
        }
        default:
            break;
        }
    }
    // Also set when the input ends with elements left open.
    if (reader.hasError()) {
        return fail(u"XML inválido: %1 (linha %2, coluna %3)."_s.arg(reader.errorString())
                        .arg(reader.lineNumber())
                        .arg(reader.columnNumber()));
    }
    if (infoElement.isEmpty())
        return fail(u"o arquivo não é uma NF-e, NFC-e, CT-e nem CF-e."_s);

    FiledDocument doc;
    doc.chave = keyFromId(id);
    const auto value = [&](const QString &suffix) { return values.value(suffix); };
    // Prefers the first path's value, so a CNPJ wins over a CPF and dhEmi over dEmi.
    const auto first = [&](const QString &a, const QString &b) {
        const QString v = value(a);
        return v.isEmpty() ? value(b) : v;
    };
    if (infoElement == u"infNFe"_s) {
        doc.modelo = value(u"infNFe/ide/mod"_s);
        // Without ide/mod, the model is taken from the Id only when it parses as an access key;
        // otherwise modelo stays empty.
        if (const auto key = common::AccessKey::fromDigits(doc.chave); doc.modelo.isEmpty() && key)
            doc.modelo = key->modelCode();
        doc.chaveProtocolo = value(u"protNFe/infProt/chNFe"_s);
        doc.tpNF = value(u"infNFe/ide/tpNF"_s);
        doc.cnpjEmitente = first(u"infNFe/emit/CNPJ"_s, u"infNFe/emit/CPF"_s);
        doc.cnpjTransportadora = first(u"infNFe/transp/transporta/CNPJ"_s,
                                       u"infNFe/transp/transporta/CPF"_s);
        doc.dataEmissao = parseDate(first(u"infNFe/ide/dhEmi"_s, u"infNFe/ide/dEmi"_s));
        doc.dataSaida = parseDate(first(u"infNFe/ide/dhSaiEnt"_s, u"infNFe/ide/dSaiEnt"_s));
        doc.valorTotal = parseValue(value(u"infNFe/total/ICMSTot/vNF"_s));
    } else if (infoElement == u"infCte"_s) {
        doc.modelo = value(u"infCte/ide/mod"_s);
        // A CT-e or CF-e without ide/mod is given its model number, 57 or 59.
        if (doc.modelo.isEmpty())
            doc.modelo = u"57"_s;
        doc.chaveProtocolo = value(u"protCTe/infProt/chCTe"_s);
        doc.cnpjEmitente = first(u"infCte/emit/CNPJ"_s, u"infCte/emit/CPF"_s);
        doc.dataEmissao = parseDate(value(u"infCte/ide/dhEmi"_s));
        doc.valorTotal = parseValue(value(u"infCte/vPrest/vTPrest"_s));
    } else {
        doc.modelo = value(u"infCFe/ide/mod"_s);
        if (doc.modelo.isEmpty())
            doc.modelo = u"59"_s;
        doc.cnpjEmitente = value(u"infCFe/emit/CNPJ"_s);
        doc.dataEmissao = parseDate(value(u"infCFe/ide/dEmi"_s));
        doc.valorTotal = parseValue(value(u"infCFe/total/vCFe"_s));
    }
    // Checked after the fields are filled, but an empty Id still fails the whole read.
    if (doc.chave.isEmpty())
        return fail(u"o documento não traz o Id de %1."_s.arg(infoElement));
    return doc;
}

} // namespace filing
