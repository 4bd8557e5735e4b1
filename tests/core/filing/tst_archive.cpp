/*
 * Checks the archive layer: format detection from leading bytes, extraction of ZIP and RAR
 * archives built in memory by the test fixtures, refusal of archives with escaping paths, links,
 * encryption, oversized content or damage, and normalisation of single entry paths. Each
 * data-driven slot pairs a `_data` table with a test body that fetches its columns by name. The
 * extraction tests write the archive into a QTemporaryDir and create the output folder first. They
 * then call LibArchiveExtractor::extract and inspect both the returned result and the files
 * actually left on disk.
 */
#include "filing/archive.h"
#include "support/archivefixtures.h"
#include "support/testutil.h"

#include <QDirIterator>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using testsupport::ArchiveEntry;
using Kind = testsupport::ArchiveEntry::Kind;

// Registering ArchiveLimits as a metatype lets it serve as a QTest column type, filled in
// refusesUnsafeOrBrokenArchives_data and read back with QFETCH.
Q_DECLARE_METATYPE(filing::ArchiveLimits)

class tst_Archive final : public QObject
{
    Q_OBJECT

private:
    // Every file below `folder`, relative, sorted.
    static QStringList filesBelow(const QString &folder)
    {
        QStringList out;
        // Hidden and System are included so that leftover dot files or special files also count in
        // the refusal test's "nothing stays behind" check; QDir::Files lists files only, so
        // folders never appear.
        QDirIterator it(folder,
                        QDir::Files | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            out << QDir(folder).relativeFilePath(it.next());
        // Sorting makes the comparison independent of the order in which QDirIterator visits
        // entries.
        out.sort();
        return out;
    }

    static const QList<ArchiveEntry> &goodEntries()
    {
        // Built once and shared by every row: a root file, an explicit folder entry, a file inside
        // that folder ending in CRLF, and an empty file.
        static const QList<ArchiveEntry> entries = {
            {u"nota.xml"_s, "<NFe>1</NFe>"},
            {u"sub"_s, {}, Kind::Folder},
            {u"sub/outra.xml"_s, "<NFe>2</NFe>\r\n"},
            {u"vazio.txt"_s, QByteArray()},
        };
        return entries;
    }

private Q_SLOTS:
    void detectsFormatByContent_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<filing::ArchiveFormat>("format");
        // The explicit lengths keep the embedded zero bytes, which a plain C-string constructor
        // would stop at. The negative rows below show that a few recognisable leading characters
        // are not enough, and that empty input yields None instead of an error.
        QTest::newRow("zip") << QByteArray("PK\x03\x04\x14\x00", 6) << filing::ArchiveFormat::Zip;
        QTest::newRow("empty zip") << QByteArray("PK\x05\x06", 4) << filing::ArchiveFormat::Zip;
        QTest::newRow("rar4") << QByteArray("Rar!\x1a\x07\x00\xcf", 8)
                              << filing::ArchiveFormat::Rar;
        QTest::newRow("rar5") << QByteArray("Rar!\x1a\x07\x01\x00", 8)
                              << filing::ArchiveFormat::Rar;
        QTest::newRow("xml") << QByteArray("<?xml ") << filing::ArchiveFormat::None;
        QTest::newRow("text naming a zip") << QByteArray("PK zip") << filing::ArchiveFormat::None;
        QTest::newRow("short") << QByteArray("Rar!") << filing::ArchiveFormat::None;
        QTest::newRow("empty") << QByteArray() << filing::ArchiveFormat::None;
    }
    void detectsFormatByContent()
    {
        QFETCH(QByteArray, head);
        QFETCH(filing::ArchiveFormat, format);
        // Only the given bytes are judged; no file name takes part.
        QCOMPARE(filing::archiveFormatOf(head), format);
    }

