/*
 * Qt Test suite for NF-e recipient events: it builds, signs and batches them, checks the SOAP call
 * forms, parses server answers and drives WebServiceClient against a FakeTransport. initTestCase
 * must run first: it creates a test PKI in a temporary directory and keeps the leaf certificate in
 * m_certificate, which signedEvent and both client tests sign with. If openssl is missing, the
 * whole class is skipped. Checks against XSD schemas and published samples come after
 * SKIP_WITHOUT_FISCAL_DATA, so the structural checks before them still run when fiscal data is
 * absent.
 */
#include "common/atomicfile.h"
#include "sefaz/evento.h"
#include "sefaz/webserviceclient.h"
#include "sefaz/xmlschema.h"
#include "sefaz/xmlsigner.h"
#include "support/faketransport.h"
#include "support/testpki.h"
#include "support/testutil.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <QXmlStreamReader>

#include <optional>

using namespace Qt::StringLiterals;
using sefaz::Environment;
using sefaz::EventoInput;
using sefaz::WsError;

namespace {

// Two 44-character access keys (the "short key" row cuts one to 43), so batches can mix events for
// different notes.
const QString KEY_A = u"35240305730928000145650010000001421071400478"_s;
const QString KEY_B = u"35180174283375000142550010000234761182919182"_s;

// Returns the slice from the first "<localName" to the end of its first closing tag after it. For
// "<b><x>1</x></b>" and "x", start is 3, the close tag is at 7, and the length is 7+4-3=8, giving
// "<x>1</x>".
QByteArray cutElement(const QByteArray &xml, const QByteArray &localName)
{
    const qsizetype start = xml.indexOf(QByteArray("<" + localName));
    const QByteArray close = QByteArray("</" + localName + ">");
    return xml.mid(start, xml.indexOf(close, start) + close.size() - start);
}

// Wraps a retEnvEvento payload in the SOAP 1.2 envelope and nfeRecepcaoEventoNFResult element that
// the event service answers with, so FakeTransport replies look like real ones.
QByteArray anAnswer(const QByteArray &retEnvEvento)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
           "xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body>"
           "<nfeRecepcaoEventoNFResult "
           "xmlns=\"http://www.portalfiscal.inf.br/nfe/wsdl/NFeRecepcaoEvento4\">"
           + retEnvEvento + "</nfeRecepcaoEventoNFResult></soap:Body></soap:Envelope>";
}

// Builds one event answer with tpEvento 210210 and nSeqEvento 1. nProt is added only when cStat is
// 135, so a registered event has a protocol and any other status, such as 573, has none.
QByteArray retEvento(int cStat, const QString &key, const QByteArray &motivo)
{
    return "<retEvento versao=\"1.00\"><infEvento><tpAmb>1</tpAmb><verAplic>AN_1.0</verAplic>"
           "<cOrgao>91</cOrgao><cStat>"
           + QByteArray::number(cStat) + "</cStat><xMotivo>" + motivo + "</xMotivo><chNFe>"
           + key.toLatin1()
           + "</chNFe><tpEvento>210210</tpEvento><xEvento>Ciencia da Operacao</xEvento>"
             "<nSeqEvento>1</nSeqEvento><dhRegEvento>2024-05-10T10:00:01-03:00</dhRegEvento>"
           + (cStat == 135 ? QByteArray("<nProt>891240000000001</nProt>") : QByteArray())
           + "</infEvento></retEvento>";
}

// Builds the batch-level answer with idLote 3, the lot the client test sends, in the nfe
// namespace, and appends the given retEvento elements after xMotivo.
QByteArray retEnvEvento(int cStat, const QByteArray &motivo, const QByteArray &events)
{
    return "<retEnvEvento xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"1.00\">"
           "<idLote>3</idLote><tpAmb>1</tpAmb><verAplic>AN_1.0</verAplic><cOrgao>91</cOrgao>"
           "<cStat>"
           + QByteArray::number(cStat) + "</cStat><xMotivo>" + motivo + "</xMotivo>" + events
           + "</retEnvEvento>";
}

} // namespace

