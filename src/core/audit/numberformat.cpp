/*
 * Turns a number format code into per-section token lists once, then renders cell values through
 * them with Brazilian separators and month names. splitSections cuts the code at unquoted,
 * unbracketed semicolons. parseSection tokenizes each part and, when the part holds any date part,
 * rewrites its tokens into date tokens and literals. format picks a section by the value's sign
 * and hands it to formatDate, to formatNumber, or to generalNumber with the section's literals
 * around it. The parsed sections sit behind a shared pointer, so copies of a NumberFormat reuse
 * one parse.
 */
#include "audit/numberformat.h"

#include <QDateTime>
#include <QTime>

#include <cmath>

using namespace Qt::StringLiterals;

namespace audit {

namespace {

// One unit of a section: a literal run, a number placeholder or mark, or a date part. Which of
// text, digit and count matter depends on type.
struct Token
{
    enum class Type { Literal, Digit, Point, Group, Percent, Exponent, General, Text, Date };
    Type type = Type::Literal;
    QString text = {}; // Literal: the text; Date: the part ("y", "m", "d", "h", "M" for minutes,
                       // "s", "ampm", "ap", "fs", "[h]", "[m]", "[s]"); Exponent: its sign
    QChar digit = {};  // Digit: '0', '#' or '?'
    int count = 0;     // Date: how many letters; Exponent: exponent digits
};

// The tokens of one semicolon-separated part of a code. isDate is set when any token is a date
// part, and isGeneral when the part contains General.
struct Section
{
    QVector<Token> tokens;
    bool isDate = false;
    bool isGeneral = false;
};

using Type = Token::Type;

// Indexed by month minus one. "mmm" shows the first three letters and "mmmmm" the first one.
const QString MONTHS[] = {u"janeiro"_s,
                          u"fevereiro"_s,
                          u"março"_s,
                          u"abril"_s,
                          u"maio"_s,
                          u"junho"_s,
                          u"julho"_s,
                          u"agosto"_s,
                          u"setembro"_s,
                          u"outubro"_s,
                          u"novembro"_s,
                          u"dezembro"_s};
// Indexed by QDate::dayOfWeek() minus one, so Monday comes first and Sunday last.
const QString WEEKDAYS[] = {u"segunda-feira"_s,
                            u"terça-feira"_s,
                            u"quarta-feira"_s,
                            u"quinta-feira"_s,
                            u"sexta-feira"_s,
                            u"sábado"_s,
                            u"domingo"_s};

// Cuts a code into sections at each semicolon outside quotes and brackets, keeping every other
// character (quotes, brackets and escapes included) for parseSection. A backslash outside quotes
// and brackets takes the next character with it, so "\;" stays inside the section. For example,
// 0;"a;b" gives 0 and "a;b".
QStringList splitSections(const QString &code)
{
    QStringList out;
    QString current;
    bool quoted = false;
    bool bracket = false;
    for (qsizetype i = 0; i < code.size(); ++i) {
        const QChar c = code.at(i);
        if (!quoted && !bracket && c == u'\\' && i + 1 < code.size()) {
            current += c;
            current += code.at(++i);
            continue;
        }
        // A quote inside brackets does not toggle quoting, and a bracket inside quotes neither
        // opens nor closes one.
        if (!bracket && c == u'"')
            quoted = !quoted;
        else if (!quoted && c == u'[')
            bracket = true;
        else if (!quoted && c == u']')
            bracket = false;
        if (!quoted && !bracket && c == u';') {
            out << current;
            current.clear();
            continue;
        }
        current += c;
    }
    // The last part is appended even when empty, so the result always has at least one entry and a
    // trailing semicolon yields an empty final section.
    out << current;
    return out;
}

// Merges consecutive literal text into one token, so the formatters see one run for each stretch
// of fixed text.
void addLiteral(QVector<Token> &tokens, const QString &text)
{
    if (!tokens.isEmpty() && tokens.last().type == Type::Literal)
        tokens.last().text += text;
    else
        tokens.append({Type::Literal, text, {}, 0});
}

// Case-insensitive prefix test at a position. mid() returns fewer characters near the end, so a
// match cut short by the end of the text fails.
bool startsWithNoCase(const QString &text, qsizetype at, QStringView what)
{
    return text.mid(at, what.size()).compare(what, Qt::CaseInsensitive) == 0;
}

// Reads one section left to right. Each branch consumes one construct and moves i past it, and
// anything unrecognised becomes literal text.
Section parseSection(const QString &s)
{
    Section section;
    QVector<Token> &tokens = section.tokens;
    const qsizetype n = s.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = s.at(i);
        const QChar lower = c.toLower();
        if (c == u'"') {
            // An unclosed quote takes the rest of the section as literal.
            const qsizetype end = s.indexOf(u'"', i + 1);
            addLiteral(tokens, s.mid(i + 1, (end < 0 ? n : end) - i - 1));
            i = end < 0 ? n : end + 1;
        } else if (c == u'\\' && i + 1 < n) {
            addLiteral(tokens, s.mid(i + 1, 1));
            i += 2;
        } else if (c == u'_') {
            // "_x" stands for the width of x. It becomes one space, and x is skipped.
            addLiteral(tokens, u" "_s);
            i += 2;
        } else if (c == u'*') {
            // "*x" repeats x to fill the cell. Both the fill and x are dropped.
            i += 2;
        } else if (c == u'[') {
            const qsizetype end = s.indexOf(u']', i + 1);
            const QString inside = s.mid(i + 1, (end < 0 ? n : end) - i - 1);
            i = end < 0 ? n : end + 1;
            if (inside.startsWith(u'$')) {
                // [$R$-416]: a currency symbol and a locale; [$-416]: a locale alone.
                const qsizetype dash = inside.indexOf(u'-');
                // The literal is the text between the leading '$' and the dash: "$R$-416" gives
                // "R$", and "$-416" gives an empty literal.
                addLiteral(tokens, inside.mid(1, dash < 0 ? -1 : dash - 1));
            } else if (!inside.isEmpty()
                       && (inside.toLower().count(inside.at(0).toLower()) == inside.size())
                       && QStringView(u"hms").contains(inside.at(0).toLower())) {
                // Only brackets holding one repeated letter from h, m or s become elapsed-time
                // tokens: "[hh]" and "[h]" both give "[h]", while "[hm]" or "[Red]" give nothing.
                tokens.append({Type::Date, u"["_s + inside.at(0).toLower() + u']', {}, 0});
            }
            // Colours and conditions change nothing in the text.
        } else if (startsWithNoCase(s, i, u"General")) {
            tokens.append({Type::General, {}, {}, 0});
            section.isGeneral = true;
            i += 7;
        } else if (c == u'0' || c == u'#' || c == u'?') {
            tokens.append({Type::Digit, {}, c, 0});
            ++i;
        } else if (c == u'.') {
            tokens.append({Type::Point, {}, {}, 0});
            ++i;
        } else if (c == u',') {
            tokens.append({Type::Group, {}, {}, 0});
            ++i;
        } else if (c == u'%') {
            tokens.append({Type::Percent, {}, {}, 0});
            ++i;
        } else if (lower == u'e' && i + 1 < n && (s.at(i + 1) == u'+' || s.at(i + 1) == u'-')) {
            Token t{Type::Exponent, s.mid(i + 1, 1), {}, 0};
            i += 2;
            while (i < n && (s.at(i) == u'0' || s.at(i) == u'#')) {
                ++t.count;
                ++i;
            }
            tokens.append(t);
        } else if (c == u'@') {
            tokens.append({Type::Text, {}, {}, 0});
            ++i;
        } else if (startsWithNoCase(s, i, u"AM/PM")) {
            tokens.append({Type::Date, u"ampm"_s, {}, 0});
            i += 5;
        } else if (startsWithNoCase(s, i, u"A/P")) {
            tokens.append({Type::Date, u"ap"_s, {}, 0});
            i += 3;
        } else if (QStringView(u"ymdhs").contains(lower)) {
            // A run of the same letter is one date part, with its length in count: "yyyy" gives y
            // with count 4.
            qsizetype j = i;
            while (j < n && s.at(j).toLower() == lower)
                ++j;
            tokens.append({Type::Date, QString(lower), {}, static_cast<int>(j - i)});
            i = j;
        } else {
            addLiteral(tokens, QString(c));
            ++i;
        }
    }

