/*
 * Builds the "Consulta" tab: a tab widget with its tab bar hidden holds one page. That page has
 * the "Principal", "Filtros" and "Consulta RS" sub-pages, the access-key entry box, the key grid
 * with its count-and-total footer, the log memo and the gauge. The two ModelPeriodBox copies
 * mirror each other. filtroListaChaves builds the refresh filter from the "Principal" copy, the
 * "Filtros" fields and the branch chosen in CompanyPanel. The list refreshes on a type click,
 * after every CommandBoard command and after a key is entered. Typing a full key starts a
 * background job through the board's TaskRunner.
 */
#include "gui/consultapage.h"

#include "common/fiscalids.h"
#include "common/messages.h"
#include "common/textutil.h"
#include "distribution/keylistmodel.h"
#include "gui/commandboard.h"
#include "gui/companypanel.h"
#include "gui/consultarspage.h"
#include "gui/formbuilders.h"
#include "gui/modelperiodbox.h"
#include "gui/radiogroup.h"
#include "gui/taskrunner.h"
#include "jobs/jobs.h"

#include <QHeaderView>
#include <QLocale>
#include <QMenu>
#include <QProgressBar>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include <cmath>

using namespace Qt::StringLiterals;
using namespace gui::detail;
using distribution::KeyListFilter;
using distribution::KeyListModel;

namespace gui {

namespace {

// Cancelled, denied and out-of-period documents stand out in red, unless drawn as selected.
class KeyListDelegate final : public QStyledItemDelegate
{
public:
    // Keeps a pointer to the model without owning it; flags are looked up by row number only.
    KeyListDelegate(const KeyListModel *model, QObject *parent)
        : QStyledItemDelegate(parent)
        , m_model(model)
    {}

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        // The check on State_Selected keeps the selection highlight on flagged rows that are
        // selected.
        if (!option->state.testFlag(QStyle::State_Selected) && m_model->isFlagged(index.row()))
            option->backgroundBrush = QColor(247, 70, 74);
    }

private:
    const KeyListModel *m_model;
};

// "R$ ,0.00;-R$ ,0.00"
QString moeda(double value)
{
    // The Brazilian locale groups thousands with '.' and uses ',' for decimals.
    const QLocale br(QLocale::Portuguese, QLocale::Brazil);
    const QString text = u"R$ "_s + br.toString(std::abs(value), 'f', 2);
    // The sign goes in front of the symbol: -1234.5 becomes "R$ 1.234,50" and then "-R$ 1.234,50".
    return value < 0 ? u'-' + text : text;
}

} // namespace

