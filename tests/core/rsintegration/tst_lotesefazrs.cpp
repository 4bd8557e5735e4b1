/*
 * Tests the SEFAZ-RS batch download against a fake service that initTestCase starts once with the
 * scenario built by batches(): NF-e and CT-e documents of several versions, events, an unknown
 * kind and broken or invalid elements, each under an NSU. init gives each test function its own
 * XML root and base folder and clears the service's request log. Each test runs the query, or the
 * parameter or answer-handling entry points, on a fresh test database, then checks the summary
 * counters, the ultNSU values sent, the filed files, the key-list rows, the correction letters and
 * the NSU ledger. Since the service serves the same scenario to every test, the ledger state of
 * each test lives only in its own database.
 */
#include "common/activitylog.h"
#include "distribution/nsuledger.h"
#include "documents.h"
#include "fiscalkeys.h"
#include "rsintegration/lotesefazrs.h"
#include "sefaz/webserviceclient.h"
#include "shell/websetup.h"
#include "support/dfefixtures.h"
#include "support/fakesefazenv.h"
#include "support/testdatabase.h"
#include "support/testutil.h"

#include <QDirIterator>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using rsintegration::OpcoesSefazRS;
using rsintegration::ResumoSefazRS;

namespace {

// The branch queried and filed under; SUPPLIER and CARRIER are the other parties, all built from a
// base and branch number 1.
const QString BRANCH = fakesefaz::makeCnpj(u"93623057"_s, 1);
const QString SUPPLIER = fakesefaz::makeCnpj(u"04252011"_s, 1);
const QString CARRIER = fakesefaz::makeCnpj(u"07654321"_s, 1);
// Every document is issued on this date, which is why the expected paths use the 202403 month
// folder.
const QDate ISSUED(2024, 3, 12);
// The fixed clock handed to the file options; answersThatEndThePaging expects the unpacked copy's
// name to carry "2024-04-02 09-30-05" from it.
const QDateTime MOMENT(QDate(2024, 4, 2), QTime(9, 30, 5));

// Keys differ only in issuer, model and number; UF 43, issue date and cNF are shared, so (issuer,
// model, number) keeps keys distinct. Model 55 is used for NF-e, 57 for CT-e.
QString keyOf(const QString &issuer, int model, qint64 number)
{
    return fakesefaz::makeAccessKey({.cUF = 43,
                                     .issued = ISSUED,
                                     .cnpj = issuer,
                                     .model = model,
                                     .number = number,
                                     .cNF = 20240312});
}

fakesefaz::NFeData nfe(const QString &issuer, const QString &dest, qint64 number, int tpNF)
{
    fakesefaz::NFeData data;
    data.key = keyOf(issuer, 55, number);
    data.issued = QDateTime(ISSUED, QTime(15, 0), Qt::UTC);
    data.tpNF = tpNF;
    data.emitter = fakesefaz::Party{.cnpj = issuer, .name = u"EMITENTE LTDA"_s, .ie = u"1"_s};
    data.dest = fakesefaz::Party{.cnpj = dest, .name = u"DESTINATARIO LTDA"_s, .ie = u"2"_s};
    // Ties the value to the number: number 801 gives 100801 cents, read back as VALORTOTAL
    // 1008.01.
    data.totalCents = 100000 + number;
    // The protocol is a prefix plus the number padded to 12 digits, e.g. 801 gives
    // "143000000000801", unique per document.
    data.nProt = u"143"_s + QString::number(number).rightJustified(12, u'0');
    data.authorized = data.issued.addSecs(60);
    return data;
}

fakesefaz::CTeData cte(const QString &emitter, qint64 number)
{
    fakesefaz::CTeData data;
    data.key = keyOf(emitter, 57, number);
    data.issued = QDateTime(ISSUED, QTime(16, 0), Qt::UTC);
    data.emitter = fakesefaz::Party{.cnpj = emitter, .name = u"TRANSPORTES LTDA"_s, .ie = u"3"_s};
    // Every CT-e has the supplier as sender and the branch as recipient, whatever its emitter;
    // only the emitter decides incoming or outgoing in the checks.
    data.rem = fakesefaz::Party{.cnpj = SUPPLIER, .name = u"REMETENTE"_s, .ie = u"4"_s};
    data.dest = fakesefaz::Party{.cnpj = BRANCH, .name = u"DESTINATARIO"_s, .ie = u"5"_s};
    // For number 901 this is 46579 cents, read back as VALORTOTAL 465.79.
    data.totalCents = 45678 + number;
    data.nProt = u"243"_s + QString::number(number).rightJustified(12, u'0');
    data.authorized = data.issued.addSecs(60);
    return data;
}

// The documents of the mixed batches and what each should become.
struct Batches
{
    fakesefaz::NFeData received;    // NSU 8, procNFe 4.00, with a carrier
    fakesefaz::NFeData old;         // NSU 9, procNFe 3.10, later cancelled (NSU 14)
    fakesefaz::NFeData issued;      // NSU 10, issued by the branch, already listed by a summary
    fakesefaz::NFeData broken;      // NSU 12, served without its end marker
    fakesefaz::NFeData badTpNF;     // NSU 15
    fakesefaz::CTeData cteReceived; // NSU 1
    fakesefaz::CTeData cteIssued;   // NSU 2, "procCTe_v4.00"
    // The exact bytes served are kept so filed files can be compared with them through filed().
    QByteArray receivedXml;
    QByteArray oldXml;
    QByteArray issuedXml;
    QByteArray cteReceivedXml;
    QByteArray cteIssuedXml;
};

// Registers, under the branch, model 55 elements with NSUs 8 to 15 and model 57 elements with NSUs
// 1 to 5, and returns the documents the checks refer to.
Batches batches(fakesefaz::Scenario &scenario)
{
    Batches b;
    b.received = nfe(SUPPLIER, BRANCH, 801, 1);
    b.received.transporterCnpj = CARRIER;
    b.received.transporterName = u"TRANSPORTES LTDA"_s;
    b.old = nfe(SUPPLIER, BRANCH, 802, 1);
    b.issued = nfe(BRANCH, SUPPLIER, 803, 1);
    b.broken = nfe(SUPPLIER, BRANCH, 804, 1);
    b.badTpNF = nfe(SUPPLIER, BRANCH, 805, 1);
    b.cteReceived = cte(CARRIER, 901);
    b.cteIssued = cte(BRANCH, 902);
    b.receivedXml = fakesefaz::buildProcNFe(b.received);
    // Same builder output with the version attribute rewritten, so the 3.10 path runs on otherwise
    // identical content; the filed file must equal these rewritten bytes.
    b.oldXml = fakesefaz::buildProcNFe(b.old).replace("versao=\"4.00\"", "versao=\"3.10\"");
    b.issuedXml = fakesefaz::buildProcNFe(b.issued);
    b.cteReceivedXml = fakesefaz::buildProcCTe(b.cteReceived);
    b.cteIssuedXml = fakesefaz::buildProcCTe(b.cteIssued);

    // A correction letter on the received NF-e with sequence 2; its text holds quotes and an
    // ampersand, and the stored letter is expected without the quotes and with the ampersand as
    // text.
    fakesefaz::NFeEventData cce;
    cce.key = b.received.key;
    cce.authorCnpj = SUPPLIER;
    cce.cOrgao = 43;
    cce.tpEvento = 110110;
    cce.nSeqEvento = 2;
    cce.when = b.received.issued.addDays(1);
    cce.xCorrecao = u"Corrige o \"endereço\" & o CEP"_s;
    cce.nProt = u"143240000000011"_s;
    cce.registered = cce.when.addSecs(5);
    // Copied from the letter so author, organ, dates and protocol stay; key, type, sequence,
    // referenced protocol and justification change. It cancels `old`, whose row must end with
    // SITUACAO 101.
    fakesefaz::NFeEventData cancel = cce;
    cancel.key = b.old.key;
    cancel.tpEvento = 110111;
    cancel.nSeqEvento = 1;
    cancel.nProtNFe = b.old.nProt;
    cancel.xJust = u"Cancelamento por erro de digitacao"_s;
    // Cancels the carrier's CT-e, whose row must also end with SITUACAO 101.
    fakesefaz::CTeEventData cteCancel;
    cteCancel.key = b.cteReceived.key;
    cteCancel.authorCnpj = CARRIER;
    cteCancel.cOrgao = 43;
    cteCancel.when = b.cteReceived.issued.addDays(1);
    cteCancel.nProtCTe = b.cteReceived.nProt;
    cteCancel.nProt = u"243240000000012"_s;
    cteCancel.registered = cteCancel.when.addSecs(5);

    // Every element goes to the branch under the given model; the braces hold the NSU, the schema,
    // the bytes and, for NSU 12 and CT-e NSU 5, a true flag serving the element without its end
    // marker.
    const auto add = [&](const QString &model, const fakesefaz::RsElement &element) {
        scenario.addRsElement(BRANCH, model, element);
    };
    add(u"55"_s, {8, u"procNFe_v4.00.xsd"_s, b.receivedXml});
    // Served with its own declaration and line breaks around it.
    add(u"55"_s,
        {9,
         u"procNFe_v3.10.xsd"_s,
         "\r\n<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + b.oldXml + "\r\n"});
    add(u"55"_s, {10, u"procNFe_v4.00.xsd"_s, b.issuedXml});
    add(u"55"_s, {11, u"procEventoNFe_v1.00.xsd"_s, fakesefaz::buildProcEventoNFe(cce)});
    add(u"55"_s, {12, u"procNFe_v4.00.xsd"_s, fakesefaz::buildProcNFe(b.broken), {}, true});
    // An MDF-e schema under model 55 is a kind the run does not handle: it is counted as
    // unhandled, logged and kept raw as procMDFe.
    add(u"55"_s, {13, u"procMDFe_v3.00.xsd"_s, "<mdfeProc versao=\"3.00\"><MDFe/></mdfeProc>"});
    add(u"55"_s, {14, u"procEventoNFe_v1.00.xsd"_s, fakesefaz::buildProcEventoNFe(cancel)});
    // tpNF 9 makes this otherwise valid NF-e invalid: not filed or listed, only kept raw as
    // invalido.
    add(u"55"_s,
        {15,
         u"procNFe_v4.00.xsd"_s,
         fakesefaz::buildProcNFe(b.badTpNF).replace("<tpNF>1</tpNF>", "<tpNF>9</tpNF>")});
    add(u"57"_s, {1, u"procCTe_v3.00.xsd"_s, b.cteReceivedXml});
    add(u"57"_s, {2, u"procCTe_v4.00.xsd"_s, b.cteIssuedXml});
    add(u"57"_s, {3, u"procEventoCTe_v3.00.xsd"_s, fakesefaz::buildProcEventoCTe(cteCancel)});
    // A CT-e OS is another unhandled kind, kept raw as procCTeOS.
    add(u"57"_s, {4, u"procCTeOS_v4.00.xsd"_s, "<cteOSProc versao=\"4.00\"/>"});
    add(u"57"_s, {5, u"procCTe_v3.00.xsd"_s, fakesefaz::buildProcCTe(cte(CARRIER, 903)), {}, true});
    // Three elements per page: model 55's eight NSUs come as (8,9,10), (11,12,13), (14,15), three
    // pages asked from 0, 10, 13 and then 15; model 57's five come in two pages.
    scenario.batchSize = 3;
    return b;
}

// Expected filed content: one declaration, the document, then CRLF. The 3.10 NF-e, served with its
// own declaration and line breaks, must be filed in the same form.
QByteArray filed(const QByteArray &document)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + document + "\r\n";
}

} // namespace

// SEFAZ-RS batches from the fake service: every kind and version filed and recorded, the pages
// followed, the ledger kept, and what cannot be used kept aside without stopping the rest.
class tst_LoteSefazRS final : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Started once in initTestCase and shared by every test; its request log is cleared per test
    // in init.
    std::unique_ptr<testsupport::FakeSefazEnvironment> m_env;
    Batches m_batches;
    // Both folders are set per test function in init, and options() reads them.
    QString m_root;
    QString m_base;

