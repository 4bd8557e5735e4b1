/*
 * Checks the layout that turns a document's access key, CNPJ, tpNF, company name and options into
 * a folder under the XML root, and checks the helpers around it. CaminhoPastaXML gives the folder,
 * and CaminhoArquivoXML gives that folder plus a backslash, the key and a suffix. CriarPasta
 * cleans the company name and may create its folder, and LocalizarArquivoXML probes the disk for a
 * document that is already filed. storedToNative and nativeToStored convert between the
 * backslashed form relative to the root and a native path under it. Each call returns either a
 * value or an error message, and invalid or escaping input is expected to come back as an error.
 */
#include "filing/folderlayout.h"
#include "support/testutil.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Branch CNPJ, always passed as DocumentFolder.cnpj; every expected folder starts with it, just
// below the company level when that level is on.
const QString BRANCH = u"12345678000190"_s;
// Placed at the issuer position of a key, it makes a received document, one whose issuer differs
// from the branch.
const QString SUPPLIER = u"98765432000155"_s;
const QString COMPANY = u"MERCADO CENTRAL"_s;
// Only prefixes both sides of the comparison in caminhoPastaXML, so a failure prints the full
// Windows path; it is never passed to the code under test.
const QString ROOT = u"D:\\XMLs"_s;

// 44 digits: state, yymm, issuer, model, series, number, emission type, code, check digit.
QString accessKey(const QString &issuer, const QString &model, const QString &yymm = u"2403"_s)
{
    // The pieces add up to 2 + 4 + 14 + 2 + 3 + 9 + 1 + 8 + 1 = 44 characters when the issuer has
    // 14 and yymm has 4. The issuer then sits at index 6 to 19 and the model at 20 to 21.
    return u"35"_s + yymm + issuer + model + u"001"_s + u"000000123"_s + u"1"_s + u"12345678"_s
           + u"9"_s;
}

// 41 digits: state, yy, CNPJ, model, series, first and last number.
QString inutilizacaoId(const QString &model = u"55"_s, const QString &series = u"001"_s)
{
    // 2 + 2 + 14 + 2 + 3 + 9 + 9 = 41 characters, always with the branch as issuer, so
    // inutilizacao rows resolve to the branch even when issuerCnpj is empty.
    return u"35"_s + u"24"_s + BRANCH + model + series + u"000000001"_s + u"000000010"_s;
}

bool createFile(const QString &path)
{
    // Parent folders are created first because documents are filed several levels deep in an empty
    // temporary directory.
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QFile file(path);
    // Success needs both the open and a full four-byte write; the tests only need the file to
    // exist, not any particular content.
    return file.open(QIODevice::WriteOnly) && file.write("<x/>") == 4;
}

} // namespace

