/*
 * Tests the folder imports: SincronizarPastaXML files XML documents, loose or inside ZIP and RAR
 * archives, from a monitored folder into the XML tree and records them in TABLISTACHAVEACESSO, and
 * SincronizarPastaDocumentos files printer and text files into a documents tree and
 * TABLISTADOCUMENTOS. init gives each slot its own folders below m_tmp, a fake clock 300 s ahead
 * and a progress log collected into m_lines. branches enters two branches and reads them back
 * through filiaisParaSincronizar before any import runs. DropFolder writes the fixtures, and
 * treeOf, filesOf and keyRows take snapshots that a second run must reproduce.
 */
#include "common/activitylog.h"
#include "common/logger.h"
#include "intake/folderimport.h"
#include "support/archivefixtures.h"
#include "support/droppedfixtures.h"
#include "support/fakeclock.h"
#include "support/testdatabase.h"
#include "support/testutil.h"

#include <QDirIterator>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace testsupport;

namespace {

// A and B become branches 1 and 2 of company 1 in branches(); X and Y have no TABFILIAL row.
const QString A = cnpjOf(11); // branch 1-1
const QString B = cnpjOf(22); // branch 1-2
const QString X = cnpjOf(88); // a supplier
const QString Y = cnpjOf(99);

// NFE2 is issued by X to B with A as carrier, so both branches receive a copy and a row of it.
const QString NFE1 = keyOf(A, 55, 1); // issued by A
const QString NFE2 = keyOf(X, 55, 2); // to B, carried by A
const QString CTE1 = keyOf(X, 57, 3); // taken by A
const QString CFE1 = keyOf(A, 59, 4);
const QString NFE3 = keyOf(A, 55, 5);  // in a ZIP
const QString NFE4 = keyOf(B, 55, 6);  // in a RAR 4
const QString CTE2 = keyOf(X, 57, 7);  // in a RAR 5, taken by B
// ALIEN goes from X to Y, neither a branch, so no branch files it.
const QString ALIEN = keyOf(X, 55, 8); // of nobody here

// A folder where offices drop a bit of everything.
struct DropFolder
{
    // Keys are paths relative to the root the folder is written to, with slashes for subfolders.
    QMap<QString, QByteArray> files; // relative path -> bytes

    void add(const QString &path, const QByteArray &bytes) { files.insert(path, bytes); }
    // Parent folders are created first because paths such as "sub/recebida.xml" include
    // subfolders.
    void writeTo(const QString &root) const
    {
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            QDir().mkpath(QFileInfo(root + u'/' + it.key()).absolutePath());
            writeFile(root + u'/' + it.key(), it.value());
        }
    }
};

// Loose NF-e, CT-e and CF-e, a ZIP with an NF-e and three events of NFE1, RAR 4 and RAR 5 archives
// (the latter named without extension), an inutilization, an old-style cancellation, a document of
// no branch and a PDF.
DropFolder everyKind()
{
    DropFolder drop;
    drop.add(u"nfe-saida.xml"_s, droppedNFe(NFE1, A, X, 1));
    drop.add(u"sub/recebida.xml"_s, droppedNFe(NFE2, X, B, 1, A));
    drop.add(u"cte.xml"_s, droppedCTe(CTE1, X, A));
    drop.add(u"cfe.xml"_s, droppedCFe(CFE1, A));
    drop.add(u"lote.zip"_s,
             zipArchive(
                 {{u"nfe3.xml"_s, droppedNFe(NFE3, A, X, 1)},
                  {u"eventos/cce1.xml"_s, droppedEventoNFe(NFE1, 110110, 1, A, u"Primeira"_s)},
                  {u"eventos/cce2.xml"_s, droppedEventoNFe(NFE1, 110110, 2, A, u"Segunda"_s)},
                  {u"eventos/canc.xml"_s, droppedEventoNFe(NFE1, 110111, 1, A)}}));
    drop.add(u"lote4.rar"_s, rar4Archive({{u"nfe4.xml"_s, droppedNFe(NFE4, B, X, 1)}}));
    drop.add(u"lote5"_s, rar5Archive({{u"cte/cte2.xml"_s, droppedCTe(CTE2, X, B)}}));
    drop.add(u"inut.xml"_s, droppedInutNFe(A, 5, 9));
    drop.add(u"canc-antigo.xml"_s, droppedCancNFe(NFE2));
    drop.add(u"alheia.xml"_s, droppedNFe(ALIEN, X, Y, 1));
    drop.add(u"danfe.pdf"_s, "%PDF-1.4 not a document");
    return drop;
}

// Every file below a folder with its size and modification time: a second run must leave this
// exactly as it was.
QStringList treeOf(const QString &root)
{
    // Each line is relative path, size and modification time in milliseconds; sorting makes the
    // result independent of iteration order.
    QStringList out;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        out << QDir(root).relativeFilePath(info.filePath()) + u' ' + QString::number(info.size())
                   + u' ' + QString::number(info.lastModified().toMSecsSinceEpoch());
    }
    out.sort();
    return out;
}

