/*
 * Drives the main window's key-list page through its widgets against a test database, the way a
 * user would: it seeds branches and access keys, opens an F_Principal through Fixture, then
 * clicks, types and selects, and checks the grid, the footer, the alerts and the stored rows. The
 * read-only tests share one Fixture built in initTestCase and run in declaration order on that
 * same window, so each one sets the company and filter it needs. Tests that write build their own
 * Fixture. Two tests start a fake authority and wait on TaskRunner::taskFinished for work that
 * runs off the GUI thread. Each test function checks FIXTURE_READY before it uses the database.
 */
#include "common/atomicfile.h"
#include "companies/certificatestore.h"
#include "config/settings.h"
#include "distribution/keylistmodel.h"
#include "fakesefaz.h"
#include "filing/folderlayout.h"
#include "gui/frmcadempresas.h"
#include "gui/mainwindow.h"
#include "gui/radiogroup.h"
#include "gui/taskrunner.h"
#include "support/dfefixtures.h"
#include "support/fakecertificatestore.h"
#include "support/fakesefazenv.h"
#include "support/recordingmessages.h"
#include "support/testdatabase.h"
#include "support/testlogger.h"
#include "support/testutil.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDirIterator>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;
using config::Key;
using distribution::KeyListModel;

namespace {

// The branch CNPJs for LOJA CENTRO and LOJA SUL, and the issuer CNPJ of every seeded key; LOJA
// CENTRO's value also appears in the fake certificate's name in
// certificateAndRegistryReselectTheCompany.
const QString CENTRO_CNPJ = u"11222333000181"_s;
const QString SUL_CNPJ = u"11444777000161"_s;
const QString SUPPLIER_CNPJ = u"04252011000110"_s;

// Runs the statements in order and stops at the first failure, returning its error with the
// failing SQL appended; only when all succeed is the transaction committed.
Result<> execAll(db::Database &db, const QStringList &statements)
{
    for (const QString &sql : statements) {
        if (auto ok = db.exec(sql); !ok)
            return fail(ok.error() + u"\n"_s + sql);
    }
    return db.commit();
}

int scalarInt(db::Database &db, const QString &sql, const QVariantList &params = {})
{
    // Returns -1 when the query fails, a value no COUNT(*) can give, so a broken query fails the
    // comparisons instead of passing as zero.
    auto value = db.scalar(sql, params);
    return value ? value->toInt() : -1;
}

// Two listed branches, one hidden from this program and one without a CNPJ.
Result<> seedBranches(db::Database &db, const QString &centroCnpj, const QString &centroSerial)
{
    // Every branch row below refers to company 1, which is inserted first.
    if (auto ok = execAll(db, {u"INSERT INTO TABEMPRESAS (CODIGO, NOME) VALUES (1, 'MATRIZ')"_s});
        !ok)
        return ok;
    const QString insert
        = u"INSERT INTO TABFILIAL (CODIGOEMPRESA, CODIGO, NOME, CNPJ, UF, "
          u"NFE_SERIAL_CERTIFICADO, STATUSEMPRESADOWNLOADXML) VALUES (?, ?, ?, ?, ?, "
          u"?, ?)"_s;
    // Rows follow the column list: company, code, name, CNPJ, UF, certificate serial, download
    // status. LOJA OCULTA has status 0 and SEM CNPJ a null CNPJ, and the combo box test expects
    // neither to be offered; LOJA CENTRO's status is null and it is still offered, so a null
    // status does not hide a branch.
    const QList<QVariantList> rows = {
        {1, 1, u"LOJA CENTRO"_s, centroCnpj, u"SP"_s, centroSerial, QVariant()},
        {1, 2, u"LOJA OCULTA"_s, u"11333444000139"_s, u"SP"_s, QVariant(), 0},
        {1, 3, u"SEM CNPJ"_s, QVariant(), u"SP"_s, QVariant(), 1},
        {1, 4, u"LOJA SUL"_s, SUL_CNPJ, u"RS"_s, u"0A0B"_s, 1},
    };
    for (const QVariantList &row : rows) {
        if (auto ok = db.exec(insert, row); !ok)
            return fail(ok.error());
    }
    return db.commit();
}

// Keys of LOJA CENTRO: NF-e 01/2016 with two letters of correction, a cancelled NF-e 02/2016, a
// CT-e 03/2016, an NF-e 04/2016; and one NF-e of LOJA SUL.
Result<> seedKeys(db::Database &db)
{
    const QString insert = u"INSERT INTO TABLISTACHAVEACESSO (CODIGO_CHAVEACESSO, CHAVEACESSO, "
                           u"CODIGOEMPRESA, CODIGOFILIAL, CNPJEMITENTE, NUMERODOCUMENTO, DATA, "
                           u"VALORTOTAL, SITUACAO) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"_s;
    // Builds an access key with UF code 35 from a yymm issue month, the model and the document
    // number, so row 1 and its letters of correction share the same key text.
    const auto key = [](const QString &yymm, const QString &model, int number) {
        return testsupport::accessKey(u"35"_s, yymm, SUPPLIER_CNPJ, model, number);
    };
    // Row 5 belongs to branch 4 and only shows under LOJA SUL. SITUACAO 101 marks the cancelled
    // key 2, and the CT-e row (model 57) has no SITUACAO.
    const QList<QVariantList> rows = {
        {1, key(u"1601"_s, u"55"_s, 1), 1, 1, SUPPLIER_CNPJ, 1, QDate(2016, 1, 1), 100.5, 100},
        {2, key(u"1602"_s, u"55"_s, 2), 1, 1, SUPPLIER_CNPJ, 2, QDate(2016, 2, 1), 1200.0, 101},
        {3, key(u"1603"_s, u"57"_s, 3), 1, 1, SUPPLIER_CNPJ, 3, QDate(2016, 3, 1), 50.0, QVariant()},
        {4, key(u"1604"_s, u"55"_s, 4), 1, 1, SUPPLIER_CNPJ, 4, QDate(2016, 4, 1), 7.0, 100},
        {5, key(u"1601"_s, u"55"_s, 5), 1, 4, SUPPLIER_CNPJ, 5, QDate(2016, 1, 1), 9.0, 100},
    };
    for (const QVariantList &row : rows) {
        if (auto ok = db.exec(insert, row); !ok)
            return fail(ok.error());
    }
    const QString cce = u"INSERT INTO TABCARTADECORRECAONFE (CODIGO, CHAVEACESSO, NSEQ, XCORRECAO) "
                        u"VALUES (?, ?, ?, ?)"_s;
    // Two letters for key 1, with NSEQ 1 and 2; the page shows the text of NSEQ 2.
    for (const QVariantList &row :
         {QVariantList{1, key(u"1601"_s, u"55"_s, 1), 1, u"primeira"_s},
          QVariantList{2, key(u"1601"_s, u"55"_s, 1), 2, u"Onde se lê CFOP 5102 leia-se 5405"_s}}) {
        if (auto ok = db.exec(cce, row); !ok)
            return fail(ok.error());
    }
    return db.commit();
}

// A window over a test database, its settings in a temporary base folder.
struct Fixture
{
    // Declared first so its folder exists before log and settings use it. Members are destroyed in
    // reverse order, so window goes first, then env and the store, and base last.
    QTemporaryDir base;
    testsupport::TestDatabase tdb;
    std::unique_ptr<testsupport::FileLog> log;
    std::unique_ptr<config::Settings> settings;
    testsupport::RecordingMessages messages;
    std::unique_ptr<companies::CertificateStore> store;
    // Holds raw pointers to settings, the database, the logger and store, so it is declared after
    // them and destroyed before them.
    std::unique_ptr<jobs::JobEnvironment> env;
    std::unique_ptr<gui::F_Principal> window;

