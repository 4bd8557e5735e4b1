/*
 * Runs a fake fiscal authority over HTTPS with mutual TLS and checks its answers end to end,
 * sending SOAP 1.2 bodies through QNetworkAccessManager. Helpers in the anonymous namespace build
 * request envelopes and NF-e fixtures. Answer reads reply bodies with regular expressions, not an
 * XML parser. The server, its PKI, its clock and its request log are created once in initTestCase
 * and shared by every slot. Each slot installs its own scenario, but clock moves and log entries
 * carry over, so later slots read the authority's current time instead of assuming START.
 */
#include "companies/certificate.h"
#include "fakesefaz.h"
#include "fiscalkeys.h"
#include "sefaz/distribution.h"
#include "support/testutil.h"
#include "xmldsig.h"
#include "xmlutil.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSslKey>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace fakesefaz;

namespace {

// BRANCH is the CNPJ the main client certificate is issued for, and most requests ask on its
// behalf. OTHER comes from makeCnpj with an eight-digit root and branch 1, so its check digits are
// computed rather than typed.
const QString BRANCH = u"12345678000195"_s;
const QString OTHER = makeCnpj(u"87654321"_s, 1);
// initTestCase installs this instant as the authority's clock, and fixture NF-es are issued three
// days before it.
const QDateTime START(QDate(2024, 6, 3), QTime(13, 0), Qt::UTC);

// Holds the raw result of one post. http is 0 when no HTTP response arrived, as with a refused TLS
// handshake. In that case error carries the Qt failure and body is usually empty.
struct Answer
{
    int http = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;

    QString tag(const QString &name) const
    {
        // Takes only the first match, and only for an element with no attributes and no children;
        // returns an empty string when absent. For example, "<cStat>138</cStat>" gives "138".
        const QRegularExpression re(u"<"_s + name + u">([^<]*)</"_s + name + u'>');
        return re.match(QString::fromUtf8(body)).captured(1);
    }
    // A missing cStat gives 0, because toInt of an empty string returns 0.
    int cStat() const { return tag(u"cStat"_s).toInt(); }
    bool has(const QString &name) const
    {
        // Looks only for the bare opening tag, so an element written with attributes would not be
        // found.
        return body.contains(QByteArray("<" + name.toLatin1() + ">"));
    }
    // (NSU, schema, decompressed XML) of every docZip, in order.
    QList<std::tuple<qint64, QString, QByteArray>> docs() const
    {
        QList<std::tuple<qint64, QString, QByteArray>> result;
        // The NSU must be exactly 15 digits and the attributes must come in this order. The base64
        // payload cannot contain '<', so the match stops at the closing tag.
        static const QRegularExpression re(
            u"<docZip NSU=\"(\\d{15})\" schema=\"([^\"]+)\">([^<]+)</docZip>"_s);
        auto it = re.globalMatch(QString::fromUtf8(body));
        while (it.hasNext()) {
            const auto m = it.next();
            const auto xml = sefaz::unpackDocZip(m.captured(3).toLatin1());
            // A payload that fails to unpack is replaced by the marker "BAD-GZIP" instead of
            // aborting, so a test can tell which NSU was damaged.
            result.append({m.captured(1).toLongLong(), m.captured(2), xml.value_or("BAD-GZIP")});
        }
        return result;
    }
};

// The XML declaration comes first and is exactly 38 bytes long. The entity-declaration row of
// requestsAreValidated relies on that length to cut it off.
QByteArray envelope(const QByteArray &body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><soap12:Envelope "
           "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
           "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
           "xmlns:soap12=\"http://www.w3.org/2003/05/soap-envelope\"><soap12:Body>"
           + body + "</soap12:Body></soap12:Envelope>";
}

QByteArray distRequest(const QString &cnpj, const QByteArray &choice)
{
    // Always asks as tpAmb 1 and cUFAutor 35 in layout version 1.01. `choice` is inserted after
    // the CNPJ unchecked, so tests can pass both choices or an extra element to provoke a
    // rejection.
    return envelope("<nfeDistDFeInteresse xmlns=\"http://www.portalfiscal.inf.br/nfe/wsdl/"
                    "NFeDistribuicaoDFe\"><nfeDadosMsg><distDFeInt xmlns=\"http://www.portalfiscal."
                    "inf.br/nfe\" versao=\"1.01\"><tpAmb>1</tpAmb><cUFAutor>35</cUFAutor><CNPJ>"
                    + cnpj.toLatin1() + "</CNPJ>" + choice
                    + "</distDFeInt></nfeDadosMsg></nfeDistDFeInteresse>");
}

QByteArray distNsu(qint64 ultNsu)
{
    // Zero-pads to 15 digits, so 42 becomes "000000000000042". The "short NSU" row writes its own
    // element to avoid this.
    return "<distNSU><ultNSU>" + QString::number(ultNsu).rightJustified(15, u'0').toLatin1()
           + "</ultNSU></distNSU>";
}

QByteArray consChave(const QString &key)
{
    return "<consChNFe><chNFe>" + key.toLatin1() + "</chNFe></consChNFe>";
}

// The key comes from makeAccessKey with the issuer, the issue date and a fixed cNF, so calls with
// different `number` values give different keys. Authorization is 120 s after issue, and the total
// is 150000 cents.
NFeData nfeFor(const QString &issuer, const QString &dest, int number)
{
    NFeData nfe;
    nfe.issued = START.addDays(-3);
    nfe.key = makeAccessKey(
        {.cUF = 35, .issued = nfe.issued.date(), .cnpj = issuer, .number = number, .cNF = 12345678});
    nfe.emitter = Party{.cnpj = issuer, .name = u"FORNECEDOR & CIA"_s, .ie = u"123456789012"_s};
    nfe.dest = Party{.cnpj = dest, .name = u"DESTINATÁRIO LTDA"_s, .ie = u"987654321098"_s};
    nfe.totalCents = 150000;
    nfe.nProt = u"135240000000001"_s;
    nfe.authorized = nfe.issued.addSecs(120);
    return nfe;
}

// Copies the parties' CNPJs into the record so the authority can match issuer and destination
// without parsing the data. byKeyAnswers passes 101 and 110 for its cancelled and denied rows.
NFeRecord recordFor(const NFeData &nfe, int situation = 100)
{
    NFeRecord record;
    record.key = nfe.key;
    record.data = nfe;
    record.situation = situation;
    record.issuerCnpj = nfe.emitter.cnpj;
    record.destCnpj = nfe.dest.cnpj;
    return record;
}

// An envEvento with one Ciência event for `key`, signed by `signer`.
QByteArray cienciaBatch(const QString &key,
                        const BranchCertificate &signer,
                        const QDateTime &when,
                        bool tamper = false)
{
    NFeEventData event;
    event.key = key;
    event.authorCnpj = signer.cnpj;
    event.when = when;
    // Signs the infEvento element with the signer's key and certificate. A signing failure returns
    // an empty array, which callers check with isEmpty.
    auto signedEvento = signElement(buildEvento(event), "infEvento", signer.keyPem, signer.certPem);
    if (!signedEvento)
        return {};
    QByteArray evento = *signedEvento;
    // The text is changed after signing, so the signed content no longer matches its digest. The
    // "tampered" row expects batch status 297 for this.
    if (tamper)
        evento.replace("Ciencia da Operacao", "Ciencia da operacao");
    return envelope(
        "<nfeDadosMsg xmlns=\"http://www.portalfiscal.inf.br/nfe/wsdl/NFeRecepcaoEvento4\">"
        "<envEvento xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"1.00\">"
        "<idLote>1</idLote>"
        + evento + "</envEvento></nfeDadosMsg>");
}

} // namespace