// Like treeOf but names only, for checking which files are left.
QStringList filesOf(const QString &root)
{
    QStringList out;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(root).relativeFilePath(it.next());
    out.sort();
    return out;
}

// Null or invalid values become empty, dates become yyyy-MM-dd and other values trimmed text, so
// rows compare as plain strings.
QString cell(const QVariant &value)
{
    if (value.isNull() || !value.isValid())
        return {};
    if (value.typeId() == QMetaType::QDate)
        return value.toDate().toString(u"yyyy-MM-dd"_s);
    return value.toString().trimmed();
}

// One pipe-joined line per row in a fixed order; a failed query returns its error as the only
// line, which shows up in the comparison.
QStringList keyRows(db::Database &db)
{
    auto rows = db.query(u"SELECT CHAVEACESSO, CODIGOEMPRESA, CODIGOFILIAL, URL, DOWNLOAD, ORIGEM, "
                         u"NOTATRANSP, VALORTOTAL, DATAEMISSAO, SITUACAO, CCEPOSSUI, CNPJEMITENTE "
                         u"FROM TABLISTACHAVEACESSO ORDER BY CHAVEACESSO, CODIGOEMPRESA, "
                         u"CODIGOFILIAL"_s);
    if (!rows)
        return {rows.error()};
    QStringList out;
    for (int r = 0; r < rows->size(); ++r) {
        QStringList cells;
        for (const QVariant &value : rows->row(r))
            cells << cell(value);
        out << cells.join(u'|');
    }
    return out;
}

// Builds an expected line in keyRows' column order, with company 1, DOWNLOAD 1 and emission date
// 2024-03-05 fixed.
QString keyRow(const QString &key,
               int filial,
               const QString &url,
               int origem,
               int notaTransp,
               const QString &valor,
               const QString &situacao,
               int cce,
               const QString &emitente)
{
    return QStringList{key,
                       u"1"_s,
                       QString::number(filial),
                       url,
                       u"1"_s,
                       QString::number(origem),
                       QString::number(notaTransp),
                       valor,
                       u"2024-03-05"_s,
                       situacao,
                       QString::number(cce),
                       emitente}
        .join(u'|');
}

} // namespace

class tst_FolderImport final : public QObject
{
    Q_OBJECT

    QTemporaryDir m_tmp;
    // Monitored folder the import reads from.
    QString m_source;
    // XML root the documents are filed into.
    QString m_xml;
    // Temporary folder for archive extraction, which must be empty after each run.
    QString m_temp;
    // Lines sent to the progress log, collected for checks such as the final message.
    QStringList m_lines;
    // Reset in init; carries the fake clock and, in hostileFolder, a readFile hook and a logger.
    intake::SyncContext m_context;
    testsupport::FakeClock m_clock;
    common::Progress m_progress;

    // Files changed less than minAgeSeconds (5) before the import's clock count as still being
    // written; with the clock 300 s ahead, freshly written fixtures pass.
    intake::XmlSyncSettings settings(bool deletar) const
    {
        intake::XmlSyncSettings s;
        s.pastaXml = m_xml;
        s.tempNrv = m_temp;
        s.deletarArquivoOriginal = deletar;
        s.minAgeSeconds = 5;
        return s;
    }

    // Any failed insert or commit gives an empty vector, which the size checks then catch.
    QVector<companies::Branch> branches(db::Database &db)
    {
        const bool ok = db.exec(u"INSERT INTO TABFILIAL (CODIGOEMPRESA, CODIGO, NOME, CNPJ) VALUES "
                                u"(1, 1, 'MERCADO CENTRAL', ?)"_s,
                                {A})
                        && db.exec(u"INSERT INTO TABFILIAL (CODIGOEMPRESA, CODIGO, NOME, CNPJ) "
                                   u"VALUES (1, 2, 'FILIAL DOIS', ?)"_s,
                                   {B})
                        && db.commit();
        if (!ok)
            return {};
        return intake::filiaisParaSincronizar(db).value_or(QVector<companies::Branch>{});
    }

    // Joins skipped and failed issues into one text shown when a check fails.
    QString issues(const intake::SyncSummary &summary) const
    {
        QStringList out;
        for (const intake::SyncIssue &issue : summary.skipped)
            out << u"SKIPPED "_s + QFileInfo(issue.path).fileName() + u": "_s + issue.reason;
        for (const intake::SyncIssue &issue : summary.failed)
            out << u"FAILED "_s + QFileInfo(issue.path).fileName() + u": "_s + issue.reason;
        return out.join(u'\n');
    }

