#pragma once

#include "common/result.h"
#include "db/database.h"
#include "distribution/nsuledger.h"

#include <QAbstractTableModel>
#include <QList>
#include <QStringList>

namespace distribution {

// The NSU accounting of a branch: one account per distribution service (NF-e, CT-e).
[[nodiscard]] Result<QList<NsuAccount>> RelatorioNSU(db::Database &db, int empresa, int filial);

// The report as text, one line per service and one per open NSU (with its last error).
QStringList linhasRelatorioNSU(const QList<NsuAccount> &accounts);

// The same for a screen: one row per service, then one per open NSU (service and NSU, the rest
// of the counts empty, its reason in "Situação").
class NsuReportModel final : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { Servico, Primeiro, Ultimo, Arquivados, Lacunas, EmAberto, Situacao, ColumnCount };

    explicit NsuReportModel(QObject *parent = nullptr);
    void setAccounts(const QList<NsuAccount> &accounts);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section,
                        Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    struct Row
    {
        QString servico;
        QVariant primeiro, ultimo, arquivados, lacunas, emAberto;
        QString situacao;
    };
    QList<Row> m_rows;
};

} // namespace distribution
