/*
 * Implements the certificate picker: a read-only, single-row table over a CertificateListModel,
 * seen through a proxy that paints expired certificates red. atualizar refreshes the list from the
 * CertificateStore. ok takes the selected row, asks before accepting an expired one, writes the
 * serial for a branch when setDestino gave a database and key, and records it for
 * serialSelecionado. importar reads a file and password through replaceable prompt functions,
 * imports into the store, refreshes and selects the new certificate. SelecionarCertificado wraps
 * setup, refresh and the modal run.
 */
#include "gui/frmselecaocertificado.h"

#include "companies/certificatelistmodel.h"
#include "companies/certificatestore.h"
#include "gui/formbuilders.h"

#include <QBrush>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace gui {

namespace {

// Expired certificates stay listed, in red, so nobody picks one by mistake.
class ExpiredInRed final : public QIdentityProxyModel
{
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex &index, int role) const override
    {
        // Only the foreground role is changed; every other role passes through to the source
        // model.
        if (role == Qt::ForegroundRole
            && index.data(companies::CertificateListModel::ExpiredRole).toBool())
            return QBrush(Qt::red);
        return QIdentityProxyModel::data(index, role);
    }
};

QPushButton *button(const QString &name, const QString &caption, QWidget *parent)
{
    auto *b = new QPushButton(caption, parent);
    b->setObjectName(name);
    // With no auto-default button, Enter in the dialog does not press whichever button has focus.
    b->setAutoDefault(false);
    return b;
}

} // namespace

frmSelecaoCertificado::frmSelecaoCertificado(companies::CertificateStore &store,
                                             FormMessages messages,
                                             QWidget *parent)
    : QDialog(parent)
    , m_store(store)
    , m_messages(std::move(messages))
    , m_model(new companies::CertificateListModel(this))
{
    setObjectName(u"frmSelecaoCertificado"_s);
    setWindowTitle(u"Selecione o Certificado Digital"_s);
    setWindowFlag(Qt::WindowStaysOnTopHint);
    resize(760, 360);

    m_title = new QLabel(u"Selecione o Certificado Digital da Empresa: "_s, this);
    m_title->setObjectName(u"lblTitulo"_s);

    auto *proxy = new ExpiredInRed(this);
    proxy->setSourceModel(m_model);
    m_grid = new QTableView(this);
    m_grid->setObjectName(u"gridCertificados"_s);
    m_grid->setModel(proxy);
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_grid->setSelectionMode(QAbstractItemView::SingleSelection);
    // No editing, so a double-click reaches ok instead of opening an editor.
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_grid->setColumnHidden(companies::CertificateListModel::ColumnCnpj, true);
    m_grid->horizontalHeader()->setSectionResizeMode(companies::CertificateListModel::ColumnNome,
                                                     QHeaderView::Stretch);
    m_grid->verticalHeader()->hide();
    // The serial is what the settings store: shown whole.
    const auto fitColumns = [this] {
        detail::fitCaptions(m_grid);
        m_grid->resizeColumnToContents(companies::CertificateListModel::ColumnSerial);
    };
    fitColumns();
    // Refits after each refresh, since serial lengths change with the list.
    connect(proxy, &QAbstractItemModel::modelReset, m_grid, fitColumns);

    auto *importar = button(u"btnImportar"_s, u"Importar..."_s, this);
    auto *atualizar = button(u"btnAtualizar"_s, u"Atualizar"_s, this);
    auto *fechar = button(u"btnFechar"_s, u"Fechar"_s, this);
    auto *ok = button(u"btnOK"_s, u"OK"_s, this);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(importar);
    buttons->addStretch();
    buttons->addWidget(atualizar);
    buttons->addWidget(fechar);
    buttons->addWidget(ok);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_title);
    layout->addWidget(m_grid);
    layout->addLayout(buttons);

    connect(atualizar, &QPushButton::clicked, this, &frmSelecaoCertificado::atualizar);
    // "Fechar" rejects, so SelecionarCertificado returns an empty serial.
    connect(fechar, &QPushButton::clicked, this, &QDialog::reject);
    connect(ok, &QPushButton::clicked, this, &frmSelecaoCertificado::ok);
    connect(importar, &QPushButton::clicked, this, &frmSelecaoCertificado::importar);
    connect(m_grid, &QTableView::doubleClicked, this, &frmSelecaoCertificado::ok);

    // Default prompts; setImportPrompts can swap both.
    m_chooseFile = [this] {
        return QFileDialog::getOpenFileName(this,
                                            u"Importar Certificado Digital"_s,
                                            QString(),
                                            u"Certificados (*.pfx *.p12);;Todos (*)"_s);
    };
    m_askPassword = [this]() -> std::optional<QString> {
        bool accepted = false;
        const QString password = QInputDialog::getText(this,
                                                       u"Importar Certificado Digital"_s,
                                                       u"Senha do certificado:"_s,
                                                       QLineEdit::Password,
                                                       QString(),
                                                       &accepted);
        // A cancelled prompt gives nullopt, while an accepted empty text is passed on as an empty
        // password.
        if (!accepted)
            return std::nullopt;
        return password;
    };
}

