/*
 * Implements the branch registry window: a QTableView over a FilialTableModel edited in place,
 * with a combo delegate for the status column and a masked line edit for the password column. Rows
 * are stored through submit, which is reached from "Gravar", from leaving a changed row, from
 * closing and from choosing a certificate; a refused store shows a message and reverts the row.
 * The m_moving flag, raised around stores and programmatic moves, keeps those moves from
 * triggering another store. Clicking the new-row line appends a row, and clicking the certificate
 * column opens the certificate picker.
 */
#include "gui/frmcadempresas.h"

#include "companies/filialtablemodel.h"
#include "gui/formbuilders.h"
#include "gui/frmselecaocertificado.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

#include <set>

using namespace Qt::StringLiterals;
using companies::FilialTableModel;

namespace gui {

namespace {

// "Status": the picture list of STATUSEMPRESA.
class StatusDelegate final : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The combo item index is the status value itself, as setEditorData and setModelData map it
    // directly.
    QWidget *createEditor(QWidget *parent,
                          const QStyleOptionViewItem &,
                          const QModelIndex &) const override
    {
        auto *combo = new QComboBox(parent);
        combo->addItems(FilialTableModel::statusTexts());
        return combo;
    }
    void setEditorData(QWidget *editor, const QModelIndex &index) const override
    {
        const QVariant value = index.data(Qt::EditRole);
        // A null status shows as index -1, with no item selected.
        static_cast<QComboBox *>(editor)->setCurrentIndex(value.isNull() ? -1 : value.toInt());
    }
    void setModelData(QWidget *editor,
                      QAbstractItemModel *model,
                      const QModelIndex &index) const override
    {
        // With no item chosen (-1) a null QVariant is written, so an unset status stays null
        // instead of becoming -1.
        const int status = static_cast<QComboBox *>(editor)->currentIndex();
        model->setData(index, status < 0 ? QVariant() : QVariant(status));
    }
};

// "Senha Certficado": typed and shown masked only.
class PasswordDelegate final : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QWidget *createEditor(QWidget *parent,
                          const QStyleOptionViewItem &,
                          const QModelIndex &) const override
    {
        auto *edit = new QLineEdit(parent);
        edit->setEchoMode(QLineEdit::Password);
        // Caps the typed text at companies::SENHA_SIZE characters.
        edit->setMaxLength(static_cast<int>(companies::SENHA_SIZE));
        return edit;
    }
};

QPushButton *button(const QString &name, const QString &caption, QWidget *parent)
{
    auto *b = new QPushButton(caption, parent);
    b->setObjectName(name);
    return b;
}

} // namespace

frmCadEmpresas::frmCadEmpresas(db::Database &db,
                               companies::CertificateStore &store,
                               FormMessages messages,
                               QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_db(db)
    , m_store(store)
    , m_messages(std::move(messages))
    , m_model(new FilialTableModel(this))
{
    setObjectName(u"frmCadEmpresas"_s);
    setWindowTitle(u"Cadastro de Empresas"_s);
    // The window frees itself once closed, after closeEvent has tried to store the current row.
    setAttribute(Qt::WA_DeleteOnClose);
    resize(956, 520);

    m_grid = new QTableView(this);
    m_grid->setObjectName(u"gridEmpresas"_s);
    m_grid->setModel(m_model);
    m_grid->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_grid->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed
                            | QAbstractItemView::AnyKeyPressed);
    // Both delegates are parented to the grid and go away with it.
    m_grid->setItemDelegateForColumn(FilialTableModel::ColumnStatus, new StatusDelegate(m_grid));
    m_grid->setItemDelegateForColumn(FilialTableModel::ColumnSenha, new PasswordDelegate(m_grid));
    m_grid->setColumnHidden(FilialTableModel::ColumnSenha, true);
    m_grid->horizontalHeader()->setSectionResizeMode(FilialTableModel::ColumnNome,
                                                     QHeaderView::Stretch);
    // CNPJs and certificate serials are read whole; every caption fits.
    const auto fitColumns = [this] {
        detail::fitCaptions(m_grid, true);
        m_grid->setColumnWidth(FilialTableModel::ColumnFantasia, 160);
        m_grid->setColumnWidth(FilialTableModel::ColumnMatriz, 100); // the new-row prompt, wrapped
        m_grid->resizeColumnToContents(FilialTableModel::ColumnCnpj);
        m_grid->resizeColumnToContents(FilialTableModel::ColumnCertificado);
    };
    fitColumns();
    // Rerun after every reload, since a new load can change the content widths of the CNPJ and
    // certificate columns.
    connect(m_model, &QAbstractItemModel::modelReset, m_grid, fitColumns);

    auto *novo = button(u"btnNovo"_s, u"Novo"_s, this);
    auto *gravarButton = button(u"btnGravar"_s, u"Gravar"_s, this);
    auto *cancelarButton = button(u"btnCancelar"_s, u"Cancelar"_s, this);
    auto *atualizarButton = button(u"btnAtualizar"_s, u"Atualizar"_s, this);
    auto *navigator = new QHBoxLayout;
    navigator->addWidget(novo);
    navigator->addWidget(gravarButton);
    navigator->addWidget(cancelarButton);
    navigator->addWidget(atualizarButton);
    navigator->addStretch();
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_grid);
    layout->addLayout(navigator);

    connect(novo, &QPushButton::clicked, this, [this] {
        // Hands the last row to cellClicked, which appends a row only when isNewRowLine reports
        // that row as the new-row line.
        cellClicked(m_model->index(m_model->rowCount() - 1, 0));
    });
    connect(gravarButton, &QPushButton::clicked, this, &frmCadEmpresas::gravar);
    connect(cancelarButton, &QPushButton::clicked, this, &frmCadEmpresas::cancelar);
    connect(atualizarButton, &QPushButton::clicked, this, &frmCadEmpresas::atualizar);
    connect(m_grid, &QTableView::clicked, this, &frmCadEmpresas::cellClicked);
    // Leaving a changed row stores it, as a data-aware grid posts on row change.
    connect(m_grid->selectionModel(),
            &QItemSelectionModel::currentRowChanged,
            this,
            [this](const QModelIndex &current, const QModelIndex &previous) {
                // Skipped during programmatic moves, when there is no row being left, or when that
                // row has no pending changes.
                if (m_moving || !previous.isValid() || !m_model->isDirty(previous.row()))
                    return;
                const int row = previous.row();
                const bool wasNew = m_model->isNew(row);
                // A stored row, or a refused new row (removed by the revert), lets the move stand.
                if (submit(row) || wasNew)
                    return; // a refused new row is gone
                // Refused and reverted: the grid stays on the row.
                const QScopedValueRollback guard(m_moving, true);
                // m_moving is raised so this move back does not rerun the handler for the row
                // being left.
                m_grid->setCurrentIndex(m_model->index(row, current.column()));
            });

    // First load, so the grid is filled before the window is shown.
    atualizar();
}

