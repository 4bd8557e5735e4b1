/*
 * Builds a small XML tree and a test database whose rows point into it, then runs the two filing
 * checks, ValidarArquivos and ValidarNFesCadastradas, and compares their summaries, the columns
 * they update and the log files they write. The helpers nfe, cte and cfe produce minimal document
 * bytes. buildTree writes those files below m_root and inserts one TABLISTACHAVEACESSO row per key
 * through insert. Every slot builds the same tree in a fresh database, so each of the keys k1 to
 * k11 stands for one case. setup passes the root and an ActivityLog writing below m_base to the
 * checks, and log reads back the file that log produces.
 */
#include "common/activitylog.h"
#include "filing/validation.h"
#include "support/testdatabase.h"
#include "support/testutil.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// BRANCH is the CNPJ entered in TABFILIAL by buildTree, so keys issued with it count as issued
// here; SUPPLIER issues the incoming documents; CARRIER is written as the transporter of every
// NF-e built by nfe.
const QString BRANCH = u"11222333000181"_s;
const QString SUPPLIER = u"99888777000166"_s;
const QString CARRIER = u"55444333000122"_s;

// A 44-digit key of March 2024: state 35, issuer, model, series 1, number.
QString key(const QString &issuer, const QString &model, int number)
{
    // Pieces are 6 + 14 + 2 + 3 + 9 + 9 + 1 = 44 digits, so the issuer sits at 6..19 and the model
    // at 20..21; for example number 11 gives "000000011" and a last digit of 1.
    return u"352403"_s + issuer + model + u"001"_s + QString::number(number).rightJustified(9, u'0')
           + u"100000000"_s + QString::number(number % 10);
}

// With protocolo true the NFe is wrapped in nfeProc with a protNFe repeating the key; with false
// only the bare NFe element is returned, which is how k10 is built.
QByteArray nfe(const QString &chave,
               const QString &tpNF,
               const QString &emitente,
               const QString &saida,
               double total,
               bool protocolo = true)
{
    // The model written in <mod> is read back from the key's digits 20..21, so a key made with
    // model 65 yields a document with <mod>65</mod>; <dhSaiEnt> is emitted only when saida is
    // non-empty.
    const QString body
        = u"<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infNFe Id=\"NFe%1\" versao=\"4.00\">"
          u"<ide><mod>%2</mod><tpNF>%3</tpNF><dhEmi>2024-03-05T10:00:00-03:00</dhEmi>%4</ide>"
          u"<emit><CNPJ>%5</CNPJ></emit><transp><transporta><CNPJ>%6</CNPJ></transporta></transp>"
          u"<total><ICMSTot><vNF>%7</vNF></ICMSTot></total></infNFe></NFe>"_s
              .arg(chave,
                   chave.mid(20, 2),
                   tpNF,
                   saida.isEmpty() ? QString() : u"<dhSaiEnt>"_s + saida + u"</dhSaiEnt>"_s,
                   emitente,
                   CARRIER,
                   QString::number(total, 'f', 2));
    // Early return skips the nfeProc wrapper and protocol, leaving a document without protocol.
    if (!protocolo)
        return body.toUtf8();
    return (u"<nfeProc xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\">"_s + body
            + u"<protNFe><infProt><chNFe>%1</chNFe></infProt></protNFe></nfeProc>"_s.arg(chave))
        .toUtf8();
}

// CT-e inside cteProc with its protocol, emitted on 2024-03-07 with vTPrest as total; it carries
// no transporter element, so any carrier found for it has to come from the issuer.
QByteArray cte(const QString &chave, const QString &emitente, double total)
{
    return u"<cteProc xmlns=\"http://www.portalfiscal.inf.br/cte\"><CTe><infCte Id=\"CTe%1\">"
           u"<ide><mod>57</mod><dhEmi>2024-03-07T08:00:00-03:00</dhEmi></ide><emit><CNPJ>%2</CNPJ>"
           u"</emit><vPrest><vTPrest>%3</vTPrest></vPrest></infCte></CTe><protCTe><infProt>"
           u"<chCTe>%1</chCTe></infProt></protCTe></cteProc>"_s
               .arg(chave, emitente, QString::number(total, 'f', 2))
               .toUtf8();
}

