#include "common/atomicfile.h"
#include "fakesefaz.h"
#include "sefaz/integracaors.h"
#include "sefaz/webserviceclient.h"
#include "support/testpki.h"
#include "support/testutil.h"

#include <QDir>
#include <QJsonObject>
#include <QSet>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using sefaz::DocKind;
using sefaz::Family;
using sefaz::WebServiceClient;
using sefaz::WsError;

namespace {

const QString CNPJ = u"12345678000195"_s;
constexpr int NFE_COUNT = 70;
constexpr int CTE_COUNT = 6;

} // namespace

// The client against the repository's fake tax authority, over mutual TLS on 127.0.0.1: two
// implementations of the same messages written apart, with the fake checking our requests
// against the official schemas and our event signatures with the branch's certificate.
class tst_SefazRoundTrip final : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::unique_ptr<fakesefaz::FakeSefaz> m_fake;
    sefaz::ClientConfig m_config;
    QList<sefaz::DistItem> m_nfeItems;
    QList<sefaz::DistItem> m_cteItems; // what cteDistribution received

    fakesefaz::Authority &authority() { return m_fake->authority(); }

    // Schema failures are answered 215 by the fake; none of our requests may cause one.
    void verifyNoSchemaFailures()
    {
        for (const QJsonObject &entry : authority().log().entries()) {
            const QJsonObject request = entry.value(u"request"_s).toObject();
            QVERIFY2(!request.contains(u"schemaError"_s),
                     qPrintable(request.value(u"schemaError"_s).toString()));
        }
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        fakesefaz::Scenario scenario;
        fakesefaz::GenerateOptions generate;
        generate.cnpj = CNPJ;
        generate.count = NFE_COUNT;
        generate.cteCount = CTE_COUNT;
        generate.seed = 11;
        generate.uf = u"SP"_s;
        scenario.generate(generate);
        fakesefaz::FakeSefazOptions options;
        if (testsupport::hasFiscalDir())
            options.schemaDir = testsupport::fiscalDir() + u"/schemas"_s;
        else
            qWarning("fiscal reference data missing: the fake does NOT check our requests "
                     "against the schemas");
        auto fake = fakesefaz::FakeSefaz::start(m_dir.filePath(u"fake"_s), scenario, options);
        QVERIFY_RESULT(fake);
        m_fake = std::move(*fake);

        const QString nfeTable = m_dir.filePath(u"servicos-nfe.ini"_s);
        const QString cteTable = m_dir.filePath(u"servicos-cte.ini"_s);
        QVERIFY_RESULT(m_fake->writeServiceTable(nfeTable, fakesefaz::ServiceFamily::NFe));
        QVERIFY_RESULT(m_fake->writeServiceTable(cteTable, fakesefaz::ServiceFamily::CTe));
        auto table = sefaz::ServiceTable::load(nfeTable, cteTable);
        QVERIFY_RESULT(table);

        auto branch = m_fake->branchCertificate(CNPJ);
        QVERIFY_RESULT(branch);
        const auto pfx = common::readFile(branch->pfxPath);
        QVERIFY_RESULT(pfx);
        auto certificate = companies::loadPkcs12(*pfx, branch->password);
        QVERIFY_RESULT(certificate);

        m_config.certificate = *certificate;
        m_config.caFile = m_fake->pki().caCertPath();
        m_config.services = std::make_shared<const sefaz::ServiceTable>(*table);
    }

    void nfeDistributionUntilMaxNsu()
    {
        WebServiceClient client(Family::NFe);
        QVERIFY_RESULT(sefaz::CarregarConfiguracaoNFe(client, m_config));
        QString ultNSU = u"000000000000000"_s;
        for (int round = 0; round < 10; ++round) {
            const auto answer = client.distribuicaoDFe(35, CNPJ, ultNSU);
            QVERIFY_WS(answer);
            m_nfeItems += answer->items;
            QVERIFY(answer->ultNSU > ultNSU || answer->cStat == 137);
            ultNSU = answer->ultNSU;
            if (answer->cStat == 137 || answer->ultNSU == answer->maxNSU)
                break;
        }
        QCOMPARE(m_nfeItems.size(), NFE_COUNT);
        for (const sefaz::DistItem &item : std::as_const(m_nfeItems)) {
            QVERIFY2(item.kindCode != DocKind::Other, qPrintable(item.schema));
            QVERIFY2(item.problem.isEmpty(), qPrintable(item.problem));
            QCOMPARE(item.chave.size(), 44);
        }

        // Asking again right after reaching the end breaks the one-hour rule.
        const auto again = client.distribuicaoDFe(35, CNPJ, ultNSU);
        QVERIFY(!again);
        QCOMPARE(again.error().code, WsError::Code::Rejected);
        QCOMPARE(again.error().cStat, 656);
        QCOMPARE(client.lastAnswer()->cStat, 656);
        verifyNoSchemaFailures();
    }

    void cteDistribution()
    {
        WebServiceClient client(Family::CTe);
        QVERIFY_RESULT(sefaz::CarregarConfiguracaoCTe(client, m_config));
        const auto answer = client.distribuicaoDFe(35, CNPJ, u"0"_s);
        QVERIFY_WS(answer);
        QCOMPARE(answer->items.size(), CTE_COUNT);
        m_cteItems = answer->items;
        for (const sefaz::DistItem &item : answer->items) {
            QVERIFY2(item.kindCode == DocKind::ProcCTe || item.kindCode == DocKind::ProcEventoCTe,
                     qPrintable(item.schema));
            QCOMPARE(item.chave.size(), 44);
        }
        verifyNoSchemaFailures();
    }

    void cienciaThenDownloadByKey()
    {
        // Ciência is refused for cancelled documents: leave out keys with a cancellation.
        QSet<QString> cancelled;
        for (const sefaz::DistItem &item : std::as_const(m_nfeItems)) {
            if (item.tpEvento == u"110111"_s)
                cancelled.insert(item.chave);
        }
        QStringList keys;
        for (const sefaz::DistItem &item : std::as_const(m_nfeItems)) {
            if (cancelled.contains(item.chave))
                continue;
            if (item.kindCode == DocKind::ResNFe && item.cSitNFe == u"1"_s && keys.size() < 3)
                keys << item.chave;
        }
        QVERIFY(!keys.isEmpty());
        QList<sefaz::EventoInput> events;
        for (const QString &key : std::as_const(keys)) {
            sefaz::EventoInput input;
            input.chave = key;
            input.cnpj = CNPJ;
            events << input;
        }
        WebServiceClient client(Family::NFe);
        QVERIFY_RESULT(sefaz::CarregarConfiguracaoNFe(client, m_config));
        const auto batch = client.enviarEventos(1, events);
        QVERIFY_WS(batch);
        QCOMPARE(batch->eventos.size(), keys.size());
        for (const sefaz::RetEvento &event : batch->eventos) {
            QVERIFY2(event.registered(), qPrintable(event.xMotivo));
            QVERIFY(!event.nProt.isEmpty());
            QVERIFY(authority().isManifested(CNPJ, event.chNFe));
        }

        const auto document = client.distribuicaoDFe(35, CNPJ, {}, {}, keys.first());
        QVERIFY_WS(document);
        QCOMPARE(document->items.size(), 1);
        QCOMPARE(document->items.first().kindCode, DocKind::ProcNFe);
        QCOMPARE(document->items.first().chave, keys.first());
        verifyNoSchemaFailures();
    }

    // The fake answers as the real services do now: the current generation normally, the
    // retired one (consSitNFe 3.10 / consSitCTe 3.00 and their endpoints) with a fault. The
    // client sends the retired one only for a state whose table entry names nothing newer.
    void situationQueries_data()
    {
        QTest::addColumn<bool>("cte");
        QTest::addColumn<bool>("onlyRetired");
        QTest::addColumn<bool>("atCurrentAddress"); // the retired entry names the current service
        QTest::newRow("NF-e") << false << false << false;
        QTest::newRow("CT-e") << true << false << false;
        QTest::newRow("NF-e, state names only 3.10") << false << true << false;
        QTest::newRow("CT-e, state names only 3.00") << true << true << false;
        QTest::newRow("NF-e 3.10 sent to the 4.00 service") << false << true << true;
        QTest::newRow("CT-e 3.00 sent to the 4.00 service") << true << true << true;
    }
    void situationQueries()
    {
        QFETCH(bool, cte);
        QFETCH(bool, onlyRetired);
        QFETCH(bool, atCurrentAddress);
        QString key;
        if (cte) {
            for (const sefaz::DistItem &item : std::as_const(m_cteItems)) {
                if (item.kindCode == DocKind::ProcCTe) {
                    key = item.chave;
                    break;
                }
            }
        } else {
            for (const sefaz::DistItem &item : std::as_const(m_nfeItems)) {
                if (item.kindCode == DocKind::ResNFe || item.kindCode == DocKind::ProcNFe) {
                    key = item.chave;
                    break;
                }
            }
        }
        QCOMPARE(key.size(), 44);
        sefaz::ClientConfig config = m_config;
        if (onlyRetired) {
            // Every state's entry of the current generation blanked out.
            const Family family = cte ? Family::CTe : Family::NFe;
            const QString current = cte ? u"CTeConsultaProtocolo_4.00"_s
                                        : u"NfeConsultaProtocolo_4.00"_s;
            const QString retired = cte ? u"CTeConsultaProtocolo_3.00"_s
                                        : u"NfeConsultaProtocolo_3.10"_s;
            sefaz::ServiceTable table = *m_config.services;
            QString blanks;
            for (const sefaz::ServiceTable::Section &section : table.sections(family)) {
                for (const sefaz::ServiceTable::Entry &entry : section.entries) {
                    if (entry.key.compare(current, Qt::CaseInsensitive) != 0)
                        continue;
                    blanks += u'[' + section.name + u"]\n"_s + entry.key + u"=\n"_s;
                    if (atCurrentAddress)
                        blanks += retired + u'=' + entry.value + u'\n';
                }
            }
            QVERIFY(!blanks.isEmpty());
            QVERIFY_RESULT(table.overlay(family, blanks));
            config.services = std::make_shared<const sefaz::ServiceTable>(table);
        }
        WebServiceClient client(cte ? Family::CTe : Family::NFe);
        QVERIFY_RESULT(cte ? sefaz::CarregarConfiguracaoCTe(client, config)
                           : sefaz::CarregarConfiguracaoNFe(client, config));
        const qsizetype before = authority().log().entries().size();
        const auto answer = client.consultarSituacao(key);
        const QList<QJsonObject> entries = authority().log().entries();
        QCOMPARE(entries.size(), before + 1);
        const QJsonObject request = entries.last().value(u"request"_s).toObject();
        if (onlyRetired && atCurrentAddress) {
            // A rejection, not a situation.
            QVERIFY_WS(answer);
            QCOMPARE(answer->cStat, 239);
            QCOMPARE(request.value(u"versao"_s).toString(), cte ? u"3.00"_s : u"3.10"_s);
            return;
        }
        if (onlyRetired) {
            QVERIFY(!answer);
            QVERIFY2(answer.error().message.contains(u"desativado"_s),
                     qPrintable(answer.error().message));
            QCOMPARE(request.value(u"versao"_s).toString(), cte ? u"3.00"_s : u"3.10"_s);
            return;
        }
        QVERIFY_WS(answer);
        QVERIFY2(answer->cStat == 100 || answer->cStat == 101 || answer->cStat == 110,
                 qPrintable(answer->xMotivo));
        QCOMPARE(answer->versao, u"4.00"_s);
        QCOMPARE(request.value(u"versao"_s).toString(), u"4.00"_s);
        verifyNoSchemaFailures();
    }

    // The trust folder: a CA put there, as PEM or DER, makes the fake's server trusted without
    // any extra file; without it the server is refused and the error names the folder. Files
    // that are not certificates do not get in the way.
    void trustFolder_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("PEM") << u"pem"_s << true;
        QTest::newRow("DER") << u"der"_s << true;
        QTest::newRow("another authority") << u"other"_s << false;
        QTest::newRow("empty folder") << u"none"_s << false;
        QTest::newRow("no such folder") << u"missing"_s << false;
    }
    void trustFolder()
    {
        QFETCH(QString, content);
        QFETCH(bool, accepted);
        const QString folder = m_dir.filePath(u"AC-"_s + content);
        if (content != u"missing"_s) {
            QVERIFY(QDir().mkpath(folder));
            testsupport::writeFile(folder + u"/LEIA-ME.txt"_s, "cadeia ICP-Brasil aqui\n");
        }
        const auto caPem = common::readFile(m_fake->pki().caCertPath());
        QVERIFY_RESULT(caPem);
        if (content == u"pem"_s) {
            testsupport::writeFile(folder + u"/raiz-teste.crt"_s, *caPem);
        } else if (content == u"der"_s) {
            const QSslCertificate ca(*caPem, QSsl::Pem);
            QVERIFY(!ca.isNull());
            testsupport::writeFile(folder + u"/raiz-teste.cer"_s, ca.toDer());
        } else if (content == u"other"_s) {
            if (!testsupport::TestPki::opensslAvailable())
                QSKIP("the openssl command is missing: no second authority to test with");
            testsupport::TestPki other(folder);
            QVERIFY_RESULT(other.makeCa(u"outra"_s, u"AC Outra"_s));
        }

        sefaz::ClientConfig config = m_config;
        config.caFile.clear();
        config.caFolder = folder;
        WebServiceClient client(Family::NFe);
        QVERIFY_RESULT(sefaz::CarregarConfiguracaoNFe(client, config));
        QVERIFY(!m_nfeItems.isEmpty());
        const auto answer = client.consultarSituacao(m_nfeItems.first().chave);
        if (accepted) {
            QVERIFY_WS(answer);
            return;
        }
        QVERIFY(!answer);
        QCOMPARE(answer.error().code, WsError::Code::Transport);
        QVERIFY2(answer.error().message.contains(u"não é confiável"_s),
                 qPrintable(answer.error().message));
        QVERIFY2(answer.error().message.contains(QDir::toNativeSeparators(folder)),
                 qPrintable(answer.error().message));
    }

    void rsIntegration()
    {
        WebServiceClient client(Family::NFe);
        QVERIFY_RESULT(sefaz::CarregarConfiguracaoNFe(client, m_config));
        sefaz::RsIntegrationRequest request;
        request.cnpj = CNPJ;
        request.indXML = 1;
        request.indEmit = 7;
        request.indDest = 7;
        const QString envelope
            = sefaz::buildRsIntegrationEnvelope(sefaz::buildRsIntegrationBody(request), false);
        const auto answer = client.enviarIntegracaoRS(envelope, false);
        QVERIFY_WS(answer);
        const QString result = sefaz::rsIntegrationResult(*answer, false);
        QVERIFY2(result.contains(u"<cStat>"_s), answer->constData());
    }
};

QTEST_GUILESS_MAIN(tst_SefazRoundTrip)
#include "tst_sefazroundtrip.moc"
