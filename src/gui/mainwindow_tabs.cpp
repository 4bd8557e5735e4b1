// The main window's tabs and their controls.

#include "gui/mainwindow.h"
#include "gui/mainwindow_p.h"

#include <QDate>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QProgressBar>
#include <QRadioButton>
#include <QScrollArea>
#include <QSplitter>
#include <QTabBar>
#include <QTabWidget>
#include <QTimeEdit>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using namespace gui::detail;

namespace gui {

namespace {

// Builds the month captions "01" to "12": rightJustified pads each number to two characters with
// '0', so 1 becomes "01" while 10, 11 and 12 are left as they are.
QStringList meses()
{
    QStringList list;
    for (int m = 1; m <= 12; ++m)
        list.append(QString::number(m).rightJustified(2, u'0'));
    return list;
}

QStringList anos()
{
    // From the first year of electronic documents to next year, so the current year is listed.
    QStringList list;
    // The bound is one past the current year, so the list holds (current year − 2010 + 2) entries
    // and always ends on next year.
    for (int y = 2010; y <= QDate::currentDate().year() + 1; ++y)
        list.append(QString::number(y));
    return list;
}

// "Data Inicial Mês/Ano" / "Data Final Mês/Ano" with their month and year boxes.
QGroupBox *grupoData(QWidget *parent,
                     const QString &name,
                     const QStringList &boxNames) // as PERIODO_PRINCIPAL
{
    // Builds a two-row period group whose boxes are looked up later by the object names in
    // boxNames, so those names matter more than the captions.
    auto *g = group(parent, name, u"Data"_s);
    auto *form = new QFormLayout(g);
    // Builds one form row: month box, a "/" separator, year box and a trailing stretch, so the
    // boxes stay packed to the left. The row caption is tied to the month box, the first of the
    // pair.
    auto row = [&](const QString &caption, const QString &mes, const QString &ano) {
        auto *line = new QHBoxLayout;
        auto *m = combo(g, mes, meses());
        auto *a = combo(g, ano, anos());
        line->addWidget(m);
        line->addWidget(new QLabel(u"/"_s, g));
        line->addWidget(a);
        line->addStretch();
        form->addRow(label(g, caption, m), line);
    };
    // boxNames must hold at least four names, read as start month, start year, end month, end
    // year; with fewer, at() goes out of range.
    row(u"Data Inicial Mês/Ano"_s, boxNames.at(0), boxNames.at(1));
    row(u"Data Final Mês/Ano"_s, boxNames.at(2), boxNames.at(3));
    return g;
}

// "Principal" and "Filtros" open alike: the document model, then the period.
QHBoxLayout *modeloEPeriodo(QWidget *tab,
                            const QString &tipoName,
                            const QString &dataName,
                            const QStringList &periodo)
{
    // Constructing the layout with tab as parent installs it as tab's only layout, so callers add
    // further controls with addLayout on the returned layout rather than setting a new one.
    auto *layout = new QHBoxLayout(tab);
    auto *tipo = new RadioGroup(tipoName,
                                u"Trabalhar com:"_s,
                                {u"NFe"_s, u"CTe"_s, u"NFCe"_s, u"CFe"_s, u"Ambos"_s},
                                tab);
    // "NFe" (index 0) starts checked; "Ambos" is index 4, the last of the five buttons.
    tipo->setItemIndex(0);
    layout->addWidget(tipo);
    layout->addWidget(grupoData(tab, dataName, periodo));
    return layout;
}

} // namespace

// A group box of radio buttons addressed by index. Each button is named "<name>_<i>", e.g.
// rdgTipo_0 to rdgTipo_4, so each can be found by object name. All buttons share this parent, so
// Qt's auto-exclusivity allows at most one checked at a time.
RadioGroup::RadioGroup(const QString &name,
                       const QString &title,
                       const QStringList &items,
                       QWidget *parent)
    : QGroupBox(title, parent)
{
    setObjectName(name);
    auto *layout = new QVBoxLayout(this);
    for (int i = 0; i < items.size(); ++i) {
        auto *radio = new QRadioButton(items.at(i), this);
        radio->setObjectName(name + u'_' + QString::number(i));
        layout->addWidget(radio);
        m_items.append(radio);
        // clicked fires only on user action or click(), not on setChecked, so itemClicked reports
        // user choices and setItemIndex never raises it.
        connect(radio, &QRadioButton::clicked, this, [this, i] { Q_EMIT itemClicked(i); });
    }
    layout->addStretch();
}

// Returns the first checked button's position, or -1 when none is checked, which is the state
// before any setItemIndex or click.
int RadioGroup::itemIndex() const
{
    for (int i = 0; i < m_items.size(); ++i) {
        if (m_items.at(i)->isChecked())
            return i;
    }
    return -1;
}

// An out-of-range index, negative included, is ignored and the current check stays as it was.
void RadioGroup::setItemIndex(int index)
{
    if (index >= 0 && index < m_items.size())
        m_items.at(index)->setChecked(true);
}

QRadioButton *RadioGroup::item(int index) const
{
    // QList::value returns a null pointer for an out-of-range index instead of asserting, so
    // callers must check the result.
    return m_items.value(index);
}

// Every command button is created disabled with a "not yet available" tooltip and registered in
// m_commands under its object name, so later code can find it there and enable it.
QPushButton *F_Principal::novoComando(QWidget *parent, const QString &name, const QString &caption)
{
    auto *b = button(parent, name, caption);
    b->setMinimumWidth(b->sizeHint().width()); // captions are never cut
    b->setEnabled(false);
    b->setToolTip(u"Ainda não disponível nesta versão."_s);
    m_commands.insert(name, b);
    return b;
}

void F_Principal::montarTopo(QWidget *parent)
{
    // Zero margins let the two groups sit flush with the parent's edges.
    auto *layout = new QHBoxLayout(parent);
    layout->setContentsMargins(0, 0, 0, 0);

    auto *cert = group(parent, u"grpCertificado"_s, u" Certificado Digital "_s);
    auto *certForm = new QGridLayout(cert);
    m_editCertSerialNumber = edit(cert, u"EditCertSerialNumber"_s);
    const QString hint = u"Use o Certificado Digital do Emitente ou Destinatário da Nota Fiscal "
                         u"Desejada"_s;
    m_editCertSerialNumber->setToolTip(hint);
    m_cbbCertificados = combo(cert, u"cbbCertificados"_s);
    m_cbbCertificados->hide();
    // The certificate grid: caption across both columns of row 0, serial box and the search button
    // on row 1, and the hidden certificate list across row 2.
    auto *buscar = novoComando(cert, u"btnBuscarCertificado"_s, u"Buscar Certificado"_s);
    certForm->addWidget(label(cert, u"Serial Number Certificado Digital"_s, m_editCertSerialNumber),
                        0,
                        0,
                        1,
                        2);
    certForm->addWidget(m_editCertSerialNumber, 1, 0);
    certForm->addWidget(buscar, 1, 1);
    certForm->addWidget(m_cbbCertificados, 2, 0, 1, 2);
    cert->setToolTip(hint);

    auto *empresa = group(parent, u"grpEmpresa"_s, u"Empresa"_s);
    auto *empresaLayout = new QVBoxLayout(empresa);
    m_cbbEmpresa = combo(empresa, u"cbbEmpresa"_s);
    m_cbbEmpresa->setEditable(false);
    m_cbbEmpresa->setMinimumContentsLength(40);
    empresaLayout->addWidget(label(empresa, u"Selecionar Empresa/CNPJ"_s, m_cbbEmpresa));
    empresaLayout->addWidget(m_cbbEmpresa);
    // montarEmpresas also connects this box's currentIndexChanged to empresaEscolhida, so each
    // index change reaches both slots. montarTopo must run before montarEmpresas, which
    // dereferences m_cbbEmpresa to set its model.
    connect(m_cbbEmpresa, &QComboBox::currentIndexChanged, this, &F_Principal::empresaChanged);

    // Stretch 1 : 2 gives the company group twice the certificate group's share of spare width.
    layout->addWidget(cert, 1);
    layout->addWidget(empresa, 2);
}

// Builds the query tab: a single hidden-header page holding the three option sub-tabs, the key
// entry row, a splitter with the key grid and its footer above the log, and a progress bar at the
// bottom.
QWidget *F_Principal::montarConsulta()
{
    auto *tab = new QWidget;
    tab->setObjectName(u"tbsConsulta"_s);
    auto *outer = new QVBoxLayout(tab);
    // One inner page, its header hidden.
    m_pgcConsulta = new QTabWidget(tab);
    m_pgcConsulta->setObjectName(u"pgcConsulta"_s);
    m_pgcConsulta->tabBar()->hide();
    outer->addWidget(m_pgcConsulta);
    auto *page = new QWidget;
    page->setObjectName(u"tbsMultiplasChaves"_s);
    m_pgcConsulta->addTab(page, u"Múltiplas Chaves S/Captcha"_s);
    auto *layout = new QVBoxLayout(page);

    m_cxPageControl2 = new QTabWidget(page);
    m_cxPageControl2->setObjectName(u"cxPageControl2"_s);
    m_cxPageControl2->addTab(montarPrincipal(), u"Principal"_s);
    m_cxPageControl2->addTab(montarFiltros(), u"Filtros"_s);
    m_cxPageControl2->addTab(montarConsultaRS(), u"Consulta RS"_s);
    // A Maximum vertical policy stops the option tabs growing past their size hint, leaving the
    // spare height to the splitter, which gets stretch 1 below.
    m_cxPageControl2->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    layout->addWidget(m_cxPageControl2);

    auto *keyRow = new QHBoxLayout;
    auto *incluir = edit(page, u"edtIncluiChave"_s);
    // An access key is 44 characters, so longer input is cut off at entry.
    incluir->setMaxLength(44);
    incluir->setEnabled(false); // until there is a database to enter keys into
    keyRow->addWidget(label(page, u"Inclua Chaves de Acesso"_s, incluir));
    keyRow->addWidget(incluir, 1);
    keyRow->addWidget(novoComando(page, u"btnAtualizar"_s, u"Atualizar"_s));
    layout->addLayout(keyRow);

    auto *split = new QSplitter(Qt::Vertical, page);
    split->setObjectName(u"splConsulta"_s);
    m_gridListaChaveAcesso = grid(split, u"cxGridListaChaveAcesso"_s);
    m_gridListaChaveAcesso->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_gridListaChaveAcesso->setContextMenuPolicy(Qt::CustomContextMenu);
    m_popupMenu1 = new QMenu(m_gridListaChaveAcesso);
    m_popupMenu1->setObjectName(u"PopupMenu1"_s);
    for (const auto &[name, caption] :
         {std::pair{u"mnuExportarXML"_s, u"Exportar XML"_s},
          std::pair{u"mnuImportarChaveAcesso"_s, u"Importar ChaveAcesso"_s},
          std::pair{u"mnuImprimirDANFE"_s, u"Imprimir DANFE/DACTE"_s}}) {
        QAction *action = m_popupMenu1->addAction(caption);
        action->setObjectName(name);
        action->setEnabled(false);
    }
    // For a scroll area the requested position is in viewport coordinates, so it is mapped from
    // the viewport, not the grid, to place the menu under the cursor.
    connect(m_gridListaChaveAcesso, &QWidget::customContextMenuRequested, this, [this](QPoint at) {
        m_popupMenu1->popup(m_gridListaChaveAcesso->viewport()->mapToGlobal(at));
    });
    m_memoLogs = memo(split, u"MemoLogs"_s);
    // The grid with its footer: the number of keys and the sum of their totals.
    auto *lista = new QWidget(split);
    lista->setObjectName(u"pnlListaChaves"_s);
    auto *listaLayout = new QVBoxLayout(lista);
    listaLayout->setContentsMargins(0, 0, 0, 0);
    // Adding the grid to this layout reparents it from the splitter into lista, so the splitter
    // keeps only lista and the log.
    listaLayout->addWidget(m_gridListaChaveAcesso, 1);
    m_rodape = new QLabel(lista);
    m_rodape->setObjectName(u"lblRodapeListaChaves"_s);
    m_rodape->setTextInteractionFlags(Qt::TextSelectableByMouse);
    listaLayout->addWidget(m_rodape);
    // addWidget moves a widget already in the splitter to the end, so after these two calls the
    // list is index 0 and the log index 1 whatever their creation order; the stretch factors below
    // use those indexes.
    split->addWidget(lista);
    split->addWidget(m_memoLogs);
    // Spare height is shared 4 : 1, e.g. 500 extra pixels give 400 to the list and 100 to the log.
    split->setStretchFactor(0, 4);
    split->setStretchFactor(1, 1);
    layout->addWidget(split, 1);

    m_gauge2 = new QProgressBar(page);
    m_gauge2->setObjectName(u"Gauge2"_s);
    m_gauge2->setValue(0);
    layout->addWidget(m_gauge2);
    return tab;
}

// Builds the "Principal" tab: document model and period on the left, then a four-column grid of
// command buttons that takes the remaining width.
QWidget *F_Principal::montarPrincipal()
{
    auto *tab = new QWidget;
    tab->setObjectName(u"tbsPrincipal"_s);
    m_tbsPrincipal = tab;
    auto *layout = modeloEPeriodo(tab, u"rdgTipo"_s, u"grpData"_s, PERIODO_PRINCIPAL);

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
    };
    // Button i goes to row i / 4, column i % 4; e.g. "Ciência" at i = 9 lands on row 2, column 1,
    // so the ten buttons fill rows 0 and 1 and half of row 2.
    for (int i = 0; i < commands.size(); ++i)
        buttons->addWidget(novoComando(tab, commands.at(i).first, commands.at(i).second),
                           i / 4,
                           i % 4);
    // Run by the unattended routine, never by hand.
    novoComando(tab, u"Button2"_s, u"Cons. últimos 15 dias"_s)->hide();
    // The SPED reader's fixed-position mode: kept at 0 and out of sight.
    for (const auto &[name, caption] : {std::pair{u"edtInicial"_s, u"Inicio Chave:"_s},
                                        std::pair{u"edtFinal"_s, u"Fim Chave:"_s}}) {
        auto *box = edit(tab, name);
        box->setText(u"0"_s);
        box->hide();
        label(tab, caption, box)->hide();
    }
    // Stretch 1 lets the button grid take the width left over after the radio group and period
    // group.
    layout->addLayout(buttons, 1);
    return tab;
}