    bool ready() const { return tdb.error().isEmpty() && tdb.skipReason().isEmpty(); }

    // certificates replaces the default fake store. The store is owned here because env only
    // receives store.get().
    void open(std::unique_ptr<companies::CertificateStore> certificates = {})
    {
        store = certificates ? std::move(certificates)
                             : std::make_unique<testsupport::FakeCertificateStore>();
        // Creates settings->pastaXml() before the environment starts, so the folder exists from
        // the start.
        QDir().mkpath(settings->pastaXml());
        // Built over the Settings object current at this moment, so loadSettings() must come
        // before open() for a reload to reach the window.
        env = std::make_unique<jobs::JobEnvironment>(
            jobs::JobEnvironment::Parts{.settings = settings.get(),
                                        .database = &tdb.db(),
                                        .log = &log->logger,
                                        .flags = config::StartupFlags::take(*settings),
                                        .programFileName = u"quillon"_s,
                                        .certificates = store.get()});
        window = std::make_unique<gui::F_Principal>(
            gui::F_Principal::Context{.environment = env.get(), .messages = &messages});
        // The tests read the company box and the other widgets only after FormCreate has run.
        window->FormCreate();
    }

    Fixture()
    {
        // The log writes into the temporary base folder; queriesAgainstTheFakeAuthority reads it
        // back at its end.
        log = std::make_unique<testsupport::FileLog>(base.path());
        loadSettings();
    }
    // Config.ini again, after someone else wrote it.
    void loadSettings()
    {
        // Replaces the Settings object. The load result is ignored, so a failed read does not stop
        // the test here.
        settings = std::make_unique<config::Settings>(base.filePath(u"Config.ini"_s), base.path());
        (void) settings->load();
    }

    template<typename T>
    T *c(const QString &name) const
    {
        // Finds a window child by object name; a wrong name gives null, and callers dereference it
        // at once.
        return window->findChild<T *>(name);
    }
    QAbstractButton *button(const QString &name) const { return window->commandButton(name); }
    QTableView *grid() const { return window->gridListaChaveAcesso(); }
    KeyListModel *keys() const { return window->keyListModel(); }

    void chooseCompany(const QString &nome)
    {
        QComboBox *box = window->cbbEmpresa();
        // findText gives -1 for a name not in the box, which leaves no company selected.
        box->setCurrentIndex(box->findText(nome));
    }
    // The "Filtros" page's period and model, then "Atualizar".
    void filter(int tipo, const QString &from, const QString &to)
    {
        // from and to are MM/YYYY: "01/2016" gives month "01" through left(2) and year "2016"
        // through mid(3). The Filtros controls are set first, then the model radio, then
        // Atualizar, so the refresh reads all of them.
        c<QComboBox>(u"edtMesIniFiltros"_s)->setCurrentText(from.left(2));
        c<QComboBox>(u"EdtAnoIniFiltros"_s)->setCurrentText(from.mid(3));
        c<QComboBox>(u"edtMesFimFiltros"_s)->setCurrentText(to.left(2));
        c<QComboBox>(u"edtAnoFimFiltros"_s)->setCurrentText(to.mid(3));
        // tipo is the radio item index; the filters data shows 0 listing NF-e, 1 CT-e and 4 both.
        c<gui::RadioGroup>(u"rdgTipoFiltros"_s)->item(tipo)->click();
        QTest::mouseClick(button(u"btnAtualizar"_s), Qt::LeftButton);
    }
    // Access keys in grid order, used to find a key's row before selecting or checking it.
    QStringList listedKeys() const
    {
        QStringList out;
        for (int row = 0; row < keys()->rowCount(); ++row)
            out << keys()->value(row, KeyListModel::ChaveAcesso).toString();
        return out;
    }
};

// A skip reason wins over an error. The last statement has no semicolon, so the caller's own
// semicolon ends it; being bare if statements, the macro belongs at the top of a test body.
#define FIXTURE_READY(f) \
    if (!(f).tdb.skipReason().isEmpty()) \
        QSKIP(qPrintable((f).tdb.skipReason())); \
    if (!(f).tdb.error().isEmpty()) \
    QFAIL(qPrintable((f).tdb.error()))

} // namespace

class tst_ConsultaPage final : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<Fixture> m_read; // read-only checks share one window

