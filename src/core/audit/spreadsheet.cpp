/*
 * Picks a reader by the file's first 512 bytes, whatever its extension says. A zip archive
 * signature sends only the path on to openXlsxWorkbook. An OLE2 compound-file signature leads to
 * the whole container being parsed in memory and checked for encryption streams and for a Workbook
 * or Book stream, and then the parsed container goes with the path to openXlsWorkbook. Anything
 * else is refused, with its own message when the head looks like plain text. columnLetters turns
 * 1-based column numbers into Excel's letters.
 */
#include "audit/spreadsheet.h"

#include "audit/compoundfile.h"
#include "audit/workbookreaders.h"

#include <QFile>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace audit {

namespace {

// Old .xls files above this size do not exist in practice (65 536 rows); the container is read
// whole.
constexpr qint64 MAX_XLS_BYTES = 512LL * 1024 * 1024;

// Text means every byte is tab through carriage return, escape, or 0x20 and above; any other
// control byte, such as a zero byte, marks the head as binary. Bytes above 0x7F pass, so UTF-8 and
// Latin-1 text both count as text.
bool looksLikeText(const QByteArray &head)
{
    for (const char c : head) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x09 || (b > 0x0D && b < 0x20 && b != 0x1B))
            return false;
    }
    return true;
}

} // namespace

// Base 26 with no zero digit: for 28, rest is 1 ('B') and column becomes 1, then rest is 0 ('A'),
// giving "AB"; 26 gives "Z". Zero or a negative column gives an empty string.
QString columnLetters(int column)
{
    QString out;
    while (column > 0) {
        const int rest = (column - 1) % 26;
        out.prepend(QChar(u'A' + rest));
        column = (column - 1) / 26;
    }
    return out;
}

Result<std::unique_ptr<Workbook>> openWorkbook(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(u"Não foi possível abrir o arquivo \"%1\": %2"_s.arg(path, file.errorString()));
    const QByteArray head = file.read(512);
    const QString name = QFileInfo(path).fileName();
    if (head.isEmpty())
        return fail(u"O arquivo \"%1\" está vazio."_s.arg(name));

    if (head.startsWith("PK\x03\x04") || head.startsWith("PK\x05\x06")) {
        // Only the path goes on; the xlsx reader opens the file again itself.
        file.close();
        return openXlsxWorkbook(path);
    }
    if (CompoundFile::hasSignature(head)) {
        if (file.size() > MAX_XLS_BYTES)
            return fail(u"O arquivo \"%1\" é grande demais para uma planilha .xls."_s.arg(name));
        // The head has already consumed 512 bytes, and the container parser needs the file from
        // its first byte.
        file.seek(0);
        auto container = CompoundFile::parse(file.readAll());
        if (!container)
            return fail(container.error());
        // Office keeps a password-protected .xlsx inside an OLE2 container, encrypted.
        if (container->hasStream(u"EncryptedPackage"_s) || container->hasStream(u"EncryptionInfo"_s))
            return fail(u"A planilha está protegida por senha. Abra-a no Excel, retire a senha e "
                        u"salve-a de novo."_s);
        if (!container->hasStream(u"Workbook"_s) && !container->hasStream(u"Book"_s))
            return fail(
                u"O arquivo \"%1\" é um documento do Office, mas não uma planilha do Excel."_s.arg(
                    name));
        file.close();
        return openXlsWorkbook(path, *container);
    }
    if (looksLikeText(head.left(512)))
        return fail(
            u"O arquivo \"%1\" não é uma planilha do Excel: é um arquivo de texto (um CSV "
            u"com outra extensão?). Abra-o no Excel e salve-o como pasta de trabalho .xlsx."_s.arg(
                name));
    return fail(u"O arquivo \"%1\" não é uma planilha do Excel (.xlsx ou .xls)."_s.arg(name));
}

} // namespace audit
