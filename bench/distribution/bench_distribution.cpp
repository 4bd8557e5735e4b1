// Syncs N generated documents from the fake tax authority on 127.0.0.1 through the real program
// (routine 1, embedded database) and compares it with the transfer floor: a plain libcurl client
// pulling the same pages over one kept-alive connection, doing nothing with them.
//
//   bench_distribution [documents=20000]

#include "fakesefaz.h"
#include "support/e2ehome.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTextStream>

#include <curl/curl.h>

using namespace Qt::StringLiterals;

namespace {

const QString BRANCH = u"11222333000181"_s;

// libcurl write callback: it appends each received chunk to the QByteArray given through
// CURLOPT_WRITEDATA and reports the whole chunk as taken, since returning fewer bytes would make
// libcurl stop the transfer with a write error.
size_t collect(char *data, size_t size, size_t count, void *target)
{
    static_cast<QByteArray *>(target)->append(data, static_cast<qsizetype>(size * count));
    return size * count;
}

// Builds the SOAP 1.2 distDFeInt request that asks for the branch's documents after ultNsu, which
// is zero-padded to fifteen digits, so 42 is sent as 000000000000042.
QByteArray envelope(qint64 ultNsu)
{
    return (u"<?xml version=\"1.0\" encoding=\"utf-8\"?><soap12:Envelope "
            u"xmlns:soap12=\"http://www.w3.org/2003/05/soap-envelope\">"
            "<soap12:Body><nfeDistDFeInteresse "
            "xmlns=\"http://www.portalfiscal.inf.br/nfe/wsdl/NFeDistribuicaoDFe\"><nfeDadosMsg>"
            "<distDFeInt xmlns=\"http://www.portalfiscal.inf.br/nfe\" "
            "versao=\"1.01\"><tpAmb>1</tpAmb><cUFAutor>35</cUFAutor>"
            "<CNPJ>"_s
            + BRANCH + u"</CNPJ><distNSU><ultNSU>"_s + u"%1"_s.arg(ultNsu, 15, 10, QChar(u'0'))
            + u"</ultNSU></distNSU></distDFeInt></nfeDadosMsg></nfeDistDFeInteresse></soap12:Body></soap12:Envelope>"_s)
        .toUtf8();
}

// Pulls every page with one libcurl handle; returns the number of pages.
int transferFloor(fakesefaz::FakeSefaz &fake, const fakesefaz::BranchCertificate &cert)
{
    // A single easy handle is reused for every page, which lets libcurl keep the connection to the
    // fake server alive between requests.
    CURL *curl = curl_easy_init();
    const QByteArray url = fake.url(u"/NFeDistribuicaoDFe/NFeDistribuicaoDFe.asmx"_s).toUtf8();
    const QByteArray ca = fake.pki().caCertPath().toUtf8();
    // CURL_BLOB_COPY makes libcurl copy the PEM bytes, so the blobs only need to live until the
    // setopt calls; the const_cast is there only because curl_blob holds a non-const pointer.
    curl_blob certBlob{const_cast<char *>(cert.certPem.constData()),
                       static_cast<size_t>(cert.certPem.size()),
                       CURL_BLOB_COPY};
    curl_blob keyBlob{const_cast<char *>(cert.keyPem.constData()),
                      static_cast<size_t>(cert.keyPem.size()),
                      CURL_BLOB_COPY};
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_CAINFO, ca.constData());
    curl_easy_setopt(curl, CURLOPT_SSLCERT_BLOB, &certBlob);
    curl_easy_setopt(curl, CURLOPT_SSLCERTTYPE, "PEM");
    curl_easy_setopt(curl, CURLOPT_SSLKEY_BLOB, &keyBlob);
    curl_easy_setopt(curl, CURLOPT_SSLKEYTYPE, "PEM");
    // The header list stays in use by the handle for every request and is freed only after the
    // loop.
    curl_slist *headers = curl_slist_append(nullptr,
                                            "Content-Type: application/soap+xml; charset=utf-8; "
                                            "action=\"http://www.portalfiscal.inf.br/nfe/wsdl/"
                                            "NFeDistribuicaoDFe/nfeDistDFeInteresse\"");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    static const QRegularExpression ult(u"<ultNSU>(\\d+)</ultNSU>"_s);
    static const QRegularExpression max(u"<maxNSU>(\\d+)</maxNSU>"_s);
    qint64 ultNsu = 0;
    int pages = 0;
    for (;;) {
        QByteArray body = envelope(ultNsu);
        QByteArray answer;
        // CURLOPT_POSTFIELDS does not copy the body, so `body` must stay alive until
        // curl_easy_perform returns, which it does within this iteration.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.constData());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
        // A failed request ends the loop quietly, and only pages that were actually answered are
        // counted.
        if (curl_easy_perform(curl) != CURLE_OK)
            break;
        ++pages;
        const QString text = QString::fromUtf8(answer);
        // A missing tag captures an empty string and reads as 0. The loop then ends when ultNSU
        // does not advance or has reached maxNSU; for example, ultNSU 50 with maxNSU 50 means
        // everything has been pulled.
        const qint64 next = ult.match(text).captured(1).toLongLong();
        const qint64 top = max.match(text).captured(1).toLongLong();
        if (next <= ultNsu || next >= top)
            break;
        ultNsu = next;
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return pages;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    // A non-numeric argument turns into 0 documents.
    const int documents = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 20000;

    QTemporaryDir pki;
    fakesefaz::Scenario scenario;
    scenario.windowSeconds = 0;
    fakesefaz::GenerateOptions generate;
    generate.cnpj = BRANCH;
    generate.count = documents;
    // With no CT-e generated, both the sync and the floor move only NF-e pages.
    generate.cteCount = 0;
    scenario.generate(generate);
    auto fake = fakesefaz::FakeSefaz::start(pki.path(), std::move(scenario));
    if (!fake) {
        out << fake.error() << Qt::endl;
        return 1;
    }

    testsupport::E2eHome home;
    if (auto prepared = home.prepare(**fake, BRANCH); !prepared) {
        out << prepared.error() << Qt::endl;
        return 1;
    }
    QElapsedTimer timer;
    timer.start();
    // The timer starts before the child is launched, so the sync time includes its startup.
    auto process = home.start(home.routineArgs(1));
    process->waitForStarted();
    // The child's own high-water mark, read while it runs (rusage would count the pages it
    // shared with this process between fork and exec).
    qint64 peakKb = 0;
    const QString status = u"/proc/%1/status"_s.arg(process->processId());
    // VmHWM only grows, so polling every 100 ms and keeping the largest value misses at most the
    // growth after the last read; once the child has exited, its status file no longer opens and
    // the last value stays.
    while (!process->waitForFinished(100)) {
        QFile file(status);
        if (file.open(QIODevice::ReadOnly)) {
            for (const QByteArray &line : file.readAll().split('\n')) {
                if (line.startsWith("VmHWM:"))
                    peakKb = qMax(peakKb, line.mid(6).trimmed().split(' ').value(0).toLongLong());
            }
        }
    }
    const qint64 syncMs = timer.elapsed();
    // Either a crash or a non-zero exit code counts as a failed sync, and the child's output is
    // printed.
    if (process->exitStatus() != QProcess::NormalExit || process->exitCode() != 0) {
        out << u"sync failed:\n"_s << QString::fromUtf8(process->readAll()) << Qt::endl;
        return 1;
    }

    auto cert = (*fake)->branchCertificate(BRANCH);
    // libcurl is initialised only after the child has finished, so it plays no part in the sync
    // being measured.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    timer.restart();
    // The floor pulls the same pages with the branch's own certificate and is timed on its own.
    const int pages = transferFloor(**fake, *cert);
    const qint64 floorMs = timer.elapsed();

    out << u"documents            %1\n"_s.arg(documents);
    // qMax keeps a zero-millisecond run from dividing by zero; the same guard is used for the
    // ratio below.
    out << u"sync (quillon)       %1 ms  = %2 documents/s\n"_s.arg(syncMs)
               .arg(documents * 1000.0 / qMax<qint64>(1, syncMs), 0, 'f', 0);
    out << u"peak RSS (quillon)   %1 MB\n"_s.arg(peakKb / 1024.0, 0, 'f', 1);
    out << u"transfer floor       %1 ms for %2 pages (libcurl, one connection)\n"_s.arg(floorMs).arg(
        pages);
    out << u"ratio sync / floor   %1\n"_s
               .arg(static_cast<double>(syncMs) / qMax<qint64>(1, floorMs), 0, 'f', 2);
    return 0;
}
