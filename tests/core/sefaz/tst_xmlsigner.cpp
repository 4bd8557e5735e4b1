/*
 * Signs a Ciência event once with a throwaway certificate authority, then checks the result from
 * several sides: the exact byte layout of the Signature element, schema validity inside a batch,
 * verification by sefaz::verifyEnveloped and by the external xmlsec1 tool, refusal after tampering
 * or with another certificate, and the errors signEnveloped reports. initTestCase builds the keys
 * and the signed bytes into members that every later test reads without changing. Recorded samples
 * then show which stored signed documents the verifier accepts. Tests skip when the openssl or
 * xmlsec1 command is missing.
 */
#include "common/atomicfile.h"
#include "sefaz/xmlschema.h"
#include "sefaz/xmlsigner.h"
#include "support/testpki.h"
#include "support/testutil.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

using namespace Qt::StringLiterals;

namespace {

// The Id of infEvento: signEnveloped and verifyEnveloped both take it, and the signature's
// Reference URI is "#" followed by it, so signing and checking must use the same string.
const QString EVENT_ID = u"ID2102103524030573092800014565001000000142107140047801"_s;

// A Ciência event as the national environment expects it, before signing.
QByteArray cienciaEvent()
{
    // Kept on one line, with no whitespace between elements and no XML declaration, because the
    // tests below require the signed output to contain none of these.
    return "<evento xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"1.00\"><infEvento Id=\""
           + EVENT_ID.toLatin1()
           + "\"><cOrgao>91</cOrgao><tpAmb>2</tpAmb><CNPJ>93623057000128</CNPJ>"
             "<chNFe>35240305730928000145650010000001421071400478</chNFe>"
             "<dhEvento>2024-02-01T14:07:05-03:00</dhEvento><tpEvento>210210</tpEvento>"
             "<nSeqEvento>1</nSeqEvento><verEvento>1.00</verEvento><detEvento versao=\"1.00\">"
             "<descEvento>Ciencia da Operacao</descEvento></detEvento></infEvento></evento>";
}

// Returns the base64 body of a PEM block. Armour lines starting with "-----" are dropped and the
// rest are joined after trimming, so "-----BEGIN X-----\nMIIB\nAg==\n-----END X-----\n" gives
// "MIIBAg==". The empty piece after the final newline adds nothing.
QByteArray pemBody(const QByteArray &pem)
{
    QByteArray body;
    for (const QByteArray &line : pem.split('\n')) {
        if (!line.startsWith("-----"))
            body += line.trimmed();
    }
    return body;
}

} // namespace

// Every member is filled once by initTestCase and only read by the test functions after it.
class tst_XmlSigner final : public QObject
{
    Q_OBJECT

private:
    // Holds the PKI files and the file written for xmlsec1; it lives for the whole class, so those
    // files stay until the test object is destroyed.
    QTemporaryDir m_dir;
    // Empty until initTestCase has confirmed openssl and a valid directory, then emplaced once.
    std::optional<testsupport::TestPki> m_pki;
    companies::Certificate m_certificate;
    // Issued by the same CA as m_certificate but with another subject, so only the certificate
    // mismatch can make verification against it fail.
    companies::Certificate m_otherCertificate;
    // The signed event; alterationsAreDetected changes a copy of it, never this value.
    QByteArray m_signed;

private Q_SLOTS:
    void initTestCase()
    {
        // A QSKIP in initTestCase skips every test of the class, so nothing below runs without
        // openssl.
        if (!testsupport::TestPki::opensslAvailable())
            QSKIP("the openssl command is missing: the signing tests are NOT run");
        QVERIFY(m_dir.isValid());
        m_pki.emplace(m_dir.path());
        QVERIFY_RESULT(m_pki->makeCa(u"ca"_s, u"AC Teste"_s));
        QVERIFY_RESULT(m_pki->makeLeaf(u"empresa"_s, u"ca"_s, u"EMPRESA:93623057000128"_s, false));
        QVERIFY_RESULT(m_pki->makeLeaf(u"outra"_s, u"ca"_s, u"OUTRA:11111111000191"_s, false));
        auto certificate = m_pki->certificate(u"empresa"_s);
        QVERIFY_RESULT(certificate);
        m_certificate = *certificate;
        auto other = m_pki->certificate(u"outra"_s);
        QVERIFY_RESULT(other);
        m_otherCertificate = *other;

        // Signing happens only here; if it fails, initTestCase fails and the class's test
        // functions are not run.
        auto signedEvent = sefaz::signEnveloped(cienciaEvent(), EVENT_ID, m_certificate);
        QVERIFY_RESULT(signedEvent);
        m_signed = *signedEvent;
    }

