/*
 * Produces files as they would be dropped into the monitored folders. NF-e, CT-e and event
 * documents go through the fake authority's builders with fixed parties, amounts and protocols and
 * with times derived from ISSUED, while CF-e, old-style cancellation and inutilização documents
 * are written by hand. Protocol numbers are shared, so an event or cancellation points at the
 * protocol of the document it refers to.
 */
#include "support/droppedfixtures.h"

#include "documents.h"
#include "fiscalkeys.h"

using namespace Qt::StringLiterals;

namespace testsupport {

namespace {

// Every timestamp derives from this moment at UTC-3: authorization comes 60 seconds later, events
// one day later, and their registration 30 seconds after that.
const QDateTime ISSUED(QDate(2024, 3, 5), QTime(10, 20, 30), Qt::OffsetFromUTC, -3 * 3600);

fakesefaz::Party party(const QString &cnpj, const QString &name)
{
    fakesefaz::Party p;
    p.cnpj = cnpj;
    p.name = name;
    p.ie = u"123456789"_s;
    return p;
}

// Builder output gets an XML declaration in front; the hand-written documents carry their own.
QByteArray declared(const QByteArray &xml)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + xml;
}

} // namespace

QString cnpjOf(int n)
{
    // n is zero-padded to an eight-digit root with branch 1; an n above 99999999 gives a longer
    // root.
    return fakesefaz::makeCnpj(u"%1"_s.arg(n, 8, 10, QChar(u'0')), 1);
}

QString keyOf(const QString &issuerCnpj, int model, qint64 number, QDate month)
{
    // cNF is 10000000 plus number modulo 89999999, so it stays eight digits for non-negative
    // numbers: number 5 gives 10000005, and 89999999 wraps to 10000000.
    return fakesefaz::makeAccessKey({.cUF = 35,
                                     .issued = month,
                                     .cnpj = issuerCnpj,
                                     .model = model,
                                     .serie = 1,
                                     .number = number,
                                     .tpEmis = 1,
                                     .cNF = static_cast<int>(10000000 + number % 89999999)});
}

QByteArray droppedNFe(const QString &key,
                      const QString &issuer,
                      const QString &dest,
                      int tpNF,
                      const QString &carrier,
                      int protocolStatus)
{
    fakesefaz::NFeData nfe;
    nfe.key = key;
    nfe.issued = ISSUED;
    nfe.tpNF = tpNF;
    nfe.emitter = party(issuer, u"EMITENTE AÇÃO LTDA"_s);
    nfe.dest = party(dest, u"DESTINATARIO LTDA"_s);
    nfe.transporterCnpj = carrier;
    // The transporter name is set only together with a carrier.
    nfe.transporterName = carrier.isEmpty() ? QString() : u"TRANSPORTES"_s;
    nfe.totalCents = 15075;
    nfe.nProt = u"135240000000002"_s;
    nfe.authorized = ISSUED.addSecs(60);
    // protocolStatus 0 returns the bare NFe from buildNFe; any other value puts that status into
    // an nfeProc.
    if (protocolStatus == 0)
        return declared(fakesefaz::buildNFe(nfe));
    nfe.protocolStatus = protocolStatus;
    return declared(fakesefaz::buildProcNFe(nfe));
}

QByteArray droppedCTe(const QString &key, const QString &issuer, const QString &taker)
{
    fakesefaz::CTeData cte;
    cte.key = key;
    cte.issued = ISSUED;
    cte.emitter = party(issuer, u"TRANSPORTADORA"_s);
    // The sender is always cnpjOf(77); the caller's taker fills dest.
    cte.rem = party(cnpjOf(77), u"REMETENTE"_s);
    cte.dest = party(taker, u"TOMADOR"_s);
    cte.toma = 3;
    cte.totalCents = 98000;
    cte.nProt = u"135240000000003"_s;
    cte.authorized = ISSUED.addSecs(60);
    return declared(fakesefaz::buildProcCTe(cte));
}

QByteArray droppedCFe(const QString &key, const QString &issuer, const QString &dest)
{
    // An empty dest still gives an empty <dest/> element. The rest, date, time and total included,
    // is fixed.
    const QString destGroup = dest.isEmpty() ? u"<dest/>"_s
                                             : u"<dest><CNPJ>"_s + dest + u"</CNPJ></dest>"_s;
    return (u"<?xml version=\"1.0\"?><CFe><infCFe Id=\"CFe"_s + key
            + u"\" versao=\"0.07\"><ide><cUF>35</cUF><mod>59</mod><dEmi>20240305</dEmi>"
              u"<hEmi>104417</hEmi></ide><emit><CNPJ>"_s
            + issuer + u"</CNPJ><xNome>LOJA</xNome></emit>"_s + destGroup
            + u"<total><vCFe>1.85</vCFe></total></infCFe><Signature "
              u"xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignatureValue>c2lnbmVk"
              u"</SignatureValue></Signature></CFe>"_s)
        .toUtf8();
}

