/*
 * Shows one branch's NSU accounts in a read-only table with a totals line below it. The window is
 * not modal, and each call to mostrar refills it and brings it to the front.
 */
#include "gui/nsureportwindow.h"

#include "distribution/nsureport.h"
#include "gui/formbuilders.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace gui {

NsuReportWindow::NsuReportWindow(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(u"frmRelatorioNSU"_s);
    setWindowTitle(u"Relatório de NSUs"_s);
    setModal(false);
    auto *layout = new QVBoxLayout(this);
    m_grid = detail::grid(this, u"gridRelatorioNSU"_s);
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_model = new distribution::NsuReportModel(this);
    m_grid->setModel(m_model);
    m_grid->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(m_grid, 1);
    m_totais = new QLabel(this);
    m_totais->setObjectName(u"lblTotaisNSU"_s);
    m_totais->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_totais);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->button(QDialogButtonBox::Close)->setText(u"Fechar"_s);
    // Fechar closes the window through rejected; the object is kept, so a later mostrar can show
    // it again.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);
    layout->addWidget(buttons);
    resize(760, 420);
}

void NsuReportWindow::mostrar(const QString &filial, const QList<distribution::NsuAccount> &accounts)
{
    setWindowTitle(u"Relatório de NSUs - "_s + filial);
    m_model->setAccounts(accounts);
    // Totals are summed in 64 bits across all accounts. Example: two accounts with 5 and 3 filed,
    // 1 and 0 gaps, and 2 and 4 open give "Total: 8 arquivado(s), 1 lacuna(s) da SEFAZ, 6 em
    // aberto."
    qint64 filed = 0;
    qint64 gaps = 0;
    qint64 open = 0;
    for (const distribution::NsuAccount &account : accounts) {
        filed += account.filed;
        gaps += account.gaps;
        open += account.open;
    }
    m_totais->setText(
        u"Total: %1 arquivado(s), %2 lacuna(s) da SEFAZ, %3 em aberto."_s.arg(filed).arg(gaps).arg(
            open));
    // Column widths are refitted after each new set of rows.
    m_grid->resizeColumnsToContents();
    show();
    raise();
    activateWindow();
}

} // namespace gui