// The fixture keeps one server and two issued certificates for the whole run. Slots change the
// server only through its authority: scenario, clock and schema directory.
class tst_FakeSefaz final : public QObject
{
    Q_OBJECT

private:
    // Holds the PKI files, the stranger CA and the exported procEvento file. QTemporaryDir removes
    // it with the fixture by default.
    QTemporaryDir m_dir;
    std::unique_ptr<FakeSefaz> m_fake;
    BranchCertificate m_branch;
    BranchCertificate m_other;

    // A new manager is used per call, and it trusts only the given CA, or the fake PKI's CA when
    // caPem is empty. A client certificate with an RSA key is offered only when cert is non-null.
    // The call blocks in the spy's event loop for up to 20 s. After a timeout, whatever status,
    // error and body the reply holds are returned.
    Answer post(const QString &path,
                const QByteArray &body,
                const BranchCertificate *cert,
                const QByteArray &caPem = {})
    {
        QNetworkAccessManager nam;
        QNetworkRequest request(QUrl(m_fake->url(path)));
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setCaCertificates(
            QSslCertificate::fromData(caPem.isEmpty() ? m_fake->pki().caCertPem() : caPem));
        if (cert) {
            tls.setLocalCertificate(QSslCertificate(cert->certPem));
            tls.setPrivateKey(QSslKey(cert->keyPem, QSsl::Rsa));
        }
        request.setSslConfiguration(tls);
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          u"application/soap+xml; charset=utf-8"_s);
        QNetworkReply *reply = nam.post(request, body);
        QSignalSpy finished(reply, &QNetworkReply::finished);
        // The reply may already be finished before the spy connects, and waiting then would only
        // run into the timeout.
        if (!reply->isFinished())
            finished.wait(20000);
        Answer answer;
        answer.http = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        answer.error = reply->error();
        answer.body = reply->readAll();
        reply->deleteLater();
        return answer;
    }

    // Always presents m_branch's certificate, even when `cnpj` names another company. That
    // mismatch is how the 593 refusal for OTHER is produced.
    Answer dist(const QByteArray &choice, const QString &cnpj = BRANCH)
    {
        return post(u"/NFeDistribuicaoDFe/NFeDistribuicaoDFe.asmx"_s,
                    distRequest(cnpj, choice),
                    &m_branch);
    }