ConsultaPage::ConsultaPage(jobs::JobEnvironment &environment,
                           common::Messages &messages,
                           CommandBoard &commands,
                           CompanyPanel &company,
                           QWidget *parent)
    : QWidget(parent)
    , m_env(environment)
    , m_messages(messages)
    , m_commands(commands)
    , m_company(company)
{
    setObjectName(u"tbsConsulta"_s);
    auto *outer = new QVBoxLayout(this);
    // One inner page, its header hidden.
    m_pgcConsulta = new QTabWidget(this);
    m_pgcConsulta->setObjectName(u"pgcConsulta"_s);
    m_pgcConsulta->tabBar()->hide();
    outer->addWidget(m_pgcConsulta);
    auto *page = new QWidget;
    page->setObjectName(u"tbsMultiplasChaves"_s);
    m_pgcConsulta->addTab(page, u"Múltiplas Chaves S/Captcha"_s);
    auto *layout = new QVBoxLayout(page);

    m_cxPageControl2 = new QTabWidget(page);
    m_cxPageControl2->setObjectName(u"cxPageControl2"_s);
    // montarPrincipal and montarFiltros set m_principal and m_filtros, so these calls must come
    // before the connections below that use them.
    m_cxPageControl2->addTab(montarPrincipal(), u"Principal"_s);
    m_cxPageControl2->addTab(montarFiltros(), u"Filtros"_s);
    // Gets no parent here; addTab reparents it into the sub-tab widget.
    m_consultaRs = new ConsultaRsPage(m_commands);
    m_cxPageControl2->addTab(m_consultaRs, u"Consulta RS"_s);
    // Maximum vertical policy keeps the sub-tabs at their preferred height, so the grid splitter
    // gets the spare height.
    m_cxPageControl2->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    layout->addWidget(m_cxPageControl2);

    auto *keyRow = new QHBoxLayout;
    m_edtIncluiChave = edit(page, u"edtIncluiChave"_s);
    // 44 is the access-key length; incluirChave ignores any other length.
    m_edtIncluiChave->setMaxLength(44);
    m_edtIncluiChave->setEnabled(false); // until there is a database to enter keys into
    keyRow->addWidget(label(page, u"Inclua Chaves de Acesso"_s, m_edtIncluiChave));
    keyRow->addWidget(m_edtIncluiChave, 1);
    m_btnAtualizar = m_commands.newCommand(page, u"btnAtualizar"_s, u"Atualizar"_s);
    keyRow->addWidget(m_btnAtualizar);
    layout->addLayout(keyRow);

    auto *split = new QSplitter(Qt::Vertical, page);
    split->setObjectName(u"splConsulta"_s);
    m_gridListaChaveAcesso = grid(split, u"cxGridListaChaveAcesso"_s);
    m_gridListaChaveAcesso->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_gridListaChaveAcesso->setContextMenuPolicy(Qt::CustomContextMenu);
    m_popupMenu1 = new QMenu(m_gridListaChaveAcesso);
    m_popupMenu1->setObjectName(u"PopupMenu1"_s);
    // All three actions start disabled. Only the export action is kept in a member, picked out by
    // its object name.
    for (const auto &[name, caption] :
         {std::pair{u"mnuExportarXML"_s, u"Exportar XML"_s},
          std::pair{u"mnuImportarChaveAcesso"_s, u"Importar ChaveAcesso"_s},
          std::pair{u"mnuImprimirDANFE"_s, u"Imprimir DANFE/DACTE"_s}}) {
        QAction *action = m_popupMenu1->addAction(caption);
        action->setObjectName(name);
        action->setEnabled(false);
        if (name == u"mnuExportarXML"_s)
            m_mnuExportarXML = action;
    }
    // The grid reports the click in viewport coordinates, so it is mapped through viewport() to
    // the screen before popping the menu.
    connect(m_gridListaChaveAcesso, &QWidget::customContextMenuRequested, this, [this](QPoint at) {
        m_popupMenu1->popup(m_gridListaChaveAcesso->viewport()->mapToGlobal(at));
    });
    m_memoLogs = memo(split, u"MemoLogs"_s);
    // The grid with its footer: the number of keys and the sum of their totals.
    auto *lista = new QWidget(split);
    lista->setObjectName(u"pnlListaChaves"_s);
    auto *listaLayout = new QVBoxLayout(lista);
    listaLayout->setContentsMargins(0, 0, 0, 0);
    listaLayout->addWidget(m_gridListaChaveAcesso, 1);
    m_rodape = new QLabel(lista);
    m_rodape->setObjectName(u"lblRodapeListaChaves"_s);
    m_rodape->setTextInteractionFlags(Qt::TextSelectableByMouse);
    listaLayout->addWidget(m_rodape);
    // The memo already belongs to the splitter as its child. These addWidget calls fix the order:
    // list at index 0, memo at index 1, which is what the stretch factors below refer to.
    split->addWidget(lista);
    split->addWidget(m_memoLogs);
    // When the splitter grows, the list takes four parts of the extra height for each one the log
    // takes.
    split->setStretchFactor(0, 4);
    split->setStretchFactor(1, 1);
    layout->addWidget(split, 1);

    m_gauge2 = new QProgressBar(page);
    m_gauge2->setObjectName(u"Gauge2"_s);
    m_gauge2->setValue(0);
    layout->addWidget(m_gauge2);

    // "Principal" and "Filtros" show the same model and period.
    connect(m_principal, &ModelPeriodBox::changed, this, [this] {
        m_filtros->copyFrom(*m_principal);
    });
    // A click on a document type refreshes the list straight away, without pressing "Atualizar".
    connect(m_principal, &ModelPeriodBox::tipoClicked, this, &ConsultaPage::AtualizarListaChaves);
    connect(m_filtros, &ModelPeriodBox::changed, this, [this] {
        m_principal->copyFrom(*m_filtros);
    });
    connect(m_cxPageControl2, &QTabWidget::currentChanged, this, &ConsultaPage::subAbaAlterada);
    connect(&m_commands, &CommandBoard::runningChanged, this, &ConsultaPage::comandosRodando);
    // Every finished command reloads the list, so whatever a job stored shows without a manual
    // refresh.
    connect(&m_commands, &CommandBoard::finished, this, &ConsultaPage::AtualizarListaChaves);
    // Runs last because it wires the grid, the key box and the log memo created above.
    montarListaChaves();
}