QByteArray droppedEventoNFe(
    const QString &key, int tpEvento, int nSeq, const QString &author, const QString &xCorrecao)
{
    fakesefaz::NFeEventData event;
    event.key = key;
    event.authorCnpj = author;
    event.tpEvento = tpEvento;
    event.nSeqEvento = nSeq;
    // nProtNFe is the protocol droppedNFe writes, and xJust is set for every event type.
    event.when = ISSUED.addDays(1);
    event.registered = event.when.addSecs(30);
    event.nProt = u"135240000000099"_s;
    event.xCorrecao = xCorrecao;
    event.xJust = u"Cancelamento por erro de digitacao"_s;
    event.nProtNFe = u"135240000000002"_s;
    return declared(fakesefaz::buildProcEventoNFe(event));
}

QByteArray droppedEventoCTe(const QString &key, int tpEvento, int nSeq, const QString &author)
{
    fakesefaz::CTeEventData event;
    event.key = key;
    event.authorCnpj = author;
    event.tpEvento = tpEvento;
    event.nSeqEvento = nSeq;
    event.when = ISSUED.addDays(1);
    event.registered = event.when.addSecs(30);
    event.nProt = u"135240000000098"_s;
    // nProtCTe matches the protocol droppedCTe writes.
    event.nProtCTe = u"135240000000003"_s;
    return declared(fakesefaz::buildProcEventoCTe(event));
}

QByteArray droppedEnvEvento(const QString &key, int tpEvento, int nSeq, const QString &author)
{
    // This is a request, not a processed event, so no registration time or protocol is set. The
    // correction text is the same non-ASCII one for any tpEvento.
    fakesefaz::NFeEventData event;
    event.key = key;
    event.authorCnpj = author;
    event.tpEvento = tpEvento;
    event.nSeqEvento = nSeq;
    event.when = ISSUED.addDays(1);
    event.xCorrecao = u"Correção do endereço"_s;
    return declared(
        "<envEvento xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"1.00\"><idLote>1</idLote>"
        + fakesefaz::buildEvento(event) + "</envEvento>");
}

QByteArray droppedCancNFe(const QString &key)
{
    // Uses the old cancellation layout, version 2.00, citing the same protocol that droppedNFe
    // writes.
    return (u"<?xml version=\"1.0\" encoding=\"UTF-8\"?><procCancNFe "
            u"xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"2.00\"><cancNFe "
            u"versao=\"2.00\"><infCanc Id=\"ID"_s
            + key + u"\"><tpAmb>1</tpAmb><xServ>CANCELAR</xServ><chNFe>"_s + key
            + u"</chNFe><nProt>135240000000002</nProt><xJust>Erro de digitacao</xJust></infCanc>"
              u"</cancNFe><retCancNFe versao=\"2.00\"><infCanc><tpAmb>1</tpAmb><cStat>101</cStat>"
              u"<xMotivo>Cancelamento de NF-e homologado</xMotivo><chNFe>"_s
            + key + u"</chNFe></infCanc></retCancNFe></procCancNFe>"_s)
        .toUtf8();
}

QString inutilizacaoId(const QString &cnpj, int from, int to)
{
    // Example: from 10 and to 12 give 3524, the CNPJ, 55001, 000000010 and 000000012, which is 41
    // characters with a 14-digit CNPJ.
    return u"3524"_s + cnpj + u"55001"_s + u"%1"_s.arg(from, 9, 10, QChar(u'0'))
           + u"%1"_s.arg(to, 9, 10, QChar(u'0'));
}

QByteArray droppedInutNFe(const QString &cnpj, int from, int to)
{
    const QString id = inutilizacaoId(cnpj, from, to);
    // The Id repeats inutilizacaoId, while nNFIni and nNFFin are written without padding.
    return (u"<?xml version=\"1.0\" encoding=\"UTF-8\"?><procInutNFe "
            u"xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\"><inutNFe "
            u"versao=\"4.00\"><infInut Id=\"ID"_s
            + id + u"\"><tpAmb>1</tpAmb><xServ>INUTILIZAR</xServ><cUF>35</cUF><ano>24</ano><CNPJ>"_s
            + cnpj + u"</CNPJ><mod>55</mod><serie>1</serie><nNFIni>"_s + QString::number(from)
            + u"</nNFIni><nNFFin>"_s + QString::number(to)
            + u"</nNFFin><xJust>Numeracao pulada por falha</xJust></infInut></inutNFe><retInutNFe "
              u"versao=\"4.00\"><infInut><tpAmb>1</tpAmb><cStat>102</cStat></infInut>"
              u"</retInutNFe></procInutNFe>"_s)
        .toUtf8();
}

} // namespace testsupport
