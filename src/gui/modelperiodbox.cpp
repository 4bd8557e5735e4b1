/*
 * Builds a compact control for choosing the document model and a start and end month, and turns
 * those choices into a Modelo and two dates through KeyListFilter. User edits in the radio group
 * or in any month or year box raise changed; a radio click also raises tipoClicked. copyFrom takes
 * another box's choices with m_copiando set, which mutes changed from the combo boxes.
 */
#include "gui/modelperiodbox.h"

#include "gui/formbuilders.h"
#include "gui/radiogroup.h"

#include <QHBoxLayout>
#include <QScopedValueRollback>

using namespace Qt::StringLiterals;
using namespace gui::detail;

namespace gui {

namespace {

// Two-digit month texts, "01" to "12", in the same form that setMes writes.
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
    // The list is built when the box is made, so it holds the years as of that moment.
    for (int y = 2010; y <= QDate::currentDate().year() + 1; ++y)
        list.append(QString::number(y));
    return list;
}

} // namespace

ModelPeriodBox::ModelPeriodBox(const Names &names, QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_tipo = new RadioGroup(names.tipo,
                            u"Trabalhar com:"_s,
                            {u"NFe"_s, u"CTe"_s, u"NFCe"_s, u"CFe"_s, u"Ambos"_s},
                            this);
    // NFe is checked at start; setItemIndex emits no itemClicked, so no changed is raised.
    m_tipo->setItemIndex(0);
    layout->addWidget(m_tipo);

    // "Data Inicial Mês/Ano" / "Data Final Mês/Ano" with their month and year boxes.
    auto *g = group(this, names.grupo, u"Data"_s);
    auto *form = new QFormLayout(g);
    auto row = [&](const QString &caption, const QString &mes, const QString &ano) {
        auto *line = new QHBoxLayout;
        auto *m = combo(g, mes, meses());
        auto *a = combo(g, ano, anos());
        line->addWidget(m);
        line->addWidget(new QLabel(u"/"_s, g));
        line->addWidget(a);
        line->addStretch();
        form->addRow(label(g, caption, m), line);
        return std::pair{m, a};
    };
    std::tie(m_mesIni, m_anoIni) = row(u"Data Inicial Mês/Ano"_s, names.mesIni, names.anoIni);
    std::tie(m_mesFim, m_anoFim) = row(u"Data Final Mês/Ano"_s, names.mesFim, names.anoFim);
    layout->addWidget(g);

    // changed is raised before tipoClicked.
    connect(m_tipo, &RadioGroup::itemClicked, this, [this] {
        Q_EMIT changed();
        Q_EMIT tipoClicked();
    });
    // currentIndexChanged also fires on programmatic changes, so setMes raises changed; only
    // copyFrom mutes it.
    for (QComboBox *box : {m_mesIni, m_anoIni, m_mesFim, m_anoFim})
        connect(box, &QComboBox::currentIndexChanged, this, [this] {
            if (!m_copiando)
                Q_EMIT changed();
        });
}

void ModelPeriodBox::setMes(const QDate &day)
{
    const QString mes = QString::number(day.month()).rightJustified(2, u'0');
    const QString ano = QString::number(day.year());
    for (QComboBox *box : {m_mesIni, m_mesFim})
        box->setCurrentText(mes);
    for (QComboBox *box : {m_anoIni, m_anoFim})
        box->setCurrentText(ano);
}

// Copies by index, which matches by value because both boxes fill their lists from meses() and
// anos(). The guard restores m_copiando on return. If the other group has nothing checked, its
// index of -1 leaves this group unchanged.
void ModelPeriodBox::copyFrom(const ModelPeriodBox &other)
{
    const QScopedValueRollback guard(m_copiando, true);
    m_mesIni->setCurrentIndex(other.m_mesIni->currentIndex());
    m_anoIni->setCurrentIndex(other.m_anoIni->currentIndex());
    m_mesFim->setCurrentIndex(other.m_mesFim->currentIndex());
    m_anoFim->setCurrentIndex(other.m_anoFim->currentIndex());
    m_tipo->setItemIndex(other.m_tipo->itemIndex());
}

distribution::KeyListFilter::Modelo ModelPeriodBox::modelo() const
{
    return distribution::KeyListFilter::modeloAt(m_tipo->itemIndex());
}

QDate ModelPeriodBox::inicio() const
{
    return distribution::KeyListFilter::month(m_mesIni->currentText(), m_anoIni->currentText());
}

QDate ModelPeriodBox::fim() const
{
    return distribution::KeyListFilter::month(m_mesFim->currentText(), m_anoFim->currentText());
}

} // namespace gui
