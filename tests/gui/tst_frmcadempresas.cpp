/*
 * Exercises the company and branch registration form through simulated clicks and keystrokes,
 * against a test database seeded with one company and two branches and a fake certificate store.
 * Messages the form would show are captured as "kind: text" lines in m_said, and every
 * confirmation question is answered no. The helpers open cell editors, type into them and click
 * cells the way a user would. Each test then checks both the grid model and the rows actually
 * written to the database.
 */
#include "companies/filialtablemodel.h"
#include "db/database.h"
#include "gui/frmcadempresas.h"
#include "support/fakecertificatestore.h"
#include "support/testdatabase.h"
#include "support/testutil.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;
using companies::FilialTableModel;
using testsupport::FakeCertificateStore;

namespace {

// Inserts company 1 with branches 1 and 2, then commits; it stops at the first failing statement
// and returns that error without committing.
Result<> seed(db::Database &db)
{
    for (const QString &sql : {u"INSERT INTO TABEMPRESAS (CODIGO, NOME) VALUES (1, 'MATRIZ')"_s,
                               u"INSERT INTO TABFILIAL (CODIGOEMPRESA, CODIGO, NOME, CNPJ, UF) "
                               u"VALUES (1, 1, 'LOJA CENTRO', '11222333000181', 'SP')"_s,
                               u"INSERT INTO TABFILIAL (CODIGOEMPRESA, CODIGO, NOME, CNPJ, UF) "
                               u"VALUES (1, 2, 'LOJA NORTE', '11444777000161', 'RS')"_s}) {
        if (auto ok = db.exec(sql); !ok)
            return fail(ok.error());
    }
    return db.commit();
}

// A failed query yields -1, so it can never be mistaken for an expected count of 0 or 1.
int count(db::Database &db, const QString &sql)
{
    auto value = db.scalar(sql);
    return value ? value->toInt() : -1;
}

// Closed editors linger hidden until deleted: the open one is the visible one.
QLineEdit *openEditor(QTableView *grid)
{
    for (QLineEdit *edit : grid->viewport()->findChildren<QLineEdit *>()) {
        if (edit->isVisible())
            return edit;
    }
    return nullptr;
}

// Types into a cell through its editor, as the user would, and confirms with Enter.
void typeInto(QTableView *grid, int row, int column, const QString &text)
{
    const QModelIndex index = grid->model()->index(row, column);
    grid->setCurrentIndex(index);
    grid->edit(index);
    QLineEdit *editor = openEditor(grid);
    QVERIFY2(editor, "no editor opened");
    // Selecting all first makes the typed text replace the cell's current value instead of being
    // appended to it.
    editor->selectAll();
    QTest::keyClicks(editor, text);
    QTest::keyClick(editor, Qt::Key_Return);
    // The delegate commits Return on its next turn of the event loop.
    QTRY_VERIFY(!openEditor(grid));
    // The index is fetched again after the commit, and EditRole is compared against the exact
    // typed text, so the model keeps input such as "11.222.333/0001-81" as entered.
    QCOMPARE(grid->model()->index(row, column).data(Qt::EditRole).toString(), text);
}

void clickCell(QTableView *grid, int row, int column)
{
    // The click lands at the centre of the cell's visual rect, so the cell must be scrolled into
    // view for it to hit.
    const QRect rect = grid->visualRect(grid->model()->index(row, column));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, rect.center());
}

} // namespace

class tst_frmCadEmpresas final : public QObject
{
    Q_OBJECT

private:
    // Holds every message the form sends, in order; init clears it before each test.
    QStringList m_said;

    gui::FormMessages messages()
    {
        const auto record = [this](const QString &kind) {
            return [this, kind](const QString &text) { m_said << kind + u": "_s + text; };
        };
        // Question answers are always false, so any confirmation the form asks for is declined.
        return {.erro = record(u"erro"_s),
                .alerta = record(u"alerta"_s),
                .informacao = record(u"informacao"_s),
                .pergunta = [](const QString &) { return false; }};
    }

private Q_SLOTS:
    void init() { m_said.clear(); }

