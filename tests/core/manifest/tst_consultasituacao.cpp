/*
 * Runs the situation query against a fake tax authority started once for the whole case, and
 * checks both what the query writes into TABLISTACHAVEACESSO and what it reports to the caller.
 * Each data row seeds the shared authority with a scenario: either the situation the authority
 * knows for the key, or a forced cStat with or without a reason. It then inserts a row with a
 * prior SITUACAO and the message "antes", runs the query once, and compares the stored row, the
 * returned result and the authority's request log. The command test runs the multi-key entry point
 * over a list that contains an invalid key and ends in a dropped connection.
 */
#include "fiscalkeys.h"
#include "manifest/situacao.h"
#include "sefaz/webserviceclient.h"
#include "support/fakesefazenv.h"
#include "support/testdatabase.h"
#include "support/testutil.h"

#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using testsupport::NFeOptions;

namespace {

// BRANCH is the recipient branch the environment is started for; SUPPLIER issues every queried
// document.
const QString BRANCH = fakesefaz::makeCnpj(u"11222333"_s, 1);
const QString SUPPLIER = fakesefaz::makeCnpj(u"04252011"_s, 1);
// The multi-key command's error must start with this text when a transport failure ends the run.
const QString ERROR_PREFIX = u"Erro ao Consultar Situação do Documento.\r"_s;

} // namespace

// The situation query against the fake authority: the right service for each model and state,
// and what each answer may change in the key list.
class tst_ConsultaSituacao final : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Shared by every test. Each test replaces the scenario and clears the log before calling the
    // code under test, so no result depends on what an earlier row left on the authority.
    std::unique_ptr<testsupport::FakeSefazEnvironment> m_env;
    // Next CODIGO_CHAVEACESSO; addRow increments it, so every inserted row gets a distinct code.
    int m_codigo = 1;

    // Inserts a row for company 1, branch 1 with the given SITUACAO (a null QVariant stores NULL)
    // and MENSAGEM "antes", so a test can tell whether the query rewrote the message. QVERIFY here
    // only leaves the helper, and QTest still records the failure.
    void addRow(db::Database &db, const QString &key, const QVariant &situacao)
    {
        QVERIFY(
            db.exec(u"INSERT INTO TABLISTACHAVEACESSO (CODIGO_CHAVEACESSO, CHAVEACESSO, "
                    "CODIGOEMPRESA, CODIGOFILIAL, SITUACAO, MENSAGEM) VALUES (?, ?, ?, ?, ?, ?)"_s,
                    {m_codigo++, key, 1, 1, situacao, u"antes"_s}));
        // Committed before the query runs, so the row is there for it to find and update.
        QVERIFY(db.commit());
    }

    // Reads SITUACAO and MENSAGEM back for a key. A failed query or a missing row yields an
    // invalid QVariant and an empty string, which the checks treat like a NULL situation.
    static std::pair<QVariant, QString> rowOf(db::Database &db, const QString &key)
    {
        auto rows
            = db.query(u"SELECT SITUACAO, MENSAGEM FROM TABLISTACHAVEACESSO WHERE CHAVEACESSO = ?"_s,
                       {key});
        if (!rows || rows->isEmpty())
            return {};
        return {rows->value(0, u"SITUACAO"_s), rows->text(0, u"MENSAGEM"_s)};
    }

    // Turns each logged request since the last clear into "service/authoriser", for example
    // "NfeConsultaProtocolo/SP", in log order.
    QStringList services() const
    {
        QStringList out;
        for (const QJsonObject &entry : m_env->authority().log().entries())
            out << entry.value(u"service"_s).toString() + u'/'
                       + entry.value(u"request"_s).toObject().value(u"authoriser"_s).toString();
        return out;
    }