class tst_FolderLayout final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The filing rule and its worked examples, as the Windows path the ERP sees:
    // root + sub-folder + "\" + key + suffix.
    void caminhoPastaXML_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("tpNF");
        QTest::addColumn<bool>("modelFolders");
        QTest::addColumn<QString>("yearMonth");
        QTest::addColumn<QString>("issuerCnpj");
        QTest::addColumn<bool>("authorised");
        QTest::addColumn<int>("companyLevel"); // 0 off, 1 shared flag, 2 Config.ini only
        QTest::addColumn<bool>("noSubFolders");
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QString>("expectedFolder");

        // own carries the branch at the issuer position and received carries the supplier; most
        // rows take their direction from which of the two they use.
        const QString own = accessKey(BRANCH, u"55"_s);
        const QString received = accessKey(SUPPLIER, u"55"_s);
        const QString xml = u".xml"_s;
        const QString inut = u"-procInutNFe.xml"_s;

        // clang-format off
        QTest::newRow("NF-e issuer tpNF 0") << own << u"0"_s << true << QString() << QString() << true << 0 << false << xml << u"\\12345678000190\\NFe\\ENTRADA\\202403"_s;
        // For a key the branch issued, tpNF picks the direction: 0 in the previous row gave
        // ENTRADA, 1 here gives SAIDA.
        QTest::newRow("NF-e issuer tpNF 1 (example 1)") << own << u"1"_s << true << QString() << QString() << true << 0 << false << xml << u"\\12345678000190\\NFe\\SAIDA\\202403"_s;
        // A received key files under ENTRADA whatever tpNF says; the CT-e received row shows tpNF
        // 1 ignored the same way.
        QTest::newRow("NF-e received, tpNF 0 ignored") << received << u"0"_s << true << QString() << QString() << true << 0 << false << xml << u"\\12345678000190\\NFe\\ENTRADA\\202403"_s;
        // A document that is not authorised gains a NAO AUTORIZADO level between the direction and
        // the year-month.
        QTest::newRow("NF-e received not authorised (example 3)") << received << u"1"_s << true << QString() << QString() << false << 0 << false << xml << u"\\12345678000190\\NFe\\ENTRADA\\NAO AUTORIZADO\\202403"_s;
        // An issued CT-e with an empty tpNF still files under SAIDA, so here the direction follows
        // the issuer alone.
        QTest::newRow("CT-e issuer") << accessKey(BRANCH, u"57"_s) << QString() << true << QString() << QString() << true << 0 << false << xml << u"\\12345678000190\\CTe\\SAIDA\\202403"_s;
        QTest::newRow("CT-e received") << accessKey(SUPPLIER, u"57"_s) << u"1"_s << true << QString() << QString() << true << 0 << false << xml << u"\\12345678000190\\CTe\\ENTRADA\\202403"_s;
        QTest::newRow("NFC-e issuer") << accessKey(BRANCH, u"65"_s) << u"1"_s << true << QString() << QString() << true << 0 << false << xml << u"\\12345678000190\\NFCe\\SAIDA\\202403"_s;
        // In these rows model 55 maps to NFe, 57 to CTe, 65 to NFCe and 59 to CFe; tpNF 2 on an
        // issued key still gives SAIDA.
        QTest::newRow("CF-e issuer") << accessKey(BRANCH, u"59"_s) << u"2"_s << true << QString() << QString() << true << 0 << false << xml << u"\\12345678000190\\CFe\\SAIDA\\202403"_s;
        // The inutilizacao id and suffix add an INUTILIZACAO level and use a four-digit year
        // folder instead of year-month: 2024, taken from the id's yy of 24.
        QTest::newRow("inutilizacao (example 4)") << inutilizacaoId() << u"2"_s << true << QString() << BRANCH << true << 0 << false << inut << u"\\12345678000190\\NFe\\INUTILIZACAO\\SAIDA\\2024"_s;
        // Model 01 gets no model folder, yet the ENTRADA level stays because the key's issuer is
        // the supplier.
        QTest::newRow("other model keeps direction") << accessKey(SUPPLIER, u"01"_s) << u"1"_s << true << QString() << QString() << true << 0 << false << xml << u"\\12345678000190\\ENTRADA\\202403"_s;
        // An issuerCnpj equal to the branch overrides the supplier found in the key and turns the
        // document into SAIDA.
        QTest::newRow("issuer by issuer CNPJ") << received << u"1"_s << true << QString() << BRANCH << true << 0 << false << xml << u"\\12345678000190\\NFe\\SAIDA\\202403"_s;
        // The key is 6 + 14 + 2 + 14 + 8 = 44 characters, with the branch at index 22, past the
        // issuer field; a match there must not count, so the folder stays ENTRADA.
        QTest::newRow("branch CNPJ only past position 7") << (u"352403"_s + SUPPLIER + u"55"_s + BRANCH + u"12345678"_s) << u"1"_s << true << QString() << QString() << true << 0 << false << xml << u"\\12345678000190\\NFe\\ENTRADA\\202403"_s;
        // Either company flag inserts the company name as the first level, above the branch CNPJ.
        QTest::newRow("company level, shared flag (example 2)") << own << u"1"_s << true << QString() << QString() << true << 1 << false << xml << u"\\MERCADO CENTRAL\\12345678000190\\NFe\\SAIDA\\202403"_s;
        QTest::newRow("company level, Config.ini") << own << u"1"_s << true << QString() << QString() << true << 2 << false << xml << u"\\MERCADO CENTRAL\\12345678000190\\NFe\\SAIDA\\202403"_s;
        // With modelFolders false, the model, direction and NAO AUTORIZADO levels all disappear
        // even though authorised is false, leaving only the CNPJ and the year-month.
        QTest::newRow("model folders off") << received << u"1"_s << false << QString() << QString() << false << 0 << false << xml << u"\\12345678000190\\202403"_s;
        // A given yearMonth replaces the 2403 taken from the key, giving 202312 instead of 202403.
        QTest::newRow("year-month override") << own << u"1"_s << true << u"202312"_s << QString() << true << 0 << false << xml << u"\\12345678000190\\NFe\\SAIDA\\202312"_s;
        // naoCriarSubPasta wins over the company flag and yields an empty folder, so the file path
        // is just a backslash, the key and .xml.
        QTest::newRow("no sub-folders (example 5)") << own << u"1"_s << true << QString() << QString() << true << 1 << true << xml << QString();
        // With issuerCnpj empty, the branch at the id's issuer position still makes the document
        // SAIDA.
        QTest::newRow("inutilizacao issuer read from its id") << inutilizacaoId() << u"2"_s << true << QString() << QString() << true << 0 << false << inut << u"\\12345678000190\\NFe\\INUTILIZACAO\\SAIDA\\2024"_s;
        // Series 570 leaves the model folder alone; it still comes from the model digits 55.
        QTest::newRow("inutilizacao series 570 stays NF-e") << inutilizacaoId(u"55"_s, u"570"_s) << u"2"_s << true << QString() << BRANCH << true << 0 << false << inut << u"\\12345678000190\\NFe\\INUTILIZACAO\\SAIDA\\2024"_s;
        // Model 57 in an inutilizacao id drops both the model level and the INUTILIZACAO level,
        // leaving only the direction and the year.
        QTest::newRow("inutilizacao of another model") << inutilizacaoId(u"57"_s) << u"2"_s << true << QString() << BRANCH << true << 0 << false << inut << u"\\12345678000190\\SAIDA\\2024"_s;
        // clang-format on
    }
    void caminhoPastaXML()
    {
        QFETCH(QString, key);
        QFETCH(QString, tpNF);
        QFETCH(bool, modelFolders);
        QFETCH(QString, yearMonth);
        QFETCH(QString, issuerCnpj);
        QFETCH(bool, authorised);
        QFETCH(int, companyLevel);
        QFETCH(bool, noSubFolders);
        QFETCH(QString, suffix);
        QFETCH(QString, expectedFolder);

        // companyLevel sets at most one of the two company options, so level 0 leaves both false.
        const filing::LayoutOptions options{.usarPastaNomeEmpresa = companyLevel == 1,
                                            .usarPastaNomeEmpresaIni = companyLevel == 2,
                                            .naoCriarSubPasta = noSubFolders};
        // cnpj is always the branch; only the fields under test vary from row to row.
        const filing::DocumentFolder doc{.key = key,
                                         .cnpj = BRANCH,
                                         .tpNF = tpNF,
                                         .companyFolder = COMPANY,
                                         .modelFolders = modelFolders,
                                         .yearMonth = yearMonth,
                                         .issuerCnpj = issuerCnpj,
                                         .authorised = authorised};
        // The folder is relative to the root and, when it is not empty, starts with a backslash,
        // as every expected value does.
        const auto folder = filing::CaminhoPastaXML(doc, options);
        QVERIFY_RESULT(folder);
        QCOMPARE(*folder, expectedFolder);
        // Called with the row's suffix, so both .xml and -procInutNFe.xml file names are checked.
        const auto file = filing::CaminhoArquivoXML(doc, options, suffix);
        QVERIFY_RESULT(file);
        QCOMPARE(ROOT + *file, ROOT + expectedFolder + u'\\' + key + suffix);
    }

    // Nothing from outside becomes a path before it is checked.
    void invalidValuesAreErrors_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("cnpj");
        QTest::addColumn<QString>("companyFolder");
        QTest::addColumn<QString>("yearMonth");
        QTest::addColumn<QString>("expectedError");

        const QString key = accessKey(BRANCH, u"55"_s);
        // clang-format off
        QTest::newRow("key of 43 digits") << key.left(43) << BRANCH << COMPANY << QString() << u"Chave de acesso inválida"_s;
        // Six traversal characters plus 38 digits keep the length at 44, so the key must be
        // refused for its characters, not only for its length.
        QTest::newRow("key with a traversal") << (u"..\\..\\"_s + key.left(38)) << BRANCH << COMPANY << QString() << u"Chave de acesso inválida"_s;
        QTest::newRow("empty key") << QString() << BRANCH << COMPANY << QString() << u"Chave de acesso inválida"_s;
        QTest::newRow("empty CNPJ") << key << QString() << COMPANY << QString() << u"CNPJ inválido"_s;
        // A CNPJ with punctuation is refused rather than stripped down to its digits.
        QTest::newRow("masked CNPJ") << key << u"12.345.678/0001-90"_s << COMPANY << QString() << u"CNPJ inválido"_s;
        QTest::newRow("company folder ..") << key << BRANCH << u".."_s << QString() << u"Nome da empresa inválido"_s;
        QTest::newRow("company folder with slash") << key << BRANCH << u"A/B"_s << QString() << u"Nome da empresa inválido"_s;
        // A blank company name has its own message, which can only surface here because a company
        // option is on below.
        QTest::newRow("empty company folder") << key << BRANCH << QString() << QString() << u"Nome da empresa em branco."_s;
        // A yearMonth override is validated as well; one made of dots and separators is refused.
        QTest::newRow("override with separator") << key << BRANCH << COMPANY << u"..\\.."_s << u"Ano e mês inválidos"_s;
        // clang-format on
    }
    void invalidValuesAreErrors()
    {
        QFETCH(QString, key);
        QFETCH(QString, cnpj);
        QFETCH(QString, companyFolder);
        QFETCH(QString, yearMonth);
        QFETCH(QString, expectedError);

        // With the shared company flag on, the company name becomes part of the path and so must
        // be valid.
        const filing::LayoutOptions options{.usarPastaNomeEmpresa = true};
        const auto folder = filing::CaminhoPastaXML({.key = key,
                                                     .cnpj = cnpj,
                                                     .tpNF = u"1"_s,
                                                     .companyFolder = companyFolder,
                                                     .yearMonth = yearMonth},
                                                    options);
        QVERIFY(!folder);
        // Only the prefix is matched, so a message may continue with detail; the full message is
        // printed on failure.
        QVERIFY2(folder.error().startsWith(expectedError), qPrintable(folder.error()));
    }

    void criarPasta_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("expectedError");
        // clang-format off
        QTest::newRow("plain") << u"MERCADO CENTRAL"_s << u"MERCADO CENTRAL"_s << QString();
        QTest::newRow("slashes, blanks, controls") << u" \tMERCADO/CENTRAL\\ LTDA\r\n"_s << u"MERCADOCENTRAL LTDA"_s << QString();
        // Nothing is left after cleaning, which produces the blank-name error.
        QTest::newRow("only separators and blanks") << u" / \\ /"_s << QString() << u"Nome da empresa em branco."_s;
        // Removing the separators leaves "..", which is refused after cleaning rather than before.
        QTest::newRow("dot-dot after cleaning") << u"/..\\"_s << QString() << u"Nome da empresa inválido para nome de pasta: \"..\"."_s;
        // clang-format on
    }
    void criarPasta()
    {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        QFETCH(QString, expectedError);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The shared flag is expected to create the folder under the given path and to return the
        // cleaned name.
        const auto created = filing::CriarPasta(dir.path(), name, {.usarPastaNomeEmpresa = true});
        // The Config.ini flag returns the same cleaned name without creating anything.
        const auto notCreated = filing::CriarPasta(dir.path(),
                                                   name,
                                                   {.usarPastaNomeEmpresaIni = true});
        if (!expectedError.isEmpty()) {
            QVERIFY(!created && !notCreated);
            // Both calls must fail, only the first message is compared, and the temporary folder
            // must stay empty.
            QCOMPARE(created.error(), expectedError);
            QVERIFY(QDir(dir.path()).isEmpty());
            return;
        }
        QVERIFY_RESULT(created);
        QVERIFY_RESULT(notCreated);
        QCOMPARE(*created, expected);
        QCOMPARE(*notCreated, expected);
        // Only the shared flag creates the folder.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList{expected});
        QVERIFY(QFileInfo(dir.filePath(expected)).isDir());
        // The dialog text cleans the name the same way, joins it to the path with a forward slash
        // and separates its lines with bare carriage returns.
        QCOMPARE(filing::CriarPastaDialogText(u"/x"_s, name),
                 u"Erro ao Criar Pasta.\r\rCaminho a ser criado:\r/x/"_s + expected);
    }

    // The six candidates are tried in their fixed order; the last one is returned when no file
    // exists. Paths are relative to the root; "(root)" stands for the flat root file.
    void localizarArquivoXML_data()
    {
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QString>("tpNF");
        QTest::addColumn<bool>("noSubFolders");
        QTest::addColumn<QString>("expected");

        // Candidate paths use forward slashes because they are created below the native temporary
        // root.
        const QString key = accessKey(BRANCH, u"55"_s);
        const QString entrada = u"12345678000190/NFe/ENTRADA/202403/"_s + key + u".xml"_s;
        const QString saida = u"12345678000190/NFe/SAIDA/202403/"_s + key + u".xml"_s;
        const QString flat = u"12345678000190/202403/"_s + key + u".xml"_s;
        const QString naoAutorizado = u"12345678000190/NFe/ENTRADA/NAO AUTORIZADO/202403/"_s + key
                                      + u".xml"_s;
        const QString root = key + u".xml"_s;

        // clang-format off
        QTest::newRow("nothing filed: last candidate") << QStringList() << u"0"_s << false << saida;
        QTest::newRow("given tpNF first") << QStringList{entrada, flat, saida} << u"0"_s << false << entrada;
        // The flat folder, with no model or direction level, is tried before the other direction.
        QTest::newRow("no model folders before other direction") << QStringList{flat, saida} << u"0"_s << false << flat;
        QTest::newRow("other direction last") << QStringList{saida} << u"0"_s << false << saida;
        // A file that exists only under NAO AUTORIZADO is not found, so the last candidate is
        // returned.
        QTest::newRow("NAO AUTORIZADO never searched") << QStringList{naoAutorizado} << u"0"_s << false << saida;
        // naoCriarSubPasta makes the flat root file the only answer, even though a SAIDA file
        // exists.
        QTest::newRow("no sub-folders: root only") << QStringList{saida} << u"1"_s << true << root;
        // clang-format on
    }
    void localizarArquivoXML()
    {
        QFETCH(QStringList, existing);
        QFETCH(QString, tpNF);
        QFETCH(bool, noSubFolders);
        QFETCH(QString, expected);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        for (const QString &file : existing)
            QVERIFY(createFile(dir.filePath(file)));
        // The company name is passed, but no company option is set, and none of the expected paths
        // has a company level.
        const auto found = filing::LocalizarArquivoXML(dir.path(),
                                                       accessKey(BRANCH, u"55"_s),
                                                       COMPANY,
                                                       BRANCH,
                                                       QString(),
                                                       tpNF,
                                                       {.naoCriarSubPasta = noSubFolders});
        QVERIFY_RESULT(found);
        QCOMPARE(*found, dir.filePath(expected));
    }

    void localizarArquivoXMLWithCompanyFolder()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // A CT-e issued by the supplier files under CTe\ENTRADA even with tpNF 1.
        const QString key = accessKey(SUPPLIER, u"57"_s);
        const filing::LayoutOptions options{.usarPastaNomeEmpresa = true};
        const filing::DocumentFolder doc{.key = key,
                                         .cnpj = BRANCH,
                                         .tpNF = u"1"_s,
                                         .companyFolder = COMPANY};
        // The suffix argument is left out; the path checked below still ends in .xml.
        const auto stored = filing::CaminhoArquivoXML(doc, options);
        QVERIFY_RESULT(stored);
        // Turns the stored backslashed path into a native path below the temporary root so the
        // file can be created there.
        const auto native = filing::storedToNative(dir.path(), *stored);
        QVERIFY_RESULT(native);
        QVERIFY(createFile(*native));

        // The company name comes with a leading blank, a slash and a tab; it must clean to MERCADO
        // CENTRAL for the file to be found.
        const auto found = filing::LocalizarArquivoXML(dir.path(),
                                                       key,
                                                       u" MERCADO CENTRAL/\t"_s,
                                                       BRANCH,
                                                       QString(),
                                                       u"1"_s,
                                                       options);
        QVERIFY_RESULT(found);
        QCOMPARE(*found, *native);
        QVERIFY(native->endsWith(u"/MERCADO CENTRAL/12345678000190/CTe/ENTRADA/202403/"_s + key
                                 + u".xml"_s));
    }

    void storedAndNativeForms_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("relative"); // native, below the root
        QTest::addColumn<QString>("canonicalStored");

        const QString key = accessKey(BRANCH, u"55"_s);
        // Stored form: a leading backslash, backslash separators, and a path relative to the root.
        const QString stored = u"\\12345678000190\\NFe\\SAIDA\\202403\\"_s + key + u".xml"_s;
        const QString relative = u"12345678000190/NFe/SAIDA/202403/"_s + key + u".xml"_s;
        // clang-format off
        QTest::newRow("filed document") << stored << relative << stored;
        // A missing leading backslash is added back in the canonical form.
        QTest::newRow("no leading backslash") << stored.mid(1) << relative << stored;
        // Doubled separators collapse into one, and forward slashes become backslashes.
        QTest::newRow("doubled and forward separators") << u"\\\\12345678000190/NFe\\\\SAIDA/202403\\"_s + key + u".xml"_s << relative << stored;
        QTest::newRow("blank in a folder name") << u"\\MERCADO CENTRAL\\x.xml"_s << u"MERCADO CENTRAL/x.xml"_s << u"\\MERCADO CENTRAL\\x.xml"_s;
        // An empty stored path maps to the root itself, with no trailing slash.
        QTest::newRow("root itself") << QString() << QString() << QString();
        // clang-format on
    }
    void storedAndNativeForms()
    {
        QFETCH(QString, stored);
        QFETCH(QString, relative);
        QFETCH(QString, canonicalStored);

        // Both spellings of the root must give the same native path, so a trailing slash on the
        // root is not doubled.
        for (const QString &root : {u"/srv/xmls"_s, u"/srv/xmls/"_s}) {
            const QString expectedNative = relative.isEmpty() ? u"/srv/xmls"_s
                                                              : u"/srv/xmls/"_s + relative;
            const auto native = filing::storedToNative(root, stored);
            QVERIFY_RESULT(native);
            QCOMPARE(*native, expectedNative);
            // Converting back must give the canonical stored form, not the spelling that was put
            // in.
            const auto back = filing::nativeToStored(root, *native);
            QVERIFY_RESULT(back);
            QCOMPARE(*back, canonicalStored);
        }
    }

    void pathsLeavingTheRootAreRefused_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("native");
        QTest::newRow("parent in stored form") << u"\\..\\etc\\passwd"_s << QString();
        QTest::newRow("parent after a folder") << u"\\a\\..\\..\\b"_s << QString();
        QTest::newRow("parent with forward slash") << u"a/../../b"_s << QString();
        QTest::newRow("native outside the root") << QString() << u"/srv/other/x.xml"_s;
        // A sibling folder whose name starts with the root's name must not pass as being inside
        // it.
        QTest::newRow("native sibling with common prefix") << QString() << u"/srv/xmls2/x.xml"_s;
        // The path is spelled under the root but leaves it through "..", and it must be refused.
        QTest::newRow("native escaping with dots") << QString() << u"/srv/xmls/../x.xml"_s;
        // A backslash inside a native name would turn into a separator in the stored form, so the
        // path is refused.
        QTest::newRow("backslash inside a native name") << QString() << u"/srv/xmls/a\\b.xml"_s;
    }
    void pathsLeavingTheRootAreRefused()
    {
        QFETCH(QString, stored);
        QFETCH(QString, native);
        if (!stored.isEmpty())
            QVERIFY(!filing::storedToNative(u"/srv/xmls"_s, stored));
        if (!native.isEmpty())
            QVERIFY(!filing::nativeToStored(u"/srv/xmls"_s, native));
        // An empty root is refused in every row, whatever the stored path.
        QVERIFY(!filing::storedToNative(QString(), u"\\a.xml"_s));
    }
};

QTEST_GUILESS_MAIN(tst_FolderLayout)
#include "tst_folderlayout.moc"
