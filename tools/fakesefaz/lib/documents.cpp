/*
 * Builds the XML text of fake fiscal documents as byte strings, by plain concatenation. Small
 * helpers wrap escaped values in elements, and each public builder joins fixed tags with values
 * from the data structs and from fixed offsets of the 44-digit key. A signed document is made by
 * building its info element and then placing signatureStub output next to it, either inserted
 * before the closing root tag or appended. The stub's Reference URI is the same text as the info
 * element's Id. Protocol and summary builders write digVal with the same digest seed the stub
 * used, so every copy of a document reports one digest.
 */
#include "documents.h"

#include "xmlutil.h"

#include <QCryptographicHash>

using namespace Qt::StringLiterals;

namespace fakesefaz {

namespace {

// Wraps a text value in an element and passes it through xmlEscape, so markup characters in data
// cannot break the document. The name is inserted unescaped, and every call in this file passes a
// literal tag name.
QByteArray el(const char *name, const QString &value)
{
    return QByteArray("<") + name + '>' + xmlEscape(value) + "</" + name + '>';
}

// Numeric overload, written in decimal with no escaping needed. The int arguments used in this
// file, such as tpNF or cStat, resolve here rather than to the QString overload.
QByteArray el(const char *name, qint64 value)
{
    return QByteArray("<") + name + '>' + QByteArray::number(value) + "</" + name + '>';
}

// SHA-1 of the UTF-8 seed, Base64-encoded: 20 bytes become 28 characters. It serves both as the
// stub's DigestValue and as digVal in protocols and summaries, so the two agree whenever they get
// the same seed, e.g. "NFe" + key.
QByteArray digest(const QString &seed)
{
    return QCryptographicHash::hash(seed.toUtf8(), QCryptographicHash::Sha1).toBase64();
}

// A key shorter than from + length yields a shorter or empty piece instead of failing. Text fields
// built from it then come out empty, and the series and number parse to 0.
QString keyPart(const QString &key, int from, int length)
{
    return key.mid(from, length);
}

// Fixed street, number, district and postal code, plus the party's municipality and state.
// withCountry adds the country pair, and both callers in this file pass true.
QByteArray address(const char *group, const Party &party, bool withCountry)
{
    QByteArray out = QByteArray("<") + group + '>';
    out += el("xLgr", u"RUA DAS INDUSTRIAS"_s) + el("nro", u"100"_s) + el("xBairro", u"CENTRO"_s);
    out += el("cMun", party.cMun) + el("xMun", party.xMun) + el("UF", party.uf);
    out += el("CEP", u"01001000"_s);
    if (withCountry)
        out += el("cPais", u"1058"_s) + el("xPais", u"BRASIL"_s);
    out += QByteArray("</") + group + '>';
    return out;
}

// Condition-of-use text written as xCondUso in every NF-e correction letter (tpEvento 110110) that
// buildEvento produces.
const char *const CONDICAO_USO_CCE
    = "A Carta de Correcao e disciplinada pelo paragrafo 1o-A do art. 7o do Convenio S/N, de 15 de "
      "dezembro de 1970 e pode ser utilizada para regularizacao de erro ocorrido na emissao de "
      "documento fiscal, desde que o erro nao esteja relacionado com: I - as variaveis que "
      "determinam o valor do imposto tais como: base de calculo, aliquota, diferenca de preco, "
      "quantidade, valor da operacao ou da prestacao; II - a correcao de dados cadastrais que "
      "implique mudanca do remetente ou do destinatario; III - a data de emissao ou de saida.";

// The CT-e counterpart, used only in the correction branch of buildProcEventoCTe.
const char *const CONDICAO_USO_CCE_CTE
    = "A Carta de Correcao e disciplinada pelo Art. 58-B do CONVENIO/SINIEF 06/89: Fica permitida "
      "a utilizacao de carta de correcao, para regularizacao de erro ocorrido na emissao de "
      "documentos fiscais relativos a prestacao de servico de transporte, desde que o erro nao "
      "esteja relacionado com: I - as variaveis que determinam o valor do imposto tais como: base "
      "de calculo, aliquota, diferenca de preco, quantidade, valor da prestacao;II - a correcao de "
      "dados cadastrais que implique mudanca do emitente, tomador, remetente ou do "
      "destinatario;III - a data de emissao ou de saida.";

// For 210210, a 44-digit key and nSeq 1 this gives "ID210210" + key + "01", 54 characters.
// rightJustified pads but does not truncate, so nSeq 100 gives three digits. The manifestation
// handler rebuilds this same concatenation as expectedId.
QString eventId(int tpEvento, const QString &key, int nSeq)
{
    return u"ID"_s + QString::number(tpEvento) + key
           + QString::number(nSeq).rightJustified(2, u'0');
}

} // namespace

// Converts to the fixed offset before formatting, so the text carries that offset. With the
// default −10800 seconds, a 17:30 UTC instant prints as "T14:30:00-03:00".
QString fiscalDateTime(const QDateTime &when, int offsetSeconds)
{
    return when.toOffsetFromUtc(offsetSeconds).toString(Qt::ISODate);
}

// Integer division gives the whole part and the remainder the cents, padded to two digits. For
// non-negative amounts, 5 gives "0.05" and 120000 gives "1200.00".
QString money(qint64 cents)
{
    return QString::number(cents / 100) + u'.'
           + QString::number(cents % 100).rightJustified(2, u'0');
}

// Unknown codes fall back to the generic "Evento", so an unlisted type still yields a filled
// descEvento or xEvento.
QString eventDescription(int tpEvento)
{
    switch (tpEvento) {
    case 110110:
        return u"Carta de Correcao"_s;
    case 110111:
        return u"Cancelamento"_s;
    case 210200:
        return u"Confirmacao da Operacao"_s;
    case 210210:
        return u"Ciencia da Operacao"_s;
    case 210220:
        return u"Desconhecimento da Operacao"_s;
    case 210240:
        return u"Operacao nao Realizada"_s;
    case 610600:
        return u"Registro de Autorização de CT-e para a NF-e"_s;
    default:
        return u"Evento"_s;
    }
}

// Deterministic: the same referenceId always yields the same bytes, so repeated builds of one
// document are identical. Callers must pass the Id of the element the signature sits beside,
// because the Reference URI is "#" + referenceId.
QByteArray signatureStub(const QString &referenceId)
{
    QByteArray value;
    QByteArray block = referenceId.toUtf8();
    // Each 32-byte SHA-256 feeds the next round. Eight rounds reach exactly 256 bytes, which
    // left(256) keeps and Base64 turns into 344 characters.
    while (value.size() < 256) {
        block = QCryptographicHash::hash(block, QCryptographicHash::Sha256);
        value += block;
    }
    // A function-local static, built once on first use and shared by every later call. The loop
    // adds 32-byte hashes after the 4-byte header until the total is at least 700 bytes. That
    // takes 22 rounds and gives 708 bytes before Base64.
    static const QByteArray certificate = [] {
        QByteArray der("0\x82\x03\x00", 4);
        QByteArray filler = "fake-certificate";
        while (der.size() < 700) {
            filler = QCryptographicHash::hash(filler, QCryptographicHash::Sha256);
            der += filler;
        }
        return der.toBase64();
    }();
    // DigestValue is the SHA-1 of the Id text itself, the same value the protocol wrappers write
    // as digVal for that Id.
    return "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo>"
           "<CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>"
           "<SignatureMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#rsa-sha1\"/>"
           "<Reference URI=\"#"
           + referenceId.toUtf8()
           + "\"><Transforms>"
             "<Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/>"
             "<Transform Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>"
             "</Transforms><DigestMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\"/>"
             "<DigestValue>"
           + digest(referenceId) + "</DigestValue></Reference></SignedInfo><SignatureValue>"
           + value.left(256).toBase64() + "</SignatureValue><KeyInfo><X509Data><X509Certificate>"
           + certificate + "</X509Certificate></X509Data></KeyInfo></Signature>";
}

// The ide fields come from fixed key offsets, so the document agrees with its own key. State code
// is at 0–1, model at 20–21, series at 22–24, number at 25–33, emission type at 34, cNF at 35–42
// and check digit at 43.
QByteArray buildNFe(const NFeData &nfe)
{
    const QString &key = nfe.key;
    QByteArray out;
    out.reserve(4096);
    // The Id is "NFe" + key, the same text buildProcNFe passes as the signature reference.
    out += "<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infNFe versao=\"4.00\" Id=\"NFe"
           + key.toLatin1() + "\">";
    // Series and number are reparsed as integers to drop the key's zero padding: "001" becomes "1"
    // and "000000042" becomes "42". dhSaiEnt is written only when exited is valid. idDest is 1
    // when both parties share a UF and 2 otherwise.
    out += "<ide>" + el("cUF", keyPart(key, 0, 2)) + el("cNF", keyPart(key, 35, 8))
           + el("natOp", nfe.natOp) + el("mod", keyPart(key, 20, 2))
           + el("serie", QString::number(keyPart(key, 22, 3).toInt()))
           + el("nNF", QString::number(keyPart(key, 25, 9).toLongLong()))
           + el("dhEmi", fiscalDateTime(nfe.issued))
           + (nfe.exited.isValid() ? el("dhSaiEnt", fiscalDateTime(nfe.exited)) : QByteArray())
           + el("tpNF", nfe.tpNF) + el("idDest", nfe.emitter.uf == nfe.dest.uf ? 1 : 2)
           + el("cMunFG", nfe.emitter.cMun) + el("tpImp", 1) + el("tpEmis", keyPart(key, 34, 1))
           + el("cDV", keyPart(key, 43, 1)) + el("tpAmb", 1) + el("finNFe", 1) + el("indFinal", 0)
           + el("indPres", 9) + el("procEmi", 0) + el("verProc", u"QUILLON-FAKE 1.0"_s) + "</ide>";
    out += "<emit>" + el("CNPJ", nfe.emitter.cnpj) + el("xNome", nfe.emitter.name)
           + address("enderEmit", nfe.emitter, true) + el("IE", nfe.emitter.ie) + el("CRT", 3)
           + "</emit>";
    out += "<dest>" + el("CNPJ", nfe.dest.cnpj) + el("xNome", nfe.dest.name)
           + address("enderDest", nfe.dest, true) + el("indIEDest", 1) + el("IE", nfe.dest.ie)
           + "</dest>";
    // tpNF 0 takes 1102. Otherwise the code is 5102 within one UF and 6102 across UFs, using the
    // same comparison as idDest.
    const QString total = money(nfe.totalCents);
    const QString cfop = nfe.tpNF == 0 ? u"1102"_s
                                       : (nfe.emitter.uf == nfe.dest.uf ? u"5102"_s : u"6102"_s);
    // A single item of quantity 1 carries the whole total, so its unit price equals the total.
    // Appending eight zeros turns "1234.56" into "1234.5600000000" for the unit-price fields.
    out += "<det nItem=\"1\"><prod>" + el("cProd", u"0001"_s) + el("cEAN", u"SEM GTIN"_s)
           + el("xProd", nfe.product) + el("NCM", u"84713012"_s) + el("CFOP", cfop)
           + el("uCom", u"UN"_s) + el("qCom", u"1.0000"_s) + el("vUnCom", total + u"00000000"_s)
           + el("vProd", total) + el("cEANTrib", u"SEM GTIN"_s) + el("uTrib", u"UN"_s)
           + el("qTrib", u"1.0000"_s) + el("vUnTrib", total + u"00000000"_s) + el("indTot", 1)
           + "</prod><imposto><ICMS><ICMS40><orig>0</orig><CST>41</CST></ICMS40></ICMS>"
             "<PIS><PISNT><CST>07</CST></PISNT></PIS><COFINS><COFINSNT><CST>07</CST></COFINSNT>"
             "</COFINS></imposto></det>";
    // All tax totals are zero. vProd and vNF both repeat the item total, which keeps the totals
    // consistent with the one item.
    out += "<total><ICMSTot><vBC>0.00</vBC><vICMS>0.00</vICMS><vICMSDeson>0.00</vICMSDeson>"
           "<vFCP>0.00</vFCP><vBCST>0.00</vBCST><vST>0.00</vST><vFCPST>0.00</vFCPST>"
           "<vFCPSTRet>0.00</vFCPSTRet>"
           + el("vProd", total)
           + "<vFrete>0.00</vFrete><vSeg>0.00</vSeg><vDesc>0.00</vDesc><vII>0.00</vII>"
             "<vIPI>0.00</vIPI><vIPIDevol>0.00</vIPIDevol><vPIS>0.00</vPIS><vCOFINS>0.00</vCOFINS>"
             "<vOutro>0.00</vOutro>"
           + el("vNF", total) + "</ICMSTot></total>";
    out += "<transp>";
    // Without a transporter CNPJ the freight mode is 9 and no transporta group is written. With
    // one, the mode is 0 and transporta takes its UF from the emitter.
    if (nfe.transporterCnpj.isEmpty()) {
        out += el("modFrete", 9);
    } else {
        out += el("modFrete", 0) + "<transporta>" + el("CNPJ", nfe.transporterCnpj)
               + el("xNome", nfe.transporterName) + el("UF", nfe.emitter.uf) + "</transporta>";
    }
    out += "</transp>";
    // vPag repeats the total, so payment matches vNF.
    out += "<pag><detPag>" + el("tPag", u"15"_s) + el("vPag", total) + "</detPag></pag>";
    out += "<infAdic>" + el("infCpl", u"Documento gerado pela autoridade fiscal de teste"_s)
           + "</infAdic>";
    out += "</infNFe></NFe>";
    return out;
}

// Expects an NFe element that is already signed and appends the protocol after it. protocolStatus
// 110 writes cStat 302 with a denial reason; any other value writes 100. digVal is digest("NFe" +
// key), equal to the DigestValue the stub wrote for that Id.
QByteArray wrapProcNFe(const QByteArray &signedNFe, const NFeData &nfe)
{
    const bool denied = nfe.protocolStatus == 110;
    QByteArray out = "<nfeProc xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\">";
    out += signedNFe;
    out += "<protNFe versao=\"4.00\"><infProt Id=\"ID" + nfe.nProt.toLatin1() + "\">"
           + el("tpAmb", 1) + el("verAplic", u"SP_NFE_PL009_V4"_s) + el("chNFe", nfe.key)
           + el("dhRecbto", fiscalDateTime(nfe.authorized)) + el("nProt", nfe.nProt)
           + el("digVal", QString::fromLatin1(digest(u"NFe"_s + nfe.key)))
           + el("cStat", denied ? 302 : 100)
           + el("xMotivo",
                denied ? u"Uso Denegado: Irregularidade fiscal do destinatario"_s
                       : u"Autorizado o uso da NF-e"_s)
           + "</infProt></protNFe></nfeProc>";
    return out;
}

// Inserts the stub before the final "</NFe>" (6 bytes), so it lands right after "</infNFe>" as a
// sibling of infNFe. This relies on buildNFe always ending with "</infNFe></NFe>".
QByteArray buildProcNFe(const NFeData &nfe)
{
    QByteArray signedNFe = buildNFe(nfe);
    signedNFe.insert(signedNFe.size() - int(sizeof("</NFe>") - 1),
                     signatureStub(u"NFe"_s + nfe.key));
    return wrapProcNFe(signedNFe, nfe);
}

// Distribution summary. cSitNFe is written as the caller gives it, and digVal uses the same seed
// as the full document, so summary and document agree.
QByteArray buildResNFe(const NFeData &nfe, int cSitNFe)
{
    return "<resNFe xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
           "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" versao=\"1.01\" "
           "xmlns=\"http://www.portalfiscal.inf.br/nfe\">"
           + el("chNFe", nfe.key) + el("CNPJ", nfe.emitter.cnpj) + el("xNome", nfe.emitter.name)
           + el("IE", nfe.emitter.ie) + el("dhEmi", fiscalDateTime(nfe.issued))
           + el("tpNF", nfe.tpNF) + el("vNF", money(nfe.totalCents))
           + el("digVal", QString::fromLatin1(digest(u"NFe"_s + nfe.key)))
           + el("dhRecbto", fiscalDateTime(nfe.authorized)) + el("nProt", nfe.nProt)
           + el("cSitNFe", cSitNFe) + "</resNFe>";
}

// Event summary with no signature and no Id, only the identifying fields, the description and the
// registration protocol.
QByteArray buildResEvento(const NFeEventData &event)
{
    return "<resEvento xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
           "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" versao=\"1.01\" "
           "xmlns=\"http://www.portalfiscal.inf.br/nfe\">"
           + el("cOrgao", QString::number(event.cOrgao)) + el("CNPJ", event.authorCnpj)
           + el("chNFe", event.key) + el("dhEvento", fiscalDateTime(event.when))
           + el("tpEvento", event.tpEvento) + el("nSeqEvento", event.nSeqEvento)
           + el("xEvento", eventDescription(event.tpEvento))
           + el("dhRecbto", fiscalDateTime(event.registered)) + el("nProt", event.nProt)
           + "</resEvento>";
}

// Correction letters (110110) add the correction and the condition text. Cancellations (110111)
// add the cancelled protocol and the justification, and 210240 adds the justification. Every other
// type carries only descEvento.
QByteArray buildEvento(const NFeEventData &event)
{
    QByteArray detail = el("descEvento", eventDescription(event.tpEvento));
    if (event.tpEvento == 110110)
        detail += el("xCorrecao", event.xCorrecao)
                  + el("xCondUso", QString::fromLatin1(CONDICAO_USO_CCE));
    else if (event.tpEvento == 110111)
        detail += el("nProt", event.nProtNFe) + el("xJust", event.xJust);
    else if (event.tpEvento == 210240)
        detail += el("xJust", event.xJust);
    // The Id comes from eventId, the same text buildProcEventoNFe later uses as the signature
    // reference.
    return "<evento xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"1.00\"><infEvento Id=\""
           + eventId(event.tpEvento, event.key, event.nSeqEvento).toLatin1() + "\">"
           + el("cOrgao", QString::number(event.cOrgao)) + el("tpAmb", 1)
           + el("CNPJ", event.authorCnpj) + el("chNFe", event.key)
           + el("dhEvento", fiscalDateTime(event.when)) + el("tpEvento", event.tpEvento)
           + el("nSeqEvento", event.nSeqEvento) + el("verEvento", u"1.00"_s)
           + "<detEvento versao=\"1.00\">" + detail + "</detEvento></infEvento></evento>";
}

// Writes the event's own cStat, with xMotivo supplied by the caller so it can match that status.
QByteArray buildRetEvento(const NFeEventData &event, const QString &xMotivo)
{
    QByteArray out = "<retEvento versao=\"1.00\"><infEvento Id=\"ID" + event.nProt.toLatin1()
                     + "\">" + el("tpAmb", 1) + el("verAplic", u"AN_1.5.0"_s)
                     + el("cOrgao", QString::number(event.cOrgao)) + el("cStat", event.cStat)
                     + el("xMotivo", xMotivo) + el("chNFe", event.key)
                     + el("tpEvento", event.tpEvento)
                     + el("xEvento", eventDescription(event.tpEvento))
                     + el("nSeqEvento", event.nSeqEvento);
    if (!event.destCnpj.isEmpty())
        out += el("CNPJDest", event.destCnpj);
    out += el("dhRegEvento", fiscalDateTime(event.registered)) + el("nProt", event.nProt)
           + "</infEvento></retEvento>";
    return out;
}

// Concatenates without checks. signedEvento must already hold its signature, and retEvento must
// describe the same event.
QByteArray wrapProcEventoNFe(const QByteArray &signedEvento, const QByteArray &retEvento)
{
    return "<procEventoNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"1.00\">"
           + signedEvento + retEvento + "</procEventoNFe>";
}

QByteArray buildProcEventoNFe(const NFeEventData &event)
{
    QByteArray evento = buildEvento(event);
    // Inserts the stub before the trailing "</evento>" (9 bytes), i.e. right after "</infEvento>",
    // using the same Id buildEvento wrote.
    evento.insert(evento.size() - int(sizeof("</evento>") - 1),
                  signatureStub(eventId(event.tpEvento, event.key, event.nSeqEvento)));
    // cStat 136 selects the "not linked" motive; any other status selects the linked one.
    const QString motive = event.cStat == 136 ? u"Evento registrado, mas nao vinculado a NF-e"_s
                                              : u"Evento registrado e vinculado a NF-e"_s;
    return wrapProcEventoNFe(evento, buildRetEvento(event, motive));
}

// Builds the whole processed CT-e in one pass, signature and protocol included, with no unsigned
// intermediate as in the NF-e path.
QByteArray buildProcCTe(const CTeData &cte)
{
    const QString &key = cte.key;
    const QString total = money(cte.totalCents);
    QByteArray out;
    out.reserve(4096);
    out += "<cteProc xmlns=\"http://www.portalfiscal.inf.br/cte\" versao=\"3.00\">"
           "<CTe xmlns=\"http://www.portalfiscal.inf.br/cte\"><infCte Id=\"CTe"
           + key.toLatin1() + "\" versao=\"3.00\">";
    // Key offsets mirror buildNFe. CFOP is 5353 within one UF and 6353 across. The start and end
    // municipalities come from the remitter and the recipient.
    out += "<ide>" + el("cUF", keyPart(key, 0, 2)) + el("cCT", keyPart(key, 35, 8))
           + el("CFOP", cte.emitter.uf == cte.dest.uf ? u"5353"_s : u"6353"_s)
           + el("natOp", u"PRESTACAO DE SERVICO DE TRANSPORTE"_s) + el("mod", keyPart(key, 20, 2))
           + el("serie", QString::number(keyPart(key, 22, 3).toInt()))
           + el("nCT", QString::number(keyPart(key, 25, 9).toLongLong()))
           + el("dhEmi", fiscalDateTime(cte.issued)) + el("tpImp", 1)
           + el("tpEmis", keyPart(key, 34, 1)) + el("cDV", keyPart(key, 43, 1)) + el("tpAmb", 1)
           + el("tpCTe", 0) + el("procEmi", 0) + el("verProc", u"QUILLON-FAKE 1.0"_s)
           + el("cMunEnv", cte.emitter.cMun) + el("xMunEnv", cte.emitter.xMun)
           + el("UFEnv", cte.emitter.uf) + el("modal", u"01"_s) + el("tpServ", 0)
           + el("cMunIni", cte.rem.cMun) + el("xMunIni", cte.rem.xMun) + el("UFIni", cte.rem.uf)
           + el("cMunFim", cte.dest.cMun) + el("xMunFim", cte.dest.xMun) + el("UFFim", cte.dest.uf)
           + el("retira", 1) + el("indIEToma", 1) + "<toma3>" + el("toma", cte.toma)
           + "</toma3></ide>";
    // Addresses for remitter and recipient have no postal code and no country, unlike the emitter
    // block below, which writes CEP inline.
    auto addressCte = [](const char *group, const Party &party) -> QByteArray {
        return QByteArray("<") + group + '>' + el("xLgr", u"RUA DO TRANSPORTE"_s)
               + el("nro", u"25"_s) + el("xBairro", u"CENTRO"_s) + el("cMun", party.cMun)
               + el("xMun", party.xMun) + el("UF", party.uf) + "</" + group + '>';
    };
    out += "<emit>" + el("CNPJ", cte.emitter.cnpj) + el("IE", cte.emitter.ie)
           + el("xNome", cte.emitter.name) + "<enderEmit>" + el("xLgr", u"RUA DO TRANSPORTE"_s)
           + el("nro", u"25"_s) + el("xBairro", u"CENTRO"_s) + el("cMun", cte.emitter.cMun)
           + el("xMun", cte.emitter.xMun) + el("CEP", u"01001000"_s) + el("UF", cte.emitter.uf)
           + "</enderEmit></emit>";
    out += "<rem>" + el("CNPJ", cte.rem.cnpj) + el("IE", cte.rem.ie) + el("xNome", cte.rem.name)
           + addressCte("enderReme", cte.rem) + "</rem>";
    out += "<dest>" + el("CNPJ", cte.dest.cnpj) + el("IE", cte.dest.ie) + el("xNome", cte.dest.name)
           + addressCte("enderDest", cte.dest) + "</dest>";
    out += "<vPrest>" + el("vTPrest", total) + el("vRec", total) + "</vPrest>";
    out += "<imp><ICMS><ICMS45><CST>41</CST></ICMS45></ICMS></imp>";
    // Cargo value is twenty times the freight total: 15000 cents of freight becomes 300000 cents,
    // written "3000.00".
    out += "<infCTeNorm><infCarga>" + el("vCarga", money(cte.totalCents * 20))
           + el("proPred", u"MERCADORIAS DIVERSAS"_s)
           + "<infQ><cUnid>01</cUnid><tpMed>PESO BRUTO</tpMed><qCarga>1000.0000</qCarga></infQ>"
             "</infCarga>";
    // infDoc is written only when an NF-e key is given.
    if (!cte.nfeKey.isEmpty())
        out += "<infDoc><infNFe>" + el("chave", cte.nfeKey) + "</infNFe></infDoc>";
    out += "<infModal versaoModal=\"3.00\"><rodo><RNTRC>12345678</RNTRC></rodo></infModal>"
           "</infCTeNorm></infCte>";
    // Appended right after "</infCte>" inside CTe. The reference "CTe" + key matches the infCte
    // Id.
    out += signatureStub(u"CTe"_s + key);
    // Protocol status is always 100. digVal uses the same "CTe" + key seed as the stub.
    out += "</CTe><protCTe versao=\"3.00\"><infProt Id=\"CTe" + cte.nProt.toLatin1() + "\">"
           + el("tpAmb", 1) + el("verAplic", u"SP-CTe-2024"_s) + el("chCTe", key)
           + el("dhRecbto", fiscalDateTime(cte.authorized)) + el("nProt", cte.nProt)
           + el("digVal", QString::fromLatin1(digest(u"CTe"_s + key))) + el("cStat", 100)
           + el("xMotivo", u"Autorizado o uso do CT-e"_s) + "</infProt></protCTe></cteProc>";
    return out;
}

QByteArray buildProcEventoCTe(const CTeEventData &event)
{
    const QString id = eventId(event.tpEvento, event.key, event.nSeqEvento);
    QByteArray detail;
    // 110110 builds the correction group. Any other tpEvento is written as a cancellation.
    if (event.tpEvento == 110110) {
        detail = "<evCCeCTe>" + el("descEvento", u"Carta de Correcao"_s) + "<infCorrecao>"
                 + el("grupoAlterado", u"rem"_s) + el("campoAlterado", u"xLgr"_s)
                 + el("valorAlterado", event.correctionValue) + "</infCorrecao>"
                 + el("xCondUso", QString::fromLatin1(CONDICAO_USO_CCE_CTE)) + "</evCCeCTe>";
    } else {
        detail = "<evCancCTe>" + el("descEvento", u"Cancelamento"_s) + el("nProt", event.nProtCTe)
                 + el("xJust", event.xJust) + "</evCancCTe>";
    }
    // The description follows the same two-way choice as the detail and does not use
    // eventDescription.
    const QString description = event.tpEvento == 110110 ? u"Carta de Correcao"_s
                                                         : u"Cancelamento"_s;
    // The signature is appended after infEvento with the same Id, and the registration answer
    // always carries cStat 135.
    return "<procEventoCTe xmlns=\"http://www.portalfiscal.inf.br/cte\" versao=\"3.00\">"
           "<eventoCTe xmlns=\"http://www.portalfiscal.inf.br/cte\" versao=\"3.00\"><infEvento "
           "Id=\""
           + id.toLatin1() + "\">" + el("cOrgao", QString::number(event.cOrgao)) + el("tpAmb", 1)
           + el("CNPJ", event.authorCnpj) + el("chCTe", event.key)
           + el("dhEvento", fiscalDateTime(event.when)) + el("tpEvento", event.tpEvento)
           + el("nSeqEvento", event.nSeqEvento) + "<detEvento versaoEvento=\"3.00\">" + detail
           + "</detEvento></infEvento>" + signatureStub(id)
           + "</eventoCTe><retEventoCTe versao=\"3.00\"><infEvento Id=\"ID" + event.nProt.toLatin1()
           + "\">" + el("tpAmb", 1) + el("verAplic", u"SP-CTe-2024"_s)
           + el("cOrgao", QString::number(event.cOrgao)) + el("cStat", 135)
           + el("xMotivo", u"Evento registrado e vinculado a CT-e"_s) + el("chCTe", event.key)
           + el("tpEvento", event.tpEvento) + el("xEvento", description)
           + el("nSeqEvento", event.nSeqEvento)
           + el("dhRegEvento", fiscalDateTime(event.registered)) + el("nProt", event.nProt)
           + "</infEvento></retEventoCTe></procEventoCTe>";
}

} // namespace fakesefaz