    // Only a section with at least one date part is rewritten; number sections keep their tokens
    // as parsed.
    for (const Token &t : tokens) {
        if (t.type == Type::Date)
            section.isDate = true;
    }
    if (!section.isDate)
        return section;

    // In a date section "m" is minutes right after hours or right before seconds; a point and
    // zeros after the seconds are their fraction; other number marks show as they are written.
    QVector<Token> resolved;
    for (qsizetype k = 0; k < tokens.size(); ++k) {
        Token t = tokens.at(k);
        // m means minutes when the nearest date part before it is an hour or, failing that, the
        // nearest one after it is seconds. In "hh:mm" and "mm:ss" it becomes "M"; in "dd/mm/yyyy"
        // it stays the month. Runs of three or more are always months.
        if (t.type == Type::Date && t.text == u"m"_s && t.count <= 2) {
            bool minute = false;
            for (qsizetype b = resolved.size() - 1; b >= 0; --b) {
                if (resolved.at(b).type == Type::Date) {
                    minute = resolved.at(b).text == u"h"_s || resolved.at(b).text == u"[h]"_s;
                    break;
                }
            }
            for (qsizetype f = k + 1; !minute && f < tokens.size(); ++f) {
                if (tokens.at(f).type == Type::Date) {
                    minute = tokens.at(f).text == u"s"_s || tokens.at(f).text == u"[s]"_s;
                    break;
                }
            }
            if (minute)
                t.text = u"M"_s;
        } else if (t.type == Type::Point && k + 1 < tokens.size()
                   && tokens.at(k + 1).type == Type::Digit) {
            // A point followed by digit placeholders becomes a fraction of a second, one place per
            // placeholder, and k skips the placeholders it consumed: "ss.00" gives "fs" with count
            // 2.
            int zeros = 0;
            while (k + 1 < tokens.size() && tokens.at(k + 1).type == Type::Digit) {
                ++zeros;
                ++k;
            }
            t = {Type::Date, u"fs"_s, {}, zeros};
        } else if (t.type == Type::Point) {
            // A point with no placeholders after it prints as a comma. Lone placeholders, commas
            // and percent signs print as written.
            t = {Type::Literal, u","_s, {}, 0};
        } else if (t.type == Type::Digit) {
            t = {Type::Literal, QString(t.digit), {}, 0};
        } else if (t.type == Type::Group || t.type == Type::Percent) {
            t = {Type::Literal, t.type == Type::Group ? u","_s : u"%"_s, {}, 0};
        }
        resolved.append(t);
    }
    section.tokens = resolved;
    return section;
}

// Left-pads the decimal form with zeros up to width. Longer numbers are never cut, so pad(2024, 2)
// gives "2024".
QString pad(qint64 value, int width)
{
    return QString::number(value).rightJustified(width, u'0');
}

// Negative or non-finite values, and values above 2958465, fall back to the General text. Any
// other value is rounded and split into a day number and a time of day, and then each token is
// written in order.
QString formatDate(const Section &section, double serial, bool date1904)
{
    if (serial < 0 || !std::isfinite(serial) || serial > 2958465.0)
        return generalNumber(serial);
    int fractionDigits = 0;
    bool twelveHours = false;
    for (const Token &t : section.tokens) {
        if (t.text == u"fs"_s)
            fractionDigits = qMax(fractionDigits, t.count);
        if (t.text == u"ampm"_s || t.text == u"ap"_s)
            twelveHours = true;
    }
    // Excel rounds the time to the smallest unit it shows.
    const double unit = 1000.0 / std::pow(10.0, qMin(fractionDigits, 3));
    // Rounding happens before the split, so a time that rounds up to midnight moves to the next
    // day. Serial 1.9999999 with no fraction places gives 172800000 ms, which is day 2 at
    // 00:00:00.
    const double totalMs = std::round(serial * 86400000.0 / unit) * unit;
    const qint64 days = static_cast<qint64>(std::floor(totalMs / 86400000.0));
    const qint64 msOfDay = static_cast<qint64>(totalMs) - days * 86400000;
    const QDate date = serialToDate(static_cast<double>(days), date1904);
    const QTime time = QTime::fromMSecsSinceStartOfDay(static_cast<int>(msOfDay));

    QString out;
    for (const Token &t : section.tokens) {
        if (t.type == Type::Literal) {
            out += t.text;
            continue;
        }
        if (t.type != Type::Date)
            continue;
        const QString &p = t.text;
        if (p == u"y"_s) {
            // Two or fewer y give the last two digits of the year and anything longer gives four,
            // so "yyy" prints like "yyyy".
            out += t.count <= 2 ? pad(date.year() % 100, 2) : pad(date.year(), 4);
        } else if (p == u"m"_s) {
            // m and mm give the month number (mm zero-padded), mmm gives three letters of the
            // name, mmmm the whole name, and five or more the first letter.
            const QString &name = MONTHS[date.month() - 1];
            if (t.count <= 2)
                out += pad(date.month(), t.count);
            else if (t.count == 3)
                out += name.left(3);
            else if (t.count == 4)
                out += name;
            else
                out += name.left(1);
        } else if (p == u"d"_s) {
            // d and dd give the day number, ddd gives three letters of the weekday, and four or
            // more give its full name.
            const QString &name = WEEKDAYS[date.dayOfWeek() - 1];
            if (t.count <= 2)
                out += pad(date.day(), t.count);
            else if (t.count == 3)
                out += name.left(3);
            else
                out += name;
        } else if (p == u"h"_s) {
            int hour = time.hour();
            // With AM/PM or A/P anywhere in the section, hours run from 1 to 12: 0 becomes 12 and
            // 13 becomes 1.
            if (twelveHours)
                hour = hour % 12 == 0 ? 12 : hour % 12;
            out += pad(hour, qMin(t.count, 2));
        } else if (p == u"M"_s) {
            out += pad(time.minute(), qMin(t.count, 2));
        } else if (p == u"s"_s) {
            out += pad(time.second(), qMin(t.count, 2));
        } else if (p == u"fs"_s) {
            // The milliseconds are zero-padded to three digits and cut to the places asked for. 50
            // ms with one place gives ",0", and more than three places still give three digits.
            out += u',' + pad(time.msec(), 3).left(t.count);
        } else if (p == u"ampm"_s) {
            out += time.hour() < 12 ? u"AM"_s : u"PM"_s;
        } else if (p == u"ap"_s) {
            out += time.hour() < 12 ? u"A"_s : u"P"_s;
        } else if (p == u"[h]"_s) {
            // Elapsed parts count from serial 0, so the whole day number is added in: serial 1.5
            // with "[h]" gives 36.
            out += QString::number(days * 24 + time.hour());
        } else if (p == u"[m]"_s) {
            out += QString::number((days * 24 + time.hour()) * 60 + time.minute());
        } else if (p == u"[s]"_s) {
            out += QString::number(((days * 24 + time.hour()) * 60 + time.minute()) * 60
                                   + time.second());
        }
    }
    return out;
}

// Puts a '.' before each digit that leaves a multiple of three digits to its right: "1234567"
// gives "1.234.567".
QString groupThousands(const QString &digits)
{
    QString out;
    const qsizetype n = digits.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (i > 0 && (n - i) % 3 == 0)
            out += u'.';
        out += digits.at(i);
    }
    return out;
}

