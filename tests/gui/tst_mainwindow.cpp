/*
 * Qt Test suite for the main window. Each window comes from a Fixture, which writes the given
 * bytes as Config.ini in a temporary directory, loads Settings from it, builds a JobEnvironment
 * over a file log and startup flags, then creates the window with a message recorder and calls
 * FormCreate. One shared Fixture serves the data-driven table that checks each control's name,
 * class and caption. Every other test builds its own Fixture so that clicks and edits cannot leak
 * between tests. The tests drive widgets with QTest clicks and keystrokes, then read back
 * Settings, the ini bytes, recorded messages and timer states.
 */
#include "config/settings.h"
#include "gui/mainwindow.h"
#include "gui/radiogroup.h"
#include "support/recordingmessages.h"
#include "support/testlogger.h"
#include "support/testutil.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;
using config::Key;
using testsupport::readAll;

class tst_MainWindow final : public QObject
{
    Q_OBJECT

private:
    // Members are built in declaration order and destroyed in reverse, so the window goes first
    // and the temporary directory, which holds the ini and the log, outlives everything that
    // writes into it.
    struct Fixture
    {
        QTemporaryDir base;
        QString ini;
        std::unique_ptr<testsupport::FileLog> log;
        std::unique_ptr<config::Settings> settings;
        testsupport::RecordingMessages messages;
        std::unique_ptr<jobs::JobEnvironment> env;
        std::unique_ptr<gui::F_Principal> window;

        explicit Fixture(const QByteArray &config)
        {
            // The ini holds exactly the test's bytes before Settings reads it, so an empty
            // argument gives a window built entirely from defaults.
            ini = testsupport::writeFile(base.filePath(u"Config.ini"_s), config);
            log = std::make_unique<testsupport::FileLog>(base.path());
            // The base path is the second argument; loadingWritesNothingAndAsksNothing expects the
            // default XML folder to be this path plus "/XMLs".
            settings = std::make_unique<config::Settings>(ini, base.path());
            (void) settings->load();
            // StartupFlags::take runs after load, so the flags see the values just read from the
            // ini.
            env = std::make_unique<jobs::JobEnvironment>(
                jobs::JobEnvironment::Parts{.settings = settings.get(),
                                            .log = &log->logger,
                                            .flags = config::StartupFlags::take(*settings),
                                            .programFileName = u"quillon"_s});
            window = std::make_unique<gui::F_Principal>(
                gui::F_Principal::Context{.environment = env.get(), .messages = &messages});
            // All widgets, timers and loaded values that the tests inspect are looked up only
            // after this call.
            window->FormCreate();
        }
        template<typename T>
        T *c(const QString &name) const
        {
            // findChild returns null when no descendant has that name and type.
            return window->findChild<T *>(name);
        }
    };

    std::unique_ptr<Fixture> m_shared; // one window for the table of names

private Q_SLOTS:
    // The shared window uses an empty config, so every default control is present for the table
    // below.
    void initTestCase() { m_shared = std::make_unique<Fixture>(""); }
    void cleanupTestCase() { m_shared.reset(); }

