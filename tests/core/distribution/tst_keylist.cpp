#include "companies/registry.h"
#include "config/startup.h"
#include "distribution/keylist.h"
#include "jobs/branchselection.h"
#include "sefaz/distribution.h"
#include "support/dfefixtures.h"
#include "support/testdatabase.h"
#include "support/testlogger.h"
#include "support/testutil.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

const QString BRANCH = u"11222333000181"_s;
const QString SUPPLIER = u"04252011000110"_s;

companies::Branch branch(int empresa = 1)
{
    companies::Branch b;
    b.empresa = empresa;
    b.filial = 1;
    b.cnpj = BRANCH;
    return b;
}

} // namespace

class tst_KeyList final : public QObject
{
    Q_OBJECT

    QTemporaryDir m_root;

    distribution::FilingContext filing() const { return {m_root.path(), {}}; }

private Q_SLOTS:
    void includesKeysOnceAndDerivesTheirParts()
    {
        QUILLON_TEST_DATABASE(tdb);
        db::Database &db = tdb.db();
        const QString key = testsupport::accessKey(u"35"_s, u"2403"_s, SUPPLIER, u"55"_s, 42);
        // The document is already filed where the layout puts it: listed as downloaded.
        QDir().mkpath(m_root.path() + u"/11222333000181/NFe/ENTRADA/202403"_s);
        testsupport::writeFile(m_root.path() + u"/11222333000181/NFe/ENTRADA/202403/"_s + key
                                   + u".xml"_s,
                               "<nfeProc/>");
        auto added = distribution::IncluirChaveAcesso(db, branch(), {.chave = key}, filing());
        QVERIFY_RESULT(added);
        QVERIFY(*added);
        auto row = db.query(
            u"SELECT CNPJEMITENTE, SERIE, NUMERODOCUMENTO, DATA, DOWNLOAD, URL FROM TABLISTACHAVEACESSO"_s);
        QVERIFY_RESULT(row);
        QCOMPARE(row->text(0, u"CNPJEMITENTE"_s), SUPPLIER);
        QCOMPARE(row->text(0, u"SERIE"_s), u"001"_s);
        QCOMPARE(row->value(0, u"NUMERODOCUMENTO"_s).toInt(), 42);
        QCOMPARE(row->value(0, u"DATA"_s).toDate(), QDate(2024, 3, 1));
        QCOMPARE(row->value(0, u"DOWNLOAD"_s).toInt(), 1);
        QCOMPARE(row->text(0, u"URL"_s),
                 u"\\11222333000181\\NFe\\ENTRADA\\202403\\"_s + key + u".xml"_s);

        // Listed again for the same branch: not listed twice, only its issuer rewritten.
        QVERIFY_RESULT(db.exec(u"UPDATE TABLISTACHAVEACESSO SET CNPJEMITENTE = 'x'"_s));
        auto again = distribution::IncluirChaveAcesso(db, branch(), {.chave = key}, filing());
        QVERIFY_RESULT(again);
        QVERIFY(!*again);
        QCOMPARE(db.scalar(u"SELECT COUNT(*) FROM TABLISTACHAVEACESSO"_s)->toInt(), 1);
        QCOMPARE(db.scalar(u"SELECT CNPJEMITENTE FROM TABLISTACHAVEACESSO"_s)->toString(), SUPPLIER);

        // Another company's branch that has the key entered gets a row of its own; the first
        // branch's row stays as it was.
        auto other = distribution::IncluirChaveAcesso(db, branch(2), {.chave = key}, filing());
        QVERIFY_RESULT(other);
        QVERIFY(*other);
        auto rows = db.query(u"SELECT CODIGOEMPRESA, DOWNLOAD FROM TABLISTACHAVEACESSO WHERE "
                             u"CHAVEACESSO = ? ORDER BY CODIGOEMPRESA"_s,
                             {key});
        QVERIFY_RESULT(rows);
        QCOMPARE(rows->size(), 2);
        QCOMPARE(rows->value(0, u"DOWNLOAD"_s).toInt(), 1);
        QCOMPARE(rows->value(1, u"CODIGOEMPRESA"_s).toInt(), 2);

        // A key of another length gets no series, number or place; its date is the one given.
        const QString shortKey = key.left(43);
        QVERIFY_RESULT(
            distribution::IncluirChaveAcesso(db,
                                             branch(),
                                             {.chave = shortKey, .dataTexto = u"2020/05/06"_s},
                                             filing()));
        auto odd = db.query(
            u"SELECT SERIE, NUMERODOCUMENTO, DATA, URL FROM TABLISTACHAVEACESSO WHERE CHAVEACESSO = ?"_s,
            {shortKey});
        QVERIFY_RESULT(odd);
        QVERIFY(odd->value(0, u"SERIE"_s).isNull());
        QVERIFY(odd->value(0, u"NUMERODOCUMENTO"_s).isNull());
        QVERIFY(odd->value(0, u"URL"_s).isNull());
        QCOMPARE(odd->value(0, u"DATA"_s).toDate(), QDate(2020, 5, 6));
    }

