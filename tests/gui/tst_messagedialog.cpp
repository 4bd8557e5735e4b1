/*
 * Qt Test suite for the message form frmMensagem and the GuiMessages front end that raises it.
 * preparar fills the form from one string: "\r" breaks lines, "@S" separates the message from its
 * detail, and markup tags format spans. The mode chooses caption, heading, detail label and
 * buttons. setNextAnswer presets an answer so that exibir and MensagemPergunta return without a
 * user. GuiMessages can be told to skip dialogs, either writing the text to a log file under the
 * base path or answering questions with a stated default.
 */
#include "config/settings.h"
#include "gui/messagedialog.h"
#include "support/testlogger.h"
#include "support/testutil.h"

#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTextEdit>
#include <QTimer>

using namespace Qt::StringLiterals;
using gui::frmMensagem;

// Registering the enum lets it serve as a QTest data column and a QFETCH type.
Q_DECLARE_METATYPE(frmMensagem::Modo)

class tst_MessageDialog final : public QObject
{
    Q_OBJECT

private:
    // One temporary directory serves every test in this object; the form reads its pictures from
    // it and GuiMessages writes its log there.
    QTemporaryDir m_base;

    // Warns with the missing name before returning null, so a failed lookup is identified in the
    // output.
    template<typename T>
    static T *child(QWidget *form, const QString &name)
    {
        T *widget = form->findChild<T *>(name);
        if (!widget)
            qWarning("no %s", qPrintable(name));
        return widget;
    }
    // The file where suppressed errors, alerts and information messages are appended when the "no
    // messages" switch is on.
    QByteArray testLog() const
    {
        return testsupport::readAll(m_base.path() + u"/Temp_Nrv/Log Teste.txt"_s);
    }

private Q_SLOTS:
    // Each row gives a mode with its expected window caption, heading, detail label, and whether
    // it is a yes/no question.
    void fourModes_data()
    {
        QTest::addColumn<frmMensagem::Modo>("modo");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("heading");
        QTest::addColumn<QString>("detailLabel");
        QTest::addColumn<bool>("question");
        QTest::newRow("erro") << frmMensagem::Modo::Erro << u"Erro"_s << u"Mensagem de Erro"_s
                              << u"Como Solucionar"_s << false;
        QTest::newRow("alerta") << frmMensagem::Modo::Alerta << u"Atenção"_s
                                << u"Mensagem de Alerta"_s << u"Orientações"_s << false;
        QTest::newRow("pergunta") << frmMensagem::Modo::Pergunta << u"Pergunta"_s
                                  << u"Pergunta ao Usuário"_s << u"Detalhes da Pergunta"_s << true;
        QTest::newRow("informacao")
            << frmMensagem::Modo::Informacao << u"Informação"_s << u"Mensagem de Informação"_s
            << u"Informações adicionais"_s << false;
    }
    void fourModes()
    {
        QFETCH(frmMensagem::Modo, modo);
        QFETCH(QString, caption);
        QFETCH(QString, heading);
        QFETCH(QString, detailLabel);
        QFETCH(bool, question);
        // No Settings is passed, so this form has no picture counter to read or write.
        frmMensagem form(m_base.path(), nullptr);
        QCOMPARE(form.objectName(), u"TfrmMensagem"_s);
        auto *memo = child<QTextEdit>(&form, u"MemoErro"_s);
        auto *detail = child<QTextBrowser>(&form, u"RichEditSolucao"_s);
        auto *label = child<QLabel>(&form, u"LabelSolucao"_s);

        // One "\r" line break in the message and "@S" before the detail, exercising both
        // separators.
        form.preparar(modo, u"Não foi possível conectar.\rTente de novo.@SVerifique o cabo."_s);
        QCOMPARE(form.windowTitle(), caption);
        QCOMPARE(child<QLabel>(&form, u"pnlMensagem"_s)->text(), heading);
        // The "\r" becomes a newline in the message box; the text after "@S" goes only to the
        // detail box.
        QCOMPARE(memo->toPlainText(), u"Não foi possível conectar.\nTente de novo."_s);
        QCOMPARE(detail->toPlainText(), u"Verifique o cabo."_s);
        QCOMPARE(label->text(), detailLabel);
        QVERIFY(!label->isHidden());
        // The message box height is one of two constants, chosen by whether a detail is present.
        QCOMPARE(memo->height(), frmMensagem::ALTURA_COM_DETALHE);
        // Questions show Sim and Não and hide OK; every other mode does the reverse.
        QCOMPARE(child<QPushButton>(&form, u"btnSim"_s)->isHidden(), !question);
        QCOMPARE(child<QPushButton>(&form, u"btnNao"_s)->isHidden(), !question);
        QCOMPARE(child<QPushButton>(&form, u"btnOK"_s)->isHidden(), question);
        QCOMPARE(child<QPushButton>(&form, u"btnCopiar"_s)->toolTip(),
                 u"Copiar mensagem para área de transferência"_s);

        // With an answer preset, exibir returns it immediately instead of blocking.
        frmMensagem::setNextAnswer(frmMensagem::Resposta::Sim);
        QCOMPARE(form.exibir(), frmMensagem::Resposta::Sim);

        // The same form, reused without a detail.
        form.preparar(modo, u"Só a mensagem"_s, {}, u"Título próprio"_s);
        QCOMPARE(memo->height(), frmMensagem::ALTURA_SEM_DETALHE);
        QVERIFY(label->isHidden());
        QVERIFY(detail->toPlainText().isEmpty());
        QCOMPARE(child<QLabel>(&form, u"pnlMensagem"_s)->text(), u"Título próprio"_s);
    }

