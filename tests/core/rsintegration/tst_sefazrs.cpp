/*
 * Drives the SEFAZ-RS integration request against a fake SEFAZ service. The fake service is
 * started once in a temporary folder, and a fixed clock makes every file name the request writes
 * predictable. Each request test fills ParametrosSefazRS, calls RequisitarSefazRS with a
 * WebServiceClient, the environment's setup and a branch, then reads back the saved body, envelope
 * and answer from the ArquivosSefazRS folder. It also checks the fields the fake service logged.
 * Failure cases inject an HTTP 500 fault or block the target folder with a plain file, and the
 * last tests cover ultNSU parsing and the option lists offered per query type.
 */
#include "common/atomicfile.h"
#include "fiscalkeys.h"
#include "rsintegration/opcoesconsulta.h"
#include "rsintegration/sefazrs.h"
#include "sefaz/webserviceclient.h"
#include "support/fakeclock.h"
#include "support/fakesefazenv.h"
#include "support/testutil.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using rsintegration::ArquivosSefazRS;
using rsintegration::ParametrosSefazRS;

namespace {

// The fake environment is started with this CNPJ and every request sends it, so the CNPJ the
// service logs can be compared against it.
const QString BRANCH = fakesefaz::makeCnpj(u"11222333"_s, 1);
// Every timestamped file name expected below is this moment written two ways: without separators
// in the time for the logs envelope, and with dashes plus a space before the extension in the
// Retorno folder.
const QDateTime MOMENT(QDate(2026, 5, 1), QTime(14, 3, 9));

} // namespace

