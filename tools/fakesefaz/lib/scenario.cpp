/*
 * Builds a Scenario from JSON: settings, per-branch documents, per-key NF-e and CT-e records,
 * forced situations and faults. Documents come inline as "xml" or from a "file" resolved against
 * the scenario's folder. Each document is stored in its branch under its NSU; when an access key
 * is found, it also updates the shared record for that key, so later JSON entries refine what
 * earlier ones set. The first invalid entry stops loading with an error that says where.
 */
#include "scenario.h"

#include "common/atomicfile.h"
#include "common/textutil.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace fakesefaz {

namespace {

QString between(const QString &text, const QString &open, const QString &close)
{
    return common::TextoEntreTags(text, open, close, 1);
}

// The CNPJ inside the first <group> element ("emit", "dest", "transporta").
QString cnpjIn(const QString &xml, const QString &group)
{
    // A missing group, or no CNPJ inside it, gives an empty string.
    return between(between(xml, u'<' + group + u'>', u"</"_s + group + u'>'),
                   u"<CNPJ>"_s,
                   u"</CNPJ>"_s);
}

// An explicit <chNFe>/<chCTe> of any length wins. Otherwise the Id attribute after "NFe"/"CTe" is
// used only if it is exactly 44 characters; anything else returns empty and the document stays
// unkeyed.
QString keyOf(const QString &xml)
{
    for (const QString &tag : {u"chNFe"_s, u"chCTe"_s}) {
        const QString key = between(xml, u'<' + tag + u'>', u"</"_s + tag + u'>');
        if (!key.isEmpty())
            return key;
    }
    for (const QString &prefix : {u"Id=\"NFe"_s, u"Id=\"CTe"_s}) {
        const QString key = between(xml, prefix, u"\""_s);
        if (key.size() == 44)
            return key;
    }
    return {};
}

// "procNFe_v4.00.xsd" becomes "procnfe"; a schema with no underscore is taken whole.
QString kindOf(const QString &schema)
{
    return schema.section(u'_', 0, 0).toLower();
}

// Keys are lower case; readFault lower-cases "kind" first, so "SoapFault" matches.
const QHash<QString, Fault::Kind> &faultKinds()
{
    static const QHash<QString, Fault::Kind> kinds = {
        {u"soapfault"_s, Fault::Kind::SoapFault},
        {u"http500"_s, Fault::Kind::Http500},
        {u"garbage"_s, Fault::Kind::Garbage},
        {u"html"_s, Fault::Kind::Html},
        {u"truncated"_s, Fault::Kind::Truncated},
        {u"dropconnection"_s, Fault::Kind::DropConnection},
        {u"poisondoczip"_s, Fault::Kind::PoisonDocZip},
        {u"stuckultnsu"_s, Fault::Kind::StuckUltNsu},
        {u"delay"_s, Fault::Kind::Delay},
        {u"forcecstat"_s, Fault::Kind::ForceCStat},
        {u"foreigneventkey"_s, Fault::Kind::ForeignEventKey},
        {u"foreigndocument"_s, Fault::Kind::ForeignDocument},
    };
    return kinds;
}

// "xml" wins over "file"; the file is read with a 64 MiB cap.
Result<QByteArray> documentBytes(const QJsonObject &entry, const QString &baseDir)
{
    if (entry.contains(u"xml"_s))
        return entry.value(u"xml"_s).toString().toUtf8();
    const QString file = entry.value(u"file"_s).toString();
    if (file.isEmpty())
        return fail(u"documento sem \"xml\" nem \"file\""_s);
    const QString path = QFileInfo(file).isAbsolute() ? file : QDir(baseDir).filePath(file);
    auto bytes = common::readFile(path, 64 * 1024 * 1024);
    if (!bytes)
        return fail(bytes.error());
    // Stored documents may carry their own declaration; the docZip item does not need it.
    QByteArray xml = *bytes;
    // Cuts up to and including "?>" and trims, so the bytes start at the root element.
    if (xml.startsWith("<?xml")) {
        const qsizetype end = xml.indexOf("?>");
        xml = xml.mid(end + 2).trimmed();
    }
    return xml;
}

// Entries are handled in array order. nsu goes through QVariant, so 42 and "42" both give 42,
// while a missing or non-numeric one gives 0 and is rejected.
Result<> readDocuments(const QJsonArray &entries,
                       const QString &baseDir,
                       const std::function<void(qint64, const QString &, const QByteArray &)> &add)
{
    for (const QJsonValue &value : entries) {
        const QJsonObject entry = value.toObject();
        const qint64 nsu = entry.value(u"nsu"_s).toVariant().toLongLong();
        const QString schema = entry.value(u"schema"_s).toString();
        if (nsu <= 0 || schema.isEmpty())
            return fail(u"documento sem \"nsu\" positivo ou sem \"schema\""_s);
        auto xml = documentBytes(entry, baseDir);
        if (!xml)
            return fail(u"NSU "_s + QString::number(nsu) + u": "_s + xml.error());
        add(nsu, schema, *xml);
    }
    return {};
}

// An absent "nsu" becomes -1, distinct from an explicit 0; times defaults to 1.
Result<Fault> readFault(const QJsonObject &object)
{
    Fault fault;
    const QString kind = object.value(u"kind"_s).toString().toLower();
    if (!faultKinds().contains(kind))
        return fail(u"falha desconhecida: "_s + object.value(u"kind"_s).toString());
    fault.kind = faultKinds().value(kind);
    fault.service = object.value(u"service"_s).toString();
    fault.cnpj = object.value(u"cnpj"_s).toString();
    fault.request = object.value(u"request"_s).toInt(0);
    fault.nsu = object.value(u"nsu"_s).toVariant().toLongLong();
    if (!object.contains(u"nsu"_s))
        fault.nsu = -1;
    fault.times = object.value(u"times"_s).toInt(1);
    fault.delayMs = object.value(u"delayMs"_s).toInt(0);
    fault.cStat = object.value(u"cStat"_s).toInt(0);
    fault.xMotivo = object.value(u"xMotivo"_s).toString();
    return fault;
}

} // namespace