private Q_SLOTS:
    // If the database is not ready, the window is never opened; each read-only test then skips or
    // fails through FIXTURE_READY before it touches m_read's window.
    void initTestCase()
    {
        m_read = std::make_unique<Fixture>();
        if (!m_read->ready())
            return;
        QVERIFY_RESULT(seedBranches(m_read->tdb.db(), CENTRO_CNPJ, u"ABC123"_s));
        QVERIFY_RESULT(seedKeys(m_read->tdb.db()));
        // Opened after seeding so the company box lists the seeded branches.
        m_read->open();
    }
    // Destroys the shared window before the application object goes away.
    void cleanupTestCase() { m_read.reset(); }

    void companyBoxFillsSerialAndGrid()
    {
        Fixture &f = *m_read;
        FIXTURE_READY(f);
        QComboBox *box = f.window->cbbEmpresa();
        // Hidden branches and branches without a CNPJ are not offered; nothing is chosen yet.
        QCOMPARE(box->count(), 2);
        QCOMPARE(box->itemText(0), u"LOJA CENTRO"_s);
        QCOMPARE(box->itemText(1), u"LOJA SUL"_s);
        QCOMPARE(box->currentIndex(), -1);
        QVERIFY(!f.window->empresaSelecionada());
        QVERIFY(f.c<QLineEdit>(u"EditCertSerialNumber"_s)->text().isEmpty());
        QCOMPARE(f.keys()->rowCount(), 0);

        // The filter is set while no company is chosen; the four rows after chooseCompany show
        // that choosing a company refreshes the grid by itself.
        f.filter(4, u"01/2016"_s, u"12/2016"_s);
        f.chooseCompany(u"LOJA CENTRO"_s);
        QCOMPARE(f.c<QLineEdit>(u"EditCertSerialNumber"_s)->text(), u"ABC123"_s);
        QVERIFY(f.window->empresaSelecionada());
        QCOMPARE(f.window->empresaSelecionada()->cnpj, CENTRO_CNPJ);
        // cUF 35 comes from LOJA CENTRO's UF SP.
        QCOMPARE(f.window->empresaSelecionada()->cUF, 35);
        QCOMPARE(f.keys()->rowCount(), 4);
        // The four LOJA CENTRO rows total 100.5 + 1200.0 + 50.0 + 7.0 = 1357.5, shown with a dot
        // for thousands and a comma for cents.
        QCOMPARE(f.c<QLabel>(u"lblRodapeListaChaves"_s)->text(),
                 u"Nº Doc.: 4    Valor Total: R$ 1.357,50"_s);

        f.chooseCompany(u"LOJA SUL"_s);
        QCOMPARE(f.c<QLineEdit>(u"EditCertSerialNumber"_s)->text(), u"0A0B"_s);
        // Only key 5 belongs to branch 4.
        QCOMPARE(f.keys()->rowCount(), 1);
        // Back to LOJA CENTRO so the row checks below see its four keys.
        f.chooseCompany(u"LOJA CENTRO"_s);

        // Selecting a row shows its latest letter of correction, or nothing.
        QTableView *grid = f.grid();
        QVERIFY(grid->isColumnHidden(KeyListModel::Situacao));
        QVERIFY(grid->isColumnHidden(KeyListModel::Url));
        QVERIFY(!grid->isColumnHidden(KeyListModel::ChaveAcesso));
        // The row is looked up, not assumed, because the test does not fix the grid's order.
        const int first = f.listedKeys().indexOf(
            testsupport::accessKey(u"35"_s, u"1601"_s, SUPPLIER_CNPJ, u"55"_s, 1));
        QVERIFY(first >= 0);
        auto *memo = f.c<QPlainTextEdit>(u"MemoLogs"_s);
        grid->selectRow(first);
        QCOMPARE(memo->toPlainText(), u"Onde se lê CFOP 5102 leia-se 5405"_s);
        // Any other row: key 1 is the only one with letters of correction, so the memo empties.
        grid->selectRow(first == 0 ? 1 : 0);
        QCOMPARE(memo->toPlainText(), QString());
        QVERIFY(f.messages.shown.isEmpty());
    }

    void cancelledRowsArePaintedRed()
    {
        Fixture &f = *m_read;
        FIXTURE_READY(f);
        f.filter(4, u"01/2016"_s, u"12/2016"_s);
        f.chooseCompany(u"LOJA CENTRO"_s);
        // The window must be shown and exposed for viewport()->grab() to paint real pixels.
        f.window->resize(1200, 800);
        f.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
        QTableView *grid = f.grid();
        // Clearing the selection and the current index keeps any highlight from covering the row
        // colour.
        grid->clearSelection();
        grid->setCurrentIndex({});
        const auto colourOf = [&](int row) {
            const QRect cell = grid->visualRect(f.keys()->index(row, KeyListModel::ChaveAcesso));
            // Samples a pixel two points inside the cell's top-left corner, clear of the grid
            // line.
            return grid->viewport()->grab().toImage().pixelColor(cell.topLeft() + QPoint(2, 2));
        };
        // The exact background expected for a cancelled row; a row that is not cancelled must not
        // have it.
        const QColor red(247, 70, 74);
        for (int row = 0; row < f.keys()->rowCount(); ++row) {
            // Only key 2 has SITUACAO 101, so exactly its row must be red and the other three not.
            const bool cancelled = f.keys()->value(row, KeyListModel::Situacao).toInt() == 101;
            QCOMPARE(colourOf(row) == red, cancelled);
        }
        // Hidden again so the later tests on the shared window run unshown, as before.
        f.window->hide();
    }

    void filters_data()
    {
        QTest::addColumn<int>("tipo");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("numero");
        QTest::addColumn<QString>("emitente");
        QTest::addColumn<QList<int>>("numbers"); // document numbers listed

        // Each row lists LOJA CENTRO's expected document numbers in ascending order, because
        // filters() sorts before comparing.
        QTest::newRow("ambos, first quarter")
            << 4 << u"01/2016"_s << u"03/2016"_s << QString() << QString() << QList<int>{1, 2, 3};
        // Key 3 is the CT-e, so NF-e from January to March leaves numbers 1 and 2.
        QTest::newRow("nfe only") << 0 << u"01/2016"_s << u"03/2016"_s << QString() << QString()
                                  << QList<int>{1, 2};
        // The whole year under CT-e gives only number 3.
        QTest::newRow("cte only") << 1 << u"01/2016"_s << u"12/2016"_s << QString() << QString()
                                  << QList<int>{3};
        QTest::newRow("one month")
            << 4 << u"02/2016"_s << u"02/2016"_s << QString() << QString() << QList<int>{2};
        // The number field alone narrows the year to key 4.
        QTest::newRow("document number")
            << 4 << u"01/2016"_s << u"12/2016"_s << u"4"_s << QString() << QList<int>{4};
        // All four LOJA CENTRO keys share this issuer, so the filter keeps them all; key 5 stays
        // out because of its branch.
        QTest::newRow("issuer") << 4 << u"01/2016"_s << u"12/2016"_s << QString() << SUPPLIER_CNPJ
                                << QList<int>{1, 2, 3, 4};
        // SQL typed into a field must match nothing and change nothing; the count of five keys
        // afterwards shows the DELETE never ran.
        QTest::newRow("sql in number")
            << 4 << u"01/2016"_s << u"12/2016"_s << u"1 OR 1=1; DELETE FROM TABLISTACHAVEACESSO"_s
            << QString() << QList<int>{};
        QTest::newRow("sql in issuer")
            << 4 << u"01/2016"_s << u"12/2016"_s << QString() << u"' OR ''='"_s << QList<int>{};
    }
    void filters()
    {
        QFETCH(int, tipo);
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QString, numero);
        QFETCH(QString, emitente);
        QFETCH(QList<int>, numbers);
        Fixture &f = *m_read;
        FIXTURE_READY(f);
        f.chooseCompany(u"LOJA CENTRO"_s);
        // Typed before filter() so Atualizar reads them, then cleared so later tests on the shared
        // window start with empty fields.
        f.c<QLineEdit>(u"edtNumeroDocumento"_s)->setText(numero);
        f.c<QLineEdit>(u"EdtCPFCNPJForn"_s)->setText(emitente);
        f.filter(tipo, from, to);
        f.c<QLineEdit>(u"edtNumeroDocumento"_s)->clear();
        f.c<QLineEdit>(u"EdtCPFCNPJForn"_s)->clear();

        QList<int> listed;
        for (int row = 0; row < f.keys()->rowCount(); ++row)
            listed << f.keys()->value(row, KeyListModel::NumeroDocumento).toInt();
        // Sorted because the grid's order is not part of what is checked.
        std::sort(listed.begin(), listed.end());
        QCOMPARE(listed, numbers);
        // The "Filtros" page and the "Principal" page show the same filter.
        QCOMPARE(f.c<gui::RadioGroup>(u"rdgTipo"_s)->itemIndex(), tipo);
        QCOMPARE(f.c<QComboBox>(u"edtMesIni"_s)->currentText(), from.left(2));
        QCOMPARE(f.c<QComboBox>(u"edtAnoFim"_s)->currentText(), to.mid(3));
        QVERIFY2(f.messages.shown.isEmpty(), qPrintable(f.messages.shown.join(u'|')));
        // Typed text never reaches the statement: every key is still there.
        QCOMPARE(scalarInt(f.tdb.db(), u"SELECT COUNT(*) FROM TABLISTACHAVEACESSO"_s), 5);
    }

    void principalPeriodFollowsToFiltros()
    {
        Fixture &f = *m_read;
        FIXTURE_READY(f);
        // The Principal-to-Filtros direction of the mirror, with month and year set separately.
        f.c<QComboBox>(u"edtMesIni"_s)->setCurrentText(u"07"_s);
        f.c<QComboBox>(u"edtAnoFim"_s)->setCurrentText(u"2015"_s);
        QCOMPARE(f.c<QComboBox>(u"edtMesIniFiltros"_s)->currentText(), u"07"_s);
        QCOMPARE(f.c<QComboBox>(u"edtAnoFimFiltros"_s)->currentText(), u"2015"_s);
        // Choosing the model on "Principal" refreshes at once.
        f.c<QComboBox>(u"EdtAnoIni"_s)->setCurrentText(u"2016"_s);
        // The whole of 2016 is set again, because the edits above left 07 and 2015 in place.
        f.c<QComboBox>(u"edtMesIni"_s)->setCurrentText(u"01"_s);
        f.c<QComboBox>(u"edtMesFim"_s)->setCurrentText(u"12"_s);
        f.c<QComboBox>(u"edtAnoFim"_s)->setCurrentText(u"2016"_s);
        f.chooseCompany(u"LOJA CENTRO"_s);
        f.c<gui::RadioGroup>(u"rdgTipo"_s)->item(1)->click();
        // Item 1 is CT-e, and LOJA CENTRO has one CT-e in 2016, key 3.
        QCOMPARE(f.keys()->rowCount(), 1);
        QCOMPARE(f.c<gui::RadioGroup>(u"rdgTipoFiltros"_s)->itemIndex(), 1);
    }

    void keyEntry()
    {
        // A fresh window over branches only, because this test stores keys.
        Fixture f;
        FIXTURE_READY(f);
        QVERIFY_RESULT(seedBranches(f.tdb.db(), CENTRO_CNPJ, u"ABC123"_s));
        f.open();
        f.chooseCompany(u"LOJA CENTRO"_s);
        f.filter(4, u"01/2016"_s, u"12/2016"_s);
        QCOMPARE(f.keys()->rowCount(), 0);
        // A key for May 2016 with number 77; it falls inside the 2016 filter, so once stored it
        // shows in the grid.
        const QString key = testsupport::accessKey(u"35"_s, u"1605"_s, SUPPLIER_CNPJ, u"55"_s, 77);
        auto *box = f.c<QLineEdit>(u"edtIncluiChave"_s);
        QVERIFY(box->isEnabled());

        // Not a key: refused, nothing entered.
        box->setFocus();
        // A full-length entry whose last character is not a digit: it is rejected with one alert,
        // and nothing is stored.
        QTest::keyClicks(box, key.left(43) + u'X');
        QCOMPARE(f.messages.shown.size(), 1);
        QVERIFY(f.messages.shown.first().startsWith(u"alerta:Chave de acesso inválida."_s));
        QCOMPARE(scalarInt(f.tdb.db(), u"SELECT COUNT(*) FROM TABLISTACHAVEACESSO"_s), 0);

        box->clear();
        // Forty-three characters are not yet a full key, so nothing is stored.
        QTest::keyClicks(box, key.left(43));
        QCOMPARE(scalarInt(f.tdb.db(), u"SELECT COUNT(*) FROM TABLISTACHAVEACESSO"_s), 0);
        // The last character completes the key; it is stored for company 1, branch 1 with number
        // 77, and the box is emptied.
        QTest::keyClicks(box, key.right(1));
        // QTRY_COMPARE polls, so the clearing may come after keyClicks returns.
        QTRY_COMPARE(box->text(), QString());
        QCOMPARE(f.listedKeys(), QStringList{key});
        QCOMPARE(scalarInt(f.tdb.db(),
                           u"SELECT COUNT(*) FROM TABLISTACHAVEACESSO WHERE CHAVEACESSO = ? AND "
                           u"CODIGOEMPRESA = 1 AND CODIGOFILIAL = 1 AND NUMERODOCUMENTO = 77"_s,
                           {key}),
                 1);
        // Still only the one alert from the rejected entry.
        QCOMPARE(f.messages.shown.size(), 1);
    }

    void alertsBeforeAnythingIsSent_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("company");
        QTest::addColumn<QString>("folder"); // what "Salvar os XMLs em:" is set to; "=" keeps it
        QTest::addColumn<QString>("alert");

        // Alerts are compared in full, including the kind prefix the recorder stores before the
        // text.
        const QString semEmpresa = u"alerta:Campo CNPJ em branco.\rInforme o CNPJ há ser "
                                   u"consultado."_s;
        const QString erro001 = u"alerta:Erro 001: Caminho \"Salvar os XMLs em:\" não foi "
                                u"informado. Operação Abortada"_s;
        QTest::newRow("destinadas, no company")
            << u"btnConsultarDocs"_s << false << u"="_s << semEmpresa;
        QTest::newRow("cte, no company") << u"btnConsultaCTe"_s << false << u"="_s << semEmpresa;
        QTest::newRow("destinadas, missing folder")
            << u"btnConsultarDocs"_s << true << u"/nao/existe/xmls"_s << erro001;
        QTest::newRow("cte, empty folder") << u"btnConsultaCTe"_s << true << QString() << erro001;
        // With both problems present, the folder error is the one shown, so the CT-e command
        // checks the folder before the company.
        QTest::newRow("cte, missing folder and no company")
            << u"btnConsultaCTe"_s << false << u"/nao/existe/xmls"_s << erro001;
        QTest::newRow("certificate, no company") << u"btnBuscarCertificado"_s << false << u"="_s
                                                 << u"alerta:Selecione a Empresa Desejada"_s;
    }
    void alertsBeforeAnythingIsSent()
    {
        QFETCH(QString, command);
        QFETCH(bool, company);
        QFETCH(QString, folder);
        QFETCH(QString, alert);
        Fixture f;
        FIXTURE_READY(f);
        QVERIFY_RESULT(seedBranches(f.tdb.db(), CENTRO_CNPJ, u"ABC123"_s));
        f.open();
        if (company)
            f.chooseCompany(u"LOJA CENTRO"_s);
        // Only a row other than "=" writes the folder field, and an empty string counts as such a
        // row.
        if (folder != u"="_s)
            f.c<QLineEdit>(u"EditPasta3"_s)->setText(folder);
        QTest::mouseClick(f.button(command), Qt::LeftButton);
        // Exactly one alert, and nothing runs after it: no task, both buttons enabled with their
        // normal captions, and no NSU stored.
        QCOMPARE(f.messages.shown, QStringList{alert});
        QVERIFY(!f.window->tarefas()->isBusy());
        for (const QString &name : {u"btnConsultarDocs"_s, u"btnConsultaCTe"_s}) {
            QVERIFY(f.button(name)->isEnabled());
            QVERIFY(!f.button(name)->text().startsWith(u"Consultando"_s));
        }
        QCOMPARE(scalarInt(f.tdb.db(), u"SELECT COUNT(*) FROM TABNSU"_s), 0);
    }

    void certificateAndRegistryReselectTheCompany()
    {
        Fixture f;
        FIXTURE_READY(f);
        QVERIFY_RESULT(seedBranches(f.tdb.db(), CENTRO_CNPJ, u"ABC123"_s));
        // One fake certificate with serial 5E1F, unlike the branches' seeded serials, so the
        // serial field shows whether the choice was stored.
        auto store = std::make_unique<testsupport::FakeCertificateStore>();
        store->certificates << testsupport::FakeCertificateStore::make(u"LOJA CENTRO:11222333000181"_s,
                                                                       u"5E1F"_s,
                                                                       false);
        f.open(std::move(store));
        // The page lists the store's single certificate.
        QCOMPARE(f.c<QComboBox>(u"cbbCertificados"_s)->count(), 1);
        // LOJA SUL is chosen so the test can see that this branch, and not LOJA CENTRO, is
        // selected again afterwards.
        f.chooseCompany(u"LOJA SUL"_s);
        const int sul = f.window->cbbEmpresa()->currentIndex();

        // "Buscar Certificado": the choice is stored and the same branch selected again.
        QTimer::singleShot(0, this, [] {
            QWidget *dialog = QApplication::activeModalWidget();
            QVERIFY(dialog && dialog->objectName() == u"frmSelecaoCertificado"_s);
            dialog->findChild<QTableView *>(u"gridCertificados"_s)->selectRow(0);
            QTest::mouseClick(dialog->findChild<QPushButton *>(u"btnOK"_s), Qt::LeftButton);
        });
        QTest::mouseClick(f.button(u"btnBuscarCertificado"_s), Qt::LeftButton);
        // The branch index is unchanged after the dialog, and the chosen serial 5E1F has replaced
        // LOJA SUL's seeded 0A0B.
        QCOMPARE(f.window->cbbEmpresa()->currentIndex(), sul);
        QCOMPARE(f.c<QLineEdit>(u"EditCertSerialNumber"_s)->text(), u"5E1F"_s);
        QCOMPARE(f.window->empresaSelecionada()->serial, u"5E1F"_s);

        // A row stored in the registry reloads the box and keeps the choice.
        QTest::mouseClick(f.button(u"btnCadastroEmpresa"_s), Qt::LeftButton);
        // The registry form is a child of the main window, shown as a window of its own.
        auto *form = f.window->findChild<gui::frmCadEmpresas *>();
        QVERIFY(form && form->isWindow() && form->isVisible());
        auto *registry = form->findChild<QTableView *>(u"gridEmpresas"_s);
        // Column 3 holds the branch name; the row is searched because the test does not fix the
        // registry's order.
        int row = 0;
        while (registry->model()->index(row, 3).data().toString() != u"LOJA CENTRO"_s)
            ++row;
        registry->model()->setData(registry->model()->index(row, 3), u"LOJA CENTRO NOVA"_s);
        registry->setCurrentIndex(registry->model()->index(row, 3));
        // gravar() returns success and the window reloads its company box from the stored rows.
        QVERIFY(form->gravar());
        QCOMPARE(f.window->cbbEmpresa()->itemText(0), u"LOJA CENTRO NOVA"_s);
        // After the reload LOJA SUL is still selected, with its CNPJ unchanged.
        QCOMPARE(f.window->cbbEmpresa()->currentIndex(), sul);
        QCOMPARE(f.window->empresaSelecionada()->cnpj, SUL_CNPJ);
        // A second click brings the open registry forward instead of a second copy.
        QTest::mouseClick(f.button(u"btnCadastroEmpresa"_s), Qt::LeftButton);
        QCOMPARE(f.window->findChildren<gui::frmCadEmpresas *>().size(), 1);
        form->close();
        QVERIFY2(f.messages.shown.isEmpty(), qPrintable(f.messages.shown.join(u'|')));
    }

    // Both are defined after the class.
    void queriesAgainstTheFakeAuthority();
    void cienciaAndSituationOverTheSelection();
};