    // Details are cut to 1000 characters for questions and information, and kept at full length
    // for errors and alerts.
    void detailCutForQuestionsAndInformation_data()
    {
        QTest::addColumn<frmMensagem::Modo>("modo");
        QTest::addColumn<int>("length");
        QTest::newRow("pergunta") << frmMensagem::Modo::Pergunta << 1000;
        QTest::newRow("informacao") << frmMensagem::Modo::Informacao << 1000;
        QTest::newRow("erro keeps it whole") << frmMensagem::Modo::Erro << 1500;
        QTest::newRow("alerta keeps it whole") << frmMensagem::Modo::Alerta << 1500;
    }
    void detailCutForQuestionsAndInformation()
    {
        QFETCH(frmMensagem::Modo, modo);
        QFETCH(int, length);
        frmMensagem form(m_base.path(), nullptr);
        // A 1500-character detail after "@S"; only the detail's resulting length is checked.
        form.preparar(modo, u"Pergunta?@S"_s + QString(1500, u'x'));
        QCOMPARE(child<QTextBrowser>(&form, u"RichEditSolucao"_s)->toPlainText().size(), length);
    }

    // The markup tags disappear from the visible text and format the text they enclose.
    void markupIsApplied()
    {
        frmMensagem form(m_base.path(), nullptr);
        form.preparar(
            frmMensagem::Modo::Erro,
            u"Falha <<Format><B><COR=clRed>>GRAVE</Format> agora@Sveja www.exemplo.com.br"_s);
        auto *memo = child<QTextEdit>(&form, u"MemoErro"_s);
        // Only the tags are removed; the words around them keep their spaces.
        QCOMPARE(memo->toPlainText(), u"Falha GRAVE agora"_s);
        QTextCursor cursor(memo->document());
        // A cursor takes the format of the character before it, so position 8 reads the "R" in
        // "GRAVE" and position 2 reads the "a" in "Falha".
        cursor.setPosition(8); // inside "GRAVE"
        QCOMPARE(cursor.charFormat().fontWeight(), int(QFont::Bold));
        QCOMPARE(cursor.charFormat().foreground().color(), QColor(Qt::red));
        cursor.setPosition(2);
        QVERIFY(cursor.charFormat().fontWeight() != int(QFont::Bold));
        QVERIFY(memo->isReadOnly());

        // A bare web address in the detail becomes a link whose target has an http scheme added.
        auto *detail = child<QTextBrowser>(&form, u"RichEditSolucao"_s);
        QTextCursor link(detail->document());
        link.setPosition(8);
        QCOMPARE(link.charFormat().anchorHref(), u"http://www.exemplo.com.br"_s);
    }

