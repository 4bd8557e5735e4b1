/*
 * Handles the message texts shown to the user: splitting a message from its detail at "@S",
 * capping the number of detail lines, unifying line breaks, and turning
 * "<<Format>...>>text</Format>" markup into plain text plus styled spans. parseFormatMarkup finds
 * spans in the raw text, removes the tag stretches, then moves each span into plain-text positions
 * through mapPosition. parseColour reads the colour names and numbers that the markup uses.
 */
#include "common/messagetext.h"

#include <QHash>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace common {

namespace {

const QString OPEN_TAG = u"<<Format>"_s;
const QString CLOSE_TAG = u"</Format>"_s;
const QString STYLE_END = u">>"_s;

struct Removed
{
    qsizetype from;
    qsizetype to; // exclusive
};

// Position in the text once every removed stretch before it is gone.
qsizetype mapPosition(qsizetype pos, const QList<Removed> &removed)
{
    // Needs removed sorted and non-overlapping. Each stretch that starts before pos shifts it by
    // the part of that stretch lying before pos. With stretches {2,5} and {10,12}, position 11
    // loses 3 and then 1, becoming 7. A position inside a stretch lands where that stretch began.
    qsizetype shift = 0;
    for (const Removed &r : removed) {
        if (r.from >= pos)
            break;
        shift += std::min(pos, r.to) - r.from;
    }
    return pos - shift;
}

QString tagValue(const QString &selection, const QString &prefix)
{
    // The prefix is matched without case, and the value runs to the next '>': "<SIZE= 12>" gives
    // "12". A missing prefix or a missing closing '>' gives an empty value.
    const qsizetype at = selection.indexOf(prefix, 0, Qt::CaseInsensitive);
    if (at < 0)
        return {};
    const qsizetype from = at + prefix.size();
    const qsizetype end = selection.indexOf(u'>', from);
    if (end < 0)
        return {};
    return selection.mid(from, end - from).trimmed();
}

} // namespace

MessageParts splitMessage(const QString &text)
{
    // Only the first "@S" splits the text; anything after it, including any further "@S", is
    // detail.
    const qsizetype at = text.indexOf(u"@S"_s);
    if (at < 0)
        return {text, {}};
    return {text.first(at), text.sliced(at + 2)};
}

QString withDetail(const QString &message, const QStringList &lines)
{
    // With 35 lines, the first 30 are kept plus a line noting 5 more. The lines are joined with
    // '\r' after the "@S" marker that splitMessage looks for.
    constexpr qsizetype MAX_LINES = 30;
    if (lines.isEmpty())
        return message;
    QStringList detail = lines.mid(0, MAX_LINES);
    if (lines.size() > MAX_LINES)
        detail << u"... e mais %1; veja o log."_s.arg(lines.size() - MAX_LINES);
    return message + u"@S"_s + detail.join(u'\r');
}

QString normaliseLineBreaks(const QString &text)
{
    QString out = text;
    // "\r\n" is replaced first, or each one would turn into two breaks.
    out.replace(u"\r\n"_s, u"\n"_s);
    out.replace(u'\r', u'\n');
    return out;
}