// operator[] creates the branch on first use; setting cnpj keeps the field equal to its map key.
BranchScenario &Scenario::branch(const QString &cnpj)
{
    BranchScenario &result = branches[cnpj];
    result.cnpj = cnpj;
    return result;
}

// A document with an NSU already used in this branch replaces the earlier one.
void Scenario::addNFeDocument(const QString &cnpj,
                              qint64 nsu,
                              const QString &schema,
                              const QByteArray &xml)
{
    const QString text = QString::fromUtf8(xml);
    const QString key = keyOf(text);
    branch(cnpj).nfe.insert(nsu, DistDocument{nsu, schema, xml, key});
    if (key.isEmpty())
        return;
    const QString kind = kindOf(schema);
    if (kind == u"procnfe"_s || kind == u"resnfe"_s) {
        NFeRecord &record = nfes[key];
        record.key = key;
        // A procNFe fills the XML and all three parties, and if this branch is the recipient the
        // key is marked manifested for it.
        if (kind == u"procnfe"_s) {
            record.procXml = xml;
            record.issuerCnpj = cnpjIn(text, u"emit"_s);
            record.destCnpj = cnpjIn(text, u"dest"_s);
            record.transporterCnpj = cnpjIn(text, u"transporta"_s);
            if (record.destCnpj == cnpj)
                branch(cnpj).manifested.insert(key);
        } else {
            // The first <CNPJ> is taken as issuer, and an existing recipient is kept. cSitNFe "2"
            // sets situation 110, "3" sets 101, and any other value changes nothing.
            record.summaryXml = xml;
            record.issuerCnpj = between(text, u"<CNPJ>"_s, u"</CNPJ>"_s);
            if (record.destCnpj.isEmpty())
                record.destCnpj = cnpj;
            const QString sit = between(text, u"<cSitNFe>"_s, u"</cSitNFe>"_s);
            record.situation = sit == u"2"_s ? 110 : sit == u"3"_s ? 101 : record.situation;
        }
    } else if ((kind == u"proceventonfe"_s || kind == u"resevento"_s)
               && between(text, u"<tpEvento>"_s, u"</tpEvento>"_s) == u"110111"_s) {
        // A type 110111 event sets situation 101, creating the record if the key is new.
        nfes[key].key = key;
        nfes[key].situation = 101;
    }
}

