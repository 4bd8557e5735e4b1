/*
 * Tests the message helpers in the common module through data-driven Qt slots. They cover
 * splitting a message at the first "@S" marker into message and detail, joining a list of problems
 * into one message, and turning "<<Format>...>>text</Format>" markup into plain text plus style
 * spans. They also cover reading colour names and numbers. Each *_data slot fills a table, and the
 * slot of the same name then runs once per row, fetching columns by the name and type they were
 * added with. The QTest::toString specialisation lets QCOMPARE print FormatSpan values when two
 * span lists differ.
 */
#include "common/messagetext.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace QTest {
// QCOMPARE prints failing FormatSpan elements through this specialisation, and the caller frees
// the qstrdup copy. The colour prints in hex, so 0xFF0000 shows as "ff0000", and an absent colour
// prints as "-".
template<>
char *toString(const common::FormatSpan &s)
{
    return qstrdup(QStringLiteral("{start %1 len %2 b%3 u%4 i%5 r%6 size %7 cor %8}")
                       .arg(s.start)
                       .arg(s.length)
                       .arg(s.bold)
                       .arg(s.underline)
                       .arg(s.italic)
                       .arg(s.strikeOut)
                       .arg(s.pointSize)
                       .arg(s.colour ? QString::number(*s.colour, 16) : u"-"_s)
                       .toUtf8()
                       .constData());
}
} // namespace QTest

using Spans = QList<common::FormatSpan>;