// Renders a number section. It counts the integer and fraction placeholders, scales the absolute
// value for percent signs, trailing commas and the exponent, and rounds it with QString::number.
// It then fills each placeholder and joins the tokens. withSign is false for the negative section,
// and then no minus is added.
QString formatNumber(const Section &section, double value, bool withSign)
{
    const QVector<Token> &tokens = section.tokens;
    qsizetype point = -1;
    qsizetype exponent = -1;
    for (qsizetype k = 0; k < tokens.size(); ++k) {
        // Only the first point before any exponent marks the decimals; the integer part ends there
        // or at the exponent.
        if (tokens.at(k).type == Type::Point && point < 0 && exponent < 0)
            point = k;
        if (tokens.at(k).type == Type::Exponent && exponent < 0)
            exponent = k;
    }
    const qsizetype intEnd = point >= 0 ? point : (exponent >= 0 ? exponent : tokens.size());
    const qsizetype fracEnd = exponent >= 0 ? exponent : tokens.size();

    qsizetype lastIntDigit = -1;
    int intZeros = 0;
    int intPlaces = 0;
    for (qsizetype k = 0; k < intEnd; ++k) {
        if (tokens.at(k).type == Type::Digit) {
            lastIntDigit = k;
            ++intPlaces;
            if (tokens.at(k).digit == u'0')
                ++intZeros;
        }
    }
    bool grouping = false;
    int scaleThousands = 0;
    // A comma after the last integer placeholder divides the value by a thousand, and one before
    // it turns on grouping: "#,##0," groups and scales once.
    for (qsizetype k = 0; k < intEnd; ++k) {
        if (tokens.at(k).type != Type::Group)
            continue;
        if (k > lastIntDigit)
            ++scaleThousands;
        else
            grouping = true;
    }
    int fracPlaces = 0;
    for (qsizetype k = point + 1; point >= 0 && k < fracEnd; ++k) {
        if (tokens.at(k).type == Type::Digit)
            ++fracPlaces;
    }
    int percents = 0;
    for (const Token &t : tokens) {
        if (t.type == Type::Percent)
            ++percents;
    }

    double a = std::fabs(value);
    // Each percent sign multiplies by 100 wherever it stands. The minus sign is decided later from
    // value.
    for (int p = 0; p < percents; ++p)
        a *= 100.0;
    for (int p = 0; p < scaleThousands; ++p)
        a /= 1000.0;

    int exp = 0;
    if (exponent >= 0 && a != 0) {
        // With more than one integer placeholder, the exponent is lowered to a multiple of their
        // count. With "##0.0E+0", 12345 gives exp 3 and a 12.345, and 0.000123 gives exp -6 and a
        // 123. The extra modulo keeps the remainder positive for negative exponents.
        const int step = qMax(1, intPlaces);
        exp = static_cast<int>(std::floor(std::log10(a)));
        if (step > 1)
            exp -= ((exp % step) + step) % step;
        a /= std::pow(10.0, exp);
        // If rounding to the fraction places widens the integer part past step, one more step is
        // taken. With "0.00E+00", 9.999 rounds to "10.00", so exp becomes 1 and a becomes 0.9999,
        // shown as "1,00E+01".
        if (QString::number(a, 'f', fracPlaces).section(u'.', 0, 0).size() > step) {
            exp += step;
            a /= std::pow(10.0, step);
        }
    }

    const QString fixed = QString::number(a, 'f', fracPlaces);
    QString intDigits = fixed.section(u'.', 0, 0);
    const QString fracDigits = fracPlaces > 0 ? fixed.section(u'.', 1, 1) : QString();
    // A lone zero integer part is dropped, so '#' placeholders print nothing for it while '0'
    // placeholders still supply a zero.
    if (intDigits == u"0"_s)
        intDigits.clear();
    // isZero is true when the value rounds to zero, so -0.001 with "0.00" shows "0,00" with no
    // minus.
    bool isZero = intDigits.isEmpty();
    for (const QChar d : fracDigits)
        isZero = isZero && d == u'0';

    // Integer placeholders are filled from the right; digits left over go in front of the first.
    QVector<QString> out(tokens.size());
    if (grouping) {
        // With grouping, all integer digits, padded to the count of '0' placeholders, go into the
        // first placeholder and the others print nothing. With "#,##0", 0 gives "0" and 1234567
        // gives "1.234.567".
        QString digits = intDigits.rightJustified(intZeros, u'0');
        bool first = true;
        for (qsizetype k = 0; k < intEnd; ++k) {
            if (tokens.at(k).type == Type::Digit && first) {
                out[k] = groupThousands(digits);
                first = false;
            }
        }
    } else {
        qsizetype next = intDigits.size();
        qsizetype firstDigit = -1;
        // Without grouping, placeholders take digits from the right. Once the digits run out, a
        // '0' prints a zero, a '?' a space and a '#' nothing, so "000" with 7 gives "007".
        for (qsizetype k = intEnd - 1; k >= 0; --k) {
            if (tokens.at(k).type != Type::Digit)
                continue;
            firstDigit = k;
            if (next > 0)
                out[k] = intDigits.at(--next);
            else if (tokens.at(k).digit == u'0')
                out[k] = u"0"_s;
            else if (tokens.at(k).digit == u'?')
                out[k] = u" "_s;
        }
        // Digits beyond the placeholders go in front of the leftmost one: "0" with 1234 gives
        // "1234".
        if (firstDigit >= 0 && next > 0)
            out[firstDigit] = intDigits.left(next) + out[firstDigit];
    }
    if (point >= 0) {
        // Fraction placeholders print digits up to the last nonzero one. Past it, a '0' prints its
        // zero, a '?' a space and a '#' nothing, so "0.0#" with 1.5 gives "1,5".
        qsizetype lastSignificant = fracDigits.size() - 1;
        while (lastSignificant >= 0 && fracDigits.at(lastSignificant) == u'0')
            --lastSignificant;
        int f = 0;
        for (qsizetype k = point + 1; k < fracEnd; ++k) {
            if (tokens.at(k).type != Type::Digit)
                continue;
            const QChar kind = tokens.at(k).digit;
            if (f <= lastSignificant || kind == u'0')
                out[k] = fracDigits.at(f);
            else if (kind == u'?')
                out[k] = u" "_s;
            ++f;
        }
    }

    QString text;
    for (qsizetype k = 0; k < tokens.size(); ++k) {
        const Token &t = tokens.at(k);
        switch (t.type) {
        case Type::Literal:
            text += t.text;
            break;
        case Type::Digit:
            text += out.at(k);
            break;
        case Type::Point:
            // Only the decimal point prints as a comma; any later point prints as written.
            text += k == point ? u","_s : u"."_s;
            break;
        case Type::Percent:
            text += u'%';
            break;
        case Type::Exponent:
            text += u'E';
            // A minus is always written for a negative exponent, and a plus only when the code has
            // a '+' there. The digits are padded to the count of placeholders after it.
            text += exp < 0 ? u"-"_s : (t.text == u"+"_s ? u"+"_s : u""_s);
            text += pad(std::abs(exp), qMax(1, t.count));
            break;
        // Commas and the remaining token kinds print nothing here.
        default:
            break;
        }
    }
    if (withSign && value < 0 && !isZero)
        text.prepend(u'-');
    return text;
}

} // namespace