    // A new row from the new-row line: refused with the message and dropped, then stored with a
    // new head company once it is valid.
    void newBranchThroughTheGrid()
    {
        QUILLON_TEST_DATABASE(tdb);
        QVERIFY_RESULT(seed(tdb.db()));
        FakeCertificateStore store;
        gui::frmCadEmpresas window(tdb.db(), store, messages());
        // The window lives on the stack; deleting it on close would destroy it a second time when
        // it goes out of scope.
        window.setAttribute(Qt::WA_DeleteOnClose, false);
        gui::frmCadEmpresas *form = &window;
        // Counts empresasAlteradas emissions: 0 is expected after the refused save and 1 after the
        // accepted one.
        QSignalSpy stored(form, &gui::frmCadEmpresas::empresasAlteradas);
        form->show();
        QCOMPARE(form->windowTitle(), u"Cadastro de Empresas"_s);
        auto *grid = form->findChild<QTableView *>(u"gridEmpresas"_s);
        QVERIFY(grid);
        // Three rows are the two seeded branches plus the new-row line at row 2.
        QCOMPARE(grid->model()->rowCount(), 3);
        QVERIFY(grid->isColumnHidden(FilialTableModel::ColumnSenha));
        QCOMPARE(grid->model()->headerData(FilialTableModel::ColumnVisivel, Qt::Horizontal),
                 QVariant(u"Visível"_s));

        // Clicking the new-row line turns it into a real new row and adds a fresh new-row line,
        // giving 4.
        clickCell(grid, 2, 0);
        QCOMPARE(grid->model()->rowCount(), 4);
        // The new row opens with "Matriz" in edit; left empty, it makes a new head company.
        QVERIFY(openEditor(grid));
        QTest::keyClick(openEditor(grid), Qt::Key_Escape);

        typeInto(grid, 2, FilialTableModel::ColumnCnpj, u"11.222.333/0001-81"_s);
        typeInto(grid, 2, FilialTableModel::ColumnNome, u"FILIAL NOVA"_s);
        // "XX" is not a valid UF, so saving shows the message, drops the unsaved row back to 3 and
        // emits nothing.
        typeInto(grid, 2, FilialTableModel::ColumnUf, u"XX"_s);
        QTest::mouseClick(form->findChild<QPushButton *>(u"btnGravar"_s), Qt::LeftButton);
        QCOMPARE(m_said, QStringList{u"informacao: UF invalida."_s});
        QCOMPARE(grid->model()->rowCount(), 3);
        QCOMPARE(stored.count(), 0);

        clickCell(grid, 2, 0);
        QTest::keyClick(openEditor(grid), Qt::Key_Escape);
        // Second attempt with a lowercase UF: the query below expects it stored as 'RS', under
        // company 2 with branch code 1.
        typeInto(grid, 2, FilialTableModel::ColumnCnpj, u"11222333000181"_s);
        typeInto(grid, 2, FilialTableModel::ColumnNome, u"FILIAL NOVA"_s);
        typeInto(grid, 2, FilialTableModel::ColumnUf, u"rs"_s);
        QTest::mouseClick(form->findChild<QPushButton *>(u"btnGravar"_s), Qt::LeftButton);
        // Still only the earlier message, so the valid save added none.
        QCOMPARE(m_said.size(), 1);
        QCOMPARE(stored.count(), 1);
        QCOMPARE(grid->model()->index(2, FilialTableModel::ColumnMatriz).data().toString(), u"2"_s);
        QCOMPARE(count(tdb.db(),
                       u"SELECT COUNT(*) FROM TABFILIAL WHERE CODIGOEMPRESA = 2 AND CODIGO = 1 "
                       u"AND UF = 'RS' AND NOME = 'FILIAL NOVA'"_s),
                 1);
    }

