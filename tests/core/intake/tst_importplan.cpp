/*
 * Data-driven Qt tests for intake::planXmlDocument and intake::planDocumentFile, run against a
 * fixed pair of branches of company 1 (A at filial 1, B at filial 2). XML cases parse a fixture
 * with read(), plan it under the root "/raiz" and compare the planned stored paths and key rows
 * with expected lists. Document-folder cases wrap fixed-width text or raw bytes in a QBuffer, scan
 * them with scanDocumentRecords and plan them under "/docs". The "left alone" tests check that
 * nothing is planned, only a skip reason, or that planning fails.
 */
#include "intake/importplan.h"
#include "support/droppedfixtures.h"
#include "support/testutil.h"

#include <QBuffer>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace testsupport;

namespace {

const QString A = cnpjOf(11); // branch 1-1 "MERCADO CENTRAL"
const QString B = cnpjOf(22); // branch 1-2
const QString X = cnpjOf(88); // nobody's
const QString Y = cnpjOf(99);

// Builds the two branches every test plans against, in order A then B, so a row's branch value of
// 0 means A and 1 means B. A's name has spaces and a slash, and the company-level layout expects
// the folder "MERCADOCENTRAL", so both are dropped from the folder name.
QVector<companies::Branch> branches()
{
    companies::Branch a;
    a.empresa = 1;
    a.filial = 1;
    a.cnpj = A;
    a.nome = u" MERCADO/CENTRAL "_s;
    companies::Branch b;
    b.empresa = 1;
    b.filial = 2;
    b.cnpj = B;
    b.nome = u"FILIAL DOIS"_s;
    return {a, b};
}

// Parses with a limit of 1024 * 1024 = 1,048,576 bytes and takes value() directly, so each
// fixture, even the plain "<html/>", has to parse into a DroppedDocument.
filing::DroppedDocument read(const QByteArray &xml)
{
    return filing::readDroppedXml(xml, 1024 * 1024).value();
}

} // namespace

// These declarations let QTest::addColumn and QFETCH carry the two non-built-in types through the
// data tables.
Q_DECLARE_METATYPE(filing::DroppedDocument)
Q_DECLARE_METATYPE(QList<intake::ListedKey>)