// Defined here so that Token and Section stay inside this file's anonymous namespace.
struct NumberFormat::Parsed
{
    QVector<Section> sections;
};

NumberFormat::NumberFormat()
    : NumberFormat(u"General"_s)
{}

NumberFormat::NumberFormat(const QString &code)
{
    // A blank code is read as General. A non-blank code is used as given, without trimming.
    const QString effective = code.trimmed().isEmpty() ? u"General"_s : code;
    auto parsed = std::make_shared<Parsed>();
    for (const QString &part : splitSections(effective))
        parsed->sections.append(parseSection(part));
    // isDate reflects only the first section.
    m_isDate = parsed->sections.first().isDate;
    m_parsed = std::move(parsed);
}

// Picks the section by the value's sign. A negative value uses the second section when there is
// one, with no minus of its own. Zero uses the third when there are at least three. Anything else
// uses the first, with its sign.
QString NumberFormat::format(double value, bool date1904) const
{
    if (!std::isfinite(value))
        return u"#NÚM!"_s;
    const QVector<Section> &sections = m_parsed->sections;
    const Section *section = &sections.first();
    bool withSign = true;
    if (value < 0 && sections.size() >= 2) {
        section = &sections.at(1);
        withSign = false;
    } else if (value == 0 && sections.size() >= 3) {
        section = &sections.at(2);
    }
    if (section->isDate)
        return formatDate(*section, value, date1904);
    // Literals before General become a prefix and those after it a suffix: "R$ " before General
    // with 5 gives "R$ 5".
    if (section->isGeneral) {
        QString text = generalNumber(withSign ? value : std::fabs(value));
        QString prefix;
        QString suffix;
        bool before = true;
        for (const Token &t : section->tokens) {
            if (t.type == Type::General)
                before = false;
            else if (t.type == Type::Literal)
                (before ? prefix : suffix) += t.text;
        }
        return prefix + text + suffix;
    }
    bool hasDigits = false;
    for (const Token &t : section->tokens) {
        if (t.type == Type::Digit)
            hasDigits = true;
    }
    // A section with no digit placeholders prints its literal text. It falls back to the General
    // number when it has an '@' or no text at all: a zero section "-" shows "-", and "@" shows the
    // number.
    if (!hasDigits) {
        // Text only ("-", "@"): what it writes, or the number when it writes nothing.
        QString text;
        for (const Token &t : section->tokens) {
            if (t.type == Type::Literal)
                text += t.text;
        }
        bool onlyText = true;
        for (const Token &t : section->tokens) {
            if (t.type == Type::Text)
                onlyText = false;
        }
        return onlyText && !text.isEmpty() ? text : generalNumber(value);
    }
    return formatNumber(*section, value, withSign);
}