class tst_Evento final : public QObject
{
    Q_OBJECT

private:
    // Holds the PKI files for the life of the test object.
    QTemporaryDir m_dir;
    // Optional because it is constructed only after the openssl check passes.
    std::optional<testsupport::TestPki> m_pki;
    // Leaf certificate carrying the same CNPJ the events use as author.
    companies::Certificate m_certificate;

    // Builds a production event and signs it enveloped, with the reference Id from eventoId. Any
    // failure in either step returns an empty array, so callers check isEmpty() instead of
    // unwrapping results.
    QByteArray signedEvent(const EventoInput &input)
    {
        const auto evento = sefaz::buildEvento(input, Environment::Production);
        if (!evento)
            return {};
        const auto signedEvento
            = sefaz::signEnveloped(*evento,
                                   sefaz::eventoId(input.tpEvento, input.chave, input.nSeqEvento),
                                   m_certificate);
        return signedEvento ? *signedEvento : QByteArray();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // QSKIP in initTestCase skips every test in the class, not just this function.
        if (!testsupport::TestPki::opensslAvailable())
            QSKIP("the openssl command is missing: the event tests are NOT run");
        m_pki.emplace(m_dir.path());
        QVERIFY_RESULT(m_pki->makeCa(u"ca"_s, u"AC Teste"_s));
        // The subject carries the CNPJ 93623057000128 that the events below use as author.
        QVERIFY_RESULT(m_pki->makeLeaf(u"empresa"_s, u"ca"_s, u"EMPRESA:93623057000128"_s, false));
        auto certificate = m_pki->certificate(u"empresa"_s);
        QVERIFY_RESULT(certificate);
        m_certificate = *certificate;
    }

    void dhEventoCarriesTheOffset_data()
    {
        QTest::addColumn<QDateTime>("moment");
        QTest::addColumn<QString>("expected");
        // -3 * 3600 seconds gives the -03:00 suffix; the Acre row uses -5 h and UTC must print
        // +00:00 rather than Z.
        QTest::newRow("Brasília") << QDateTime(QDate(2016, 5, 10),
                                               QTime(14, 30),
                                               Qt::OffsetFromUTC,
                                               -3 * 3600)
                                  << u"2016-05-10T14:30:00-03:00"_s;
        QTest::newRow("Acre") << QDateTime(QDate(2024, 1, 2),
                                           QTime(8, 5, 9),
                                           Qt::OffsetFromUTC,
                                           -5 * 3600)
                              << u"2024-01-02T08:05:09-05:00"_s;
        QTest::newRow("UTC") << QDateTime(QDate(2024, 1, 2), QTime(0, 0), Qt::UTC)
                             << u"2024-01-02T00:00:00+00:00"_s;
        // Brazil had daylight saving time until 2019: the offset is the moment's, not a constant.
        const QTimeZone saoPaulo("America/Sao_Paulo");
        // The row is added only when the system has a time zone database, because
        // America/Sao_Paulo cannot be resolved without it.
        if (saoPaulo.isValid())
            QTest::newRow("old daylight saving time")
                << QDateTime(QDate(2018, 1, 15), QTime(9, 0), saoPaulo)
                << u"2018-01-15T09:00:00-02:00"_s;
        else
            qWarning("no time zone database: the daylight saving row is NOT run");
    }
    void dhEventoCarriesTheOffset()
    {
        QFETCH(QDateTime, moment);
        QFETCH(QString, expected);
        QCOMPARE(sefaz::formatDhEvento(moment), expected);
    }