private Q_SLOTS:
    // Starts the fake with its PKI under the temporary directory and pins the authority clock to
    // START. It then issues both branch certificates from the fake's CA once for all slots. Any
    // failure here aborts the whole run.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        auto fake = FakeSefaz::start(m_dir.filePath(u"pki"_s));
        QVERIFY_RESULT(fake);
        m_fake = std::move(*fake);
        m_fake->authority().setClock([] { return START; });
        auto branch = m_fake->branchCertificate(BRANCH);
        QVERIFY_RESULT(branch);
        m_branch = *branch;
        auto other = m_fake->branchCertificate(OTHER);
        QVERIFY_RESULT(other);
        m_other = *other;
    }

    void keysAndCheckDigits_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("valid");
        // Keys and CNPJs of real documents (fiscal samples) as known answers.
        QTest::newRow("NF-e 3.10 key") << u"35180174283375000142550010000234761182919182"_s << true;
        QTest::newRow("NF-e key, last digit off")
            << u"35180174283375000142550010000234761182919183"_s << false;
        QTest::newRow("CT-e key") << u"24210231626841000132570010000007811746401259"_s << true;
        QTest::newRow("CNPJ") << u"74283375000142"_s << true;
        QTest::newRow("CNPJ, wrong digit") << u"74283375000143"_s << false;
        QTest::newRow("CNPJ with rest below 2") << makeCnpj(u"99999999"_s) << true;
    }
    void keysAndCheckDigits()
    {
        QFETCH(QString, value);
        QFETCH(bool, valid);
        // 44-character values are checked as access keys and everything else as a CNPJ.
        QCOMPARE(value.size() == 44 ? isValidAccessKey(value) : isValidCnpj(value), valid);
    }

    void generatedScenarioIsValidAndDeterministic()
    {
        Scenario a;
        // Two generations with the same options and seed must produce byte-identical documents;
        // the last NF-e of each is compared. With count 20000 the CT-e list is asserted to hold
        // exactly 2000.
        a.generate({.cnpj = BRANCH, .count = 20000, .seed = 7, .startDate = QDate(2024, 5, 1)});
        Scenario b;
        b.generate({.cnpj = BRANCH, .count = 20000, .seed = 7, .startDate = QDate(2024, 5, 1)});
        const BranchScenario &branch = a.branches.value(BRANCH);
        QCOMPARE(branch.nfe.size(), 20000);
        QCOMPARE(branch.cte.size(), 2000);
        QCOMPARE(b.branches.value(BRANCH).nfe.last().xml, branch.nfe.last().xml);
        QSet<QString> kinds;
        for (const DistDocument &doc : branch.nfe) {
            kinds << doc.schema;
            QVERIFY2(isValidAccessKey(doc.key), qPrintable(doc.key));
        }
        // Every CT-e key must validate and read "57" at offset 20.
        for (const DistDocument &doc : branch.cte)
            QVERIFY2(isValidAccessKey(doc.key) && doc.key.mid(20, 2) == u"57"_s,
                     qPrintable(doc.key));
        // Each record's key must carry its issuer's CNPJ in the 14 characters from offset 6.
        for (const NFeRecord &record : std::as_const(a.nfes))
            QVERIFY2(isValidCnpj(record.issuerCnpj) && record.key.mid(6, 14) == record.issuerCnpj,
                     qPrintable(record.key));
        // The NF-e list uses exactly these four schemas, so none of the CT-e schemas may leak into
        // it.
        QCOMPARE(kinds,
                 (QSet<QString>{u"resNFe_v1.01.xsd"_s,
                                u"resEvento_v1.01.xsd"_s,
                                u"procNFe_v4.00.xsd"_s,
                                u"procEventoNFe_v1.00.xsd"_s}));
        // Every role the branch can play appears: recipient, issuer and carrier only.
        int issuedByBranch = 0, carrierOnly = 0, quotedCorrections = 0;
        // The issuer is read from the key. "Carrier only" means the branch appears under
        // transporta but not under dest. Corrections are counted when their xCorrecao text holds
        // both a double quote and a ç.
        for (const DistDocument &doc : branch.nfe) {
            if (doc.schema.startsWith(u"procNFe"_s)) {
                issuedByBranch += doc.key.mid(6, 14) == BRANCH;
                carrierOnly += doc.xml.contains(QByteArray("<transporta><CNPJ>" + BRANCH.toLatin1()))
                               && !doc.xml.contains(QByteArray("<dest><CNPJ>" + BRANCH.toLatin1()));
            }
            quotedCorrections += doc.xml.contains("<xCorrecao>") && doc.xml.contains("\"")
                                 && doc.xml.contains("ç");
        }
        QVERIFY(issuedByBranch > 0);
        QVERIFY(carrierOnly > 0);
        QVERIFY(quotedCorrections > 0);
    }

    void generatedDocumentsValidateAgainstOfficialSchemas()
    {
        // Skips when the fiscal sample data with the schema files is not available.
        SKIP_WITHOUT_FISCAL_DATA();
        const QString schemas = testsupport::fiscalDir() + u"/schemas/"_s;
        const QHash<QString, QString> xsd = {
            {u"resNFe_v1.01.xsd"_s, u"nfe-distdfe-v1.01/resNFe_v1.01.xsd"_s},
            {u"resEvento_v1.01.xsd"_s, u"nfe-distdfe-v1.01/resEvento_v1.01.xsd"_s},
            {u"procNFe_v4.00.xsd"_s, u"nfe-v4.00/procNFe_v4.00.xsd"_s},
            {u"procEventoNFe_v1.00.xsd"_s, u"nfe-evento-v1.00/procEventoNFe_v1.00.xsd"_s},
            {u"procCTe_v3.00.xsd"_s, u"cte-v3.00/procCTe_v3.00.xsd"_s},
            {u"procEventoCTe_v3.00.xsd"_s, u"cte-v3.00/procEventoCTe_v3.00.xsd"_s},
        };
        Scenario scenario;
        scenario.generate({.cnpj = BRANCH, .count = 400, .cteCount = 60, .seed = 3});
        const BranchScenario branch = scenario.branches.value(BRANCH);
        QHash<QString, int> checked;
        // Every document of both lists must have a mapped schema and validate against it. Because
        // checked.size() must equal xsd.size(), this seed and these counts must produce each of
        // the six schemas at least once.
        for (const auto *docs : {&branch.nfe, &branch.cte}) {
            for (const DistDocument &doc : *docs) {
                QVERIFY2(xsd.contains(doc.schema), qPrintable(doc.schema));
                auto valid = validateAgainstSchema(doc.xml, schemas + xsd.value(doc.schema));
                QVERIFY2(valid,
                         qPrintable(doc.schema + u" NSU "_s + QString::number(doc.nsu) + u": "_s
                                    + valid.error()));
                ++checked[doc.schema];
            }
        }
        QCOMPARE(checked.size(), xsd.size());
        // The specific event schemas hold too (CC-e text, cancellation protocol).
        for (const DistDocument &doc : branch.nfe) {
            // Documents with tpEvento 110110 are also checked against the CC-e schema. Those with
            // 110111 are checked against the cancellation schema only in procEvento form, because
            // summaries of the same event use another schema.
            const QString specific = doc.xml.contains("<tpEvento>110110</tpEvento>")
                                         ? u"procCCeNFe_v1.00.xsd"_s
                                     : doc.xml.contains("<tpEvento>110111</tpEvento>")
                                             && doc.schema.startsWith(u"procEvento"_s)
                                         ? u"procEventoCancNFe_v1.00.xsd"_s
                                         : QString();
            if (!specific.isEmpty())
                QVERIFY_RESULT(
                    validateAgainstSchema(doc.xml, schemas + u"nfe-evento-v1.00/"_s + specific));
        }
        // And the answer that carries them.
        Scenario served;
        served.generate({.cnpj = BRANCH, .count = 60, .seed = 3});
        // Replacing the scenario changes what the running server answers. The first page from NSU
        // 0 is then cut out and validated on its own.
        m_fake->authority().setScenario(served);
        const Answer answer = dist(distNsu(0));
        const QByteArray body = answer.body;
        const qsizetype from = body.indexOf("<retDistDFeInt");
        // 16 is the length of "</retDistDFeInt>", so the slice ends right after the closing tag.
        const qsizetype to = body.indexOf("</retDistDFeInt>") + 16;
        QVERIFY_RESULT(
            validateAgainstSchema(body.mid(from, to - from),
                                  schemas + u"nfe-distdfe-v1.01/retDistDFeInt_v1.01.xsd"_s));
    }

    void distributionPagesAndOneHourRule()
    {
        Scenario scenario;
        // A gap of 3 NSUs every 7 documents leaves holes, so the highest NSU exceeds 123.
        scenario.generate({.cnpj = BRANCH, .count = 123, .seed = 11, .gapEvery = 7, .gapSize = 3});
        // The keys of the nfe list are the NSUs in order. Their last one is what maxNSU must
        // report.
        const QList<qint64> all = scenario.branches.value(BRANCH).nfe.keys();
        m_fake->authority().setScenario(scenario);
        const qint64 max = all.last();
        QVERIFY(max > 123); // the gaps are there

        QList<qint64> received;
        qint64 ult = 0;
        // Three pages of at most 50 must together return all 123 documents, for example 50, 50 and
        // 23. Each page must start above the requested NSU, so the gaps are skipped, not served.
        for (int page = 0; page < 3; ++page) {
            const Answer answer = dist(distNsu(ult));
            QCOMPARE(answer.cStat(), 138);
            const auto docs = answer.docs();
            QVERIFY(!docs.isEmpty() && docs.size() <= 50);
            QVERIFY(std::get<0>(docs.first()) > ult);
            QCOMPARE(answer.tag(u"ultNSU"_s).toLongLong(), std::get<0>(docs.last()));
            QCOMPARE(answer.tag(u"maxNSU"_s).toLongLong(), max);
            for (const auto &[nsu, schema, xml] : docs) {
                QVERIFY(xml.startsWith('<') && !xml.contains("BAD-GZIP"));
                received << nsu;
            }
            // The answer's ultNSU, not the requested one, feeds the next request. This is how
            // paging crosses the gaps.
            ult = answer.tag(u"ultNSU"_s).toLongLong();
        }
        QCOMPARE(received, all);
        QCOMPARE(ult, max);

        const QString motive656
            = u"Rejeicao: Consumo Indevido. Deve ser aguardado 1 hora para "
              "efetuar nova solicitacao caso nao existam mais documentos a serem "
              "pesquisados. Tente apos 1 hora"_s;
        // Reaching maxNSU starts the hour; asking again inside it is refused and restarts it.
        Answer refused = dist(distNsu(ult));
        QCOMPARE(refused.cStat(), 656);
        QCOMPARE(refused.tag(u"xMotivo"_s), motive656);
        QCOMPARE(refused.tag(u"ultNSU"_s).toLongLong(), max);
        // The refusal restarted the hour, so 3599 s later is still early. That second refusal
        // restarts it again, and 3601 s after it the hour has passed: the answer is 137 with
        // ultNSU still at max.
        m_fake->authority().advanceClock(3599);
        QCOMPARE(dist(distNsu(ult)).cStat(), 656);
        m_fake->authority().advanceClock(3601);
        const Answer nothing = dist(distNsu(ult));
        QCOMPARE(nothing.cStat(), 137);
        QCOMPARE(nothing.tag(u"ultNSU"_s).toLongLong(), max);
        QVERIFY(nothing.docs().isEmpty());
        // 137 starts the hour as well.
        QCOMPARE(dist(distNsu(ult)).cStat(), 656);
        m_fake->authority().advanceClock(3601);
        QCOMPARE(dist(distNsu(ult)).cStat(), 137);
        // Asking for another company's documents is refused whatever the hour.
        QCOMPARE(dist(distNsu(0), OTHER).cStat(), 593);

        // log.first() is the earliest entry of the whole run, which may come from an earlier slot.
        // Any request made with distNsu(0) logs 15 zeros.
        const auto log = m_fake->authority().log().entries(u"NFeDistribuicaoDFe"_s);
        QCOMPARE(log.first().value(u"request"_s).toObject().value(u"ultNSU"_s).toString(),
                 u"000000000000000"_s);
        // Offsets count back over this slot's nine requests. Position -9 is the first page of 50,
        // -6 is the first 656 and -4 is the 137 answer, which carries no refusal.
        QCOMPARE(log.at(log.size() - 9).value(u"items"_s).toInt(), 50);
        // The log tells a refusal for asking early from an answer.
        QCOMPARE(log.at(log.size() - 6).value(u"refusal"_s).toString(), u"early"_s);
        QVERIFY(!log.at(log.size() - 4).contains(u"refusal"_s));
        QCOMPARE(log.last().value(u"cStat"_s).toInt(), 593);
    }

    void byKeyAnswers_data()
    {
        // `which` indexes the eight keys built in byKeyAnswers, so each row tests one fixture.
        QTest::addColumn<int>("which");
        QTest::addColumn<int>("cStat");
        QTest::addColumn<QString>("schema");
        QTest::addColumn<QString>("motive");
        QTest::newRow("manifested") << 0 << 138 << u"procNFe_v4.00.xsd"_s << QString();
        QTest::newRow("not manifested: summary") << 1 << 138 << u"resNFe_v1.01.xsd"_s << QString();
        QTest::newRow("cancelled")
            << 2 << 653 << QString()
            << u"Rejeicao: NF-e Cancelada, arquivo indisponivel para download"_s;
        QTest::newRow("denied") << 3 << 654 << QString()
                                << u"Rejeicao: NF-e Denegada, arquivo indisponivel para download"_s;
        QTest::newRow("someone else's")
            << 4 << 640 << QString()
            << u"Rejeicao: CNPJ/CPF do interessado nao possui permissao para consultar esta NF-e"_s;
        QTest::newRow("out of the window") << 5 << 632 << QString() << QString();
        QTest::newRow("unknown") << 6 << 137 << QString() << u"Nenhum documento localizado"_s;
        QTest::newRow("issued by the branch") << 7 << 138 << u"procNFe_v4.00.xsd"_s << QString();
    }
    void byKeyAnswers()
    {
        QFETCH(int, which);
        QFETCH(int, cStat);
        QFETCH(QString, schema);
        QFETCH(QString, motive);
        const QString supplier = makeCnpj(u"11222333"_s);
        Scenario scenario;
        QStringList keys;
        // Index 4 goes to OTHER and index 7 is issued by the branch; the rest go from the supplier
        // to the branch. Index 2 is situation 101, index 3 is 110 and index 5 is out of window.
        // Index 6 is never added to the scenario, so its key is unknown. Numbers 100+i keep the
        // keys distinct.
        for (int i = 0; i < 8; ++i) {
            const NFeData nfe = i == 4   ? nfeFor(supplier, OTHER, 100 + i)
                                : i == 7 ? nfeFor(BRANCH, supplier, 100 + i)
                                         : nfeFor(supplier, BRANCH, 100 + i);
            NFeRecord record = recordFor(nfe, i == 2 ? 101 : i == 3 ? 110 : 100);
            record.outOfWindow = i == 5;
            if (i != 6)
                scenario.nfes.insert(nfe.key, record);
            keys << nfe.key;
        }
        // Only key 0 is manifested, so it gets the full document while key 1 gets a summary. Key 7
        // is still served in full because the branch issued it.
        scenario.branch(BRANCH).manifested.insert(keys.at(0));
        m_fake->authority().setScenario(scenario);

        const Answer answer = dist(consChave(keys.at(which)));
        QCOMPARE(answer.cStat(), cStat);
        if (!motive.isEmpty())
            QCOMPARE(answer.tag(u"xMotivo"_s), motive);
        // Like the national environment, answers by key carry no ultNSU / maxNSU.
        QVERIFY(!answer.has(u"ultNSU"_s) && !answer.has(u"maxNSU"_s));
        const auto docs = answer.docs();
        // Rows without a schema expect no document. Otherwise the single document must be that
        // schema and contain the queried key.
        QCOMPARE(docs.size(), schema.isEmpty() ? 0 : 1);
        if (!schema.isEmpty()) {
            QCOMPARE(std::get<1>(docs.first()), schema);
            QVERIFY(std::get<2>(docs.first()).contains(keys.at(which).toLatin1()));
        }
    }

    void mutualTls_data()
    {
        QTest::addColumn<int>("client"); // 0 none, 1 other CA, 2 expired, 3 good
        QTest::newRow("no certificate") << 0;
        QTest::newRow("certificate of another CA") << 1;
        QTest::newRow("expired certificate") << 2;
        QTest::newRow("branch certificate") << 3;
    }
    void mutualTls()
    {
        QFETCH(int, client);
        // With an empty scenario, an accepted client gets 137 and nothing else varies between
        // rows.
        m_fake->authority().setScenario({});
        std::optional<BranchCertificate> cert;
        if (client == 1) {
            // A separate PKI under its own directory issues a certificate for the right CNPJ but
            // from a CA the server does not trust.
            auto stranger = TestPki::open(m_dir.filePath(u"stranger"_s));
            QVERIFY_RESULT(stranger);
            auto issued = stranger->issueBranchCertificate(BRANCH);
            QVERIFY_RESULT(issued);
            cert = *issued;
        } else if (client == 2) {
            auto expired = m_fake->pki().issueExpiredBranchCertificate(BRANCH);
            QVERIFY_RESULT(expired);
            cert = *expired;
        } else if (client == 3) {
            cert = m_branch;
        }
        // Comparing log counts before and after the post shows whether the server read a request
        // at all, or refused at the handshake.
        const qsizetype before = m_fake->authority().log().entries(u"NFeDistribuicaoDFe"_s).size();
        const qsizetype refusedBefore = m_fake->authority().log().entries(u"TLS"_s).size();
        const Answer answer = post(u"/NFeDistribuicaoDFe/NFeDistribuicaoDFe.asmx"_s,
                                   distRequest(BRANCH, distNsu(0)),
                                   cert ? &*cert : nullptr);
        const qsizetype after = m_fake->authority().log().entries(u"NFeDistribuicaoDFe"_s).size();
        if (client == 3) {
            QCOMPARE(answer.http, 200);
            QCOMPARE(answer.cStat(), 137);
            QCOMPARE(after, before + 1);
        } else {
            QVERIFY2(answer.error != QNetworkReply::NoError && answer.http == 0,
                     qPrintable(QString::number(answer.http)));
            QCOMPARE(after, before); // refused before any request was read
            // This very handshake is recorded as refused (earlier rows left entries of their own).
            QTRY_VERIFY(m_fake->authority().log().entries(u"TLS"_s).size() > refusedBefore);
        }
    }

    void pkcs12FilesOpenInBothForms()
    {
        // Both PKCS#12 forms must open with the issued password, fail with a wrong one, and differ
        // in their file suffix.
        for (const bool legacy : {false, true}) {
            auto issued = m_fake->pki().issueBranchCertificate(OTHER, {.legacyPkcs12 = legacy});
            QVERIFY_RESULT(issued);
            QFile file(issued->pfxPath);
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray pfx = file.readAll();
            auto loaded = companies::loadPkcs12(pfx, issued->password);
            QVERIFY_RESULT(loaded);
            // The subject must name the company as "EMPRESA <cnpj> LTDA:<cnpj>", and
            // cnpjFromSubject must recover the CNPJ from it.
            QCOMPARE(companies::NomeCertificado(loaded->subject),
                     u"EMPRESA "_s + OTHER + u" LTDA:"_s + OTHER);
            QCOMPARE(cnpjFromSubject(loaded->subject), OTHER);
            QVERIFY(!companies::loadPkcs12(pfx, u"wrong"_s));
            QVERIFY(issued->pfxPath.endsWith(legacy ? u"-legacy.pfx"_s : u".pfx"_s));
        }
    }

    void manifestationChecksSignatures_data()
    {
        QTest::addColumn<int>("variant"); // 0 good, 1 tampered, 2 signed by another company
        QTest::addColumn<int>("loteStat");
        QTest::addColumn<int>("eventStat");
        QTest::newRow("signed by the branch") << 0 << 128 << 135;
        QTest::newRow("tampered after signing") << 1 << 297 << 0;
        QTest::newRow("signed with another certificate") << 2 << 290 << 0;
    }
    void manifestationChecksSignatures()
    {
        QFETCH(int, variant);
        QFETCH(int, loteStat);
        QFETCH(int, eventStat);
        // A supplier's NF-e addressed to the branch is the only document, so the event's key is
        // known to the authority.
        const NFeData nfe = nfeFor(makeCnpj(u"11222333"_s), BRANCH, 7);
        Scenario scenario;
        scenario.nfes.insert(nfe.key, recordFor(nfe));
        m_fake->authority().setScenario(scenario);

        const QDateTime now = m_fake->authority().now(); // other tests move the clock
        // Row 2 signs with OTHER's certificate while TLS still presents the branch's, so only the
        // signature differs.
        const BranchCertificate &signer = variant == 2 ? m_other : m_branch;
        // The event is dated 60 s before the authority's time, so it is not rejected as
        // future-dated.
        const QByteArray batch = cienciaBatch(nfe.key, signer, now.addSecs(-60), variant == 1);
        QVERIFY(!batch.isEmpty());
        const Answer answer = post(u"/NFeRecepcaoEvento4/NFeRecepcaoEvento4.asmx"_s,
                                   batch,
                                   &m_branch);
        QCOMPARE(answer.http, 200);
        QVERIFY(answer.body.contains("<nfeRecepcaoEventoNFResult"));
        QCOMPARE(answer.cStat(), loteStat);
        // Only an accepted event with status 135 marks the key as manifested. Rejected batches
        // must leave it unmanifested.
        QCOMPARE(m_fake->authority().isManifested(BRANCH, nfe.key), eventStat == 135);
        if (eventStat == 0)
            return;
        // The first cStat in the body belongs to the batch. Cutting at the first "<retEvento"
        // makes the match read the event's own status.
        const QString ret = QString::fromUtf8(answer.body).section(u"<retEvento"_s, 1);
        QCOMPARE(QRegularExpression(u"<cStat>(\\d+)</cStat>"_s).match(ret).captured(1).toInt(),
                 eventStat);
        // The protocol number must match the pattern "891" followed by 12 digits.
        QVERIFY(QRegularExpression(u"<nProt>891\\d{12}</nProt>"_s).match(ret).hasMatch());
        // Manifested: the key now gives the full document, and the same event again is a duplicate.
        const auto docs = dist(consChave(nfe.key)).docs();
        QCOMPARE(std::get<1>(docs.value(0)), u"procNFe_v4.00.xsd"_s);
        // Same key and event type, with a later time, must be answered as a duplicate with 573.
        const Answer again = post(u"/NFeRecepcaoEvento4/NFeRecepcaoEvento4.asmx"_s,
                                  cienciaBatch(nfe.key, m_branch, now.addSecs(-30)),
                                  &m_branch);
        QVERIFY(again.body.contains("<cStat>573</cStat>"));
        // Key number 8 of the same supplier is not in the scenario. The event is dated one hour
        // after the authority's time and must be answered with 578.
        const Answer future = post(u"/NFeRecepcaoEvento4/NFeRecepcaoEvento4.asmx"_s,
                                   cienciaBatch(nfeFor(makeCnpj(u"11222333"_s), BRANCH, 8).key,
                                                m_branch,
                                                now.addSecs(3600)),
                                   &m_branch);
        QVERIFY2(future.body.contains("<cStat>578</cStat>"), future.body.constData());

        // The registered event, as the authority keeps it, verifies with an independent tool.
        const QString xmlsec = QStandardPaths::findExecutable(u"xmlsec1"_s);
        if (xmlsec.isEmpty())
            QSKIP("xmlsec1 not installed: independent signature check not run");
        const QString file = m_dir.filePath(u"procEvento.xml"_s);
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        // Exports the first registered event for the key. --id-attr names the Id attribute of
        // infEvento in the nfe namespace so the signature reference resolves, and only the fake
        // PKI's CA is trusted.
        out.write(m_fake->authority().registeredEvents(nfe.key).value(0).procXml);
        out.close();
        QProcess verify;
        verify.start(xmlsec,
                     {u"--verify"_s,
                      u"--trusted-pem"_s,
                      m_fake->pki().caCertPath(),
                      u"--id-attr:Id"_s,
                      u"http://www.portalfiscal.inf.br/nfe:infEvento"_s,
                      file});
        QVERIFY(verify.waitForFinished(20000));
        QVERIFY2(verify.exitCode() == 0, verify.readAllStandardError().constData());
    }

    void requestsAreValidated_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("http");
        QTest::addColumn<int>("cStat");
        QTest::addColumn<bool>("needsSchemas");
        QTest::newRow("not XML") << QByteArray("<soap12:Envelope><oops") << 500 << 0 << false;
        // mid(38) cuts off the 38-byte XML declaration so the DOCTYPE can come first. The rest is
        // a valid request, so the declaration alone must cause the 500 fault.
        QTest::newRow("entity declaration")
            << QByteArray("<!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>")
                   + distRequest(BRANCH, distNsu(0)).mid(38)
            << 500 << 0 << false;
        QTest::newRow("two choices")
            << distRequest(BRANCH, distNsu(0) + consChave(QString(44, u'1'))) << 200 << 215
            << false;
        QTest::newRow("short NSU")
            << distRequest(BRANCH, "<distNSU><ultNSU>12</ultNSU></distNSU>") << 200 << 215 << false;
        QByteArray version = distRequest(BRANCH, distNsu(0));
        // Only the version attribute changes, so the 239 comes from the version alone.
        version.replace("versao=\"1.01\"", "versao=\"1.00\"");
        QTest::newRow("old version") << version << 200 << 239 << false;
        // The extra element is caught only when schema validation is on, which needs the fiscal
        // schema files.
        QTest::newRow("unknown element (schema)")
            << distRequest(BRANCH, distNsu(0) + "<extra>1</extra>") << 200 << 215 << true;
    }
    void requestsAreValidated()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, http);
        QFETCH(int, cStat);
        QFETCH(bool, needsSchemas);
        if (needsSchemas) {
            SKIP_WITHOUT_FISCAL_DATA();
            m_fake->authority().setSchemaDir(testsupport::fiscalDir() + u"/schemas"_s);
        }
        m_fake->authority().setScenario({});
        const Answer answer = post(u"/NFeDistribuicaoDFe/NFeDistribuicaoDFe.asmx"_s,
                                   body,
                                   &m_branch);
        // The schema directory is cleared before any comparison. A failing QCOMPARE returns at
        // once and would otherwise leave validation on for later slots.
        m_fake->authority().setSchemaDir({});
        QCOMPARE(answer.http, http);
        // A cStat of 0 in the data means a SOAP fault is expected. "Fault>" matches the element
        // under any namespace prefix.
        if (cStat)
            QCOMPARE(answer.cStat(), cStat);
        else
            QVERIFY(answer.body.contains("Fault>"));
    }

    void programmedFaults_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("http");
        // The fault kind travels through the data as int and is cast back to Fault::Kind.
        QTest::newRow("SOAP fault") << int(Fault::Kind::SoapFault) << 500;
        QTest::newRow("HTML page") << int(Fault::Kind::Html) << 200;
        QTest::newRow("truncated") << int(Fault::Kind::Truncated) << 200;
        QTest::newRow("poisoned docZip") << int(Fault::Kind::PoisonDocZip) << 200;
        QTest::newRow("ultNSU stuck") << int(Fault::Kind::StuckUltNsu) << 200;
        QTest::newRow("forced cStat") << int(Fault::Kind::ForceCStat) << 200;
    }
    void programmedFaults()
    {
        QFETCH(int, kind);
        QFETCH(int, http);
        Scenario scenario;
        scenario.generate({.cnpj = BRANCH, .count = 80, .seed = 5});
        // Second request only, so the first shows the fault does not leak.
        scenario.faults << Fault{.kind = Fault::Kind(kind),
                                 .service = u"NFeDistribuicaoDFe"_s,
                                 .request = 2,
                                 .nsu = kind == int(Fault::Kind::PoisonDocZip) ? 55 : -1,
                                 .cStat = 108,
                                 .xMotivo = u"Servico Paralisado Momentaneamente"_s};
        m_fake->authority().setScenario(scenario);
        // The first request comes before the programmed one and must be clean.
        QCOMPARE(dist(distNsu(0)).cStat(), 138);
        // Asking from 50 in an 80-document scenario with no gaps gives NSUs 51 to 80, 30
        // documents.
        const Answer answer = dist(distNsu(50));
        QCOMPARE(answer.http, http);
        switch (Fault::Kind(kind)) {
        case Fault::Kind::SoapFault:
            QVERIFY(answer.body.contains("<soap:Fault>") && !answer.has(u"cStat"_s));
            break;
        case Fault::Kind::Html:
            QVERIFY(answer.body.startsWith("<!DOCTYPE html>"));
            break;
        case Fault::Kind::Truncated:
            QVERIFY(answer.error != QNetworkReply::NoError
                    || !answer.body.contains("</soap:Envelope>"));
            break;
        case Fault::Kind::PoisonDocZip: {
            const auto docs = answer.docs();
            // All 30 documents arrive, and only NSU 55 fails to unpack.
            QCOMPARE(docs.size(), 30);
            for (const auto &[nsu, schema, xml] : docs)
                QCOMPARE(xml == "BAD-GZIP", nsu == 55);
            break;
        }
        case Fault::Kind::StuckUltNsu:
            QCOMPARE(answer.docs().size(), 30);
            // The documents are still served, but ultNSU stays at the requested 50.
            QCOMPARE(answer.tag(u"ultNSU"_s).toLongLong(), 50);
            break;
        // Reached by ForceCStat, which must return the programmed 108 with no documents.
        default:
            QCOMPARE(answer.cStat(), 108);
            QVERIFY(answer.docs().isEmpty());
        }
        // The fault fired once: the same request now works (nothing was committed by it unless it
        // was a damaged but complete answer).
        const Answer next = dist(distNsu(50));
        // The poisoned page still reached maxNSU, so asking again within the hour gives 656; every
        // other kind gives 138.
        QCOMPARE(next.cStat(), kind == int(Fault::Kind::PoisonDocZip) ? 656 : 138);
    }
};

// A guiless main still runs an event loop, which QSignalSpy waits and QTRY_VERIFY polling need.
QTEST_GUILESS_MAIN(tst_FakeSefaz)
#include "tst_fakesefaz.moc"
