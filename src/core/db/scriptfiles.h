#pragma once

#include "common/result.h"
#include "db/schema.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace db {

// The schema script files delivered with the program, in its installation folder.
inline constexpr char16_t SQL_SCRIPT[] = u"SQLScript.sql";
inline constexpr char16_t SQL_SCRIPT2[] = u"SQLScript2.sql";
inline constexpr char16_t SQL_SCRIPT3[] = u"SQLScript3.sql";
inline constexpr char16_t XML_SCRIPT[] = u"NrvScript.xml";

// The items of an XML script. `problem` tells why reading stopped early: the items before the
// faulty one are kept (they are in order and each stands on the ones before it).
struct XmlScript
{
    QList<ScriptItem> items;
    QString problem;
};

// Reads "NrvScript.xml": a root element whose children are the items (element names are not
// examined), with the attributes ID (integer, increasing), Tipo, Ativo ("1" = apply) and
// Descricao, and the item's SQL as text. A file that is not well-formed XML, or that carries a
// DTD, is refused whole.
[[nodiscard]] Result<XmlScript> readXmlScript(const QString &path);
// The ID of the root's last child: the script's position once every item was applied.
[[nodiscard]] Result<int> lastXmlScriptId(const QString &path);

// A script file as text: UTF-8 when its bytes are valid UTF-8, else Windows-1252 (files written on
// Windows by the ERP's tools).
[[nodiscard]] Result<QString> readScriptText(const QString &path);

// Script files run with the database owner's rights, so one that other users may change is
// refused: it must belong to the user running the program (or to root) and be writable by its
// owner only, in a folder that others cannot write to.
[[nodiscard]] Result<> checkScriptFileTrusted(const QString &path);

// Cuts `text` at each `separator`; empty pieces (blank after trimming) are dropped unless
// `keepEmpty` is set.
QStringList DividirTexto(const QString &text, const QString &separator, bool keepEmpty);

// Pads `text` with `fill` to `length`: mode "E" on the left, "D" on the right, any other in the
// centre. Longer texts are returned as they are.
QString CompletarTexto(const QString &text, int length, const QString &mode, QChar fill = u' ');

// The size of "SQLScript.sql" as the ERP counts it: whole 128-byte blocks.
qint64 tamanhoScript(qint64 bytes);

} // namespace db