    void extractsEveryFormat_data()
    {
        QTest::addColumn<QByteArray>("archive");
        QTest::addColumn<QString>("name");
        QTest::newRow("zip deflated") << testsupport::zipArchive(goodEntries()) << u"a.zip"_s;
        // Passing true gives the row named "zip stored"; the default gives the deflated one.
        QTest::newRow("zip stored") << testsupport::zipArchive(goodEntries(), true) << u"a.zip"_s;
        QTest::newRow("rar4 stored") << testsupport::rar4Archive(goodEntries()) << u"a.rar"_s;
        QTest::newRow("rar5 stored") << testsupport::rar5Archive(goodEntries()) << u"a.rar"_s;
        // The name does not decide: content does.
        QTest::newRow("zip without extension")
            << testsupport::zipArchive(goodEntries()) << u"documentos"_s;
        // A RAR saved under a .txt name must still be extracted.
        QTest::newRow("rar named txt") << testsupport::rar4Archive(goodEntries()) << u"a.txt"_s;
    }
    void extractsEveryFormat()
    {
        QFETCH(QByteArray, archive);
        QFETCH(QString, name);
        QTemporaryDir tmp;
        const QString path = testsupport::writeFile(tmp.filePath(name), archive);
        // The destination folder is created beforehand, so extract receives a folder that already
        // exists.
        QVERIFY(QDir().mkpath(tmp.filePath(u"out"_s)));

        filing::LibArchiveExtractor extractor;
        // The empty braces pass a default-constructed ArchiveLimits.
        const auto done = extractor.extract(path, tmp.filePath(u"out"_s), {});
        QVERIFY_RESULT(done);
        // files lists regular files only, relative to the destination, so the folder entry "sub"
        // is absent here. It still counts in entries below.
        QStringList files = done->files;
        files.sort();
        const QStringList expected = {u"nota.xml"_s, u"sub/outra.xml"_s, u"vazio.txt"_s};
        QCOMPARE(files, expected);
        QCOMPARE(filesBelow(tmp.filePath(u"out"_s)), expected);
        QCOMPARE(testsupport::readAll(tmp.filePath(u"out/nota.xml"_s)), QByteArray("<NFe>1</NFe>"));
        QCOMPARE(testsupport::readAll(tmp.filePath(u"out/sub/outra.xml"_s)),
                 QByteArray("<NFe>2</NFe>\r\n"));
        // entries counts all four archive entries, the folder included. totalBytes sums file
        // content only: 12 bytes of "<NFe>1</NFe>" plus 14 of "<NFe>2</NFe>\r\n" plus 0 for
        // vazio.txt gives 26.
        QCOMPARE(done->entries, 4);
        QCOMPARE(done->totalBytes, qint64(12 + 14));
    }

