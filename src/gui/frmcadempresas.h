#pragma once

#include "gui/formmessages.h"

#include <QWidget>

class QTableView;

namespace companies {
class CertificateStore;
class FilialTableModel;
} // namespace companies

namespace db {
class Database;
}

namespace gui {

// "Cadastro de Empresas": every branch of TABFILIAL in a grid, edited in place. A row is
// validated and stored when the grid leaves it or on "Gravar"; rows are never deleted.
class frmCadEmpresas final : public QWidget
{
    Q_OBJECT

public:
    frmCadEmpresas(db::Database &db,
                   companies::CertificateStore &store,
                   FormMessages messages,
                   QWidget *parent = nullptr);

    // Stores the current row when it has changes; false when it was refused.
    bool gravar();
    void cancelar();
    void atualizar();

Q_SIGNALS:
    // A row was stored: the main window reloads its company list.
    void empresasAlteradas();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    bool submit(int row);
    void cellClicked(const QModelIndex &index);
    void escolherCertificado(int row);

    db::Database &m_db;
    companies::CertificateStore &m_store;
    FormMessages m_messages;
    companies::FilialTableModel *m_model = nullptr;
    QTableView *m_grid = nullptr;
    bool m_moving = false;
};

} // namespace gui
