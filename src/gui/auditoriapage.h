#pragma once

#include "jobs/environment.h"
#include "jobs/outcome.h"

#include <QDate>
#include <QHash>
#include <QList>
#include <QWidget>

class QCheckBox;
class QDateEdit;
class QGroupBox;
class QLineEdit;
class QProgressBar;
class QTabWidget;
class QTableView;

class QLabel;
class QMenu;
class QAction;

namespace common {
class Messages;
}
namespace audit {
class AuditTableModel;
}

namespace gui {

class CommandBoard;
class CompanyPanel;
class RadioGroup;

// The "Auditoria" tab: the entry book of the ERP (or a spreadsheet) against the documents
// collected, in three grids.
class AuditoriaPage final : public QWidget
{
    Q_OBJECT

public:
    AuditoriaPage(jobs::JobEnvironment &environment,
                  common::Messages &messages,
                  CommandBoard &commands,
                  const CompanyPanel &company,
                  QWidget *parent = nullptr);

    void iniciar(const QDate &hoje);
    void ligarComandos();
    // The spreadsheet's columns as Config.ini holds them.
    void CarregarConfiguracoes();

    audit::AuditTableModel *model(int page) const { return m_models.value(page); }

private:
    void auditar();
    void gerarExcel();
    void importarChaves();
    void exportarXml();
    void mostrarResultado(const jobs::Outcome &outcome);
    void mostrarTotais();
    // "Notas Faltantes" grid's selected keys, in row order.
    QStringList chavesFaltantesSelecionadas() const;

    jobs::JobEnvironment &m_env;
    common::Messages &m_messages;
    CommandBoard &m_commands;
    const CompanyPanel &m_company;
    QDateEdit *m_edtDataIni = nullptr;
    QDateEdit *m_edtDatafim = nullptr;
    RadioGroup *m_rgbOrigem = nullptr;
    QGroupBox *m_grbExcel = nullptr;
    QHash<QString, QLineEdit *> m_excelBoxes;
    QCheckBox *m_chbTodasFiliais = nullptr;
    QTabWidget *m_pgcAuditoria = nullptr;
    QTableView *m_grdNotas = nullptr;
    QTableView *m_grdNotasFaltantes = nullptr;
    QTableView *m_grdDivergencias = nullptr;
    QProgressBar *m_gaugeAuditoria = nullptr;
    QList<audit::AuditTableModel *> m_models; // in the order of the pages
    QList<QLabel *> m_totais;
    QMenu *m_popupAuditoria = nullptr;
    QAction *m_mnuImportarChaveAcesso = nullptr;
    QAction *m_mnuExportarXML = nullptr;
};

} // namespace gui
