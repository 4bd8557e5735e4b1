// Imports N generated documents (NF-e, CT-e and their events, for four branches, a third of them
// inside ZIP archives) from a monitored folder into the XML tree and an embedded database, and
// compares the time with the floor of the same work done without any care: `cp -r` of the
// resulting tree plus one set-based INSERT ... SELECT of the same rows.
//
//   bench_folderimport [documents=10000] [small=1000] [runs=3]
//
// Each size runs in a process of its own, so its peak memory is its own; times are the best of
// `runs` runs, each on a fresh database and tree.

#include "db/schema.h"
#include "intake/folderimport.h"
#include "support/archivefixtures.h"
#include "support/droppedfixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <sys/resource.h>

using namespace Qt::StringLiterals;
using namespace testsupport;

namespace {

// With 10000 documents, every third one (i % 3 == 2) goes into a ZIP, which gives 3333 zipped
// documents: 66 full archives of fifty and one last archive of 33.
constexpr int PER_ZIP = 50;

// Four branches of company 1, filial 1 to 4, whose CNPJs come from cnpjOf(100) to cnpjOf(103).
QVector<companies::Branch> branches()
{
    QVector<companies::Branch> out;
    for (int i = 0; i < 4; ++i) {
        companies::Branch branch;
        branch.empresa = 1;
        branch.filial = i + 1;
        branch.cnpj = cnpjOf(100 + i);
        branch.nome = u"FILIAL %1"_s.arg(i + 1);
        out << branch;
    }
    return out;
}

// Writes the documents into `folder`: plain files in sub-folders of a thousand, every third
// document into the ZIP being filled. Nothing is kept in memory.
void generate(const QString &folder, int count)
{
    const auto filiais = branches();
    QList<ArchiveEntry> zip;
    int zips = 0;
    // Only NF-e written as plain files are recorded here, so every generated event refers to a
    // document that is not inside an archive.
    QStringList plainNFe; // keys events may refer to
    for (int i = 0; i < count; ++i) {
        const QDate month(2024, 1 + i % 12, 1);
        const QString branch = filiais.at(i % 4).cnpj;
        const QString supplier = cnpjOf(1000 + i % 50);
        QByteArray xml;
        QString name;
        // By i % 20, kinds 0 to 10 are NF-e (11 in 20), kinds 11 to 14 are CT-e (4 in 20) and
        // kinds 15 to 19 are events (5 in 20).
        const int kind = i % 20;
        const bool inZip = i % 3 == 2;
        if (kind < 11) {
            // Sales (i % 3 == 0) never coincide with zipped documents (i % 3 == 2). In a sale the
            // branch is the issuer and the supplier the receiver; otherwise the roles are
            // reversed.
            const bool sale = i % 3 == 0;
            const QString key = keyOf(sale ? branch : supplier, 55, i + 1, month);
            xml = droppedNFe(key,
                             sale ? branch : supplier,
                             sale ? supplier : branch,
                             sale ? 1 : 0,
                             i % 7 == 0 ? filiais.at((i + 1) % 4).cnpj : QString());
            name = key + u"-nfe.xml"_s;
            if (!inZip)
                plainNFe << key;
        } else if (kind < 15) {
            const QString key = keyOf(supplier, 57, i + 1, month);
            xml = droppedCTe(key, supplier, branch);
            name = key + u"-cte.xml"_s;
        } else if (!plainNFe.isEmpty()) {
            const QString key = plainNFe.at(i % plainNFe.size());
            // Kind 19 produces event 110111 and kinds 15 to 18 produce 110110, with a sequence
            // number from 1 to 5.
            const int tpEvento = kind == 19 ? 110111 : 110110;
            xml = droppedEventoNFe(key, tpEvento, 1 + i % 5, key.mid(6, 14), u"Correção %1"_s.arg(i));
            // Adding i to the name keeps repeated events of the same type on the same key from
            // overwriting each other's file.
            name = key + u"-%1-%2-evento.xml"_s.arg(tpEvento).arg(i);
        } else {
            const QString key = keyOf(supplier, 55, i + 1, month);
            xml = droppedNFe(key, supplier, branch, 0);
            name = key + u"-nfe.xml"_s;
        }
        if (inZip) {
            zip.append({name, xml});
            if (zip.size() == PER_ZIP) {
                QFile file(folder + u"/lote%1.zip"_s.arg(++zips));
                if (file.open(QIODevice::WriteOnly))
                    file.write(zipArchive(zip));
                zip.clear();
            }
            continue;
        }
        // The sub-folder comes from i / 1000, so indices 0 to 999 go to pasta0 even though the
        // zipped ones among them are not written there.
        const QString sub = folder + u"/pasta%1"_s.arg(i / 1000);
        QDir().mkpath(sub);
        QFile file(sub + u'/' + name);
        if (file.open(QIODevice::WriteOnly))
            file.write(xml);
    }
    // The last, partly filled archive is written here; without this step, up to 49 documents would
    // be left out.
    if (!zip.isEmpty()) {
        QFile file(folder + u"/lote%1.zip"_s.arg(++zips));
        if (file.open(QIODevice::WriteOnly))
            file.write(zipArchive(zip));
    }
}

// CPU time (user + system) of this process, or of its finished children, in ms.
qint64 cpuMs(int who = RUSAGE_SELF)
{
    rusage usage{};
    getrusage(who, &usage);
    // Seconds and microseconds are each converted to ms and added, so 1.5 s user plus 0.7 s system
    // gives 2200 ms. RUSAGE_CHILDREN counts only children that have been waited for.
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000
           + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
}

// On Linux, ru_maxrss is in kilobytes and records the peak resident size of the whole process so
// far.
qint64 peakKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// INSERT ... SELECT * matches columns by position, so this table must have the same number of
// columns as TABLISTACHAVEACESSO, in the same order and with compatible types.
const char16_t FLOOR_TABLE[]
    = u"CREATE TABLE TABLISTACHAVEACESSO_PISO (CODIGO_CHAVEACESSO INTEGER NOT NULL PRIMARY KEY, "
      u"CHAVEACESSO VARCHAR(50), CODIGOEMPRESA INTEGER, CODIGOFILIAL INTEGER, CNPJEMITENTE "
      u"VARCHAR(20), SERIE VARCHAR(3), NUMERODOCUMENTO INTEGER, DATA DATE, DOWNLOAD SMALLINT, "
      u"UPLOAD SMALLINT, CCEPOSSUI SMALLINT, URL VARCHAR(500), NOTATRANSP SMALLINT, ORIGEM "
      u"INTEGER, SITUACAO INTEGER, MENSAGEM VARCHAR(500), DATAEMISSAO DATE, DATASAIDA DATE, "
      u"VALORTOTAL DOUBLE PRECISION, UPLOADFTP INTEGER, PROTOCOLOCIENCIA VARCHAR(30), "
      u"URLPARADOWNLOAD VARCHAR(500), CNPJTRANSPORTADORA VARCHAR(15), RECUSACIENCIA INTEGER, "
      u"RECUSADOWNLOAD INTEGER)";

// One size, in this process, `runs` times on fresh copies of the database; the best time of the
// runs is reported (the machine may be shared). Prints "key value" lines the parent reads.
int runOne(int count, int runs)
{
    QTextStream out(stdout);
    QTemporaryDir tmp;
    const QString source = tmp.filePath(u"monitorada"_s);
    QDir().mkpath(source);
    // The source folder is generated once, and every run imports the same files.
    generate(source, count);
    const QString empty = tmp.filePath(u"vazio.fdb"_s);
    {
        db::ConnectionParams params;
        params.location = empty;
        auto created = db::openOrCreate(params, true);
        if (!created) {
            out << u"error "_s << created.error() << Qt::endl;
            return 1;
        }
    }

    const auto filiais = branches();
    // -1 means that no run has reported yet, and the best lambda uses it to take the first value
    // as it is.
    qint64 bestImport = -1;
    qint64 bestImportCpu = -1;
    qint64 bestCpCpu = -1;
    qint64 bestCp = -1;
    qint64 bestInsert = -1;
    qint64 before = 0;
    intake::SyncSummary summary;
    qint64 rows = 0;
    for (int run = 0; run < runs; ++run) {
        const QString folder = tmp.filePath(u"run%1"_s.arg(run));
        QDir().mkpath(folder);
        QFile::copy(empty, folder + u"/Quillon.fdb"_s);
        db::ConnectionParams params;
        params.location = folder + u"/Quillon.fdb"_s;
        auto db = db::openOrCreate(params, false);
        if (!db) {
            out << u"error "_s << db.error() << Qt::endl;
            return 1;
        }
        intake::XmlSyncSettings settings;
        settings.pastaXml = folder + u"/XMLs"_s;
        settings.tempNrv = folder + u"/Temp_Nrv"_s;
        settings.minAgeSeconds = 0;
        // The peak is read only before the first import, so it shows memory before any import work
        // was done.
        if (run == 0)
            before = peakKb();
        QElapsedTimer timer;
        const qint64 cpuBefore = cpuMs();
        timer.start();
        auto done = intake::SincronizarPastaXML(**db, source, settings, filiais);
        const qint64 importMs = timer.elapsed();
        const qint64 importCpu = cpuMs() - cpuBefore;
        if (!done) {
            out << u"error "_s << done.error() << Qt::endl;
            return 1;
        }
        // Only the summary of the last run is kept; each run imports the same source.
        summary = *done;

        // The floor: the same tree copied by cp, the same rows written by one statement.
        const qint64 childrenBefore = cpuMs(RUSAGE_CHILDREN);
        timer.restart();
        QProcess::execute(u"cp"_s, {u"-r"_s, settings.pastaXml, folder + u"/copia"_s});
        const qint64 cpMs = timer.elapsed();
        const qint64 cpCpu = cpuMs(RUSAGE_CHILDREN) - childrenBefore;
        db::Database &d = **db;
        // The table and index are created and committed before the timer restarts, so DDL time is
        // not part of the floor; the and_then chain stops at the first failing step.
        auto ddl = d.exec(QString::fromUtf16(FLOOR_TABLE))
                       .and_then([&](qint64) { return d.commit(); })
                       .and_then([&] {
                           return d.exec(u"CREATE INDEX IDX_PISO_CHAVE ON "
                                         u"TABLISTACHAVEACESSO_PISO (CHAVEACESSO)"_s);
                       })
                       .and_then([&](qint64) { return d.commit(); });
        if (!ddl) {
            out << u"error "_s << ddl.error() << Qt::endl;
            return 1;
        }
        timer.restart();
        auto copied = d.exec(
            u"INSERT INTO TABLISTACHAVEACESSO_PISO SELECT * FROM TABLISTACHAVEACESSO"_s);
        // The commit is inside the timed part because the floor has to include making the rows
        // durable, as the import does.
        auto committed = d.commit();
        const qint64 insertMs = timer.elapsed();
        if (!copied || !committed) {
            out << u"error "_s << (copied ? committed.error() : copied.error()) << Qt::endl;
            return 1;
        }
        // The statement's affected-row count is the number of key rows the import produced.
        rows = *copied;
        // For example, three runs of 120, 95 and 110 ms leave 95 in the slot.
        const auto best = [](qint64 &slot, qint64 value) {
            slot = slot < 0 ? value : qMin(slot, value);
        };
        best(bestImport, importMs);
        best(bestImportCpu, importCpu);
        best(bestCpCpu, cpCpu);
        best(bestCp, cpMs);
        best(bestInsert, insertMs);
    }

    // runChild reads these lines as "key value" pairs, so the key names must match those read in
    // main.
    out << u"documents "_s << count << Qt::endl;
    out << u"examined "_s << summary.examined << Qt::endl;
    out << u"filed "_s << summary.filed << Qt::endl;
    out << u"written "_s << summary.written << Qt::endl;
    out << u"skipped "_s << summary.skippedCount << Qt::endl;
    out << u"failed "_s << summary.failedCount << Qt::endl;
    out << u"rows "_s << rows << Qt::endl;
    out << u"import_ms "_s << bestImport << Qt::endl;
    out << u"cp_ms "_s << bestCp << Qt::endl;
    out << u"insert_ms "_s << bestInsert << Qt::endl;
    out << u"import_cpu_ms "_s << bestImportCpu << Qt::endl;
    out << u"cp_cpu_ms "_s << bestCpCpu << Qt::endl;
    out << u"peak_before_kb "_s << before << Qt::endl;
    // Read after all runs, so this peak covers the largest run as well as anything kept between
    // runs.
    out << u"peak_kb "_s << peakKb() << Qt::endl;
    return 0;
}

QMap<QString, QString> runChild(const QString &self, int count, int runs)
{
    QProcess child;
    // The child is this same program in --one mode, and waitForFinished(-1) waits for it without
    // any time limit.
    child.start(self, {u"--one"_s, QString::number(count), QString::number(runs)});
    child.waitForFinished(-1);
    QMap<QString, QString> values;
    for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
        const QString text = QString::fromUtf8(line);
        // Each line is split at its first space; the empty line after the final newline adds an
        // empty key, which is never read.
        values.insert(text.section(u' ', 0, 0), text.section(u' ', 1));
    }
    // When the child fails, an "error" line it printed itself is kept; otherwise its stderr
    // becomes the error text.
    if (child.exitCode() != 0)
        values.insert(u"error"_s,
                      values.value(u"error"_s, QString::fromUtf8(child.readAllStandardError())));
    return values;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.value(1) == u"--one"_s)
        return runOne(args.value(2).toInt(), qMax(1, args.value(3).toInt()));

    QTextStream out(stdout);
    const int large = args.size() > 1 ? args.at(1).toInt() : 10000;
    const int small = args.size() > 2 ? args.at(2).toInt() : 1000;
    const int runs = args.size() > 3 ? args.at(3).toInt() : 3;
    QMap<int, QMap<QString, QString>> results;
    // The small size runs first and the large one second, each in a separate process with its own
    // peak memory.
    for (const int count : {small, large}) {
        results[count] = runChild(app.applicationFilePath(), count, runs);
        if (results[count].contains(u"error"_s)) {
            out << u"run of %1 failed: %2\n"_s.arg(count).arg(results[count].value(u"error"_s));
            return 1;
        }
    }
    for (const int count : {small, large}) {
        const auto &r = results[count];
        const double importMs = r.value(u"import_ms"_s).toDouble();
        // The floor is cp time plus INSERT time, both taken as the best of the runs, and it is
        // compared with the best import time.
        const double floorMs = r.value(u"cp_ms"_s).toDouble() + r.value(u"insert_ms"_s).toDouble();
        out << u"== %1 documents (%2 files examined, %3 filed, %4 copies written, %5 rows; %6 "
               u"skipped, %7 failed)\n"_s.arg(count)
                   .arg(r.value(u"examined"_s),
                        r.value(u"filed"_s),
                        r.value(u"written"_s),
                        r.value(u"rows"_s),
                        r.value(u"skipped"_s),
                        r.value(u"failed"_s));
        out << u"import               %1 ms  = %2 documents/s\n"_s.arg(importMs)
                   .arg(count * 1000.0 / qMax(1.0, importMs), 0, 'f', 0);
        out << u"floor                %1 ms  (cp -r %2 ms + INSERT ... SELECT %3 ms)\n"_s
                   .arg(floorMs)
                   .arg(r.value(u"cp_ms"_s), r.value(u"insert_ms"_s));
        out << u"ratio import / floor %1\n"_s.arg(importMs / qMax(1.0, floorMs), 0, 'f', 1);
        out << u"CPU time             import %1 ms, cp %2 ms (the machine may be shared: wall "
               u"times include waiting for a core)\n"_s.arg(r.value(u"import_cpu_ms"_s),
                                                            r.value(u"cp_cpu_ms"_s));
        out << u"peak RSS             %1 MB (%2 MB before the import)\n"_s
                   .arg(r.value(u"peak_kb"_s).toDouble() / 1024, 0, 'f', 1)
                   .arg(r.value(u"peak_before_kb"_s).toDouble() / 1024, 0, 'f', 1);
    }
    // For example, 1000 documents in 2000 ms is 2.00 ms each and 10000 in 25000 ms is 2.50 ms, so
    // growth is x1.25. qMax stops a zero small time from dividing by zero.
    const double perSmall = results[small].value(u"import_ms"_s).toDouble() / small;
    const double perLarge = results[large].value(u"import_ms"_s).toDouble() / large;
    out << u"== growth: %1 ms per document at %2, %3 ms at %4 (x%5 per document; 1.0 is linear)\n"_s
               .arg(perSmall, 0, 'f', 2)
               .arg(small)
               .arg(perLarge, 0, 'f', 2)
               .arg(large)
               .arg(perLarge / qMax(0.0001, perSmall), 0, 'f', 2);
    return 0;
}
