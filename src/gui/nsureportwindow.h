#pragma once

#include "distribution/nsuledger.h"

#include <QDialog>

class QLabel;
class QTableView;

namespace distribution {
class NsuReportModel;
}

namespace gui {

// The NSU accounting of one branch: per service the first and last NSU with what was filed, the
// authority's gaps and the open NSUs, then each open NSU with its last error; the totals below.
// A window of its own, not modal, so the key list stays usable beside it.
class NsuReportWindow final : public QDialog
{
    Q_OBJECT

public:
    explicit NsuReportWindow(QWidget *parent = nullptr);

    void mostrar(const QString &filial, const QList<distribution::NsuAccount> &accounts);

private:
    distribution::NsuReportModel *m_model = nullptr;
    QTableView *m_grid = nullptr;
    QLabel *m_totais = nullptr;
};

} // namespace gui
