#pragma once

#include "companies/registry.h"
#include "gui/formmessages.h"

#include <QDialog>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QTableView;

namespace companies {
class CertificateListModel;
class CertificateStore;
} // namespace companies

namespace gui {

// "Selecione o Certificado Digital": the certificates of the store, one to pick for a branch,
// and "Importar..." to add a PKCS#12 file to the store.
class frmSelecaoCertificado final : public QDialog
{
    Q_OBJECT

public:
    frmSelecaoCertificado(companies::CertificateStore &store,
                          FormMessages messages,
                          QWidget *parent = nullptr);

    void setEmpresa(const QString &nomeEmpresa);
    // With a destination, "OK" stores the chosen serial for that branch (committed) before it
    // closes; without one it only closes with the choice.
    void setDestino(db::Database *db, const companies::FilialKey &key);
    QString serialSelecionado() const { return m_serial; }

    // Tests replace the file chooser and the password prompt. An empty file name or no password
    // cancels the import.
    void setImportPrompts(std::function<QString()> chooseFile,
                          std::function<std::optional<QString>()> askPassword);

public Q_SLOTS:
    void atualizar();

private:
    void ok();
    void importar();

    companies::CertificateStore &m_store;
    FormMessages m_messages;
    companies::CertificateListModel *m_model = nullptr;
    QLabel *m_title = nullptr;
    QTableView *m_grid = nullptr;
    db::Database *m_db = nullptr;
    std::optional<companies::FilialKey> m_key;
    QString m_serial;
    std::function<QString()> m_chooseFile;
    std::function<std::optional<QString>()> m_askPassword;
};

// Shows the dialog modally for one branch and returns the chosen serial (empty when none). With
// `db` and `key` the choice is stored in TABFILIAL.
QString SelecionarCertificado(QWidget *parent,
                              companies::CertificateStore &store,
                              const FormMessages &messages,
                              const QString &nomeEmpresa,
                              db::Database *db = nullptr,
                              const std::optional<companies::FilialKey> &key = {});

} // namespace gui
