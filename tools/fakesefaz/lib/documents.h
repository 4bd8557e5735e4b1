#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace fakesefaz {

// Builders of the fiscal documents the fake authority distributes, shaped after real documents
// of the official layouts (NF-e 4.00, distribution summaries 1.01, events 1.00, CT-e 3.00). Every
// builder returns UTF-8 bytes without an XML declaration, as the docZip items carry them.

struct Party
{
    QString cnpj = {};
    QString name = {};
    QString ie = {};
    QString uf = QStringLiteral("SP");
    QString cMun = QStringLiteral("3550308");
    QString xMun = QStringLiteral("Sao Paulo");
};

struct NFeData
{
    QString key = {};      // 44 digits; model, series, number and issue month must agree with it
    QDateTime issued = {}; // dhEmi, written with the issuer's UTC offset (-03:00)
    QDateTime exited = {}; // dhSaiEnt, written when valid
    int tpNF = 1;
    QString natOp = QStringLiteral("Venda de mercadoria");
    Party emitter;
    Party dest;
    QString transporterCnpj = {}; // optional transporta group
    QString transporterName = {};
    qint64 totalCents = 0;
    QString product = QStringLiteral("PRODUTO DE TESTE");
    QString nProt = {};        // 15 digits
    QDateTime authorized = {}; // dhRecbto of the protocol
    int protocolStatus = 100;  // 100 authorised, 110 denied (protNFe 302)
};

struct NFeEventData
{
    QString key = {};
    QString authorCnpj = {};
    int cOrgao = 91;
    int tpEvento = 210210;
    int nSeqEvento = 1;
    QDateTime when = {};       // dhEvento
    QString xCorrecao = {};    // 110110
    QString xJust = {};        // 110111, 210240
    QString nProtNFe = {};     // 110111: protocol of the cancelled NF-e
    QString nProt = {};        // registration protocol
    QDateTime registered = {}; // dhRegEvento
    QString destCnpj = {};     // CNPJDest of the registration, optional
    int cStat = 135;
};

struct CTeData
{
    QString key = {};
    QDateTime issued = {};
    Party emitter;
    Party rem;
    Party dest;
    int toma = 3; // 0 remetente, 3 destinatário
    qint64 totalCents = 0;
    QString nfeKey = {}; // the NF-e carried, optional
    QString nProt = {};
    QDateTime authorized = {};
};

struct CTeEventData
{
    QString key = {};
    QString authorCnpj = {};
    int cOrgao = 35;
    int tpEvento = 110111;
    int nSeqEvento = 1;
    QDateTime when = {};
    QString xJust = QStringLiteral("Cancelamento por erro de digitacao na prestacao");
    QString nProtCTe = {};
    QString correctionValue = QStringLiteral("RUA DAS FLORES 100");
    QString nProt = {};
    QDateTime registered = {};
};

// Fiscal timestamps: "2024-05-10T14:30:00-03:00".
QString fiscalDateTime(const QDateTime &when, int offsetSeconds = -3 * 3600);
// Amounts with two decimals and a point: 123456 -> "1234.56".
QString money(qint64 cents);
// Description of an NF-e event type, as written in descEvento / xEvento.
QString eventDescription(int tpEvento);

QByteArray buildProcNFe(const NFeData &nfe);
// The NF-e without its protocol, to be signed and wrapped (direct downloads).
QByteArray buildNFe(const NFeData &nfe);
QByteArray wrapProcNFe(const QByteArray &signedNFe, const NFeData &nfe);
QByteArray buildResNFe(const NFeData &nfe, int cSitNFe);
QByteArray buildResEvento(const NFeEventData &event);
QByteArray buildEvento(const NFeEventData &event); // unsigned <evento>
QByteArray buildRetEvento(const NFeEventData &event, const QString &xMotivo);
QByteArray buildProcEventoNFe(const NFeEventData &event); // with a signature stub
QByteArray wrapProcEventoNFe(const QByteArray &signedEvento, const QByteArray &retEvento);

QByteArray buildProcCTe(const CTeData &cte);
QByteArray buildProcEventoCTe(const CTeEventData &event);

// A structurally valid Signature element that does not verify: distributing thousands of
// documents must stay fast, and the distribution client only files them.
QByteArray signatureStub(const QString &referenceId);

} // namespace fakesefaz
