/*
 * Builds small NF-e and CT-e documents, events and summaries as UTF-8 XML by string concatenation,
 * with fixed dates, protocols and names. accessKey yields keys whose characters 7 to 20 are the
 * CNPJ when uf and yymm have two and four digits, and the event builders read that CNPJ back with
 * key.mid(6, 14). distAnswer wraps any of these documents in a distribution answer, packing each
 * one through gzipBase64 unless the item brings its own payload. Arguments are inserted as given;
 * only xCorrecao and xMotivo are escaped.
 */
#include "support/dfefixtures.h"

#include "fiscalkeys.h"
#include "xmlutil.h"

using namespace Qt::StringLiterals;

namespace testsupport {

// Concatenates uf, yymm, cnpj, model, the series 001, the number as nine digits, a 1, and the
// number modulo 100000000 as eight digits, then appends the check digit computed over those 43
// characters. Example: 35, 2403, a 14-digit cnpj, 55 and number 7 give 35 2403 cnpj 55 001
// 000000007 1 00000007 plus the digit. The result is 44 long only when the parts have these
// widths, and nothing here checks them.
QString accessKey(
    const QString &uf, const QString &yymm, const QString &cnpj, const QString &model, int number)
{
    const QString base = uf + yymm + cnpj + model + u"001"_s
                         + u"%1"_s.arg(number, 9, 10, QChar(u'0')) + u"1"_s
                         + u"%1"_s.arg(number % 100000000, 8, 10, QChar(u'0'));
    return base + QString::number(fakesefaz::accessKeyCheckDigit(base));
}

// The packed form a docZip element carries; distAnswer uses it for items without rawBase64.
QByteArray gzipBase64(const QByteArray &document)
{
    return fakesefaz::gzipCompress(document).toBase64();
}

QByteArray resNFe(const QString &key, const QString &issuerCnpj, double vNF, const QString &tpNF)
{
    // The replace applies only to the literal it is called on, so the ampersand in the supplier
    // name becomes &amp; while key and issuerCnpj go in unescaped. vNF is written with two
    // decimals, so 1234.5 becomes 1234.50.
    return (u"<resNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"1.01\"><chNFe>"_s + key
            + u"</chNFe><CNPJ>"_s + issuerCnpj
            + u"</CNPJ><xNome>FORNECEDOR & FILHOS</xNome><IE>123456789</IE>"_s.replace(u"&"_s,
                                                                                       u"&amp;"_s)
            + u"<dhEmi>2024-03-05T10:20:30-03:00</dhEmi><tpNF>"_s + tpNF + u"</tpNF><vNF>"_s
            + QString::number(vNF, 'f', 2)
            + u"</vNF><digVal>abc=</digVal><dhRecbto>2024-03-05T10:21:00-03:00</"
              u"dhRecbto><nProt>135240000000001</nProt>"
              "<cSitNFe>1</cSitNFe></resNFe>"_s)
        .toUtf8();
}

QByteArray procNFe(const QString &key,
                   const QString &issuerCnpj,
                   const QString &destCnpj,
                   const QString &tpNF,
                   const QString &transporterCnpj)
{
    // The transporta group appears only for a non-empty transporterCnpj.
    QString transp = u"<transp><modFrete>0</modFrete>"_s;
    if (!transporterCnpj.isEmpty())
        transp += u"<transporta><CNPJ>"_s + transporterCnpj
                  + u"</CNPJ><xNome>TRANSPORTES</xNome></transporta>"_s;
    transp += u"</transp>"_s;
    // The total is 150.00 whatever the arguments; the non-ASCII emitter name is encoded by toUtf8,
    // matching the UTF-8 declaration.
    return (u"<?xml version=\"1.0\" encoding=\"UTF-8\"?><nfeProc "
            u"xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\">"
            "<NFe><infNFe Id=\"NFe"_s
            + key
            + u"\" versao=\"4.00\"><ide><cUF>35</cUF><dhEmi>2024-03-05T10:20:30-03:00</dhEmi><tpNF>"_s
            + tpNF + u"</tpNF></ide><emit><CNPJ>"_s + issuerCnpj
            + u"</CNPJ><xNome>Emitente Ação</xNome></emit><dest><CNPJ>"_s + destCnpj
            + u"</CNPJ></dest><total><ICMSTot><vNF>150.00</vNF></ICMSTot></total>"_s + transp
            + u"</infNFe></NFe><protNFe versao=\"4.00\"><infProt><chNFe>"_s + key
            + u"</chNFe><nProt>135240000000002</nProt><cStat>100</cStat></infProt></protNFe></nfeProc>"_s)
        .toUtf8();
}

QByteArray procEventoNFe(const QString &key,
                         const QString &tpEvento,
                         int nSeq,
                         const QString &xCorrecao)
{
    QString det = u"<detEvento versao=\"1.00\"><descEvento>Evento</descEvento>"_s;
    if (!xCorrecao.isEmpty())
        det += u"<xCorrecao>"_s + xCorrecao.toHtmlEscaped() + u"</xCorrecao>"_s;
    det += u"</detEvento>"_s;
    // The Id is ID, tpEvento, the key and nSeq padded to two digits: tpEvento 110110 and nSeq 1
    // give ID110110<key>01, and nSeq 100 gives three digits. The author CNPJ is key.mid(6, 14),
    // the CNPJ positions of a key from accessKey.
    return (u"<procEventoNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"1.00\"><evento "
            u"versao=\"1.00\">"
            "<infEvento Id=\"ID"_s
            + tpEvento + key + u"%1"_s.arg(nSeq, 2, 10, QChar(u'0'))
            + u"\"><cOrgao>91</cOrgao><tpAmb>1</tpAmb><CNPJ>"_s + key.mid(6, 14)
            + u"</CNPJ><chNFe>"_s + key
            + u"</chNFe><dhEvento>2024-03-06T10:00:00-03:00</dhEvento><tpEvento>"_s + tpEvento
            + u"</tpEvento><nSeqEvento>"_s + QString::number(nSeq)
            + u"</nSeqEvento><verEvento>1.00</verEvento>"_s + det
            + u"</infEvento></evento><retEvento versao=\"1.00\"><infEvento><cStat>135</cStat><chNFe>"_s
            + key + u"</chNFe><tpEvento>"_s + tpEvento
            + u"</tpEvento><nProt>135240000000003</nProt></infEvento></retEvento></procEventoNFe>"_s)
        .toUtf8();
}

QByteArray resEvento(const QString &key, const QString &tpEvento)
{
    // Uses the same CNPJ extraction as procEventoNFe, with the sequence fixed at 1.
    return (u"<resEvento xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"1.01\"><cOrgao>91</cOrgao><CNPJ>"_s
            + key.mid(6, 14) + u"</CNPJ><chNFe>"_s + key
            + u"</chNFe><dhEvento>2024-03-06T10:00:00-03:00</dhEvento><tpEvento>"_s + tpEvento
            + u"</tpEvento><nSeqEvento>1</nSeqEvento><xEvento>Evento</"
              u"xEvento><dhRecbto>2024-03-06T10:00:01-03:00</dhRecbto>"
              "<nProt>135240000000004</nProt></resEvento>"_s)
        .toUtf8();
}

QByteArray procCTe(const QString &key, double vTPrest)
{
    // vTPrest gets two decimals, so 98 becomes 98.00; vRec is always 0.
    return (u"<cteProc xmlns=\"http://www.portalfiscal.inf.br/cte\" versao=\"3.00\"><CTe><infCte Id=\"CTe"_s
            + key
            + u"\" versao=\"3.00\"><ide><dhEmi>2024-03-07T08:00:00-03:00</dhEmi></ide><vPrest><vTPrest>"_s
            + QString::number(vTPrest, 'f', 2)
            + u"</vTPrest><vRec>0</vRec></vPrest></infCte></CTe><protCTe versao=\"3.00\">"
              "<infProt><chCTe>"_s
            + key + u"</chCTe><cStat>100</cStat></infProt></protCTe></cteProc>"_s)
        .toUtf8();
}

QByteArray procEventoCTe(const QString &key, const QString &tpEvento)
{
    // The sequence is fixed at 1, written as 01 in the Id.
    return (u"<procEventoCTe xmlns=\"http://www.portalfiscal.inf.br/cte\" "
            u"versao=\"3.00\"><eventoCTe versao=\"3.00\">"
            "<infEvento Id=\"ID"_s
            + tpEvento + key + u"01\"><chCTe>"_s + key + u"</chCTe><tpEvento>"_s + tpEvento
            + u"</tpEvento><nSeqEvento>1</nSeqEvento></infEvento></eventoCTe></procEventoCTe>"_s)
        .toUtf8();
}

QByteArray distAnswer(bool cte,
                      int cStat,
                      const QString &xMotivo,
                      qint64 ultNSU,
                      qint64 maxNSU,
                      const QList<DocZip> &items)
{
    // family and prefix both become cte or nfe together. The CT-e answer is version 1.00 and the
    // NF-e answer 1.01.
    const QString family = cte ? u"cte"_s : u"nfe"_s;
    const QString service = cte ? u"CTeDistribuicaoDFe"_s : u"NFeDistribuicaoDFe"_s;
    const QString prefix = cte ? u"cte"_s : u"nfe"_s;
    // ultNSU and maxNSU are zero-padded to 15 digits, so 42 becomes 000000000000042.
    QString body = u"<retDistDFeInt xmlns=\"http://www.portalfiscal.inf.br/"_s + family
                   + u"\" versao=\""_s + (cte ? u"1.00"_s : u"1.01"_s)
                   + u"\"><tpAmb>1</tpAmb><verAplic>1.0</verAplic><cStat>"_s
                   + QString::number(cStat) + u"</cStat><xMotivo>"_s + xMotivo.toHtmlEscaped()
                   + u"</xMotivo><dhResp>2024-03-08T10:00:00-03:00</dhResp><ultNSU>"_s
                   + u"%1"_s.arg(ultNSU, 15, 10, QChar(u'0')) + u"</ultNSU><maxNSU>"_s
                   + u"%1"_s.arg(maxNSU, 15, 10, QChar(u'0')) + u"</maxNSU>"_s;
    // With no items, the answer carries no loteDistDFeInt group at all.
    if (!items.isEmpty()) {
        body += u"<loteDistDFeInt>"_s;
        for (const DocZip &item : items) {
            // A non-empty rawBase64 is sent as is, which lets a broken payload through; otherwise
            // the document is gzipped and base64-encoded. Base64 text is ASCII, so reading it as
            // Latin-1 keeps it intact. NSU is padded like ultNSU, and schema goes in unescaped.
            const QByteArray payload = item.rawBase64.isEmpty() ? gzipBase64(item.document)
                                                                : item.rawBase64;
            body += u"<docZip NSU=\""_s + u"%1"_s.arg(item.nsu, 15, 10, QChar(u'0'))
                    + u"\" schema=\""_s + item.schema + u"\">"_s + QString::fromLatin1(payload)
                    + u"</docZip>"_s;
        }
        body += u"</loteDistDFeInt>"_s;
    }
    body += u"</retDistDFeInt>"_s;
    // The response and result elements take the prefix, e.g. nfeDistDFeInteresseResponse, and
    // their namespace ends in the family and service chosen by cte.
    return (u"<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
            u"xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\">"
            "<soap:Body><"_s
            + prefix + u"DistDFeInteresseResponse xmlns=\"http://www.portalfiscal.inf.br/"_s
            + family + u"/wsdl/"_s + service + u"\"><"_s + prefix + u"DistDFeInteresseResult>"_s
            + body + u"</"_s + prefix + u"DistDFeInteresseResult></"_s + prefix
            + u"DistDFeInteresseResponse></soap:Body></soap:Envelope>"_s)
        .toUtf8();
}

} // namespace testsupport