    // "Usar Nome da Empresa na Pasta de XML" switched on while the program runs: the branch chosen
    // before (flag off at load and in the file) files and lists its documents under the company
    // folder at once, and a key is never listed without its place.
    void companyFolderSwitchedOnWhileRunning()
    {
        QUILLON_TEST_DATABASE(tdb);
        db::Database &db = tdb.db();
        companies::Filial row;
        row.codigoEmpresa = 1;
        row.codigo = 1;
        row.nome = u" MERCADO/CENTRAL "_s;
        row.cnpj = BRANCH;
        row.uf = u"SP"_s;
        const filing::LayoutOptions atLoad; // off when the window loaded the settings
        const auto empresa = jobs::SelecionarEmpresa(row, m_root.path(), atLoad);
        QVERIFY_RESULT(empresa);
        companies::Branch chosen = branch();
        chosen.pastaEmpresa = empresa->pastaEmpresa;

        distribution::FilingContext now = filing();
        now.layout.usarPastaNomeEmpresaIni = true; // the click wrote "S"
        const QString key = testsupport::accessKey(u"35"_s, u"2403"_s, SUPPLIER, u"55"_s, 43);
        const filing::DocumentFolder doc{.key = key,
                                         .cnpj = chosen.cnpj,
                                         .tpNF = u"1"_s,
                                         .companyFolder = chosen.pastaEmpresa};
        const auto filed = filing::CaminhoArquivoXML(doc, now.layout);
        QVERIFY_RESULT(filed);
        const QString expected = u"\\MERCADOCENTRAL\\11222333000181\\NFe\\ENTRADA\\202403\\"_s + key
                                 + u".xml"_s;
        QCOMPARE(*filed, expected);
        QVERIFY_RESULT(distribution::IncluirChaveAcesso(db, chosen, {.chave = key}, now));
        QCOMPARE(db.scalar(u"SELECT URL FROM TABLISTACHAVEACESSO WHERE CHAVEACESSO = ?"_s, {key})
                     ->toString(),
                 expected);

        // A company whose name makes no folder: the key is refused, not listed without a place.
        companies::Branch nameless = branch();
        nameless.pastaEmpresa.clear();
        const QString other = testsupport::accessKey(u"35"_s, u"2403"_s, SUPPLIER, u"55"_s, 44);
        QVERIFY(!distribution::IncluirChaveAcesso(db, nameless, {.chave = other}, now));
        QCOMPARE(db.scalar(u"SELECT COUNT(*) FROM TABLISTACHAVEACESSO WHERE CHAVEACESSO = ?"_s,
                           {other})
                     ->toInt(),
                 0);
    }

    void receivedEventsFromText()
    {
        QUILLON_TEST_DATABASE(tdb);
        db::Database &db = tdb.db();
        testsupport::CapturedLog log;
        const QString key = testsupport::accessKey(u"35"_s, u"2403"_s, SUPPLIER, u"55"_s, 7);
        QVERIFY_RESULT(distribution::IncluirChaveAcesso(db, branch(), {.chave = key}, filing()));
        const QString cce = QString::fromUtf8(
            testsupport::procEventoNFe(key, u"110110"_s, 2, u"Onde se lê \"A\", leia-se B"_s));
        // The same letter twice is stored once, without its double quotes.
        QVERIFY_RESULT(
            distribution::TrataTPEvento(db, log.progress(), key, 110110, cce, u"000000000000010"_s));
        QVERIFY_RESULT(
            distribution::TrataTPEvento(db, log.progress(), key, 110110, cce, u"000000000000011"_s));
        auto letters = db.query(u"SELECT NSEQ, NSU, XCORRECAO FROM TABCARTADECORRECAONFE"_s);
        QVERIFY_RESULT(letters);
        QCOMPARE(letters->size(), 1);
        QCOMPARE(letters->value(0, u"NSEQ"_s).toInt(), 2);
        QCOMPARE(letters->text(0, u"XCORRECAO"_s), u"Onde se lê A, leia-se B"_s);
        QCOMPARE(db.scalar(u"SELECT CCEPOSSUI FROM TABLISTACHAVEACESSO"_s)->toInt(), 1);
        // A cancellation of a key nobody listed changes nothing and is no error.
        QVERIFY_RESULT(
            distribution::TrataTPEvento(db, log.progress(), key.left(43) + u'9', 110111, {}, {}));
        QVERIFY(db.scalar(u"SELECT SITUACAO FROM TABLISTACHAVEACESSO"_s)->isNull());
        QVERIFY_RESULT(distribution::TrataTPEvento(db, log.progress(), key, 110111, {}, {}));
        QCOMPARE(db.scalar(u"SELECT SITUACAO FROM TABLISTACHAVEACESSO"_s)->toInt(), 101);
        // Other events are only logged.
        QVERIFY_RESULT(distribution::TrataTPEvento(db, log.progress(), key, 210210, {}, {}));
        QVERIFY(log.lines.contains(u"Evento não tratado:210210"_s));
    }