void frmSelecaoCertificado::setEmpresa(const QString &nomeEmpresa)
{
    m_title->setText(u"Selecione o Certificado Digital da Empresa: "_s + nomeEmpresa);
}

// The database pointer is kept, not owned, and is used only in ok.
void frmSelecaoCertificado::setDestino(db::Database *db, const companies::FilialKey &key)
{
    m_db = db;
    m_key = key;
}

void frmSelecaoCertificado::setImportPrompts(std::function<QString()> chooseFile,
                                             std::function<std::optional<QString>()> askPassword)
{
    m_chooseFile = std::move(chooseFile);
    m_askPassword = std::move(askPassword);
}

// refresh yields either an error, shown through erro and ending here, or a list of per-certificate
// problems. A non-empty list is joined with "\r" into one alerta: problems "a" and "b" become
// "a\rb".
void frmSelecaoCertificado::atualizar()
{
    auto problems = m_model->refresh(m_store);
    if (!problems) {
        m_messages.erro(problems.error());
        return;
    }
    if (!problems->isEmpty())
        m_messages.alerta(problems->join(u"\r"_s));
}

void frmSelecaoCertificado::ok()
{
    const QModelIndexList rows = m_grid->selectionModel()->selectedRows();
    // No selection shows a notice and then rejects, so the dialog closes without a choice.
    if (rows.isEmpty()) {
        m_messages.informacao(u"Selecione um Certificado."_s);
        reject();
        return;
    }
    const companies::CertificateInfo &chosen = m_model->certificate(rows.first().row());
    // A "No" on the expiry question keeps the dialog open; the date is shown in local time as
    // dd/MM/yyyy.
    if (chosen.expired
        && !m_messages.pergunta(
            u"O certificado \"%1\" está vencido desde %2.\r"
            u"Deseja usá-lo mesmo assim?"_s.arg(chosen.nome,
                                                chosen.dataValidadeVencimento.toLocalTime().toString(
                                                    u"dd/MM/yyyy"_s))))
        return;
    // A failed write shows the error and keeps the dialog open with m_serial unchanged.
    if (m_db && m_key) {
        if (auto stored = companies::GravarSerialCertificado(*m_db, *m_key, chosen.serial);
            !stored) {
            m_messages.erro(stored.error());
            return;
        }
    }
    // The serial is recorded only after any write has succeeded.
    m_serial = chosen.serial;
    accept();
}

// An empty file name or a missing password ends the import with no message.
void frmSelecaoCertificado::importar()
{
    const QString file = m_chooseFile();
    if (file.isEmpty())
        return;
    const std::optional<QString> password = m_askPassword();
    if (!password)
        return;
    auto imported = m_store.importFile(file, *password);
    if (!imported) {
        m_messages.erro(imported.error());
        return;
    }
    atualizar();
    // Model row numbers select grid rows directly because the identity proxy keeps rows unchanged;
    // the first row with the imported serial is selected.
    for (int row = 0; row < m_model->rowCount(); ++row) {
        if (m_model->certificate(row).serial == imported->serial) {
            m_grid->selectRow(row);
            break;
        }
    }
}

// The dialog lives on the stack for one modal run. A destination is set only when both db and key
// are given, the list is refreshed before exec, and any result other than Accepted returns an
// empty QString.
QString SelecionarCertificado(QWidget *parent,
                              companies::CertificateStore &store,
                              const FormMessages &messages,
                              const QString &nomeEmpresa,
                              db::Database *db,
                              const std::optional<companies::FilialKey> &key)
{
    frmSelecaoCertificado dialog(store, messages, parent);
    dialog.setEmpresa(nomeEmpresa);
    if (db && key)
        dialog.setDestino(db, *key);
    dialog.atualizar();
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.serialSelecionado();
}

} // namespace gui