private Q_SLOTS:
    // When the fiscal schema directory is available, the authority validates incoming requests
    // against it; storesWhatTheAuthorityAnswers then requires that no logged request carries a
    // schemaError.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        fakesefaz::FakeSefazOptions options;
        if (testsupport::hasFiscalDir())
            options.schemaDir = testsupport::fiscalPath(u"schemas"_s);
        auto env = testsupport::FakeSefazEnvironment::start(m_dir.filePath(u"env"_s),
                                                            BRANCH,
                                                            {},
                                                            options);
        // A failure here aborts the case, since every test dereferences m_env.
        QVERIFY_RESULT(env);
        m_env = std::move(*env);
    }

    // Model 55 is NF-e, 57 CT-e, 65 NFC-e and 59 CF-e; cUF picks the state, which decides the
    // expected authoriser. For CT-e the stored value differs from the answer: an authorisation
    // (100) stores 1 and a cancellation (101) stores 2. NF-e and NFC-e store 100 or 101 as
    // answered.
    void storesWhatTheAuthorityAnswers_data()
    {
        QTest::addColumn<int>("model");
        QTest::addColumn<int>("cUF");
        QTest::addColumn<int>("known");  // situation at the authority; 0: not known there
        QTest::addColumn<int>("forced"); // cStat forced on the answer; 0: none
        QTest::addColumn<QString>("forcedMotivo");
        QTest::addColumn<QVariant>("before");
        QTest::addColumn<QVariant>("after");
        QTest::addColumn<QString>("message"); // part of MENSAGEM after
        QTest::addColumn<QString>("service"); // "service/authoriser", empty: no request
        const QVariant null;
        QTest::newRow("NF-e cancelled")
            << 55 << 35 << 101 << 0 << QString() << null << QVariant(101)
            << u"Cancelamento de NF-e"_s << u"NfeConsultaProtocolo/SP"_s;
        // A forced 656 with a reason is injected as a ForceCStat fault; the earlier 101 must
        // survive and only MENSAGEM takes the reason.
        QTest::newRow("NF-e: 656 keeps the cancellation")
            << 55 << 35 << 101 << 656 << u"Rejeicao: Consumo Indevido"_s << QVariant(101)
            << QVariant(101) << u"Consumo Indevido"_s << u"NfeConsultaProtocolo/SP"_s;
        // A forced code with no reason goes through forcedSituation instead; the stored 100 stays
        // and the message carries the 526 text.
        QTest::newRow("NF-e: 526 keeps the authorisation")
            << 55 << 35 << 100 << 526 << QString() << QVariant(100) << QVariant(100)
            << u"atraso superior"_s << u"NfeConsultaProtocolo/SP"_s;
        // A code about the query is no situation: it goes to MENSAGEM, and a key without a
        // situation stays eligible for the unattended Ciência.
        QTest::newRow("NF-e unknown, nothing stored before")
            << 55 << 35 << 0 << 0 << QString() << null << null << u"nao consta"_s
            << u"NfeConsultaProtocolo/SP"_s;
        // Nothing was stored before, so a 656 answer must leave SITUACAO NULL rather than write
        // the code into it.
        QTest::newRow("NF-e: 656 leaves no situation")
            << 55 << 35 << 100 << 656 << u"Rejeicao: Consumo Indevido"_s << null << null
            << u"Consumo Indevido"_s << u"NfeConsultaProtocolo/SP"_s;
        // cUF 33 is expected at SVRS, and the authorisation overwrites the old 217.
        QTest::newRow("NF-e authorised replaces an old rejection")
            << 55 << 33 << 100 << 0 << QString() << QVariant(217) << QVariant(100)
            << u"Autorizado"_s << u"NfeConsultaProtocolo/SVRS"_s;
        QTest::newRow("CT-e authorised")
            << 57 << 35 << 100 << 0 << QString() << null << QVariant(1)
            << u"Autorizado o uso do CT-e"_s << u"CTeConsultaProtocolo/SP"_s;
        QTest::newRow("CT-e cancelled")
            << 57 << 35 << 101 << 0 << QString() << QVariant(1) << QVariant(2) << u"Cancelamento"_s
            << u"CTeConsultaProtocolo/SP"_s;
        // An unknown CT-e puts the rejection text in MENSAGEM but keeps the stored 1.
        QTest::newRow("CT-e rejection keeps the situation")
            << 57 << 35 << 0 << 0 << QString() << QVariant(1) << QVariant(1) << u"nao consta"_s
            << u"CTeConsultaProtocolo/SP"_s;
        QTest::newRow("NFC-e at its own service")
            << 65 << 35 << 100 << 0 << QString() << null << QVariant(100) << u"Autorizado"_s
            << u"NFCeConsultaProtocolo/SP"_s;
        // Bahia authorises its NF-e itself but its NFC-e at SVRS.
        QTest::newRow("NFC-e of BA at SVRS")
            << 65 << 29 << 101 << 0 << QString() << null << QVariant(101) << u"Cancelamento"_s
            << u"NFCeConsultaProtocolo/SVRS"_s;
        // Model 59 makes no request, so service is empty; the message names CF-e SAT and SITUACAO
        // stays 100.
        QTest::newRow("CF-e is not sent") << 59 << 35 << 0 << 0 << QString() << QVariant(100)
                                          << QVariant(100) << u"CF-e SAT"_s << QString();
    }
    // Each row checks several things. SITUACAO must equal after and MENSAGEM must contain message.
    // The result must echo the stored message. situacaoGravada must be set exactly when after
    // differs from before. Exactly one request must reach the expected service and authoriser, or
    // none when service is empty.
    void storesWhatTheAuthorityAnswers()
    {
        QFETCH(int, model);
        QFETCH(int, cUF);
        QFETCH(int, known);
        QFETCH(int, forced);
        QFETCH(QString, forcedMotivo);
        QFETCH(QVariant, before);
        QFETCH(QVariant, after);
        QFETCH(QString, message);
        QFETCH(QString, service);
        QUILLON_TEST_DATABASE(tdb);

        const auto record = testsupport::makeNFeRecord(
            NFeOptions{.issuer = SUPPLIER, .dest = BRANCH, .number = 50, .model = model, .cUF = cUF});
        fakesefaz::Scenario scenario;
        // A CT-e is registered with only its key and situation; the other models register the
        // whole record with its situation replaced. With known 0 the key is not registered, and
        // the answer becomes a code about the query, as in the "nao consta" rows.
        if (known != 0 && model == 57)
            scenario.ctes.insert(record.key, fakesefaz::CTeRecord{record.key, {}, known});
        else if (known != 0) {
            auto nfe = record;
            nfe.situation = known;
            scenario.nfes.insert(nfe.key, nfe);
        }
        // An empty reason selects forcedSituation; a non-empty one selects a ForceCStat fault
        // carrying both the code and the text.
        if (forced != 0 && forcedMotivo.isEmpty())
            scenario.forcedSituation.insert(record.key, forced);
        else if (forced != 0)
            scenario.faults << fakesefaz::Fault{.kind = fakesefaz::Fault::Kind::ForceCStat,
                                                .cStat = forced,
                                                .xMotivo = forcedMotivo};
        m_env->authority().setScenario(scenario);
        m_env->authority().log().clear();
        addRow(tdb.db(), record.key, before);

        // Clients for both families are passed, since the key may be an NF-e, an NFC-e or a CT-e.
        sefaz::WebServiceClient nfe(sefaz::Family::NFe);
        sefaz::WebServiceClient cte(sefaz::Family::CTe);
        const auto result = manifest::ConsultarSituacaoDocumento(tdb.db(),
                                                                 nfe,
                                                                 cte,
                                                                 m_env->setup(),
                                                                 m_env->branch(),
                                                                 record.key);
        QVERIFY_RESULT(result);
        const auto [situacao, mensagem] = rowOf(tdb.db(), record.key);
        // Validity is compared first, because toInt on NULL gives 0 and would pass for a wrong
        // value.
        QCOMPARE(situacao.isValid(), after.isValid());
        if (after.isValid())
            QCOMPARE(situacao.toInt(), after.toInt());
        QVERIFY2(mensagem.contains(message), qPrintable(mensagem));
        QCOMPARE(result->mensagem, mensagem);
        // What the caller is told matches what was stored.
        QCOMPARE(result->consultada, !service.isEmpty());
        // QVariant equality treats NULL before and NULL after as unchanged, so the unknown rows
        // expect no situacaoGravada.
        QCOMPARE(result->situacaoGravada.has_value(), after != before);
        if (result->situacaoGravada)
            QCOMPARE(*result->situacaoGravada, after.toInt());
        QCOMPARE(services(), service.isEmpty() ? QStringList() : QStringList{service});
        // With schemas loaded, a request that fails validation is logged with a schemaError, and
        // its text is printed on failure.
        for (const QJsonObject &entry : m_env->authority().log().entries())
            QVERIFY2(!entry.value(u"request"_s).toObject().contains(u"schemaError"_s),
                     qPrintable(
                         entry.value(u"request"_s).toObject().value(u"schemaError"_s).toString()));
    }

    // A bad key is reported on its row and the command goes on; a transport failure ends it,
    // and what was stored before stays.
    void commandOverSelectedKeys()
    {
        QUILLON_TEST_DATABASE(tdb);
        QStringList keys;
        fakesefaz::Scenario scenario;
        // Three NF-e that the authority knows as cancelled (101).
        for (int i = 0; i < 3; ++i) {
            const auto record = testsupport::makeNFeRecord(
                NFeOptions{.issuer = SUPPLIER, .dest = BRANCH, .number = 60 + i, .situation = 101});
            scenario.nfes.insert(record.key, record);
            keys << record.key;
        }
        // Changing the last character of the 44-digit key, the check digit, between 0 and 1 makes
        // the key invalid while keeping its length.
        QString badKey = keys.first();
        badKey[43] = badKey.at(43) == u'0' ? u'1' : u'0';
        // Inserted at position 1, so the keys read good, bad, good, good, and the run must get
        // past the bad key before the failure.
        keys.insert(1, badKey);
        // The third request (the fourth key) loses its connection.
        scenario.faults << fakesefaz::Fault{.kind = fakesefaz::Fault::Kind::DropConnection,
                                            .service = u"NfeConsultaProtocolo"_s,
                                            .request = 3};
        m_env->authority().setScenario(scenario);
        m_env->authority().log().clear();
        for (const QString &key : std::as_const(keys))
            addRow(tdb.db(), key, QVariant());

        sefaz::WebServiceClient nfe(sefaz::Family::NFe);
        sefaz::WebServiceClient cte(sefaz::Family::CTe);
        // An empty selection is refused as an alert before any request is sent.
        const auto none
            = manifest::ConsultarSituacao(tdb.db(), nfe, cte, m_env->setup(), m_env->branch(), {});
        QVERIFY(!none);
        QVERIFY(none.error().isAlert());
        QCOMPARE(none.error().message, u"Nenhum documento selecionado."_s);

        // The dropped connection ends the run with an error that is not an alert, even though the
        // earlier keys were already stored.
        const auto outcome
            = manifest::ConsultarSituacao(tdb.db(), nfe, cte, m_env->setup(), m_env->branch(), keys);
        QVERIFY(!outcome);
        QVERIFY(!outcome.error().isAlert());
        QVERIFY2(outcome.error().message.startsWith(ERROR_PREFIX),
                 qPrintable(outcome.error().message));
        // The first and third keys were stored as 101. The fourth kept its NULL situation and its
        // "antes" message. The bad key got its own message.
        QCOMPARE(rowOf(tdb.db(), keys.at(0)).first.toInt(), 101);
        QCOMPARE(rowOf(tdb.db(), badKey).second, u"Chave \""_s + badKey + u"\" inválida."_s);
        QCOMPARE(rowOf(tdb.db(), keys.at(2)).first.toInt(), 101);
        QVERIFY(!rowOf(tdb.db(), keys.at(3)).first.isValid());
        QCOMPARE(rowOf(tdb.db(), keys.at(3)).second, u"antes"_s);
        // Three requests went out, for the first, third and fourth keys; the invalid key sent
        // none.
        QCOMPARE(m_env->authority().log().entries(u"NfeConsultaProtocolo"_s).size(), 3);
    }
};

QTEST_GUILESS_MAIN(tst_ConsultaSituacao)
#include "tst_consultasituacao.moc"