// Builds the "Filtros" tab: its own model and period boxes, with distinct names from "Principal",
// then the document number and issuer CPF/CNPJ fields.
QWidget *F_Principal::montarFiltros()
{
    auto *tab = new QWidget;
    tab->setObjectName(u"tbsFiltros"_s);
    m_tbsFiltros = tab;
    auto *layout = modeloEPeriodo(tab, u"rdgTipoFiltros"_s, u"grpDataFiltros"_s, PERIODO_FILTROS);
    auto *form = new QFormLayout;
    auto *numero = edit(tab, u"edtNumeroDocumento"_s);
    auto *cnpj = edit(tab, u"EdtCPFCNPJForn"_s);
    form->addRow(label(tab, u"Nº. Documento"_s, numero), numero);
    form->addRow(label(tab, u"CPF/CNPJ Emitente"_s, cnpj), cnpj);
    layout->addLayout(form, 1);
    return tab;
}

// Builds the "Consulta RS" tab: query type, issuer and recipient indicator lists, model and
// last-NSU fields, two option checks and the query button.
QWidget *F_Principal::montarConsultaRS()
{
    auto *tab = new QWidget;
    tab->setObjectName(u"tbsConsultaSEFAZRS"_s);
    auto *layout = new QHBoxLayout(tab);
    auto *tipo = new RadioGroup(u"rdgTipoConsulta"_s,
                                u"Tipo Consulta"_s,
                                {u"NFe e NFCe"_s, u"Cte"_s},
                                tab);
    layout->addWidget(tipo);
    auto *form = new QFormLayout;
    auto *indEmit = combo(tab, u"cmbIndEmit"_s);
    auto *dest = combo(tab, u"cmbIndDest"_s);
    // Built by hand instead of through label() because rdgTipoConsultaClick finds it by the name
    // "Label32" and changes its caption with the query type.
    auto *label32 = new QLabel(u"Ind. Dest.:"_s, tab);
    label32->setObjectName(u"Label32"_s);
    label32->setBuddy(dest);
    auto *modelo = edit(tab, u"edtModelo"_s);
    auto *ultNsu = edit(tab, u"edtUltNSU"_s);
    form->addRow(label(tab, u"ind. Emit.:"_s, indEmit), indEmit);
    form->addRow(label32, dest);
    auto *line = new QHBoxLayout;
    line->addWidget(label(tab, u"Modelo.:"_s, modelo));
    line->addWidget(modelo);
    line->addWidget(label(tab, u"Últ. NSU.:"_s, ultNsu));
    line->addWidget(ultNsu);
    line->addWidget(check(tab, u"chkAmbienteRS"_s, u"Amb. Homologação"_s));
    line->addWidget(check(tab, u"chkDownXMLRS"_s, u"Baixa XML"_s));
    form->addRow(line);
    layout->addLayout(form, 1);
    layout->addWidget(novoComando(tab, u"btnConsultarSEFAZRS"_s, u"Consultar SEFAZ RS"_s));
    connect(tipo, &RadioGroup::itemClicked, this, &F_Principal::rdgTipoConsultaClick);
    // setChecked does not emit clicked, so this does not reach rdgTipoConsultaClick.
    tipo->setItemIndex(0); // the lists are filled once the window holds the tab
    return tab;
}

