/*
 * Checks how documents are copied into the filing tree and how monitored folders are walked.
 * placeFile copies one source to a target and reports whether it wrote the file, found the same
 * bytes already there, or found that the target is the source itself. When a name is taken by
 * different content, it moves on to the next free _N name. PlacementBatch stages several copies,
 * fixes their names only on commit and leaves nothing behind on abandon. walkFolder visits a tree
 * through a FolderVisitor callback, reports links without following them and skips the folders it
 * is told to exclude.
 */
#include "filing/folderwalker.h"
#include "filing/placement.h"
#include "support/testutil.h"

#include <QDirIterator>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using filing::PlacedHow;

class tst_Placement final : public QObject
{
    Q_OBJECT

private:
    // Hidden and system entries are included and the list is sorted, so a leftover temporary file
    // shows up in comparisons and the order of listing never matters.
    static QStringList namesIn(const QString &folder)
    {
        QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden
                                                   | QDir::NoDotAndDotDot | QDir::System);
        names.sort();
        return names;
    }

private Q_SLOTS:
    void suffixedNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("suffixed");
        QTest::newRow("xml") << u"35240312345678000190550010000000011000000010.xml"_s
                             << u"35240312345678000190550010000000011000000010_2.xml"_s;
        // Only the last dot starts the extension, so the suffix goes just before .xml.
        QTest::newRow("two dots") << u"a.procEventoNFe.xml"_s << u"a.procEventoNFe_2.xml"_s;
        QTest::newRow("no extension") << u"nota"_s << u"nota_2"_s;
        // A leading dot belongs to the name, not to an extension, so the suffix is appended at the
        // end.
        QTest::newRow("hidden") << u".nota"_s << u".nota_2"_s;
    }
    void suffixedNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, suffixed);
        QCOMPARE(filing::suffixedName(name, 2), suffixed);
    }

    // Two different files for one name never overwrite each other; the same bytes are placed once.
    void neverOverwritesAnotherFile()
    {
        QTemporaryDir tmp;
        QDir().mkpath(tmp.filePath(u"in/a"_s));
        QDir().mkpath(tmp.filePath(u"in/b"_s));
        const QString first = testsupport::writeFile(tmp.filePath(u"in/a/nota.xml"_s),
                                                     "<primeira/>");
        const QString second = testsupport::writeFile(tmp.filePath(u"in/b/nota.xml"_s),
                                                      "<segunda/>");
        const QString target = tmp.filePath(u"out/x/nota.xml"_s);

        // The first copy takes the target name because nothing is there yet; the target folder did
        // not exist beforehand.
        auto placed = filing::placeFile(first, target);
        QVERIFY_RESULT(placed);
        QCOMPARE(placed->how, PlacedHow::Written);
        QCOMPARE(placed->path, target);

        // Different bytes under the same name go to nota_2.xml instead of overwriting nota.xml.
        placed = filing::placeFile(second, target);
        QVERIFY_RESULT(placed);
        QCOMPARE(placed->how, PlacedHow::Written);
        QCOMPARE(placed->path, tmp.filePath(u"out/x/nota_2.xml"_s));

        // Both again: already there, under the names they took.
        const QByteArray bytes("<segunda/>");
        // Given the second file's bytes, the placement finds nota_2.xml already holding them and
        // writes nothing.
        placed = filing::placeFile(second, target, &bytes);
        QVERIFY_RESULT(placed);
        QCOMPARE(placed->how, PlacedHow::AlreadyThere);
        QCOMPARE(placed->path, tmp.filePath(u"out/x/nota_2.xml"_s));
        // Even without bytes, the first file is recognised at the original target.
        placed = filing::placeFile(first, target);
        QVERIFY_RESULT(placed);
        QCOMPARE(placed->how, PlacedHow::AlreadyThere);
        QCOMPARE(placed->path, target);

        QCOMPARE(testsupport::readAll(target), QByteArray("<primeira/>"));
        QCOMPARE(testsupport::readAll(tmp.filePath(u"out/x/nota_2.xml"_s)), bytes);
        // No temporary file is left behind.
        QCOMPARE(namesIn(tmp.filePath(u"out/x"_s)), (QStringList{u"nota.xml"_s, u"nota_2.xml"_s}));
    }

    // A batch names its copies only on commit, after they reached the disk; copies of one batch
    // for one name never overwrite each other, nor a file someone else wrote meanwhile.
    void batchNamesCopiesOnCommit()
    {
        QTemporaryDir tmp;
        const QString out = tmp.filePath(u"out"_s);
        const QString target = out + u"/nota.xml"_s;
        const QByteArray first("<primeira/>");
        const QByteArray second("<segunda/>");
        const QByteArray third("<terceira/>");

        filing::PlacementBatch batch;
        // Staging returns the planned name and how the copy will be placed, but writes nothing
        // under a final name.
        auto a = batch.stage(u"a"_s, target, &first);
        auto b = batch.stage(u"b"_s, target, &second);
        // c has the same bytes as a, so it is AlreadyThere at the target staged for a in the same
        // batch, and does not take a third name.
        auto c = batch.stage(u"c"_s, target, &first);
        auto d = batch.stage(u"d"_s, out + u"/outra.xml"_s, &third);
        QVERIFY_RESULT(a);
        QVERIFY_RESULT(b);
        QVERIFY_RESULT(c);
        QVERIFY_RESULT(d);
        QCOMPARE(a->path, target);
        QCOMPARE(b->path, out + u"/nota_2.xml"_s);
        QCOMPARE(c->how, PlacedHow::AlreadyThere);
        QCOMPARE(c->path, target);
        // Nothing carries a final name before the commit.
        QVERIFY(!QFileInfo::exists(target));
        QVERIFY(!QFileInfo::exists(out + u"/nota_2.xml"_s));
        // Someone else writes "outra.xml" in the meantime: it is kept, the copy takes "_2".
        testsupport::writeFile(out + u"/outra.xml"_s, "<de outro processo/>");

        // One note comes back, and d is the only copy whose final name differs from its staged
        // one.
        const auto notes = batch.commit();
        QVERIFY_RESULT(notes);
        QCOMPARE(notes->size(), 1);
        QCOMPARE(testsupport::readAll(target), first);
        QCOMPARE(testsupport::readAll(out + u"/nota_2.xml"_s), second);
        QCOMPARE(testsupport::readAll(out + u"/outra.xml"_s), QByteArray("<de outro processo/>"));
        QCOMPARE(testsupport::readAll(out + u"/outra_2.xml"_s), third);
        QCOMPARE(namesIn(out),
                 (QStringList{u"nota.xml"_s, u"nota_2.xml"_s, u"outra.xml"_s, u"outra_2.xml"_s}));

        // Abandoned: nothing is left, not even the temporary files.
        filing::PlacementBatch dropped;
        // The staged copy succeeds; abandon must then remove every trace of it.
        QVERIFY_RESULT(dropped.stage(u"e"_s, out + u"/nova.xml"_s, &third));
        dropped.abandon();
        // Still only the four names from the commit: nova.xml and its temporary file are both
        // gone.
        QCOMPARE(namesIn(out).size(), 4);
    }

    // The target is the source itself: never copied onto itself (which would empty it).
    void sameFileUnderAnotherName_data()
    {
        QTest::addColumn<QString>("spelling");
        QTest::newRow("dot level") << u"d/./nota.xml"_s;
        QTest::newRow("double slash") << u"d//nota.xml"_s;
        // Every spelling resolves to d/nota.xml, and the hard link reaches the same file through
        // another path.
        QTest::newRow("parent level") << u"d/../d/nota.xml"_s;
        QTest::newRow("hard link") << u"link/nota.xml"_s;
    }
    void sameFileUnderAnotherName()
    {
        QFETCH(QString, spelling);
        QTemporaryDir tmp;
        QDir().mkpath(tmp.filePath(u"d"_s));
        QDir().mkpath(tmp.filePath(u"link"_s));
        const QString source = testsupport::writeFile(tmp.filePath(u"d/nota.xml"_s), "<nota/>");
        std::error_code error;
        // The error_code overload reports failure instead of throwing; the next line checks it.
        std::filesystem::create_hard_link(filing::toFsPath(source),
                                          filing::toFsPath(tmp.filePath(u"link/nota.xml"_s)),
                                          error);
        QVERIFY(!error);

        const auto placed = filing::placeFile(source, tmp.path() + u'/' + spelling);
        QVERIFY_RESULT(placed);
        // The source keeps its content, and d holds no extra copy.
        QCOMPARE(placed->how, PlacedHow::SameFile);
        QCOMPARE(testsupport::readAll(source), QByteArray("<nota/>"));
        QCOMPARE(namesIn(tmp.filePath(u"d"_s)), QStringList{u"nota.xml"_s});
    }

    // A folder or a link already using the name is neither replaced nor written through.
    void neverWritesThroughFoldersOrLinks()
    {
        QTemporaryDir tmp;
        const QString source = testsupport::writeFile(tmp.filePath(u"nota.xml"_s), "<nota/>");
        // A folder named nota.xml takes the target name, and a link to fora.txt takes nota_2.xml.
        QDir().mkpath(tmp.filePath(u"out/nota.xml"_s));
        const QString outside = testsupport::writeFile(tmp.filePath(u"fora.txt"_s), "intocado");
        QVERIFY(QFile::link(outside, tmp.filePath(u"out/nota_2.xml"_s)));

        const auto placed = filing::placeFile(source, tmp.filePath(u"out/nota.xml"_s));
        QVERIFY_RESULT(placed);
        // Both occupied names are skipped, so the copy goes to nota_3.xml; the link's target is
        // unchanged and the folder stays in place.
        QCOMPARE(placed->path, tmp.filePath(u"out/nota_3.xml"_s));
        QCOMPARE(testsupport::readAll(outside), QByteArray("intocado"));
        QVERIFY(QFileInfo(tmp.filePath(u"out/nota.xml"_s)).isDir());
    }

    // Folders are walked one at a time, links are reported and never followed.
    void walksWithoutFollowingLinks()
    {
        QTemporaryDir tmp;
        const QString root = tmp.filePath(u"monitorada"_s);
        // A folder named like an XML file must still be walked as a folder.
        QDir().mkpath(root + u"/sub/notas.xml"_s);
        QDir().mkpath(root + u"/Temp_Nrv"_s);
        QDir().mkpath(tmp.filePath(u"fora"_s));
        testsupport::writeFile(root + u"/a.xml"_s, "a");
        testsupport::writeFile(root + u"/sub/b.xml"_s, "b");
        testsupport::writeFile(root + u"/sub/notas.xml/c.pdf"_s, "c");
        testsupport::writeFile(root + u"/Temp_Nrv/x.xml"_s, "x");
        testsupport::writeFile(tmp.filePath(u"fora/segredo.xml"_s), "s");
        // Three links: one to a folder outside the root, one back to the root, which would loop if
        // followed, and one to a file outside.
        QVERIFY(QFile::link(tmp.filePath(u"fora"_s), root + u"/atalho"_s));
        QVERIFY(QFile::link(root, root + u"/sub/laco"_s));
        QVERIFY(QFile::link(tmp.filePath(u"fora/segredo.xml"_s), root + u"/segredo.xml"_s));

        QStringList files;
        QStringList links;
        filing::FolderVisitor visitor;
        // Every entry that is not a link goes to files, and no folder appears in the expected list
        // there, so entry is reached only for files and links.
        visitor.entry = [&](const filing::WalkedEntry &entry) {
            const QString relative = QDir(root).relativeFilePath(entry.path);
            (entry.type == filing::WalkedEntry::Type::Symlink ? links : files) << relative;
            return true;
        };
        // The third argument excludes Temp_Nrv, so x.xml is never reported.
        QVERIFY_RESULT(filing::walkFolder(root, visitor, {root + u"/Temp_Nrv"_s}));
        files.sort();
        links.sort();
        // segredo.xml from outside appears only as a link, and nothing below atalho or sub/laco is
        // listed.
        QCOMPARE(files, (QStringList{u"a.xml"_s, u"sub/b.xml"_s, u"sub/notas.xml/c.pdf"_s}));
        QCOMPARE(links, (QStringList{u"atalho"_s, u"segredo.xml"_s, u"sub/laco"_s}));

        // A root that does not exist and a root that is itself a link are both errors.
        QVERIFY(!filing::walkFolder(tmp.filePath(u"nao-existe"_s), visitor));
        QVERIFY(!filing::walkFolder(root + u"/atalho"_s, visitor));
    }

    void walksAHundredThousandEntries()
    {
        QTemporaryDir tmp;
        constexpr int COUNT = 100000;
        // The files are only created and left empty; the walk counts names, not contents.
        for (int i = 0; i < COUNT; ++i) {
            QFile file(tmp.filePath(u"f%1.dat"_s.arg(i)));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        int seen = 0;
        filing::FolderVisitor visitor;
        visitor.entry = [&](const filing::WalkedEntry &) {
            ++seen;
            return true;
        };
        QVERIFY_RESULT(filing::walkFolder(tmp.path(), visitor));
        QCOMPARE(seen, COUNT);

        // The visitor can stop the walk (a cancelled run).
        seen = 0;
        // Returning false stops the walk: on the tenth call ++seen < 10 becomes false, so seen
        // ends at 10 and the walk still reports success.
        visitor.entry = [&](const filing::WalkedEntry &) { return ++seen < 10; };
        QVERIFY_RESULT(filing::walkFolder(tmp.path(), visitor));
        QCOMPARE(seen, 10);
    }
};

QTEST_GUILESS_MAIN(tst_Placement)
#include "tst_placement.moc"