    // Compares a literal prefix rather than parsing, so attribute order, self-closing tags and the
    // lack of whitespace all count, as do inclusive C14N, RSA-SHA1, SHA-1 digest and the
    // enveloped-signature transform placed before C14N.
    void signatureHasTheServicesForm()
    {
        // Right after infEvento, in the default xmldsig namespace, nothing in between.
        QVERIFY2(m_signed.contains(
                     QByteArray("</infEvento><Signature xmlns=\"http://www.w3.org/2000/09/"
                                "xmldsig#\"><SignedInfo><CanonicalizationMethod Algorithm="
                                "\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>"
                                "<SignatureMethod Algorithm=\"http://www.w3.org/2000/09/"
                                "xmldsig#rsa-sha1\"/><Reference URI=\"#"
                                + EVENT_ID.toLatin1()
                                + "\"><Transforms><Transform Algorithm=\"http://www.w3.org/"
                                  "2000/09/xmldsig#enveloped-signature\"/><Transform Algorithm="
                                  "\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>"
                                  "</Transforms><DigestMethod Algorithm=\"http://www.w3.org/"
                                  "2000/09/xmldsig#sha1\"/><DigestValue>")),
                 m_signed.constData());
        // Signature must be the last child of evento; the output may hold no line break and no XML
        // declaration anywhere.
        QVERIFY(m_signed.endsWith("</Signature></evento>"));
        QVERIFY(!m_signed.contains('\n'));
        QVERIFY(!m_signed.contains('\r'));
        QVERIFY(!m_signed.startsWith("<?xml"));

        // KeyInfo carries the signing certificate and nothing else.
        const QRegularExpression keyInfo(
            u"<KeyInfo><X509Data><X509Certificate>([A-Za-z0-9+/=]+)</X509Certificate>"
            "</X509Data></KeyInfo></Signature>"_s);
        // The pattern puts KeyInfo directly before </Signature> and allows only X509Data holding
        // one X509Certificate of base64 characters.
        const auto match = keyInfo.match(QString::fromLatin1(m_signed));
        QVERIFY(match.hasMatch());
        // The embedded certificate must equal the signer's PEM body byte for byte, so a chain
        // certificate or line-wrapped base64 would fail here.
        QCOMPARE(match.captured(1).toLatin1(), pemBody(m_certificate.certPem));
    }

    void signedEventValidatesAgainstSchema()
    {
        SKIP_WITHOUT_FISCAL_DATA();
        // The schema is applied to an envEvento batch, so the signed event is embedded in one with
        // idLote 1.
        const QByteArray batch = "<envEvento xmlns=\"http://www.portalfiscal.inf.br/nfe\" "
                                 "versao=\"1.00\"><idLote>1</idLote>"
                                 + m_signed + "</envEvento>";
        QVERIFY_RESULT(
            sefaz::validateXml(batch,
                               testsupport::fiscalDir()
                                   + u"/schemas/nfe-evento-v1.00/envConfRecebto_v1.00.xsd"_s));
    }

    void verifiesWithOwnHelper()
    {
        // The first call names no expected certificate; the second also passes the signer's PEM,
        // which must be accepted as well.
        QVERIFY_RESULT(sefaz::verifyEnveloped(m_signed, EVENT_ID));
        QVERIFY_RESULT(sefaz::verifyEnveloped(m_signed, EVENT_ID, m_certificate.certPem));
        // Moved into a batch that declares the same namespace, it still verifies.
        const QByteArray batch = "<envEvento xmlns=\"http://www.portalfiscal.inf.br/nfe\" "
                                 "versao=\"1.00\"><idLote>7</idLote>"
                                 + m_signed + "</envEvento>";
        // Inclusive C14N brings in-scope namespace declarations into the canonical form of
        // infEvento; the batch declares the same default namespace as evento, so the digested
        // bytes are unchanged.
        QVERIFY_RESULT(sefaz::verifyEnveloped(batch, EVENT_ID, m_certificate.certPem));
    }

    void verifiesWithXmlsecCommand()
    {
        const QString xmlsec = QStandardPaths::findExecutable(u"xmlsec1"_s);
        if (xmlsec.isEmpty())
            QSKIP("the xmlsec1 command is missing: the independent signature check is NOT run");
        // The file is written inside m_dir, so it goes away with the temporary directory.
        const QString file = m_dir.filePath(u"evento-assinado.xml"_s);
        QVERIFY_RESULT(common::writeFileAtomic(file, m_signed));
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        // --insecure leaves out certificate chain checks, which a test CA could not pass;
        // --id-attr makes Id on infEvento in that namespace an ID, so the "#..." reference
        // resolves. Merged channels put xmlsec1's diagnostics into the failure message.
        process.start(xmlsec,
                      {u"--verify"_s,
                       u"--insecure"_s,
                       u"--id-attr:Id"_s,
                       u"http://www.portalfiscal.inf.br/nfe:infEvento"_s,
                       file});
        // The test fails instead of hanging if the tool runs longer than 30 seconds.
        QVERIFY(process.waitForFinished(30000));
        const QString output = QString::fromLocal8Bit(process.readAll());
        QVERIFY2(process.exitCode() == 0, qPrintable(output));
        QVERIFY2(output.contains(u"OK"_s), qPrintable(output));
    }