    // The clock always returns MOMENT so file names are fixed; a null log leaves the run without
    // an activity log.
    OpcoesSefazRS options(common::ActivityLog *log = nullptr) const
    {
        OpcoesSefazRS opcoes;
        opcoes.filing.xmlRoot = m_root;
        opcoes.arquivos = rsintegration::ArquivosSefazRS{m_base, [] { return MOMENT; }};
        opcoes.log = log;
        return opcoes;
    }

    // A new client is prepared for branch(1, 1, 43) on each call, the company and branch rowOf
    // queries; a setup failure is returned as this run's error.
    Result<ResumoSefazRS> run(db::Database &db, const QString &modelo, const OpcoesSefazRS &opcoes)
    {
        sefaz::WebServiceClient client(sefaz::Family::NFe);
        const distribution::Branch branch = m_env->branch(1, 1, 43);
        if (auto prepared = m_env->setup().prepare(client, branch); !prepared)
            return fail(prepared.error());
        return rsintegration::ConsultarSefazRS(db, client, branch, modelo, opcoes);
    }

    // Returns an empty map unless exactly one row matches, also on a query error, so an empty map
    // is read as "not listed".
    static QVariantMap rowOf(db::Database &db, const QString &chave)
    {
        auto rows = db.query(u"SELECT DOWNLOAD, URL, ORIGEM, VALORTOTAL, CNPJTRANSPORTADORA, "
                             "DATAEMISSAO, DATASAIDA, CNPJEMITENTE, SITUACAO, CCEPOSSUI FROM "
                             "TABLISTACHAVEACESSO WHERE CHAVEACESSO = ? AND CODIGOEMPRESA = 1 "
                             "AND CODIGOFILIAL = 1"_s,
                             {chave});
        QVariantMap out;
        if (rows && rows->size() == 1) {
            for (const QString &column : rows->columns())
                out.insert(column, rows->value(0, column));
        }
        return out;
    }