// Maps built-in format ids to codes. Some ids share a code, such as 5 and 6, or 7 and 8.
QString NumberFormat::builtinCode(int id)
{
    switch (id) {
    case 0:
        return u"General"_s;
    case 1:
        return u"0"_s;
    case 2:
        return u"0.00"_s;
    case 3:
        return u"#,##0"_s;
    case 4:
        return u"#,##0.00"_s;
    case 5:
    case 6:
        return u"\"R$ \"#,##0;\\-\"R$ \"#,##0"_s;
    case 7:
    case 8:
        return u"\"R$ \"#,##0.00;\\-\"R$ \"#,##0.00"_s;
    case 9:
        return u"0%"_s;
    case 10:
        return u"0.00%"_s;
    case 11:
        return u"0.00E+00"_s;
    case 12:
        return u"# ?/?"_s;
    case 13:
        return u"# ?\?/?\?"_s;
    case 14:
        return u"dd/mm/yyyy"_s;
    case 15:
        return u"d-mmm-yy"_s;
    case 16:
        return u"d-mmm"_s;
    case 17:
        return u"mmm-yy"_s;
    case 18:
        return u"h:mm AM/PM"_s;
    case 19:
        return u"h:mm:ss AM/PM"_s;
    case 20:
        return u"hh:mm"_s;
    case 21:
        return u"hh:mm:ss"_s;
    case 22:
        return u"dd/mm/yyyy hh:mm"_s;
    case 37:
        return u"#,##0 ;(#,##0)"_s;
    case 38:
        return u"#,##0 ;[Red](#,##0)"_s;
    case 39:
        return u"#,##0.00;(#,##0.00)"_s;
    case 40:
        return u"#,##0.00;[Red](#,##0.00)"_s;
    case 45:
        return u"mm:ss"_s;
    case 46:
        return u"[h]:mm:ss"_s;
    case 47:
        return u"mm:ss.0"_s;
    case 48:
        return u"##0.0E+0"_s;
    case 49:
        return u"@"_s;
    default:
        // 27-36 and 50-58 are the East Asian date formats: a date all the same.
        if ((id >= 27 && id <= 36) || (id >= 50 && id <= 58))
            return u"dd/mm/yyyy"_s;
        // Any other id gets an empty code, which the NumberFormat constructor reads as General.
        return {};
    }
}

// Fractions are dropped first. In the 1900 system, serials below 60 count from 31 December 1899,
// and serial 60 is shown as 28 February 1900. From 61 on, the count starts a day earlier, so 61
// gives 1 March 1900. Serial 0 gives 31 December 1899.
QDate serialToDate(double serial, bool date1904)
{
    const qint64 days = static_cast<qint64>(std::floor(serial));
    if (date1904)
        return QDate(1904, 1, 1).addDays(days);
    if (days == 0)
        return QDate(1899, 12, 31);
    if (days < 60)
        return QDate(1899, 12, 31).addDays(days);
    if (days == 60)
        return QDate(1900, 2, 28);
    return QDate(1899, 12, 30).addDays(days);
}

QString generalNumber(double value)
{
    if (!std::isfinite(value))
        return u"#NÚM!"_s;
    if (value == std::floor(value) && std::fabs(value) < 1e15)
        return QString::number(static_cast<qint64>(value));
    QString text = QString::number(value, 'g', 10);
    text.replace(u'.', u',');
    text.replace(u"e+"_s, u"E+"_s);
    text.replace(u"e-"_s, u"E-"_s);
    return text;
}

} // namespace audit