// Refills both indicator lists for the chosen type. Index 1 means CT-e; any other value, -1
// included, is treated as NF-e. The boxes, label and model field are found by the object names
// given in montarConsultaRS.
void F_Principal::rdgTipoConsultaClick(int index)
{
    const bool cte = index == 1;
    auto *indEmit = control<QComboBox>(u"cmbIndEmit"_s);
    auto *dest = control<QComboBox>(u"cmbIndDest"_s);
    const QString doc = cte ? u"CT-e"_s : u"NF-e"_s;
    // Clearing first makes repeated calls rebuild the lists instead of appending duplicates.
    indEmit->clear();
    dest->clear();
    indEmit->addItem(u"0 - Não serão retornados documentos"_s);
    dest->addItem(u"0 - Não serão retornados documentos"_s);
    indEmit->addItem(u"1 - %1 com o CNPJ do emitente conforme o CNPJ informado"_s.arg(doc));
    dest->addItem(cte ? u"1 - CT-e com o CNPJ do tomador conforme o CNPJ informado"_s
                      : u"1 - NF-e com o CNPJ do destinatário conforme o CNPJ informado"_s);
    indEmit->addItem(u"2 - Evento de CC-e para %1 com o CNPJ emitente informado"_s.arg(doc));
    dest->addItem(cte ? u"2 - Evento de CC-e para CT-e com o CNPJ tomador informado"_s
                      : u"2 - Evento de CC-e para NF-e com o CNPJ destinatário informado"_s);
    // CT-e gets codes 0–3 in both lists; NF-e gets 0–4 and 7, six items each.
    if (cte) {
        indEmit->addItem(u"3 - Totalidades dos documentos disponíveis"_s);
        dest->addItem(u"3 - Totalidades dos documentos disponíveis"_s);
    } else {
        indEmit->addItem(u"3 - Evento de Cancelamento para NF-e com o CNPJ emitente informado"_s);
        indEmit->addItem(u"4 - Eventos de Manifestação do Destinatário para NF-e com o CNPJ "
                         u"emitente informado"_s);
        indEmit->addItem(u"7 - Totalidades dos documentos disponíveis"_s);
        dest->addItem(u"3 - Evento de Cancelamento para NF-e com o CNPJ destinatário informado"_s);
        dest->addItem(u"4 - Eventos de Manifestação do Destinatário para NF-e com o CNPJ "
                      u"destinatário informado"_s);
        dest->addItem(u"7 - Totalidades dos documentos disponíveis"_s);
    }
    // The last item, "all documents available", is preselected: index 3 (code 3) for CT-e, index 5
    // (code 7) for NF-e.
    indEmit->setCurrentIndex(indEmit->count() - 1);
    dest->setCurrentIndex(dest->count() - 1);
    control<QLabel>(u"Label32"_s)->setText(cte ? u"Ind. Tom.:"_s : u"Ind. Dest.:"_s);
    // The model field is filled only for CT-e and cleared for NF-e.
    control<QLineEdit>(u"edtModelo"_s)->setText(cte ? u"57"_s : QString());
}

