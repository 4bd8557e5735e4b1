// The key list of the "Consulta" tab with its filters and key entry, and the two smaller lists
// (received summaries and other documents).

#include "common/messages.h"
#include "common/textutil.h"
#include "distribution/destinadaslistmodel.h"
#include "distribution/documentoslistmodel.h"
#include "distribution/keylist.h"
#include "gui/mainwindow.h"
#include "gui/mainwindow_p.h"
#include "jobs/jobs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QScopedValueRollback>
#include <QStyledItemDelegate>
#include <QTableView>

#include <cmath>

using namespace Qt::StringLiterals;
using distribution::KeyListFilter;
using distribution::KeyListModel;
using gui::detail::PERIODO_FILTROS;
using gui::detail::PERIODO_PRINCIPAL;

namespace gui {

namespace {

// Cancelled, denied and out-of-period documents stand out in red, unless drawn as selected.
class KeyListDelegate final : public QStyledItemDelegate
{
public:
    // Keeps only a pointer to the model so it can ask about each row as it is drawn; the model is
    // parented to the window and the delegate to the grid, so the model has to outlive the
    // delegate.
    KeyListDelegate(const KeyListModel *model, QObject *parent)
        : QStyledItemDelegate(parent)
        , m_model(model)
    {}

protected:
    // Lets the base class fill the whole option first and then replaces only the background brush,
    // so text, font and selection painting stay as the base class sets them.
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        // Selection is tested first, so a selected row keeps the normal highlight and the model's
        // flag is asked only for unselected cells.
        if (!option->state.testFlag(QStyle::State_Selected) && m_model->isFlagged(index.row()))
            option->backgroundBrush = QColor(247, 70, 74);
    }

private:
    // Not owned; the delegate only reads from it.
    const KeyListModel *m_model;
};

// "R$ ,0.00;-R$ ,0.00"
QString moeda(double value)
{
    // Formats the absolute value with the Brazilian locale, which groups with dots and uses a
    // decimal comma, and adds the sign in front of the currency prefix: -1234.5 gives "-R$
    // 1.234,50" and 0.5 gives "R$ 0,50".
    const QLocale br(QLocale::Portuguese, QLocale::Brazil);
    const QString text = u"R$ "_s + br.toString(std::abs(value), 'f', 2);
    return value < 0 ? u'-' + text : text;
}

} // namespace

// Builds the key list model and its grid; this has to run before mostrarRodape or any refresh,
// since both use m_keyList without a null check.
void F_Principal::montarListaChaves()
{
    m_keyList = new KeyListModel(this);
    m_keyList->setDatabase(database());
    QTableView *grid = m_gridListaChaveAcesso;
    grid->setModel(m_keyList);
    grid->setItemDelegate(new KeyListDelegate(m_keyList, grid));
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Row height is the font's line height plus 6 pixels, so rows follow the font size.
    grid->verticalHeader()->setDefaultSectionSize(grid->fontMetrics().height() + 6);
    // These columns stay in the model and are only hidden; the current-row handler below still
    // reads XCorrecao from the model.
    for (const int column : {KeyListModel::Situacao,
                             KeyListModel::Data,
                             KeyListModel::CodigoChaveAcesso,
                             KeyListModel::CodigoEmpresa,
                             KeyListModel::Url,
                             KeyListModel::UrlParaDownload,
                             KeyListModel::Origem})
        grid->setColumnHidden(column, true);
    // Sorting happens in SQL; no column is sorted until the user asks.
    grid->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    // The indicator is cleared before this call because enabling sorting on a QTableView sorts by
    // the indicator's current section.
    grid->setSortingEnabled(true);
    // Every model reset, including each refresh, rewrites the footer's count and total.
    connect(m_keyList, &QAbstractItemModel::modelReset, this, &F_Principal::mostrarRodape);
    connect(grid->selectionModel(),
            &QItemSelectionModel::currentRowChanged,
            this,
            [this](const QModelIndex &current) {
                // The current index becomes invalid when the selection is cleared, for example
                // after a reset; the memo then keeps its earlier text.
                if (!current.isValid())
                    return;
                m_memoLogs->setPlainText(
                    m_keyList->value(current.row(), KeyListModel::XCorrecao).toString());
            });
    // Printing the selected documents has no place here yet: a double click does nothing.

    auto *incluir = control<QLineEdit>(u"edtIncluiChave"_s);
    // textChanged fires on every keystroke and also on clear(); incluirChave ignores any text that
    // is not exactly 44 characters, so only a complete key goes further.
    connect(incluir, &QLineEdit::textChanged, this, &F_Principal::incluirChave);
    // Shows the footer for the empty model at start.
    mostrarRodape();
}

