/*
 * Qt Test suite for the long-running page commands of the main window, run against a test
 * database. The Fixture seeds one company and one branch, builds the window, and routes every file
 * dialog and viewer request to lambdas that record titles, filters and paths and answer with
 * nextFile. It then selects the branch in the company box. runCommand clicks a command and waits
 * for the TaskRunner to report the job finished. Tests then check database rows, grid models,
 * footer labels and recorded messages. The FIXTURE_OPEN macro skips a test when the database is
 * unavailable and fails it on a setup error.
 */
#include "audit/auditexport.h"
#include "audit/auditmodel.h"
#include "config/settings.h"
#include "distribution/keylistmodel.h"
#include "distribution/nsuledger.h"
#include "gui/auditoriapage.h"
#include "gui/commandboard.h"
#include "gui/mainwindow.h"
#include "gui/radiogroup.h"
#include "gui/taskrunner.h"
#include "support/dfefixtures.h"
#include "support/fakecertificatestore.h"
#include "support/recordingmessages.h"
#include "support/testdatabase.h"
#include "support/testlogger.h"
#include "support/testutil.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using distribution::KeyListModel;

namespace {

// The seeded branch's CNPJ, stored in TABFILIAL.
const QString BRANCH_CNPJ = u"11222333000181"_s;
// The supplier CNPJ, embedded in every key and used as the issuer in seeded rows.
const QString SUPPLIER = u"04252011000110"_s;

// Keys from this helper differ only in the document number, so each test row gets its own key.
QString key(int number)
{
    return testsupport::accessKey(u"35"_s, u"2403"_s, SUPPLIER, u"55"_s, number);
}

// The window over a test database with one branch, its file dialogs answered by the test.
struct Fixture
{
    // Declaration order sets teardown order: the window and environment are destroyed before the
    // database, settings, log and directory they use.
    QTemporaryDir base;
    testsupport::TestDatabase tdb;
    std::unique_ptr<testsupport::FileLog> log;
    std::unique_ptr<config::Settings> settings;
    testsupport::RecordingMessages messages;
    testsupport::FakeCertificateStore store;
    std::unique_ptr<jobs::JobEnvironment> env;
    std::unique_ptr<gui::F_Principal> window;
    QString nextFile;    // what the open and save dialogs answer
    QStringList dialogs; // their titles, in order
    QStringList filters; // and their file filters
    QStringList opened;  // documents handed to the system viewer

    // True only when the test database neither failed nor asked to be skipped.
    bool ready() const { return tdb.error().isEmpty() && tdb.skipReason().isEmpty(); }

    // Order matters: settings and the XML folder first, then seeded rows committed, then the
    // environment and window, and only then the dialog hooks and the branch choice.
    Result<> open()
    {
        log = std::make_unique<testsupport::FileLog>(base.path());
        settings = std::make_unique<config::Settings>(base.filePath(u"Config.ini"_s), base.path());
        (void) settings->load();
        // Creates the XML folder named by settings so that commands writing there find it present.
        QDir().mkpath(settings->pastaXml());
        db::Database &db = tdb.db();
        // Each seed statement runs with its own parameter list; the branch row takes the CNPJ as a
        // bound value.
        for (const auto &[sql, params] :
             {std::pair{u"INSERT INTO TABEMPRESAS (CODIGO, NOME) VALUES (1, 'MATRIZ')"_s,
                        QVariantList{}},
              std::pair{u"INSERT INTO TABFILIAL (CODIGOEMPRESA, CODIGO, NOME, CNPJ, UF, "
                        u"NFE_SERIAL_CERTIFICADO, STATUSEMPRESADOWNLOADXML) VALUES (1, 1, "
                        u"'LOJA CENTRO', ?, 'SP', 'ABC123', 1)"_s,
                        QVariantList{BRANCH_CNPJ}}}) {
            // The first failing insert ends setup with its error; later inserts are not run.
            if (auto ok = db.exec(sql, params); !ok)
                return fail(ok.error());
        }
        // The seeded rows are committed before the window is built, so the company box can list
        // "LOJA CENTRO".
        if (auto ok = db.commit(); !ok)
            return ok;
        env = std::make_unique<jobs::JobEnvironment>(
            jobs::JobEnvironment::Parts{.settings = settings.get(),
                                        .database = &db,
                                        .log = &log->logger,
                                        .flags = config::StartupFlags::take(*settings),
                                        .programFileName = u"quillon"_s,
                                        .certificates = &store});
        window = std::make_unique<gui::F_Principal>(
            gui::F_Principal::Context{.environment = env.get(), .messages = &messages});
        window->FormCreate();
        // One recorder serves both open and save dialogs: it logs the title and filter, then
        // answers with nextFile.
        const auto answer = [this](const QString &title, const QString &filter) {
            dialogs.append(title);
            filters.append(filter);
            return nextFile;
        };
        window->commands().setDialogs(
            {.openFile = answer,
             .saveFile = answer,
             .chooseFolder =
                 [this](const QString &title) {
                     dialogs.append(title);
                     return nextFile;
                 },
             .openDocument = [this](const QString &path) { opened.append(path); }});
        QComboBox *box = window->cbbEmpresa();
        // findText gives -1 if the branch is absent, which leaves no branch selected.
        box->setCurrentIndex(box->findText(u"LOJA CENTRO"_s));
        return {};
    }