    // Two runs filing letters of correction at once (two connections, neither committed yet):
    // each gets its own code, and a letter another program wrote as max(CODIGO) + 1 is not
    // overwritten. With codes taken as max + 1 the second waited on the first and then lost its
    // letter to a duplicate key.
    void lettersOfCorrectionFiledAtOnce()
    {
        QUILLON_TEST_DATABASE(tdb);
        QVERIFY_RESULT(tdb.db().exec(u"INSERT INTO TABCARTADECORRECAONFE (CODIGO, CHAVEACESSO, "
                                     u"NSEQ) VALUES (7, 'outro programa', 1)"_s));
        QVERIFY(tdb.db().commit());
        // As every start of the program does.
        QVERIFY_RESULT(config::AlinharGenerators(tdb.db(), {}));
        db::ConnectionParams params = tdb.params();
        params.lockTimeoutSeconds = 2; // a wait on the first connection would fail, not hang
        auto other = db::Database::open(params);
        QVERIFY_RESULT(other);
        const auto letter = [](const QString &key) {
            sefaz::DistItem item;
            item.chave = key;
            item.tpEvento = u"110110"_s;
            item.nSeqEvento = 1;
            item.nsu = u"000000000000001"_s;
            item.xCorrecao = u"Corrige o endereço"_s;
            return item;
        };
        const QString first = testsupport::accessKey(u"35"_s, u"2403"_s, SUPPLIER, u"55"_s, 71);
        const QString second = testsupport::accessKey(u"35"_s, u"2403"_s, SUPPLIER, u"55"_s, 72);
        QVERIFY_RESULT(distribution::ReceberProcEventoNFe(tdb.db(), letter(first)));
        QVERIFY_RESULT(distribution::ReceberProcEventoNFe(**other, letter(second)));
        QVERIFY((*other)->commit());
        QVERIFY(tdb.db().commit());
        auto codes = tdb.db().query(u"SELECT CODIGO FROM TABCARTADECORRECAONFE ORDER BY CODIGO"_s);
        QVERIFY_RESULT(codes);
        QCOMPARE(codes->size(), 3);
        QCOMPARE(codes->value(0, 0).toInt(), 7);
        QVERIFY(codes->value(1, 0).toInt() > 7);
        QVERIFY(codes->value(2, 0).toInt() > codes->value(1, 0).toInt());
    }

    void updatesADocument()
    {
        QUILLON_TEST_DATABASE(tdb);
        db::Database &db = tdb.db();
        const QString key = testsupport::accessKey(u"35"_s, u"2403"_s, SUPPLIER, u"55"_s, 8);
        QVERIFY_RESULT(distribution::IncluirChaveAcesso(db, branch(), {.chave = key}, filing()));
        QVERIFY_RESULT(distribution::AtualizarDocumento(
            db, {}, u"1"_s, BRANCH, QDate(2024, 3, 2), QDate(2024, 3, 4), key, 12.5, false));
        // Without an exit date (or with the flag on) the stored one stays.
        QVERIFY_RESULT(distribution::AtualizarDocumento(
            db, {}, u"0"_s, {}, QDate(2024, 3, 3), {}, key, 13, false));
        auto row = db.query(
            u"SELECT ORIGEM, CNPJTRANSPORTADORA, DATAEMISSAO, DATASAIDA, VALORTOTAL FROM TABLISTACHAVEACESSO"_s);
        QVERIFY_RESULT(row);
        QCOMPARE(row->value(0, u"ORIGEM"_s).toInt(), 0);
        QCOMPARE(row->value(0, u"DATAEMISSAO"_s).toDate(), QDate(2024, 3, 3));
        QCOMPARE(row->value(0, u"DATASAIDA"_s).toDate(), QDate(2024, 3, 4));
        QCOMPARE(row->value(0, u"VALORTOTAL"_s).toDouble(), 13.0);
    }
};

QTEST_GUILESS_MAIN(tst_KeyList)
#include "tst_keylist.moc"