    // Each row becomes its values' text joined with '|'; a query error becomes a one-entry list
    // holding the error, so the comparison fails showing it.
    static QStringList dump(db::Database &db, const QString &sql)
    {
        QStringList out;
        auto rows = db.query(sql);
        if (!rows)
            return {rows.error()};
        for (int i = 0; i < rows->size(); ++i) {
            QStringList values;
            for (const QVariant &value : rows->row(i))
                values << value.toString();
            out << values.join(u'|');
        }
        return out;
    }

    // Lists every file under the root, logs included, as its path relative to the root plus its
    // size, sorted so order never depends on the directory walk; trees under different roots can
    // thus be compared.
    QStringList files() const
    {
        QStringList out;
        QDirIterator it(m_root, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            out << path.mid(m_root.size()) + u' ' + QString::number(QFileInfo(path).size());
        }
        out.sort();
        return out;
    }

    // The backslash URL a row stores for an incoming document, relative to the root; tests swap
    // the backslashes for '/' to read the file.
    QString entrada(const QString &key, const QString &model = u"NFe"_s) const
    {
        return u'\\' + BRANCH + u'\\' + model + u"\\ENTRADA\\202403\\"_s + key + u".xml"_s;
    }

private Q_SLOTS:
    // The scenario is built before the service starts and cannot change afterwards, so tests that
    // need another answer hand raw answers to TrataRetornoWebServiceRSContador instead.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        fakesefaz::Scenario scenario;
        m_batches = batches(scenario);
        auto env = testsupport::FakeSefazEnvironment::start(m_dir.filePath(u"env"_s),
                                                            BRANCH,
                                                            scenario);
        QVERIFY_RESULT(env);
        m_env = std::move(*env);
    }

    void init()
    {
        // Folders are named by function, so data rows of one function share them; the root is
        // emptied each time but the base is not.
        const QString name = QString::fromLatin1(QTest::currentTestFunction());
        m_root = m_dir.filePath(u"xml-"_s + name);
        m_base = m_dir.filePath(u"base-"_s + name);
        QDir(m_root).removeRecursively();
        QVERIFY(QDir().mkpath(m_root));
        // Clearing the request log makes the ultNSU checks see only this test's requests.
        m_env->authority().log().clear();
    }

    // Three pages of NF-e and two of CT-e: documents of both versions filed by direction and
    // recorded on the branch's rows, events applied, the unknown kind and the broken elements
    // kept raw, every NSU in the ledger. A second run asks from the last NSU and changes nothing.
    void multiPageBatchesThenNothingNew()
    {
        QUILLON_TEST_DATABASE(tdb);
        db::Database &db = tdb.db();
        // The branch's own NF-e was listed earlier from a summary, as not downloaded.
        QVERIFY_RESULT(db.exec(u"INSERT INTO TABLISTACHAVEACESSO (CODIGO_CHAVEACESSO, "
                               "CHAVEACESSO, CODIGOEMPRESA, CODIGOFILIAL, DOWNLOAD, URL) VALUES "
                               "(GEN_ID(GEN_CHAVEACESSOXML, 1), ?, 1, 1, 0, ?)"_s,
                               {m_batches.issued.key, entrada(m_batches.issued.key)}));
        QVERIFY_RESULT(db.commit());
        common::ActivityLog log(m_base, u"Quillon"_s);

        const auto nfeRun = run(db, u"55"_s, options(&log));
        QVERIFY_RESULT(nfeRun);
        // Three documents (NSU 8, 9, 10), two events (11, 14), one unhandled (13) and two invalid
        // (12, 15); the last NSU is 15.
        QCOMPARE(nfeRun->paginas, 3);
        QCOMPARE(nfeRun->documentos, 3);
        QCOMPARE(nfeRun->eventos, 2);
        QCOMPARE(nfeRun->naoTratados, 1);
        QCOMPARE(nfeRun->invalidos, 2);
        QCOMPARE(nfeRun->ultimoNSU, 15);
        // The message is the fixed prefix followed by the service's own reason.
        QCOMPARE(nfeRun->mensagem, u"Consulta concluída."_s + nfeRun->xMotivo);
        const auto nfeRequests = m_env->authority().log().entries(u"NfeIntegracao"_s);
        QStringList asked;
        for (const QJsonObject &entry : nfeRequests)
            asked << entry.value(u"request"_s).toObject().value(u"ultNSU"_s).toString();
        // Each request starts from the last NSU of the page before; the fourth, from 15, brings
        // nothing and ends the paging.
        QCOMPARE(asked, QStringList({u"0"_s, u"10"_s, u"13"_s, u"15"_s}));

        const auto cteRun = run(db, u"57"_s, options(&log));
        QVERIFY_RESULT(cteRun);
        // CT-e: documents at NSU 1 and 2, the cancellation at 3, the CT-e OS unhandled at 4 and
        // the broken element at 5.
        QCOMPARE(cteRun->paginas, 2);
        QCOMPARE(cteRun->documentos, 2);
        QCOMPARE(cteRun->eventos, 1);
        QCOMPARE(cteRun->naoTratados, 1);
        QCOMPARE(cteRun->invalidos, 1);

        // Received NF-e 4.00: ENTRADA, origin from tpNF, carrier and values on the row.
        const QString received = m_batches.received.key;
        QCOMPARE(testsupport::readAll(m_root + u'/' + BRANCH + u"/NFe/ENTRADA/202403/"_s + received
                                      + u".xml"_s),
                 filed(m_batches.receivedXml));
        QVariantMap row = rowOf(db, received);
        QCOMPARE(row.value(u"DOWNLOAD"_s).toInt(), 1);
        QCOMPARE(row.value(u"URL"_s).toString(), entrada(received));
        // ORIGEM follows the NF-e's tpNF, here 1.
        QCOMPARE(row.value(u"ORIGEM"_s).toInt(), 1);
        QCOMPARE(row.value(u"CNPJTRANSPORTADORA"_s).toString(), CARRIER);
        QCOMPARE(row.value(u"CNPJEMITENTE"_s).toString(), SUPPLIER);
        QCOMPARE(row.value(u"VALORTOTAL"_s).toDouble(), 1008.01);
        QCOMPARE(row.value(u"DATAEMISSAO"_s).toDate(), ISSUED);
        // Set by the correction letter at NSU 11, handled after the document at NSU 8.
        QCOMPARE(row.value(u"CCEPOSSUI"_s).toInt(), 1);
        // Stored with sequence 2 and the NSU that carried it, the quotes removed from the text.
        QCOMPARE(dump(db, u"SELECT CHAVEACESSO, NSEQ, NSU, XCORRECAO FROM TABCARTADECORRECAONFE"_s),
                 QStringList{received + u"|2|11|Corrige o endereço & o CEP"_s});

        // The 3.10 NF-e is filed the same way; its cancellation came later in the batch.
        row = rowOf(db, m_batches.old.key);
        QCOMPARE(row.value(u"DOWNLOAD"_s).toInt(), 1);
        QCOMPARE(row.value(u"URL"_s).toString(), entrada(m_batches.old.key));
        QCOMPARE(testsupport::readAll(m_root
                                      + QString(entrada(m_batches.old.key)).replace(u'\\', u'/')),
                 filed(m_batches.oldXml));
        // Set by the cancellation at NSU 14, two pages after the document at NSU 9 was filed.
        QCOMPARE(row.value(u"SITUACAO"_s).toInt(), 101);

        // The branch's own NF-e, listed before as not downloaded, now points at its real file.
        const QString issuedUrl = u'\\' + BRANCH + u"\\NFe\\SAIDA\\202403\\"_s
                                  + m_batches.issued.key + u".xml"_s;
        // The same row, now downloaded and moved to SAIDA because the branch issued it.
        row = rowOf(db, m_batches.issued.key);
        QCOMPARE(row.value(u"DOWNLOAD"_s).toInt(), 1);
        QCOMPARE(row.value(u"URL"_s).toString(), issuedUrl);
        QCOMPARE(testsupport::readAll(m_root + QString(issuedUrl).replace(u'\\', u'/')),
                 filed(m_batches.issuedXml));

        // CT-e: a carrier's CT-e is incoming with the carrier stored; the branch's own is outgoing.
        row = rowOf(db, m_batches.cteReceived.key);
        QCOMPARE(row.value(u"DOWNLOAD"_s).toInt(), 1);
        QCOMPARE(row.value(u"URL"_s).toString(), entrada(m_batches.cteReceived.key, u"CTe"_s));
        // A CT-e issued by the carrier is incoming (0); the branch's own CT-e below is outgoing
        // (1).
        QCOMPARE(row.value(u"ORIGEM"_s).toInt(), 0);
        QCOMPARE(row.value(u"CNPJTRANSPORTADORA"_s).toString(), CARRIER);
        QCOMPARE(row.value(u"VALORTOTAL"_s).toDouble(), 465.79);
        QCOMPARE(row.value(u"SITUACAO"_s).toInt(), 101);
        row = rowOf(db, m_batches.cteIssued.key);
        QCOMPARE(row.value(u"ORIGEM"_s).toInt(), 1);
        QCOMPARE(row.value(u"URL"_s).toString(),
                 u'\\' + BRANCH + u"\\CTe\\SAIDA\\202403\\"_s + m_batches.cteIssued.key + u".xml"_s);
        QCOMPARE(testsupport::readAll(m_root + u'/' + BRANCH + u"/CTe/ENTRADA/202403/"_s
                                      + m_batches.cteReceived.key + u".xml"_s),
                 filed(m_batches.cteReceivedXml));

        // Nothing of the broken, unknown or invalid elements is filed or listed.
        QVERIFY(rowOf(db, m_batches.broken.key).isEmpty());
        QVERIFY(rowOf(db, m_batches.badTpNF.key).isEmpty());
        // Five rows: three NF-e and two CT-e; the pre-listed row was updated, not duplicated.
        QCOMPARE(dump(db, u"SELECT COUNT(*) FROM TABLISTACHAVEACESSO"_s), QStringList{u"5"_s});
        QStringList raw;
        // Raw copies go to logs under the root, named by model, 15-digit NSU and kind or
        // "invalido".
        for (const QString &file : QDir(m_root + u"/logs"_s).entryList(QDir::Files, QDir::Name))
            raw << file;
        QCOMPARE(raw,
                 QStringList({u"SefazRS55-000000000000012-invalido.xml"_s,
                              u"SefazRS55-000000000000013-procMDFe.xml"_s,
                              u"SefazRS55-000000000000015-invalido.xml"_s,
                              u"SefazRS57-000000000000004-procCTeOS.xml"_s,
                              u"SefazRS57-000000000000005-invalido.xml"_s}));
        const QByteArray brokenRaw = testsupport::readAll(
            m_root + u"/logs/SefazRS55-000000000000012-invalido.xml"_s);
        // The broken element's copy begins at its own proc tag and stops before NSU 13's element,
        // so a missing end marker does not swallow the next element.
        QVERIFY(brokenRaw.startsWith("<proc NSU=\"12\""));
        QVERIFY(!brokenRaw.contains("NSU=\"13\""));
        const QString logText = QString::fromUtf8(testsupport::readAll(log.fileFor()));
        // The expected log text is spelled exactly as the run writes it.
        QVERIFY(logText.contains(u"Shemas não tratado:procMDFe_v3.00.xsd"_s));
        QVERIFY(logText.contains(u"NSU 12"_s));

        // Every NSU received is in the ledger, per service, compared as numbers.
        QCOMPARE(dump(db,
                      u"SELECT NSU, WEBSERVICE, STATUSNSU FROM TABNSUSEFAZRS ORDER BY WEBSERVICE, "
                      "CAST(NSU AS BIGINT)"_s),
                 QStringList({u"8|0|1"_s,
                              u"9|0|1"_s,
                              u"10|0|1"_s,
                              u"11|0|1"_s,
                              u"12|0|1"_s,
                              u"13|0|1"_s,
                              u"14|0|1"_s,
                              u"15|0|1"_s,
                              u"1|1|1"_s,
                              u"2|1|1"_s,
                              u"3|1|1"_s,
                              u"4|1|1"_s,
                              u"5|1|1"_s}));
        // With these arguments the ledger's last NF-e NSU is 15, padded to 15 digits.
        QCOMPARE(*distribution::UltimoNSUValidado(db, 1, 1, false, 0), u"000000000000015"_s);

        // The copies of the unpacked batches are all kept.
        QCOMPARE(QDir(m_base + u"/ConsutaSefazRS/Retorno"_s)
                     .entryList({u"retornoDescompactado-*"_s}, QDir::Files)
                     .size(),
                 5);

        // Second pass: from the ledger's last NSU, nothing new, nothing changed.
        const QStringList rowsBefore = dump(db, u"SELECT * FROM TABLISTACHAVEACESSO ORDER BY 1"_s);
        const QStringList ledgerBefore = dump(db, u"SELECT * FROM TABNSUSEFAZRS ORDER BY 1"_s);
        const QStringList filesBefore = files();
        m_env->authority().log().clear();
        // Each model asks again from its ledger; the service answers 137 with no pages.
        for (const QString &modelo : {u"55"_s, u"57"_s}) {
            const auto again = run(db, modelo, options(&log));
            QVERIFY_RESULT(again);
            QCOMPARE(again->paginas, 0);
            QCOMPARE(again->cStat, 137);
        }
        const auto second = m_env->authority().log().entries();
        // Exactly two requests, one per model, from 15 and from 5.
        QCOMPARE(second.size(), 2);
        QCOMPARE(second.at(0).value(u"request"_s).toObject().value(u"ultNSU"_s).toString(), u"15"_s);
        QCOMPARE(second.at(1).value(u"request"_s).toObject().value(u"ultNSU"_s).toString(), u"5"_s);
        QCOMPARE(dump(db, u"SELECT * FROM TABLISTACHAVEACESSO ORDER BY 1"_s), rowsBefore);
        QCOMPARE(dump(db, u"SELECT * FROM TABNSUSEFAZRS ORDER BY 1"_s), ledgerBefore);
        QCOMPARE(files(), filesBefore);
    }

    // A run stopped between two elements and run again ends with the same files and rows as a
    // run that was never stopped.
    void interruptedRunResumes()
    {
        QUILLON_TEST_DATABASE(straight);
        QUILLON_TEST_DATABASE(resumed);
        const QString rows = u"SELECT CHAVEACESSO, CODIGOFILIAL, CNPJEMITENTE, DOWNLOAD, URL, "
                             "ORIGEM, SITUACAO, DATAEMISSAO, VALORTOTAL, CNPJTRANSPORTADORA, "
                             "CCEPOSSUI FROM TABLISTACHAVEACESSO ORDER BY CHAVEACESSO"_s;
        const QString ledger = u"SELECT NSU, WEBSERVICE, STATUSNSU FROM TABNSUSEFAZRS ORDER BY "
                               "WEBSERVICE, CAST(NSU AS BIGINT)"_s;
        const QString letters = u"SELECT CHAVEACESSO, NSEQ, NSU FROM TABCARTADECORRECAONFE"_s;

        // The uninterrupted run files into the original root on one database; the resumed runs use
        // another root and database, compared through relative listings.
        const QString rootA = m_root;
        QVERIFY_RESULT(run(straight.db(), u"55"_s, options()));
        const QStringList filesA = files();

        // Changed before options() is called, since options() reads m_root.
        m_root = m_root + u"-retomada"_s;
        QVERIFY(QDir().mkpath(m_root));
        sefaz::WebServiceClient client(sefaz::Family::NFe);
        const distribution::Branch branch = m_env->branch(1, 1, 43);
        QVERIFY_RESULT(m_env->setup().prepare(client, branch));
        // Counts "Consultando NSU" log lines; once four are seen the run is cancelled and fails,
        // with NSUs 8 to 11 recorded, so the ledger ends at 11.
        int handled = 0;
        common::Progress stopAfterFour;
        stopAfterFour.log = [&](const QString &line) {
            if (line.startsWith(u"Consultando NSU"_s))
                ++handled;
        };
        stopAfterFour.cancelled = [&] { return handled >= 4; };
        const auto stopped = rsintegration::ConsultarSefazRS(resumed.db(),
                                                             client,
                                                             branch,
                                                             u"55"_s,
                                                             options(),
                                                             stopAfterFour);
        QVERIFY(!stopped);
        QCOMPARE(*distribution::UltimoNSUValidado(resumed.db(), 1, 1, false, 0),
                 u"000000000000011"_s);
        // Resuming from 11 must reach the same files, rows, ledger and letters as the
        // uninterrupted run.
        QVERIFY_RESULT(run(resumed.db(), u"55"_s, options()));

        QCOMPARE(files(), filesA);
        QCOMPARE(dump(resumed.db(), rows), dump(straight.db(), rows));
        QCOMPARE(dump(resumed.db(), ledger), dump(straight.db(), ledger));
        QCOMPARE(dump(resumed.db(), letters), dump(straight.db(), letters));
        m_root = rootA;
    }

    // A run stops after its page limit and the next one goes on from the ledger; a typed NSU
    // starts where it says.
    void pageLimitAndTypedNsu()
    {
        QUILLON_TEST_DATABASE(tdb);
        db::Database &db = tdb.db();
        OpcoesSefazRS opcoes = options();
        // Page limit 1: the first run reads (8,9,10) and stops at 10, flagged as limited; the
        // second goes on from the ledger and reads (11,12,13).
        opcoes.maxPaginas = 1;
        const auto first = run(db, u"55"_s, opcoes);
        QVERIFY_RESULT(first);
        QVERIFY(first->limitePaginas);
        QCOMPARE(first->ultimoNSU, 10);
        const auto second = run(db, u"55"_s, opcoes);
        QVERIFY_RESULT(second);
        QCOMPARE(second->ultimoNSU, 13);
        // The typed NSU overrides the ledger's 13, so the request goes from 14 and returns 15; the
        // requests were 0, 10 and 14.
        opcoes.ultNSUInformado = u"000000000000014"_s;
        const auto typed = run(db, u"55"_s, opcoes);
        QVERIFY_RESULT(typed);
        QCOMPARE(typed->ultimoNSU, 15);
        QStringList asked;
        for (const QJsonObject &entry : m_env->authority().log().entries(u"NfeIntegracao"_s))
            asked << entry.value(u"request"_s).toObject().value(u"ultNSU"_s).toString();
        QCOMPARE(asked, QStringList({u"0"_s, u"10"_s, u"14"_s}));
    }

    // indXML 0 from the tab: elements carry keys only; the keys are listed on the branch, and
    // nothing is filed.
    void keysOnlyFromTheTab()
    {
        QUILLON_TEST_DATABASE(tdb);
        db::Database &db = tdb.db();
        sefaz::WebServiceClient client(sefaz::Family::NFe);
        const distribution::Branch branch = m_env->branch(1, 1, 43);
        QVERIFY_RESULT(m_env->setup().prepare(client, branch));
        rsintegration::ParametrosSefazRS parametros;
        // indXML 0 asks for keys only, so nothing is filed.
        parametros.indXML = 0;
        parametros.indEmit = 7;
        parametros.indDest = 7;
        const auto summary
            = rsintegration::ConsultarSefazRSParametros(db, client, branch, parametros, options());
        QVERIFY_RESULT(summary);
        // Every element of the sequence carries a key, the unknown one aside.
        QCOMPARE(summary->chaves, 7);
        QCOMPARE(summary->documentos, 0);
        QVERIFY(!QFileInfo::exists(m_root + u'/' + BRANCH));
        const QVariantMap row = rowOf(db, m_batches.received.key);
        // Listed as not downloaded, yet with the ENTRADA URL it would be filed under.
        QCOMPARE(row.value(u"DOWNLOAD"_s).toInt(), 0);
        QCOMPARE(row.value(u"URL"_s).toString(), entrada(m_batches.received.key));
    }

    // Answers processed without a server: a batch that does not move past the NSU asked ends
    // the paging; a status other than 118 is kept unpacked and processed no further; an answer
    // without a batch ends with the service's reason.
    void answersThatEndThePaging_data()
    {
        // Each row gives the raw answer, the NSU asked, whether another page is expected and how
        // many elements are counted.
        QTest::addColumn<QByteArray>("result");
        QTest::addColumn<qint64>("asked");
        QTest::addColumn<bool>("next");
        QTest::addColumn<int>("elements");
        // A one-element batch, gzip then base64, whose element has NSU 7 and an unhandled schema.
        const QByteArray batch = testsupport::gzipBase64(
            "<proc NSU=\"7\" schema=\"procMDFe_v1.00.xsd\"><x/></proc>");
        // Asked 3, answered 7: the page moved on, so another is expected.
        QTest::newRow("advances to ultNSURet")
            << "<ret><cStat>118</cStat><ultNSURet>7</ultNSURet><loteDistComp>" + batch
                   + "</loteDistComp></ret>"
            << qint64(3) << true << 1;
        // Asked 7 and answered 7: no progress, so the paging ends.
        QTest::newRow("does not move past the NSU asked")
            << "<ret><cStat>118</cStat><ultNSURet>7</ultNSURet><loteDistComp>" + batch
                   + "</loteDistComp></ret>"
            << qint64(7) << false << 1;
        // The padded ultNSURet 9 lies above the batch's only NSU 7, and the row expects no next
        // page.
        QTest::newRow("ends below ultNSURet")
            << "<ret><cStat>118</cStat><ultNSURet>000000000000009</ultNSURet><loteDistComp>" + batch
                   + "</loteDistComp></ret>"
            << qint64(3) << false << 1;
        // Status 656: the batch is not processed into elements, but the unpacked copy is still
        // checked for.
        QTest::newRow("status other than 118")
            << "<ret><cStat>656</cStat><ultNSURet>7</ultNSURet><loteDistComp>" + batch
                   + "</loteDistComp></ret>"
            << qint64(3) << false << 0;
        // No batch: paging ends and the message carries the reason "Nada".
        QTest::newRow("no batch") << QByteArray(
            "<ret><cStat>137</cStat><xMotivo>Nada</xMotivo></ret>")
                                  << qint64(3) << false << 0;
    }
    void answersThatEndThePaging()
    {
        QFETCH(QByteArray, result);
        QFETCH(qint64, asked);
        QFETCH(bool, next);
        QFETCH(int, elements);
        QUILLON_TEST_DATABASE(tdb);
        ResumoSefazRS resumo;
        const auto page = rsintegration::TrataRetornoWebServiceRSContador(tdb.db(),
                                                                          m_env->branch(1, 1, 43),
                                                                          result,
                                                                          false,
                                                                          u"55"_s,
                                                                          asked,
                                                                          options(),
                                                                          resumo);
        QVERIFY_RESULT(page);
        QCOMPARE(page->proxima, next);
        QCOMPARE(resumo.elementos, elements);
        // Rows with a batch must leave the unpacked copy named after MOMENT under the base; the
        // others check the message.
        if (!result.contains("loteDistComp"))
            QCOMPARE(resumo.mensagem, u"Consulta concluída.Nada"_s);
        else
            QVERIFY(QFileInfo::exists(m_base
                                      + u"/ConsutaSefazRS/Retorno/retornoDescompactado-"
                                        "2024-04-02 09-30-05 .xml"_s));
    }

    // "Usar Dt. Saída para Salvar XML": a received NF-e goes to the month it came in.
    void filedByExitMonth()
    {
        QUILLON_TEST_DATABASE(tdb);
        db::Database &db = tdb.db();
        fakesefaz::NFeData data = nfe(SUPPLIER, BRANCH, 990, 1);
        // The exit date falls in April while the issue date stays in March.
        data.exited = QDateTime(QDate(2024, 4, 3), QTime(12, 0), Qt::UTC);
        const QByteArray xml = fakesefaz::buildProcNFe(data);
        const QByteArray answer = "<ret><cStat>118</cStat><ultNSURet>1</ultNSURet><loteDistComp>"
                                  + testsupport::gzipBase64("<proc NSU=\"1\" schema=\"procNFe_v4."
                                                            "00.xsd\">"
                                                            + xml + "</proc>")
                                  + "</loteDistComp></ret>";
        OpcoesSefazRS opcoes = options();
        // With this option the file goes to the 202404 folder of the exit date instead of the
        // issue date's 202403.
        opcoes.usarDataSaida = true;
        ResumoSefazRS resumo;
        // The raw answer is handled without a server, asked from NSU 0.
        QVERIFY_RESULT(rsintegration::TrataRetornoWebServiceRSContador(
            db, m_env->branch(1, 1, 43), answer, false, u"55"_s, 0, opcoes, resumo));
        QCOMPARE(resumo.documentos, 1);
        const QString url = u'\\' + BRANCH + u"\\NFe\\ENTRADA\\202404\\"_s + data.key + u".xml"_s;
        const QVariantMap row = rowOf(db, data.key);
        QCOMPARE(row.value(u"URL"_s).toString(), url);
        // The exit date is also stored on the row.
        QCOMPARE(row.value(u"DATASAIDA"_s).toDate(), QDate(2024, 4, 3));
        QCOMPARE(testsupport::readAll(m_root + QString(url).replace(u'\\', u'/')), filed(xml));
    }
};

QTEST_GUILESS_MAIN(tst_LoteSefazRS)
#include "tst_lotesefazrs.moc"
