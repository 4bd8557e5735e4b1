#pragma once

#include <QGroupBox>
#include <QList>

class QRadioButton;

namespace gui {

// A titled group of exclusive choices, read and set by position like the ERP's radio groups.
class RadioGroup final : public QGroupBox
{
    Q_OBJECT

public:
    RadioGroup(const QString &name, const QString &title, const QStringList &items, QWidget *parent);
    int itemIndex() const;
    void setItemIndex(int index); // does not emit itemClicked
    QRadioButton *item(int index) const;
    int count() const { return int(m_items.size()); }

Q_SIGNALS:
    void itemClicked(int index); // a user's choice

private:
    QList<QRadioButton *> m_items;
};

} // namespace gui