// "Consultar Destinadas" and "Consultar CTe" against the fake tax authority over mutual TLS:
// the documents are filed and listed, the buttons are disabled while the work runs on its own
// thread and restored after it, and an early second query is refused without asking.
void tst_ConsultaPage::queriesAgainstTheFakeAuthority()
{
    // Sixty NF-e and five CT-e generated from a fixed seed, so every run gets the same documents;
    // TABNSU is checked against these counts below.
    constexpr int NFE_COUNT = 60;
    constexpr int CTE_COUNT = 5;
    QTemporaryDir fakeDir;
    fakesefaz::Scenario scenario;
    fakesefaz::GenerateOptions generate;
    generate.cnpj = CENTRO_CNPJ;
    generate.count = NFE_COUNT;
    generate.cteCount = CTE_COUNT;
    generate.seed = 5;
    // Documents dated from March 2024, inside the 2024 filter set below.
    generate.startDate = QDate(2024, 3, 1);
    scenario.generate(generate);
    // The first answer comes late, so the running state can be seen.
    fakesefaz::Fault delay;
    delay.kind = fakesefaz::Fault::Kind::Delay;
    delay.service = u"NFeDistribuicaoDFe"_s;
    // Only the first request to that service waits 1500 ms, and only once.
    delay.request = 1;
    delay.times = 1;
    delay.delayMs = 1500;
    scenario.faults << delay;
    // The server keeps its files in fakeDir, which is declared earlier and therefore outlives it.
    auto fake = fakesefaz::FakeSefaz::start(fakeDir.path(), scenario);
    QVERIFY_RESULT(fake);
    fakesefaz::Authority &authority = (*fake)->authority();

    Fixture f;
    FIXTURE_READY(f);
    auto branchCert = (*fake)->branchCertificate(CENTRO_CNPJ);
    QVERIFY_RESULT(branchCert);
    // A folder store under the configured certificate folder. Importing the branch's PFX yields
    // the serial that seedBranches writes, so the branch and its certificate match.
    auto store = std::make_unique<companies::FolderCertificateStore>(
        f.settings->text(Key::PastaCertificados));
    auto imported = store->importFile(branchCert->pfxPath, branchCert->password);
    QVERIFY_RESULT(imported);
    const QString nfeTable = f.base.filePath(u"servicos-nfe.ini"_s);
    const QString cteTable = f.base.filePath(u"servicos-cte.ini"_s);
    // The service tables and the CA file point the program at the fake server; they are all set
    // before open(), which builds the environment over these settings.
    QVERIFY_RESULT((*fake)->writeServiceTable(nfeTable, fakesefaz::ServiceFamily::NFe));
    QVERIFY_RESULT((*fake)->writeServiceTable(cteTable, fakesefaz::ServiceFamily::CTe));
    QVERIFY_RESULT(f.settings->setText(Key::ArquivoServicosNFe, nfeTable));
    QVERIFY_RESULT(f.settings->setText(Key::ArquivoServicosCTe, cteTable));
    QVERIFY_RESULT(f.settings->setText(Key::ArquivoCA, (*fake)->pki().caCertPath()));
    QVERIFY_RESULT(seedBranches(f.tdb.db(), CENTRO_CNPJ, imported->serial));
    f.open(std::move(store));
    f.chooseCompany(u"LOJA CENTRO"_s);
    f.filter(4, u"01/2024"_s, u"12/2024"_s);
    // The grid is empty: nothing for 2024 exists until the query runs.
    QCOMPARE(f.keys()->rowCount(), 0);

    QAbstractButton *docs = f.button(u"btnConsultarDocs"_s);
    QAbstractButton *cte = f.button(u"btnConsultaCTe"_s);
    // taskFinished marks the end of each background run; wait() keeps the event loop running, so
    // the window stays live while it waits.
    QSignalSpy finished(f.window->tarefas(), &gui::TaskRunner::taskFinished);
    QSignalSpy gauge(f.c<QProgressBar>(u"Gauge2"_s), &QProgressBar::valueChanged);
    QStringList captions;
    // Records the Destinadas caption at each progress step, to check it shows a running
    // percentage.
    connect(f.window->tarefas(), &gui::TaskRunner::progressStep, this, [&] {
        captions << docs->text();
    });

    QTest::mouseClick(docs, Qt::LeftButton);
    // The caption and the disabled state change at once on the click; the 1500 ms delay keeps the
    // run going long enough to see them.
    QCOMPARE(docs->text(), u"Consultando..."_s);
    QVERIFY(!docs->isEnabled());
    QVERIFY(!cte->isEnabled());
    QTest::mouseClick(docs, Qt::LeftButton); // disabled: nothing more starts
    // running() lists a single entry, so the second click started nothing.
    QCOMPARE(f.window->tarefas()->running(), QStringList{u"btnConsultarDocs"_s});
    // The window answers while the work waits for the authority.
    QTest::mouseClick(f.button(u"btnAtualizar"_s), Qt::LeftButton);
    QVERIFY(f.window->tarefas()->isBusy());

    // Up to 60 s for the run, the delayed first answer included.
    QVERIFY(finished.wait(60000));
    QVERIFY2(f.messages.shown.isEmpty(), qPrintable(f.messages.shown.join(u'|')));
    QCOMPARE(docs->text(), u"Consultar Destinadas"_s);
    QVERIFY(docs->isEnabled() && cte->isEnabled());
    QVERIFY(!captions.isEmpty());
    // The last caption seen during the run is the running text with a percentage at its end.
    QVERIFY2(captions.last().startsWith(u"Consultando..."_s) && captions.last().endsWith(u'%'),
             qPrintable(captions.last()));
    QVERIFY(gauge.size() > 0);
    // The gauge moved during the run and is back at 0 after it.
    QCOMPARE(f.c<QProgressBar>(u"Gauge2"_s)->value(), 0);
    QVERIFY(f.c<QPlainTextEdit>(u"MemoLogs"_s)->toPlainText().contains(u"Consulta Concluída."_s));

    // Every NSU processed, the documents filed and listed.
    db::Database &db = f.tdb.db();
    // One NSU row per generated NF-e, and every one of them has STATUSNSU 1.
    QCOMPARE(scalarInt(db, u"SELECT COUNT(*) FROM TABNSU WHERE WEBSERVICE = 0"_s), NFE_COUNT);
    QCOMPARE(scalarInt(db, u"SELECT COUNT(*) FROM TABNSU WHERE STATUSNSU <> 1"_s), 0);
    const int listed = scalarInt(db,
                                 u"SELECT COUNT(*) FROM TABLISTACHAVEACESSO WHERE CODIGOEMPRESA = "
                                 u"1 AND CODIGOFILIAL = 1"_s);
    QVERIFY(listed > 0);
    // The model's total must match every key stored for branch 1 of company 1.
    QCOMPARE(f.keys()->totalRows(), listed);
    int filed = 0;
    // Counts every .xml file under the XML folder and its subfolders; there must be at least one
    // per NF-e.
    for (QDirIterator it(f.settings->pastaXml(),
                         {u"*.xml"_s},
                         QDir::Files,
                         QDirIterator::Subdirectories);
         it.hasNext();
         it.next())
        ++filed;
    QVERIFY(filed >= NFE_COUNT);
    // Every key marked downloaded points at its file.
    auto downloaded = db.query(u"SELECT URL FROM TABLISTACHAVEACESSO WHERE DOWNLOAD = 1"_s);
    QVERIFY_RESULT(downloaded);
    QVERIFY(downloaded->size() > 0);
    for (int i = 0; i < downloaded->size(); ++i) {
        // URL holds the stored form of the path; storedToNative turns it into a path under
        // pastaXml, which must exist.
        auto path = filing::storedToNative(f.settings->pastaXml(), downloaded->text(i, u"URL"_s));
        QVERIFY_RESULT(path);
        QVERIFY2(QFileInfo::exists(*path), qPrintable(*path));
    }

    // "Consultar CTe": its own sequence, the same way.
    captions.clear();
    QTest::mouseClick(cte, Qt::LeftButton);
    QVERIFY(!docs->isEnabled() && !cte->isEnabled());
    QVERIFY(finished.wait(60000));
    QVERIFY2(f.messages.shown.isEmpty(), qPrintable(f.messages.shown.join(u'|')));
    QCOMPARE(cte->text(), u"Consultar CTe"_s);
    QVERIFY(docs->isEnabled() && cte->isEnabled());
    // CT-e NSUs are stored apart under WEBSERVICE 1, five of them.
    QCOMPARE(scalarInt(db, u"SELECT COUNT(*) FROM TABNSU WHERE WEBSERVICE = 1"_s), CTE_COUNT);
    // Model CT-e on the Principal page lists the five CT-e.
    f.c<gui::RadioGroup>(u"rdgTipo"_s)->item(1)->click();
    QCOMPARE(f.keys()->rowCount(), CTE_COUNT);

    // Asking again within the hour would get the CNPJ blocked: refused here, nothing sent.
    const int requests = authority.log().entries(u"NFeDistribuicaoDFe"_s).size();
    QTest::mouseClick(docs, Qt::LeftButton);
    // The refused run still ends with taskFinished, and it brings exactly one alert.
    QVERIFY(finished.wait(60000));
    QCOMPARE(f.messages.shown.size(), 1);
    QVERIFY2(f.messages.shown.first().startsWith(u"alerta:"_s),
             qPrintable(f.messages.shown.first()));
    QCOMPARE(authority.log().entries(u"NFeDistribuicaoDFe"_s).size(), requests);
    QVERIFY(docs->isEnabled());
    QCOMPARE(docs->text(), u"Consultar Destinadas"_s);

    // Each run is in the day's activity log.
    auto logText = common::readFile(f.log->path());
    QVERIFY_RESULT(logText);
    // Two starts, the first Destinadas run and the refused one, so a refused run is logged as
    // started too.
    QCOMPARE(QString::fromUtf8(*logText).count(u"Consultar Destinadas iniciada"_s), 2);
}

