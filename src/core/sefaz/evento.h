#pragma once

#include "common/result.h"
#include "sefaz/servicetable.h"
#include "sefaz/soap.h"
#include "sefaz/wserror.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

namespace sefaz {

inline constexpr int MAX_EVENTS_PER_BATCH = 20;

// One recipient-manifestation event (Ciência by default) to be written, signed and sent.
struct EventoInput
{
    QString chave;      // 44-digit access key
    QString cnpj;       // the manifesting party: CNPJ (14 digits) or CPF (11)
    QDateTime dhEvento; // invalid: the current date and time
    QString tpEvento = QStringLiteral("210210");
    int nSeqEvento = 1;
    QString xJust;   // written only for 210240 (Operação não Realizada)
    int cOrgao = 91; // the national environment
};

// The answer for one event of a batch (retEvento/infEvento).
struct RetEvento
{
    QString tpAmb;
    QString verAplic;
    QString cOrgao;
    int cStat = 0;
    QString xMotivo;
    QString chNFe;
    QString tpEvento;
    QString xEvento;
    int nSeqEvento = 0;
    QString cnpjDest; // CNPJDest or CPFDest
    QString emailDest;
    QDateTime dhRegEvento;
    QString dhRegEventoText; // as received
    QString nProt;
    QByteArray xml; // the retEvento element as a document of its own

    bool registered() const { return cStat == 135 || cStat == 136; }
};

// The answer for a batch (retEnvEvento).
struct EventBatchAnswer
{
    QString versao;
    QString idLote;
    QString tpAmb;
    QString verAplic;
    QString cOrgao;
    int cStat = 0;
    QString xMotivo;
    QList<RetEvento> eventos;
    QList<QByteArray> signedEventos; // what was sent, for the caller's procEventoNFe files
};

// The event description the layout fixes for each manifestation type; empty for others.
QString descEvento(const QString &tpEvento);
// "ID" + event type + access key + sequence as two digits.
QString eventoId(const QString &tpEvento, const QString &chave, int nSeqEvento);
// yyyy-MM-ddThh:mm:ss followed by the moment's real UTC offset (e.g. -03:00).
QString formatDhEvento(const QDateTime &moment);

// The unsigned evento element (a document of its own, ready for signEnveloped).
[[nodiscard]] Result<QByteArray> buildEvento(const EventoInput &input, Environment environment);
// The batch around already signed evento elements (1 to 20).
[[nodiscard]] Result<QByteArray> buildEnvEvento(qint64 idLote,
                                                const QList<QByteArray> &signedEventos);

// The SOAP 1.2 call for an event batch posted to `url`. The generation of the service is told by
// its address: the NFeRecepcaoEvento4 services take nfeDadosMsg directly in the Body and no
// header, with the operation nfeRecepcaoEventoNF at the national environment ("AN") and
// nfeRecepcaoEvento at the states; the older RecepcaoEvento services take the nfeCabecMsg header.
SoapCall eventoCall(const QByteArray &envEvento,
                    const QString &url,
                    const QString &authoriser,
                    int cOrgao);

// Reads a retEnvEvento payload; a batch or event without a numeric cStat is an error.
[[nodiscard]] WsResult<EventBatchAnswer> parseRetEnvEvento(const QByteArray &retEnvEvento);

} // namespace sefaz