void frmCadEmpresas::atualizar()
{
    // A failed load reports its error text through the error dialog and leaves the model as load
    // left it.
    if (auto loaded = m_model->load(m_db); !loaded)
        m_messages.erro(loaded.error());
}

bool frmCadEmpresas::gravar()
{
    const QModelIndex current = m_grid->currentIndex();
    // With no current cell there is nothing to store, which counts as success.
    if (!current.isValid())
        return true;
    // An open editor holds the last keystrokes; taking the focus from it commits them.
    m_grid->setFocus();
    return submit(current.row());
}

void frmCadEmpresas::cancelar()
{
    const QModelIndex current = m_grid->currentIndex();
    if (current.isValid())
        m_model->revertRow(current.row());
}

// A clean row returns true without touching the database. On failure the message mode follows the
// error: database errors go to erro, texts carrying "@S" to alerta (so the detail is split off),
// all others to informacao. empresasAlteradas is emitted only after a successful store.
bool frmCadEmpresas::submit(int row)
{
    if (!m_model->isDirty(row))
        return true;
    // Reverting a refused new row removes it, which moves the current row: that move must not
    // try to store anything.
    const QScopedValueRollback guard(m_moving, true);
    auto stored = m_model->submitRow(m_db, row);
    if (stored) {
        Q_EMIT empresasAlteradas();
        return true;
    }
    const companies::SaveError &error = stored.error();
    if (error.kind == companies::SaveError::Kind::Database)
        m_messages.erro(error.message);
    else if (error.message.contains(u"@S"_s))
        m_messages.alerta(error.message);
    else
        m_messages.informacao(error.message);
    // The pending changes of the row are cancelled.
    m_model->revertRow(row);
    return false;
}

void frmCadEmpresas::cellClicked(const QModelIndex &index)
{
    if (!index.isValid())
        return;
    if (m_model->isNewRowLine(index.row())) {
        // Making the appended row current leaves the previous row, which the row-change handler
        // may store first; then the editor opens on the Matriz column.
        const int row = m_model->appendNewRow();
        const QModelIndex first = m_model->index(row, FilialTableModel::ColumnMatriz);
        m_grid->setCurrentIndex(first);
        m_grid->edit(first);
        return;
    }
    if (index.column() == FilialTableModel::ColumnCertificado)
        escolherCertificado(index.row());
}

// The picker gets no database or key, so it only returns the serial; storing goes through the
// model here. The serial goes to the clicked row and every selected row except the new-row line,
// and std::set drops rows selected in several columns. Example: clicking row 2 with cells of rows
// 2 and 5 selected gives {2, 5}; both get the serial, row 5 is stored now and row 2 waits for the
// grid to leave it.
void frmCadEmpresas::escolherCertificado(int row)
{
    const QString serial
        = SelecionarCertificado(this, m_store, m_messages, m_model->filial(row).nome);
    if (serial.isEmpty())
        return;
    std::set<int> rows{row};
    for (const QModelIndex &selected : m_grid->selectionModel()->selectedIndexes()) {
        if (!m_model->isNewRowLine(selected.row()))
            rows.insert(selected.row());
    }
    for (const int target : rows)
        m_model->setSerial(target, serial);
    // The current row is stored when the grid leaves it; the other chosen rows are not being
    // edited, so they are stored now rather than left pending out of sight.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        if (*it != m_grid->currentIndex().row())
            submit(*it);
    }
}

// The result of gravar is ignored: the window closes even when the store was refused.
void frmCadEmpresas::closeEvent(QCloseEvent *event)
{
    // Closing leaves the row like moving off it does.
    gravar();
    QWidget::closeEvent(event);
}

} // namespace gui