// Sets up the two smaller read-only lists in the same way as the key list; neither is filled until
// its refresh command runs.
void F_Principal::montarListas()
{
    m_destinadas = new distribution::DestinadasListModel(this);
    m_destinadas->setDatabase(database());
    auto *notas = control<QTableView>(u"cxGridListaNotas"_s);
    notas->setModel(m_destinadas);
    notas->setEditTriggers(QAbstractItemView::NoEditTriggers);

    m_documentos = new distribution::DocumentosListModel(this);
    m_documentos->setDatabase(database());
    auto *documentos = control<QTableView>(u"cxGridDocumentos"_s);
    documentos->setModel(m_documentos);
    documentos->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The Url column takes up whatever width the other columns leave.
    documentos->horizontalHeader()->setSectionResizeMode(distribution::DocumentosListModel::Url,
                                                         QHeaderView::Stretch);
}

// The type radio group and the period boxes exist twice, once on the main tab and once among the
// filters; each change is copied to the other side, and only a click on the main type group also
// reloads the key list.
void F_Principal::ligarFiltros()
{
    auto *tipo = control<RadioGroup>(u"rdgTipo"_s);
    connect(tipo, &RadioGroup::itemClicked, this, [this] {
        // Copies the choice to the filter side before reloading; the reload itself reads only the
        // main controls.
        SincronizarFiltros(Direcao::ParaFiltros);
        AtualizarListaChaves();
    });
    connect(control<RadioGroup>(u"rdgTipoFiltros"_s), &RadioGroup::itemClicked, this, [this] {
        // Changes made on the filter side are copied back to the main controls without a reload.
        SincronizarFiltros(Direcao::ParaPrincipal);
    });
    for (const QString &name : PERIODO_PRINCIPAL)
        connect(control<QComboBox>(name), &QComboBox::currentIndexChanged, this, [this] {
            SincronizarFiltros(Direcao::ParaFiltros);
        });
    for (const QString &name : PERIODO_FILTROS)
        connect(control<QComboBox>(name), &QComboBox::currentIndexChanged, this, [this] {
            SincronizarFiltros(Direcao::ParaPrincipal);
        });
}

// Setting an index on the target boxes emits their own change signals, which call this method
// again in the other direction; m_sincronizando stops that echo, and the rollback resets it on
// every way out.
void F_Principal::SincronizarFiltros(Direcao direcao)
{
    if (m_sincronizando)
        return;
    const QScopedValueRollback guard(m_sincronizando, true);
    const bool paraFiltros = direcao == Direcao::ParaFiltros;
    const QStringList &de = paraFiltros ? PERIODO_PRINCIPAL : PERIODO_FILTROS;
    const QStringList &para = paraFiltros ? PERIODO_FILTROS : PERIODO_PRINCIPAL;
    // The two name lists are paired by position, so they must have the same length and order.
    for (int i = 0; i < de.size(); ++i)
        control<QComboBox>(para.at(i))->setCurrentIndex(control<QComboBox>(de.at(i))->currentIndex());
    const auto *origem = control<RadioGroup>(paraFiltros ? u"rdgTipo"_s : u"rdgTipoFiltros"_s);
    control<RadioGroup>(paraFiltros ? u"rdgTipoFiltros"_s : u"rdgTipo"_s)
        ->setItemIndex(origem->itemIndex());
}

// Builds the key list filter from the main tab's controls only, together with the chosen branch.
KeyListFilter F_Principal::filtroListaChaves() const
{
    KeyListFilter filter;
    // With no branch chosen, empresa and filial keep KeyListFilter's defaults.
    if (m_empresa) {
        filter.empresa = m_empresa->empresa;
        filter.filial = m_empresa->filial;
    }
    const int tipo = control<RadioGroup>(u"rdgTipo"_s)->itemIndex();
    // An index outside 0..Ambos, such as -1 when no item is checked, falls back to Ambos.
    filter.modelo = tipo >= 0 && tipo <= int(KeyListFilter::Modelo::Ambos)
                        ? KeyListFilter::Modelo(tipo)
                        : KeyListFilter::Modelo::Ambos;
    // Gives the first day of the month and year named by the boxes' text; text that is not a
    // number reads as 0, which makes the QDate invalid.
    const auto mes = [this](const QString &mesBox, const QString &anoBox) {
        return QDate(control<QComboBox>(anoBox)->currentText().toInt(),
                     control<QComboBox>(mesBox)->currentText().toInt(),
                     1);
    };
    filter.inicio = mes(u"edtMesIni"_s, u"EdtAnoIni"_s);
    // The end is also the first day of its month; how that month is bounded is left to the model.
    filter.fim = mes(u"edtMesFim"_s, u"edtAnoFim"_s);
    filter.numeroDocumento = control<QLineEdit>(u"edtNumeroDocumento"_s)->text();
    filter.cnpjEmitente = control<QLineEdit>(u"EdtCPFCNPJForn"_s)->text();
    filter.naoCadNotaTransp = control<QCheckBox>(u"chkNotas"_s)->isChecked();
    return filter;
}