// Builds the "Tarefas" tab: the agenda grid beside the form that creates an entry, then the
// history filter and the grid of scheduled runs.
QWidget *F_Principal::montarTarefas()
{
    auto *tab = new QWidget;
    tab->setObjectName(u"tbsTarefas"_s);
    m_tbsTarefas = tab;
    auto *layout = new QVBoxLayout(tab);
    auto *top = new QHBoxLayout;
    top->addWidget(grid(tab, u"cxGridAgendaRotina"_s), 1);

    auto *gerar = group(tab, u"grpGerarAgendamento"_s, u"Gerar Agendamento de Tarefas"_s);
    auto *g = new QGridLayout(gerar);
    auto *rotinas = combo(gerar, u"cbbGerarRotinas"_s);
    auto *hora = new QTimeEdit(gerar);
    hora->setObjectName(u"edtHora"_s);
    hora->setDisplayFormat(u"HH:mm"_s);
    auto *todos = check(gerar, u"CkBTodosDias"_s, u"Todos os Dias"_s);
    auto *cadaHora = check(gerar, u"ckbHora"_s, u"A cada uma hora (de 0h às 23h)"_s);
    g->addWidget(label(gerar, u"Tarefa"_s, rotinas), 0, 0);
    g->addWidget(rotinas, 0, 1, 1, 3);
    g->addWidget(label(gerar, u"Hora"_s, hora), 1, 0);
    g->addWidget(hora, 1, 1);
    g->addWidget(todos, 2, 0, 1, 2);
    g->addWidget(cadaHora, 2, 2, 1, 2);
    const QList<std::pair<QString, QString>> dias = {{u"ckbDom"_s, u"Domingo"_s},
                                                     {u"ckbSeg"_s, u"Segunda"_s},
                                                     {u"ckbTer"_s, u"Terça"_s},
                                                     {u"ckbQua"_s, u"Quarta"_s},
                                                     {u"ckbQui"_s, u"Quinta"_s},
                                                     {u"ckbSex"_s, u"Sexta"_s},
                                                     {u"ckbSab"_s, u"Sábado"_s}};
    QList<QCheckBox *> diaBoxes;
    for (int i = 0; i < dias.size(); ++i) {
        // Day i goes to row 3 + i / 4, column i % 4: Sunday to Wednesday on row 3, Thursday to
        // Saturday on row 4, columns 0–2, leaving row 5, column 3 for "Criar".
        diaBoxes.append(check(gerar, dias.at(i).first, dias.at(i).second));
        g->addWidget(diaBoxes.last(), 3 + i / 4, i % 4);
    }
    g->addWidget(novoComando(gerar, u"btnGerarAgendaRotina"_s, u"Criar"_s), 5, 3);
    // Plain form behaviour of the agenda entry: no data involved.
    connect(todos, &QCheckBox::clicked, this, [diaBoxes](bool on) {
        if (on) {
            for (QCheckBox *box : diaBoxes)
                box->setChecked(true);
        }
    });
    // Connected with hora as context, so the connection ends when the time box is destroyed;
    // hourly runs need no start hour, so the box is disabled while checked.
    connect(cadaHora, &QCheckBox::toggled, hora, [hora](bool on) { hora->setEnabled(!on); });
    top->addWidget(gerar);
    layout->addLayout(top, 1);

    auto *filtro = group(tab, u"grpFiltrarHistorico"_s, u"Filtrar Histórico"_s);
    auto *f = new QHBoxLayout(filtro);
    auto *rotina = combo(filtro, u"cbbRotina"_s);
    auto *status = combo(filtro,
                         u"cbbStatus"_s,
                         {u"0 - Em Espera"_s,
                          u"1 - Em Execução"_s,
                          u"2 - Finalizado"_s,
                          u"3 - Erro"_s,
                          u"4 - Todos "_s});
    status->setCurrentIndex(4);
    auto *ini = date(filtro, u"edtDTrotinaINI"_s);
    auto *fim = date(filtro, u"edtDTrotinaFIM"_s);
    f->addWidget(label(filtro, u"Tarefa"_s, rotina));
    f->addWidget(rotina, 1);
    f->addWidget(label(filtro, u"Status"_s, status));
    f->addWidget(status);
    f->addWidget(label(filtro, u"Data Inicio"_s, ini));
    f->addWidget(ini);
    f->addWidget(label(filtro, u"Data Fim"_s, fim));
    f->addWidget(fim);
    f->addWidget(novoComando(filtro, u"btnFiltrar"_s, u"Filtrar"_s));
    layout->addWidget(filtro);
    layout->addWidget(grid(tab, u"cxGridListaRotinaAgendada"_s), 1);
    return tab;
}