class tst_MessageText final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void splitsAtMarker_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("detail");
        QTest::newRow("no marker") << u"Só a mensagem"_s << u"Só a mensagem"_s << QString();
        QTest::newRow("message and detail")
            << u"Falha ao conectar.@SVerifique o caminho do banco."_s << u"Falha ao conectar."_s
            << u"Verifique o caminho do banco."_s;
        // Only the first marker splits. Later "@S" sequences stay inside the detail text
        // unchanged.
        QTest::newRow("first marker splits, later ones stay in the detail")
            << u"a@Sb@Sc"_s << u"a"_s << u"b@Sc"_s;
        // Only the upper-case "@S" is a marker. A marker with nothing after it leaves the detail
        // empty rather than producing a blank detail.
        QTest::newRow("lower-case marker is text")
            << u"e-mail@site"_s << u"e-mail@site"_s << QString();
        QTest::newRow("marker at the end: no detail")
            << u"só isso@S"_s << u"só isso"_s << QString();
    }
    void splitsAtMarker()
    {
        QFETCH(QString, text);
        QFETCH(QString, message);
        QFETCH(QString, detail);
        const common::MessageParts parts = common::splitMessage(text);
        QCOMPARE(parts.message, message);
        QCOMPARE(parts.detail, detail);
        // hasDetail must agree with the detail text being non-empty, so a trailing marker counts
        // as no detail.
        QCOMPARE(parts.hasDetail(), !detail.isEmpty());
    }

    // withDetail shows up to 30 problem lines in full. Beyond that it keeps the first 30 and adds
    // a 31st line counting the rest, so 100 problems give 30 lines plus "e mais 70" (100 - 30 =
    // 70), and 31 problems give 30 plus "e mais 1".
    void problemListInMessages_data()
    {
        QTest::addColumn<int>("problems");
        QTest::addColumn<int>("detailLines");
        QTest::addColumn<QString>("lastLine");
        QTest::newRow("none") << 0 << 0 << QString();
        QTest::newRow("one") << 1 << 1 << u"chave 0: falhou"_s;
        QTest::newRow("thirty") << 30 << 30 << u"chave 29: falhou"_s;
        QTest::newRow("thirty-one") << 31 << 31 << u"... e mais 1; veja o log."_s;
        QTest::newRow("hundred") << 100 << 31 << u"... e mais 70; veja o log."_s;
    }
    void problemListInMessages()
    {
        QFETCH(int, problems);
        QFETCH(int, detailLines);
        QFETCH(QString, lastLine);
        QStringList linhas;
        for (int i = 0; i < problems; ++i)
            linhas << u"chave %1: falhou"_s.arg(i);
        const QString text = common::withDetail(u"Consulta Concluída."_s, linhas);
        // With no problems the message comes back unchanged, without any marker.
        if (detailLines == 0) {
            QCOMPARE(text, u"Consulta Concluída."_s);
            return;
        }
        QVERIFY(text.startsWith(u"Consulta Concluída.@Schave 0: falhou"_s));
        // The detail begins two characters past the marker, and its lines are joined by a bare
        // carriage return, so splitting at '\r' counts them.
        const QStringList detail = text.mid(text.indexOf(u"@S"_s) + 2).split(u'\r');
        QCOMPARE(detail.size(), detailLines);
        QCOMPARE(detail.last(), lastLine);
    }

    void parsesMarkup_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("plain");
        QTest::addColumn<Spans>("spans");

        // Span positions count in the plain text, after the tags are gone. "Atenção " is 8
        // characters, so "ERRO 42" starts at 8 with length 7.
        common::FormatSpan boldRed{.start = 8, .length = 7, .bold = true, .colour = 0xFF0000};
        QTest::newRow("bold red") << u"Atenção <<Format><B><COR=clRed>>ERRO 42</Format> no envio"_s
                                  << u"Atenção ERRO 42 no envio"_s << Spans{boldRed};

        // Tags are matched without regard to case, and the four style tags together set all four
        // style flags plus the point size.
        common::FormatSpan all{.start = 0,
                               .length = 4,
                               .bold = true,
                               .underline = true,
                               .italic = true,
                               .strikeOut = true,
                               .pointSize = 14};
        QTest::newRow("every style, lower and upper case tags")
            << u"<<format><b><s><I><r><size=14>>tudo</FORMAT> fim"_s << u"tudo fim"_s << Spans{all};

        common::FormatSpan first{.start = 0, .length = 1, .italic = true};
        // "$00FF0000" is read in BGR order, so it gives blue 0x0000FF. The second span starts at 2
        // because the first tag group has already been removed, leaving "a ".
        common::FormatSpan second{.start = 2, .length = 1, .colour = 0x0000FF};
        QTest::newRow("two spans, BGR number colour")
            << u"<<Format><I>>a</Format> <<Format><COR=$00FF0000>>b</Format>"_s << u"a b"_s
            << Spans{first, second};

        QTest::newRow("no markup") << u"texto\rcomum"_s << u"texto\rcomum"_s << Spans{};
        // Unclosed openings and stray closing tags are stripped from the text but produce no span.
        QTest::newRow("opening without closing: tags removed, nothing formatted")
            << u"x <<Format><B>>y"_s << u"x y"_s << Spans{};
        QTest::newRow("closing tag alone is removed") << u"x</Format>y"_s << u"xy"_s << Spans{};
        // An unreadable colour drops only the colour; the bold still applies to the span.
        QTest::newRow("unknown colour formats without colour")
            << u"<<Format><B><COR=nenhuma>>z</Format>"_s << u"z"_s
            << Spans{common::FormatSpan{.start = 0, .length = 1, .bold = true}};
    }
    void parsesMarkup()
    {
        QFETCH(QString, text);
        QFETCH(QString, plain);
        QFETCH(Spans, spans);
        const common::FormattedText out = common::parseFormatMarkup(text);
        QCOMPARE(out.plain, plain);
        QCOMPARE(out.spans, spans);
    }

    void parsesColours_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("rgb"); // -1: not a colour
        QTest::newRow("clRed") << u"clRed"_s << 0xFF0000;
        QTest::newRow("CLBLUE") << u"CLBLUE"_s << 0x0000FF;
        QTest::newRow("plain name") << u"green"_s << 0x008000;
        // Hex after "$" and plain decimal numbers are both read in BGR order. "$000000FF" becomes
        // red 0xFF0000, while 65280 is 0x00FF00 and stays green when its bytes swap. A non-zero
        // top byte, as in "$FF000005", gives no colour.
        QTest::newRow("Windows hex is BGR") << u"$000000FF"_s << 0xFF0000;
        QTest::newRow("decimal BGR") << u"65280"_s << 0x00FF00;
        QTest::newRow("system colour") << u"$FF000005"_s << -1;
        QTest::newRow("nonsense") << u"vermelho"_s << -1;
        QTest::newRow("empty") << QString() << -1;
    }
    void parsesColours()
    {
        QFETCH(QString, text);
        QFETCH(int, rgb);
        const auto colour = common::parseColour(text);
        // Presence is compared first, and the value is read only when present, so a missing colour
        // is never dereferenced.
        QCOMPARE(colour.has_value(), rgb >= 0);
        if (colour)
            QCOMPARE(int(*colour), rgb);
    }
};

QTEST_GUILESS_MAIN(tst_MessageText)
#include "tst_messagetext.moc"
