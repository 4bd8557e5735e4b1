#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Small hand-made distribution documents and answers for unit tests of the code that consumes
// them (the fake tax authority builds the full-size ones).
namespace testsupport {

// A valid 44-digit access key (check digit computed).
QString accessKey(
    const QString &uf, const QString &yymm, const QString &cnpj, const QString &model, int number);

QByteArray gzipBase64(const QByteArray &document);

QByteArray resNFe(const QString &key,
                  const QString &issuerCnpj,
                  double vNF,
                  const QString &tpNF = QStringLiteral("1"));
QByteArray procNFe(const QString &key,
                   const QString &issuerCnpj,
                   const QString &destCnpj,
                   const QString &tpNF,
                   const QString &transporterCnpj = {});
QByteArray procEventoNFe(const QString &key,
                         const QString &tpEvento,
                         int nSeq,
                         const QString &xCorrecao = {});
QByteArray resEvento(const QString &key, const QString &tpEvento);
QByteArray procCTe(const QString &key, double vTPrest);
QByteArray procEventoCTe(const QString &key, const QString &tpEvento);

struct DocZip
{
    qint64 nsu = 0;
    QString schema;
    QByteArray document;       // plain XML; packed by the answer builder
    QByteArray rawBase64 = {}; // when set, sent as is (broken items)
};

// A whole SOAP 1.2 answer of the NF-e (or CT-e) distribution service.
QByteArray distAnswer(bool cte,
                      int cStat,
                      const QString &xMotivo,
                      qint64 ultNSU,
                      qint64 maxNSU,
                      const QList<DocZip> &items);

} // namespace testsupport