// Builds the "Documentos" tab: the document grid over its two commands and a file memo, sharing
// height 3 : 1.
QWidget *F_Principal::montarDocumentos()
{
    auto *tab = new QWidget;
    tab->setObjectName(u"tbsDocumentos"_s);
    auto *layout = new QVBoxLayout(tab);
    layout->addWidget(grid(tab, u"cxGridDocumentos"_s), 3);
    auto *buttons = new QHBoxLayout;
    // The '&' marks the Alt-key shortcut letter: A for "Atualizar", S for "Sincronizar Arquivos".
    buttons->addWidget(novoComando(tab, u"cxButton2"_s, u"&Atualizar"_s));
    buttons->addWidget(novoComando(tab, u"btnSincronizarArquivos"_s, u"&Sincronizar Arquivos"_s));
    buttons->addStretch();
    layout->addLayout(buttons);
    layout->addWidget(memo(tab, u"memArquivos"_s), 1);
    return tab;
}

// Builds the "Auditoria" tab: period, source choice, Excel column fields, actions, then three
// result pages and a progress bar.
QWidget *F_Principal::montarAuditoria()
{
    auto *tab = new QWidget;
    tab->setObjectName(u"tbsAuditoria"_s);
    auto *layout = new QVBoxLayout(tab);
    auto *header = new QLabel(
        u"  Audite seu livro de Entrada. Identifique notas Faltantes ou com Valores Divergentes"_s,
        tab);
    header->setObjectName(u"lblAuditoria"_s);
    QFont font = header->font();
    font.setBold(true);
    header->setFont(font);
    layout->addWidget(header);

    auto *top = new QHBoxLayout;
    auto *datas = new QFormLayout;
    auto *ini = date(tab, u"edtDataIni"_s);
    auto *fim = date(tab, u"edtDatafim"_s);
    datas->addRow(label(tab, u"Data Inicio"_s, ini), ini);
    datas->addRow(label(tab, u"Data Fim"_s, fim), fim);
    top->addLayout(datas);
    auto *origem = new RadioGroup(u"rgbOrigem"_s, u"Origem:"_s, {u"Norvane"_s, u"Excel"_s}, tab);
    // Index 0 is checked without emitting itemClicked, which matches the Excel group starting
    // hidden below.
    origem->setItemIndex(0);
    top->addWidget(origem);

    auto *excel = group(tab, u"grbExcel"_s, u"Excel"_s);
    auto *ex = new QFormLayout(excel);
    for (const auto &[name, caption] : {std::pair{u"edtLinha"_s, u"Linha Inicial:"_s},
                                        std::pair{u"edtColCNPJEmit"_s, u"CNPJ Emitente:"_s},
                                        std::pair{u"edtColNumero"_s, u"Número:"_s},
                                        std::pair{u"edtColSerie"_s, u"Série:"_s},
                                        std::pair{u"edtColValorTotal"_s, u"Valor Total:"_s},
                                        std::pair{u"edtColDataemissao"_s, u"Data Emissão:"_s},
                                        std::pair{u"edtColChaveAcesso"_s, u"Ch. Acesso:"_s}}) {
        auto *box = edit(excel, name);
        ex->addRow(label(excel, caption, box), box);
    }
    excel->hide();
    // The Excel column fields are shown only while the second source, "Excel", is chosen by the
    // user.
    connect(origem, &RadioGroup::itemClicked, excel, [excel](int index) {
        excel->setVisible(index == 1);
    });
    top->addWidget(excel);

    auto *acoes = new QVBoxLayout;
    acoes->addWidget(check(tab, u"chbTodasFiliais"_s, u"Todas Filiais"_s));
    acoes->addWidget(novoComando(tab, u"btnAditar"_s, u"Auditar"_s));
    acoes->addWidget(novoComando(tab, u"btnExcel"_s, u"Gerar Excel"_s));
    acoes->addStretch();
    top->addLayout(acoes);
    top->addStretch();
    layout->addLayout(top);

    m_pgcAuditoria = new QTabWidget(tab);
    m_pgcAuditoria->setObjectName(u"pgcAuditoria"_s);
    // Each page holds one grid; page and grid names come in pairs so each grid can be found by its
    // own name.
    for (const auto &[page, gridName, caption] :
         {std::tuple{u"tbsNotas"_s, u"grdNotas"_s, u"Notas"_s},
          std::tuple{u"tbsNotasFaltantes"_s, u"grdNotasFaltantes"_s, u"Notas Faltantes"_s},
          std::tuple{u"tbsDivergencias"_s, u"grdDivergencias"_s, u"Divergências"_s}}) {
        auto *w = new QWidget;
        w->setObjectName(page);
        auto *l = new QVBoxLayout(w);
        l->addWidget(grid(w, gridName));
        m_pgcAuditoria->addTab(w, caption);
    }
    layout->addWidget(m_pgcAuditoria, 1);
    auto *gauge = new QProgressBar(tab);
    gauge->setObjectName(u"GaugeAuditoria"_s);
    gauge->setValue(0);
    layout->addWidget(gauge);
    return tab;
}