// The SEFAZ-RS request as it goes to the fake service, and the copies it leaves behind.
class tst_SefazRS final : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Shared by all test functions, so the request log and any injected fault outlive a single
    // test. Checks therefore read the last entry or compare log sizes instead of assuming an empty
    // log.
    std::unique_ptr<testsupport::FakeSefazEnvironment> m_env;
    const testsupport::FakeClock m_clock{MOMENT};

    // The caller's name becomes a subfolder of the temporary dir, so each data row and test writes
    // its copies to its own folder.
    ArquivosSefazRS files(const QString &name) const
    {
        return ArquivosSefazRS{m_dir.filePath(name), &m_clock};
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Start can fail, so its result is verified before it is moved into m_env; a failure here
        // in initTestCase stops the test functions from running.
        auto env = testsupport::FakeSefazEnvironment::start(m_dir.filePath(u"env"_s), BRANCH);
        QVERIFY_RESULT(env);
        m_env = std::move(*env);
    }

    void requestCopiesAndAnswer_data()
    {
        QTest::addColumn<bool>("cte");
        QTest::addColumn<QString>("envelopeFile");
        QTest::addColumn<QString>("service");
        QTest::newRow("NF-e") << false << u"logs/EnvioDistNFeRS-2026-05-01 140309.xml"_s
                              << u"NfeIntegracao"_s;
        QTest::newRow("CT-e") << true << u"logs/EnvioDistCTeRS-2026-05-01 140309.xml"_s
                              << u"CTeIntegracao"_s;
    }
    void requestCopiesAndAnswer()
    {
        QFETCH(bool, cte);
        QFETCH(QString, envelopeFile);
        QFETCH(QString, service);
        // The data tag names the folder, keeping the NF-e and CT-e copies apart.
        const ArquivosSefazRS where = files(QString::fromLatin1(QTest::currentDataTag()));
        ParametrosSefazRS request;
        request.cte = cte;
        request.cnpj = BRANCH;
        // NF-e leaves mod empty yet the service still receives 55, as checked below; CT-e sends 57
        // explicitly.
        request.mod = cte ? u"57"_s : QString();
        request.indXML = 1;
        request.indEmit = cte ? 3 : 7;
        request.indDest = cte ? 3 : 7;
        request.ultNSU = 0;
        sefaz::WebServiceClient client(sefaz::Family::NFe);
        const auto answer = rsintegration::RequisitarSefazRS(client,
                                                             m_env->setup(),
                                                             m_env->branch(1, 1, 43),
                                                             request,
                                                             where);
        QVERIFY_RESULT(answer);

        // The body is rebuilt from the same parameters so the saved copy can be compared byte for
        // byte. The file adds CRLF after it, and the body itself must hold no newline.
        const QString body = sefaz::buildRsIntegrationBody(request);
        const auto sentBody = common::readFile(
            where.baseDir + u"/ConsutaSefazRS/Retorno/Envio-2026-05-01 14-03-09 .xml"_s);
        QVERIFY_RESULT(sentBody);
        QCOMPARE(*sentBody, body.toUtf8() + "\r\n");
        QVERIFY(!body.contains(u'\n'));
        const auto envelope = common::readFile(where.baseDir + u'/' + envelopeFile);
        QVERIFY_RESULT(envelope);
        QCOMPARE(*envelope, sefaz::buildRsIntegrationEnvelope(body, cte).toUtf8() + "\r\n");
        const auto result = common::readFile(
            where.baseDir + u"/ConsutaSefazRS/Retorno/retorno-2026-05-01 14-03-09 .xml"_s);
        QVERIFY_RESULT(result);
        // The answer copy is checked only by its root element, which differs between CT-e and
        // NF-e.
        QVERIFY(result->startsWith(cte ? "<retDistCTeRS" : "<retDistNFeRS"));
        QVERIFY(answer->contains(cte ? u"cteIntegracaoContabResult"_s
                                     : u"nfeIntegracaoContabResult"_s));

        // Entries are filtered by this row's service name, and last() picks the request just made
        // because the log is shared.
        const auto requests = m_env->authority().log().entries(service);
        QVERIFY(!requests.isEmpty());
        const QJsonObject fields = requests.last().value(u"request"_s).toObject();
        QCOMPARE(fields.value(u"CNPJ"_s).toString(), BRANCH);
        QCOMPARE(fields.value(u"mod"_s).toString(), cte ? u"57"_s : u"55"_s);
        QCOMPARE(fields.value(u"ultNSU"_s).toString(), u"0"_s);
    }

    void communicationFailure()
    {
        const ArquivosSefazRS where = files(u"falha"_s);
        // The fault is set on NfeIntegracao, the service the NF-e row above showed a request
        // reaching.
        m_env->authority().addFault(fakesefaz::Fault{.kind = fakesefaz::Fault::Kind::Http500,
                                                     .service = u"NfeIntegracao"_s});
        ParametrosSefazRS request;
        request.cnpj = BRANCH;
        sefaz::WebServiceClient client(sefaz::Family::NFe);
        const auto answer = rsintegration::RequisitarSefazRS(client,
                                                             m_env->setup(),
                                                             m_env->branch(1, 1, 43),
                                                             request,
                                                             where);
        QVERIFY(!answer);
        QVERIFY2(answer.error().startsWith(u"Erro na Comunicação com SEFAZ RS\r\r"_s),
                 qPrintable(answer.error()));
        // A failed exchange leaves no answer copy behind.
        QVERIFY(!QFile::exists(where.baseDir
                               + u"/ConsutaSefazRS/Retorno/retorno-2026-05-01 14-03-09 .xml"_s));

        // A folder that cannot be written stops the request before anything is sent.
        const qsizetype sent = m_env->authority().log().size();
        // A plain file takes the path that files(u"arquivo"_s) uses as its base folder, so the
        // request cannot create its folders. The log size before and after shows nothing was sent.
        QVERIFY_RESULT(common::writeFileAtomic(m_dir.filePath(u"arquivo"_s), "x"));
        const auto blocked = rsintegration::RequisitarSefazRS(client,
                                                              m_env->setup(),
                                                              m_env->branch(1, 1, 43),
                                                              request,
                                                              files(u"arquivo"_s));
        QVERIFY(!blocked);
        QVERIFY2(blocked.error().startsWith(u"Erro ao gerar Arquivo de Envio:\r\r"_s),
                 qPrintable(blocked.error()));
        QCOMPARE(m_env->authority().log().size(), sent);
    }

    void typedUltNsu_data()
    {
        QTest::addColumn<QString>("typed");
        // For example "000000000001234" must give 1234 and " 15 " gives 15 once the blanks are
        // dropped; letters, a sign or an empty string must be refused.
        QTest::addColumn<qint64>("value"); // -1: refused
        QTest::newRow("leading zeros") << u"000000000001234"_s << qint64(1234);
        QTest::newRow("blanks around") << u" 15 "_s << qint64(15);
        QTest::newRow("not a number") << u"12a"_s << qint64(-1);
        QTest::newRow("negative") << u"-5"_s << qint64(-1);
        QTest::newRow("empty") << QString() << qint64(-1);
    }
    void typedUltNsu()
    {
        QFETCH(QString, typed);
        QFETCH(qint64, value);
        const auto parsed = rsintegration::ultNSUInformado(typed);
        // A refused input yields no value and is mapped to -1 for the comparison.
        QCOMPARE(parsed ? *parsed : -1, value);
    }

    void optionLists_data()
    {
        // The value is cast to TipoConsultaRS: 0 for the NF-e/NFC-e row, 1 for CT-e.
        QTest::addColumn<int>("tipo"); // item of "Tipo Consulta"
        QTest::addColumn<QList<int>>("values");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("model");
        QTest::newRow("NFe e NFCe")
            << 0 << QList<int>{0, 1, 2, 3, 4, 7} << u"Ind. Dest.:"_s << QString();
        QTest::newRow("Cte") << 1 << QList<int>{0, 1, 2, 3} << u"Ind. Tom.:"_s << u"57"_s;
    }
    void optionLists()
    {
        QFETCH(int, tipo);
        QFETCH(QList<int>, values);
        QFETCH(QString, label);
        QFETCH(QString, model);
        const auto options = rsintegration::opcoesConsultaRS(
            static_cast<rsintegration::TipoConsultaRS>(tipo));
        // Both lists must give the same values, in the same order, through valorSelecionadoRS.
        // Their last item is the "all documents" entry, and indexes -1 and size, just outside the
        // list, return 0.
        for (const auto *list : {&options.indEmit, &options.indDest}) {
            QList<int> sent;
            for (int i = 0; i < list->size(); ++i)
                sent << rsintegration::valorSelecionadoRS(*list, i);
            QCOMPARE(sent, values);
            QVERIFY(list->last().texto.contains(u"Totalidades dos documentos disponíveis"_s));
            QCOMPARE(rsintegration::valorSelecionadoRS(*list, -1), 0);
            QCOMPARE(rsintegration::valorSelecionadoRS(*list, int(list->size())), 0);
        }
        // The preselected item is the last one. For NF-e the list has six entries, so index 5 is
        // selected and value 7 is sent.
        QCOMPARE(options.indEmitSelecionado, values.size() - 1);
        QCOMPARE(options.indDestSelecionado, values.size() - 1);
        QCOMPARE(options.rotuloIndDest, label);
        QCOMPARE(options.modelo, model);
        // modeloSefazRS turns the empty NF-e model into 55 and keeps 57 for CT-e.
        QCOMPARE(rsintegration::modeloSefazRS(options.modelo), model.isEmpty() ? u"55"_s : model);
    }
};

QTEST_GUILESS_MAIN(tst_SefazRS)
#include "tst_sefazrs.moc"