class tst_ImportPlan final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Where each kind of document goes, for which branches, with which origin.
    void targetsAndRows_data()
    {
        QTest::addColumn<filing::DroppedDocument>("doc");
        QTest::addColumn<QList<intake::ListedKey>>("listed");
        QTest::addColumn<bool>("companyLevel");
        QTest::addColumn<QStringList>("targets");
        QTest::addColumn<QStringList>("rows"); // "branch:origin:target[:flags]"

        const QString nfeA = keyOf(A, 55, 1);
        // Issued by A to X: one target under A's SAIDA folder for period 202403, and one row for A
        // with origin 1 and notaTransp 0.
        QTest::newRow("NF-e issued by a branch")
            << read(droppedNFe(nfeA, A, X, 1)) << QList<intake::ListedKey>{} << false
            << QStringList{u"\\%1\\NFe\\SAIDA\\202403\\%2.xml"_s.arg(A, nfeA)}
            << QStringList{u"0:1:0:transp0"_s};
        // With the company-level layout the path gains the company-name folder before the CNPJ.
        // This fixture's fourth argument is 0 where the previous row's is 1, and its target is
        // ENTRADA with origin 0.
        QTest::newRow("company level")
            << read(droppedNFe(nfeA, A, X, 0)) << QList<intake::ListedKey>{} << true
            << QStringList{u"\\MERCADOCENTRAL\\%1\\NFe\\ENTRADA\\202403\\%2.xml"_s.arg(A, nfeA)}
            << QStringList{u"0:0:0:transp0"_s};
        const QString nfeX = keyOf(X, 55, 2);
        // X sends to B and A carries it. Targets follow branch order, A then B. A's row points at
        // target 0 with transp1 and B's row at target 1 with transp0.
        QTest::newRow("received by one branch, carried by the other")
            << read(droppedNFe(nfeX, X, B, 1, A)) << QList<intake::ListedKey>{} << false
            << QStringList{u"\\%1\\NFe\\ENTRADA\\202403\\%2.xml"_s.arg(A, nfeX),
                           u"\\%1\\NFe\\ENTRADA\\202403\\%2.xml"_s.arg(B, nfeX)}
            << QStringList{u"0:1:0:transp1"_s, u"1:1:1:transp0"_s};
        // This fixture's sixth argument is 0, and its path gets an extra "NAO AUTORIZADO" folder
        // between ENTRADA and the period.
        QTest::newRow("not authorised")
            << read(droppedNFe(nfeX, X, A, 1, {}, 0)) << QList<intake::ListedKey>{} << false
            << QStringList{u"\\%1\\NFe\\ENTRADA\\NAO AUTORIZADO\\202403\\%2.xml"_s.arg(A, nfeX)}
            << QStringList{u"0:1:0:transp0"_s};
        // A key a branch listed already (typed or imported) gets its document there too.
        QTest::newRow("listed by a branch the document does not name")
            << read(droppedNFe(nfeX, X, A, 1)) << QList<intake::ListedKey>{{1, 2, {}, {}, {}}}
            << false
            << QStringList{u"\\%1\\NFe\\ENTRADA\\202403\\%2.xml"_s.arg(A, nfeX),
                           u"\\%1\\NFe\\ENTRADA\\202403\\%2.xml"_s.arg(B, nfeX)}
            << QStringList{u"0:1:0:transp0"_s, u"1:1:1:listed:transp0"_s};
        const QString cte = keyOf(X, 57, 3);
        // The CT-e row has origin 0 and no notaTransp, so its expected text has no flags.
        QTest::newRow("CT-e taken by a branch")
            << read(droppedCTe(cte, X, A)) << QList<intake::ListedKey>{} << false
            << QStringList{u"\\%1\\CTe\\ENTRADA\\202403\\%2.xml"_s.arg(A, cte)}
            << QStringList{u"0:0:0"_s};
        const QString cfe = keyOf(A, 59, 4);
        // A CF-e of A is filed under SAIDA with origin 2.
        QTest::newRow("CF-e of a branch")
            << read(droppedCFe(cfe, A)) << QList<intake::ListedKey>{} << false
            << QStringList{u"\\%1\\CFe\\SAIDA\\202403\\%2.xml"_s.arg(A, cfe)}
            << QStringList{u"0:2:0"_s};
        const QString inut = inutilizacaoId(A, 5, 9);
        // The inutilização goes under a year folder ("2024"), not a year-month one, with a
        // "-procInutNFe" suffix, and it plans no key rows at all.
        QTest::newRow("inutilização")
            << read(droppedInutNFe(A, 5, 9)) << QList<intake::ListedKey>{} << false
            << QStringList{u"\\%1\\NFe\\INUTILIZACAO\\SAIDA\\2024\\%2-procInutNFe.xml"_s.arg(A,
                                                                                             inut)}
            << QStringList{};
        // Events and cancellations go beside the key's document of every branch listing it, each
        // event under a name of its own.
        const QList<intake::ListedKey>
            listed{{1, 1, u"\\%1\\NFe\\SAIDA\\202403\\%2.xml"_s.arg(A, nfeA), u"1"_s, A},
                   {1, 2, {}, u"0"_s, A}};
        // A's listed entry has a stored path under SAIDA, so its copy follows that path. B's entry
        // has no path and its copy lands under ENTRADA. The origin is left empty ("0::0"), and
        // each file name carries the event code and sequence ("-110110-2").
        QTest::newRow("letter of correction")
            << read(droppedEventoNFe(nfeA, 110110, 2, A, u"texto"_s)) << listed << false
            << QStringList{u"\\%1\\NFe\\SAIDA\\202403\\%2-110110-2-procEventoNFe.xml"_s.arg(A, nfeA),
                           u"\\%1\\NFe\\ENTRADA\\202403\\%2-110110-2-procEventoNFe.xml"_s.arg(B,
                                                                                              nfeA)}
            << QStringList{u"0::0:listed:cce"_s, u"1::1:listed:cce"_s};
        // Given only A's listed entry, the cancellation plans a single target and sets cancelada
        // on that row.
        QTest::newRow("cancellation event")
            << read(droppedEventoNFe(nfeA, 110111, 1, A)) << listed.mid(0, 1) << false
            << QStringList{u"\\%1\\NFe\\SAIDA\\202403\\%2-110111-1-procEventoNFe.xml"_s.arg(A, nfeA)}
            << QStringList{u"0::0:listed:cancelled"_s};
        // The procCancNFe form also marks the row cancelled and is named with a "-procCancNFe"
        // suffix.
        QTest::newRow("old cancellation")
            << read(droppedCancNFe(nfeA)) << listed.mid(0, 1) << false
            << QStringList{u"\\%1\\NFe\\SAIDA\\202403\\%2-procCancNFe.xml"_s.arg(A, nfeA)}
            << QStringList{u"0::0:listed:cancelled"_s};
        // A request that never reached the authority changes no row.
        QTest::newRow("event request")
            << read(droppedEnvEvento(nfeA, 110110, 1, A)) << listed.mid(0, 1) << false
            << QStringList{u"\\%1\\NFe\\SAIDA\\202403\\%2-110110-1-envEvento.xml"_s.arg(A, nfeA)}
            << QStringList{u"0::0:listed"_s};
    }
    // Runs each row with the root "/raiz" and usarPastaNomeEmpresa set from the data. Every target
    // must keep that root, and only the relative stored path is compared.
    void targetsAndRows()
    {
        QFETCH(filing::DroppedDocument, doc);
        QFETCH(QList<intake::ListedKey>, listed);
        QFETCH(bool, companyLevel);
        QFETCH(QStringList, targets);
        QFETCH(QStringList, rows);

        intake::XmlSyncSettings settings;
        settings.pastaXml = u"/raiz"_s;
        settings.layout.usarPastaNomeEmpresa = companyLevel;
        const auto plan = intake::planXmlDocument(doc, u"nota.xml"_s, branches(), listed, settings);
        QVERIFY_RESULT(plan);
        QVERIFY2(plan->skip.isEmpty(), qPrintable(plan->skip));
        QStringList gotTargets;
        for (const intake::PlannedTarget &target : plan->targets) {
            QCOMPARE(target.root, u"/raiz"_s);
            gotTargets << target.stored;
        }
        QCOMPARE(gotTargets, targets);
        QStringList gotRows;
        for (const intake::PlannedKeyRow &row : plan->rows) {
            // Encodes a row as branch:origem:target. Flags follow in the fixed order listed,
            // transp<n>, cce, cancelled, so the expected strings must use that order.
            QString text = u"%1:%2:%3"_s.arg(row.branch).arg(row.origem).arg(row.target);
            if (row.listed)
                text += u":listed"_s;
            // notaTransp is dereferenced only when set. Its number is appended, so transp0 and
            // transp1 are told apart from a missing value.
            if (row.notaTransp)
                text += u":transp"_s + QString::number(*row.notaTransp);
            if (row.cartaCorrecao)
                text += u":cce"_s;
            if (row.cancelada)
                text += u":cancelled"_s;
            gotRows << text;
        }
        QCOMPARE(gotRows, rows);
    }

    // The outcome column holds one of three things: "<error>" when planning must fail, a path
    // starting with a backslash when one catch-all target is expected, or otherwise a fragment of
    // the skip reason.
    void leftAlone_data()
    {
        QTest::addColumn<filing::DroppedDocument>("doc");
        QTest::addColumn<QList<intake::ListedKey>>("listed");
        QTest::addColumn<bool>("deletar");
        QTest::addColumn<QString>("outcome"); // skip reason part, or the target

        const QString nfeX = keyOf(X, 55, 2);
        // Neither X nor Y is a CNPJ of the two branches, so no branch matches.
        QTest::newRow("no branch") << read(droppedNFe(nfeX, X, Y)) << QList<intake::ListedKey>{}
                                   << false << u"nenhuma filial"_s;
        // With deletarArquivoOriginal on, an unmatched document is still planned, into "Arquivos
        // Não Catalogados" under its own name nota.xml.
        QTest::newRow("no branch, deletion on")
            << read(droppedNFe(nfeX, X, Y)) << QList<intake::ListedKey>{} << true
            << u"\\Arquivos Não Catalogados\\nota.xml"_s;
        // An event for a key nobody listed is skipped even with deletion on, rather than being
        // sent to the catch-all folder.
        QTest::newRow("event of an unlisted key")
            << read(droppedEventoNFe(nfeX, 110110, 1, X)) << QList<intake::ListedKey>{} << true
            << u"não está cadastrada"_s;
        QTest::newRow("inutilização of another CNPJ")
            << read(droppedInutNFe(X, 1, 2)) << QList<intake::ListedKey>{} << true
            << u"nenhuma filial"_s;
        QTest::newRow("other XML") << read("<html/>") << QList<intake::ListedKey>{} << true
                                   << u"não é um documento fiscal"_s;
        // A URL from the database never leads a copy out of the root.
        QTest::newRow("listed URL climbing out")
            << read(droppedCancNFe(nfeX))
            << QList<intake::ListedKey>{{1, 1, u"\\..\\..\\etc\\x.xml"_s, {}, {}}} << false
            << u"<error>"_s;
    }
    // The error case is checked before QVERIFY_RESULT, since a failed plan has no skip or targets
    // to inspect.
    void leftAlone()
    {
        QFETCH(filing::DroppedDocument, doc);
        QFETCH(QList<intake::ListedKey>, listed);
        QFETCH(bool, deletar);
        QFETCH(QString, outcome);
        intake::XmlSyncSettings settings;
        settings.pastaXml = u"/raiz"_s;
        settings.deletarArquivoOriginal = deletar;
        const auto plan = intake::planXmlDocument(doc, u"nota.xml"_s, branches(), listed, settings);
        if (outcome == u"<error>"_s) {
            QVERIFY(!plan);
            return;
        }
        QVERIFY_RESULT(plan);
        // A catch-all target must come with no key rows.
        if (outcome.startsWith(u'\\')) {
            QCOMPARE(plan->targets.size(), 1);
            QCOMPARE(plan->targets.first().stored, outcome);
            QVERIFY(plan->rows.isEmpty());
        } else {
            // contains() is used, so the data needs only a fragment of the reason and not the
            // whole message.
            QVERIFY2(plan->skip.contains(outcome), qPrintable(plan->skip));
            QVERIFY(plan->targets.isEmpty());
        }
    }

    // Records of the documents folder: which branch, which period, where the copies go.
    void documentFiles_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("targets");
        QTest::addColumn<QString>("keyDate"); // yyyy-MM-dd of the key-list row, or empty

        // Pads the head so value starts at 1-based column position, then pads the line to 140. For
        // example, padded("E12", 65, date) pads "E12" to 64 characters, so the date takes columns
        // 65-72.
        const auto padded = [](const QString &head, int position, const QString &value) {
            QString line = head.leftJustified(position - 1, u' ') + value;
            return line.leftJustified(140, u' ');
        };
        const QString e00 = u"E00"_s.leftJustified(120, u' ');
        // "E01" padded to 98 puts A from column 99, and padding to 127 puts "20240228" at columns
        // 128-135.
        const QString e01 = QString(u"E01"_s.leftJustified(98, u' ') + A).leftJustified(127, u' ')
                            + u"20240228"_s;
        const QString e12 = padded(u"E12"_s, 65, u"20240315"_s);
        // Eight spaces where the E12 date sits, so the date there is blank.
        const QString blankE12 = padded(u"E12"_s, 65, u"        "_s);
        const QString ecf = (e00 + u"\r\n"_s + e01 + u"\r\n"_s + e12 + u"\r\n"_s);
        // The E12 date 20240315 gives the period folder 202403 under CAT52\A and a key-list date
        // of 2024-03-15.
        QTest::newRow("printer file")
            << u"ECF001.MFD"_s << ecf.toLatin1()
            << QStringList{u"\\CAT52\\%1\\202403\\ECF001.MFD"_s.arg(A)} << u"2024-03-15"_s;
        // With E12 blank, the E01 date 20240228 is used, giving 202402. The lines end in "\n"
        // alone, unlike the CRLF of the previous row.
        QTest::newRow("printer file, start date")
            << u"ECF002.MFD"_s << (e00 + u"\n"_s + e01 + u"\n"_s + blankE12).toLatin1()
            << QStringList{u"\\CAT52\\%1\\202402\\ECF002.MFD"_s.arg(A)} << u"2024-02-28"_s;
        // A "|9"-prefixed text line naming B is filed as B\B-apuracao.txt, and no key-list row is
        // expected.
        QTest::newRow("text file")
            << u"apuracao.txt"_s << (u"|9"_s + B + u"|resto\r\nlinha 2\r\n"_s).toLatin1()
            << QStringList{u"\\%1\\%1-apuracao.txt"_s.arg(B)} << QString();
        QTest::newRow("text file holding printer records")
            // The first line is the "E00" record, whose positions 3-16 happen to read as the CNPJ.
            << u"ecf.TXT"_s
            << (QString(u"E00"_s + A.mid(1)).leftJustified(120, u' ') + u"\r\n"_s + e01 + u"\r\n"_s
                + e12)
                   .toLatin1()
            << QStringList{u"\\%1\\%1-ecf.TXT"_s.arg(A), u"\\CAT52\\%1\\202403\\ecf.TXT"_s.arg(A)}
            << u"2024-03-15"_s;
    }
    // The QBuffer reads the fetched local byte array, which outlives it because both live in this
    // function.
    void documentFiles()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(QStringList, targets);
        QFETCH(QString, keyDate);
        QBuffer buffer(&content);
        QVERIFY(buffer.open(QIODevice::ReadOnly));
        intake::DocumentsSyncSettings settings;
        settings.caminhoDocs = u"/docs"_s;
        const auto plan = intake::planDocumentFile(name,
                                                   intake::scanDocumentRecords(buffer),
                                                   branches(),
                                                   settings);
        QVERIFY_RESULT(plan);
        QVERIFY2(plan->skip.isEmpty(), qPrintable(plan->skip));
        QStringList got;
        for (const intake::PlannedTarget &target : plan->targets)
            got << target.stored;
        QCOMPARE(got, targets);
        // Each planned target must come with exactly one document record.
        QCOMPARE(plan->documents.size(), targets.size());
        if (keyDate.isEmpty()) {
            QVERIFY(plan->keys.isEmpty());
        } else {
            QCOMPARE(plan->keys.size(), 1);
            // The key-list row is keyed by the file name itself.
            QCOMPARE(plan->keys.first().chave, name);
            QCOMPARE(plan->keys.first().data.toString(u"yyyy-MM-dd"_s), keyDate);
        }
    }

    void documentFilesLeftAlone_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("reason");
        // Here E01 stops right after A, with no padding to 127, so it carries no date at columns
        // 128-135 to fall back on.
        const QString e01 = u"E01"_s.leftJustified(98, u' ') + A;
        QTest::newRow("no branch")
            << u"x.MFD"_s << (u"E01"_s.leftJustified(98, u' ') + X).toLatin1()
            << u"nenhuma filial"_s;
        // E12 carries "20241340", which is not a valid date, and E01 has no date to fall back on,
        // so the file is skipped.
        QTest::newRow("no valid date")
            << u"x.MFD"_s
            << (e01 + u"\n"_s + u"E12"_s.leftJustified(64, u' ') + u"20241340"_s).toLatin1()
            << u"data de movimento"_s;
        // A path-like text where the CNPJ belongs is taken as no CNPJ, so the skip reason is the
        // same as for a binary file.
        QTest::newRow("cnpj climbing folders")
            << u"x.MFD"_s << (u"E01"_s.leftJustified(98, u' ') + u"../../../../x/"_s).toLatin1()
            << u"não traz o CNPJ"_s;
        // The explicit length of 10 keeps the bytes after the embedded zero byte. Without it,
        // construction from a char pointer stops at that byte.
        QTest::newRow("binary") << u"foto.jpg"_s << QByteArray("\xff\xd8\xff\xe0\x00\x10JFIF", 10)
                                << u"não traz o CNPJ"_s;
    }
    // Planning itself succeeds in these cases. Only the skip reason and the empty target list show
    // that the file was left alone.
    void documentFilesLeftAlone()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(QString, reason);
        QBuffer buffer(&content);
        QVERIFY(buffer.open(QIODevice::ReadOnly));
        intake::DocumentsSyncSettings settings;
        settings.caminhoDocs = u"/docs"_s;
        const auto plan = intake::planDocumentFile(name,
                                                   intake::scanDocumentRecords(buffer),
                                                   branches(),
                                                   settings);
        QVERIFY_RESULT(plan);
        QVERIFY2(plan->skip.contains(reason), qPrintable(plan->skip));
        QVERIFY(plan->targets.isEmpty());
    }
};

// QTEST_GUILESS_MAIN runs the tests with a core application and no GUI. The moc include is needed
// because Q_OBJECT is declared in this .cpp.
QTEST_GUILESS_MAIN(tst_ImportPlan)
#include "tst_importplan.moc"