    // A key of "1" answers Sim and "2" answers Não whichever control has it, and Escape answers
    // Não.
    void keysAnswerQuestions_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("key");
        QTest::addColumn<frmMensagem::Resposta>("expected");
        QTest::newRow("1 in the message box")
            << u"MemoErro"_s << int(Qt::Key_1) << frmMensagem::Resposta::Sim;
        QTest::newRow("2 on Sim") << u"btnSim"_s << int(Qt::Key_2) << frmMensagem::Resposta::Nao;
        QTest::newRow("1 on Não") << u"btnNao"_s << int(Qt::Key_1) << frmMensagem::Resposta::Sim;
        QTest::newRow("Escape") << u"btnSim"_s << int(Qt::Key_Escape) << frmMensagem::Resposta::Nao;
    }
    void keysAnswerQuestions()
    {
        QFETCH(QString, target);
        QFETCH(int, key);
        QFETCH(frmMensagem::Resposta, expected);
        frmMensagem form(m_base.path(), nullptr);
        form.preparar(frmMensagem::Modo::Pergunta, u"Continuar?"_s);
        // open() shows the dialog without blocking, so the test can send keys to it.
        form.open();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QWidget *widget = form.findChild<QWidget *>(target);
        QVERIFY(widget);
        // Maps the column's key code to a character for keyClick; any other key is sent as Escape.
        const char ch = key == Qt::Key_1 ? '1' : key == Qt::Key_2 ? '2' : 0;
        if (ch)
            QTest::keyClick(widget, ch);
        else
            QTest::keyClick(widget, Qt::Key_Escape);
        // Polls until the key has closed the dialog, then reads the answer it recorded.
        QTRY_VERIFY(!form.isVisible());
        QCOMPARE(form.resposta(), expected);
    }

    // The copied text is the message with CRLF breaks, a blank line, the mode's detail label,
    // another blank line and the detail.
    void copiesMessageAndDetail()
    {
        frmMensagem form(m_base.path(), nullptr);
        form.preparar(frmMensagem::Modo::Alerta, u"Linha 1\rLinha 2@SFaça assim."_s);
        QTest::mouseClick(child<QPushButton>(&form, u"btnCopiar"_s), Qt::LeftButton);
        QCOMPARE(QApplication::clipboard()->text(),
                 u"Linha 1\r\nLinha 2\r\n\r\nOrientações\r\n\r\nFaça assim."_s);
        form.preparar(frmMensagem::Modo::Alerta, u"Sem detalhe"_s);
        // Without a detail, only the message is copied.
        QCOMPARE(form.textoParaCopia(), u"Sem detalhe"_s);
    }

    // Each new form with Settings advances the picture number; with two pictures present, three
    // forms show 1, 2, then 1 again.
    void rotatesDecorativePicture()
    {
        QTemporaryDir base;
        // The smallest valid GIF: one transparent pixel.
        const QByteArray gif = QByteArray::fromBase64(
            "R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7");
        for (const QString &name : {u"Alusivo1.gif"_s, u"Alusivo2.gif"_s})
            QVERIFY(QFileInfo(testsupport::writeFile(base.filePath(name), gif)).size() > 0);
        config::Settings settings(base.filePath(u"Config.ini"_s), base.path());
        QVERIFY_RESULT(settings.load());
        QList<int> shown;
        for (int i = 0; i < 3; ++i) {
            // Passing Settings lets the form read and store the picture number; the scoped form is
            // destroyed on each pass.
            frmMensagem form(base.path(), &settings);
            shown.append(settings.number(config::Key::NumeroFiguraMensagem));
            QVERIFY(!child<QLabel>(&form, u"RxGIFAnimator2"_s)->isHidden());
        }
        QCOMPARE(shown, (QList<int>{1, 2, 1}));
    }

    // With semMensagens set, errors, alerts and information are not shown; each raw string, "@S"
    // included, is appended to the test log as a CRLF-terminated line.
    void guiMessagesHonourSwitches()
    {
        testsupport::CapturedLog log;
        common::Switches nm;
        nm.semMensagens = true;
        gui::GuiMessages messages(m_base.path(), log.logger, nm, nullptr);
        messages.MensagemErro(u"erro@Sdetalhe"_s);
        messages.MensagemAlerta(u"alerta"_s);
        messages.MensagemInformacao(u"info"_s);
        QCOMPARE(testLog(), QByteArray("erro@Sdetalhe\r\nalerta\r\ninfo\r\n"));

        // Questions are still asked with "/NM".
        frmMensagem::setNextAnswer(frmMensagem::Resposta::Sim);
        // The question is still put, and its detail is cut to 1000 characters as in the dialog.
        QVERIFY(messages.MensagemPergunta(u"Continuar?@S"_s + QString(1500, u'y')));
        // form() gives the form that the last message used.
        QCOMPARE(messages.form()->windowTitle(), u"Pergunta"_s);
        QCOMPARE(messages.form()
                     ->findChild<QTextBrowser *>(u"RichEditSolucao"_s)
                     ->toPlainText()
                     .size(),
                 1000);
        // A preset Não makes the question return false.
        frmMensagem::setNextAnswer(frmMensagem::Resposta::Nao);
        QVERIFY(!messages.MensagemPergunta(u"De novo?"_s));
    }

    // An error whose text is an abort notice is not shown at all, so the preset answer stays
    // unused for the next error.
    void silentAbortIsNotShown()
    {
        testsupport::CapturedLog log;
        gui::GuiMessages messages(m_base.path(), log.logger, {}, nullptr);
        // Would return at once with a preset answer: check that it stays unused.
        frmMensagem::setNextAnswer(frmMensagem::Resposta::OK);
        messages.MensagemErro(u"EAbort: Operation aborted"_s);
        // Nenhuma means that no answer was taken by this form.
        QCOMPARE(messages.form()->resposta(), frmMensagem::Resposta::Nenhuma);
        messages.MensagemErro(u"Outro erro"_s); // takes the preset answer
        QCOMPARE(messages.form()->resposta(), frmMensagem::Resposta::OK);
    }

    // In unattended mode nothing is shown; each message is logged, and a question returns its
    // second argument, false when omitted.
    void unattendedNeverBlocks()
    {
        QTemporaryDir base;
        testsupport::CapturedLog log;
        gui::GuiMessages messages(base.path(), log.logger, {}, nullptr);
        messages.setUnattended(true);
        // No preset answer: a dialog here would block the test.
        messages.MensagemErro(u"falhou"_s);
        messages.MensagemAlerta(u"cuidado"_s);
        QVERIFY(!messages.MensagemPergunta(u"Apagar tudo?"_s));
        QVERIFY(messages.MensagemPergunta(u"Tentar de novo?"_s, true));
        // Both the error text and each question's automatic answer must appear in the captured
        // log.
        const QString text = log.text();
        QVERIFY(text.contains(u"Mensagem de Erro: falhou"_s));
        QVERIFY(text.contains(u"Apagar tudo? - Resposta automática: Não"_s));
        QVERIFY(text.contains(u"Tentar de novo? - Resposta automática: Sim"_s));
    }
};

// QTEST_MAIN supplies main() and the application; the moc include is needed for the in-file
// Q_OBJECT class.
QTEST_MAIN(tst_MessageDialog)
#include "tst_messagedialog.moc"
