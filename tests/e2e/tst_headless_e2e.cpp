// The command line of the real program: help, certificate import, refusals and the interval
// between queries.

#include "fakesefaz.h"
#include "support/e2ehome.h"
#include "support/testdatabase.h"
#include "support/testutil.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace Qt::StringLiterals;
using testsupport::E2eHome;

namespace {

// Branch CNPJ used for issued certificates and prepared homes.
const QString BRANCH = u"11222333000181"_s;

// Result of one program run: its exit code and its stdout and stderr together.
struct Output
{
    int exitCode = -1;
    QString text;
};

// Runs the program once with args, waits up to 120 s, then reads everything it printed.
Output runQuillon(const QStringList &args, const QByteArray &password = {})
{
    QProcess process;
    // Merged channels put error messages into the same text the tests search.
    process.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The default argument is a null QByteArray, so the password variable is set only when a
    // caller passes one; otherwise the inherited environment is left as it is.
    if (!password.isNull())
        env.insert(u"QUILLON_SENHA_CERTIFICADO"_s, QString::fromUtf8(password));
    process.setProcessEnvironment(env);
    process.start(testsupport::binPath(u"quillon"_s), args);
    process.waitForFinished(120000);
    return {process.exitCode(), QString::fromUtf8(process.readAll())};
}

} // namespace

// Each test drives the real program's command line as a child process and checks its exit code and
// printed text; exit 2 marks refusals before anything runs and 1 a run that fails.
class tst_HeadlessE2e final : public QObject
{
    Q_OBJECT

    QTemporaryDir m_pki;

private Q_SLOTS:
    void helpAndRefusals()
    {
        const Output help = runQuillon({u"--help"_s});
        QCOMPARE(help.exitCode, 0);
        QVERIFY(help.text.contains(u"1 - Consultar Documentos"_s));
        QVERIFY(help.text.contains(u"8 - Consultar CTe"_s));
        // Every routine of the catalogue runs headless.
        QVERIFY(help.text.contains(u"6 - Manifesto de Ciência\n"_s));
        QVERIFY(help.text.contains(u"3 - Upload de Documentos\n"_s));
        QVERIFY(!help.text.contains(u"ainda não disponível"_s));
        QVERIFY(help.text.contains(u"--validar-arquivos [--empresa E --filial F]"_s));

        QTemporaryDir home;
        // --rotina without --empresa is refused with exit 2, naming the missing option.
        const Output missing = runQuillon({u"--home"_s, home.path(), u"--rotina"_s, u"1"_s});
        QCOMPARE(missing.exitCode, 2);
        QVERIFY(missing.text.contains(u"--empresa"_s));
        const Output other = runQuillon({u"--home"_s,
                                         home.path(),
                                         u"--rotina"_s,
                                         u"3"_s,
                                         u"--empresa"_s,
                                         u"1"_s,
                                         u"--filial"_s,
                                         u"1"_s});
        // The sibling upload program is not there: said, and the run fails.
        QCOMPARE(other.exitCode, 1);
        QVERIFY2(other.text.contains(u"Arquivo não Encontrado: "_s), qPrintable(other.text));
        // An audit without --empresa is refused the same way.
        const Output audit = runQuillon({u"--home"_s, home.path(), u"--auditoria"_s});
        QCOMPARE(audit.exitCode, 2);
        QVERIFY2(audit.text.contains(u"--empresa"_s), qPrintable(audit.text));
        // Refused before anything runs: a mistyped option (it would open the window where a
        // script expected a routine) and an audit file of a kind that cannot be written.
        const Output typo = runQuillon(
            {u"--home"_s, home.path(), u"--rotine"_s, u"1"_s, u"--empresa"_s, u"1"_s});
        // An unknown option is refused with exit 2 and its name echoed.
        QCOMPARE(typo.exitCode, 2);
        QVERIFY2(typo.text.contains(u"Opção desconhecida: --rotine"_s), qPrintable(typo.text));
        // An option given last with no value is refused rather than read as empty.
        const Output noValue = runQuillon({u"--home"_s, home.path(), u"--rotina"_s});
        QCOMPARE(noValue.exitCode, 2);
        QVERIFY2(noValue.text.contains(u"Falta o valor da opção --rotina"_s),
                 qPrintable(noValue.text));
        // Every audit option is valid except the .csv output, which is refused with exit 2 and the
        // list of accepted extensions.
        const Output csv = runQuillon({u"--home"_s,
                                       home.path(),
                                       u"--auditoria"_s,
                                       u"--empresa"_s,
                                       u"1"_s,
                                       u"--filial"_s,
                                       u"1"_s,
                                       u"--de"_s,
                                       u"2026-01-01"_s,
                                       u"--ate"_s,
                                       u"2026-01-31"_s,
                                       u"--saida"_s,
                                       home.filePath(u"auditoria.csv"_s)});
        QCOMPARE(csv.exitCode, 2);
        QVERIFY2(csv.text.contains(u".xlsx, .xml, .txt ou .html"_s), qPrintable(csv.text));
    }