// CF-e without any proc wrapper or protocol; its date is dEmi in yyyyMMdd form, 20240308, rather
// than a dhEmi timestamp.
QByteArray cfe(const QString &chave, const QString &emitente, double total)
{
    return u"<CFe><infCFe Id=\"CFe%1\"><ide><mod>59</mod><dEmi>20240308</dEmi></ide><emit>"
           u"<CNPJ>%2</CNPJ></emit><total><vCFe>%3</vCFe></total></infCFe></CFe>"_s
               .arg(chave, emitente, QString::number(total, 'f', 2))
               .toUtf8();
}

} // namespace

// The two checks of filed documents over a tree with misplaced, corrupt and mismatched files.
class tst_Validation final : public QObject
{
    Q_OBJECT

private:
    // One TABLISTACHAVEACESSO row as buildTree describes it; insert supplies the company, branch
    // and issuer columns itself.
    struct Row
    {
        // The 44-digit key; insert takes CNPJEMITENTE from its characters 6 to 19.
        QString chave;
        QString url;     // stored form; empty: none
        QVariant origem; // null: not known
        QVariant total;  // null: not known
        // Rows with 0 here are left out of the ValidarArquivos selection, which is why it sees 9
        // of the 11 rows.
        int download = 1;
        QDate emissao = {}; // orders "Validar Arquivos"
    };

    // Root of the XML tree; every stored URL is relative to it.
    QTemporaryDir m_root;
    // Base folder handed to ActivityLog; log reads the files it writes below Logs.
    QTemporaryDir m_base;

    // Writes a document at a stored path below the root.
    void file(const QString &stored, const QByteArray &content)
    {
        // Stored paths start with a backslash and use backslashes throughout; they become slashes
        // and are appended to the root, so "\BRANCH\NFe\..." ends up at root + "/BRANCH/NFe/...".
        QString native = m_root.path() + QString(stored).replace(u'\\', u'/');
        QDir().mkpath(QFileInfo(native).absolutePath());
        testsupport::writeFile(native, content);
    }

    // Company and branch are both fixed at 1, the pair entered for BRANCH in TABFILIAL; an empty
    // URL is written as NULL so the row has no file at all.
    static void insert(db::Database &db, int id, const Row &row)
    {
        QVERIFY(db.exec(u"INSERT INTO TABLISTACHAVEACESSO (CODIGO_CHAVEACESSO, CHAVEACESSO, "
                        u"CODIGOEMPRESA, CODIGOFILIAL, CNPJEMITENTE, DOWNLOAD, URL, ORIGEM, "
                        u"VALORTOTAL, DATAEMISSAO) VALUES (?, ?, 1, 1, ?, ?, ?, ?, ?, ?)"_s,
                        {id,
                         row.chave,
                         row.chave.mid(6, 14),
                         row.download,
                         row.url.isEmpty() ? QVariant() : QVariant(row.url),
                         row.origem,
                         row.total,
                         row.emissao}));
    }

    // A failed query yields the text "erro" instead of a null QVariant, so it cannot pass the
    // isNull checks below by accident.
    static QVariant column(db::Database &db, const QString &chave, const QString &name)
    {
        auto value = db.scalar(u"SELECT "_s + name
                                   + u" FROM TABLISTACHAVEACESSO WHERE CHAVEACESSO = ?"_s,
                               {chave});
        return value ? *value : QVariant(u"erro"_s);
    }

    // Reads Logs/Logquillon_<part>.txt below m_base as UTF-8.
    QString log(const QString &part) const
    {
        return QString::fromUtf8(
            testsupport::readAll(m_base.path() + u"/Logs/Logquillon_"_s + part + u".txt"_s));
    }

    // The keys of the tree.
    const QString k1 = key(SUPPLIER, u"55"_s, 1);   // well filed at its URL
    const QString k2 = key(BRANCH, u"55"_s, 2);     // issued here, under the other direction
    const QString k3 = key(SUPPLIER, u"55"_s, 3);   // its file holds k9
    const QString k4 = key(SUPPLIER, u"55"_s, 4);   // no file
    const QString k5 = key(SUPPLIER, u"55"_s, 5);   // corrupt file
    const QString k6 = key(BRANCH, u"57"_s, 6);     // CT-e issued here
    const QString k7 = key(BRANCH, u"59"_s, 7);     // CF-e issued here
    const QString k8 = key(BRANCH, u"65"_s, 8);     // NFC-e issued here
    const QString k9 = key(SUPPLIER, u"55"_s, 9);   // only inside k3's file
    const QString k10 = key(SUPPLIER, u"55"_s, 10); // NF-e without protocol
    const QString k11 = key(SUPPLIER, u"99"_s, 11); // a model no reader knows

