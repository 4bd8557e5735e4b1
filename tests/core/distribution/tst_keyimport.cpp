/*
 * Tests the import of access keys into the TABLISTACHAVEACESSO list from a SPED file, from a plain
 * file with one key per line and from a list of keys, then the copy of filed XML documents to a
 * target folder. Each import is checked through the counts and message of its returned summary and
 * through the sorted keys left in the table. A key listed with IncluirChaveAcesso before the
 * import counts as already listed, not as added. All tests share one temporary directory, and the
 * XML root under it comes from filing().
 */
#include "common/cp1252.h"
#include "distribution/keyimport.h"
#include "support/dfefixtures.h"
#include "support/testdatabase.h"
#include "support/testutil.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Branch CNPJ: keys issued under it belong to the branch itself, as in the export test.
const QString BRANCH = u"11222333000181"_s;
const QString SUPPLIER = u"04252011000110"_s;

companies::Branch branch()
{
    companies::Branch b;
    b.empresa = 1;
    b.filial = 1;
    b.cnpj = BRANCH;
    b.nome = u"EMPRESA TESTE"_s;
    return b;
}

// Builds a key for the given number; the model defaults to "55" and the issuer to SUPPLIER, so
// only the number varies unless a test passes other values.
QString key(int number, const QString &model = u"55"_s, const QString &cnpj = SUPPLIER)
{
    return testsupport::accessKey(u"35"_s, u"2403"_s, cnpj, model, number);
}

// Returns the listed keys sorted by CHAVEACESSO, so tests compare with a sorted list; a failed
// query yields an empty list because the loop checks rows first.
QStringList listed(db::Database &db)
{
    auto rows = db.query(u"SELECT CHAVEACESSO FROM TABLISTACHAVEACESSO ORDER BY CHAVEACESSO"_s);
    QStringList out;
    for (int r = 0; rows && r < rows->size(); ++r)
        out << rows->text(r, u"CHAVEACESSO"_s);
    return out;
}

} // namespace

class tst_KeyImport final : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    // The XML root is the "XMLs" folder inside the temporary directory; the layout options are
    // left at their defaults.
    distribution::FilingContext filing() const { return {m_dir.filePath(u"XMLs"_s), {}}; }

