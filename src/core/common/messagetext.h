#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace common {

// A dialog text carries its detail ("solution") after the marker "@S".
struct MessageParts
{
    QString message;
    QString detail;
    bool hasDetail() const { return !detail.isEmpty(); }
};
MessageParts splitMessage(const QString &text);

// A message with detail lines after the "@S" marker: the first 30, then how many more.
QString withDetail(const QString &message, const QStringList &lines);

// Dialog texts break lines with CR or CR LF; widgets want LF.
QString normaliseLineBreaks(const QString &text);

// One formatted stretch of the plain text left once the markup is taken out.
struct FormatSpan
{
    qsizetype start = 0;
    qsizetype length = 0;
    bool bold = false;
    bool underline = false;
    bool italic = false;
    bool strikeOut = false;
    int pointSize = 0;                  // 0: unchanged
    std::optional<quint32> colour = {}; // 0xRRGGBB

    bool operator==(const FormatSpan &) const = default;
};

struct FormattedText
{
    QString plain;
    QList<FormatSpan> spans;
};

// The markup of dialog texts: "<<Format>" + style tags + ">" + text + "</Format>", the style part
// ending at the first ">>". Style tags (any case): <B> bold, <S> underline, <I> italic,
// <R> strike-out, <SIZE=n>, <COR=colour>. The result is the text without any tag and the spans to
// format; the widget applies them.
FormattedText parseFormatMarkup(const QString &text);

// A colour as the ERP writes it: a name ("clRed", "red"), "$00BBGGRR" / "0x..." hex in the
// Windows byte order, or a decimal number in that order. Returns 0xRRGGBB.
std::optional<quint32> parseColour(const QString &text);

} // namespace common