    // Files and rows are deliberately inconsistent: k2's row points to an old location while its
    // file sits in the incoming folder, k3's file holds k9, k4 has no file, k6 to k10 have no URL
    // at all, and k11's file is neither in a model folder nor XML.
    void buildTree(db::Database &db)
    {
        // Incoming folder of BRANCH for March 2024, shared by most of the NF-e files below.
        const QString in = u"\\"_s + BRANCH + u"\\NFe\\ENTRADA\\202403\\"_s;
        file(in + k1 + u".xml"_s, nfe(k1, u"1"_s, SUPPLIER, u"2024-03-06T09:00:00-03:00"_s, 1500.5));
        file(in + k2 + u".xml"_s, nfe(k2, u"1"_s, BRANCH, QString(), 99.9));
        file(in + k3 + u".xml"_s, nfe(k9, u"1"_s, SUPPLIER, QString(), 10));
        // Cutting to 120 bytes stops the XML in the middle of its first elements, so the file
        // cannot be parsed.
        file(in + k5 + u".xml"_s, nfe(k5, u"1"_s, SUPPLIER, QString(), 10).left(120));
        file(u"\\"_s + BRANCH + u"\\CTe\\SAIDA\\202403\\"_s + k6 + u".xml"_s,
             cte(k6, BRANCH, 4840.42));
        file(u"\\"_s + BRANCH + u"\\CFe\\SAIDA\\202403\\"_s + k7 + u".xml"_s, cfe(k7, BRANCH, 1.85));
        file(u"\\"_s + BRANCH + u"\\NFCe\\SAIDA\\202403\\"_s + k8 + u".xml"_s,
             nfe(k8, u"1"_s, BRANCH, QString(), 42));
        file(in + k10 + u".xml"_s, nfe(k10, u"0"_s, SUPPLIER, QString(), 7, false));
        // Placed outside any model folder with text that is not XML, under model 99.
        file(u"\\"_s + BRANCH + u"\\ENTRADA\\202403\\"_s + k11 + u".xml"_s, "qualquer coisa");

        // Makes BRANCH branch 1 of company 1, matching the CODIGOEMPRESA and CODIGOFILIAL every
        // row gets from insert.
        QVERIFY(db.exec(u"INSERT INTO TABFILIAL (CODIGOEMPRESA, CODIGO, NOME, CNPJ) VALUES (1, 1, "
                        u"'EMPRESA TESTE', ?)"_s,
                        {BRANCH}));
        // Eleven rows: ValidarArquivos takes the 9 with DOWNLOAD 1, ValidarNFesCadastradas the 10
        // lacking an origin or a total (all but the last, complete one).
        const QList<Row> rows = {
            // The corrupt one comes first in the check's order: the run must go past it.
            {k5, in + k5 + u".xml"_s, {}, {}, 1, QDate(2024, 3, 31)},
            {k1, in + k1 + u".xml"_s, {}, {}, 1, QDate(2024, 3, 5)},
            {k2, u"\\lugar\\antigo\\"_s + k2 + u".xml"_s, 1, {}, 1, QDate(2024, 3, 5)},
            {k3, in + k3 + u".xml"_s, {}, {}, 1, QDate(2024, 3, 5)},
            {k4, in + k4 + u".xml"_s, {}, {}, 1, QDate(2024, 3, 5)},
            {k6, {}, {}, {}, 1, QDate(2024, 3, 7)},
            {k7, {}, {}, {}, 1, QDate(2024, 3, 8)},
            {k8, {}, {}, {}, 1, QDate(2024, 3, 5)},
            {k10, {}, {}, {}, 0, {}},
            {k11, {}, {}, {}, 1, QDate(2024, 3, 1)},
            // Complete already: not looked at by the completion.
            {key(SUPPLIER, u"55"_s, 12), {}, 0, 5.0, 0, {}},
        };
        // Identifiers run 1 to 11 in list order.
        int id = 1;
        for (const Row &row : rows)
            insert(db, id++, row);
        // Committed so the checks, which read through the same database, find the rows.
        QVERIFY_RESULT(db.commit());
    }