    void eventsValidateAgainstSchema_data()
    {
        QTest::addColumn<QString>("tpEvento");
        QTest::addColumn<QString>("party");
        QTest::addColumn<QString>("xJust");
        QTest::addColumn<QString>("expectedParty");
        // Punctuation is stripped from the CNPJ, and an 11-digit party becomes a CPF element
        // instead of CNPJ.
        QTest::newRow("Ciência") << u"210210"_s << u"93.623.057/0001-28"_s << QString()
                                 << u"<CNPJ>93623057000128</CNPJ>"_s;
        QTest::newRow("Ciência by a person")
            << u"210210"_s << u"12345678909"_s << QString() << u"<CPF>12345678909</CPF>"_s;
        QTest::newRow("Confirmação")
            << u"210200"_s << u"93623057000128"_s << QString() << u"<CNPJ>93623057000128</CNPJ>"_s;
        // The ampersand checks that xJust is escaped, since a raw & would make the batch
        // ill-formed and fail schema validation.
        QTest::newRow("Operação não Realizada")
            << u"210240"_s << u"93623057000128"_s << u"Mercadoria devolvida & recusada"_s
            << u"<CNPJ>93623057000128</CNPJ>"_s;
    }
    void eventsValidateAgainstSchema()
    {
        QFETCH(QString, tpEvento);
        QFETCH(QString, party);
        QFETCH(QString, xJust);
        QFETCH(QString, expectedParty);
        EventoInput input;
        input.chave = KEY_A;
        input.cnpj = party;
        input.tpEvento = tpEvento;
        input.xJust = xJust;
        // -10800 seconds is -3 h, which must appear as -03:00 in dhEvento.
        input.dhEvento = QDateTime(QDate(2024, 2, 1), QTime(14, 7, 5), Qt::OffsetFromUTC, -10800);
        const QByteArray signedEvento = signedEvent(input);
        QVERIFY(!signedEvento.isEmpty());
        QVERIFY(signedEvento.contains(expectedParty.toUtf8()));
        // The Id is "ID" + tpEvento + key + the sequence as two digits (default 1 gives "01").
        // Production output must carry cOrgao 91 and tpAmb 1.
        QVERIFY(signedEvento.contains(QByteArray("<infEvento Id=\"ID" + tpEvento.toLatin1()
                                                 + KEY_A.toLatin1()
                                                 + "01\"><cOrgao>91</cOrgao><tpAmb>1"
                                                   "</tpAmb>")));
        QVERIFY(signedEvento.contains("<dhEvento>2024-02-01T14:07:05-03:00</dhEvento>"));
        // The batch, not the single event, is what the schema validates.
        const auto batch = sefaz::buildEnvEvento(1, {signedEvento});
        QVERIFY_RESULT(batch);

        SKIP_WITHOUT_FISCAL_DATA();
        QVERIFY_RESULT(
            sefaz::validateXml(*batch,
                               testsupport::fiscalPath(
                                   u"schemas/nfe-evento-v1.00/envConfRecebto_v1.00.xsd"_s)));
    }

