/*
 * Exercises the automatic download by access key and the "Baixar XML" command against a fake
 * authority that serves direct links, plus a scripted captcha library. The library takes per-key
 * answers from script.txt as tab-separated lines and logs its calls to calls.txt; initTestCase
 * points it at both files through environment variables. Each test writes a script, inserts rows
 * into TABLISTACHAVEACESSO and runs the code under test with options() rooted in a per-test
 * folder. It then checks the rows, the filed tree and the library calls made.
 */
#include "common/atomicfile.h"
#include "documents.h"
#include "fiscalkeys.h"
#include "jobs/clientfactory.h"
#include "manifest/downloadchave.h"
#include "scheduler/runstatus.h"
#include "sefaz/webserviceclient.h"
#include "support/fakesefazenv.h"
#include "support/testdatabase.h"
#include "support/testlogger.h"
#include "support/testutil.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using manifest::OpcoesDownload;
using manifest::ResumoDownload;
using testsupport::NFeOptions;

namespace {

const QString BRANCH = fakesefaz::makeCnpj(u"11222333"_s, 1);
const QString SUPPLIER = fakesefaz::makeCnpj(u"04252011"_s, 1);
const QString CARRIER = fakesefaz::makeCnpj(u"07654321"_s, 1);
// Text stored instead of a library message too long for the MENSAGEM column; taken from the code
// under test.
const QString FIXED_TEXT = QString::fromUtf16(manifest::MENSAGEM_DOWNLOAD_LONGA);

// One row to insert. An empty link stores NULL in URLPARADOWNLOAD, an invalid origem stores NULL
// in ORIGEM, and filial is the branch code.
struct Row
{
    QString chave;
    QString link = {};
    QVariant origem = {};
    int filial = 1;
};

} // namespace