    template<typename T>
    T *c(const QString &name) const
    {
        return window->findChild<T *>(name);
    }
    QAbstractButton *button(const QString &name) const { return window->commandButton(name); }
    // Clicks a long command and waits for its job to end.
    bool runCommand(const QString &name)
    {
        // The spy exists before the click, so a job that finishes quickly is not missed.
        QSignalSpy finished(window->tarefas(), &gui::TaskRunner::taskFinished);
        QTest::mouseClick(button(name), Qt::LeftButton);
        // A command that refuses (for example with an alert) starts no job; false is returned at
        // once instead of waiting.
        if (!window->tarefas()->isRunning(name))
            return false;
        // Waits at most 30 seconds; a timeout gives false.
        return finished.wait(30000);
    }
};

// QSKIP and QFAIL return from the calling function, so this macro only works directly inside a
// test slot.
#define FIXTURE_OPEN(f) \
    if (!(f).tdb.skipReason().isEmpty()) \
        QSKIP(qPrintable((f).tdb.skipReason())); \
    if (!(f).tdb.error().isEmpty()) \
        QFAIL(qPrintable((f).tdb.error())); \
    QVERIFY_RESULT((f).open())

} // namespace

class tst_PageCommands final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Without a branch chosen nothing starts, and each command says so in its own words.
    void refusedWithoutBranch_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("alert");
        QTest::newRow("SPED") << u"Button1"_s
                              << u"Campo CNPJ em branco.\rInforme o CNPJ há ser usado."_s;
        QTest::newRow("txt") << u"Button3"_s
                             << u"Campo CNPJ em branco.\rInforme o CNPJ há ser usado."_s;
        QTest::newRow("audit") << u"btnAditar"_s
                               << u"Campo CNPJ em branco.\rInforme o CNPJ há ser Auditado."_s;
        QTest::newRow("RS") << u"btnConsultarSEFAZRS"_s
                            << u"Campo CNPJ em branco.\rInforme o CNPJ há ser consultado."_s;
        // The hidden 15-day query raises its own shorter alert.
        QTest::newRow("15 days") << u"Button2"_s << u"Informe o CNPJ!"_s;
    }
    void refusedWithoutBranch()
    {
        QFETCH(QString, command);
        QFETCH(QString, alert);
        Fixture f;
        FIXTURE_OPEN(f);
        QVERIFY(f.window->empresaSelecionada());
        // An emptied company box leaves no branch behind.
        f.window->cbbEmpresa()->setCurrentIndex(-1);
        QVERIFY(!f.window->empresaSelecionada());
        QAbstractButton *b = f.button(command);
        // The button stays enabled; the refusal comes from the command itself, as an alert.
        QVERIFY(b->isEnabled());
        b->click(); // "Cons. últimos 15 dias" is hidden: clicked as the unattended run would
        QCOMPARE(f.messages.shown, QStringList{u"alerta:"_s + alert});
        // A refused command starts no task and opens no dialog.
        QVERIFY(!f.window->tarefas()->isBusy());
        QVERIFY(f.dialogs.isEmpty());
    }

    // "Ler Arquivo txt": the file chosen goes to the job on a worker thread; the keys it adds
    // are in the list afterwards and the count is told.
    void keyImportFromText()
    {
        Fixture f;
        FIXTURE_OPEN(f);
        // A valid key, and a copy with its last digit (index 43) flipped so the check digit fails.
        const QString good = key(7);
        QString bad = key(8);
        bad[43] = bad[43] == u'0' ? u'1' : u'0'; // wrong check digit
        QString printed = good;
        // Each insert position counts the earlier inserts, giving a punctuated form of the valid
        // key that the import must still accept.
        printed.insert(2, u'.').insert(10, u'/').insert(20, u'-');
        // The file holds the punctuated key, the bad key and a non-key line, so exactly one key is
        // expected to be added.
        f.nextFile = testsupport::writeFile(f.base.filePath(u"chaves.txt"_s),
                                            (printed + u"\r\n"_s + bad + u"\r\nxyz\r\n"_s).toUtf8());
        QVERIFY(f.runCommand(u"Button3"_s));
        QCOMPARE(f.dialogs.size(), 1);
        // One information message, starting with the added count of 1.
        QCOMPARE(f.messages.shown.size(), 1);
        QVERIFY2(f.messages.shown.first().startsWith(u"info:Registros Adicionados: 1"_s),
                 qPrintable(f.messages.shown.first()));
        // The key is stored in its bare 44-digit form, once; the table total of 1 shows that both
        // bad lines were rejected.
        auto count
            = f.tdb.db().scalar(u"SELECT COUNT(*) FROM TABLISTACHAVEACESSO WHERE CHAVEACESSO = ?"_s,
                                {good});
        QVERIFY_RESULT(count);
        QCOMPARE(count->toInt(), 1);
        count = f.tdb.db().scalar(u"SELECT COUNT(*) FROM TABLISTACHAVEACESSO"_s);
        QCOMPARE(count->toInt(), 1);
        // After the job, the button is enabled again with its original caption.
        QVERIFY(f.button(u"Button3"_s)->isEnabled());
        QCOMPARE(f.button(u"Button3"_s)->text(), u"Ler Arquivo txt"_s);
    }

    // "Auditar" fills the three grids and their footers from the job's rows; "Gerar Excel" writes
    // the active grid and hands the file to the viewer.
    void auditFillsTheGrids()
    {
        // Seeds document type 55 and the supplier as a person, so book entries can be matched to
        // collected keys.
        Fixture f;
        FIXTURE_OPEN(f);
        db::Database &db = f.tdb.db();
        QVERIFY_RESULT(db.exec(u"INSERT INTO TABTIPODOCUMENTO (CODIGO, MODELOSINTEGRA) VALUES "
                               u"(1, '55')"_s));
        QVERIFY_RESULT(
            db.exec(u"INSERT INTO TABPESSOAS (CODIGO, CNPJCPF) VALUES (1, ?)"_s, {SUPPLIER}));
        const QDate day(2024, 3, 5);
        // 1: in the book as collected; 2: not in the book; 3: in the book with another total.
        for (const auto &[number, total] : {std::pair{1, 100.0}, {2, 50.0}, {3, 70.0}}) {
            QVERIFY_RESULT(db.exec(
                u"INSERT INTO TABLISTACHAVEACESSO (CODIGO_CHAVEACESSO, CHAVEACESSO, "
                u"CODIGOEMPRESA, CODIGOFILIAL, CNPJEMITENTE, SERIE, NUMERODOCUMENTO, SITUACAO) "
                u"VALUES (GEN_ID(GEN_CHAVEACESSOXML, 1), ?, 1, 1, ?, 1, ?, 100)"_s,
                {key(number), SUPPLIER, number}));
            QVERIFY_RESULT(db.exec(u"INSERT INTO TABNFEDESTINADAS (IDMASTER, CHAVEACESSO, CNPJ, "
                                   u"DATAEMISSAO, TOTALNOTA, CODIGOEMPRESA, CODIGOFILIAL) VALUES "
                                   u"(?, ?, ?, ?, ?, 1, 1)"_s,
                                   {u"D%1"_s.arg(number), key(number), SUPPLIER, day, total}));
        }
        // Book entries exist for numbers 1 and 3; number 3's total of 75.5 differs from the
        // collected 70.
        for (const auto &[number, total] : {std::pair{1, 100.0}, {3, 75.5}}) {
            const QString id = u"E%1"_s.arg(number);
            QVERIFY_RESULT(db.exec(
                u"INSERT INTO TABENTRADASAIDA (IDMASTER, NFECHAVEACESSO, CODIGOPESSOA, "
                u"NUMERODOCUMENTOFISCAL, DATAEMISSAO, VALORTOTAL, NFESTATUS, CODIGOEMPRESA, "
                u"CODIGOFILIAL, TIPO, EFETIVADA) VALUES (?, ?, 1, ?, ?, ?, 100, 1, 1, 'E', 1)"_s,
                {id, key(number), QString::number(number), day, total}));
            // Each book entry gets a fiscal record and a detail row under the same id.
            QVERIFY_RESULT(db.exec(u"INSERT INTO TABREGISTROFISCAL (IDMASTER, "
                                   u"DOCUMENTOFISCALSERIE, CODIGOTIPODOCUMENTOFISCAL) VALUES "
                                   u"(?, '1', 1)"_s,
                                   {id}));
            QVERIFY_RESULT(
                db.exec(u"INSERT INTO TABREGISTROFISCALDETALHE (IDMASTER) VALUES (?)"_s, {id}));
        }
        QVERIFY_RESULT(db.commit());

        // The date range covers the seeded emission day.
        f.c<QDateEdit>(u"edtDataIni"_s)->setDate(QDate(2024, 3, 1));
        f.c<QDateEdit>(u"edtDatafim"_s)->setDate(QDate(2024, 3, 31));
        QVERIFY(f.runCommand(u"btnAditar"_s));
        QVERIFY2(f.messages.shown.isEmpty(), qPrintable(f.messages.shown.join(u'|')));
        // Reads the keys of a grid through its AuditTableModel rows.
        const auto keysOf = [&f](const QString &grid) {
            QStringList keys;
            const auto *model = qobject_cast<audit::AuditTableModel *>(
                f.c<QTableView>(grid)->model());
            for (const audit::AuditRow &row : model->rows())
                keys << row.chaveAcesso;
            return keys;
        };
        QCOMPARE(keysOf(u"grdNotas"_s), QStringList{key(1)});
        QCOMPARE(keysOf(u"grdNotasFaltantes"_s), QStringList{key(2)});
        QCOMPARE(keysOf(u"grdDivergencias"_s), QStringList{key(3)});
        // The footer uses comma decimals: the divergent book total 75,50 against the expected
        // 70,00.
        QCOMPARE(f.c<QLabel>(u"lblTotaisDivergencias"_s)->text(),
                 u"Registros: 1    Total: 75,50    Total Esperado: 70,00"_s);
        // The progress bar is back at 0 after the job.
        QCOMPARE(f.c<QProgressBar>(u"GaugeAuditoria"_s)->value(), 0);

        auto *pages = f.c<QTabWidget>(u"pgcAuditoria"_s);
        // Tab index 2 holds the divergences grid, which contains key 3.
        pages->setCurrentIndex(2);
        f.nextFile = f.base.filePath(u"divergencias.html"_s);
        QVERIFY(f.runCommand(u"btnExcel"_s));
        QCOMPARE(f.dialogs.last(), u"Exportar Dados"_s);
        // The dialog offers each kind the export writes, in the dialog's own filter form.
        const QStringList choices = f.filters.last().split(u";;"_s);
        QCOMPARE(choices.size(), 4);
        for (const QString &choice : choices) {
            // Each choice must read "Description (*.ext)", and audit::formatoPorExtensao must
            // accept a file name with that extension.
            const auto match = QRegularExpression(u"^[^()]+ \\(\\*(\\.[a-z]+)\\)$"_s).match(choice);
            QVERIFY2(match.hasMatch(), qPrintable(choice));
            QVERIFY2(audit::formatoPorExtensao(u"x"_s + match.captured(1)), qPrintable(choice));
        }
        // The written file goes to the viewer hook, and it contains the divergent key.
        QCOMPARE(f.opened, QStringList{f.nextFile});
        QVERIFY(testsupport::readAll(f.nextFile).contains(key(3).toLatin1()));
        QVERIFY2(f.messages.shown.isEmpty(), qPrintable(f.messages.shown.join(u'|')));

        // An empty grid is not exported.
        pages->setCurrentIndex(0);
        // Emptying the first grid's model makes the export refuse with an alert and start no task.
        f.window->auditoriaPage()->model(0)->clear();
        QTest::mouseClick(f.button(u"btnExcel"_s), Qt::LeftButton);
        QCOMPARE(f.messages.shown,
                 QStringList{u"alerta:Não existem informações para serem exportadas."_s});
        QVERIFY(!f.window->tarefas()->isBusy());
    }

    // "Relatório NSU" of the chosen branch: per service the counts, then each open NSU with its
    // last error, and the totals; no message dialog when it could be read.
    void nsuReportShowsOpenNsuWithItsError()
    {
        Fixture f;
        FIXTURE_OPEN(f);
        // NF-e: 1, 2 and 5 filed, 3 open after a failure, 4 never served (a gap); 7 is another
        // branch's and stays out.
        int id = 0;
        // Ids count up from 1; each NSU is stored in formatNsu's 15-digit form, as in the expected
        // rows.
        for (const auto &[nsu, filial, status, message] :
             {std::tuple{1, 1, 1, u""_s},
              std::tuple{2, 1, 1, u""_s},
              std::tuple{3, 1, 0, u"Erro ao gravar o arquivo: disco cheio"_s},
              std::tuple{5, 1, 1, u""_s},
              std::tuple{7, 2, 0, u"de outra filial"_s}})
            QVERIFY_RESULT(f.tdb.db().exec(
                u"INSERT INTO TABNSU (CODIGO_NSU, NSU, CODIGOEMPRESA, CODIGOFILIAL, STATUSNSU, "
                u"WEBSERVICE, MENSAGEM) VALUES (?, ?, 1, ?, ?, 0, ?)"_s,
                {++id, distribution::formatNsu(nsu), filial, status, message}));
        QVERIFY_RESULT(f.tdb.db().commit());

        // The report must open without any message dialog.
        QVERIFY(f.runCommand(u"btnRelatorioNSU"_s));
        QVERIFY2(f.messages.shown.isEmpty(), qPrintable(f.messages.shown.join(u'|')));
        auto *report = f.c<QDialog>(u"frmRelatorioNSU"_s);
        QVERIFY(report);
        QVERIFY(report->isVisible());
        // The report is a non-modal dialog, titled with the branch name.
        QVERIFY(!report->isModal());
        QVERIFY(report->windowTitle().contains(u"LOJA CENTRO"_s));
        const QAbstractItemModel *model = f.c<QTableView>(u"gridRelatorioNSU"_s)->model();
        // Each grid row is flattened to its cell texts joined by ';' for one comparison.
        QStringList rows;
        for (int r = 0; r < model->rowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < model->columnCount(); ++c)
                cells << model->index(r, c).data().toString();
            rows << cells.join(u';');
        }
        // Service row: first and last NSU, then 3 filed, 1 gap (NSU 4), 1 open, and a summary;
        // next comes the open NSU 3 with its stored error; CT-e has no rows, so its counts are
        // zero.
        QCOMPARE(rows,
                 QStringList({u"NF-e;000000000000001;000000000000005;3;1;1;1 NSU(s) em aberto"_s,
                              u"NF-e;000000000000003;;;;;Erro ao gravar o arquivo: disco cheio"_s,
                              u"CT-e;;;0;0;0;Nenhum NSU em aberto"_s}));
        // The totals label sums over all services; the other branch's NSU 7 is not counted.
        QCOMPARE(f.c<QLabel>(u"lblTotaisNSU"_s)->text(),
                 u"Total: 3 arquivado(s), 1 lacuna(s) da SEFAZ, 1 em aberto."_s);
    }

    // A validation shows its count on its caption while it runs and its outcome at the end; its
    // caption comes back.
    void validationTellsItsOutcome()
    {
        // Runs the file validation on an empty setup; only the shape of its outcome is checked.
        Fixture f;
        FIXTURE_OPEN(f);
        QVERIFY(f.runCommand(u"cxButton3"_s));
        QCOMPARE(f.messages.shown.size(), 1);
        // A single information message reports the outcome.
        QVERIFY2(f.messages.shown.first().startsWith(u"info:"_s),
                 qPrintable(f.messages.shown.first()));
        // The caption shown while counting is restored afterwards, and the other validation button
        // is enabled again.
        QCOMPARE(f.button(u"cxButton3"_s)->text(), u"Validar Arquivos"_s);
        QVERIFY(f.button(u"btnCorrigeOrigemDoc"_s)->isEnabled());
    }
};

// QTEST_MAIN supplies main(); the moc include is needed for the in-file Q_OBJECT class.
QTEST_MAIN(tst_PageCommands)
#include "tst_pagecommands.moc"
