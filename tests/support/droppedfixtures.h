#pragma once

#include <QByteArray>
#include <QDate>
#include <QString>

// Documents as offices drop them into the monitored folders, made by the fake authority's
// builders (NF-e, CT-e, events) or by hand after the official layouts (CF-e, the old cancellation,
// inutilização). Every key carries a valid check digit.
namespace testsupport {

// A valid CNPJ from a small number (1 -> "00000001000191").
QString cnpjOf(int n);
QString keyOf(const QString &issuerCnpj, int model, qint64 number, QDate month = {2024, 3, 1});

// protocolStatus 0: an NFe without protocol.
QByteArray droppedNFe(const QString &key,
                      const QString &issuer,
                      const QString &dest,
                      int tpNF = 1,
                      const QString &carrier = {},
                      int protocolStatus = 100);
// The taker is the recipient (toma 3).
QByteArray droppedCTe(const QString &key, const QString &issuer, const QString &taker);
QByteArray droppedCFe(const QString &key, const QString &issuer, const QString &dest = {});
QByteArray droppedEventoNFe(const QString &key,
                            int tpEvento,
                            int nSeq,
                            const QString &author,
                            const QString &xCorrecao = {});
QByteArray droppedEventoCTe(const QString &key, int tpEvento, int nSeq, const QString &author);
QByteArray droppedEnvEvento(const QString &key, int tpEvento, int nSeq, const QString &author);
QByteArray droppedCancNFe(const QString &key);
// The 41-digit id: cUF 35, year 24, the CNPJ, model 55, series 1, numbers `from` to `to`.
QString inutilizacaoId(const QString &cnpj, int from, int to);
QByteArray droppedInutNFe(const QString &cnpj, int from, int to);

} // namespace testsupport