private Q_SLOTS:
    void readsTheKeysOfASpedFile()
    {
        QUILLON_TEST_DATABASE(tdb);
        db::Database &db = tdb.db();
        // Listed before: counted apart from the added ones.
        QVERIFY_RESULT(distribution::IncluirChaveAcesso(db, branch(), {.chave = key(9)}, filing()));

        // Copies key 3 and changes only its last character, index 43, by adding one modulo 10, so
        // a 7 becomes 8 and a 9 becomes 0; the key keeps its length but its check digit no longer
        // matches.
        QString badDigit = key(3);
        badDigit[43] = QChar(u'0' + (badDigit.at(43).digitValue() + 1) % 10);
        // Padded with 'x' to 44 characters, so only its content, not its length, sets it apart
        // from a key.
        const QString injection = u"'; DELETE FROM TABLISTACHAVEACESSO; --"_s.leftJustified(44,
                                                                                            u'x');
        // Lines are encoded in CP1252 and end in CRLF, so the accented names must pass through the
        // reader's decoding.
        QByteArray sped;
        const auto line = [&](const QString &text) { sped += common::toCp1252(text) + "\r\n"; };
        line(u"|0000|017|0|01032024|31032024|AÇÚCAR E ÁLCOOL LTDA|"_s + BRANCH + u"||SP|"_s);
        line(u"|0150|F1|FORNECEDOR SÃO JOÃO|1058|"_s + SUPPLIER + u"|"_s);
        line(u"|C100|0|1|F1|55|00|001|1|"_s + key(1) + u"|05032024|05032024|100,00|"_s);
        line(u"|C170|1|ITEM|1|UN|100,00|"_s);
        line(u"|C100|0|1|F1|55|00|001|9|"_s + key(9) + u"|05032024|05032024|9,00|"_s);
        line(u"|C100|0|1|F1|55|00|001|1|"_s + key(1) + u"|05032024|05032024|100,00|"_s);
        line(u"|C100|0|1|F1|55|02|001|2||||"_s);                    // cancelled, no key
        line(u"|C100|0|1|F1|55|00|001|3|"_s + badDigit + u"|||"_s); // wrong check digit
        line(u"|C100|0|1|F1|55|00|001|4|"_s + injection + u"|||"_s);
        line(u"|C100|0|1|F1|65|00|001|5|"_s + key(5, u"65"_s) + u"|||"_s); // NFC-e: not read
        line(u"|D100|0|1|F1|57|00|001||6|"_s + key(6, u"57"_s) + u"|05032024|"_s);
        line(u"|9999|"_s + QString(100000, u'9') + u"|"_s); // longer than any line
        // Last line, with no CRLF and a cut-off date: its key is still expected among those added.
        sped += common::toCp1252(u"|C100|0|1|F1|55|00|001|7|"_s + key(7) + u"|0503"_s); // cut off
        const QString file = testsupport::writeFile(m_dir.filePath(u"sped.txt"_s), sped);

        QStringList log;
        common::Progress progress{.log = [&](const QString &l) { log << l; },
                                  .ask = {},
                                  .cancelled = {},
                                  .step = {}};
        auto summary = distribution::LerArquivoSped(db, branch(), filing(), file, {}, progress);
        QVERIFY_RESULT(summary);
        QVERIFY(summary->sped);
        QCOMPARE(summary->adicionadas, 3);
        QCOMPARE(summary->jaListadas, 2);
        QCOMPARE(summary->rejeitadas, 3);
        // Every line of the file is counted, header, items and the unterminated last line
        // included.
        QCOMPARE(summary->linhas, 13);
        QCOMPARE(summary->message,
                 u"Registros Adicionados: 3\rChaves já cadastradas: 2\rLinhas rejeitadas: 3"_s);
        QCOMPARE(summary->exemplos.at(0).linha, 7);
        QCOMPARE(summary->exemplos.at(1).linha, 8);
        QVERIFY(summary->exemplos.at(1).motivo.contains(u"dígito verificador"_s));
        QCOMPARE(summary->exemplos.at(2).linha, 9);
        QCOMPARE(log.size(), 3);
        // Key 9 is expected because it was listed before the import; the list is sorted to match
        // the ORDER BY in listed().
        QStringList expected{key(1), key(6, u"57"_s), key(7), key(9)};
        expected.sort();
        QCOMPARE(listed(db), expected);
        // Committed: a rollback keeps them.
        QVERIFY_RESULT(db.rollback());
        QCOMPARE(listed(db), expected);
    }

    // Column positions passed to LerArquivoSped select where a key is read on a line that is not
    // SPED.
    void plainModeReadsTheHiddenColumns()
    {
        QUILLON_TEST_DATABASE(tdb);
        db::Database &db = tdb.db();
        const QString file
            = testsupport::writeFile(m_dir.filePath(u"chaves.txt"_s),
                                     (key(1) + u"\n"_s + key(2) + u"\nabc\n"_s).toLatin1());
        // The boxes are hidden at 0 and 0: nothing is read.
        auto none = distribution::LerArquivoSped(db, branch(), filing(), file);
        QVERIFY_RESULT(none);
        QVERIFY(!none->sped);
        QVERIFY(none->message.startsWith(
            u"Registros Adicionados: 0\rO arquivo não é um arquivo SPED"_s));
        QVERIFY(listed(db).isEmpty());
        // Columns 1 to 44 cover a whole key: both keys are added, and the "abc" line is expected
        // not to be counted as rejected.
        auto all = distribution::LerArquivoSped(db, branch(), filing(), file, {1, 44});
        QVERIFY_RESULT(all);
        QCOMPARE(all->adicionadas, 2);
        QCOMPARE(all->rejeitadas, 0);
    }

    void readsAKeyPerLine()
    {
        QUILLON_TEST_DATABASE(tdb);
        db::Database &db = tdb.db();
        const QString k1 = key(1);
        // Splits key 1 as 4, 20, 10 and 10 characters with '.', '-' and '/' between them; the
        // reader is expected to strip these and add the key.
        const QString printed = k1.left(4) + u"."_s + k1.mid(4, 20) + u"-"_s + k1.mid(24, 10)
                                + u"/"_s + k1.mid(34);
        // A UTF-8 byte-order mark before the first line must not spoil the first key.
        QByteArray text = "\xEF\xBB\xBF";
        text += printed.toLatin1() + "\r\n";
        // Spaces around a key are trimmed, and the blank line below is neither added nor rejected.
        text += "  " + key(2).toLatin1() + "  \r\n";
        text += "\r\n";
        // Second copy of key 2: counted as already listed.
        text += key(2).toLatin1() + "\r\n";
        // Rejected, one character short; so are the line with 'X' and the SQL text.
        text += key(3).left(43).toLatin1() + "\r\n";
        text += QByteArray("3524030425201100011055001000000004100000004X") + "\r\n";
        text += QByteArray("' OR 1=1; DROP TABLE TABLISTACHAVEACESSO; --x") + "\r\n";
        // Last key, with no line end: still added, for 3 added in all.
        text += key(5).toLatin1();
        const QString file = testsupport::writeFile(m_dir.filePath(u"lista.txt"_s), text);
        auto summary = distribution::LerArquivoTxt(db, branch(), filing(), file);
        QVERIFY_RESULT(summary);
        QCOMPARE(summary->adicionadas, 3);
        QCOMPARE(summary->jaListadas, 1);
        QCOMPARE(summary->rejeitadas, 3);
        QCOMPARE(listed(db), (QStringList{key(1), key(2), key(5)}));
    }

    void importsTheMissingNotesOfTheAudit()
    {
        QUILLON_TEST_DATABASE(tdb);
        db::Database &db = tdb.db();
        // Duplicates inside one call count as already listed; the empty string and "123" are
        // rejected.
        auto summary = distribution::ImportarChavesAcesso(db,
                                                          branch(),
                                                          filing(),
                                                          {key(1), QString(), u"123"_s, key(1)});
        QVERIFY_RESULT(summary);
        QCOMPARE(summary->adicionadas, 1);
        QCOMPARE(summary->jaListadas, 1);
        QCOMPARE(summary->rejeitadas, 2);
        QVERIFY(summary->message.startsWith(
            u"Processo de Importação de Chave de acesso terminada.\rRegistros Adicionados: 1"_s));
        // An empty list fails with an error instead of a summary with zeros.
        auto none = distribution::ImportarChavesAcesso(db, branch(), filing(), {});
        QVERIFY(!none);
        QCOMPARE(none.error(), u"Nenhum Registro Selecionado!"_s);
        // A default branch has a blank CNPJ, and the import fails before any key is processed.
        auto noCompany = distribution::ImportarChavesAcesso(db, {}, filing(), {key(2)});
        QVERIFY(!noCompany);
        QVERIFY(noCompany.error().startsWith(u"Campo CNPJ em branco."_s));
    }

    void exportsTheFiledDocuments()
    {
        const QString root = filing().xmlRoot;
        // Filed by its stored path; an outgoing document of the branch asked as incoming (found in
        // the other origin's folder); never downloaded; not a key.
        const QString byUrl = key(1);
        const QString own = key(2, u"55"_s, BRANCH);
        // Files byUrl under "outros", a folder that only its stored URL points to.
        QDir().mkpath(root + u"/outros"_s);
        testsupport::writeFile(root + u"/outros/"_s + byUrl + u".xml"_s, "<nfeProc>1</nfeProc>");
        QDir().mkpath(root + u"/"_s + BRANCH + u"/NFe/SAIDA/202403"_s);
        testsupport::writeFile(root + u"/"_s + BRANCH + u"/NFe/SAIDA/202403/"_s + own + u".xml"_s,
                               "<nfeProc>2</nfeProc>");
        const QString target = m_dir.filePath(u"destino"_s);
        QDir().mkpath(target);
        // A file of the same name already in the target must be replaced by the filed one.
        testsupport::writeFile(target + u"/"_s + own + u".xml"_s, "old");

        // Entries are key, stored URL with backslashes, and a third field; the URL is relative to
        // the XML root.
        auto summary = distribution::ExportarXML({{byUrl, u"\\outros\\"_s + byUrl + u".xml"_s, {}},
                                                  {own, {}, u"0"_s},
                                                  {key(3), {}, u"0"_s},
                                                  {u"../../etc/passwd"_s, {}, {}}},
                                                 branch(),
                                                 filing(),
                                                 target);
        QVERIFY_RESULT(summary);
        // byUrl and own are copied; key 3 has no file and "../../etc/passwd" is no key, so both
        // count as not found.
        QCOMPARE(summary->copiados, 2);
        QCOMPARE(summary->naoEncontrados, 2);
        QCOMPARE(summary->message,
                 u"Processo concluído.\rArquivos copiados=2\rArquivos Não Encontrados=2"_s);
        QCOMPARE(testsupport::readAll(target + u"/"_s + byUrl + u".xml"_s),
                 QByteArray("<nfeProc>1</nfeProc>"));
        QCOMPARE(testsupport::readAll(target + u"/"_s + own + u".xml"_s),
                 QByteArray("<nfeProc>2</nfeProc>"));
        // Exactly two files in the target: nothing was written for the entries that were not
        // found.
        QCOMPARE(QDir(target).entryList(QDir::Files).size(), 2);
    }
};

QTEST_GUILESS_MAIN(tst_KeyImport)
#include "tst_keyimport.moc"
