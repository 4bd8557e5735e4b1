// The audits on real-size data, on the Firebird server named by QUILLON_TEST_FB_SERVER (the
// embedded engine when it is unset). Each mode runs in a process of its own, so that the peak
// memory printed is that mode's.
//
//   bench_audit erp [5000,10000,20000,50000]   ERP audit: time per size, and time per entry
//   bench_audit make-sheet FILE [100000]        writes the spreadsheet of the import mode
//   bench_audit sheet FILE                      spreadsheet import: rows per second, peak memory
//   bench_audit sped [256]                      SPED key import of a file of that many MiB

#include "audit/auditoria.h"
#include "distribution/keyimport.h"
#include "support/sheetfixtures.h"
#include "support/testdatabase.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

using namespace Qt::StringLiterals;

namespace {

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

// Peak resident memory of this process so far, in MiB.
double peakMiB()
{
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

// CPU seconds used so far by this process and by the Firebird server process (found by its
// name in /proc; 0 when there is none): wall times on a busy machine say little, CPU time does.
double cpuSeconds(const QString &statFile)
{
    QFile file(statFile);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray stat = file.readAll();
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    // utime and stime are the 14th and 15th fields; the list starts at the 3rd.
    return fields.size() > 12 ? (fields.at(11).toDouble() + fields.at(12).toDouble()) / 100.0 : 0;
}

QString serverStat()
{
    for (const QString &pid : QDir(u"/proc"_s).entryList(QDir::Dirs)) {
        QFile comm(u"/proc/"_s + pid + u"/comm"_s);
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "firebird")
            return u"/proc/"_s + pid + u"/stat"_s;
    }
    return {};
}

struct CpuClock
{
    QString server = serverStat();
    double self = cpuSeconds(u"/proc/self/stat"_s);
    double fb = server.isEmpty() ? 0 : cpuSeconds(server);

    QString elapsed() const
    {
        const double s = cpuSeconds(u"/proc/self/stat"_s) - self;
        const double f = server.isEmpty() ? 0 : cpuSeconds(server) - fb;
        return u"cpu %1 s (program %2 + server %3)"_s.arg(s + f, 0, 'f', 2)
            .arg(s, 0, 'f', 2)
            .arg(f, 0, 'f', 2);
    }
};

bool check(const Result<qint64> &r)
{
    if (!r)
        out() << "SQL: " << r.error() << Qt::endl;
    return bool(r);
}

// N documents and N ERP entries of March 2024 from N / 100 suppliers (a hundred notes each, so
// that a larger book means more suppliers, not busier ones), generated inside the server:
// about 3% of the documents are not in the book (every 29th), about 3% of the entries have no
// document (every 33rd), every 50th entry has another total and every 97th a mistyped key.
bool seed(db::Database &db, int n)
{
    if (!check(db.exec(u"INSERT INTO TABTIPODOCUMENTO (CODIGO, MODELOSINTEGRA) VALUES (1, '55')"_s)))
        return false;
    const QString block = uR"(EXECUTE BLOCK (N INTEGER = ?, S INTEGER = ?) AS
DECLARE I INTEGER = 0;
DECLARE K VARCHAR(44);
DECLARE C VARCHAR(14);
DECLARE D DATE;
BEGIN
  WHILE (I < S) DO BEGIN
    INSERT INTO TABPESSOAS (CODIGO, CNPJCPF) VALUES (:I + 1, LPAD(:I + 1, 14, '0'));
    I = I + 1;
  END
  I = 0;
  WHILE (I < N) DO BEGIN
    C = LPAD(MOD(I, S) + 1, 14, '0');
    K = '352403' || C || '55001' || LPAD(I + 1, 9, '0') || '1' || LPAD(I, 8, '0') || '0';
    D = DATEADD(MOD(I, 28) DAY TO DATE '2024-03-01');
    IF (MOD(I, 33) <> 7) THEN BEGIN
      INSERT INTO TABLISTACHAVEACESSO (CODIGO_CHAVEACESSO, CHAVEACESSO, CODIGOEMPRESA,
        CODIGOFILIAL, CNPJEMITENTE, SERIE, NUMERODOCUMENTO, SITUACAO)
        VALUES (:I + 1, :K, 1, 1, :C, '001', :I + 1, 100);
      INSERT INTO TABNFEDESTINADAS (IDMASTER, CHAVEACESSO, CNPJ, DATAEMISSAO, TOTALNOTA,
        CODIGOEMPRESA, CODIGOFILIAL)
        VALUES ('D' || :I, :K, :C, :D, 100 + MOD(:I, 1000), 1, 1);
    END
    IF (MOD(I, 29) <> 3) THEN BEGIN
      INSERT INTO TABENTRADASAIDA (IDMASTER, NFECHAVEACESSO, CODIGOPESSOA, NUMERODOCUMENTOFISCAL,
        DATAEMISSAO, VALORTOTAL, NFESTATUS, CODIGOEMPRESA, CODIGOFILIAL, TIPO, EFETIVADA)
        VALUES ('E' || :I, IIF(MOD(:I, 97) = 5, '9' || SUBSTRING(:K FROM 2), :K), MOD(:I, :S) + 1,
          :I + 1, :D, IIF(MOD(:I, 50) = 1, 101, 100) + MOD(:I, 1000), 100, 1, 1, 'E', 1);
      INSERT INTO TABREGISTROFISCAL (IDMASTER, DOCUMENTOFISCALSERIE, CODIGOTIPODOCUMENTOFISCAL)
        VALUES ('E' || :I, '1', 1);
      INSERT INTO TABREGISTROFISCALDETALHE (IDMASTER) VALUES ('E' || :I);
    END
    I = I + 1;
  END
END)"_s;
    if (!check(db.exec(block, {n, qMax(50, n / 100)})))
        return false;
    return bool(db.commit());
}