    void refusesUnsafeOrBrokenArchives_data()
    {
        // Each row gives the archive bytes, the limits in force and a fragment that the error text
        // must contain; the fragments match the extractor's Portuguese messages.
        QTest::addColumn<QByteArray>("archive");
        QTest::addColumn<filing::ArchiveLimits>("limits");
        QTest::addColumn<QString>("reason");

        const filing::ArchiveLimits defaults;
        const ArchiveEntry good{u"boa.xml"_s, "<NFe/>"};
        // zipOf puts a harmless entry ahead of the bad one. The refusal must therefore come after
        // a good file may already have been written, and the test body still expects no file to
        // remain.
        const auto zipOf = [&](const ArchiveEntry &bad) {
            return testsupport::zipArchive({good, bad});
        };
        // Parent steps with either separator are refused with the same quoted ".." reason,
        // including the deep case that climbs out only after first descending two levels.
        QTest::newRow("zip slip") << zipOf({u"../fora.xml"_s, "x"}) << defaults << u"\"..\""_s;
        QTest::newRow("zip slip deep")
            << zipOf({u"a/b/../../../fora.xml"_s, "x"}) << defaults << u"\"..\""_s;
        QTest::newRow("zip slip backslash")
            << zipOf({u"..\\fora.xml"_s, "x"}) << defaults << u"\"..\""_s;
        // Unix-style absolute paths and Windows drive letters share the absolute-path reason.
        QTest::newRow("absolute") << zipOf({u"/tmp/fora.xml"_s, "x"}) << defaults
                                  << u"caminho absoluto"_s;
        QTest::newRow("drive letter")
            << zipOf({u"C:\\fora.xml"_s, "x"}) << defaults << u"caminho absoluto"_s;
        // Symbolic links are refused in ZIP, RAR4 and RAR5 whatever their target; hard links carry
        // their own reason.
        QTest::newRow("zip symlink") << zipOf({u"link.xml"_s, {}, Kind::Symlink, u"/etc/passwd"_s})
                                     << defaults << u"link simbólico"_s;
        QTest::newRow("rar4 symlink")
            << testsupport::rar4Archive({good, {u"link.xml"_s, {}, Kind::Symlink, u"/etc"_s}})
            << defaults << u"link simbólico"_s;
        QTest::newRow("rar5 symlink")
            << testsupport::rar5Archive({good, {u"link.xml"_s, {}, Kind::Symlink, u"/etc"_s}})
            << defaults << u"link simbólico"_s;
        QTest::newRow("rar5 hard link")
            << testsupport::rar5Archive({good, {u"dup.xml"_s, {}, Kind::Hardlink, u"boa.xml"_s}})
            << defaults << u"link físico"_s;
        // The rows named encrypted set the last initialiser field to true. The zip row holds only
        // that entry, while the RAR rows put the good entry first.
        QTest::newRow("zip encrypted")
            << testsupport::zipArchive({{u"a.xml"_s, "<NFe/>", Kind::File, {}, 0, true}})
            << defaults << u"senha"_s;
        QTest::newRow("rar4 encrypted")
            << testsupport::rar4Archive({good, {u"a.xml"_s, "<NFe/>", Kind::File, {}, 0, true}})
            << defaults << u"senha"_s;
        QTest::newRow("rar5 encrypted")
            << testsupport::rar5Archive({good, {u"a.xml"_s, "<NFe/>", Kind::File, {}, 0, true}})
            << defaults << u"senha"_s;
        // The size field is set one byte past the default per-entry cap, so the default limits
        // alone must trigger the refusal.
        QTest::newRow("bomb, default caps")
            << zipOf({u"bomba.xml"_s, {}, Kind::File, {}, defaults.maxEntryBytes + 1}) << defaults
            << u"passa de"_s;
        // Small caps make each limit reachable with tiny archives. One 1001-byte entry exceeds
        // maxEntryBytes 1000. Three 900-byte entries total 2700, over maxTotalBytes 2500, while
        // each stays under 1000. Four one-byte entries exceed maxEntries 3.
        filing::ArchiveLimits small{.maxEntries = 3, .maxEntryBytes = 1000, .maxTotalBytes = 2500};
        QTest::newRow("entry cap")
            << testsupport::zipArchive({good, {u"b.xml"_s, QByteArray(1001, 'b')}}) << small
            << u"passa de 1000 bytes"_s;
        QTest::newRow("total cap") << testsupport::zipArchive({{u"a"_s, QByteArray(900, 'a')},
                                                               {u"b"_s, QByteArray(900, 'b')},
                                                               {u"c"_s, QByteArray(900, 'c')}})
                                   << small << u"conteúdo descompactado passa de 2500"_s;
        QTest::newRow("entry count")
            << testsupport::zipArchive({{u"a"_s, "a"}, {u"b"_s, "b"}, {u"c"_s, "c"}, {u"d"_s, "d"}})
            << small << u"mais de 3 entradas"_s;
        const QByteArray zip = testsupport::zipArchive(goodEntries());
        // Halving a deflated zip, and cutting 2000 bytes off a RAR whose last file holds 4000,
        // must both be reported as damaged.
        QTest::newRow("truncated zip") << zip.left(zip.size() / 2) << defaults << u"danificado"_s;
        const QByteArray rar = testsupport::rar4Archive(
            {good, {u"grande.xml"_s, QByteArray(4000, 'g')}});
        QTest::newRow("truncated rar")
            << rar.left(rar.size() - 2000) << defaults << u"danificado"_s;
        QByteArray flipped = rar;
        // Overwriting one byte 100 from the end of an archive whose last file is 4000 bytes long
        // is expected to surface as a checksum error, not as damage.
        flipped[flipped.size() - 100] = 'X';
        QTest::newRow("rar4 checksum") << flipped << defaults << u"CRC"_s;
        QByteArray flipped5 = testsupport::rar5Archive(
            {good, {u"grande.xml"_s, QByteArray(4000, 'g')}});
        flipped5[flipped5.size() - 100] = 'X';
        QTest::newRow("rar5 checksum") << flipped5 << defaults << u"CRC"_s;
        QByteArray flippedZip
            = testsupport::zipArchive({good, {u"grande.xml"_s, QByteArray(4000, 'g')}}, true);
        // The stored variant keeps the g's literal in the bytes. indexOf therefore finds the
        // content, and the byte 100 past its start lies within the 4000 g's.
        flippedZip[flippedZip.indexOf("gggg") + 100] = 'X';
        QTest::newRow("zip checksum") << flippedZip << defaults << u"CRC"_s;
        // A second entry named boa.xml, after the first is written, must fail to write instead of
        // overwriting it.
        QTest::newRow("same name twice")
            << testsupport::zipArchive({good, {u"boa.xml"_s, "<NFe>outra</NFe>"}}) << defaults
            << u"não foi possível gravar"_s;
        // Text whose first characters resemble a zip still gets the neither-ZIP-nor-RAR reason.
        QTest::newRow("not an archive") << QByteArray("PK: a text file named like a zip")
                                        << defaults << u"não é um ZIP nem um RAR"_s;
    }
    void refusesUnsafeOrBrokenArchives()
    {
        QFETCH(QByteArray, archive);
        QFETCH(filing::ArchiveLimits, limits);
        QFETCH(QString, reason);
        QTemporaryDir tmp;
        // The input sits in its own "in" folder, apart from "work/out". The listing of the whole
        // temporary folder can then show that only the input remains.
        QVERIFY(QDir().mkpath(tmp.filePath(u"in"_s)));
        QVERIFY(QDir().mkpath(tmp.filePath(u"work/out"_s)));
        const QString path = testsupport::writeFile(tmp.filePath(u"in/arquivo.zip"_s), archive);

        filing::LibArchiveExtractor extractor;
        const auto done = extractor.extract(path, tmp.filePath(u"work/out"_s), limits);
        QVERIFY(!done);
        // When the fragment is missing, the actual error text is printed.
        QVERIFY2(done.error().contains(reason), qPrintable(done.error()));
        // Nothing stays behind, inside the destination or anywhere else.
        QCOMPARE(filesBelow(tmp.path()), QStringList{u"in/arquivo.zip"_s});
        // The input archive must be left unchanged, byte for byte.
        QCOMPARE(testsupport::readAll(path), archive);
    }