QWidget *ConsultaPage::montarPrincipal()
{
    auto *tab = new QWidget;
    tab->setObjectName(u"tbsPrincipal"_s);
    m_tbsPrincipal = tab;
    auto *layout = new QHBoxLayout(tab);
    // The "Filtros" copy gets the same names with a "Filtros" suffix, so object names stay unique
    // on the page.
    m_principal = new ModelPeriodBox({u"rdgTipo"_s,
                                      u"grpData"_s,
                                      u"edtMesIni"_s,
                                      u"EdtAnoIni"_s,
                                      u"edtMesFim"_s,
                                      u"edtAnoFim"_s},
                                     tab);
    layout->addWidget(m_principal);

    auto *buttons = new QGridLayout;
    const QList<std::pair<QString, QString>> commands = {
        {u"btnBaixarXML"_s, u"Baixar XML"_s},
        {u"btnConsultarDocs"_s, u"Consultar Destinadas"_s},
        {u"Button1"_s, u"Ler Arquivo SPED"_s},
        {u"btnConsutarSituacao"_s, u"Consultar Situação"_s},
        {u"btnCadastroEmpresa"_s, u"Cadastro de Empresa"_s},
        {u"Button3"_s, u"Ler Arquivo txt"_s},
        {u"btnEnviarDocFTP"_s, u"Enviar Doc. Para FTP"_s},
        {u"Button4"_s, u"DANFE/DACTE"_s},
        {u"btnConsultaCTe"_s, u"Consultar CTe"_s},
        {u"btnManifestoCiencia"_s, u"Ciência"_s},
        {u"btnRelatorioNSU"_s, u"Relatório NSU"_s},
    };
    // Four buttons per row: i = 5 lands at row 1, column 1; the eleventh (i = 10) at row 2, column
    // 2.
    for (int i = 0; i < commands.size(); ++i)
        buttons->addWidget(m_commands.newCommand(tab, commands.at(i).first, commands.at(i).second),
                           i / 4,
                           i % 4);
    // Run by the unattended routine, never by hand.
    m_commands.newCommand(tab, u"Button2"_s, u"Cons. últimos 15 dias"_s)->hide();
    // The SPED reader's fixed-position mode: kept at 0 and out of sight.
    for (const auto &[name, caption, member] :
         {std::tuple{u"edtInicial"_s, u"Inicio Chave:"_s, &m_edtInicial},
          std::tuple{u"edtFinal"_s, u"Fim Chave:"_s, &m_edtFinal}}) {
        auto *box = edit(tab, name);
        box->setText(u"0"_s);
        box->hide();
        label(tab, caption, box)->hide();
        *member = box;
    }
    layout->addLayout(buttons, 1);
    return tab;
}

QWidget *ConsultaPage::montarFiltros()
{
    auto *tab = new QWidget;
    tab->setObjectName(u"tbsFiltros"_s);
    // Kept so subAbaAlterada can recognise the page by pointer.
    m_tbsFiltros = tab;
    auto *layout = new QHBoxLayout(tab);
    m_filtros = new ModelPeriodBox({u"rdgTipoFiltros"_s,
                                    u"grpDataFiltros"_s,
                                    u"edtMesIniFiltros"_s,
                                    u"EdtAnoIniFiltros"_s,
                                    u"edtMesFimFiltros"_s,
                                    u"edtAnoFimFiltros"_s},
                                   tab);
    layout->addWidget(m_filtros);
    auto *form = new QFormLayout;
    m_edtNumeroDocumento = edit(tab, u"edtNumeroDocumento"_s);
    m_edtCPFCNPJForn = edit(tab, u"EdtCPFCNPJForn"_s);
    // Only these two fields belong to "Filtros" alone; its period box mirrors the one on
    // "Principal".
    form->addRow(label(tab, u"Nº. Documento"_s, m_edtNumeroDocumento), m_edtNumeroDocumento);
    form->addRow(label(tab, u"CPF/CNPJ Emitente"_s, m_edtCPFCNPJForn), m_edtCPFCNPJForn);
    layout->addLayout(form, 1);
    return tab;
}

