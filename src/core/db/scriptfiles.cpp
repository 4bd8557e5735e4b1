/*
 * Reads the schema script files shipped with the program, and provides small text helpers used
 * around them. The XML script is decoded by decodeXml and read by a streaming reader. That reader
 * keeps the root's children in order and stops keeping them at the first faulty item. Plain
 * scripts are decoded as UTF-8 or Windows-1252. Both readers share one size cap.
 */
#include "db/scriptfiles.h"

#include "common/atomicfile.h"
#include "common/cp1252.h"
#include "platform/filetrust.h"

#include <QDir>
#include <QFileInfo>
#include <QXmlStreamReader>

using namespace Qt::StringLiterals;

namespace db {

namespace {

constexpr qint64 MAX_SCRIPT_BYTES = 64 * 1024 * 1024;

// UTF-8 is tried first because Windows-1252 accepts any byte sequence; only bytes that are not
// valid UTF-8 fall back to it.
QString decode(const QByteArray &bytes)
{
    return common::isValidUtf8(bytes) ? QString::fromUtf8(bytes) : common::fromCp1252(bytes);
}

// The declared encoding is honoured by decoding the bytes ourselves: Windows-1252 is what the
// ERP's tools write, and the XML reader does not know it.
QString decodeXml(const QByteArray &bytes)
{
    // Only a declaration at the very start of the bytes counts. The text up to the first "?>" is
    // searched, case-insensitively, for a Latin-1 style encoding name. Anything else, including no
    // declaration at all, goes through decode.
    const qsizetype end = bytes.indexOf("?>");
    const QByteArray declaration = bytes.startsWith("<?xml") && end > 0 ? bytes.left(end)
                                                                        : QByteArray();
    const QByteArray lower = declaration.toLower();
    if (lower.contains("windows-1252") || lower.contains("iso-8859-1") || lower.contains("latin1")
        || lower.contains("cp1252"))
        return common::fromCp1252(bytes);
    return decode(bytes);
}

// The position comes from wherever the reader currently is; for an item problem, that is the end
// tag of the item.
QString where(const QXmlStreamReader &reader)
{
    return u" (linha %1, coluna %2)"_s.arg(reader.lineNumber()).arg(reader.columnNumber());
}

} // namespace

Result<XmlScript> readXmlScript(const QString &path)
{
    auto bytes = common::readFile(path, MAX_SCRIPT_BYTES);
    if (!bytes)
        return fail(bytes.error());
    QXmlStreamReader reader(decodeXml(*bytes));
    XmlScript script;
    // depth counts open elements: 1 is the root and 2 an item, so text inside deeper elements is
    // not collected. itemProblem holds the first fault of the current item until its end tag.
    int depth = 0;
    bool inItem = false;
    ScriptItem item;
    QString itemProblem;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::DTD:
            return fail(u"O script XML \"%1\" traz uma declaração DTD, que não é aceita%2."_s
                            .arg(QDir::toNativeSeparators(path), where(reader)));
        case QXmlStreamReader::StartElement:
            ++depth;
            if (depth == 2) {
                inItem = true;
                item = {};
                const QXmlStreamAttributes attributes = reader.attributes();
                bool ok = false;
                item.id = attributes.value(u"ID"_s).trimmed().toInt(&ok);
                item.tipo = attributes.value(u"Tipo"_s).toString();
                item.ativo = attributes.value(u"Ativo"_s).trimmed() == u"1"_s;
                item.descricao = attributes.value(u"Descricao"_s).toString();
                // Order is checked against the last item kept, so IDs must rise strictly: 5 after
                // 5, or 4 after 5, is out of order. A missing or non-numeric ID makes toInt fail
                // and is reported instead.
                const int previous = script.items.isEmpty() ? 0 : script.items.last().id;
                if (!ok)
                    itemProblem = u"item sem ID numérico"_s;
                else if (!script.items.isEmpty() && item.id <= previous)
                    itemProblem = u"item %1 fora de ordem (depois do item %2)"_s.arg(item.id).arg(
                        previous);
            }
            break;
        case QXmlStreamReader::Characters:
            if (inItem && depth == 2)
                item.script += reader.text();
            break;
        case QXmlStreamReader::EndElement:
            // Once script.problem is set no further item is appended. Reading still goes on to the
            // end, so a malformed file is refused whole; only the first problem is kept.
            if (depth == 2 && inItem) {
                inItem = false;
                if (!itemProblem.isEmpty() && script.problem.isEmpty())
                    script.problem = itemProblem + where(reader);
                if (script.problem.isEmpty())
                    script.items << item;
                itemProblem.clear();
            }
            --depth;
            break;
        default:
            break;
        }
    }
    // A well-formedness error discards every item, including those read before it.
    if (reader.hasError()) {
        return fail(u"O script XML \"%1\" está corrompido: %2%3."_s
                        .arg(QDir::toNativeSeparators(path), reader.errorString(), where(reader)));
    }
    return script;
}

Result<int> lastXmlScriptId(const QString &path)
{
    auto script = readXmlScript(path);
    if (!script)
        return fail(script.error());
    // This is the ID of the last item kept: with a problem, the item just before the faulty one; 0
    // when no item was kept.
    return script->items.isEmpty() ? 0 : script->items.last().id;
}

Result<QString> readScriptText(const QString &path)
{
    auto bytes = common::readFile(path, MAX_SCRIPT_BYTES);
    if (!bytes)
        return fail(bytes.error());
    return decode(*bytes);
}

Result<> checkScriptFileTrusted(const QString &path)
{
    const QString why = platform::untrustedFileReason(path);
    if (why.isEmpty())
        return {};
    return fail(u"Script \"%1\" recusado: %2"_s.arg(QDir::toNativeSeparators(path), why));
}

QStringList DividirTexto(const QString &text, const QString &separator, bool keepEmpty)
{
    QStringList pieces;
    // With no separator the whole text is the only piece, dropped when blank unless keepEmpty is
    // set.
    if (separator.isEmpty()) {
        if (keepEmpty || !text.trimmed().isEmpty())
            pieces << text;
        return pieces;
    }
    qsizetype start = 0;
    for (;;) {
        const qsizetype at = text.indexOf(separator, start);
        if (at < 0)
            break;
        const QString piece = text.mid(start, at - start);
        if (keepEmpty || !piece.trimmed().isEmpty())
            pieces << piece;
        start = at + separator.size();
    }
    const QString rest = text.mid(start);
    // This handles the tail after the last separator. Example with ";": "a;;b;" gives "a", "b",
    // and with keepEmpty "a", "", "b"; the empty tail is added in neither case.
    if ((!rest.trimmed().isEmpty() && rest != separator) || (keepEmpty && !rest.isEmpty()))
        pieces << rest;
    return pieces;
}

QString CompletarTexto(const QString &text, int length, const QString &mode, QChar fill)
{
    if (text.size() >= length)
        return text;
    const qsizetype missing = length - text.size();
    if (mode.compare(u"E"_s, Qt::CaseInsensitive) == 0)
        return QString(missing, fill) + text;
    if (mode.compare(u"D"_s, Qt::CaseInsensitive) == 0)
        return text + QString(missing, fill);
    // Any mode other than E or D centres the text, with the odd extra fill on the right. Example:
    // "ab" padded to 7 gives 2 fill characters, "ab", then 3.
    const qsizetype left = missing / 2;
    return QString(left, fill) + text + QString(missing - left, fill);
}

qint64 tamanhoScript(qint64 bytes)
{
    // Integer division keeps whole blocks only: 1000 bytes give 7, and 127 bytes give 0.
    return bytes / 128;
}

} // namespace db