int erp(const QStringList &args)
{
    QList<int> sizes{5000, 10000, 20000, 50000};
    if (!args.isEmpty()) {
        sizes.clear();
        for (const QString &s : args.first().split(u','))
            sizes << s.toInt();
    }
    out() << "ERP audit (" << (qgetenv("QUILLON_TEST_DB") == "server" ? "server" : "embedded")
          << ")\n  entries   documents  audit ms  us/entry  notas  faltantes  divergencias"
          << Qt::endl;
    for (int n : sizes) {
        testsupport::TestDatabase tdb;
        if (!tdb.error().isEmpty()) {
            out() << tdb.error() << Qt::endl;
            return 1;
        }
        if (!seed(tdb.db(), n))
            return 1;
        audit::AuditRequest request;
        request.empresa = 1;
        request.filial = 1;
        request.dataInicio = QDate(2024, 3, 1);
        request.dataFim = QDate(2024, 3, 31);
        // The first run warms the server's page cache, as a second audit of the month would.
        (void) audit::Auditar(tdb.db(), request);
        const CpuClock cpu;
        QElapsedTimer timer;
        timer.start();
        auto result = audit::Auditar(tdb.db(), request);
        const qint64 ms = timer.elapsed();
        const QString cpuText = cpu.elapsed();
        if (!result) {
            out() << result.error().message << Qt::endl;
            return 1;
        }
        out() << qSetFieldWidth(9) << n << qSetFieldWidth(12) << result->documentos
              << qSetFieldWidth(10) << ms << qSetFieldWidth(10)
              << QString::number(1000.0 * double(ms) / n, 'f', 1) << qSetFieldWidth(7)
              << result->notas.size() << qSetFieldWidth(11) << result->notasFaltantes.size()
              << qSetFieldWidth(14) << result->divergencias.size() << qSetFieldWidth(0) << "  "
              << cpuText << Qt::endl;
    }
    out() << "peak memory " << QString::number(peakMiB(), 'f', 1) << " MiB" << Qt::endl;
    return 0;
}

int makeSheet(const QStringList &args)
{
    if (args.isEmpty())
        return 2;
    const int rows = args.size() > 1 ? args.at(1).toInt() : 100000;
    testsupport::FixtureSheet sheet;
    sheet.rows.reserve(rows + 1);
    sheet.rows.append({u"CNPJ"_s, u"Número"_s, u"Série"_s, u"Total"_s, u"Emissão"_s, u"Chave"_s});
    for (int i = 0; i < rows; ++i) {
        const QString c = u"%1"_s.arg(i % 500 + 1, 14, 10, QChar(u'0'));
        const QString k = u"352403"_s + c + u"55001"_s + u"%1"_s.arg(i + 1, 9, 10, QChar(u'0'))
                          + u"1"_s + u"%1"_s.arg(i, 8, 10, QChar(u'0')) + u"0"_s;
        sheet.rows.append({c, i + 1, 1, 100.0 + i % 1000, QDate(2024, 3, 1).addDays(i % 28), k});
    }
    return testsupport::writeXlsx(args.first(), {sheet}) ? 0 : 1;
}

