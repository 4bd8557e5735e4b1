/*
 * Runs the job layer against a test database and checks what each job reports. Each test builds a
 * Fixture, which is a JobFixture on the fixed clock NOW, optionally given settings and a
 * certificate store. The test then seeds company, agenda, NSU and block rows, calls a jobs:: entry
 * point, and checks three things: the returned Outcome, the scheduled run row read back with
 * f.run, and the requests recorded by a FakeTransport. Tests that need real answers start a
 * FakeSefazEnvironment in a temporary folder and let the FakeTransport pass requests through a
 * CurlTransport, so each request is both recorded and answered. Seeded rows are committed before a
 * job is called, and a run number is added with addRun before runRoutine gets it.
 */
#include "companies/certificatestore.h"
#include "config/settings.h"
#include "distribution/consultaguard.h"
#include "distribution/nsureport.h"
#include "jobs/automaticrun.h"
#include "jobs/jobs.h"
#include "jobs/officestatus.h"
#include "scheduler/agenda.h"
#include "scheduler/routinecatalog.h"
#include "sefaz/curltransport.h"
#include "support/fakecertificatestore.h"
#include "support/fakeclock.h"
#include "support/fakesefazenv.h"
#include "support/faketransport.h"
#include "support/jobfixture.h"
#include "support/testdatabase.h"
#include "support/testlogger.h"
#include "support/testutil.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using jobs::Outcome;
using jobs::Status;

namespace {

// Used both as branch 1's CNPJ and as the CNPJ the fake environment is started with, so the
// documents it generates belong to that branch.
const QString BRANCH_CNPJ = u"11222333000181"_s;
// Every fixture runs on this clock. Expected run dates, next-query times and expiry dates are
// derived from it with addSecs or addDays, so the assertions do not depend on the real time.
const QDateTime NOW(QDate(2026, 5, 1), QTime(10, 0));

// The job environment with a branch row of this test's own.
struct Fixture : testsupport::JobFixture
{
    // withDatabase false builds an environment without a database, which the refusal test uses.
    // The settings and certificates are handed straight to JobFixture; the live-query tests pass
    // those of the fake environment.
    explicit Fixture(bool withDatabase = true,
                     config::Settings *settings = nullptr,
                     companies::CertificateStore *certificates = nullptr)
        : JobFixture(NOW,
                     {.withDatabase = withDatabase,
                      .settings = settings,
                      .certificates = certificates})
    {}

    // Adds a TABFILIAL row under company 1, named "LOJA <filial>" in UF SP, carrying the given
    // certificate serial. It then commits so the job's own reads see the row. An empty serial
    // gives a branch with no certificate configured.
    Result<> addBranch(int filial, const QString &cnpj, const QString &serial)
    {
        // On failure the error is returned at once and commit is never reached, so a failed insert
        // leaves nothing committed.
        auto added = db().exec(u"INSERT INTO TABFILIAL (CODIGOEMPRESA, CODIGO, NOME, CNPJ, UF, "
                               u"NFE_SERIAL_CERTIFICADO) VALUES (?, ?, ?, ?, ?, ?)"_s,
                               {1, filial, u"LOJA %1"_s.arg(filial), cnpj, u"SP"_s, serial});
        if (!added)
            return fail(added.error());
        return db().commit();
    }
};

// Short local name for the support macro, used right after each fixture is built and before
// anything touches its environment.
#define FIXTURE_READY(f) JOB_FIXTURE_READY(f)

} // namespace