// Builds the "Lista de Notas" tab: issue-date range, manifest and status filters, note number, the
// refresh command and the note grid.
QWidget *F_Principal::montarListaNotas()
{
    auto *tab = new QWidget;
    tab->setObjectName(u"tbsListaNotas"_s);
    auto *layout = new QVBoxLayout(tab);
    auto *filtros = new QHBoxLayout;
    auto *ini = date(tab, u"edtDtEmissaoIni"_s);
    auto *fim = date(tab, u"edtDtEmissaoFim"_s);
    auto *manifesto = combo(tab,
                            u"cbbManifesto"_s,
                            {u"0 - Sem Manifesto"_s,
                             u"1 - Confirmadas"_s,
                             u"2 - Desconhecidas"_s,
                             u"3 - Negadas"_s,
                             u"4 - Ciência"_s,
                             u"5 - Todas"_s});
    // Both filters start on their last item, "Todas": index 5 for manifest, index 3 for status.
    manifesto->setCurrentIndex(5);
    auto *situacao
        = combo(tab,
                u"cbbSituacao"_s,
                {u"1 - Autorizadas"_s, u"2 - Denegadas"_s, u"3 - Canceladas"_s, u"4 - Todas"_s});
    situacao->setCurrentIndex(3);
    auto *numero = edit(tab, u"edtNumeroNFe"_s);
    filtros->addWidget(label(tab, u"Data Emissão Inicío"_s, ini));
    filtros->addWidget(ini);
    filtros->addWidget(label(tab, u"Data Emissão Fim"_s, fim));
    filtros->addWidget(fim);
    filtros->addWidget(label(tab, u"Manifesto"_s, manifesto));
    filtros->addWidget(manifesto);
    filtros->addWidget(label(tab, u"Situação"_s, situacao));
    filtros->addWidget(situacao);
    filtros->addWidget(label(tab, u"Número NFe"_s, numero));
    filtros->addWidget(numero, 1);
    filtros->addWidget(novoComando(tab, u"cxButton1"_s, u"Atualizar"_s));
    layout->addLayout(filtros);
    layout->addWidget(grid(tab, u"cxGridListaNotas"_s), 1);
    return tab;
}

} // namespace gui