    // A full batch of 20 and the AN request form of the published library request.
    void fullBatchAndRequestShape()
    {
        QList<QByteArray> events;
        // Odd i uses KEY_A and even i uses KEY_B, and nSeqEvento is i/2+1. So i=0 gives KEY_B seq
        // 1, i=1 gives KEY_A seq 1, and i=19 gives KEY_A seq 10: each key/sequence pair occurs
        // once.
        for (int i = 0; i < sefaz::MAX_EVENTS_PER_BATCH; ++i) {
            EventoInput input;
            input.chave = i % 2 ? KEY_A : KEY_B;
            input.nSeqEvento = i / 2 + 1;
            input.cnpj = u"93623057000128"_s;
            events.append(signedEvent(input));
            QVERIFY(!events.last().isEmpty());
        }
        // A 15-digit idLote checks that the lot number is written whole.
        const auto batch = sefaz::buildEnvEvento(123456789012345, events);
        QVERIFY_RESULT(batch);
        QVERIFY(batch->startsWith("<envEvento xmlns=\"http://www.portalfiscal.inf.br/nfe\" "
                                  "versao=\"1.00\"><idLote>123456789012345</idLote><evento "));
        const sefaz::SoapCall call = sefaz::eventoCall(
            *batch,
            u"https://www.nfe.fazenda.gov.br/NFeRecepcaoEvento4/NFeRecepcaoEvento4.asmx"_s,
            u"AN"_s,
            91);
        QCOMPARE(call.action,
                 u"http://www.portalfiscal.inf.br/nfe/wsdl/NFeRecepcaoEvento4/nfeRecepcaoEventoNF"_s);
        // The national-environment form of the 4.00 service sends no nfeCabecMsg header.
        QVERIFY(!call.envelope.contains("Header"));

        SKIP_WITHOUT_FISCAL_DATA();
        QVERIFY_RESULT(
            sefaz::validateXml(*batch,
                               testsupport::fiscalPath(
                                   u"schemas/nfe-evento-v1.00/envConfRecebto_v1.00.xsd"_s)));
        // Below the SOAP Body our request has the elements of the published one.
        const auto sample = common::readFile(
            testsupport::fiscalDir()
            + u"/samples/nfe-evento/req-ciencia-210210-nfeDadosMsg-testcert.xml"_s);
        QVERIFY_RESULT(sample);
        // A one-event batch matches the single-event sample, and mid(2) drops the two outer
        // envelope levels before comparing element paths.
        const auto single = sefaz::buildEnvEvento(123, {events.first()});
        QVERIFY_RESULT(single);
        const QStringList ours
            = testsupport::xmlElementPath(
                  sefaz::eventoCall(*single, u"https://x/NFeRecepcaoEvento4/a.asmx"_s, u"AN"_s, 91)
                      .envelope)
                  .mid(2);
        QCOMPARE(ours, testsupport::xmlElementPath(*sample));
    }