    QString xmlPath(const QString &cnpj, const QString &folder, const QString &name) const
    {
        return m_xml + u'/' + cnpj + u'/' + folder + u'/' + name;
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(m_tmp.isValid());
        // Each slot works in a subfolder named after its function, so files from one slot cannot
        // reach the next.
        const QString run = m_tmp.filePath(QString::fromLatin1(QTest::currentTestFunction()));
        m_source = run + u"/monitorada"_s;
        m_xml = run + u"/XMLs"_s;
        m_temp = run + u"/Temp_Nrv"_s;
        QDir().mkpath(m_source);
        m_lines.clear();
        // The import's clock stands a few minutes ahead: every file the test writes is old enough
        // to be complete, unless the test dates it otherwise.
        m_context = {};
        const QDateTime pinned = QDateTime::currentDateTime().addSecs(300);
        m_clock.set(pinned);
        m_context.clock = &m_clock;
        // The log callback is set after the reset, so every slot collects its own lines.
        m_progress = {};
        m_progress.log = [this](const QString &line) { m_lines << line; };
    }

    void filesEveryKindOnce()
    {
        QUILLON_TEST_DATABASE(tdb);
        db::Database &db = tdb.db();
        const auto filiais = branches(db);
        QCOMPARE(filiais.size(), 2);
        const DropFolder drop = everyKind();
        drop.writeTo(m_source);
        const QStringList sourceBefore = treeOf(m_source);

        const auto summary = intake::SincronizarPastaXML(db,
                                                         m_source,
                                                         settings(false),
                                                         filiais,
                                                         m_context,
                                                         m_progress);
        QVERIFY_RESULT(summary);
        // The only skip is alheia.xml and the only ignored file the PDF.
        QVERIFY2(summary->failedCount == 0, qPrintable(issues(*summary)));
        QCOMPARE(summary->skippedCount, 1); // the document of no branch
        QVERIFY(summary->skipped.first().path.endsWith(u"alheia.xml"_s));
        QCOMPARE(summary->ignored, 1); // the PDF
        QCOMPARE(summary->deleted, 0);
        QCOMPARE(m_lines.last(), u"Finalizou Sincroniza Pasta"_s);

        // Each document where the folder layout puts it, byte for byte, once per branch.
        const QString nfeA = A + u"/NFe/SAIDA/202403/"_s;
        QCOMPARE(readAll(m_xml + u'/' + nfeA + NFE1 + u".xml"_s),
                 drop.files.value(u"nfe-saida.xml"_s));
        QCOMPARE(readAll(xmlPath(A, u"NFe/ENTRADA/202403"_s, NFE2 + u".xml"_s)),
                 drop.files.value(u"sub/recebida.xml"_s));
        QCOMPARE(readAll(xmlPath(B, u"NFe/ENTRADA/202403"_s, NFE2 + u".xml"_s)),
                 drop.files.value(u"sub/recebida.xml"_s));
        QCOMPARE(readAll(xmlPath(A, u"CTe/ENTRADA/202403"_s, CTE1 + u".xml"_s)),
                 drop.files.value(u"cte.xml"_s));
        QCOMPARE(readAll(xmlPath(A, u"CFe/SAIDA/202403"_s, CFE1 + u".xml"_s)),
                 drop.files.value(u"cfe.xml"_s));
        QCOMPARE(readAll(xmlPath(A, u"NFe/SAIDA/202403"_s, NFE3 + u".xml"_s)),
                 droppedNFe(NFE3, A, X, 1));
        QCOMPARE(readAll(xmlPath(B, u"NFe/SAIDA/202403"_s, NFE4 + u".xml"_s)),
                 droppedNFe(NFE4, B, X, 1));
        QCOMPARE(readAll(xmlPath(B, u"CTe/ENTRADA/202403"_s, CTE2 + u".xml"_s)),
                 droppedCTe(CTE2, X, B));
        // Inutilizations are filed by year (2024), under a name built from inutilizacaoId plus
        // "-procInutNFe.xml".
        QCOMPARE(readAll(xmlPath(A,
                                 u"NFe/INUTILIZACAO/SAIDA/2024"_s,
                                 inutilizacaoId(A, 5, 9) + u"-procInutNFe.xml"_s)),
                 drop.files.value(u"inut.xml"_s));
        // Every event of a key keeps its own file beside the document.
        for (const QString &event : {u"-110110-1-"_s, u"-110110-2-"_s, u"-110111-1-"_s})
            QVERIFY2(QFileInfo::exists(m_xml + u'/' + nfeA + NFE1 + event + u"procEventoNFe.xml"_s),
                     qPrintable(event));
        // The cancellation of NFE2 is filed beside the document in each branch that received it.
        QCOMPARE(readAll(xmlPath(A, u"NFe/ENTRADA/202403"_s, NFE2 + u"-procCancNFe.xml"_s)),
                 drop.files.value(u"canc-antigo.xml"_s));
        QVERIFY(
            QFileInfo::exists(xmlPath(B, u"NFe/ENTRADA/202403"_s, NFE2 + u"-procCancNFe.xml"_s)));
        // 14 files: 8 documents (NFE2 twice), the inutilization, 3 events of NFE1 and 2 copies of
        // NFE2's cancellation.
        QCOMPARE(filesOf(m_xml).size(), 14);

        // One row per key and branch, each with its own URL.
        const auto url =
            [](const QString &cnpj, const QString &folder, const QString &key) -> QString {
            return u"\\"_s + cnpj + u'\\' + QString(folder).replace(u'/', u'\\') + u'\\' + key
                   + u".xml"_s;
        };
        // NOTATRANSP is 1 only on branch 1's copy of NFE2, the branch that carries it; CCEPOSSUI
        // is 1 only on NFE1, the key with correction letters; SITUACAO 101 is on NFE1 and NFE2,
        // the keys with cancellation files; ALIEN has no row.
        QStringList expected = {
            keyRow(NFE1, 1, url(A, u"NFe/SAIDA/202403"_s, NFE1), 1, 0, u"150.75"_s, u"101"_s, 1, A),
            keyRow(NFE2, 1, url(A, u"NFe/ENTRADA/202403"_s, NFE2), 1, 1, u"150.75"_s, u"101"_s, 0, X),
            keyRow(NFE2, 2, url(B, u"NFe/ENTRADA/202403"_s, NFE2), 1, 0, u"150.75"_s, u"101"_s, 0, X),
            keyRow(CTE1, 1, url(A, u"CTe/ENTRADA/202403"_s, CTE1), 0, 0, u"980"_s, {}, 0, X),
            keyRow(CFE1, 1, url(A, u"CFe/SAIDA/202403"_s, CFE1), 2, 0, u"1.85"_s, {}, 0, A),
            keyRow(NFE3, 1, url(A, u"NFe/SAIDA/202403"_s, NFE3), 1, 0, u"150.75"_s, {}, 0, A),
            keyRow(NFE4, 2, url(B, u"NFe/SAIDA/202403"_s, NFE4), 1, 0, u"150.75"_s, {}, 0, B),
            keyRow(CTE2, 2, url(B, u"CTe/ENTRADA/202403"_s, CTE2), 0, 0, u"980"_s, {}, 0, X),
        };
        // Sorted because keyRows returns rows ordered by key, company and branch.
        expected.sort();
        QCOMPARE(keyRows(db), expected);
        // Both correction letters of NFE1 (sequences 1 and 2) are stored; the cancellation event
        // is not among them.
        QCOMPARE(db.scalar(u"SELECT COUNT(*) FROM TABCARTADECORRECAONFE WHERE CHAVEACESSO = ?"_s,
                           {NFE1})
                     ->toInt(),
                 2);

        // Nothing of the extraction is left, and the sources are as they were.
        QCOMPARE(QDir(m_temp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
        // Deletion is off, so every source stays unchanged.
        QCOMPARE(treeOf(m_source), sourceBefore);

        // A second run changes nothing, in the tree or in the database.
        const QStringList treeBefore = treeOf(m_xml);
        const QStringList rowsBefore = keyRows(db);
        const auto again = intake::SincronizarPastaXML(db,
                                                       m_source,
                                                       settings(false),
                                                       filiais,
                                                       m_context,
                                                       m_progress);
        QVERIFY_RESULT(again);
        QCOMPARE(again->failedCount, 0);
        QCOMPARE(again->written, 0);
        // Each file the first run wrote or found now counts as already there.
        QCOMPARE(again->alreadyThere, summary->written + summary->alreadyThere);
        QCOMPARE(treeOf(m_xml), treeBefore);
        QCOMPARE(keyRows(db), rowsBefore);
    }

    // With deletion on, a source goes only once every copy of it is in place; the rest stays.
    void deletesOnlyFiledSources()
    {
        QUILLON_TEST_DATABASE(tdb);
        db::Database &db = tdb.db();
        const auto filiais = branches(db);
        DropFolder drop = everyKind();
        drop.add(u"quebrado.xml"_s, "<nfeProc><NFe>");
        // An archive holding something that is not a document is kept whole.
        drop.add(u"misturado.zip"_s,
                 zipArchive({{u"nota.xml"_s, droppedNFe(keyOf(A, 55, 40), A, X, 1)},
                             {u"leiame.txt"_s, "nada fiscal"}}));
        drop.writeTo(m_source);

        const auto summary = intake::SincronizarPastaXML(db,
                                                         m_source,
                                                         settings(true),
                                                         filiais,
                                                         m_context,
                                                         m_progress);
        QVERIFY_RESULT(summary);
        QCOMPARE(summary->failedCount, 1);
        QVERIFY(summary->failed.first().path.endsWith(u"quebrado.xml"_s));
        QCOMPARE(filesOf(m_source),
                 (QStringList{u"danfe.pdf"_s, u"misturado.zip"_s, u"quebrado.xml"_s}));
        // The document of no branch was kept aside before its source went.
        QCOMPARE(readAll(m_xml + u"/Arquivos Não Catalogados/alheia.xml"_s),
                 drop.files.value(u"alheia.xml"_s));
        // The NF-e inside the kept archive is still filed.
        QVERIFY(QFileInfo::exists(xmlPath(A, u"NFe/SAIDA/202403"_s, keyOf(A, 55, 40) + u".xml"_s)));
        QCOMPARE(summary->deleted, int(drop.files.size()) - 3);

        // The XML root as the monitored folder: every file is its own copy; none is deleted,
        // none is copied again.
        const QStringList before = treeOf(m_xml);
        const auto itself
            = intake::SincronizarPastaXML(db, m_xml, settings(true), filiais, m_context, m_progress);
        QVERIFY_RESULT(itself);
        QVERIFY2(itself->failedCount == 0, qPrintable(issues(*itself)));
        QCOMPARE(itself->deleted, 0);
        QCOMPARE(itself->written, 0);
        QCOMPARE(treeOf(m_xml), before);
    }

    // Rows are committed in batches; a file whose rows fail takes back only its own statements,
    // the others of its batch stay, and its source stays.
    void oneFailingFileTakesBackOnlyItsRows()
    {
        QUILLON_TEST_DATABASE(tdb);
        db::Database &db = tdb.db();
        const auto filiais = branches(db);
        // The second branch's row of NFE2 is refused, after its first branch's row was written.
        QVERIFY_RESULT(db.exec(u"CREATE EXCEPTION E_RECUSADA 'linha recusada'"_s));
        // The exception is committed before the trigger that raises it is created.
        QVERIFY_RESULT(db.commit());
        QVERIFY_RESULT(db.exec(u"CREATE TRIGGER T_RECUSA FOR TABLISTACHAVEACESSO BEFORE INSERT AS "
                               u"BEGIN IF (NEW.CHAVEACESSO = '"_s
                               + NFE2
                               + u"' AND NEW.CODIGOFILIAL = 2) THEN EXCEPTION E_RECUSADA; END"_s));
        QVERIFY_RESULT(db.commit());
        DropFolder drop;
        drop.add(u"a.xml"_s, droppedNFe(NFE1, A, X, 1));
        drop.add(u"b.xml"_s, droppedNFe(NFE2, X, B, 1, A));
        drop.add(u"c.xml"_s, droppedNFe(NFE3, A, X, 1));
        drop.writeTo(m_source);

        const auto summary = intake::SincronizarPastaXML(db,
                                                         m_source,
                                                         settings(true),
                                                         filiais,
                                                         m_context,
                                                         m_progress);
        QVERIFY_RESULT(summary);
        QCOMPARE(summary->failedCount, 1);
        QVERIFY2(summary->failed.first().reason.contains(u"linha recusada"_s),
                 qPrintable(summary->failed.first().reason));
        QCOMPARE(filesOf(m_source), QStringList{u"b.xml"_s});
        QCOMPARE(db.scalar(u"SELECT COUNT(*) FROM TABLISTACHAVEACESSO WHERE CHAVEACESSO = ?"_s,
                           {NFE2})
                     ->toInt(),
                 0);
        QCOMPARE(db.scalar(u"SELECT COUNT(*) FROM TABLISTACHAVEACESSO"_s)->toInt(), 2);
    }

    // Hostile and broken input: each is reported with its reason and left as it was; the good
    // file beside them is filed; nothing is written outside the XML root.
    void hostileFolder()
    {
        QUILLON_TEST_DATABASE(tdb);
        db::Database &db = tdb.db();
        const auto filiais = branches(db);
        const QString outside = m_tmp.filePath(u"fora"_s);
        QDir().mkpath(outside);
        writeFile(outside + u"/segredo.xml"_s, droppedNFe(keyOf(A, 55, 90), A, X, 1));

        const QByteArray good = droppedNFe(keyOf(A, 55, 91), A, X, 1);
        const ArchiveEntry fine{u"boa.xml"_s, droppedNFe(keyOf(A, 55, 92), A, X, 1)};
        DropFolder drop;
        drop.add(u"boa.xml"_s, good);
        // The second entry climbs two levels up, toward the "fora" folder beside the run.
        drop.add(u"slip.zip"_s, zipArchive({fine, {u"../../fora/escapou.xml"_s, good}}));
        drop.add(u"bomba.zip"_s,
                 zipArchive(
                     {fine, {u"bomba.xml"_s, {}, ArchiveEntry::Kind::File, {}, 8 * 1024 * 1024}}));
        drop.add(u"link.rar"_s,
                 rar4Archive(
                     {fine, {u"passwd.xml"_s, {}, ArchiveEntry::Kind::Symlink, u"/etc/passwd"_s}}));
        const QByteArray zip = zipArchive({fine});
        drop.add(u"truncado.zip"_s, zip.left(zip.size() / 2));
        drop.add(u"senha.zip"_s,
                 zipArchive({{u"a.xml"_s, good, ArchiveEntry::Kind::File, {}, 0, true}}));
        drop.add(u"a.zip.txt"_s, "não sou um zip");
        drop.add(u"entidade.xml"_s,
                 "<?xml version=\"1.0\"?><!DOCTYPE nfeProc [<!ENTITY x SYSTEM "
                 "\"file:///etc/passwd\">]><nfeProc>&x;</nfeProc>");
        // Cutting the last 40 bytes leaves an unclosed document.
        drop.add(u"malformado.xml"_s, good.left(good.size() - 40));
        // The key inside the document is replaced by "../../x".
        drop.add(u"chave.xml"_s, QByteArray(good).replace(keyOf(A, 55, 91).toUtf8(), "../../x"));
        drop.add(u"vazio.xml"_s, QByteArray());
        drop.add(u"ilegivel.xml"_s, good);
        drop.add(u"gravando.xml"_s, good);
        // A folder named like an XML file: its NF-e is filed and its PDF ignored.
        drop.add(u"notas.xml/dentro.xml"_s, droppedNFe(keyOf(A, 55, 93), A, X, 1));
        drop.add(u"notas.xml/foto.pdf"_s, "%PDF");
        drop.writeTo(m_source);
        // A 200 MB file, never read.
        {
            QFile big(m_source + u"/grande.xml"_s);
            QVERIFY(big.open(QIODevice::WriteOnly));
            // resize sets the length without writing 200 MB of data.
            QVERIFY(big.resize(200LL * 1024 * 1024));
        }
        // A link into the outside folder, which must be skipped, not followed.
        QVERIFY(QFile::link(outside, m_source + u"/atalho"_s));
        // A file still being written: changed a moment ago for the import's clock.
        QFile writing(m_source + u"/gravando.xml"_s);
        QVERIFY(writing.open(QIODevice::ReadWrite));
        // One second before the clock is less than the 5 s minimum age, so the file counts as
        // still being written.
        QVERIFY(writing.setFileTime(m_clock.now().addSecs(-1), QFileDevice::FileModificationTime));
        writing.close();
        // A folder of a hundred thousand entries that are no documents.
        QDir().mkpath(m_source + u"/muitos"_s);
        for (int i = 0; i < 100000; ++i) {
            QFile file(m_source + u"/muitos/f%1.dat"_s.arg(i));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("x");
        }
        // Fails ilegivel.xml with a permission message and reads every other file up to maxBytes.
        m_context.readFile = [](const QString &path, qint64 maxBytes) -> Result<QByteArray> {
            if (path.endsWith(u"ilegivel.xml"_s))
                return fail(u"não foi possível ler o arquivo: Permission denied"_s);
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                return fail(file.errorString());
            return file.read(maxBytes);
        };
        // The hundred thousand entries and the large file are left out of the byte snapshot to
        // keep it small.
        const QStringList sourceBefore = filesOf(m_source);
        QMap<QString, QByteArray> bytesBefore;
        for (const QString &file : sourceBefore) {
            if (!file.startsWith(u"muitos/"_s) && file != u"grande.xml"_s)
                bytesBefore.insert(file, readAll(m_source + u'/' + file));
        }

        intake::XmlSyncSettings s = settings(true);
        // Half the 8 MiB entry of bomba.zip, so that archive is refused.
        s.archiveLimits.maxEntryBytes = 4 * 1024 * 1024;
        // Logger on the fake clock with a file sink below m_tmp/base, so log file names follow the
        // clock's date.
        common::Logger log(m_clock);
        const common::ActivityLogFile logFile(m_tmp.filePath(u"base"_s), u"Quillon"_s);
        logFile.listenTo(log);
        m_context.log = &log;
        const auto summary
            = intake::SincronizarPastaXML(db, m_source, s, filiais, m_context, m_progress);
        QVERIFY_RESULT(summary);

        const QMap<QString, QString> reasons = {
            {u"slip.zip"_s, u"\"..\""_s},
            {u"bomba.zip"_s, u"passa de"_s},
            {u"link.rar"_s, u"link simbólico"_s},
            {u"truncado.zip"_s, u"danificado"_s},
            {u"senha.zip"_s, u"senha"_s},
            {u"entidade.xml"_s, u"DOCTYPE"_s},
            {u"malformado.xml"_s, u"não é um XML válido"_s},
            {u"chave.xml"_s, u"Chave de acesso inválida"_s},
            {u"vazio.xml"_s, u"0 bytes"_s},
            {u"ilegivel.xml"_s, u"Permission denied"_s},
            {u"grande.xml"_s, u"grande demais"_s},
        };
        const QMap<QString, QString> skips = {
            {u"a.zip.txt"_s, u"não é XML nem arquivo compactado"_s},
            {u"gravando.xml"_s, u"sendo gravado"_s},
            {u"atalho"_s, u"link simbólico"_s},
        };
        QVERIFY2(summary->failedCount == reasons.size(), qPrintable(issues(*summary)));
        for (const intake::SyncIssue &issue : summary->failed) {
            const QString name = QFileInfo(issue.path).fileName();
            QVERIFY2(reasons.contains(name), qPrintable(issue.path + u": "_s + issue.reason));
            QVERIFY2(issue.reason.contains(reasons.value(name)),
                     qPrintable(issue.path + u": "_s + issue.reason));
        }
        QVERIFY2(summary->skippedCount == skips.size(), qPrintable(issues(*summary)));
        for (const intake::SyncIssue &issue : summary->skipped) {
            const QString name = QFileInfo(issue.path).fileName();
            QVERIFY2(skips.contains(name), qPrintable(issue.path + u": "_s + issue.reason));
            QVERIFY2(issue.reason.contains(skips.value(name)), qPrintable(issue.reason));
        }
        QCOMPARE(summary->ignored, 100001); // the entries of "muitos" and the PDF
        // The good files were filed (and their sources deleted); the rest is untouched.
        QCOMPARE(summary->deleted, 2);
        QVERIFY(QFileInfo::exists(xmlPath(A, u"NFe/SAIDA/202403"_s, keyOf(A, 55, 91) + u".xml"_s)));
        QVERIFY(QFileInfo::exists(xmlPath(A, u"NFe/SAIDA/202403"_s, keyOf(A, 55, 93) + u".xml"_s)));
        QStringList expectedLeft = sourceBefore;
        expectedLeft.removeAll(u"boa.xml"_s);
        expectedLeft.removeAll(u"notas.xml/dentro.xml"_s);
        QCOMPARE(filesOf(m_source), expectedLeft);
        for (auto it = bytesBefore.cbegin(); it != bytesBefore.cend(); ++it) {
            if (QFileInfo::exists(m_source + u'/' + it.key()))
                QCOMPARE(readAll(m_source + u'/' + it.key()), it.value());
        }
        // Nothing reached outside the XML root; the link was not followed.
        QCOMPARE(filesOf(outside), QStringList{u"segredo.xml"_s});
        // The slip entry's target was not written.
        QVERIFY(!QFileInfo::exists(m_tmp.filePath(u"escapou.xml"_s)));
        // segredo.xml, reachable only through the link, was not filed.
        QVERIFY(!QFileInfo::exists(xmlPath(A, u"NFe/SAIDA/202403"_s, keyOf(A, 55, 90) + u".xml"_s)));
        // Nothing of the archives refused was filed, not even their good entries.
        QVERIFY(!QFileInfo::exists(xmlPath(A, u"NFe/SAIDA/202403"_s, keyOf(A, 55, 92) + u".xml"_s)));
        QCOMPARE(QDir(m_temp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
        // Every failure is in the log with its reason.
        const QString notSynced = QString::fromUtf8(readAll(
            logFile.fileFor(u"NÃO SINCRONIZADOS-"_s + m_clock.now().toString(u"yyyy-MM-dd"_s),
                            m_clock.today())));
        QVERIFY2(notSynced.contains(u"Arquivo não Sincronizado:"_s)
                     && notSynced.contains(u"malformado.xml"_s),
                 qPrintable(notSynced));
        const QString daily = QString::fromUtf8(readAll(logFile.fileFor({}, m_clock.today())));
        QVERIFY2(daily.contains(u"Erro ao descompactar arquivo:"_s) && daily.contains(u"slip.zip"_s),
                 qPrintable(daily.left(2000)));
    }

    // The documents folder: printer and text files to their own tree, byte for byte, once.
    void documentsFolder()
    {
        QUILLON_TEST_DATABASE(tdb);
        db::Database &db = tdb.db();
        const auto filiais = branches(db);
        const QString docs = m_tmp.filePath(u"documentsFolder/Docs"_s);
        // A sits at 98..111 and a date of 20240228 at 127; that date is not the one used for
        // filing.
        const QString e01 = QString(u"E01"_s.leftJustified(98, u' ') + A).leftJustified(127, u' ')
                            + u"20240228"_s;
        // The movement date 20240315 at column 64 decides the 202403 folder and the DATA stored.
        const QString e12 = u"E12"_s.leftJustified(64, u' ') + u"20240315"_s;
        const QByteArray ecf = (u"E00"_s.leftJustified(120, u' ') + u"\r\n"_s + e01 + u"\r\n"_s
                                + e12 + u"\r\nEAD assinatura\r\n"_s)
                                   .toLatin1();
        const QByteArray txt = (u"|9"_s + B + u"|apuracao\nlinha\n"_s).toLatin1();
        DropFolder drop;
        drop.add(u"ECF001.MFD"_s, ecf);
        drop.add(u"apuracao.txt"_s, txt);
        drop.add(u"nota.xml"_s, droppedNFe(NFE1, A, X, 1));
        drop.add(u"pacote.zip"_s, zipArchive({{u"ECF002.MFD"_s, ecf}, {u"outra.xml"_s, "<a/>"}}));
        // Has only the E01 part, no E12, so it has no movement date and is skipped.
        drop.add(u"semdata.MFD"_s, (u"E01"_s.leftJustified(98, u' ') + A).toLatin1());
        drop.writeTo(m_source);

        intake::DocumentsSyncSettings s;
        s.caminhoDocs = docs;
        s.tempNrv = m_temp;
        s.deletarArquivoOriginal = true;
        s.minAgeSeconds = 5;
        const auto summary
            = intake::SincronizarPastaDocumentos(db, m_source, s, filiais, m_context, m_progress);
        QVERIFY_RESULT(summary);
        QVERIFY2(summary->failedCount == 0, qPrintable(issues(*summary)));
        // The file without a movement date, and the ZIP kept for the XML inside it.
        QVERIFY2(summary->skippedCount == 2, qPrintable(issues(*summary)));
        QVERIFY(summary->skipped.first().reason.contains(u"data de movimento"_s));
        QVERIFY(summary->skipped.last().reason.contains(u"arquivo compactado mantido"_s));

        QCOMPARE(readAll(docs + u"/CAT52/"_s + A + u"/202403/ECF001.MFD"_s), ecf);
        QCOMPARE(readAll(docs + u"/CAT52/"_s + A + u"/202403/ECF002.MFD"_s), ecf);
        // Text files go to <CNPJ>/<CNPJ>-<name>, so apuracao.txt lands under B.
        QCOMPARE(readAll(docs + u'/' + B + u'/' + B + u"-apuracao.txt"_s), txt);
        QCOMPARE(filesOf(docs).size(), 3);
        // The XML files (also the one inside the ZIP) are not this import's; the ZIP is kept
        // because of it.
        QCOMPARE(filesOf(m_source), (QStringList{u"nota.xml"_s, u"pacote.zip"_s, u"semdata.MFD"_s}));

        auto rows = db.query(
            u"SELECT URL, NOME, CODIGOEMPRESA, CODIGOFILIAL FROM TABLISTADOCUMENTOS "
            u"ORDER BY URL"_s);
        QVERIFY_RESULT(rows);
        QCOMPARE(rows->size(), 3);
        QCOMPARE(rows->text(0, u"URL"_s), u"\\"_s + B + u'\\' + B + u"-apuracao.txt"_s);
        // The text file is registered for branch 2, the branch whose CNPJ it carries.
        QCOMPARE(rows->value(0, u"CODIGOFILIAL"_s).toInt(), 2);
        QCOMPARE(rows->text(1, u"URL"_s), u"\\CAT52\\"_s + A + u"\\202403\\ECF001.MFD"_s);
        QCOMPARE(rows->text(1, u"NOME"_s), u"ECF001.MFD"_s);
        auto key = db.query(u"SELECT CHAVEACESSO, URL, ORIGEM, DATA, CNPJEMITENTE FROM "
                            u"TABLISTACHAVEACESSO WHERE CHAVEACESSO = 'ECF001.MFD'"_s);
        QVERIFY_RESULT(key);
        QCOMPARE(key->size(), 1);
        // DATA comes from the E12 movement date, not the 20240228 in E01.
        QCOMPARE(key->value(0, u"DATA"_s).toDate(), QDate(2024, 3, 15));
        QCOMPARE(key->value(0, u"ORIGEM"_s).toInt(), 2);
        QCOMPARE(key->text(0, u"CNPJEMITENTE"_s), A);

        // Again: nothing new, nothing rewritten.
        const QStringList before = treeOf(docs);
        const auto again
            = intake::SincronizarPastaDocumentos(db, m_source, s, filiais, m_context, m_progress);
        QVERIFY_RESULT(again);
        QCOMPARE(again->written, 0);
        QCOMPARE(treeOf(docs), before);
        // No second set of document rows was added.
        QCOMPARE(db.scalar(u"SELECT COUNT(*) FROM TABLISTADOCUMENTOS"_s)->toInt(), 3);
    }
};

QTEST_GUILESS_MAIN(tst_FolderImport)
#include "tst_folderimport.moc"