    // The window without a display, on an installation that is not a service: how to start
    // instead, and nothing made in the base folder.
    void windowWithoutDisplaySaysHowToStart()
    {
        // Temporary home that must stay empty after the refusal.
        QTemporaryDir home;
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Removing the display variables and the platform override leaves Qt no screen to open, so
        // the program must refuse with exit 2 instead of starting the window.
        for (const QString &name : {u"DISPLAY"_s, u"WAYLAND_DISPLAY"_s, u"QT_QPA_PLATFORM"_s})
            env.remove(name);
        process.setProcessEnvironment(env);
        process.start(testsupport::binPath(u"quillon"_s), {u"--home"_s, home.path()});
        QVERIFY(process.waitForFinished(60000));
        const QString text = QString::fromUtf8(process.readAll());
        QCOMPARE(process.exitCode(), 2);
        QVERIFY2(text.contains(u"Nenhuma tela disponível"_s), qPrintable(text));
        QVERIFY(QDir(home.path()).isEmpty());
    }

    void importsACertificateOnlyWithItsPassword()
    {
        // Test PKI in the class's temporary folder, shared by the tests of this class.
        auto pki = fakesefaz::TestPki::open(m_pki.path());
        QVERIFY_RESULT(pki);
        fakesefaz::BranchCertificateOptions legacy;
        // Certificate issued as a legacy PKCS#12 file, so the import has to read that format.
        legacy.legacyPkcs12 = true;
        legacy.fileName = u"legado.pfx"_s;
        auto certificate = pki->issueBranchCertificate(BRANCH, legacy);
        QVERIFY_RESULT(certificate);
        QTemporaryDir home;

        // Wrong password through the environment: exit 1, a clear message, and the real password
        // never echoed.
        const Output wrong = runQuillon({u"--home"_s,
                                         home.path(),
                                         u"--importar-certificado"_s,
                                         certificate->pfxPath},
                                        "errada");
        QCOMPARE(wrong.exitCode, 1);
        QVERIFY2(wrong.text.contains(u"Senha do certificado incorreta."_s), qPrintable(wrong.text));
        QVERIFY(!wrong.text.contains(certificate->password));

        // Right password: exit 0 and the certificate's serial printed, still without the password.
        const Output right = runQuillon({u"--home"_s,
                                         home.path(),
                                         u"--importar-certificado"_s,
                                         certificate->pfxPath},
                                        certificate->password.toUtf8());
        QCOMPARE(right.exitCode, 0);
        QVERIFY2(right.text.contains(certificate->serial), qPrintable(right.text));
        QVERIFY(!right.text.contains(certificate->password));

        // Typed at the prompt; and a stop while the prompt waits ends the command at once.
        for (const bool stop : {false, true}) {
            QTemporaryDir other;
            QProcess process;
            process.setProcessChannelMode(QProcess::MergedChannels);
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            // Without the variable the program has to ask for the password at a prompt.
            env.remove(u"QUILLON_SENHA_CERTIFICADO"_s);
            process.setProcessEnvironment(env);
            process.start(testsupport::binPath(u"quillon"_s),
                          {u"--home"_s,
                           other.path(),
                           u"--importar-certificado"_s,
                           certificate->pfxPath});
            QVERIFY(process.waitForStarted());
            QByteArray output;
            // Output is accumulated across polls because readAll drains the buffer and the prompt
            // may arrive split across reads.
            QTRY_VERIFY_WITH_TIMEOUT((output += process.readAll()).contains("Senha do certificado"),
                                     60000);
            if (stop)
                QCOMPARE(::kill(pid_t(process.processId()), SIGTERM), 0);
            else
                QVERIFY(process.write(certificate->password.toUtf8() + "\n") > 0
                        && process.waitForBytesWritten(10000));
            // Output is read again after the wait, so a failure message shows everything the
            // program printed.
            const bool finished = process.waitForFinished(20000);
            output += process.readAll();
            QVERIFY2(finished, output.constData());
            QCOMPARE(process.exitCode(), stop ? 143 : 0);
            QVERIFY2(output.contains(stop ? "interrompida pelo sinal SIGTERM"
                                          : certificate->serial.toUtf8()),
                     output.constData());
        }
    }

    void earlyQueryIsNotSentAndNotAFailure()
    {
        fakesefaz::Scenario scenario;
        // The fake and the home's setting both use a one-hour interval, so the second run falls
        // inside it.
        scenario.windowSeconds = 3600;
        fakesefaz::GenerateOptions generate;
        generate.cnpj = BRANCH;
        generate.count = 60;
        generate.cteCount = 0;
        scenario.generate(generate);
        auto fake = fakesefaz::FakeSefaz::start(m_pki.path(), scenario);
        QVERIFY_RESULT(fake);
        E2eHome home;
        if (!home.skipReason().isEmpty())
            QSKIP(qPrintable(home.skipReason()));
        // The extra setting given to prepare sets the interval between queries for this home.
        QVERIFY_RESULT(
            home.prepare(**fake, BRANCH, {{u"WebServices/IntervaloConsultaSegundos"_s, u"3600"_s}}));
        const auto first = home.run(home.routineArgs(1));
        QVERIFY2(first.finished && first.exitCode == 0, qPrintable(first.output));
        // Request count after the first run, the baseline the second run must leave unchanged.
        const qsizetype asked = (*fake)->authority().log().entries(u"NFeDistribuicaoDFe"_s).size();

        // Within the hour the authority would answer 656 and block the CNPJ again: not sent.
        const auto second = home.run(home.routineArgs(1));
        QVERIFY2(second.finished && second.exitCode == 0, qPrintable(second.output));
        // The skipped query is reported while the run still exits 0.
        QVERIFY2(second.output.contains(u"Consulta não realizada"_s), qPrintable(second.output));
        QCOMPARE((*fake)->authority().log().entries(u"NFeDistribuicaoDFe"_s).size(), asked);
    }