    void alterationsAreDetected_data()
    {
        QTest::addColumn<QByteArray>("from");
        QTest::addColumn<QByteArray>("to");
        QTest::addColumn<bool>("otherCertificate");
        // Changes a signed value: the digest of infEvento no longer matches.
        QTest::newRow("signed value changed")
            << QByteArray("<tpAmb>2</tpAmb>") << QByteArray("<tpAmb>1</tpAmb>") << false;
        // A newline inside infEvento changes its canonical bytes, so the digest fails although
        // every value is the same.
        QTest::newRow("whitespace added")
            << QByteArray("<cOrgao>91</cOrgao>") << QByteArray("<cOrgao>91</cOrgao>\n") << false;
        // With from empty the bytes stay untouched and only the expected certificate differs.
        QTest::newRow("another branch's certificate") << QByteArray() << QByteArray() << true;
    }
    void alterationsAreDetected()
    {
        QFETCH(QByteArray, from);
        QFETCH(QByteArray, to);
        QFETCH(bool, otherCertificate);
        QByteArray changed = m_signed;
        if (!from.isEmpty()) {
            QVERIFY(changed.contains(from));
            changed.replace(from, to);
        }
        // An empty QByteArray gives no expected certificate, so the first two rows are refused by
        // the digest or signature check alone.
        const auto verified = sefaz::verifyEnveloped(changed,
                                                     EVENT_ID,
                                                     otherCertificate ? m_otherCertificate.certPem
                                                                      : QByteArray());
        QVERIFY(!verified);
        // Refused for the signature itself, not because the altered document could not be read.
        QVERIFY2(verified.error().startsWith(u"Assinatura inválida"_s),
                 qPrintable(verified.error()));
    }

    void signingErrors_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("withCertificate");
        QTest::addColumn<QString>("mentions");
        // Each row must fail with an error containing mentions: the unknown Id itself, the message
        // for an empty certificate, or "XML" for the unclosed element.
        QTest::newRow("unknown Id") << cienciaEvent() << u"ID999"_s << true << u"ID999"_s;
        QTest::newRow("no certificate")
            << cienciaEvent() << EVENT_ID << false << u"certificado digital não carregado"_s;
        QTest::newRow("not XML") << QByteArray("<evento>") << EVENT_ID << true << u"XML"_s;
    }
    void signingErrors()
    {
        QFETCH(QByteArray, xml);
        QFETCH(QString, id);
        QFETCH(bool, withCertificate);
        QFETCH(QString, mentions);
        // withCertificate false passes a default-constructed Certificate.
        const auto result = sefaz::signEnveloped(xml,
                                                 id,
                                                 withCertificate ? m_certificate
                                                                 : companies::Certificate{});
        QVERIFY(!result);
        QVERIFY2(result.error().contains(mentions), qPrintable(result.error()));
    }

    // Documents signed by the authority and by issuers verify with our helper; a document
    // re-indented after signing does not.
    void realSignedSamples_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("valid");
        QTest::newRow("Ciência request")
            << u"nfe-evento/req-ciencia-210210-nfeDadosMsg-testcert.xml"_s << true;
        QTest::newRow("Ciência event")
            << u"nfe-dist/docs/procEventoNFe_v1.00-NSU6776-210210.xml"_s << true;
        QTest::newRow("Confirmação event")
            << u"nfe-dist/docs/procEventoNFe_v1.00-NSU6783-210200.xml"_s << true;
        QTest::newRow("SUFRAMA event")
            << u"nfe-dist/docs/procEventoNFe_v1.00-NSU6805-990900.xml"_s << true;
        QTest::newRow("NF-e 3.10") << u"nfe-dist/docs/procNFe_v3.10-NSU31322.xml"_s << true;
        QTest::newRow("CC-e") << u"nfe-evento/procEventoNFe-110110-2018-svrs.xml"_s << true;
        QTest::newRow("re-indented after signing")
            << u"nfe-evento/req-cancelamento-110111-2017-sp.soap12.xml"_s << false;
    }
    void realSignedSamples()
    {
        SKIP_WITHOUT_FISCAL_DATA();
        QFETCH(QString, file);
        QFETCH(bool, valid);
        const auto xml = common::readFile(testsupport::fiscalDir() + u"/samples/"_s + file);
        QVERIFY_RESULT(xml);
        // The first Id attribute whose value is ID or NFe followed by digits is taken as the
        // reference to check; a sample without one fails at the next check.
        const QString id = QRegularExpression(u"Id=\"((?:ID|NFe)\\d+)\""_s)
                               .match(QString::fromUtf8(*xml))
                               .captured(1);
        QVERIFY(!id.isEmpty());
        const auto verified = sefaz::verifyEnveloped(*xml, id);
        // Rows marked invalid must be refused; unlike alterationsAreDetected, the reason is not
        // checked.
        if (valid)
            QVERIFY_RESULT(verified);
        else
            QVERIFY(!verified);
    }
};

QTEST_GUILESS_MAIN(tst_XmlSigner)
#include "tst_xmlsigner.moc"
