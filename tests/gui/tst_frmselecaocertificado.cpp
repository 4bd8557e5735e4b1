/*
 * Tests the certificate selection dialog against a fake store that init rebuilds with two "EMPRESA
 * A" certificates, serial 0A and serial 0B, where 0B is the one flagged true and treated as
 * expired. Said records every message and returns a scripted answer to questions. The tests cover
 * listing and refresh, OK with and without a selection, confirmation before an expired certificate
 * is taken, and importing through replaceable file and password prompts.
 */
#include "companies/registry.h"
#include "db/database.h"
#include "gui/frmselecaocertificado.h"
#include "support/fakecertificatestore.h"
#include "support/testdatabase.h"
#include "support/testutil.h"

#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTest>

using namespace Qt::StringLiterals;
using testsupport::FakeCertificateStore;

namespace {

struct Said
{
    QStringList lines;
    // The reply given to any question; tests set it before the click that triggers the question.
    bool answer = false;

    gui::FormMessages messages()
    {
        const auto record = [this](const QString &kind) {
            return [this, kind](const QString &text) { lines << kind + u": "_s + text; };
        };
        return {.erro = record(u"erro"_s),
                .alerta = record(u"alerta"_s),
                .informacao = record(u"informacao"_s),
                .pergunta = [this](const QString &text) {
                    // Questions are recorded too, so tests can check that one was asked.
                    lines << u"pergunta: "_s + text;
                    return answer;
                }};
    }
};

// Reads back the serial stored for company 1, branch 1; "<erro>" marks a failed reload, so the
// comparison fails visibly.
QString storedSerial(db::Database &db)
{
    auto row = companies::RecarregarFilial(db, {1, 1});
    return row ? row->serialCertificado : u"<erro>"_s;
}

} // namespace

class tst_frmSelecaoCertificado final : public QObject
{
    Q_OBJECT

private:
    FakeCertificateStore m_store;
    Said m_said;

    void click(QWidget &form, const QString &name)
    {
        auto *button = form.findChild<QPushButton *>(name);
        QVERIFY2(button, qPrintable(name));
        QTest::mouseClick(button, Qt::LeftButton);
    }

private Q_SLOTS:
    void init()
    {
        // Resetting the store stops imported files and import errors from one test leaking into
        // the next.
        m_store = FakeCertificateStore();
        m_store.certificates = {FakeCertificateStore::make(u"EMPRESA A"_s, u"0A"_s, false),
                                FakeCertificateStore::make(u"EMPRESA A"_s, u"0B"_s, true)};
        m_said = Said();
    }

    // The list shows the store once however often it is refreshed; the CNPJ column is hidden and
    // the expired certificate is marked.
    void listing()
    {
        gui::frmSelecaoCertificado form(m_store, m_said.messages());
        form.setEmpresa(u"LOJA CENTRO"_s);
        form.show();
        QCOMPARE(form.findChild<QLabel *>(u"lblTitulo"_s)->text(),
                 u"Selecione o Certificado Digital da Empresa: LOJA CENTRO"_s);
        auto *grid = form.findChild<QTableView *>(u"gridCertificados"_s);
        QVERIFY(grid);
        // Refreshing twice and still finding 2 rows shows that a refresh replaces the list rather
        // than appending to it.
        click(form, u"btnAtualizar"_s);
        click(form, u"btnAtualizar"_s);
        QCOMPARE(grid->model()->rowCount(), 2);
        QVERIFY(grid->isColumnHidden(1));
        QCOMPARE(grid->model()->headerData(4, Qt::Horizontal).toString(), u"Número de Serie"_s);
        // Row 1 holds 0B, the expired certificate; only that row gets a foreground colour and the
        // "(vencido)" suffix.
        QVERIFY(grid->model()->index(1, 3).data().toString().endsWith(u"(vencido)"_s));
        QVERIFY(grid->model()->index(1, 0).data(Qt::ForegroundRole).isValid());
        QVERIFY(!grid->model()->index(0, 0).data(Qt::ForegroundRole).isValid());
    }