// Every keyed CT-e gets a record; documents that are not procCTe change it only through tpEvento
// 110111.
void Scenario::addCTeDocument(const QString &cnpj,
                              qint64 nsu,
                              const QString &schema,
                              const QByteArray &xml)
{
    const QString text = QString::fromUtf8(xml);
    const QString key = keyOf(text);
    branch(cnpj).cte.insert(nsu, DistDocument{nsu, schema, xml, key});
    if (key.isEmpty())
        return;
    CTeRecord &record = ctes[key];
    record.key = key;
    if (kindOf(schema) == u"proccte"_s)
        record.procXml = xml;
    else if (between(text, u"<tpEvento>"_s, u"</tpEvento>"_s) == u"110111"_s)
        record.situation = 101;
}

// Elements are grouped by model, then NSU, so a repeated NSU in one model replaces the earlier
// one.
void Scenario::addRsElement(const QString &cnpj, const QString &model, const RsElement &element)
{
    RsElement stored = element;
    if (stored.key.isEmpty())
        stored.key = keyOf(QString::fromUtf8(element.xml));
    branch(cnpj).rs[model].insert(stored.nsu, stored);
}

// The top-level "nfes" come after the branches, so their fields override what branch documents put
// in the same record.
Result<Scenario> Scenario::fromJson(const QByteArray &json, const QString &baseDir)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (!doc.isObject())
        return fail(u"Cenário JSON inválido: "_s + error.errorString());
    const QJsonObject root = doc.object();
    Scenario scenario;
    scenario.windowSeconds = root.value(u"windowSeconds"_s).toInt(scenario.windowSeconds);
    // 0 becomes 1, 80 becomes 50.
    scenario.batchSize = std::clamp(root.value(u"batchSize"_s).toInt(scenario.batchSize), 1, 50);
    scenario.keyQueryLimitPerHour = root.value(u"keyQueryLimitPerHour"_s).toInt(0);
    scenario.strictSequence = root.value(u"strictSequence"_s).toBool(false);
    scenario.distributeAfterManifest = root.value(u"distributeAfterManifest"_s).toBool(false);

    for (const QJsonValue &value : root.value(u"branches"_s).toArray()) {
        const QJsonObject object = value.toObject();
        const QString cnpj = object.value(u"cnpj"_s).toString();
        if (cnpj.size() != 14)
            return fail(u"Cenário: filial com CNPJ inválido: "_s + cnpj);
        scenario.branch(cnpj);
        // Generated documents are added before the listed ones. seed defaults to 1, and firstNsu
        // defaults to 1 when missing or not positive.
        if (object.contains(u"generate"_s)) {
            const QJsonObject gen = object.value(u"generate"_s).toObject();
            GenerateOptions options;
            options.cnpj = cnpj;
            options.count = gen.value(u"count"_s).toInt(options.count);
            options.cteCount = gen.value(u"cteCount"_s).toInt(options.cteCount);
            options.seed = static_cast<quint32>(gen.value(u"seed"_s).toInt(1));
            options.firstNsu = gen.value(u"firstNsu"_s).toVariant().toLongLong();
            if (options.firstNsu <= 0)
                options.firstNsu = 1;
            options.gapEvery = gen.value(u"gapEvery"_s).toInt(0);
            options.gapSize = gen.value(u"gapSize"_s).toInt(0);
            options.startDate = QDate::fromString(gen.value(u"startDate"_s).toString(), Qt::ISODate);
            options.uf = gen.value(u"uf"_s).toString(u"SP"_s);
            scenario.generate(options);
        }
        auto added = readDocuments(object.value(u"nfe"_s).toArray(),
                                   baseDir,
                                   [&](qint64 nsu, const QString &schema, const QByteArray &xml) {
                                       scenario.addNFeDocument(cnpj, nsu, schema, xml);
                                   });
        if (!added)
            return fail(u"Cenário, filial "_s + cnpj + u": "_s + added.error());
        added = readDocuments(object.value(u"cte"_s).toArray(),
                              baseDir,
                              [&](qint64 nsu, const QString &schema, const QByteArray &xml) {
                                  scenario.addCTeDocument(cnpj, nsu, schema, xml);
                              });
        if (!added)
            return fail(u"Cenário, filial "_s + cnpj + u": "_s + added.error());
        for (const QJsonValue &key : object.value(u"manifested"_s).toArray())
            scenario.branch(cnpj).manifested.insert(key.toString());
        for (const QJsonValue &rsValue : object.value(u"rs"_s).toArray()) {
            const QJsonObject entry = rsValue.toObject();
            RsElement element;
            element.nsu = entry.value(u"nsu"_s).toVariant().toLongLong();
            element.schema = entry.value(u"schema"_s).toString();
            element.key = entry.value(u"key"_s).toString();
            element.withoutEndMarker = entry.value(u"withoutEndMarker"_s).toBool(false);
            // A given "key" is kept; without one, addRsElement reads it from the XML.
            const QString model = entry.value(u"model"_s).toString(u"55"_s);
            if (element.nsu <= 0 || element.schema.isEmpty())
                return fail(u"Cenário, filial "_s + cnpj
                            + u": elemento SEFAZ RS sem \"nsu\" positivo ou sem \"schema\""_s);
            auto xml = documentBytes(entry, baseDir);
            if (!xml)
                return fail(u"Cenário, filial "_s + cnpj + u", SEFAZ RS NSU "_s
                            + QString::number(element.nsu) + u": "_s + xml.error());
            element.xml = *xml;
            scenario.addRsElement(cnpj, model, element);
        }
    }

    // Omitted fields keep earlier values, except these: issuer falls back to the 14 key characters
    // after the first six, and outOfWindow and the HTML page reset to false.
    for (const QJsonValue &value : root.value(u"nfes"_s).toArray()) {
        const QJsonObject object = value.toObject();
        const QString key = object.value(u"key"_s).toString();
        if (key.size() != 44)
            return fail(u"Cenário: NF-e com chave inválida: "_s + key);
        NFeRecord &record = scenario.nfes[key];
        record.key = key;
        if (object.contains(u"file"_s) || object.contains(u"xml"_s)) {
            auto xml = documentBytes(object, baseDir);
            if (!xml)
                return fail(u"Cenário, NF-e "_s + key + u": "_s + xml.error());
            record.procXml = *xml;
        }
        record.situation = object.value(u"situation"_s).toInt(record.situation);
        record.issuerCnpj = object.value(u"issuer"_s).toString(key.mid(6, 14));
        record.destCnpj = object.value(u"dest"_s).toString(record.destCnpj);
        record.transporterCnpj = object.value(u"transporter"_s).toString(record.transporterCnpj);
        record.outOfWindow = object.value(u"outOfWindow"_s).toBool(false);
        record.downloadHtmlPage = object.value(u"downloadPage"_s).toString() == u"html"_s;
        // Creates the named branch if it does not exist yet.
        for (const QJsonValue &cnpj : object.value(u"manifestedBy"_s).toArray())
            scenario.branch(cnpj.toString()).manifested.insert(key);
    }
    for (const QJsonValue &value : root.value(u"ctes"_s).toArray()) {
        const QJsonObject object = value.toObject();
        const QString key = object.value(u"key"_s).toString();
        CTeRecord &record = scenario.ctes[key];
        record.key = key;
        record.situation = object.value(u"situation"_s).toInt(record.situation);
    }
    // Non-numeric values become 0.
    const QJsonObject situations = root.value(u"situations"_s).toObject();
    for (auto it = situations.begin(); it != situations.end(); ++it)
        scenario.forcedSituation.insert(it.key(), it.value().toInt());
    for (const QJsonValue &value : root.value(u"faults"_s).toArray()) {
        auto fault = readFault(value.toObject());
        if (!fault)
            return fail(u"Cenário: "_s + fault.error());
        scenario.faults << *fault;
    }
    return scenario;
}

// Relative "file" paths resolve against the scenario file's own folder.
Result<Scenario> Scenario::loadFile(const QString &path)
{
    auto bytes = common::readFile(path, 64 * 1024 * 1024);
    if (!bytes)
        return fail(bytes.error());
    return fromJson(*bytes, QFileInfo(path).absolutePath());
}

} // namespace fakesefaz