void ConsultaPage::iniciar(const QDate &hoje)
{
    // Back to the first inner page and the "Principal" sub-tab before the month is set on both
    // boxes.
    m_pgcConsulta->setCurrentIndex(0);
    m_cxPageControl2->setCurrentIndex(0);
    m_principal->setMes(hoje);
    m_filtros->setMes(hoje);
}

void ConsultaPage::subAbaAlterada(int index)
{
    // The page is matched by pointer rather than by index; on "Consulta RS" the focus is left
    // alone.
    QWidget *page = m_cxPageControl2->widget(index);
    if (page == m_tbsPrincipal)
        m_principal->mesIni()->setFocus();
    else if (page == m_tbsFiltros)
        m_filtros->mesIni()->setFocus();
}

void ConsultaPage::montarListaChaves()
{
    m_keyList = new KeyListModel(this);
    // The database may still be null here; AtualizarListaChaves and incluirChave test
    // m_env.database() before they use it.
    m_keyList->setDatabase(m_env.database());
    QTableView *grid = m_gridListaChaveAcesso;
    grid->setModel(m_keyList);
    // Parented to the grid, so the grid deletes it.
    grid->setItemDelegate(new KeyListDelegate(m_keyList, grid));
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->verticalHeader()->setDefaultSectionSize(grid->fontMetrics().height() + 6);
    // Hidden columns stay in the model, so value() can still read them by column.
    for (const int column : {KeyListModel::Situacao,
                             KeyListModel::Data,
                             KeyListModel::CodigoChaveAcesso,
                             KeyListModel::CodigoEmpresa,
                             KeyListModel::Url,
                             KeyListModel::UrlParaDownload,
                             KeyListModel::Origem})
        grid->setColumnHidden(column, true);
    // Called after hiding, so hidden columns are skipped. The widths set below can only widen what
    // this gives.
    detail::fitCaptions(grid);
    // Keys and CNPJs are read (and copied) whole from the grid.
    const auto digits = [grid](int count) {
        // The width of `count` zeros plus 16 px of padding. For example, with a 7 px zero, 44
        // digits need 308 + 16 = 324 px.
        return grid->fontMetrics().horizontalAdvance(QString(count, u'0')) + 16;
    };
    grid->setColumnWidth(KeyListModel::ChaveAcesso, digits(44));
    for (const int column :
         {KeyListModel::Cnpj, KeyListModel::CnpjEmitente, KeyListModel::CnpjTransportadora})
        grid->setColumnWidth(column, std::max(grid->columnWidth(column), digits(14)));
    grid->setColumnWidth(KeyListModel::Nome, std::max(grid->columnWidth(KeyListModel::Nome), 200));
    // Sorting happens in SQL; no column is sorted until the user asks.
    grid->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    // Enabling sorting at once applies the header's current indicator, which was set to no column
    // just above.
    grid->setSortingEnabled(true);
    // The footer follows every model reset, whoever causes it.
    connect(m_keyList, &QAbstractItemModel::modelReset, this, &ConsultaPage::mostrarRodape);
    connect(grid->selectionModel(),
            &QItemSelectionModel::currentRowChanged,
            this,
            [this](const QModelIndex &current) {
                // The current index can be invalid, for example after the model is reset; the memo
                // is then left as it is.
                if (!current.isValid())
                    return;
                // The log memo shows the row's XCorrecao text.
                m_memoLogs->setPlainText(
                    m_keyList->value(current.row(), KeyListModel::XCorrecao).toString());
            });
    // Printing the selected documents has no place here yet: a double click does nothing.
    connect(m_edtIncluiChave, &QLineEdit::textChanged, this, &ConsultaPage::incluirChave);
    // Gives the footer its first text before any refresh.
    mostrarRodape();
}

KeyListFilter ConsultaPage::filtroListaChaves() const
{
    KeyListFilter filter;
    // With no branch chosen, empresa and filial keep the filter's defaults.
    if (const auto &empresa = m_company.empresaSelecionada()) {
        filter.empresa = empresa->empresa;
        filter.filial = empresa->filial;
    }
    // Model and period are read from "Principal" only; "Filtros" mirrors it, so either tab's edits
    // count.
    filter.modelo = m_principal->modelo();
    filter.inicio = m_principal->inicio();
    filter.fim = m_principal->fim();
    filter.numeroDocumento = m_edtNumeroDocumento->text();
    filter.cnpjEmitente = m_edtCPFCNPJForn->text();
    // Set from outside through setNaoCadNotaTransp.
    filter.naoCadNotaTransp = m_naoCadNotaTransp;
    return filter;
}