int sheet(const QStringList &args)
{
    if (args.isEmpty())
        return 2;
    testsupport::TestDatabase tdb;
    if (!tdb.error().isEmpty()) {
        out() << tdb.error() << Qt::endl;
        return 1;
    }
    const double before = peakMiB();
    audit::PlanilhaConfig config;
    config.arquivo = args.first();
    config.linhaInicial = 2;
    config.colCnpjEmitente = 1;
    config.colNumero = 2;
    config.colSerie = 3;
    config.colValorTotal = 4;
    config.colDataEmissao = 5;
    config.colChaveAcesso = 6;
    const CpuClock cpu;
    QElapsedTimer timer;
    timer.start();
    auto imported = audit::ImportarPlanilhaAuditoria(tdb.db(), config, u"BENCH"_s);
    const qint64 ms = timer.elapsed();
    const QString cpuText = cpu.elapsed();
    if (!imported) {
        out() << imported.error() << Qt::endl;
        return 1;
    }
    out() << "spreadsheet import (" << (tdb.isServer() ? "server" : "embedded")
          << "): " << imported->linhasImportadas << " rows in " << ms
          << " ms = " << qRound64(imported->linhasImportadas * 1000.0 / qMax<qint64>(1, ms))
          << " rows/s; " << cpuText << Qt::endl;
    out() << "peak memory " << QString::number(peakMiB(), 'f', 1) << " MiB (before the import "
          << QString::number(before, 'f', 1) << " MiB)" << Qt::endl;
    return 0;
}

int sped(const QStringList &args)
{
    const qint64 mib = args.isEmpty() ? 256 : args.first().toLongLong();
    QTemporaryDir dir;
    const QString path = dir.filePath(u"sped.txt"_s);
    {
        // Mostly item lines, one document line in fifty, as in a real file.
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        file.write("|0000|017|0|01032024|31032024|EMPRESA|11222333000181||SP|\r\n");
        const QByteArray item = "|C170|1|PRODUTO " + QByteArray(120, 'X') + "|1|UN|100,00|\r\n";
        qint64 written = 0;
        int n = 0;
        while (written < mib * 1024 * 1024) {
            if (n % 50 == 0) {
                QString base = u"352403"_s + u"%1"_s.arg(n / 50 % 500 + 1, 14, 10, QChar(u'0'))
                               + u"55001"_s + u"%1"_s.arg(n / 50 + 1, 9, 10, QChar(u'0'))
                               + u"100000000"_s;
                int sum = 0;
                int weight = 2;
                for (int i = 42; i >= 0; --i) {
                    sum += base.at(i).digitValue() * weight;
                    weight = weight == 9 ? 2 : weight + 1;
                }
                base += QString::number(sum % 11 < 2 ? 0 : 11 - sum % 11);
                written += file.write("|C100|0|1|F|55|00|001|1|" + base.toLatin1() + "|||\r\n");
            } else {
                written += file.write(item);
            }
            ++n;
        }
    }
    testsupport::TestDatabase tdb;
    if (!tdb.error().isEmpty()) {
        out() << tdb.error() << Qt::endl;
        return 1;
    }
    companies::Branch branch;
    branch.empresa = 1;
    branch.filial = 1;
    branch.cnpj = u"11222333000181"_s;
    branch.nome = u"EMPRESA"_s;
    const double before = peakMiB();
    QElapsedTimer timer;
    timer.start();
    auto summary
        = distribution::LerArquivoSped(tdb.db(), branch, {dir.filePath(u"XMLs"_s), {}}, path);
    const qint64 ms = timer.elapsed();
    if (!summary) {
        out() << summary.error() << Qt::endl;
        return 1;
    }
    out() << "SPED import: " << mib << " MiB, " << summary->linhas << " lines, "
          << summary->adicionadas << " keys added in " << ms << " ms; peak memory "
          << QString::number(peakMiB(), 'f', 1) << " MiB (before "
          << QString::number(before, 'f', 1) << " MiB)" << Qt::endl;
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (!qEnvironmentVariableIsEmpty("QUILLON_TEST_FB_SERVER")
        && !qEnvironmentVariableIsSet("QUILLON_TEST_DB"))
        qputenv("QUILLON_TEST_DB", "server");
    QStringList args = app.arguments().mid(1);
    const QString mode = args.isEmpty() ? u"erp"_s : args.takeFirst();
    if (mode == u"erp"_s)
        return erp(args);
    if (mode == u"make-sheet"_s)
        return makeSheet(args);
    if (mode == u"sheet"_s)
        return sheet(args);
    if (mode == u"sped"_s)
        return sped(args);
    out() << "usage: bench_audit erp|make-sheet FILE [rows]|sheet FILE|sped [MiB]" << Qt::endl;
    return 2;
}