// Without a database nothing is loaded. The footer is rewritten even after a failed refresh, so it
// matches whatever the model still holds when the error is shown.
void F_Principal::AtualizarListaChaves()
{
    if (!database())
        return;
    auto refreshed = m_keyList->AtualizarListaChaves(filtroListaChaves());
    mostrarRodape();
    if (!refreshed)
        m_ctx.messages->MensagemErro(refreshed.error());
}

void F_Principal::mostrarRodape()
{
    m_rodape->setText(u"Nº Doc.: %1    Valor Total: %2"_s.arg(m_keyList->totalRows())
                          .arg(moeda(m_keyList->totalValue())));
}

// Refreshes the received-summaries list; the manifest and status boxes are passed as raw combo
// indices, so their item order is what the model reads.
void F_Principal::AtualizarListaDestinadas()
{
    if (!database())
        return;
    distribution::DestinadasFilter filter;
    if (m_empresa) {
        filter.empresa = m_empresa->empresa;
        filter.filial = m_empresa->filial;
    }
    filter.emissaoInicial = control<QDateEdit>(u"edtDtEmissaoIni"_s)->date();
    filter.emissaoFinal = control<QDateEdit>(u"edtDtEmissaoFim"_s)->date();
    filter.manifesto = control<QComboBox>(u"cbbManifesto"_s)->currentIndex();
    filter.situacao = control<QComboBox>(u"cbbSituacao"_s)->currentIndex();
    filter.numeros = control<QLineEdit>(u"edtNumeroNFe"_s)->text();
    if (auto refreshed = m_destinadas->AtualizarListaDestinadas(filter); !refreshed)
        m_ctx.messages->MensagemErro(refreshed.error());
}

// With no branch chosen, empresa 0 and filial 0 are passed.
void F_Principal::AtualizarListaDocumentos()
{
    if (!database())
        return;
    auto refreshed = m_documentos->AtualizarListaDocumentos(m_empresa ? m_empresa->empresa : 0,
                                                            m_empresa ? m_empresa->filial : 0);
    if (!refreshed)
        m_ctx.messages->MensagemErro(refreshed.error());
}

// Acts only at exactly 44 characters: typing 43 digits does nothing, and the 44th digit, or
// pasting a full key, starts the checks.
void F_Principal::incluirChave(const QString &text)
{
    if (text.size() != 44 || !database())
        return;
    auto *box = control<QLineEdit>(u"edtIncluiChave"_s);
    if (!common::isDigits(text, 44)) {
        m_ctx.messages->MensagemAlerta(
            u"Chave de acesso inválida.@SA chave de acesso tem 44 dígitos, sem letras nem outros "
            u"sinais."_s);
        // Selecting the text lets the next paste or keystroke replace the bad key.
        box->selectAll();
        return;
    }
    if (!m_empresa) {
        m_ctx.messages->MensagemAlerta(u"Selecione a Empresa Desejada"_s);
        return;
    }
    // Runs on the GUI thread in its environment and blocks until the key is stored.
    const jobs::Outcome entered = jobs::enterKey(*m_ctx.environment, filialSelecionada(), text);
    if (!entered.ok()) {
        // The key stays in the box, so it can be entered again.
        avisar(entered);
        return;
    }
    // clear() emits textChanged with empty text, which stops at the length check; the reload then
    // shows the new key.
    box->clear();
    AtualizarListaChaves();
}

// Ranges can overlap or repeat rows, so each row is kept only once, where it is first seen: ranges
// 5–7 and then 2–6 give 5, 6, 7, 2, 3, 4.
QList<int> F_Principal::linhasSelecionadas() const
{
    QList<int> rows;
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