    // "OK" without a choice says so, closes and stores nothing; with a choice it stores the
    // serial for the branch, committed.
    void okStoresTheChoice()
    {
        QUILLON_TEST_DATABASE(tdb);
        QVERIFY_RESULT(tdb.db().exec(u"INSERT INTO TABFILIAL (CODIGOEMPRESA, CODIGO, NOME, "
                                     u"NFE_SERIAL_CERTIFICADO) VALUES (1, 1, 'LOJA', 'ANTIGO')"_s));
        QVERIFY_RESULT(tdb.db().commit());

        // No row is selected in this dialog, so OK must refuse.
        gui::frmSelecaoCertificado none(m_store, m_said.messages());
        none.setDestino(&tdb.db(), {1, 1});
        none.atualizar();
        none.show();
        click(none, u"btnOK"_s);
        QCOMPARE(m_said.lines, QStringList{u"informacao: Selecione um Certificado."_s});
        // Refusing closes the dialog as Rejected and leaves the old serial 'ANTIGO' in place.
        QCOMPARE(none.result(), int(QDialog::Rejected));
        QVERIFY(!none.isVisible());
        QCOMPARE(storedSerial(tdb.db()), u"ANTIGO"_s);

        gui::frmSelecaoCertificado form(m_store, m_said.messages());
        form.setDestino(&tdb.db(), {1, 1});
        form.atualizar();
        form.show();
        form.findChild<QTableView *>(u"gridCertificados"_s)->selectRow(0);
        click(form, u"btnOK"_s);
        QCOMPARE(form.result(), int(QDialog::Accepted));
        QCOMPARE(form.serialSelecionado(), u"0A"_s);
        // The rollback would undo an uncommitted write, so still reading 0A proves the dialog
        // committed its own update.
        QVERIFY_RESULT(tdb.db().rollback());
        QCOMPARE(storedSerial(tdb.db()), u"0A"_s);
    }

    // An expired certificate is taken only when the user confirms.
    void expiredNeedsConfirmation()
    {
        gui::frmSelecaoCertificado form(m_store, m_said.messages());
        form.atualizar();
        form.show();
        form.findChild<QTableView *>(u"gridCertificados"_s)->selectRow(1);
        // With the question declined, the dialog stays open and has logged exactly one question
        // line.
        m_said.answer = false;
        click(form, u"btnOK"_s);
        QVERIFY(form.isVisible());
        QCOMPARE(m_said.lines.size(), 1);
        QVERIFY(m_said.lines.first().startsWith(u"pergunta: "_s));
        m_said.answer = true;
        click(form, u"btnOK"_s);
        QCOMPARE(form.result(), int(QDialog::Accepted));
        QCOMPARE(form.serialSelecionado(), u"0B"_s);
    }

    void importAddsToTheList()
    {
        gui::frmSelecaoCertificado form(m_store, m_said.messages());
        form.atualizar();
        form.show();
        // Fixed prompts stand in for the file and password dialogs, so the import runs without
        // user interaction.
        form.setImportPrompts([] { return u"/certs/novo.pfx"_s; },
                              []() -> std::optional<QString> { return u"segredo"_s; });
        click(form, u"btnImportar"_s);
        QCOMPARE(m_store.importedFile, u"/certs/novo.pfx"_s);
        QCOMPARE(m_store.importedPassword, u"segredo"_s);
        auto *grid = form.findChild<QTableView *>(u"gridCertificados"_s);
        QCOMPARE(grid->model()->rowCount(), 3);
        // The imported certificate is added as row 2 and becomes the selection.
        QCOMPARE(grid->selectionModel()->selectedRows().value(0).row(), 2);
        QVERIFY(m_said.lines.isEmpty());

        // A refused import is shown; a cancelled password prompt imports nothing.
        m_store.importError = u"Senha do certificado incorreta."_s;
        click(form, u"btnImportar"_s);
        QCOMPARE(m_said.lines, QStringList{u"erro: Senha do certificado incorreta."_s});
        // Clearing importedFile first lets the empty check below prove that the cancelled password
        // prompt never reached the store.
        m_store.importedFile.clear();
        form.setImportPrompts([] { return u"/certs/outro.pfx"_s; },
                              []() -> std::optional<QString> { return std::nullopt; });
        click(form, u"btnImportar"_s);
        QVERIFY(m_store.importedFile.isEmpty());
    }
};

QTEST_MAIN(tst_frmSelecaoCertificado)
#include "tst_frmselecaocertificado.moc"