    void safeEntryPaths_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("path"); // empty: refused
        // Normalisation turns backslashes into slashes and drops "." and empty segments, while
        // ".." inside a name is kept. Refused are a parent step climbing above the start,
        // absolute, UNC and drive-prefixed paths, a control character, a path that reduces to
        // nothing, and empty input.
        QTest::newRow("plain") << u"a.xml"_s << u"a.xml"_s;
        QTest::newRow("nested") << u"a/b/c.xml"_s << u"a/b/c.xml"_s;
        QTest::newRow("windows separators") << u"a\\b\\c.xml"_s << u"a/b/c.xml"_s;
        QTest::newRow("dot levels") << u"./a/./b.xml"_s << u"a/b.xml"_s;
        QTest::newRow("double slash") << u"a//b.xml"_s << u"a/b.xml"_s;
        QTest::newRow("dotdot in name") << u"a..b.xml"_s << u"a..b.xml"_s;
        QTest::newRow("parent") << u"a/../../b.xml"_s << QString();
        QTest::newRow("absolute") << u"/b.xml"_s << QString();
        QTest::newRow("unc") << u"\\\\server\\share\\b.xml"_s << QString();
        QTest::newRow("drive") << u"c:b.xml"_s << QString();
        QTest::newRow("control") << u"a\nb.xml"_s << QString();
        QTest::newRow("only dots") << u"./."_s << QString();
        QTest::newRow("empty") << QString() << QString();
    }
    void safeEntryPaths()
    {
        QFETCH(QString, entry);
        QFETCH(QString, path);
        const auto safe = filing::safeEntryPath(entry);
        // value_or makes failures readable: the message shows the path that was wrongly accepted,
        // or "<refused>" when a valid entry was turned down.
        if (path.isEmpty())
            QVERIFY2(!safe, qPrintable(safe.value_or(QString())));
        else
            QCOMPARE(safe.value_or(u"<refused>"_s), path);
    }
};

// Runs the slots without creating a GUI application; the moc include supplies the Q_OBJECT code
// for a class defined in a .cpp file.
QTEST_GUILESS_MAIN(tst_Archive)
#include "tst_archive.moc"