// Routine 2 and "Baixar XML" with the fake authority's direct links and the scripted captcha
// library: what each answer leaves in the rows and the folder tree.
class tst_DownloadChave final : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // One environment for the whole case, serving the four link documents below.
    std::unique_ptr<testsupport::FakeSefazEnvironment> m_env;
    // Per-test XML root, which init recreates empty.
    QString m_root;
    int m_codigo = 1;
    // record() adds 7 per call, giving each document a distinct number and total.
    qint64 m_number = 100;

    // Documents the authority serves by link, and documents the library hands over.
    fakesefaz::NFeRecord m_byLink;
    fakesefaz::NFeRecord m_offered; // the link the library's message offers
    // Fetched by its link, this document comes back as an HTML page instead of XML.
    fakesefaz::NFeRecord m_htmlPage;
    // Its row comes after the cancelled key in routineOverEveryAnswer, to show that links are
    // still fetched after a cancel.
    fakesefaz::NFeRecord m_lateLink;

    // Builds an NF-e addressed to SUPPLIER when the branch issues it, and to the branch otherwise.
    // Designated initializers run in order, so the first call sets number 107 and then totalCents
    // 250107.
    fakesefaz::NFeRecord record(const QString &issuer, int tpNF = 1, int model = 55)
    {
        return testsupport::makeNFeRecord(NFeOptions{.issuer = issuer,
                                                     .dest = issuer == BRANCH ? SUPPLIER : BRANCH,
                                                     .number = m_number += 7,
                                                     .model = model,
                                                     .totalCents = 250000 + m_number,
                                                     .tpNF = tpNF});
    }

    // Writes content to fontes-<name> in the temp dir and returns the path the library script
    // hands over.
    QString source(const QString &name, const QByteArray &content)
    {
        return testsupport::writeFile(m_dir.filePath(u"fontes-"_s + name), content);
    }

    // A full procNFe with its XML declaration, the form the library is expected to write.
    QByteArray procNFe(const fakesefaz::NFeRecord &nfe) const
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + fakesefaz::buildProcNFe(*nfe.data);
    }

    // Replaces the script and deletes calls.txt, so libraryCalls() sees only the next run's calls.
    void script(const QStringList &lines)
    {
        testsupport::writeFile(m_dir.filePath(u"script.txt"_s), lines.join(u'\n').toUtf8() + '\n');
        QFile::remove(m_dir.filePath(u"calls.txt"_s));
    }

    // Returns the function name and key, the first two tab-separated fields, of each logged
    // library call, in call order.
    QStringList libraryCalls() const
    {
        QStringList keys;
        const QString text = QString::fromUtf8(testsupport::readAll(m_dir.filePath(u"calls.txt"_s)));
        for (const QString &line : text.split(u'\n', Qt::SkipEmptyParts)) {
            if (line.startsWith(u"Brivex"_s))
                keys << line.section(u'\t', 0, 1);
        }
        return keys;
    }

    // Inserts a pending row (DOWNLOAD 0) for company 1.
    void addRow(db::Database &db, const Row &row)
    {
        QVERIFY_RESULT(db.exec(u"INSERT INTO TABLISTACHAVEACESSO (CODIGO_CHAVEACESSO, "
                               "CHAVEACESSO, CODIGOEMPRESA, CODIGOFILIAL, DOWNLOAD, "
                               "URLPARADOWNLOAD, ORIGEM) VALUES (?, ?, 1, ?, 0, ?, ?)"_s,
                               {m_codigo++,
                                row.chave,
                                row.filial,
                                row.link.isEmpty() ? QVariant() : QVariant(row.link),
                                row.origem}));
        QVERIFY_RESULT(db.commit());
    }

    // Returns the matching row's columns as a map. The map is empty unless exactly one row matches
    // key and branch.
    static QVariantMap rowOf(db::Database &db, const QString &chave, int filial = 1)
    {
        auto rows = db.query(u"SELECT DOWNLOAD, MENSAGEM, URL, URLPARADOWNLOAD, ORIGEM, "
                             "VALORTOTAL, CNPJTRANSPORTADORA, DATAEMISSAO FROM "
                             "TABLISTACHAVEACESSO WHERE CHAVEACESSO = ? AND CODIGOFILIAL = ?"_s,
                             {chave, filial});
        QVariantMap out;
        if (rows && rows->size() == 1) {
            for (const QString &column : rows->columns())
                out.insert(column, rows->value(0, column));
        }
        return out;
    }

    // Relative path the routine stores in URL: \<branch>\<model>\<direction>\20YYMM\<key>.xml.
    // YYMM comes from characters 2–5 of the key, after the two-digit cUF, so a key starting 352403
    // files under 202403.
    QString stored(const QString &chave, const QString &model, const QString &direction) const
    {
        return u'\\' + BRANCH + u'\\' + model + u'\\' + direction + u"\\20"_s + chave.mid(2, 4)
               + u'\\' + chave + u".xml"_s;
    }
    // Maps a stored path under m_root with forward slashes.
    QString native(const QString &storedPath) const
    {
        return m_root + QString(storedPath).replace(u'\\', u'/');
    }

    // The client-config factory asks the environment for the certificate serial each time it runs,
    // and it holds a raw pointer to m_env.
    OpcoesDownload options(common::Logger *log = nullptr) const
    {
        OpcoesDownload opcoes;
        opcoes.filing.xmlRoot = m_root;
        opcoes.bibliotecaCaptcha = QStringLiteral(QUILLON_BRIVEX_DOUBLE);
        opcoes.servidorCaptcha = 1;
        opcoes.log = log;
        const testsupport::FakeSefazEnvironment *env = m_env.get();
        opcoes.configuracaoCliente = [env] {
            return env->setup().clientConfig(env->certificateSerial(), {});
        };
        return opcoes;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // The library reads these variables, so they must be set before any run.
        qputenv("QUILLON_BRIVEX_SCRIPT", QFile::encodeName(m_dir.filePath(u"script.txt"_s)));
        qputenv("QUILLON_BRIVEX_LOG", QFile::encodeName(m_dir.filePath(u"calls.txt"_s)));
        m_byLink = record(SUPPLIER);
        m_offered = record(SUPPLIER);
        m_htmlPage = record(SUPPLIER);
        m_htmlPage.downloadHtmlPage = true;
        m_lateLink = record(SUPPLIER);
        fakesefaz::Scenario scenario;
        for (const auto &nfe : {m_byLink, m_offered, m_htmlPage, m_lateLink})
            scenario.nfes.insert(nfe.key, nfe);
        auto env = testsupport::FakeSefazEnvironment::start(m_dir.filePath(u"env"_s),
                                                            BRANCH,
                                                            scenario);
        QVERIFY_RESULT(env);
        m_env = std::move(*env);
    }

    // Each test function gets its own empty XML root, so files filed by one test cannot count as
    // "already filed" in another.
    void init()
    {
        m_root = m_dir.filePath(u"xml-"_s + QString::fromLatin1(QTest::currentTestFunction()));
        QDir(m_root).removeRecursively();
        QVERIFY(QDir().mkpath(m_root));
    }

    // Every answer the routine reacts to, in one run over the branch's pending keys.
    void routineOverEveryAnswer()
    {
        QUILLON_TEST_DATABASE(tdb);
        db::Database &db = tdb.db();
        testsupport::FileLog log(m_dir.filePath(u"base"_s), u"Quillon"_s);

        // The branch's own incoming NF-e (tpNF 0) whose row has no origin: the library writes
        // where the command always pointed it, the document is filed by its tpNF.
        const auto ownEntrada = record(BRANCH, 0);
        const auto nfce = record(SUPPLIER, 1, 65);
        // A carrier's CT-e issued three days ago with a total of 98765 cents, which the row must
        // show as VALORTOTAL 987.65.
        fakesefaz::CTeData cteData;
        cteData.key = fakesefaz::makeAccessKey({.cUF = 35,
                                                .issued = QDate::currentDate().addDays(-3),
                                                .cnpj = CARRIER,
                                                .model = 57,
                                                .number = 77,
                                                .cNF = 11112222});
        cteData.issued = QDateTime(QDate::currentDate().addDays(-3), QTime(12, 0), Qt::UTC);
        cteData.emitter = fakesefaz::Party{.cnpj = CARRIER, .name = u"TRANSP"_s, .ie = u"1"_s};
        cteData.rem = fakesefaz::Party{.cnpj = SUPPLIER, .name = u"REM"_s, .ie = u"2"_s};
        cteData.dest = fakesefaz::Party{.cnpj = BRANCH, .name = u"DEST"_s, .ie = u"3"_s};
        cteData.totalCents = 98765;
        cteData.nProt = u"135000000000077"_s;
        cteData.authorized = cteData.issued.addSecs(60);
        const QByteArray cteXml = fakesefaz::buildProcCTe(cteData);
        // Keys for the remaining answers: a long failure, an offered link, HTML from the library,
        // an already filed file, a captcha cancel, a key after the cancel, and one on branch 2.
        const auto longMessage = record(SUPPLIER);
        const auto withLink = m_offered;
        const auto htmlByLibrary = record(SUPPLIER);
        const auto existing = record(SUPPLIER);
        const auto cancelled = record(SUPPLIER);
        const auto afterCancel = record(SUPPLIER);
        const QString cfe = fakesefaz::makeAccessKey({.cUF = 35,
                                                      .issued = QDate::currentDate(),
                                                      .cnpj = SUPPLIER,
                                                      .model = 59,
                                                      .number = 5,
                                                      .cNF = 1});
        const auto otherBranch = record(SUPPLIER);

        const QString ownSource = source(u"own.xml"_s, procNFe(ownEntrada));
        // A 600-character tail plus the prefix, longer than MENSAGEM can hold.
        const QString longText = u"Falha: "_s + QString(600, u'z');
        // One line per key the library should get. The offered link sits between <URL> markers,
        // the HTML case hands over a page that only names SignatureValue, and cancelar stops
        // further library calls.
        script({ownEntrada.key + u"\tok\t"_s + ownSource + u"\tDownload efetuado"_s,
                nfce.key + u"\tok\t"_s + source(u"nfce.xml"_s, procNFe(nfce)),
                cteData.key + u"\tok\t"_s + source(u"cte.xml"_s, cteXml),
                longMessage.key + u"\tfalha\t"_s + longText,
                withLink.key + u"\tfalha\tBaixe pelo link <URL>"_s
                    + m_env->fake().directDownloadUrl(withLink.key) + u"<URL> com certificado"_s,
                htmlByLibrary.key + u"\tok\t"_s
                    + source(u"pagina.html"_s,
                             "<html><body>Erro no SignatureValue da consulta</body></html>"),
                cancelled.key + u"\tcancelar"_s,
                u"*\tok\t"_s + ownSource});
        // A file already filed for this key: recorded without asking anyone.
        const QString existingPath = native(stored(existing.key, u"NFe"_s, u"ENTRADA"_s));
        // Pre-filed at the expected ENTRADA path, so this key needs no download.
        QVERIFY_RESULT(common::writeFileAtomic(existingPath, procNFe(existing)));

        // Fourteen rows: thirteen on branch 1, and the last on branch 2, which the run must not
        // touch.
        for (const Row &row : {Row{ownEntrada.key},
                               Row{nfce.key},
                               Row{cteData.key},
                               Row{longMessage.key},
                               Row{withLink.key},
                               Row{htmlByLibrary.key},
                               Row{m_byLink.key, m_env->fake().directDownloadUrl(m_byLink.key)},
                               Row{m_htmlPage.key, m_env->fake().directDownloadUrl(m_htmlPage.key)},
                               Row{existing.key},
                               Row{cfe},
                               Row{cancelled.key},
                               Row{afterCancel.key},
                               Row{m_lateLink.key, m_env->fake().directDownloadUrl(m_lateLink.key)},
                               Row{otherBranch.key, {}, {}, 2}})
            addRow(db, row);

        const companies::Branch branch = m_env->branch();
        const auto run = manifest::DownloadAutomaticoPorChavedeAcesso(db,
                                                                      branch,
                                                                      options(&log.logger));
        QVERIFY_RESULT(run);
        // Seven downloaded: own entrada, NFC-e, CT-e, offered link, m_byLink, the existing file
        // and m_lateLink. Six not: long message, library HTML, m_htmlPage, CF-e, cancelled and
        // after cancel.
        QCOMPARE(run->chaves, 13);
        QCOMPARE(run->downloadsRealizados, 7);
        QVERIFY(run->cancelado);
        QVERIFY(run->erroBiblioteca.isEmpty());
        // Any key left undownloaded puts the run in Erro.
        QCOMPARE(run->status, int(scheduler::Erro));
        QCOMPARE(run->mensagem,
                 u"Alguns documentos não foram baixados. Downloads Realizados:7 Downloads Não "
                 "Realizados:6"_s);

        // The library is asked, with the branch's certificate and the chosen server, only for
        // keys without a file and without a link, and never again after the captcha was
        // cancelled.
        QCOMPARE(libraryCalls(),
                 QStringList({u"BrivexComCertAuto\t"_s + ownEntrada.key,
                              u"BrivexComCertAuto\t"_s + nfce.key,
                              u"BrivexComCertAuto\t"_s + cteData.key,
                              u"BrivexComCertAuto\t"_s + longMessage.key,
                              u"BrivexComCertAuto\t"_s + withLink.key,
                              u"BrivexComCertAuto\t"_s + htmlByLibrary.key,
                              u"BrivexComCertAuto\t"_s + cancelled.key}));
        // The call log also shows that the library received the branch's certificate serial.
        QVERIFY(testsupport::readAll(m_dir.filePath(u"calls.txt"_s))
                    .contains(QByteArray(QByteArray("\t3\t1\t1\t") + branch.serial.toLatin1())));

        // Re-filed by its tpNF from the original bytes; nothing left where it was downloaded.
        QVariantMap row = rowOf(db, ownEntrada.key);
        const QString ownUrl = stored(ownEntrada.key, u"NFe"_s, u"ENTRADA"_s);
        QCOMPARE(row.value(u"DOWNLOAD"_s).toInt(), 1);
        QCOMPARE(row.value(u"URL"_s).toString(), ownUrl);
        // ORIGEM follows the document's tpNF: 0 here, 1 for the NFC-e below, and NULL for the
        // CT-e.
        QCOMPARE(row.value(u"ORIGEM"_s).toInt(), 0);
        QCOMPARE(row.value(u"MENSAGEM"_s).toString(), u"Download efetuado"_s);
        QCOMPARE(testsupport::readAll(native(ownUrl)), testsupport::readAll(ownSource));
        QVERIFY(!QFileInfo::exists(native(stored(ownEntrada.key, u"NFe"_s, u"SAIDA"_s))));
        // No log file was written under the XML root.
        QVERIFY(QDir(m_root + u"/logs"_s).entryList(QDir::Files).isEmpty());

        row = rowOf(db, nfce.key);
        QCOMPARE(row.value(u"URL"_s).toString(), stored(nfce.key, u"NFCe"_s, u"ENTRADA"_s));
        QCOMPARE(row.value(u"ORIGEM"_s).toInt(), 1);
        row = rowOf(db, cteData.key);
        QCOMPARE(row.value(u"DOWNLOAD"_s).toInt(), 1);
        QCOMPARE(row.value(u"URL"_s).toString(), stored(cteData.key, u"CTe"_s, u"ENTRADA"_s));
        QCOMPARE(row.value(u"VALORTOTAL"_s).toDouble(), 987.65);
        QVERIFY(row.value(u"ORIGEM"_s).isNull());
        QCOMPARE(testsupport::readAll(native(stored(cteData.key, u"CTe"_s, u"ENTRADA"_s))), cteXml);

        // A message longer than the column is replaced by the fixed text.
        row = rowOf(db, longMessage.key);
        QCOMPARE(row.value(u"DOWNLOAD"_s).toInt(), 0);
        QCOMPARE(row.value(u"MENSAGEM"_s).toString(), FIXED_TEXT);
        // The message offered no link, so URLPARADOWNLOAD stays empty.
        QCOMPARE(row.value(u"URLPARADOWNLOAD"_s).toString(), QString());

        // The link the library offers is stored and fetched at once.
        row = rowOf(db, withLink.key);
        QCOMPARE(row.value(u"DOWNLOAD"_s).toInt(), 1);
        QCOMPARE(row.value(u"URLPARADOWNLOAD"_s).toString(),
                 m_env->fake().directDownloadUrl(withLink.key));
        QVERIFY(QFileInfo::exists(native(stored(withLink.key, u"NFe"_s, u"ENTRADA"_s))));

        // Pages that merely mention "SignatureValue" are never kept or counted.
        for (const QString &key : {htmlByLibrary.key, m_htmlPage.key}) {
            row = rowOf(db, key);
            QCOMPARE(row.value(u"DOWNLOAD"_s).toInt(), 0);
            QVERIFY(!QFileInfo::exists(native(stored(key, u"NFe"_s, u"ENTRADA"_s))));
        }
        // The library's HTML gets the checker's refusal as its message. The linked HTML page gets
        // the fixed text naming the certificate and the link.
        QVERIFY(rowOf(db, htmlByLibrary.key)
                    .value(u"MENSAGEM"_s)
                    .toString()
                    .startsWith(u"Documento recebido recusado: "_s));
        QCOMPARE(rowOf(db, m_htmlPage.key).value(u"MENSAGEM"_s).toString(),
                 u"Não foi possivel realizar o download com o link e certificado informados. "
                 "Certificado:"_s
                     + branch.serial + u", link: "_s
                     + m_env->fake().directDownloadUrl(m_htmlPage.key));

        // Stored links are fetched, also after the captcha was cancelled.
        for (const QString &key : {m_byLink.key, m_lateLink.key})
            QCOMPARE(rowOf(db, key).value(u"URL"_s).toString(), stored(key, u"NFe"_s, u"ENTRADA"_s));
        // The existing file was recorded as downloaded at its filed path.
        QCOMPARE(rowOf(db, existing.key).value(u"DOWNLOAD"_s).toInt(), 1);
        QCOMPARE(rowOf(db, existing.key).value(u"URL"_s).toString(),
                 stored(existing.key, u"NFe"_s, u"ENTRADA"_s));

        // Skipped with a reason, untouched: the CF-e, the cancelled ones, the other branch.
        for (const QString &key : {cfe, cancelled.key, afterCancel.key})
            QVERIFY(rowOf(db, key).value(u"MENSAGEM"_s).isNull());
        // Among the problems only the CF-e is asserted; the cancelled keys just keep a NULL
        // message.
        QStringList problems;
        for (const manifest::KeyProblem &problem : run->problemas)
            problems << problem.chave;
        QVERIFY(problems.contains(cfe));
        // The branch-2 row is still pending.
        QCOMPARE(rowOf(db, otherBranch.key, 2).value(u"DOWNLOAD"_s).toInt(), 0);

        // The library's messages, including the cancel, go to their own log file.
        const QString dllLog = QString::fromUtf8(testsupport::readAll(log.path(u"LogDllBrivex"_s)));
        QVERIFY(dllLog.contains(u"Mensagem DLL:Download efetuado"_s));
        QVERIFY(dllLog.contains(u"Mensagem DLL:CANCELAR"_s));
    }

    // Without a certificate the library downloads without one, and its link is neither stored
    // nor tried; with the library missing, only the stored links are fetched, and the run says
    // why the rest failed.
    void withoutCertificateOrLibrary()
    {
        QUILLON_TEST_DATABASE(tdb);
        db::Database &db = tdb.db();
        const auto failing = record(SUPPLIER);
        // The offered link belongs to m_offered, which the authority holds, so fetching it would
        // have succeeded.
        script({failing.key + u"\tfalha\tUse <URL>"_s
                + m_env->fake().directDownloadUrl(m_offered.key) + u"<URL>"_s});
        addRow(db, Row{failing.key});
        companies::Branch branch = m_env->branch();
        // With no serial, the routine uses the library's call without a certificate.
        branch.serial.clear();
        const auto run = manifest::DownloadAutomaticoPorChavedeAcesso(db, branch, options());
        QVERIFY_RESULT(run);
        QCOMPARE(run->downloadsRealizados, 0);
        QCOMPARE(libraryCalls(), QStringList{u"BrivexSemCertAuto\t"_s + failing.key});
        // The offered link is not stored, and the library's message is kept as it came.
        QVERIFY(rowOf(db, failing.key).value(u"URLPARADOWNLOAD"_s).isNull());
        QVERIFY(rowOf(db, failing.key).value(u"MENSAGEM"_s).toString().startsWith(u"Use <URL>"_s));

        // Adds a linked row, then points the options at a library path that does not exist.
        addRow(db, Row{m_byLink.key, m_env->fake().directDownloadUrl(m_byLink.key)});
        OpcoesDownload missing = options();
        missing.bibliotecaCaptcha = m_dir.filePath(u"ausente/Brivex.dll"_s);
        const auto withoutLibrary = manifest::DownloadAutomaticoPorChavedeAcesso(db,
                                                                                 m_env->branch(),
                                                                                 missing);
        QVERIFY_RESULT(withoutLibrary);
        // The missing library is reported in erroBiblioteca; the linked key is still downloaded,
        // and the earlier failing key keeps the status at Erro.
        QVERIFY2(withoutLibrary->erroBiblioteca.startsWith(u"Não foi possivel encontrar a DLL."_s),
                 qPrintable(withoutLibrary->erroBiblioteca));
        QCOMPARE(withoutLibrary->downloadsRealizados, 1);
        QCOMPARE(withoutLibrary->status, int(scheduler::Erro));
        QCOMPARE(rowOf(db, m_byLink.key).value(u"DOWNLOAD"_s).toInt(), 1);
    }

    // A CF-e SAT has no download by key: it is reported on each run but does not keep the
    // routine failing once everything it can fetch is filed.
    void keysWithoutARouteDoNotFailTheRoutine()
    {
        QUILLON_TEST_DATABASE(tdb);
        db::Database &db = tdb.db();
        const auto offered = record(SUPPLIER);
        script({offered.key + u"\tok\t"_s + source(u"oferecida.xml"_s, procNFe(offered))});
        const QString cfe = fakesefaz::makeAccessKey({.cUF = 35,
                                                      .issued = QDate::currentDate(),
                                                      .cnpj = SUPPLIER,
                                                      .model = 59,
                                                      .number = 9,
                                                      .cNF = 2});
        addRow(db, Row{offered.key});
        addRow(db, Row{cfe});
        const auto run = manifest::DownloadAutomaticoPorChavedeAcesso(db,
                                                                      m_env->branch(),
                                                                      options());
        QVERIFY_RESULT(run);
        QCOMPARE(run->downloadsRealizados, 1);
        // Finalizado, although the CF-e stays pending and is listed in problemas.
        QCOMPARE(run->status, int(scheduler::Finalizado));
        QCOMPARE(run->problemas.size(), 1);
        QCOMPARE(run->problemas.first().chave, cfe);
        QCOMPARE(rowOf(db, cfe).value(u"DOWNLOAD"_s).toInt(), 0);
    }

    // "Baixar XML" over selected rows: one key by its link, one by the library; what refuses the
    // command before it starts.
    void commandOverSelectedKeys()
    {
        QUILLON_TEST_DATABASE(tdb);
        db::Database &db = tdb.db();
        const auto byLibrary = record(SUPPLIER);
        script({byLibrary.key + u"\tok\t"_s + source(u"cmd.xml"_s, procNFe(byLibrary))});
        addRow(db, Row{byLibrary.key});
        addRow(db, Row{m_byLink.key, m_env->fake().directDownloadUrl(m_byLink.key)});
        const companies::Branch branch = m_env->branch();
        // byLibrary is selected twice, yet the library is called once and the totals show two done
        // and none failed.
        const auto done = manifest::BaixarXML(db,
                                              branch,
                                              {m_byLink.key, byLibrary.key, byLibrary.key},
                                              options());
        QVERIFY2(done, qPrintable(done ? QString() : done.error().message));
        QCOMPARE(done->downloadsRealizados, 2);
        QCOMPARE(done->mensagem,
                 u"Processo Concluído.\rDownloads Realizados   : 2\rDonwload Não Realizados: 0"_s);
        QCOMPARE(libraryCalls(), QStringList{u"BrivexComCertAuto\t"_s + byLibrary.key});
        for (const QString &key : {m_byLink.key, byLibrary.key})
            QCOMPARE(rowOf(db, key).value(u"URL"_s).toString(), stored(key, u"NFe"_s, u"ENTRADA"_s));

        // An empty selection and a missing XML root are both refused before anything starts; the
        // latter returns FolderMissing.
        const auto nothing = manifest::BaixarXML(db, branch, {}, options());
        QVERIFY(!nothing);
        QCOMPARE(nothing.error().message, u"Nenhum documento selecionado."_s);
        OpcoesDownload noRoot = options();
        noRoot.filing.xmlRoot = m_dir.filePath(u"nao-existe"_s);
        const auto refused = manifest::BaixarXML(db, branch, {byLibrary.key}, noRoot);
        QVERIFY(!refused);
        QCOMPARE(refused.error().code, manifest::CommandError::Code::FolderMissing);
    }
};

QTEST_GUILESS_MAIN(tst_DownloadChave)
#include "tst_downloadchave.moc"
