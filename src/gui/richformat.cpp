/*
 * Turns inline format markup into character formatting in a text box, and makes the addresses in a
 * box clickable. AplicarFormatacao replaces the box's text with the tag-free text from
 * parseFormatMarkup, then selects each span with a cursor and merges its attributes over it.
 * marcarLinks searches the current plain text and merges anchor formats over each address, so
 * running it after AplicarFormatacao keeps the formatting already applied.
 */
#include "gui/richformat.h"

#include "common/messagetext.h"

#include <QColor>
#include <QRegularExpression>
#include <QTextCursor>
#include <QTextEdit>

using namespace Qt::StringLiterals;

namespace gui {

void AplicarFormatacao(QTextEdit *box)
{
    const common::FormattedText formatted = common::parseFormatMarkup(box->toPlainText());
    // With no span and no tag stripped, the box is left untouched, keeping its text, cursor and
    // existing formatting.
    if (formatted.spans.isEmpty() && formatted.plain == box->toPlainText())
        return;
    box->setPlainText(formatted.plain);
    QTextCursor cursor(box->document());
    for (const common::FormatSpan &span : formatted.spans) {
        // Span offsets index formatted.plain, which is exactly what the box now holds.
        cursor.setPosition(int(span.start));
        cursor.setPosition(int(span.start + span.length), QTextCursor::KeepAnchor);
        QTextCharFormat format;
        if (span.bold)
            format.setFontWeight(QFont::Bold);
        if (span.underline)
            format.setFontUnderline(true);
        if (span.italic)
            format.setFontItalic(true);
        if (span.strikeOut)
            format.setFontStrikeOut(true);
        if (span.pointSize > 0)
            format.setFontPointSize(span.pointSize);
        if (span.colour)
            format.setForeground(QColor::fromRgb(*span.colour));
        // Merging applies only the attributes set above; everything else in the selection keeps
        // its current format.
        cursor.mergeCharFormat(format);
    }
}

void marcarLinks(QTextEdit *box)
{
    static const QRegularExpression
        link(uR"((?:https?://|ftp://|www\.)[^\s<>"']+|[\w.+-]+@[\w-]+(?:\.[\w-]+)+)"_s,
             QRegularExpression::CaseInsensitiveOption);
    const QString text = box->toPlainText();
    QTextCursor cursor(box->document());
    for (auto it = link.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        QString shown = match.captured();
        while (shown.endsWith(u'.') || shown.endsWith(u',') || shown.endsWith(u')'))
            shown.chop(1);
        QString target = shown;
        if (target.startsWith(u"www."_s, Qt::CaseInsensitive))
            target.prepend(u"http://"_s);
        else if (!target.contains(u"://"_s))
            target.prepend(u"mailto:"_s);
        cursor.setPosition(int(match.capturedStart()));
        cursor.setPosition(int(match.capturedStart() + shown.size()), QTextCursor::KeepAnchor);
        QTextCharFormat format;
        format.setAnchor(true);
        format.setAnchorHref(target);
        format.setFontUnderline(true);
        format.setForeground(box->palette().link());
        cursor.mergeCharFormat(format);
    }
}

} // namespace gui