void ConsultaPage::AtualizarListaChaves()
{
    // With no database this does nothing: no message, and the list is unchanged.
    if (!m_env.database())
        return;
    auto refreshed = m_keyList->AtualizarListaChaves(filtroListaChaves());
    // The footer is redrawn before the error check, so it matches whatever the model holds even
    // after a failure.
    mostrarRodape();
    if (!refreshed)
        m_messages.MensagemErro(refreshed.error());
}

void ConsultaPage::mostrarRodape()
{
    // For example, 3 rows totalling 1500.5 give "Nº Doc.: 3    Valor Total: R$ 1.500,50".
    m_rodape->setText(u"Nº Doc.: %1    Valor Total: %2"_s.arg(m_keyList->totalRows())
                          .arg(moeda(m_keyList->totalValue())));
}

void ConsultaPage::incluirChave(const QString &text)
{
    // Shorter text is still being typed and is ignored silently; with no database nothing happens
    // either.
    if (text.size() != common::AccessKey::LENGTH || !m_env.database())
        return;
    if (!common::AccessKey::isWellFormed(text)) {
        m_messages.MensagemAlerta(
            u"Chave de acesso inválida.@SA chave de acesso tem 44 dígitos, sem letras nem outros "
            u"sinais."_s);
        // Selecting the text lets the next typing replace the bad key.
        m_edtIncluiChave->selectAll();
        return;
    }
    const auto &empresa = m_company.empresaSelecionada();
    if (!empresa) {
        m_messages.MensagemAlerta(u"Selecione a Empresa Desejada"_s);
        return;
    }
    TaskRunner *runner = m_commands.runner();
    // With no runner the key is silently not entered.
    if (!runner)
        return;
    // Beside any long command: entering a key touches one row. The box is read-only meanwhile,
    // so the key the job enters is the key the box shows.
    const companies::FilialKey filial = empresa->key();
    const bool started = runner->start<jobs::Outcome>(
        u"edtIncluiChave"_s,
        [filial, text](TaskContext &context) -> Result<jobs::Outcome> {
            return jobs::enterKey(context.environment(), filial, text);
        },
        [this](Result<jobs::Outcome> result) {
            // A failed Result becomes a failure Outcome, so both kinds of failure take the same
            // path below.
            const jobs::Outcome entered = result ? *result : jobs::Outcome::failure(result.error());
            // The lock set when the job started is lifted on success and failure alike.
            m_edtIncluiChave->setReadOnly(false);
            if (!entered.ok()) {
                // The key stays in the box, so it can be entered again.
                m_commands.avisar(entered);
                return;
            }
            // Clearing fires textChanged with empty text, which incluirChave ignores by length.
            m_edtIncluiChave->clear();
            AtualizarListaChaves();
        });
    // The box is locked only when start reports a started job, whose completion handler unlocks
    // it.
    if (started)
        m_edtIncluiChave->setReadOnly(true);
}

QStringList ConsultaPage::chavesSelecionadas() const
{
    QStringList chaves;
    // Rows come in the order linhasSelecionadas gives, so keys keep the selection order.
    for (const int row : linhasSelecionadas())
        chaves.append(m_keyList->value(row, KeyListModel::ChaveAcesso).toString());
    return chaves;
}

QList<int> ConsultaPage::linhasSelecionadas() const
{
    QList<int> rows;
    // `seen` drops rows already listed when ranges overlap: ranges 5–7 then 2–6 give 5, 6, 7, 2,
    // 3, 4.
    QSet<int> seen;
    const QItemSelectionModel *selection = m_gridListaChaveAcesso->selectionModel();
    // Selection order: the ranges as the user made them, each top to bottom.
    for (const QItemSelectionRange &range : selection->selection()) {
        for (int row = range.top(); row <= range.bottom(); ++row) {
            if (!seen.contains(row)) {
                seen.insert(row);
                rows.append(row);
            }
        }
    }
    return rows;
}

} // namespace gui