FormattedText parseFormatMarkup(const QString &text)
{
    QList<FormatSpan> spans; // in the coordinates of `text` for now
    qsizetype pos = 0;
    for (;;) {
        const qsizetype open = text.indexOf(OPEN_TAG, pos, Qt::CaseInsensitive);
        const qsizetype close = text.indexOf(CLOSE_TAG, pos, Qt::CaseInsensitive);
        // Both tags are searched from the same point; when either is missing, no further span
        // exists.
        if (open < 0 || close < 0)
            break;
        const qsizetype end = close + CLOSE_TAG.size();
        if (end <= open) {
            // A stray closing tag before the next span: nothing to format, go on past it.
            pos = end;
            continue;
        }
        const QString selection = text.mid(open, end - open);
        FormatSpan span;
        span.start = open;
        span.length = end - open;
        span.bold = selection.contains(u"<B>"_s, Qt::CaseInsensitive);
        span.underline = selection.contains(u"<S>"_s, Qt::CaseInsensitive);
        span.italic = selection.contains(u"<I>"_s, Qt::CaseInsensitive);
        span.strikeOut = selection.contains(u"<R>"_s, Qt::CaseInsensitive);
        bool ok = false;
        // A size that is not a positive number is ignored.
        const int size = tagValue(selection, u"<SIZE="_s).toInt(&ok);
        if (ok && size > 0)
            span.pointSize = size;
        span.colour = parseColour(tagValue(selection, u"<COR="_s));
        spans.append(span);
        pos = end;
    }

    // Every closing tag and every opening part ("<<Format>" up to the first ">>") goes.
    QList<Removed> removed;
    // Every closing tag is removed, even one that closed no span.
    for (qsizetype at = text.indexOf(CLOSE_TAG, 0, Qt::CaseInsensitive); at >= 0;
         at = text.indexOf(CLOSE_TAG, at + CLOSE_TAG.size(), Qt::CaseInsensitive))
        removed.append({at, at + CLOSE_TAG.size()});
    // An opening tag with no ">>" after it stays in the text, and no later opening tag is removed
    // either.
    for (qsizetype at = text.indexOf(OPEN_TAG, 0, Qt::CaseInsensitive); at >= 0;) {
        const qsizetype styleEnd = text.indexOf(STYLE_END, at + OPEN_TAG.size());
        if (styleEnd < 0)
            break;
        removed.append({at, styleEnd + STYLE_END.size()});
        at = text.indexOf(OPEN_TAG, styleEnd + STYLE_END.size(), Qt::CaseInsensitive);
    }
    // Closing tags and opening parts were collected in two separate passes, so they are sorted by
    // start before merging and mapping.
    std::sort(removed.begin(), removed.end(), [](const Removed &a, const Removed &b) {
        return a.from < b.from;
    });
    // Overlaps (a closing tag inside a style part) are merged so nothing is counted twice.
    QList<Removed> merged;
    for (const Removed &r : removed) {
        if (!merged.isEmpty() && r.from <= merged.last().to)
            merged.last().to = std::max(merged.last().to, r.to);
        else
            merged.append(r);
    }

    FormattedText out;
    qsizetype copied = 0;
    // Copies the text lying between the merged stretches.
    for (const Removed &r : merged) {
        out.plain += QStringView(text).sliced(copied, r.from - copied);
        copied = r.to;
    }
    out.plain += QStringView(text).sliced(copied);

    for (FormatSpan span : spans) {
        const qsizetype from = mapPosition(span.start, merged);
        const qsizetype to = mapPosition(span.start + span.length, merged);
        // A span whose text was all markup maps to zero length and is dropped. For
        // "<<Format><B>>x</Format>", the span 0..23 maps to 0..1, which is just the "x".
        if (to <= from)
            continue;
        span.start = from;
        span.length = to - from;
        out.spans.append(span);
    }
    return out;
}

std::optional<quint32> parseColour(const QString &input)
{
    const QString text = input.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    // The ERP's names; plain names are accepted without the "cl" prefix too.
    static const QHash<QString, quint32> names
        = {{u"black"_s, 0x000000},   {u"maroon"_s, 0x800000}, {u"green"_s, 0x008000},
           {u"olive"_s, 0x808000},   {u"navy"_s, 0x000080},   {u"purple"_s, 0x800080},
           {u"teal"_s, 0x008080},    {u"gray"_s, 0x808080},   {u"grey"_s, 0x808080},
           {u"silver"_s, 0xC0C0C0},  {u"red"_s, 0xFF0000},    {u"lime"_s, 0x00FF00},
           {u"yellow"_s, 0xFFFF00},  {u"blue"_s, 0x0000FF},   {u"fuchsia"_s, 0xFF00FF},
           {u"aqua"_s, 0x00FFFF},    {u"white"_s, 0xFFFFFF},  {u"moneygreen"_s, 0xC0DCC0},
           {u"skyblue"_s, 0xA6CAF0}, {u"cream"_s, 0xFFFBF0},  {u"medgray"_s, 0xA0A0A4},
           {u"ltgray"_s, 0xC0C0C0},  {u"dkgray"_s, 0x808080}, {u"orange"_s, 0xFFA500}};
    QString name = text.toLower();
    // The prefix is dropped only when the rest is a known name, so "clRed" finds red, while "cl"
    // alone is left as it is.
    if (name.startsWith(u"cl"_s) && names.contains(name.sliced(2)))
        name = name.sliced(2);
    if (const auto it = names.constFind(name); it != names.cend())
        return *it;

    // Text starting with '$' or "0x" (in any case) is read as hexadecimal; anything else is read
    // as decimal.
    bool ok = false;
    qint64 bgr = -1;
    if (text.startsWith(u'$'))
        bgr = text.sliced(1).toLongLong(&ok, 16);
    else if (name.startsWith(u"0x"_s))
        bgr = text.sliced(2).toLongLong(&ok, 16);
    else
        bgr = text.toLongLong(&ok, 10);
    // Negative values and anything over 0xFFFFFF are refused.
    if (!ok || bgr < 0 || bgr > 0xFFFFFF)
        return std::nullopt;
    const auto value = static_cast<quint32>(bgr);
    // The number is read as blue-green-red and returned as red-green-blue: $0000FF gives 0xFF0000.
    return ((value & 0xFF) << 16) | (value & 0xFF00) | ((value >> 16) & 0xFF);
}

} // namespace common