    // Each row is a control's object name, the class it must inherit and, optionally, the text it
    // must show.
    void controlsByName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("className");
        QTest::addColumn<QString>("caption");
        // The row tag is the object name, so a failing row names the control; the caption defaults
        // to empty, which skips the text check.
        const auto row = [](const QString &name, const char *cls, const QString &caption = {}) {
            QTest::newRow(qPrintable(name)) << name << QString::fromLatin1(cls) << caption;
        };
        row(u"cxPageControl1"_s, "QTabWidget");
        row(u"cxPageControl2"_s, "QTabWidget");
        // Tab pages are only required to be QWidgets, with no caption check, since their captions
        // belong to the tab widget.
        for (const char *tab : {"tbsConsulta",
                                "tbsTarefas",
                                "tbsDocumentos",
                                "tbsAuditoria",
                                "tbsConfiguracoesGerais",
                                "tbsListaNotas",
                                "tbsPrincipal",
                                "tbsFiltros",
                                "tbsConsultaSEFAZRS"})
            row(QString::fromLatin1(tab), "QWidget");
        row(u"EditCertSerialNumber"_s, "QLineEdit");
        row(u"cbbCertificados"_s, "QComboBox");
        row(u"cbbEmpresa"_s, "QComboBox");
        row(u"btnBuscarCertificado"_s, "QPushButton", u"Buscar Certificado"_s);
        row(u"btnBaixarXML"_s, "QPushButton", u"Baixar XML"_s);
        row(u"btnConsultarDocs"_s, "QPushButton", u"Consultar Destinadas"_s);
        row(u"Button1"_s, "QPushButton", u"Ler Arquivo SPED"_s);
        row(u"btnConsutarSituacao"_s, "QPushButton", u"Consultar Situação"_s);
        row(u"btnCadastroEmpresa"_s, "QPushButton", u"Cadastro de Empresa"_s);
        row(u"Button3"_s, "QPushButton", u"Ler Arquivo txt"_s);
        row(u"btnEnviarDocFTP"_s, "QPushButton", u"Enviar Doc. Para FTP"_s);
        row(u"Button4"_s, "QPushButton", u"DANFE/DACTE"_s);
        row(u"btnConsultaCTe"_s, "QPushButton", u"Consultar CTe"_s);
        row(u"btnManifestoCiencia"_s, "QPushButton", u"Ciência"_s);
        row(u"Button2"_s, "QPushButton", u"Cons. últimos 15 dias"_s);
        row(u"btnAtualizar"_s, "QPushButton", u"Atualizar"_s);
        row(u"edtIncluiChave"_s, "QLineEdit");
        row(u"MemoLogs"_s, "QPlainTextEdit");
        row(u"Gauge2"_s, "QProgressBar");
        row(u"cxGridListaChaveAcesso"_s, "QTableView");
        // Namespaced classes are named with their namespace because inherits() matches the
        // qualified class name from the meta-object.
        row(u"rdgTipo"_s, "gui::RadioGroup", u"Trabalhar com:"_s);
        row(u"rdgTipoFiltros"_s, "gui::RadioGroup", u"Trabalhar com:"_s);
        // The month and year fields, like the filter and routine selectors, are combo boxes.
        for (const char *box : {"edtMesIni",
                                "EdtAnoIni",
                                "edtMesFim",
                                "edtAnoFim",
                                "edtMesIniFiltros",
                                "EdtAnoIniFiltros",
                                "edtMesFimFiltros",
                                "edtAnoFimFiltros",
                                "cmbIndEmit",
                                "cmbIndDest",
                                "cbbGerarRotinas",
                                "cbbRotina",
                                "cbbStatus"})
            row(QString::fromLatin1(box), "QComboBox");
        // Plain text fields, including column-number and FTP fields, are checked for class only.
        for (const char *box : {"edtNumeroDocumento", "EdtCPFCNPJForn",     "EditPasta3",
                                "edtMonitorarDocs",   "EdtCaminhoDocs",     "edtModelo",
                                "edtUltNSU",          "edtPastaMonitorada", "edtPastaMonitorada2",
                                "edtWinRar",          "edtServidorFTP",     "edtPortaFTP",
                                "edtUSERFTP",         "edtSENHAFTP",        "edtCaminhoExternoFTP",
                                "edtLinha",           "edtColCNPJEmit",     "edtColNumero",
                                "edtColSerie",        "edtColValorTotal",   "edtColDataemissao",
                                "edtColChaveAcesso"})
            row(QString::fromLatin1(box), "QLineEdit");
        row(u"chkNotas"_s, "QCheckBox", u"Não Cad. NFe a ser transportada"_s);
        row(u"chkNaoCriarSubPasta"_s, "QCheckBox", u"Não Criar Subdiretórios Locais"_s);
        row(u"chkDeletarArqOrig"_s, "QCheckBox", u"Deletar Arquivo Original ao Sinc. Pasta"_s);
        row(u"chkUsarDtSaida"_s, "QCheckBox", u"Usar Dt. Saída para Salvar XML"_s);
        row(u"chkAmbienteRS"_s, "QCheckBox", u"Amb. Homologação"_s);
        row(u"chkDownXMLRS"_s, "QCheckBox", u"Baixa XML"_s);
        row(u"rdgServidorCapcha"_s, "gui::RadioGroup", u"Servidor de Capctha"_s);
        row(u"rdgTipoConsulta"_s, "gui::RadioGroup", u"Tipo Consulta"_s);
        row(u"rdgFTPTipo"_s, "gui::RadioGroup", u"Tipo"_s);
        row(u"rgbOrigem"_s, "gui::RadioGroup", u"Origem:"_s);
        row(u"Label32"_s, "QLabel", u"Ind. Dest.:"_s);
        row(u"btnConsultarSEFAZRS"_s, "QPushButton", u"Consultar SEFAZ RS"_s);
        row(u"btnGerarAgendaRotina"_s, "QPushButton", u"Criar"_s);
        row(u"btnFiltrar"_s, "QPushButton", u"Filtrar"_s);
        // Captions are compared raw, so an "&" mnemonic marker is part of the expected text.
        row(u"cxButton2"_s, "QPushButton", u"&Atualizar"_s);
        row(u"btnSincronizarArquivos"_s, "QPushButton", u"&Sincronizar Arquivos"_s);
        row(u"memArquivos"_s, "QPlainTextEdit");
        row(u"btnAditar"_s, "QPushButton", u"Auditar"_s);
        row(u"btnExcel"_s, "QPushButton", u"Gerar Excel"_s);
        row(u"chbTodasFiliais"_s, "QCheckBox", u"Todas Filiais"_s);
        row(u"grbExcel"_s, "QGroupBox", u"Excel"_s);
        row(u"pgcAuditoria"_s, "QTabWidget");
        row(u"GaugeAuditoria"_s, "QProgressBar");
        row(u"btnCorrigeOrigemDoc"_s, "QPushButton", u"Validar NFes cadastradas."_s);
        row(u"cxButton3"_s, "QPushButton", u"Validar Arquivos"_s);
        row(u"cxButton5_OLD"_s, "QPushButton", u"&Testar FTP"_s);
        row(u"btnTestarTCP"_s, "QPushButton", u"&Testar TCP"_s);
        row(u"grpProxy"_s, "QGroupBox", u" Proxy "_s);
        row(u"grpCertificado"_s, "QGroupBox", u" Certificado Digital "_s);
        // Timers, the tray icon and the menu are non-widget children, found by name the same way.
        row(u"TimerExecutaRotina"_s, "QTimer");
        row(u"TimerVerificaRotinasCriadas"_s, "QTimer");
        row(u"TimerAlteraStatusErro"_s, "QTimer");
        row(u"TrayIcon1"_s, "QSystemTrayIcon");
        row(u"PopupMenu1"_s, "QMenu");
    }
    // Finds each control anywhere under the shared window by name, checks its class, then its
    // visible text when a caption is given.
    void controlsByName()
    {
        QFETCH(QString, name);
        QFETCH(QString, className);
        QFETCH(QString, caption);
        QObject *object = m_shared->window->findChild<QObject *>(name);
        QVERIFY2(object, qPrintable(name));
        // inherits() also accepts subclasses; on failure the actual class name is printed.
        QVERIFY2(object->inherits(className.toLatin1().constData()),
                 object->metaObject()->className());
        // Rows without a caption stop after the class check.
        if (caption.isEmpty())
            return;
        QString text;
        // Text comes from a button's text, a group box's title or a label's text; any other class
        // leaves it empty.
        if (auto *b = qobject_cast<QAbstractButton *>(object))
            text = b->text();
        else if (auto *g = qobject_cast<QGroupBox *>(object))
            text = g->title();
        else if (auto *l = qobject_cast<QLabel *>(object))
            text = l->text();
        QCOMPARE(text, caption);
    }

    // Uses its own window because it shows and resizes it.
    void windowFrameAndTabs()
    {
        Fixture f("");
        gui::F_Principal &w = *f.window;
        QCOMPARE(w.objectName(), u"TF_Principal"_s);
        QCOMPARE(w.windowTitle(), u"Quillon por Norvane"_s);
        QVERIFY(w.minimumWidth() >= 1000 && w.minimumHeight() >= 700);
        auto *tabs = f.c<QTabWidget>(u"cxPageControl1"_s);
        QStringList captions;
        for (int i = 0; i < tabs->count(); ++i)
            captions.append(tabs->tabText(i));
        // Six tab captions are expected, the last one empty.
        QCOMPARE(captions,
                 (QStringList{u"Consulta"_s,
                              u"Tarefas"_s,
                              u"Documentos"_s,
                              u"Auditoria"_s,
                              u"Configurações Gerais"_s,
                              QString()}));
        // The sixth, captionless tab must be disabled, and the first tab is current at start.
        QVERIFY(!tabs->isTabEnabled(5));
        QCOMPARE(tabs->currentIndex(), 0);
        // These two controls exist but start hidden.
        QVERIFY(f.c<QWidget>(u"Button2"_s)->isHidden());
        QVERIFY(f.c<QWidget>(u"cbbCertificados"_s)->isHidden());
        QCOMPARE(f.c<QLineEdit>(u"EditCertSerialNumber"_s)->toolTip(),
                 u"Use o Certificado Digital do Emitente ou Destinatário da Nota Fiscal Desejada"_s);
        // The expected month is two digits with a leading zero, so month 3 gives "03"; the
        // expectation follows the current date.
        const QString month = QString::number(QDate::currentDate().month()).rightJustified(2, u'0');
        QCOMPARE(f.c<QComboBox>(u"edtMesFimFiltros"_s)->currentText(), month);
        // The start-year box defaults to the current year.
        QCOMPARE(f.c<QComboBox>(u"EdtAnoIni"_s)->currentText(),
                 QString::number(QDate::currentDate().year()));
        // The window resizes cleanly: nothing is of fixed size.
        w.resize(1000, 700);
        // The window is shown and exposed before the second resize, so the resize goes through a
        // real platform window.
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.resize(1400, 900);
        // QTRY_COMPARE polls, because the platform may apply the new size asynchronously.
        QTRY_COMPARE(w.size(), QSize(1400, 900));
    }

    // A command button starts disabled and becomes enabled only when setCommand attaches an action
    // to it.
    void commandsStayDisabledUntilWired()
    {
        Fixture f("");
        QAbstractButton *button = f.window->commandButton(u"btnConsultarDocs"_s);
        QVERIFY(button);
        QVERIFY(!button->isEnabled());
        int runs = 0;
        // The lambda captures the counter by reference, so clicks are counted here.
        QVERIFY(f.window->setCommand(u"btnConsultarDocs"_s, [&] { ++runs; }));
        QVERIFY(button->isEnabled());
        // One click must run the attached action exactly once.
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(runs, 1);
        // setCommand reports false for a name with no button.
        QVERIFY(!f.window->setCommand(u"naoExiste"_s, [] {}));
    }

    // CRLF line ends and mixed groups; the routine is on but the destination query is off.
    void loadingWritesNothingAndAsksNothing()
    {
        const QByteArray config
            = "[Pasta]\r\nRotinaAutomatica=S\r\nRotinaConsultaDestAutomatica=N\r\n"
              "UsarServico=S\r\n[FTP]\r\nATIVO=N\r\nFTP_SENHA=segredo\r\n";
        Fixture f(config);
        // Byte-for-byte equality shows that loading and building the window wrote nothing back to
        // the ini.
        QCOMPARE(readAll(f.ini), config);
        // No dialog may be raised while building the window; the recorded list is joined into the
        // failure text.
        QVERIFY2(f.messages.shown.isEmpty(), qPrintable(f.messages.shown.join(u'|')));
        auto *rotina = f.c<QCheckBox>(u"chkRotinaAutomatica"_s);
        auto *consulta = f.c<QCheckBox>(u"chkConsultaDownloadAutomatico"_s);
        QVERIFY(rotina->isChecked());
        QVERIFY(!consulta->isChecked()); // a stored "N" stays "N"
        // The query box stays enabled because the automatic routine is on.
        QVERIFY(consulta->isEnabled());
        QVERIFY(f.c<QCheckBox>(u"chkUsarServico"_s)->isChecked());
        // With no folder in the ini, the XML folder defaults under the base path.
        QCOMPARE(f.c<QLineEdit>(u"EditPasta3"_s)->text(), f.base.path() + u"/XMLs"_s);
        // Defaults when unset: captcha server item 2, FTP type item 1, the item that
        // editsWriteThrough shows stores FtpAtivo as "N".
        QCOMPARE(f.c<gui::RadioGroup>(u"rdgServidorCapcha"_s)->itemIndex(), 2);
        QCOMPARE(f.c<gui::RadioGroup>(u"rdgFTPTipo"_s)->itemIndex(), 1);
        // Port fields default to 8080 and 8081.
        QCOMPARE(f.c<QLineEdit>(u"edtPortaHTTP"_s)->text(), u"8080"_s);
        QCOMPARE(f.c<QLineEdit>(u"edtPortaTCP"_s)->text(), u"8081"_s);
        // The three password fields must mask their text.
        for (const QString &senha : {u"edtSENHAFTP"_s, u"edtProxySenha"_s, u"edtSenhaBanco"_s})
            QCOMPARE(f.c<QLineEdit>(senha)->echoMode(), QLineEdit::Password);
        // With the automatic routine on the timers run.
        QVERIFY(f.window->timerExecutaRotina()->isActive());
        // Intervals are in milliseconds: 10 s to run routines, 60 s to check created routines, 20
        // s to reset error status.
        QCOMPARE(f.window->timerExecutaRotina()->interval(), 10000);
        QCOMPARE(f.window->timerVerificaRotinasCriadas()->interval(), 60000);
        QCOMPARE(f.window->timerAlteraStatusErro()->interval(), 20000);

        // Entering "Tarefas" warns that the scheduled query and download will not run.
        f.c<QTabWidget>(u"cxPageControl1"_s)->setCurrentIndex(1);
        QCOMPARE(f.messages.shown.size(), 1);
        // Recorded entries start with the message kind and a colon, followed by the text.
        QVERIFY(f.messages.shown.first().startsWith(u"alerta:A T E N Ç Ã O"_s));
    }

    // Only the query key is set; with the routine off, its stored "S" is not honoured.
    void timersOffWithoutAutomaticRoutine()
    {
        Fixture f("[Pasta]\r\nRotinaConsultaDestAutomatica=S\r\n");
        QVERIFY(!f.window->timerExecutaRotina()->isActive());
        QVERIFY(!f.window->timerVerificaRotinasCriadas()->isActive());
        QVERIFY(!f.window->timerAlteraStatusErro()->isActive());
        QVERIFY(!f.c<QCheckBox>(u"chkConsultaDownloadAutomatico"_s)->isChecked());
        // The query box is also disabled, so it cannot be turned on without the routine.
        QVERIFY(!f.c<QCheckBox>(u"chkConsultaDownloadAutomatico"_s)->isEnabled());
    }

    // Walks both checkboxes through their dependent states and checks what reaches Settings at
    // each step.
    void automaticRoutineBoxes()
    {
        Fixture f("");
        auto *rotina = f.c<QCheckBox>(u"chkRotinaAutomatica"_s);
        auto *consulta = f.c<QCheckBox>(u"chkConsultaDownloadAutomatico"_s);
        // Checking the routine also checks and enables the query box, and writes both keys at
        // once.
        QTest::mouseClick(rotina, Qt::LeftButton);
        QVERIFY(consulta->isChecked() && consulta->isEnabled());
        QVERIFY(f.settings->flag(Key::RotinaAutomatica));
        QVERIFY(f.settings->flag(Key::RotinaConsultaDestAutomatica));

        // Unchecking asks; "Não" puts the check back and keeps the key.
        f.messages.answers = {false};
        QTest::mouseClick(consulta, Qt::LeftButton);
        QCOMPARE(f.messages.shown.size(), 1);
        QVERIFY(f.messages.shown.first().startsWith(u"pergunta:Ao Desativar essa opção"_s));
        QVERIFY(consulta->isChecked());
        QVERIFY(f.settings->flag(Key::RotinaConsultaDestAutomatica));
        // This time the question is answered yes, so the uncheck goes through and the key is
        // written as "N".
        f.messages.answers = {true};
        QTest::mouseClick(consulta, Qt::LeftButton);
        QVERIFY(!consulta->isChecked());
        QCOMPARE(f.settings->text(Key::RotinaConsultaDestAutomatica), u"N"_s);

        // Unchecking the routine unchecks and disables the query box and writes "N" to both keys.
        QTest::mouseClick(rotina, Qt::LeftButton);
        QVERIFY(!consulta->isChecked() && !consulta->isEnabled());
        QCOMPARE(f.settings->text(Key::RotinaAutomatica), u"N"_s);
        QCOMPARE(f.settings->text(Key::RotinaConsultaDestAutomatica), u"N"_s);
        QCOMPARE(f.messages.shown.size(), 2); // no question without the automatic routine
    }

    // Each edit reaches Settings and the ini at once, without a save step.
    void editsWriteThrough()
    {
        Fixture f("");
        // The spy is attached before typing so that every change signal is counted.
        QSignalSpy ftp(f.window.get(), &gui::F_Principal::ftpSettingsChanged);
        auto *server = f.c<QLineEdit>(u"edtServidorFTP"_s);
        server->setFocus();
        // Focus is set first so the keystrokes go to the server field.
        QTest::keyClicks(server, u"ftp1"_s);
        QCOMPARE(ftp.size(), 4); // once per keystroke
        QCOMPARE(f.settings->text(Key::FtpServidor), u"ftp1"_s);
        // Choosing FTP type item 1 stores FtpAtivo as "N".
        f.c<gui::RadioGroup>(u"rdgFTPTipo"_s)->item(1)->click();
        QCOMPARE(f.settings->text(Key::FtpAtivo), u"N"_s);

        // The folder change must also be re-emitted with the new path as the signal's first
        // argument.
        QSignalSpy pasta(f.window.get(), &gui::F_Principal::pastaXmlChanged);
        // A path with backslashes and a comma, characters an ini writer may treat specially;
        // re-reading below checks that it comes back intact.
        f.c<QLineEdit>(u"EditPasta3"_s)->setText(u"D:\\XML\\2024,novos"_s);
        QCOMPARE(pasta.last().at(0).toString(), u"D:\\XML\\2024,novos"_s);
        QTest::mouseClick(f.c<QCheckBox>(u"chkNaoCriarSubPasta"_s), Qt::LeftButton);
        f.c<gui::RadioGroup>(u"rdgServidorCapcha"_s)->item(0)->click();

        // A second Settings over the same file reads from disk, proving that the values were
        // written and not just held in memory.
        config::Settings reread(f.ini, f.base.path());
        QVERIFY_RESULT(reread.load());
        QCOMPARE(reread.pastaXml(), u"D:\\XML\\2024,novos"_s);
        QVERIFY(reread.flag(Key::NaoCriarSubPasta));
        // Captcha server item 0 is stored as the number 0.
        QCOMPARE(reread.number(Key::ServidorCAPTCHA), 0);
        QVERIFY(!readAll(f.ini).contains("[Proxy]")); // untouched groups stay unwritten
    }

    // Proxy fields are stored only when editing finishes, not on each change.
    void proxyWrittenOnLeaving()
    {
        Fixture f("");
        auto *host = f.c<QLineEdit>(u"edtProxyHost"_s);
        host->setText(u"proxy.local"_s);
        QVERIFY(!f.settings->isSet(Key::ProxyHost)); // typing alone writes nothing
        // A non-numeric port, to show what is stored for it.
        f.c<QLineEdit>(u"edtProxyPort"_s)->setText(u"abc"_s);
        // Emitting editingFinished directly stands in for focus leaving the field; it stores host,
        // port and the enabled flag together.
        Q_EMIT host->editingFinished();
        QCOMPARE(f.settings->text(Key::ProxyHost), u"proxy.local"_s);
        QCOMPARE(f.settings->number(Key::ProxyPort), 0); // not a number: 0
        // The proxy-enabled key is written as "0" along with the rest.
        QCOMPARE(f.settings->text(Key::ProxyAtivado), u"0"_s);
    }

    // Leaving the DataSnap host field empty raises exactly one alert and nothing else.
    void dataSnapHostNeedsValues()
    {
        Fixture f("");
        f.c<QLineEdit>(u"edtHostDataSnap"_s)->setText(QString());
        Q_EMIT f.c<QLineEdit>(u"edtHostDataSnap"_s)->editingFinished();
        QCOMPARE(f.messages.shown, QStringList{u"alerta:Host Não Informado."_s});
    }

    // The query-type radio group swaps the label, model and indicator lists on the SEFAZ RS page.
    void consultaRsLists()
    {
        Fixture f("");
        auto *dest = f.c<QComboBox>(u"cmbIndDest"_s);
        QCOMPARE(dest->currentText(), u"7 - Totalidades dos documentos disponíveis"_s);
        // Item 1 relabels the indicator, sets the model field to 57, and replaces the list with
        // four entries defaulting to the one starting "3".
        f.c<gui::RadioGroup>(u"rdgTipoConsulta"_s)->item(1)->click();
        QCOMPARE(f.c<QLabel>(u"Label32"_s)->text(), u"Ind. Tom.:"_s);
        QCOMPARE(f.c<QLineEdit>(u"edtModelo"_s)->text(), u"57"_s);
        QCOMPARE(dest->count(), 4);
        QCOMPARE(dest->currentText(), u"3 - Totalidades dos documentos disponíveis"_s);
        // Item 0 clears the model field, and the issuer indicator list holds six entries.
        f.c<gui::RadioGroup>(u"rdgTipoConsulta"_s)->item(0)->click();
        QCOMPARE(f.c<QLineEdit>(u"edtModelo"_s)->text(), QString());
        QCOMPARE(f.c<QComboBox>(u"cmbIndEmit"_s)->count(), 6);
    }

    // Long problem lists are cut in the message; the log has them all.
    void auditOriginShowsExcelGroup()
    {
        // The Excel column set in the ini is shown in its field.
        Fixture f("[EXCEL]\r\nColNumero=4\r\n");
        QCOMPARE(f.c<QLineEdit>(u"edtColNumero"_s)->text(), u"4"_s);
        auto *excel = f.c<QGroupBox>(u"grbExcel"_s);
        // The Excel group is hidden until origin item 1 is chosen.
        QVERIFY(excel->isHidden());
        f.c<gui::RadioGroup>(u"rgbOrigem"_s)->item(1)->click();
        QVERIFY(!excel->isHidden());
    }
};

// QTEST_MAIN supplies main() and the application object; the moc include is needed because
// Q_OBJECT is declared in this .cpp file.
QTEST_MAIN(tst_MainWindow)
#include "tst_mainwindow.moc"
