#pragma once

#include "distribution/keylistfilter.h"
#include "distribution/nsuledger.h"
#include "jobs/environment.h"

#include <QWidget>

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTableView;

namespace common {
class Messages;
}
namespace distribution {
class KeyListModel;
}

namespace gui {

class CommandBoard;
class CompanyPanel;
class ConsultaRsPage;
class ModelPeriodBox;
class NsuReportWindow;

// The "Consulta" tab: the pages "Principal", "Filtros" and "Consulta RS" over the access-key list
// of the chosen branch, the key entry, the log panel and the gauge; and the commands that work
// on the branch or on the keys selected in the list.
class ConsultaPage final : public QWidget
{
    Q_OBJECT

public:
    ConsultaPage(jobs::JobEnvironment &environment,
                 common::Messages &messages,
                 CommandBoard &commands,
                 CompanyPanel &company,
                 QWidget *parent = nullptr);

    // The period boxes show the current month.
    void iniciar(const QDate &hoje);
    void ligarComandos();

    // The key list's filter as the page shows it.
    distribution::KeyListFilter filtroListaChaves() const;
    // Errors go to the message dialog.
    void AtualizarListaChaves();
    // "Não Cad. NFe a ser transportada" of the settings page.
    void setNaoCadNotaTransp(bool on) { m_naoCadNotaTransp = on; }

    // The selected rows of the key grid, in selection order.
    QList<int> linhasSelecionadas() const;
    distribution::KeyListModel *keyListModel() const { return m_keyList; }
    QTableView *gridListaChaveAcesso() const { return m_gridListaChaveAcesso; }
    QPlainTextEdit *memoLogs() const { return m_memoLogs; }
    QProgressBar *gauge() const { return m_gauge2; }
    QTabWidget *cxPageControl2() const { return m_cxPageControl2; }

private:
    void montarListaChaves();
    QWidget *montarPrincipal();
    QWidget *montarFiltros();
    void subAbaAlterada(int index);
    void incluirChave(const QString &text);
    void mostrarRodape();
    void comandosRodando(const QStringList &rodando);

    // consultacommands.cpp
    void consultar(distribution::Service service);
    void manifestarCiencia();
    void consultarSituacao();
    void consultarSefazRs();
    void baixarXml();
    void consultarUltimos15Dias();
    void lerArquivo(bool sped);
    void enviarDocFtp();
    void exportarXml();
    void relatorioNsu();
    // The keys of the selected rows, in selection order.
    QStringList chavesSelecionadas() const;
    // The alert when nothing is chosen; true with a branch.
    bool comEmpresa(const QString &alerta);
    // The selected keys (into `chaves`) and the chosen branch; null, after the alert "Nenhum
    // documento selecionado.", when either is missing.
    const companies::Branch *chavesComEmpresa(QStringList &chaves);

    jobs::JobEnvironment &m_env;
    common::Messages &m_messages;
    CommandBoard &m_commands;
    CompanyPanel &m_company;
    bool m_naoCadNotaTransp = false;

    QTabWidget *m_pgcConsulta = nullptr;
    QTabWidget *m_cxPageControl2 = nullptr;
    QWidget *m_tbsPrincipal = nullptr;
    QWidget *m_tbsFiltros = nullptr;
    ModelPeriodBox *m_principal = nullptr;
    ModelPeriodBox *m_filtros = nullptr;
    QLineEdit *m_edtNumeroDocumento = nullptr;
    QLineEdit *m_edtCPFCNPJForn = nullptr;
    ConsultaRsPage *m_consultaRs = nullptr;
    QLineEdit *m_edtIncluiChave = nullptr;
    QPushButton *m_btnAtualizar = nullptr;
    QTableView *m_gridListaChaveAcesso = nullptr;
    QMenu *m_popupMenu1 = nullptr;
    QAction *m_mnuExportarXML = nullptr;
    QLineEdit *m_edtInicial = nullptr; // the SPED reader's fixed-position mode, hidden
    QLineEdit *m_edtFinal = nullptr;
    QPlainTextEdit *m_memoLogs = nullptr;
    QLabel *m_rodape = nullptr;
    QProgressBar *m_gauge2 = nullptr;
    distribution::KeyListModel *m_keyList = nullptr;
    NsuReportWindow *m_relatorioNsu = nullptr; // made on first use
};

} // namespace gui
