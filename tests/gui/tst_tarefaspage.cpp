/*
 * Drives gui::TarefasPage through its widgets, looked up by object name, against a test database,
 * and checks the page's grids together with what scheduler::listAgenda reads back.
 * RecordingMessages collects each message the page shows as "kind:text" in shown, and supplies
 * confirmation answers from answers. One test creates, edits and deletes agenda entries. One loads
 * a Config.ini into config::Settings to see which notice creation gives. One seeds run history
 * with SQL and filters it by date, routine and status.
 */
#include "config/settings.h"
#include "gui/tarefaspage.h"
#include "scheduler/agenda.h"
#include "support/recordingmessages.h"
#include "support/testdatabase.h"
#include "support/testutil.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeEdit>

using namespace Qt::StringLiterals;

class TestTarefasPage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // "Criar" adds entries at the full hour (24 with "A cada uma hora"), a duplicate is refused
    // with "Rotina Já cadastrada" and leaves what was made; edits in the grid and deletion reach
    // the database without touching other entries.
    void agendaIsEditedThroughThePage()
    {
        QUILLON_TEST_DATABASE(tdb);
        testsupport::RecordingMessages messages;
        gui::TarefasPage page(&tdb.db(), messages);
        auto *rotinas = page.findChild<QComboBox *>(u"cbbGerarRotinas"_s);
        auto *hora = page.findChild<QTimeEdit *>(u"edtHora"_s);
        auto *cadaHora = page.findChild<QCheckBox *>(u"ckbHora"_s);
        auto *todos = page.findChild<QCheckBox *>(u"CkBTodosDias"_s);
        auto *criar = page.findChild<QPushButton *>(u"btnGerarAgendaRotina"_s);
        auto *agenda = page.findChild<QTableWidget *>(u"cxGridAgendaRotina"_s);
        // Checked once here, so a renamed widget fails the test clearly instead of crashing at a
        // later dereference.
        QVERIFY(rotinas && hora && cadaHora && todos && criar && agenda);

        // With no routine chosen, the click only alerts and writes nothing, so the later row
        // counts start from zero.
        QTest::mouseClick(criar, Qt::LeftButton);
        QCOMPARE(messages.shown, QStringList{u"alerta:Selecione uma Tarefa"_s});

        // The combo's item data holds routine codes, so findData(4) picks routine 4 whatever its
        // position in the list.
        rotinas->setCurrentIndex(rotinas->findData(4));
        hora->setTime(QTime(14, 30));
        // The "all days" box ticks every weekday box; Saturday is checked as a sample.
        QTest::mouseClick(todos, Qt::LeftButton);
        QVERIFY(page.findChild<QCheckBox *>(u"ckbSab"_s)->isChecked());
        QTest::mouseClick(criar, Qt::LeftButton);
        QCOMPARE(agenda->rowCount(), 1);
        // Minutes are dropped: 14:30 is stored and shown as 14:00.
        QCOMPARE(agenda->item(0, 2)->text(), u"14:00"_s);

        // Every hour: 14:00 exists, so 0..13 are made and the command stops there.
        cadaHora->setChecked(true);
        QVERIFY(!hora->isEnabled());
        QTest::mouseClick(criar, Qt::LeftButton);
        QCOMPARE(messages.shown.last(), u"erro:Rotina Já cadastrada"_s);
        // The 1 existing row plus the 14 made for 0:00 to 13:00 gives 15; no hour after 14:00 is
        // attempted.
        QCOMPARE(agenda->rowCount(), 15);

        // Moving an entry onto an hour its routine has is refused; another hour is saved.
        agenda->item(1, 2)->setText(u"14:00"_s);
        QCOMPARE(messages.shown.last(), u"erro:Rotina Já cadastrada"_s);
        agenda->item(1, 2)->setText(u"20:15"_s);
        // Column 3's check state maps to the entry's ativo flag.
        agenda->item(1, 3)->setCheckState(Qt::Unchecked);
        auto entries = scheduler::listAgenda(tdb.db());
        QVERIFY_RESULT(entries);
        QCOMPARE(entries->size(), 15);
        // Database order matches grid order here, so entries->at(1) is the edited row; 20:15 was
        // saved with its minutes dropped.
        QCOMPARE(entries->at(1).hora, QTime(20, 0));
        QVERIFY(!entries->at(1).ativo);
        // The refused edit left row 0 at 14:00.
        QCOMPARE(entries->at(0).hora, QTime(14, 0));

        agenda->selectRow(0);
        // The deletion asks for confirmation; the queued true answers yes, and only the selected
        // row goes.
        messages.answers = {true};
        page.excluirSelecionadas();
        QCOMPARE(agenda->rowCount(), 14);
        QCOMPARE(scheduler::listAgenda(tdb.db())->size(), 14);
    }

    // An entry the settings keep from running is created, and the user is told which setting.
    void creationSaysWhatKeepsAnEntryFromRunning_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<int>("routine");
        QTest::addColumn<QString>("notice");
        // With an empty file the automatic-routine setting is not on, so even routine 4 gets a
        // notice.
        QTest::newRow("automatic routine off") << QByteArray() << 4 << u"Rotina Automática"_s;
        QTest::newRow("queries off") << QByteArray("[Pasta]\r\nRotinaAutomatica=S\r\n"
                                                   "RotinaConsultaDestAutomatica=N\r\n")
                                     << 1 << u"Consulta e Download Automáticos"_s;
        // The query setting matters only for routine 1: with it off, routine 4 is created
        // silently.
        QTest::newRow("queries off, other routine")
            << QByteArray("[Pasta]\r\nRotinaAutomatica=S\r\nRotinaConsultaDestAutomatica=N\r\n")
            << 4 << QString();
        QTest::newRow("both on") << QByteArray("[Pasta]\r\nRotinaAutomatica=S\r\n"
                                               "RotinaConsultaDestAutomatica=S\r\n")
                                 << 6 << QString();
    }
    void creationSaysWhatKeepsAnEntryFromRunning()
    {
        QFETCH(QByteArray, ini);
        QFETCH(int, routine);
        QFETCH(QString, notice);
        QUILLON_TEST_DATABASE(tdb);
        QTemporaryDir base;
        QFile file(base.filePath(u"Config.ini"_s));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(ini);
        file.close();
        // Settings reads the temporary file, with base.path() as its base folder.
        config::Settings settings(file.fileName(), base.path());
        QVERIFY_RESULT(settings.load());
        testsupport::RecordingMessages messages;
        gui::TarefasPage page(&tdb.db(), messages);
        page.setSettings(&settings);
        auto *rotinas = page.findChild<QComboBox *>(u"cbbGerarRotinas"_s);
        rotinas->setCurrentIndex(rotinas->findData(routine));
        QTest::mouseClick(page.findChild<QPushButton *>(u"btnGerarAgendaRotina"_s), Qt::LeftButton);
        // The entry is created in every row, whatever the settings say.
        QCOMPARE(scheduler::listAgenda(tdb.db())->size(), 1);
        if (notice.isEmpty()) {
            QVERIFY2(messages.shown.isEmpty(), qPrintable(messages.shown.join(u'|')));
        } else {
            QCOMPARE(messages.shown.size(), 1);
            // Exactly one alert, starting with the creation text and naming the blocking setting;
            // on failure the message is printed.
            QVERIFY2(messages.shown.first().startsWith(u"alerta:Tarefa criada."_s)
                         && messages.shown.first().contains(notice),
                     qPrintable(messages.shown.first()));
        }
    }

    // The history lists the runs between the dates, by routine and status.
    void historyFilter()
    {
        QUILLON_TEST_DATABASE(tdb);
        QVERIFY(tdb.db().exec(u"INSERT INTO TABAGENDAROTINA (CODIGO, CODIGO_ROTINA, HORA, STATUS) "
                              u"VALUES (1, 4, '10:00:00', 1)"_s));
        QVERIFY(tdb.db().exec(u"INSERT INTO TABAGENDAROTINA (CODIGO, CODIGO_ROTINA, HORA, STATUS) "
                              u"VALUES (2, 6, '10:00:00', 1)"_s));
        const QDateTime today(QDate::currentDate(), QTime(10, 0));
        // Each list is run code, agenda code, date, status: runs 1 and 3 belong to agenda 1
        // (routine 4), run 2 to agenda 2 (routine 6), and run 3 is three days old.
        const QList<QVariantList> runs = {{1, 1, today, 2},
                                          {2, 2, today, 3},
                                          {3, 1, today.addDays(-3), 3}};
        for (const QVariantList &run : runs) {
            QVERIFY(tdb.db().exec(u"INSERT INTO TABLISTAROTINAAGENDADA (CODIGO, "
                                  u"CODIGO_AGENDAROTINA, DATA, STATUS, CODIGOEMPRESA, "
                                  u"CODIGOFILIAL, MENSAGEM) VALUES (?, ?, ?, ?, 1, 1, 'm')"_s,
                                  run));
        }
        // Commits so the seeded rows are stored before the page reads them.
        QVERIFY_RESULT(tdb.db().commit());
        testsupport::RecordingMessages messages;
        gui::TarefasPage page(&tdb.db(), messages);
        auto *grid = page.findChild<QTableWidget *>(u"cxGridListaRotinaAgendada"_s);
        auto *status = page.findChild<QComboBox *>(u"cbbStatus"_s);
        auto *rotina = page.findChild<QComboBox *>(u"cbbRotina"_s);
        auto *inicio = page.findChild<QDateEdit *>(u"edtDTrotinaINI"_s);
        page.refresh();
        // By default only today's runs show: runs 1 and 2.
        QCOMPARE(grid->rowCount(), 2); // today, every status
        status->setCurrentIndex(3);
        inicio->setDate(QDate::currentDate().addDays(-7));
        page.FiltrarHistoricoRotinas();
        // With status index 3 and a start date a week back, runs 2 and 3 match, both with status
        // 3; run 1 has status 2.
        QCOMPARE(grid->rowCount(), 2);
        QCOMPARE(grid->item(0, 1)->text(), u"2"_s);
        QCOMPARE(grid->item(1, 1)->text(), u"3"_s);
        rotina->setCurrentIndex(rotina->findData(4));
        page.FiltrarHistoricoRotinas();
        // Routine 4 leaves only run 3, since the other status-3 run belongs to routine 6; column 5
        // shows the status as "code - name".
        QCOMPARE(grid->rowCount(), 1);
        QCOMPARE(grid->item(0, 5)->text(), u"3 - Erro"_s);
        QVERIFY(messages.shown.isEmpty());
    }
};

QTEST_MAIN(TestTarefasPage)
#include "tst_tarefaspage.moc"
