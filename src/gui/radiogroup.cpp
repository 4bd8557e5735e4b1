/*
 * Wraps a QGroupBox of radio buttons built from a list of captions. The choice is read and set as
 * a position, and user clicks are reported as itemClicked with that position.
 */
#include "gui/radiogroup.h"

#include <QRadioButton>
#include <QVBoxLayout>

namespace gui {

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
        // Each button's name is the group name plus its position, such as name_0.
        radio->setObjectName(name + u'_' + QString::number(i));
        layout->addWidget(radio);
        m_items.append(radio);
        // clicked comes only from a user action or click(), not from setChecked, which keeps
        // setItemIndex silent.
        connect(radio, &QRadioButton::clicked, this, [this, i] { Q_EMIT itemClicked(i); });
    }
    layout->addStretch();
}

int RadioGroup::itemIndex() const
{
    for (int i = 0; i < m_items.size(); ++i) {
        if (m_items.at(i)->isChecked())
            return i;
    }
    // -1 when no button is checked.
    return -1;
}

void RadioGroup::setItemIndex(int index)
{
    // Out-of-range indexes, including -1, are ignored.
    if (index >= 0 && index < m_items.size())
        m_items.at(index)->setChecked(true);
}

QRadioButton *RadioGroup::item(int index) const
{
    // QList::value gives nullptr for an index out of range.
    return m_items.value(index);
}

} // namespace gui
