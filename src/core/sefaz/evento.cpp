/*
 * Builds the recipient-manifestation event documents, wraps signed events into a batch, chooses
 * the SOAP call for the event service and reads the batch answer. The expected order is:
 * buildEvento for each event, each result signed before it goes to buildEnvEvento, eventoCall
 * around that batch, and parseRetEnvEvento on the reply. descEvento, eventoId and formatDhEvento
 * supply the fixed description, the Id attribute and the timestamp that buildEvento writes.
 */
#include "sefaz/evento.h"

#include "common/fiscalids.h"
#include "common/textutil.h"
#include "sefaz/fields.h"
#include "sefaz/soap.h"
#include "sefaz/xmlutil.h"

#include <QUrl>

#include <cstdlib>

using namespace Qt::StringLiterals;

namespace sefaz {

namespace {

// Namespace of the current event service; it qualifies nfeDadosMsg and prefixes the SOAP action in
// eventoCall.
constexpr char EVENT4_WSDL_NS[] = "http://www.portalfiscal.inf.br/nfe/wsdl/NFeRecepcaoEvento4";
// Namespace of the older event service, used for both nfeDadosMsg and the nfeCabecMsg header in
// eventoCall's fallback branch.
constexpr char EVENT_WSDL_NS[] = "http://www.portalfiscal.inf.br/nfe/wsdl/RecepcaoEvento";

} // namespace

// Only these four types count as manifestation events; buildEvento rejects any other type through
// the empty return.
QString descEvento(const QString &tpEvento)
{
    if (tpEvento == u"210200"_s)
        return u"Confirmacao da Operacao"_s;
    if (tpEvento == u"210210"_s)
        return u"Ciencia da Operacao"_s;
    if (tpEvento == u"210220"_s)
        return u"Desconhecimento da Operacao"_s;
    if (tpEvento == u"210240"_s)
        return u"Operacao nao Realizada"_s;
    return {};
}

QString eventoId(const QString &tpEvento, const QString &chave, int nSeqEvento)
{
    // The sequence is zero-padded to two digits, so type 210210 with sequence 1 gives "ID210210",
    // the 44-digit key and "01", 54 characters in all; buildEvento keeps nSeqEvento within 1 to
    // 99, so the padding never widens.
    return u"ID"_s + tpEvento + chave + u"%1"_s.arg(nSeqEvento, 2, 10, QChar(u'0'));
}

QString formatDhEvento(const QDateTime &moment)
{
    // offsetFromUtc is signed and in seconds; -10800 gives 180 minutes, hence "-03:00".
    const int offset = moment.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    // The sign is taken before abs drops it; a zero offset is written "+00:00", and +19800 seconds
    // gives 330 minutes, written "+05:30".
    return moment.toString(u"yyyy-MM-dd'T'HH:mm:ss"_s)
           + u"%1%2:%3"_s.arg(offset < 0 ? u"-"_s : u"+"_s)
                 .arg(minutes / 60, 2, 10, QChar(u'0'))
                 .arg(minutes % 60, 2, 10, QChar(u'0'));
}

Result<QByteArray> buildEvento(const EventoInput &input, Environment environment)
{
    // Only the key is trimmed here; the trimmed form is the one validated and written into both Id
    // and chNFe, so the two always agree.
    const QString chave = input.chave.trimmed();
    // Checks run in this order and the first failure is returned, so a bad key hides every later
    // problem.
    if (!common::AccessKey::isWellFormed(chave))
        return fail(u"Chave de acesso inválida para o evento: \"%1\""_s.arg(chave));
    if (!common::isDigits(input.tpEvento, 6))
        return fail(u"Tipo de evento inválido: \"%1\""_s.arg(input.tpEvento));
    // Both ranges are inclusive: sequences 1 to 99 and órgão codes 11 to 99.
    if (input.nSeqEvento < 1 || input.nSeqEvento > 99)
        return fail(u"Sequência do evento inválida: %1"_s.arg(input.nSeqEvento));
    if (input.cOrgao < 11 || input.cOrgao > 99)
        return fail(u"Órgão do evento inválido: %1"_s.arg(input.cOrgao));
    const QString description = descEvento(input.tpEvento);
    if (description.isEmpty())
        return fail(
            u"Tipo de evento não é de manifestação do destinatário: %1"_s.arg(input.tpEvento));
    const auto party = partyElement(input.cnpj);
    if (!party)
        return fail(u"Autor do evento: "_s + party.error());
    QString justification;
    // xJust is written only for type 210240 and ignored for every other type.
    if (input.tpEvento == u"210240"_s) {
        const QString xJust = input.xJust.trimmed();
        // The length is checked on the trimmed text before escaping, so a character such as "&"
        // counts once even though escaping lengthens it.
        if (xJust.size() < 15 || xJust.size() > 255)
            return fail(u"A justificativa da Operação não Realizada deve ter de 15 a 255 "
                        "caracteres."_s);
        justification = u"<xJust>"_s + xml::escape(xJust) + u"</xJust>"_s;
    }
    // An invalid dhEvento means the current local time, whose own offset formatDhEvento then
    // writes.
    const QDateTime moment = input.dhEvento.isValid() ? input.dhEvento
                                                      : QDateTime::currentDateTime();

    const QString id = eventoId(input.tpEvento, chave, input.nSeqEvento);
    // Element order is fixed: cOrgao, tpAmb, the party element, chNFe, dhEvento, tpEvento,
    // nSeqEvento, verEvento, then detEvento with the description and the optional xJust; tpAmb is
    // the numeric value of the Environment enum.
    const QString text
        = u"<evento xmlns=\"%1\" versao=\"1.00\"><infEvento Id=\"%2\">"_s.arg(QString::fromLatin1(
                                                                                  NFE_NS),
                                                                              id)
          + u"<cOrgao>%1</cOrgao><tpAmb>%2</tpAmb>"_s.arg(QString::number(input.cOrgao),
                                                          QString::number(
                                                              static_cast<int>(environment)))
          + *party
          + u"<chNFe>%1</chNFe><dhEvento>%2</dhEvento><tpEvento>%3</tpEvento>"_s
                .arg(chave, formatDhEvento(moment), input.tpEvento)
          + u"<nSeqEvento>%1</nSeqEvento><verEvento>1.00</verEvento>"_s.arg(input.nSeqEvento)
          + u"<detEvento versao=\"1.00\"><descEvento>%1</descEvento>"_s.arg(description)
          + justification + u"</detEvento></infEvento></evento>"_s;
    // No XML declaration is written; the unsigned text is returned as UTF-8.
    return text.toUtf8();
}

Result<QByteArray> buildEnvEvento(qint64 idLote, const QList<QByteArray> &signedEventos)
{
    if (signedEventos.isEmpty())
        return fail(u"ERRO: Nenhum Evento adicionado ao Lote"_s);
    if (signedEventos.size() > MAX_EVENTS_PER_BATCH)
        return fail(u"ERRO: Conjunto de Eventos transmitidos (máximo de 20) excedido. "
                    "Quantidade atual: %1"_s.arg(signedEventos.size()));
    // idLote must be non-negative and have at most 15 decimal digits.
    if (idLote < 0 || idLote > 999'999'999'999'999LL)
        return fail(u"Número do lote de eventos inválido: %1"_s.arg(idLote));
    QByteArray batch = "<envEvento xmlns=\"" + QByteArray(NFE_NS) + "\" versao=\"1.00\"><idLote>"
                       + QByteArray::number(idLote) + "</idLote>";
    // Each signed event is appended byte for byte in list order, with nothing between events and
    // no re-encoding.
    for (const QByteArray &evento : signedEventos)
        batch += evento;
    return batch + "</envEvento>";
}

SoapCall eventoCall(const QByteArray &envEvento,
                    const QString &url,
                    const QString &authoriser,
                    int cOrgao)
{
    // Only the URL's path is examined, so neither the host nor the query string can select the
    // service generation.
    const QString path = QUrl(url).path();
    if (path.contains(u"NFeRecepcaoEvento4"_s, Qt::CaseInsensitive)) {
        const bool national = authoriser.compare(u"AN"_s, Qt::CaseInsensitive) == 0;
        return {buildSoap12Envelope(wsdlElement("nfeDadosMsg", EVENT4_WSDL_NS, envEvento)),
                QString::fromLatin1(EVENT4_WSDL_NS)
                    + (national ? u"/nfeRecepcaoEventoNF"_s : u"/nfeRecepcaoEvento"_s)};
    }
    // Any other path, including an empty or unparsable URL, falls back to the older service with
    // the nfeCabecMsg header; cOrgao is used only in this branch.
    return {buildSoap12Envelope(wsdlElement("nfeDadosMsg", EVENT_WSDL_NS, envEvento),
                                cabecMsg("nfeCabecMsg", EVENT_WSDL_NS, cOrgao, u"1.00"_s)),
            QString::fromLatin1(EVENT_WSDL_NS) + u"/nfeRecepcaoEvento"_s};
}

WsResult<EventBatchAnswer> parseRetEnvEvento(const QByteArray &retEnvEvento)
{
    auto doc = xml::parse(retEnvEvento, u"A resposta do lote de eventos"_s);
    if (!doc)
        return wsFail(WsError::Code::BadAnswer, doc.error());
    // The search starts at the document's root element, so retEnvEvento may be the root itself or
    // lie below it.
    xmlNode *root = xml::find(xmlDocGetRootElement(doc->get()), NFE_NS, "retEnvEvento");
    if (!root)
        return wsFail(WsError::Code::BadAnswer,
                      u"Resposta do lote de eventos sem o elemento retEnvEvento."_s);

    EventBatchAnswer answer;
    answer.versao = xml::attribute(root, "versao");
    answer.idLote = xml::text(xml::child(root, "idLote"));
    answer.tpAmb = xml::text(xml::child(root, "tpAmb"));
    answer.verAplic = xml::text(xml::child(root, "verAplic"));
    answer.cOrgao = xml::text(xml::child(root, "cOrgao"));
    answer.xMotivo = xml::text(xml::child(root, "xMotivo"));
    bool ok = false;
    // cStat is the only batch field that must parse as a number; without it the whole answer
    // fails.
    answer.cStat = xml::text(xml::child(root, "cStat")).toInt(&ok);
    if (!ok)
        return wsFail(WsError::Code::BadAnswer, u"Resposta do lote de eventos sem cStat válido."_s);

    int position = 0;
    // Only direct children of retEnvEvento are examined; other nodes are skipped without affecting
    // the count.
    for (xmlNode *retEvento = root->children; retEvento; retEvento = retEvento->next) {
        if (!xml::isElement(retEvento, NFE_NS, "retEvento"))
            continue;
        // position is 1-based and counts only retEvento elements, so the error message numbers
        // events as they appear.
        ++position;
        xmlNode *inf = xml::child(retEvento, "infEvento");
        RetEvento event;
        event.cStat = xml::text(xml::child(inf, "cStat")).toInt(&ok);
        if (!inf || !ok)
            return wsFail(WsError::Code::BadAnswer,
                          u"Resposta do lote de eventos: o retorno do evento %1 não tem "
                          "infEvento/cStat válido."_s.arg(position));
        event.tpAmb = xml::text(xml::child(inf, "tpAmb"));
        event.verAplic = xml::text(xml::child(inf, "verAplic"));
        event.cOrgao = xml::text(xml::child(inf, "cOrgao"));
        event.xMotivo = xml::text(xml::child(inf, "xMotivo"));
        event.chNFe = xml::text(xml::child(inf, "chNFe"));
        event.tpEvento = xml::text(xml::child(inf, "tpEvento"));
        event.xEvento = xml::text(xml::child(inf, "xEvento"));
        // Read without a check, so a missing or non-numeric nSeqEvento becomes 0.
        event.nSeqEvento = xml::text(xml::child(inf, "nSeqEvento")).toInt();
        // CPFDest is consulted only when CNPJDest gives empty text.
        event.cnpjDest = xml::text(xml::child(inf, "CNPJDest"));
        if (event.cnpjDest.isEmpty())
            event.cnpjDest = xml::text(xml::child(inf, "CPFDest"));
        event.emailDest = xml::text(xml::child(inf, "emailDest"));
        event.dhRegEventoText = xml::text(xml::child(inf, "dhRegEvento"));
        // The received text is kept beside the parsed value, which is invalid when the text is
        // neither an ISO date-time nor begins with an ISO date.
        event.dhRegEvento = parseFiscalDateTime(event.dhRegEventoText);
        event.nProt = xml::text(xml::child(inf, "nProt"));
        event.xml = xml::serialize(retEvento);
        answer.eventos.append(std::move(event));
    }
    // signedEventos is left empty here, and eventos keeps the order of the retEvento elements.
    return answer;
}

} // namespace sefaz