    void otherServiceForms_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("authoriser");
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("header");
        // Each row pairs a service URL with the SOAPAction it needs and whether the nfeCabecMsg
        // header is present. The 4.00 state service uses nfeRecepcaoEvento without a header; the
        // older RecepcaoEvento service needs the header with cUF and versaoDados 1.00.
        QTest::newRow("state service of the 4.00 generation")
            << u"https://nfe.svrs.rs.gov.br/ws/recepcaoevento/NFeRecepcaoEvento4.asmx"_s
            << u"SVRS"_s
            << u"http://www.portalfiscal.inf.br/nfe/wsdl/NFeRecepcaoEvento4/nfeRecepcaoEvento"_s
            << false;
        QTest::newRow("older RecepcaoEvento service")
            << u"https://www.nfe.fazenda.gov.br/RecepcaoEvento/RecepcaoEvento.asmx"_s << u"AN"_s
            << u"http://www.portalfiscal.inf.br/nfe/wsdl/RecepcaoEvento/nfeRecepcaoEvento"_s
            << true;
    }
    void otherServiceForms()
    {
        QFETCH(QString, url);
        QFETCH(QString, authoriser);
        QFETCH(QString, action);
        QFETCH(bool, header);
        const sefaz::SoapCall call = sefaz::eventoCall("<envEvento/>", url, authoriser, 91);
        QCOMPARE(call.action, action);
        QCOMPARE(call.envelope.contains("<soap12:Header><nfeCabecMsg xmlns=\"http://www.portal"
                                        "fiscal.inf.br/nfe/wsdl/RecepcaoEvento\"><cUF>91</cUF>"
                                        "<versaoDados>1.00</versaoDados></nfeCabecMsg>"),
                 header);
    }

    void invalidEvents_data()
    {
        QTest::addColumn<QString>("chave");
        QTest::addColumn<QString>("cnpj");
        QTest::addColumn<QString>("tpEvento");
        QTest::addColumn<QString>("xJust");
        QTest::addColumn<int>("nSeq");
        QTest::addColumn<QString>("mentions");
        // Each row breaks a single rule on an otherwise valid input, and the error must contain
        // the quoted text.
        QTest::newRow("short key") << KEY_A.left(43) << u"93623057000128"_s << u"210210"_s
                                   << QString() << 1 << u"Chave de acesso inválida para o evento"_s;
        QTest::newRow("bad CNPJ") << KEY_A << u"9362305700012"_s << u"210210"_s << QString() << 1
                                  << u"Autor do evento: CNPJ/CPF inválido"_s;
        QTest::newRow("not a manifestation")
            << KEY_A << u"93623057000128"_s << u"110111"_s << QString() << 1
            << u"Tipo de evento não é de manifestação do destinatário: 110111"_s;
        // "curta" has 5 characters, under the 15-character minimum.
        QTest::newRow("Operação não Realizada without reason")
            << KEY_A << u"93623057000128"_s << u"210240"_s << u"curta"_s << 1
            << u"A justificativa da Operação não Realizada deve ter de 15 a 255 caracteres."_s;
        // 100 does not fit the two-digit sequence used in the Id.
        QTest::newRow("sequence of three digits")
            << KEY_A << u"93623057000128"_s << u"210210"_s << QString() << 100
            << u"Sequência do evento inválida: 100"_s;
    }
    void invalidEvents()
    {
        QFETCH(QString, chave);
        QFETCH(QString, cnpj);
        QFETCH(QString, tpEvento);
        QFETCH(QString, xJust);
        QFETCH(int, nSeq);
        QFETCH(QString, mentions);
        EventoInput input;
        input.chave = chave;
        input.cnpj = cnpj;
        input.tpEvento = tpEvento;
        input.xJust = xJust;
        input.nSeqEvento = nSeq;
        const auto evento = sefaz::buildEvento(input, Environment::Production);
        QVERIFY(!evento);
        // The error text is printed on failure so a changed message is visible.
        QVERIFY2(evento.error().contains(mentions), qPrintable(evento.error()));
    }

    void batchLimits()
    {
        // Both limits are checked on the count alone: the placeholder "<evento/>" contents are
        // never examined before the 21-item rejection.
        auto empty = sefaz::buildEnvEvento(1, {});
        QVERIFY(!empty);
        QCOMPARE(empty.error(), u"ERRO: Nenhum Evento adicionado ao Lote"_s);
        auto tooMany = sefaz::buildEnvEvento(1, QList<QByteArray>(21, "<evento/>"));
        QVERIFY(!tooMany);
        QCOMPARE(tooMany.error(),
                 u"ERRO: Conjunto de Eventos transmitidos (máximo de 20) "
                 "excedido. Quantidade atual: 21"_s);
    }

    void parsesStateAnswers()
    {
        SKIP_WITHOUT_FISCAL_DATA();
        const auto bytes = common::readFile(
            testsupport::fiscalDir() + u"/samples/nfe-evento/ret-135-cce-2017-sp.soap12.xml"_s);
        QVERIFY_RESULT(bytes);
        // Extracts retEnvEvento in the NFe namespace from a state service's SOAP 1.2 answer.
        const auto payload = sefaz::extractSoapPayload(*bytes, sefaz::NFE_NS, "retEnvEvento");
        QVERIFY_WS(payload);
        const auto answer = sefaz::parseRetEnvEvento(*payload);
        QVERIFY_WS(answer);
        // Batch status 128 and event status 135 are separate: the lot was processed and the single
        // event registered.
        QCOMPARE(answer->cStat, 128);
        QCOMPARE(answer->idLote, u"201705171838471"_s);
        QCOMPARE(answer->eventos.size(), 1);
        const sefaz::RetEvento &event = answer->eventos.first();
        QCOMPARE(event.cStat, 135);
        QVERIFY(event.registered());
        QCOMPARE(event.tpEvento, u"110110"_s);
        QCOMPARE(event.chNFe, u"35170449607777000156550010000022511003873504"_s);
        QCOMPARE(event.nProt, u"135170002269169"_s);
        QCOMPARE(event.cnpjDest, u"00423888000159"_s);
        QCOMPARE(event.dhRegEvento,
                 QDateTime::fromString(u"2017-05-17T11:45:33-03:00"_s, Qt::ISODate));
        // Each event's xml is kept with the namespace declared on its own root, so it stands alone
        // outside the batch.
        QVERIFY(event.xml.startsWith("<retEvento xmlns=\"http://www.portalfiscal.inf.br/nfe\""));
    }

    void malformedAnswers_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QString>("mentions");
        // Each malformed payload must fail with BadAnswer and a message naming the missing or
        // wrong part.
        QTest::newRow("batch without cStat")
            << QByteArray("<retEnvEvento xmlns=\"http://www.portalfiscal.inf.br/nfe\"><xMotivo>x"
                          "</xMotivo></retEnvEvento>")
            << u"cStat"_s;
        // The first event is valid, so the message must point at the second one, counted from 1.
        QTest::newRow("event without cStat")
            << retEnvEvento(128,
                            "Lote de evento processado",
                            retEvento(135, KEY_A, "ok")
                                + "<retEvento versao=\"1.00\"><infEvento><xMotivo>?</xMotivo>"
                                  "</infEvento></retEvento>")
            << u"evento 2"_s;
        QTest::newRow("other root") << QByteArray("<retConsSitNFe xmlns=\"http://www.portalfiscal"
                                                  ".inf.br/nfe\"/>")
                                    << u"retEnvEvento"_s;
    }
    void malformedAnswers()
    {
        QFETCH(QByteArray, payload);
        QFETCH(QString, mentions);
        const auto answer = sefaz::parseRetEnvEvento(payload);
        QVERIFY(!answer);
        QCOMPARE(answer.error().code, WsError::Code::BadAnswer);
        QVERIFY2(answer.error().message.contains(mentions), qPrintable(answer.error().message));
    }

    // The client writes, signs and sends the batch to the national environment, and reads each
    // event's own answer.
    void clientSendsSignedBatch()
    {
        // FakeTransport returns the queued reply and records each request for inspection.
        auto transport = std::make_shared<testsupport::FakeTransport>();
        sefaz::WebServiceClient client(sefaz::Family::NFe, transport);
        sefaz::ClientConfig config;
        config.certificate = m_certificate;
        config.caFile = u"/etc/ac.pem"_s;
        // Copies the loaded service table into a shared const instance, which the client and the
        // URL check below both use.
        config.services = std::make_shared<const sefaz::ServiceTable>(*sefaz::ServiceTable::load());
        QVERIFY_RESULT(sefaz::CarregarConfiguracaoNFe(client, config));

        // One reply holds a registered event for KEY_A and a 573 duplicate for KEY_B, matching the
        // two inputs in order.
        transport->reply(
            anAnswer(retEnvEvento(128,
                                  "Lote de evento processado",
                                  retEvento(135, KEY_A, "Evento registrado e vinculado a NF-e")
                                      + retEvento(573, KEY_B, "Rejeicao: Duplicidade de evento"))));
        // tpEvento and nSeqEvento keep their defaults, which the signature check below expects to
        // be 210210 and 1.
        QList<EventoInput> inputs(2);
        inputs[0].chave = KEY_A;
        inputs[0].cnpj = u"93623057000128"_s;
        inputs[1].chave = KEY_B;
        inputs[1].cnpj = u"93623057000128"_s;
        // Lot 3 matches the idLote in the prepared answer.
        const auto answer = client.enviarEventos(3, inputs);
        QVERIFY_WS(answer);
        QCOMPARE(answer->eventos.size(), 2);
        QCOMPARE(answer->eventos.at(0).nProt, u"891240000000001"_s);
        QVERIFY(!answer->eventos.at(1).registered());
        // The signed events are returned alongside the answer, one per input.
        QCOMPARE(answer->signedEventos.size(), 2);

        const sefaz::HttpRequest &request = transport->requests.first();
        // The URL must come from the service table entry for AN, production, RecepcaoEvento 1.00.
        QCOMPARE(request.url,
                 *config.services->url(sefaz::Family::NFe,
                                       u"AN"_s,
                                       Environment::Production,
                                       u"RecepcaoEvento"_s,
                                       u"1.00"_s));
        QVERIFY(request.contentType.endsWith(
            "action=\"http://www.portalfiscal.inf.br/nfe/wsdl/NFeRecepcaoEvento4/"
            "nfeRecepcaoEventoNF\""));
        // What the server receives verifies with the branch's certificate, event by event.
        const QByteArray batch = cutElement(request.body, "envEvento");
        // Each event's signature is verified inside the extracted envEvento, by its own Id,
        // against the leaf certificate's PEM.
        for (const QString &key : {KEY_A, KEY_B})
            QVERIFY_RESULT(sefaz::verifyEnveloped(batch,
                                                  sefaz::eventoId(u"210210"_s, key, 1),
                                                  m_certificate.certPem));
        // dhEvento carries the offset of the moment it was written.
        const QString dh = QRegularExpression(u"<dhEvento>([^<]+)</dhEvento>"_s)
                               .match(QString::fromUtf8(batch))
                               .captured(1);
        const QDateTime written = QDateTime::fromString(dh, Qt::ISODate);
        QVERIFY(written.isValid());
        // The offset must be the local zone's offset at that moment, so daylight saving or zone
        // changes are reflected.
        QCOMPARE(written.offsetFromUtc(), written.toLocalTime().offsetFromUtc());
        // Allows 600 seconds between writing and checking, so a slow run still passes.
        QVERIFY(qAbs(written.secsTo(QDateTime::currentDateTime())) < 600);

        SKIP_WITHOUT_FISCAL_DATA();
        QVERIFY_RESULT(
            sefaz::validateXml(batch,
                               testsupport::fiscalPath(
                                   u"schemas/nfe-evento-v1.00/envConfRecebto_v1.00.xsd"_s)));
    }

    void refusedBatchKeepsTheAnswer()
    {
        auto transport = std::make_shared<testsupport::FakeTransport>();
        sefaz::WebServiceClient client(sefaz::Family::NFe, transport);
        sefaz::ClientConfig config;
        config.certificate = m_certificate;
        config.caFile = u"/etc/ac.pem"_s;
        config.services = std::make_shared<const sefaz::ServiceTable>(*sefaz::ServiceTable::load());
        QVERIFY_RESULT(sefaz::CarregarConfiguracaoNFe(client, config));
        // A batch-level 656 with no retEvento elements is a rejection of the whole lot.
        transport->reply(anAnswer(retEnvEvento(656, "Rejeicao: Consumo Indevido", QByteArray())));
        QList<EventoInput> inputs(1);
        inputs[0].chave = KEY_A;
        inputs[0].cnpj = u"93623057000128"_s;
        const auto answer = client.enviarEventos(1, inputs);
        QVERIFY(!answer);
        // The rejection is returned as an error carrying the server's cStat and xMotivo.
        QCOMPARE(answer.error().code, WsError::Code::Rejected);
        QCOMPARE(answer.error().cStat, 656);
        QCOMPARE(answer.error().message, u"Rejeicao: Consumo Indevido"_s);
        // The parsed answer is kept on the client even though the call failed.
        QVERIFY(client.lastEventAnswer().has_value());

        // An empty input list fails before anything is sent, which is why only one request is
        // recorded.
        const auto none = client.enviarEventos(2, {});
        QVERIFY(!none);
        QCOMPARE(none.error().message, u"ERRO: Nenhum Evento adicionado ao Lote"_s);
        QCOMPARE(transport->requests.size(), 1);
    }
};

// Runs the suite without a GUI application; the moc include is needed because the Q_OBJECT class
// is declared in this .cpp file.
QTEST_GUILESS_MAIN(tst_Evento)
#include "tst_evento.moc"