    // A saved branch's "Matriz" and "Código Filial" take no edits, by keyboard or by double
    // click; the same column of a new row does.
    void savedBranchCodesAreReadOnly()
    {
        QUILLON_TEST_DATABASE(tdb);
        QVERIFY_RESULT(seed(tdb.db()));
        FakeCertificateStore store;
        gui::frmCadEmpresas form(tdb.db(), store, messages());
        form.setAttribute(Qt::WA_DeleteOnClose, false);
        form.show();
        auto *grid = form.findChild<QTableView *>(u"gridEmpresas"_s);
        QVERIFY(grid);

        // Row 1 is LOJA NORTE (company 1, branch 2). F2, typing and double click are each tried on
        // both code columns; none may open an editor, and the values must stay 1 and 2.
        for (const int column :
             {int(FilialTableModel::ColumnMatriz), int(FilialTableModel::ColumnCodigo)}) {
            const QModelIndex cell = grid->model()->index(1, column);
            grid->setCurrentIndex(cell);
            grid->setFocus();
            QTest::keyClick(grid, Qt::Key_F2);
            QTest::keyClicks(grid, u"9"_s);
            const QRect rect = grid->visualRect(cell);
            QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, rect.center());
            QVERIFY(!openEditor(grid));
            QCOMPARE(cell.data().toString(),
                     column == FilialTableModel::ColumnMatriz ? u"1"_s : u"2"_s);
        }
        // Saving after the attempts must leave branch 1/2 under its original key.
        QTest::mouseClick(form.findChild<QPushButton *>(u"btnGravar"_s), Qt::LeftButton);
        QCOMPARE(count(tdb.db(),
                       u"SELECT COUNT(*) FROM TABFILIAL WHERE CODIGOEMPRESA = 1 AND CODIGO = 2"_s),
                 1);

        // The new-row line opens a row whose "Matriz" is typed in.
        clickCell(grid, 2, 0);
        QVERIFY(openEditor(grid));
        QTest::keyClick(openEditor(grid), Qt::Key_Escape);
        // On the new row, typeInto's own check proves "1" was accepted into Matriz.
        typeInto(grid, 2, FilialTableModel::ColumnMatriz, u"1"_s);
        QVERIFY(m_said.isEmpty());
    }

    // The certificate cell opens the selection dialog; the chosen serial goes into the row, which
    // is stored when the grid leaves it.
    void certificateCellAndLeavingTheRow()
    {
        QUILLON_TEST_DATABASE(tdb);
        QVERIFY_RESULT(seed(tdb.db()));
        FakeCertificateStore store;
        store.certificates = {
            FakeCertificateStore::make(u"LOJA CENTRO:11222333000181"_s, u"7A7A"_s, false)};
        gui::frmCadEmpresas form(tdb.db(), store, messages());
        form.setAttribute(Qt::WA_DeleteOnClose, false);
        form.show();
        auto *grid = form.findChild<QTableView *>(u"gridEmpresas"_s);

        bool dialogSeen = false;
        // The zero timer is queued before the click. The modal dialog runs its own event loop, so
        // the timer fires while the dialog is open, picks row 0 and presses OK. Any other modal
        // widget is ignored, which leaves dialogSeen false and fails the test.
        QTimer::singleShot(0, this, [&dialogSeen] {
            QWidget *dialog = QApplication::activeModalWidget();
            if (!dialog || dialog->objectName() != u"frmSelecaoCertificado"_s)
                return;
            dialogSeen = true;
            dialog->findChild<QTableView *>(u"gridCertificados"_s)->selectRow(0);
            QTest::mouseClick(dialog->findChild<QPushButton *>(u"btnOK"_s), Qt::LeftButton);
        });
        clickCell(grid, 0, FilialTableModel::ColumnCertificado);
        QVERIFY(dialogSeen);
        QCOMPARE(grid->model()->index(0, FilialTableModel::ColumnCertificado).data().toString(),
                 u"7A7A"_s);
        // The serial is in the grid but not yet in the database.
        QCOMPARE(count(tdb.db(),
                       u"SELECT COUNT(*) FROM TABFILIAL WHERE NFE_SERIAL_CERTIFICADO = '7A7A'"_s),
                 0);

        // Moving the current row away from row 0 is what writes that row's serial, which the count
        // then confirms.
        grid->setCurrentIndex(grid->model()->index(1, 0));
        QCOMPARE(count(tdb.db(),
                       u"SELECT COUNT(*) FROM TABFILIAL WHERE CODIGOEMPRESA = 1 AND CODIGO = 1 "
                       u"AND NFE_SERIAL_CERTIFICADO = '7A7A'"_s),
                 1);
        QVERIFY(m_said.isEmpty());
    }
};

QTEST_MAIN(tst_frmCadEmpresas)
#include "tst_frmcadempresas.moc"