    // Only the root and the activity log are set; the layout is left at its default.
    filing::ValidationSetup setup(common::ActivityLog &activity) const
    {
        return {.xmlRoot = m_root.path(), .layout = {}, .log = &activity};
    }

private Q_SLOTS:
    // Of the 9 rows, k1, k2, k6, k7 and k8 are checked, k4 is missing, k5 unreadable, k3
    // mismatched and k11 has no reader: 5 + 1 + 1 + 1 + 1 = 9, one step callback each.
    void validarArquivos()
    {
        QUILLON_TEST_DATABASE(tdb);
        buildTree(tdb.db());
        common::ActivityLog activity(m_base.path(), u"quillon"_s);
        QList<qint64> steps;
        auto summary = filing::ValidarArquivos(tdb.db(),
                                               setup(activity),
                                               {.step = [&](qint64 done, qint64) {
                                                   // Only the count of calls is compared, not the
                                                   // values received.
                                                   steps << done;
                                               }});
        QVERIFY_RESULT(summary);
        QCOMPARE(summary->rows, 9);
        QCOMPARE(summary->done, 9);
        QCOMPARE(steps.size(), 9);
        QCOMPARE(summary->missing, 1);    // k4
        QCOMPARE(summary->unreadable, 1); // k5
        QCOMPARE(summary->mismatched, 1); // k3
        QCOMPARE(summary->corrected, 1);
        QCOMPARE(summary->checked, 5); // k1, k2, k6, k7, k8; k11 has no reader
        QCOMPARE(summary->message,
                 u"Processo Concluído.\rPara mais informações acesse o arquivo de log: "
                 u"Logquillon_Validar_Arquivos.txt"_s);

        // Only the key whose file holds another key counts as not downloaded again.
        QCOMPARE(column(tdb.db(), k3, u"DOWNLOAD"_s).toInt(), 0);
        // Missing and corrupt files leave DOWNLOAD untouched; only the mismatch resets it.
        for (const QString &kept : {k1, k2, k4, k5, k6, k7, k8, k11})
            QCOMPARE(column(tdb.db(), kept, u"DOWNLOAD"_s).toInt(), 1);

        const QString text = log(u"Validar_Arquivos"_s);
        QVERIFY(text.contains(u"Chave de acesso não corresponde a arquivo. Chave no banco:"_s + k3
                              + u", chave no arquivo:"_s + k9));
        QVERIFY(text.contains(u"Arquivo não Encontrado: "_s));
        QVERIFY(text.contains(k4 + u".xml"_s));
        QVERIFY(text.contains(u"Arquivo ilegível: "_s));
        // Three lines, one for each of the mismatch, the missing file and the unreadable file;
        // checked rows and k11 add none.
        QCOMPARE(text.count(u'\n'), 3);
    }