// The job layer: what every front end gets back, the routines by code, the refusals before
// anything is sent, and a query run through the environment's own clients.
class tst_Jobs final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Every front end reports an outcome the same way: the scheduled run's status and the
    // headless exit code follow the status alone.
    void outcomeMapsToRunStatusAndExitCode_data()
    {
        // The enums travel through the data table as ints and are cast back in the test.
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("runStatus");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("done") << int(Status::Done) << int(scheduler::Finalizado) << 0;
        // A skip counts as finished with exit code 0, just like Done, so neither the scheduler nor
        // a shell sees it as an error.
        QTest::newRow("skipped with an alert")
            << int(Status::Skipped) << int(scheduler::Finalizado) << 0;
        QTest::newRow("failed") << int(Status::Failed) << int(scheduler::Erro) << 1;
        // Interrupted maps to Erro and exit code 1, the same as Failed.
        QTest::newRow("interrupted") << int(Status::Interrupted) << int(scheduler::Erro) << 1;
    }
    void outcomeMapsToRunStatusAndExitCode()
    {
        QFETCH(int, status);
        QFETCH(int, runStatus);
        QFETCH(int, exitCode);
        Outcome outcome;
        outcome.status = Status(status);
        // Every row uses the same message, so plainText is shown not to depend on status. Both
        // "@S" and "\r" become newlines: "Erro ao executar@SDetalhe\ra" reads as "Erro ao
        // executar\nDetalhe\na".
        outcome.message = u"Erro ao executar@SDetalhe\ra"_s;
        QCOMPARE(int(outcome.runStatus()), runStatus);
        QCOMPARE(outcome.exitCode(), exitCode);
        QCOMPARE(outcome.plainText(), u"Erro ao executar\nDetalhe\na"_s);
    }

    // A routine code without a job (yet) fails clearly, and its scheduled run is not left
    // "Em Execução".
    void routinesWithoutAJobFail_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        // 9 lies past the catalogue and 0 below it. Both give "Rotina desconhecida: " followed by
        // the code.
        QTest::newRow("outside the catalogue") << 9 << u"Rotina desconhecida: 9"_s;
        QTest::newRow("zero") << 0 << u"Rotina desconhecida: 0"_s;
    }
    void routinesWithoutAJobFail()
    {
        QFETCH(int, code);
        QFETCH(QString, message);
        Fixture f;
        FIXTURE_READY(f);
        // Run 41 exists before the job starts, so the last check can read the Erro status and the
        // same message the job wrote into it.
        QVERIFY_RESULT(f.addRun(41));
        const Outcome outcome = jobs::runRoutine(*f.env, code, {1, 1}, 41);
        QCOMPARE(outcome.status, Status::Failed);
        QCOMPARE(outcome.message, message);
        // routineAvailable has to agree with runRoutine's refusal for the same code.
        QVERIFY(!jobs::routineAvailable(code));
        QCOMPARE(f.run(41), qMakePair(int(scheduler::Erro), message));
    }

    // What the front ends checked before a command is checked by the job itself: nothing is
    // sent, and the outcome says why.
    void jobsRefuseBeforeSending()
    {
        Fixture f;
        FIXTURE_READY(f);
        // The transport records every request. Its empty list at the end proves that none of the
        // refusals below sent anything.
        auto transport = std::make_shared<testsupport::FakeTransport>();
        f.env->setTransport(transport);
        QVERIFY_RESULT(f.addRun(42));

        // No TABFILIAL rows exist yet, so branch 9 of company 1 cannot be found. Routine 1 fails
        // and marks run 42 as Erro.
        const Outcome noBranch = jobs::runRoutine(*f.env, 1, {1, 9}, 42);
        QCOMPARE(noBranch.status, Status::Failed);
        QVERIFY2(noBranch.message.contains(u"Filial 9 da matriz 1 não encontrada"_s),
                 qPrintable(noBranch.message));
        QCOMPARE(f.run(42).first, int(scheduler::Erro));

        // An empty selection is a Skipped outcome with an alert, not a failure. The situation
        // query behaves the same way.
        const Outcome nothing = jobs::manifestCiencia(*f.env, {1, 1}, {});
        QCOMPARE(nothing.status, Status::Skipped);
        QCOMPARE(nothing.notice, jobs::Notice::Alert);
        QCOMPARE(nothing.message, u"Nenhum documento selecionado."_s);
        QCOMPARE(jobs::querySituation(*f.env, {1, 1}, {}).status, Status::Skipped);

        // A four-character key is rejected before any request is built.
        const Outcome badKey = jobs::enterKey(*f.env, {1, 1}, u"1234"_s);
        QCOMPARE(badKey.status, Status::Failed);
        QVERIFY(badKey.message.startsWith(u"Chave de acesso inválida."_s));

        // The file name points into the fixture's base folder, where no such file was ever
        // written.
        const Outcome noFile = jobs::importCertificate(*f.env, f.base.filePath(u"nao.pfx"_s), {});
        QCOMPARE(noFile.status, Status::Failed);
        QVERIFY(noFile.message.startsWith(u"Arquivo não encontrado: "_s));

        // A branch without a certificate: the unattended Ciência has nothing to do.
        QVERIFY_RESULT(f.addBranch(1, BRANCH_CNPJ, QString()));
        QVERIFY_RESULT(f.addRun(43));
        const Outcome noCertificate = jobs::runRoutine(*f.env, 6, {1, 1}, 43);
        // Exit code 0 and a Finalizado run whose message names the missing certificate: for the
        // scheduler, a missing certificate is not an error.
        QCOMPARE(noCertificate.status, Status::Skipped);
        QCOMPARE(noCertificate.exitCode(), 0);
        QCOMPARE(f.run(43),
                 qMakePair(int(scheduler::Finalizado), u"Certificado Digital não configurado"_s));
        // After every refusal above, including routine 6's skip, the transport still holds no
        // requests.
        QVERIFY(transport->requests.isEmpty());

        // This fixture has no database. The query fails with exit code 1, and the automatic run
        // reports ExitNotStarted, a code separate from ExitFailed.
        Fixture disconnected(false);
        const Outcome noDatabase = jobs::queryDistribution(*disconnected.env,
                                                           {1, 1},
                                                           distribution::Service::NFe);
        QCOMPARE(noDatabase.message, u"Banco de dados não conectado."_s);
        QCOMPARE(noDatabase.exitCode(), 1);
        QCOMPARE(jobs::automaticExitCode(jobs::runAutomatic(*disconnected.env)),
                 int(jobs::ExitNotStarted));
    }

    // Asking within the authority's interval would get the CNPJ blocked: the job skips, says
    // when the next query is allowed, and finishes its scheduled run instead of leaving it
    // running.
    // The NSU accounting every front end shows: filed, the authority's gaps (recorded or never
    // listed) and the open NSUs with their last error.
    void nsuReportAccountsForEveryNsu()
    {
        // Builds one NF-e sequence with every kind of NSU, then checks the counts, the text and
        // the model built from the same accounts.
        Fixture f;
        FIXTURE_READY(f);
        QVERIFY_RESULT(f.addBranch(1, BRANCH_CNPJ, u"0A1B"_s));
        // NSUs 1..6: 1, 2 and 6 filed, 3 a recorded gap, 4 open with its error, 5 never listed.
        const QList<QPair<int, int>> rows = {{1, 1}, {2, 1}, {3, 2}, {4, 0}, {6, 1}};
        // CODIGO_NSU numbers the rows 1 to 5, apart from the NSU value. Only status 0 rows get a
        // MENSAGEM; the others store NULL.
        int code = 1;
        for (const auto &[nsu, status] : rows)
            QVERIFY_RESULT(f.db().exec(
                u"INSERT INTO TABNSU (CODIGO_NSU, NSU, CODIGOEMPRESA, CODIGOFILIAL, STATUSNSU, "
                u"WEBSERVICE, MENSAGEM) VALUES (?, ?, 1, 1, ?, 0, ?)"_s,
                {code++,
                 distribution::formatNsu(nsu),
                 status,
                 status == 0 ? QVariant(u"disco cheio"_s) : QVariant()}));
        QVERIFY(f.db().commit());

        // Routine-free report for company 1, branch 1.
        const Outcome outcome = jobs::nsuReport(*f.env, {1, 1});
        QCOMPARE(outcome.status, Status::Done);
        QCOMPARE(outcome.exitCode(), 0);
        const auto *details = outcome.detail<jobs::NsuReportDetails>();
        QVERIFY(details);
        // Two accounts, NF-e first and CT-e second. Worked numbers for NF-e: first 1, last 6,
        // filed 3 (NSUs 1, 2 and 6), gaps 2 (3 recorded with status 2, 5 absent), open 1 (NSU 4,
        // with its message as motivo).
        QCOMPARE(details->accounts.size(), 2);
        const distribution::NsuAccount &nfe = details->accounts.first();
        QCOMPARE(nfe.first, qint64(1));
        QCOMPARE(nfe.last, qint64(6));
        QCOMPARE(nfe.filed, qint64(3));
        QCOMPARE(nfe.gaps, qint64(2));
        QCOMPARE(nfe.open, qint64(1));
        QCOMPARE(nfe.openNsus.value(0).nsu, qint64(4));
        QCOMPARE(nfe.openNsus.value(0).motivo, u"disco cheio"_s);
        // No rows have WEBSERVICE 1, so the CT-e account starts at 0 and its text says that no NSU
        // is registered.
        QCOMPARE(details->accounts.last().first, qint64(0));
        const QString text = outcome.plainText();
        // The open NSU appears in the text padded as formatNsu writes it, 15 digits for NSU 4.
        QVERIFY2(text.contains(u"NSU 000000000000004 em aberto: disco cheio"_s), qPrintable(text));
        QVERIFY2(text.contains(u"CT-e: nenhum NSU registrado"_s), qPrintable(text));

        distribution::NsuReportModel model;
        model.setAccounts(details->accounts);
        // The model holds one row per account plus one row per open NSU under it: NF-e, NSU 4,
        // then CT-e. Row 1's Situacao column therefore shows NSU 4's error.
        QCOMPARE(model.rowCount(), 3); // NF-e, its open NSU, CT-e
        QCOMPARE(model.data(model.index(1, distribution::NsuReportModel::Situacao)).toString(),
                 u"disco cheio"_s);

        // A branch that does not exist fails the report rather than returning empty accounts.
        QCOMPARE(jobs::nsuReport(*f.env, {1, 9}).status, Status::Failed);
    }

    // What --status tells the office, per branch: the last run of each routine (not an older
    // one), the next allowed query, the NSUs only the retries will ask again (not those the next
    // query reaches by itself), the certificate's state, and what is running now.
    void officeStatusReportsEveryBranch()
    {
        // The store holds only serial 0A1B, expiring ten days after NOW, which is what triggers
        // the warning. Branch 2's FFFF is absent from the store, so its line says it was not
        // found.
        testsupport::FakeCertificateStore store;
        companies::CertificateInfo expiring
            = testsupport::FakeCertificateStore::make(u"LOJA:11222333000181"_s, u"0A1B"_s, false);
        expiring.dataValidadeVencimento = NOW.addDays(10);
        store.certificates << expiring;
        Fixture f(true, nullptr, &store);
        FIXTURE_READY(f);
        // A new office is told what is missing, not shown an empty report.
        auto empty = jobs::officeStatus(*f.env);
        QVERIFY_RESULT(empty);
        QCOMPARE(jobs::officeStatusLines(*empty),
                 QStringList{u"Nenhuma filial com CNPJ cadastrada: cadastre-as em \"Cadastro de "
                             u"Empresa\"."_s});

        // Branches 1 to 3 differ only in certificate: one held by the store, one the store lacks,
        // one with none. Branch 4 has no CNPJ and is left out, which is why branches.size() is 3.
        QVERIFY_RESULT(f.addBranch(1, BRANCH_CNPJ, u"0A1B"_s));
        QVERIFY_RESULT(f.addBranch(2, u"11222333000262"_s, u"FFFF"_s));
        QVERIFY_RESULT(f.addBranch(3, u"11222333000343"_s, QString()));
        QVERIFY_RESULT(f.db().exec(u"INSERT INTO TABFILIAL (CODIGOEMPRESA, CODIGO, NOME) VALUES "
                                   u"(1, 4, 'SEM CNPJ')"_s));
        // Agenda 1 runs routine 1 and agenda 2 runs routine 6, both at 10:00.
        for (const auto &[agenda, routine] : QList<QPair<int, int>>{{1, 1}, {2, 6}}) {
            QVERIFY_RESULT(f.db().exec(u"INSERT INTO TABAGENDAROTINA (CODIGO, CODIGO_ROTINA, HORA, "
                                       u"STATUS) VALUES (?, ?, ?, 1)"_s,
                                       {agenda, routine, QTime(10, 0)}));
        }
        // Each run is dated NOW plus its code in minutes, so run 11 is newer than run 10 for the
        // same routine and branch. The report must show run 11's "Finalizado Tarefa Concluida",
        // not run 10's older error. Run 13 is in status 0 with an empty message, which leaves a
        // trailing space after "Em Espera".
        const QList<std::tuple<int, int, int, int, QString>> runs = {
            {10, 1, 1, 3, u"Erro antigo"_s},
            {11, 1, 1, 2, u"Tarefa Concluida"_s},
            {12, 2, 1, 3, u"Certificado vencido"_s},
            {13, 1, 2, 0, QString()},
        };
        for (const auto &[code, agenda, filial, status, message] : runs) {
            QVERIFY_RESULT(f.db().exec(
                u"INSERT INTO TABLISTAROTINAAGENDADA (CODIGO, CODIGO_AGENDAROTINA, DATA, STATUS, "
                u"CODIGOEMPRESA, CODIGOFILIAL, MENSAGEM) VALUES (?, ?, ?, ?, 1, ?, ?)"_s,
                {code, agenda, NOW.addSecs(code * 60), status, filial, message}));
        }
        // Branch 1's NF-e block (service 0) ends an hour after NOW and is reported with its
        // reason. Its CT-e block (service 1) ended an hour before NOW, so CT-e shows "liberada".
        const QList<std::tuple<int, QDateTime, QString>> blocks = {
            {0, NOW.addSecs(3600), u"656 Consumo Indevido"_s},
            {1, NOW.addSecs(-3600), u"sem documentos"_s},
        };
        for (const auto &[service, next, reason] : blocks) {
            QVERIFY_RESULT(f.db().exec(u"INSERT INTO TABCONSULTADFEBLOQUEIO (CODIGOEMPRESA, "
                                       u"CODIGOFILIAL, WEBSERVICE, PROXIMACONSULTA, MOTIVO) "
                                       u"VALUES (1, 1, ?, ?, ?)"_s,
                                       {service, next, reason}));
        }
        // NF-e: 2 open below the filed 3; 4 open above it (the next query asks it anyway).
        // CT-e of branch 2: 7 and 8 open below the filed 9.
        const QList<std::tuple<int, int, int, int>> ledger = {
            {1, 0, 1, 1},
            {1, 0, 2, 0},
            {1, 0, 3, 1},
            {1, 0, 4, 0},
            {2, 1, 7, 0},
            {2, 1, 8, 0},
            {2, 1, 9, 1},
        };
        // CODIGO_NSU keeps counting across both branches so that every row gets its own code.
        int code = 1;
        for (const auto &[filial, service, nsu, status] : ledger) {
            QVERIFY_RESULT(
                f.db().exec(u"INSERT INTO TABNSU (CODIGO_NSU, NSU, CODIGOEMPRESA, "
                            u"CODIGOFILIAL, STATUSNSU, WEBSERVICE) VALUES (?, ?, 1, ?, "
                            u"?, ?)"_s,
                            {code++, distribution::formatNsu(nsu), filial, status, service}));
        }
        // Marks routine 1 of branch 2 as running now. Its start and expiry come from the real
        // clock rather than NOW, so the "Em execução" line is only checked by its prefix.
        QVERIFY_RESULT(
            f.db().exec(u"INSERT INTO TABEXECUCAOROTINA (CHAVE, INSTANCIA, TOKEN, "
                        u"CODIGOEXECUCAO, INICIO, EXPIRA) VALUES ('ROTINA 1 EMPRESA "
                        u"1 FILIAL 2', 'servidor:42', 'x', 13, ?, ?)"_s,
                        {QDateTime::currentDateTime(), QDateTime::currentDateTime().addSecs(300)}));
        QVERIFY_RESULT(f.db().commit());

        auto status = jobs::officeStatus(*f.env);
        QVERIFY_RESULT(status);
        QCOMPARE(status->branches.size(), 3);
        const QStringList lines = jobs::officeStatusLines(*status);
        // The NF-e next-query time for branch 1, written in the same format the report uses.
        const QString at = NOW.addSecs(3600).toString(u"dd/MM/yyyy hh:mm:ss"_s);
        // Worked NSU counts: on the NF-e side only NSU 2 lies below the highest filed NSU 3, so
        // the count is 1 and NSU 4 is left to the next query. On the CT-e side, 7 and 8 lie below
        // the filed 9, giving 2.
        const QStringList expected = {
            // The fixture's agenda has routines 1 and 6 with "Consulta e Download Automáticos" off.
            scheduler::heldBackMessage(2),
            u"Filial 1-1 LOJA 1 (CNPJ 11222333000181)"_s,
            u"  Rotina 1 %1: %2 2 - Finalizado Tarefa Concluida"_s
                .arg(scheduler::rotinasPadrao().at(0).descricao,
                     NOW.addSecs(11 * 60).toString(u"dd/MM/yyyy hh:mm:ss"_s)),
            u"  Rotina 6 %1: %2 3 - Erro Certificado vencido"_s
                .arg(scheduler::rotinasPadrao().at(5).descricao,
                     NOW.addSecs(12 * 60).toString(u"dd/MM/yyyy hh:mm:ss"_s)),
            u"  Próxima consulta NF-e: %1 (656 Consumo Indevido)"_s.arg(at),
            u"  Próxima consulta CT-e: liberada"_s,
            u"  NSUs em aberto NF-e: 1 (o primeiro: 000000000000002)"_s,
            u"  Certificado 0A1B: válido até %1 (ATENÇÃO: vence em 10 dia(s))"_s.arg(
                NOW.addDays(10).toString(u"dd/MM/yyyy hh:mm:ss"_s)),
            u"Filial 1-2 LOJA 2 (CNPJ 11222333000262)"_s,
            u"  Rotina 1 %1: %2 0 - Em Espera "_s.arg(scheduler::rotinasPadrao().at(0).descricao,
                                                      NOW.addSecs(13 * 60).toString(
                                                          u"dd/MM/yyyy hh:mm:ss"_s)),
            u"  NSUs em aberto CT-e: 2 (o primeiro: 000000000000007)"_s,
            u"  Certificado FFFF: não encontrado no repositório"_s,
            u"Filial 1-3 LOJA 3 (CNPJ 11222333000343)"_s,
            u"  Certificado: não configurado"_s,
            u"Em execução:"_s,
        };
        // The whole list is compared except its last line, whose time comes from the real clock.
        // The size check proves exactly one such line follows.
        QCOMPARE(lines.mid(0, expected.size()), expected);
        QCOMPARE(lines.size(), expected.size() + 1);
        QVERIFY2(lines.last().startsWith(u"  ROTINA 1 EMPRESA 1 FILIAL 2: servidor:42 desde "_s),
                 qPrintable(lines.last()));
    }

    // A count setting of the query that is not a number (or is out of range) is refused before
    // anything is sent, never read as 0.
    void querySettingThatIsNotANumberIsRefused_data()
    {
        // Each row gives the setting, the text stored in it, and the name the refusal must quote.
        // "0" and "-1" are numbers but lie outside the accepted range.
        QTest::addColumn<config::Key>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("name");
        QTest::newRow("interval") << config::Key::IntervaloConsultaDFe << u"uma hora"_s
                                  << u"IntervaloConsultaSegundos"_s;
        QTest::newRow("run bound")
            << config::Key::ConsultasPorExecucao << u"2 mil"_s << u"ConsultasPorExecucao"_s;
        QTest::newRow("run bound of none")
            << config::Key::ConsultasPorExecucao << u"0"_s << u"ConsultasPorExecucao"_s;
        QTest::newRow("open-NSU budget")
            << config::Key::ReconsultasNSUPorExecucao << u"dez"_s << u"ReconsultasNSUPorExecucao"_s;
        QTest::newRow("negative open-NSU budget")
            << config::Key::ReconsultasNSUPorExecucao << u"-1"_s << u"ReconsultasNSUPorExecucao"_s;
    }
    void querySettingThatIsNotANumberIsRefused()
    {
        QFETCH(config::Key, key);
        QFETCH(QString, value);
        QFETCH(QString, name);
        Fixture f;
        FIXTURE_READY(f);
        auto transport = std::make_shared<testsupport::FakeTransport>();
        f.env->setTransport(transport);
        QVERIFY_RESULT(f.addBranch(1, BRANCH_CNPJ, u"0A1B"_s));
        // The stored text reaches the query unchanged. The message must quote it as name =
        // "value", for example ConsultasPorExecucao = "2 mil".
        QVERIFY_RESULT(f.settings->setText(key, value));
        const Outcome outcome = jobs::queryDistribution(*f.env, {1, 1}, distribution::Service::NFe);
        QCOMPARE(outcome.status, Status::Failed);
        QVERIFY2(outcome.message.contains(name + u" = \""_s + value + u'"'),
                 qPrintable(outcome.message));
        // The refusal comes before any request.
        QVERIFY(transport->requests.isEmpty());
    }

    // Asking within the authority's interval: the routine skips, reports when the next query is
    // allowed and any open NSUs, and finishes its run.
    void earlyQueryIsSkipped()
    {
        Fixture f;
        FIXTURE_READY(f);
        auto transport = std::make_shared<testsupport::FakeTransport>();
        f.env->setTransport(transport);
        QVERIFY_RESULT(f.addBranch(1, BRANCH_CNPJ, u"0A1B"_s));
        QVERIFY_RESULT(f.addRun(44));
        // Twenty minutes after NOW. Because the fixture's clock stands at NOW, routine 1 falls
        // inside the interval.
        const QDateTime allowed = NOW.addSecs(1200);
        // Records the next allowed NF-e query for company 1, branch 1, together with the reason
        // text. This is what the routine finds and obeys.
        QVERIFY_RESULT(distribution::registrarProximaConsulta(f.db(),
                                                              1,
                                                              1,
                                                              distribution::Service::NFe,
                                                              allowed,
                                                              u"Nenhum documento localizado"_s,
                                                              137));
        // NSU 1 failed to file in the last run, below the filed 2: the skipped run still says so.
        for (const auto &[nsu, status] : QList<QPair<int, int>>{{1, 0}, {2, 1}}) {
            // Here CODIGO_NSU equals the NSU itself: NSU 1 is open and NSU 2 filed, both NF-e
            // (WEBSERVICE 0).
            QVERIFY_RESULT(f.db().exec(u"INSERT INTO TABNSU (CODIGO_NSU, NSU, CODIGOEMPRESA, "
                                       u"CODIGOFILIAL, STATUSNSU, WEBSERVICE) VALUES (?, ?, 1, 1, "
                                       u"?, 0)"_s,
                                       {nsu, distribution::formatNsu(nsu), status}));
        }
        QVERIFY_RESULT(f.db().commit());

        // Skipped with exit code 0, nextQuery equal to the registered time, and no requests. Run
        // 44 is Finalizado with a message about the wait that also counts the one open NF-e NSU.
        const Outcome outcome = jobs::runRoutine(*f.env, 1, {1, 1}, 44);
        QCOMPARE(outcome.status, Status::Skipped);
        QCOMPARE(outcome.exitCode(), 0);
        QCOMPARE(outcome.nextQuery, allowed);
        QVERIFY(transport->requests.isEmpty());
        const auto run = f.run(44);
        QCOMPARE(run.first, int(scheduler::Finalizado));
        QVERIFY2(run.second.startsWith(u"A SEFAZ só permite uma nova consulta"_s)
                     && run.second.contains(u"1 NSU(s) de NF-e em aberto"_s),
                 qPrintable(run.second));
        QVERIFY(f.log.text().contains(u"Consulta não realizada"_s));

        // The CT-e sequence has an interval of its own: it is asked for, and stops here at the
        // certificate, which the store does not hold.
        const Outcome cte = jobs::queryDistribution(*f.env, {1, 1}, distribution::Service::CTe);
        // The failure names serial 0A1B because the default fixture's certificate store does not
        // hold it, and the transport still stays empty.
        QCOMPARE(cte.status, Status::Failed);
        QVERIFY2(cte.message.contains(u"0A1B"_s), qPrintable(cte.message));
        QVERIFY(transport->requests.isEmpty());
    }

    // The job takes its client from the environment (through the transport a test puts there),
    // files what the authority holds, finishes its run and says when to ask again.
    void queryThroughTheEnvironmentsClients()
    {
        // The scenario generates eight NF-e documents and no CT-e for the branch's CNPJ. The fake
        // environment then serves them from the temporary folder.
        QTemporaryDir dir;
        fakesefaz::Scenario scenario;
        fakesefaz::GenerateOptions generate;
        generate.cnpj = BRANCH_CNPJ;
        generate.count = 8;
        generate.cteCount = 0;
        scenario.generate(generate);
        auto fake = testsupport::FakeSefazEnvironment::start(dir.path(), BRANCH_CNPJ, scenario);
        QVERIFY_RESULT(fake);
        // Using the fake environment's settings and store lets the branch's certificate serial
        // resolve and points the client at the fake server.
        Fixture f(true, &(*fake)->settings(), &(*fake)->certificates());
        FIXTURE_READY(f);
        auto transport = std::make_shared<testsupport::FakeTransport>();
        // The FakeTransport records each request and forwards it over curl, so the query is both
        // answered and observable.
        transport->passThrough = std::make_shared<sefaz::CurlTransport>();
        f.env->setTransport(transport);
        QList<int> waits;
        // Collects every pause the job asks for. The empty list after the run shows the whole
        // query needed no waits.
        f.env->setWait([&waits](int ms) { waits << ms; });
        QVERIFY_RESULT(f.addBranch(1, BRANCH_CNPJ, (*fake)->certificateSerial()));
        QVERIFY_RESULT(f.addRun(45));

        // All eight documents are filed with none failed, the end of the sequence is reached, and
        // the next query is due one hour after NOW. Run 45 is Finalizado with "Tarefa Concluida".
        const Outcome outcome = jobs::runRoutine(*f.env, 1, {1, 1}, 45);
        QVERIFY2(outcome.ok(), qPrintable(outcome.message));
        QCOMPARE(outcome.status, Status::Done);
        QCOMPARE(outcome.processed, 8);
        QCOMPARE(outcome.failed, 0);
        QCOMPARE(outcome.message, u"Consulta Concluída."_s);
        QCOMPARE(outcome.notice, jobs::Notice::None);
        const auto *details = outcome.detail<jobs::DistributionDetails>();
        QVERIFY(details && details->reachedEnd);
        QCOMPARE(outcome.nextQuery, NOW.addSecs(3600));
        QVERIFY(!transport->requests.isEmpty());
        QVERIFY(waits.isEmpty());
        QCOMPARE(f.run(45), qMakePair(int(scheduler::Finalizado), u"Tarefa Concluida"_s));
        QVERIFY(f.log.text().contains(u"Documentos processados: 8; não arquivados: 0"_s));

        // Querying again at once hits the interval just recorded: Skipped, the same next-query
        // time, and no new request beyond the count taken here.
        const qsizetype sent = transport->requests.size();
        const Outcome again = jobs::queryDistribution(*f.env, {1, 1}, distribution::Service::NFe);
        QCOMPARE(again.status, Status::Skipped);
        QCOMPARE(again.nextQuery, NOW.addSecs(3600));
        QCOMPARE(transport->requests.size(), sent);
    }

    // A branch whose certificate has expired: its run fails with the date, before any request
    // (the authority's servers would refuse the handshake with a TLS error).
    void expiredCertificateFailsItsRun()
    {
        QTemporaryDir dir;
        fakesefaz::Scenario scenario;
        auto fake = testsupport::FakeSefazEnvironment::start(dir.path(), BRANCH_CNPJ, scenario);
        QVERIFY_RESULT(fake);
        // The same store, two years on.
        testsupport::FakeClock later(QDateTime::currentDateTime().addYears(2));
        companies::FolderCertificateStore expired((*fake)->settings().text(
                                                      config::Key::PastaCertificados),
                                                  later);
        Fixture f(true, &(*fake)->settings(), &expired);
        FIXTURE_READY(f);
        auto transport = std::make_shared<testsupport::FakeTransport>();
        f.env->setTransport(transport);
        QVERIFY_RESULT(f.addBranch(1, BRANCH_CNPJ, (*fake)->certificateSerial()));
        QVERIFY_RESULT(f.addRun(46));

        // Both the outcome and run 46, marked Erro, carry the "venceu em" date, and the transport
        // records no request.
        const Outcome outcome = jobs::runRoutine(*f.env, 1, {1, 1}, 46);
        QCOMPARE(outcome.status, Status::Failed);
        QVERIFY2(outcome.message.contains(u"venceu em"_s), qPrintable(outcome.message));
        QVERIFY(transport->requests.isEmpty());
        QCOMPARE(f.run(46).first, int(scheduler::Erro));
        QVERIFY2(f.run(46).second.contains(u"venceu em"_s), qPrintable(f.run(46).second));
    }

    // The run bound of Config.ini reaches the query: the run stops after that many requests and
    // says so; the next one goes on from there.
    void runBoundComesFromTheSettings()
    {
        QTemporaryDir dir;
        fakesefaz::Scenario scenario;
        // With two documents per answer and eight documents in all, each request files two.
        scenario.batchSize = 2;
        fakesefaz::GenerateOptions generate;
        generate.cnpj = BRANCH_CNPJ;
        generate.count = 8;
        generate.cteCount = 0;
        scenario.generate(generate);
        auto fake = testsupport::FakeSefazEnvironment::start(dir.path(), BRANCH_CNPJ, scenario);
        QVERIFY_RESULT(fake);
        Fixture f(true, &(*fake)->settings(), &(*fake)->certificates());
        FIXTURE_READY(f);
        auto transport = std::make_shared<testsupport::FakeTransport>();
        transport->passThrough = std::make_shared<sefaz::CurlTransport>();
        f.env->setTransport(transport);
        // A no-op wait, so any pause between requests costs no time.
        f.env->setWait([](int) {});
        QVERIFY_RESULT(f.addBranch(1, BRANCH_CNPJ, (*fake)->certificateSerial()));
        // The surrounding spaces are accepted, unlike the texts refused above. The bound becomes 2
        // requests, and 2 requests times 2 documents gives the 4 processed below.
        QVERIFY_RESULT((*fake)->settings().setText(config::Key::ConsultasPorExecucao, u" 2 "_s));

        const Outcome outcome = jobs::queryDistribution(*f.env, {1, 1}, distribution::Service::NFe);
        QCOMPARE(outcome.processed, 4);
        QVERIFY2(outcome.message.contains(u"Consulta interrompida após 2 pedidos"_s),
                 qPrintable(outcome.message));
        // Exactly the bounded number of requests reached the transport.
        QCOMPARE(transport->requests.size(), 2);
    }

    // "/AUT": every establishment in order, one failure never stopping the rest.
    void automaticRunServesEveryEstablishment()
    {
        Fixture f;
        FIXTURE_READY(f);
        const auto ok = [](jobs::JobEnvironment &,
                           const companies::Branch &,
                           const common::Progress &) { return Outcome::done(u"ok"_s); };
        QCOMPARE(jobs::automaticExitCode(jobs::runAutomatic(*f.env, {}, ok)),
                 int(jobs::ExitOk)); // none

        // The branches carry no serial of their own. Each establishment row gives its certificate
        // key, while CNPJ and UF come from TABFILIAL.
        QVERIFY_RESULT(f.addBranch(1, BRANCH_CNPJ, QString()));
        QVERIFY_RESULT(f.addBranch(2, u"11222333000262"_s, QString()));
        QVERIFY(f.db().exec(u"INSERT INTO TABESTABELECIMENTOREADXML (IDMASTER, CODIGOEMPRESA, "
                            "CODIGOFILIAL, CHAVECERTIFICADO) VALUES (?, ?, ?, ?)"_s,
                            {u"A1"_s, 1, 1, u"0A1B"_s}));
        QVERIFY(f.db().exec(u"INSERT INTO TABESTABELECIMENTOREADXML (IDMASTER, CODIGOEMPRESA, "
                            "CODIGOFILIAL, CHAVECERTIFICADO) VALUES (?, ?, ?, ?)"_s,
                            {u"A2"_s, 1, 2, u"0C2D"_s}));
        QVERIFY_RESULT(f.db().commit());

        // Worked result for the second entry: key {1, 2}, serial 0C2D from the establishment row,
        // and CNPJ ...262 and UF SP from its branch.
        auto list = jobs::listarEstabelecimentos(f.db());
        QVERIFY_RESULT(list);
        QCOMPARE(list->size(), 2);
        QCOMPARE(list->at(1).key(), (companies::FilialKey{1, 2}));
        QCOMPARE(list->at(1).serial, u"0C2D"_s);
        QCOMPARE(list->at(1).cnpj, u"11222333000262"_s);
        QCOMPARE(list->at(1).uf, u"SP"_s);

        QStringList served;
        // Records each serial it is called with and fails only branch 1.
        const auto firstFails =
            [&](jobs::JobEnvironment &, const companies::Branch &e, const common::Progress &) {
                served.append(e.serial);
                return e.filial == 1 ? Outcome::failure(u"certificado vencido"_s)
                                     : Outcome::done(u"ok"_s);
            };
        // Both establishments are served in order despite the first failure. The run counts 2
        // processed and 1 failed, exits with ExitFailed, and logs the failure text.
        const Outcome mixed = jobs::runAutomatic(*f.env, {}, firstFails);
        QCOMPARE(jobs::automaticExitCode(mixed), int(jobs::ExitFailed));
        QCOMPARE(served, (QStringList{u"0A1B"_s, u"0C2D"_s})); // one failure does not stop the rest
        QCOMPARE(mixed.processed, 2);
        QCOMPARE(mixed.failed, 1);
        QVERIFY(f.log.text().contains(u"certificado vencido"_s));
        // A later run with all jobs succeeding returns ExitOk, so the earlier failure leaves
        // nothing behind that changes the next run.
        QCOMPARE(jobs::automaticExitCode(jobs::runAutomatic(*f.env, {}, ok)), int(jobs::ExitOk));
        // The real establishment job, with certificates this base does not hold: each establishment
        // fails on its own and the run says so.
        const Outcome real = jobs::runAutomatic(*f.env);
        QCOMPARE(jobs::automaticExitCode(real), int(jobs::ExitFailed));
        QCOMPARE(real.failed, 2);
    }
};

// Runs the tests without a GUI application. The moc include below is needed because a Q_OBJECT
// class is declared in this .cpp file.
QTEST_GUILESS_MAIN(tst_Jobs)
#include "tst_jobs.moc"
