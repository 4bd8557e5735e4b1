#pragma once

#include "distribution/keylistfilter.h"

#include <QDate>
#include <QWidget>

class QComboBox;

namespace gui {

class RadioGroup;

// "Trabalhar com:" and the period by month, as the "Principal" and "Filtros" pages open. The
// two boxes are kept in step by the page that holds them.
class ModelPeriodBox final : public QWidget
{
    Q_OBJECT

public:
    struct Names
    {
        QString tipo;
        QString grupo;
        QString mesIni, anoIni, mesFim, anoFim;
    };
    ModelPeriodBox(const Names &names, QWidget *parent);

    RadioGroup *tipo() const { return m_tipo; }
    // The current month in every box.
    void setMes(const QDate &day);
    // Takes the other box's choices without emitting `changed`.
    void copyFrom(const ModelPeriodBox &other);
    distribution::KeyListFilter::Modelo modelo() const;
    QDate inicio() const;
    QDate fim() const;
    QComboBox *mesIni() const { return m_mesIni; }

Q_SIGNALS:
    // A user's change (the model or a month or year box).
    void changed();
    void tipoClicked();

private:
    RadioGroup *m_tipo = nullptr;
    QComboBox *m_mesIni = nullptr;
    QComboBox *m_anoIni = nullptr;
    QComboBox *m_mesFim = nullptr;
    QComboBox *m_anoFim = nullptr;
    bool m_copiando = false;
};

} // namespace gui