    // Counts add up to the 10 selected rows: 6 corrected, 1 missing (k4), 1 unreadable (k5), 1 of
    // another key (k3), and k11 with no reader.
    void validarNFesCadastradas()
    {
        QUILLON_TEST_DATABASE(tdb);
        buildTree(tdb.db());
        common::ActivityLog activity(m_base.path(), u"quillon"_s);
        auto summary = filing::ValidarNFesCadastradas(tdb.db(), setup(activity));
        QVERIFY_RESULT(summary);
        QCOMPARE(summary->rows, 10);     // every 44-digit key without origin or total
        QCOMPARE(summary->corrected, 6); // k1, k2, k6, k7, k8, k10
        QCOMPARE(summary->missing, 1);
        QCOMPARE(summary->unreadable, 1);
        QCOMPARE(summary->mismatched, 1);
        QVERIFY2(summary->message.startsWith(u"Processo concluído. 6 documentos corrigidos; 1 "
                                             u"arquivos não encontrados, 1 ilegíveis e 1 de outra "
                                             u"chave.\r"_s),
                 qPrintable(summary->message));
        // Unlike ValidarArquivos this check writes its log under the part name DiferencaDeEmpresa.
        QVERIFY(summary->message.endsWith(u"Logquillon_DiferencaDeEmpresa.txt"_s));

        db::Database &db = tdb.db();
        // NF-e: origin is its tpNF; carrier, dates and total from the file.
        QCOMPARE(column(db, k1, u"ORIGEM"_s).toInt(), 1);
        QCOMPARE(column(db, k1, u"CNPJTRANSPORTADORA"_s).toString(), CARRIER);
        QCOMPARE(column(db, k1, u"DATAEMISSAO"_s).toDate(), QDate(2024, 3, 5));
        QCOMPARE(column(db, k1, u"DATASAIDA"_s).toDate(), QDate(2024, 3, 6));
        QCOMPARE(column(db, k1, u"VALORTOTAL"_s).toDouble(), 1500.5);
        // Found in the other direction's folder; no exit date stores none (never a zero date).
        QCOMPARE(column(db, k2, u"VALORTOTAL"_s).toDouble(), 99.9);
        // k2's document has no dhSaiEnt, so DATASAIDA stays NULL.
        QVERIFY(column(db, k2, u"DATASAIDA"_s).isNull());
        // CT-e and CF-e issued by the branch are outgoing; a CT-e's carrier is its issuer.
        QCOMPARE(column(db, k6, u"ORIGEM"_s).toInt(), 1);
        QCOMPARE(column(db, k6, u"CNPJTRANSPORTADORA"_s).toString(), BRANCH);
        QCOMPARE(column(db, k6, u"VALORTOTAL"_s).toDouble(), 4840.42);
        QCOMPARE(column(db, k6, u"DATAEMISSAO"_s).toDate(), QDate(2024, 3, 7));
        QCOMPARE(column(db, k7, u"ORIGEM"_s).toInt(), 1);
        // A CF-e has no transporter, so the column stays NULL.
        QVERIFY(column(db, k7, u"CNPJTRANSPORTADORA"_s).isNull());
        QCOMPARE(column(db, k7, u"DATAEMISSAO"_s).toDate(), QDate(2024, 3, 8));
        QCOMPARE(column(db, k7, u"VALORTOTAL"_s).toDouble(), 1.85);
        QCOMPARE(column(db, k8, u"VALORTOTAL"_s).toDouble(), 42.0);
        // A document without protocol still holds its key.
        QCOMPARE(column(db, k10, u"ORIGEM"_s).toInt(), 0);
        // A file of another key changes nothing.
        QVERIFY(column(db, k3, u"ORIGEM"_s).isNull());
        QVERIFY(column(db, k3, u"VALORTOTAL"_s).isNull());

        const QString text = log(u"DiferencaDeEmpresa"_s);
        QVERIFY(text.contains(u"Arquivo não Encontrado: "_s));
        QVERIFY(text.contains(k3));

        // The rows left are the ones whose files are wrong: a second run changes nothing.
        auto again = filing::ValidarNFesCadastradas(db, setup(activity));
        QVERIFY_RESULT(again);
        QCOMPARE(again->rows, 4); // k3, k4, k5, k11
        QCOMPARE(again->corrected, 0);
    }

    // A run stopped halfway leaves each row either corrected or untouched.
    void stoppedHalfway()
    {
        QUILLON_TEST_DATABASE(tdb);
        buildTree(tdb.db());
        common::ActivityLog activity(m_base.path(), u"quillon"_s);
        int asked = 0;
        auto summary = filing::ValidarNFesCadastradas(tdb.db(), setup(activity), {.cancelled = [&] {
                                                          return ++asked > 4;
                                                      }});
        QVERIFY_RESULT(summary);
        QVERIFY(summary->cancelled);
        QCOMPARE(summary->done, 4);
        QVERIFY(summary->message.startsWith(u"Processo interrompido após 4 de 10 documentos"_s));
        // In key order: k5 (corrupt), k1 and k2 corrected, k3 (another key); then the stop.
        QCOMPARE(summary->corrected, 2);
        // The rows corrected before the stop carry their total and emission date.
        for (const QString &done : {k1, k2}) {
            QVERIFY(!column(tdb.db(), done, u"VALORTOTAL"_s).isNull());
            QVERIFY(!column(tdb.db(), done, u"DATAEMISSAO"_s).isNull());
        }
        // Rows after the stop keep their NULL origin and total.
        for (const QString &untouched : {k6, k7, k8, k10}) {
            QVERIFY(column(tdb.db(), untouched, u"ORIGEM"_s).isNull());
            QVERIFY(column(tdb.db(), untouched, u"VALORTOTAL"_s).isNull());
        }
    }

    // No tree is built; the root points to a folder that does not exist, and ValidarArquivos
    // returns an error mentioning that instead of a summary.
    void missingRootIsOneClearError()
    {
        QUILLON_TEST_DATABASE(tdb);
        common::ActivityLog activity(m_base.path(), u"quillon"_s);
        filing::ValidationSetup gone = setup(activity);
        gone.xmlRoot = m_root.path() + u"/desmontada"_s;
        auto summary = filing::ValidarArquivos(tdb.db(), gone);
        QVERIFY(!summary);
        QVERIFY(summary.error().contains(u"não existe"_s));
    }
};

// Runs the test class without a GUI application.
QTEST_GUILESS_MAIN(tst_Validation)
#include "tst_validation.moc"