    // One item refused twice by the authority (in the run and in its own retry) stays open and is
    // reported; the next run asks it by itself even while the sequence waits out its interval,
    // files it, and the NSU report then shows nothing open.
    void openNsuIsFiledByTheNextRun()
    {
        fakesefaz::Scenario scenario;
        scenario.windowSeconds = 3600;
        fakesefaz::GenerateOptions generate;
        generate.cnpj = BRANCH;
        generate.count = 60;
        generate.cteCount = 0;
        scenario.generate(generate);
        fakesefaz::Fault fault;
        // NSU 30's document is poisoned twice, once in the run and once in its own retry, so it
        // stays open after the first run.
        fault.kind = fakesefaz::Fault::Kind::PoisonDocZip;
        fault.service = u"NFeDistribuicaoDFe"_s;
        fault.nsu = 30;
        fault.times = 2;
        scenario.faults.append(fault);
        auto fake = fakesefaz::FakeSefaz::start(m_pki.path(), scenario);
        QVERIFY_RESULT(fake);
        E2eHome home;
        if (!home.skipReason().isEmpty())
            QSKIP(qPrintable(home.skipReason()));
        QVERIFY_RESULT(
            home.prepare(**fake, BRANCH, {{u"WebServices/IntervaloConsultaSegundos"_s, u"3600"_s}}));
        const QStringList report = {u"--nsu-report"_s,
                                    u"--empresa"_s,
                                    QString::number(home.empresa()),
                                    u"--filial"_s,
                                    QString::number(home.filial())};

        const auto first = home.run(home.routineArgs(1));
        // The first run exits 1 and names the open NSU in padded form.
        QVERIFY2(first.finished && first.exitCode == 1, qPrintable(first.output));
        QVERIFY2(first.output.contains(u"NSU 000000000000030 em aberto"_s),
                 qPrintable(first.output));
        // The NSU report exits 0, counts one open item and lists it.
        const auto open = home.run(report);
        QVERIFY2(open.finished && open.exitCode == 0, qPrintable(open.output));
        QVERIFY2(open.output.contains(u"1 em aberto"_s), qPrintable(open.output));
        QVERIFY2(open.output.contains(u"NSU 000000000000030 em aberto:"_s), qPrintable(open.output));

        // The second run files NSU 30 and exits 0 even though the one-hour interval has not
        // passed.
        const auto second = home.run(home.routineArgs(1));
        QVERIFY2(second.finished && second.exitCode == 0, qPrintable(second.output));
        const auto closed = home.run(report);
        QVERIFY2(closed.finished && closed.exitCode == 0, qPrintable(closed.output));
        // The report must then show all 60 filed, none as gaps and none open.
        QVERIFY2(closed.output.contains(u"NF-e: NSU 000000000000001 a 000000000000060: 60 "
                                        u"arquivado(s), 0 lacuna(s) da SEFAZ, 0 em aberto."_s),
                 qPrintable(closed.output));
    }

    void branchWithoutCertificateIsAClearFailure()
    {
        // Empty scenario: the run must fail before any documents are needed.
        auto fake = fakesefaz::FakeSefaz::start(m_pki.path(), {});
        QVERIFY_RESULT(fake);
        E2eHome home;
        if (!home.skipReason().isEmpty())
            QSKIP(qPrintable(home.skipReason()));
        QVERIFY_RESULT(home.prepare(**fake, BRANCH));
        // Sets the certificate serial on every TABFILIAL row, as there is no WHERE, and commits so
        // the separately started program reads the change.
        QVERIFY_RESULT(
            home.db().exec(u"UPDATE TABFILIAL SET NFE_SERIAL_CERTIFICADO = ?"_s, {u"DEADBEEF"_s}));
        QVERIFY_RESULT(home.db().commit());
        const auto run = home.run(home.routineArgs(1));
        // Exit 1 naming the serial, and no distribution request sent.
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.output.contains(u"DEADBEEF"_s), qPrintable(run.output));
        QCOMPARE((*fake)->authority().log().entries(u"NFeDistribuicaoDFe"_s).size(), 0);
    }
};

// Runs the tests with a core application only, no GUI.
QTEST_GUILESS_MAIN(tst_HeadlessE2e)
#include "tst_headless_e2e.moc"