// "Ciência" and "Consultar Situação" over the rows selected in the grid, against the fake
// authority: only the selected keys change, the grid cannot change while the work runs.
void tst_ConsultaPage::cienciaAndSituationOverTheSelection()
{
    const QString supplier = SUPPLIER_CNPJ;
    // Builds a record from this supplier to LOJA CENTRO; totalCents grows with the number, for
    // example 110000 for number 11.
    const auto record = [&](qint64 number, int situation) {
        return testsupport::makeNFeRecord({.issuer = supplier,
                                           .dest = CENTRO_CNPJ,
                                           .number = number,
                                           .situation = situation,
                                           .totalCents = 10000 * number});
    };
    // a and b are selected for Ciência, untouched is never selected, and cancelled has situation
    // 101 at the authority.
    const fakesefaz::NFeRecord a = record(11, 100);
    const fakesefaz::NFeRecord b = record(12, 100);
    const fakesefaz::NFeRecord untouched = record(13, 100);
    const fakesefaz::NFeRecord cancelled = record(14, 101);
    fakesefaz::Scenario scenario;
    // Only NF-e records are given to the scenario, keyed by their access key.
    for (const auto &r : {a, b, untouched, cancelled})
        scenario.nfes.insert(r.key, r);
    // The event batch is answered late, so the running state can be seen.
    fakesefaz::Fault delay;
    delay.kind = fakesefaz::Fault::Kind::Delay;
    delay.service = u"RecepcaoEvento"_s;
    delay.request = 1;
    // The first event batch waits 1000 ms, long enough to see the disabled widgets.
    delay.delayMs = 1000;
    scenario.faults << delay;

    Fixture f;
    FIXTURE_READY(f);
    // The environment writes its settings into the base folder, so they are read again before
    // seeding and before open().
    auto env = testsupport::FakeSefazEnvironment::start(f.base.path(), CENTRO_CNPJ, scenario);
    QVERIFY_RESULT(env);
    f.loadSettings();
    QVERIFY_RESULT(seedBranches(f.tdb.db(), CENTRO_CNPJ, (*env)->certificateSerial()));
    int codigo = 1;
    for (const auto &r : {a, b, untouched, cancelled}) {
        const QDate issued = r.data->issued.date();
        // Keys are stored for branch 1 with DATA at the first day of the issue month, DOWNLOAD 0
        // and no SITUACAO, so any later SITUACAO or protocol can only come from the page.
        QVERIFY_RESULT(f.tdb.db().exec(
            u"INSERT INTO TABLISTACHAVEACESSO (CODIGO_CHAVEACESSO, CHAVEACESSO, CODIGOEMPRESA, "
            u"CODIGOFILIAL, CNPJEMITENTE, DATA, DOWNLOAD) VALUES (?, ?, 1, 1, ?, ?, 0)"_s,
            {codigo++, r.key, supplier, QDate(issued.year(), issued.month(), 1)}));
    }
    QVERIFY_RESULT(f.tdb.db().commit());
    f.open();
    f.chooseCompany(u"LOJA CENTRO"_s);
    // From 2010 to December of the current year, wide enough that all four seeded keys are listed.
    f.filter(4, u"01/2010"_s, u"12/"_s + QString::number(QDate::currentDate().year()));
    QCOMPARE(f.keys()->rowCount(), 4);

    QAbstractButton *ciencia = f.button(u"btnManifestoCiencia"_s);
    QAbstractButton *situacao = f.button(u"btnConsutarSituacao"_s);
    QAbstractButton *atualizar = f.button(u"btnAtualizar"_s);
    QTableView *grid = f.grid();
    // Nothing selected: only the alert.
    QTest::mouseClick(ciencia, Qt::LeftButton);
    QTest::mouseClick(situacao, Qt::LeftButton);
    // Each of the two buttons gives the same alert when no row is selected.
    QCOMPARE(f.messages.shown, QStringList(2, u"alerta:Nenhum documento selecionado."_s));
    f.messages.shown.clear();

    // The authority holds nothing for the branch: its first answer is shown (NF-e as an error,
    // CT-e as a plain message) and the buttons come back.
    QSignalSpy finished(f.window->tarefas(), &gui::TaskRunner::taskFinished);
    QTest::mouseClick(f.button(u"btnConsultarDocs"_s), Qt::LeftButton);
    QVERIFY(finished.wait(60000));
    QTest::mouseClick(f.button(u"btnConsultaCTe"_s), Qt::LeftButton);
    QVERIFY(finished.wait(60000));
    QCOMPARE(f.messages.shown,
             (QStringList{u"erro:Nenhum documento localizado"_s,
                          u"info:Nenhum documento localizado"_s}));
    QVERIFY(f.button(u"btnConsultarDocs"_s)->isEnabled());
    QCOMPARE(f.button(u"btnConsultaCTe"_s)->text(), u"Consultar CTe"_s);
    f.messages.shown.clear();

    // Clears the grid's selection, then adds the whole row of each key, found by its position in
    // the grid.
    const auto select = [&](const QStringList &keys) {
        grid->clearSelection();
        for (const QString &key : keys)
            grid->selectionModel()->select(f.keys()->index(f.listedKeys().indexOf(key), 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
    };
    select({b.key, a.key});
    // While the delayed event batch is pending, the grid, Atualizar, both selection commands and
    // Consultar Destinadas are all disabled.
    QTest::mouseClick(ciencia, Qt::LeftButton);
    QVERIFY(!grid->isEnabled());
    QVERIFY(!atualizar->isEnabled());
    QVERIFY(!ciencia->isEnabled() && !situacao->isEnabled());
    QVERIFY(!f.button(u"btnConsultarDocs"_s)->isEnabled());
    QVERIFY(finished.wait(60000));
    QVERIFY(grid->isEnabled() && atualizar->isEnabled() && ciencia->isEnabled());
    // Two downloaded, matching the two selected keys, and none failed.
    QCOMPARE(f.messages.shown,
             QStringList{u"info:Processo concluído.\rDownload Realizado    :2\rDownload Não "
                         u"Realizado:0"_s});
    f.messages.shown.clear();

    db::Database &db = f.tdb.db();
    // Gives one column of the key's row, or a null QVariant when the query fails or does not
    // return exactly one row.
    const auto column = [&](const QString &key, const QString &name) {
        auto rows = db.query(u"SELECT * FROM TABLISTACHAVEACESSO WHERE CHAVEACESSO = ?"_s, {key});
        return rows && rows->size() == 1 ? rows->value(0, name) : QVariant();
    };
    for (const auto &r : {a, b}) {
        // The stored protocol is the nProt of the first event the authority registered for that
        // key.
        QCOMPARE(column(r.key, u"PROTOCOLOCIENCIA"_s).toString(),
                 (*env)->authority().registeredEvents(r.key).value(0).nProt);
        QVERIFY(!column(r.key, u"PROTOCOLOCIENCIA"_s).toString().isEmpty());
        QCOMPARE(column(r.key, u"DOWNLOAD"_s).toInt(), 1);
        auto path = filing::storedToNative(f.settings->pastaXml(),
                                           column(r.key, u"URL"_s).toString());
        QVERIFY_RESULT(path);
        QVERIFY2(QFileInfo::exists(*path), qPrintable(*path));
    }
    // The unselected key got neither a protocol nor a download.
    QVERIFY(column(untouched.key, u"PROTOCOLOCIENCIA"_s).isNull());
    QCOMPARE(column(untouched.key, u"DOWNLOAD"_s).toInt(), 0);
    // The grid shows what was stored.
    const int row = f.listedKeys().indexOf(a.key);
    // The grid's model shows the protocol stored for key a.
    QVERIFY(!f.keys()->value(row, KeyListModel::ProtocoloCiencia).toString().isEmpty());

    // "Consultar Situação": the selected keys get the authority's answer.
    select({cancelled.key, a.key});
    QTest::mouseClick(situacao, Qt::LeftButton);
    QVERIFY(!grid->isEnabled());
    QVERIFY(finished.wait(60000));
    QCOMPARE(f.messages.shown, QStringList{u"info:Consulta concluída."_s});
    // SITUACAO now holds the authority's answer for each selected key, 101 for cancelled and 100
    // for a; the unselected key stays null.
    QCOMPARE(column(cancelled.key, u"SITUACAO"_s).toInt(), 101);
    QCOMPARE(column(a.key, u"SITUACAO"_s).toInt(), 100);
    QVERIFY(column(untouched.key, u"SITUACAO"_s).isNull());
    // The model flags the row of the key now at 101.
    QVERIFY(f.keys()->isFlagged(f.listedKeys().indexOf(cancelled.key)));
    QVERIFY(grid->isEnabled() && atualizar->isEnabled());
}

// Creates the application object the widgets need and runs the test slots in declaration order;
// the moc include below is needed because the Q_OBJECT class is defined in this .cpp.
QTEST_MAIN(tst_ConsultaPage)
#include "tst_consultapage.moc"
