// Start-up cost of the desktop program on the embedded default database: the first start in an
// empty base folder (creates Config.ini and the database), then repeated starts until the main
// window is shown, and the resident memory once it sits idle.
//
//   bench_startup [runs] [idle-ms]
//
// The platform comes from the environment (QT_QPA_PLATFORM=offscreen, or a real X display).

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

struct Sample
{
    qint64 wallMs = -1;   // process start to "window shown" reported
    qint64 insideMs = -1; // as measured by the program from main()
    qint64 rssKb = -1;
};

Sample runOnce(const QString &home, int idleMs)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    QElapsedTimer clock;
    clock.start();
    process.start(QStringLiteral(QUILLON_BIN_DIR) + u"/quillon"_s,
                  {u"--home"_s,
                   home,
                   u"/NM"_s,
                   u"--exit-when-shown"_s,
                   u"--exit-delay-ms"_s,
                   QString::number(idleMs)});
    Sample sample;
    QString out;
    static const QRegularExpression startup(u"startup-ms=(\\d+)"_s);
    static const QRegularExpression rss(u"rss-kb=(-?\\d+)"_s);
    while (process.state() != QProcess::NotRunning || process.bytesAvailable() > 0) {
        process.waitForReadyRead(100);
        out += QString::fromLocal8Bit(process.readAllStandardOutput());
        if (sample.wallMs < 0) {
            if (const auto m = startup.match(out); m.hasMatch()) {
                sample.wallMs = clock.elapsed();
                sample.insideMs = m.captured(1).toLongLong();
            }
        }
        if (process.state() == QProcess::NotRunning)
            break;
    }
    process.waitForFinished();
    out += QString::fromLocal8Bit(process.readAllStandardOutput());
    if (const auto m = rss.match(out); m.hasMatch())
        sample.rssKb = m.captured(1).toLongLong();
    return sample;
}

qint64 median(QList<qint64> values)
{
    if (values.isEmpty())
        return -1;
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int runs = args.size() > 1 ? args.at(1).toInt() : 10;
    const int idleMs = args.size() > 2 ? args.at(2).toInt() : 3000;
    QTextStream out(stdout);
    QTemporaryDir home;

    const Sample first = runOnce(home.path(), 0);
    out << "platform=" << qEnvironmentVariable("QT_QPA_PLATFORM", u"(default)"_s) << Qt::endl;
    out << "first start (creates Config.ini and Quillon.fdb): " << first.wallMs << " ms"
        << Qt::endl;

    QList<qint64> wall, inside;
    for (int i = 0; i < runs; ++i) {
        const Sample s = runOnce(home.path(), 0);
        wall.append(s.wallMs);
        inside.append(s.insideMs);
    }
    out << "start to window shown, median of " << runs << ": " << median(wall) << " ms (min "
        << *std::min_element(wall.begin(), wall.end()) << ", max "
        << *std::max_element(wall.begin(), wall.end()) << "); inside the program " << median(inside)
        << " ms (from its own start-up, after Qt is up)" << Qt::endl;

    const Sample idle = runOnce(home.path(), idleMs);
    out << "resident memory after " << idleMs << " ms idle: " << idle.rssKb << " kB" << Qt::endl;
    return first.wallMs < 0 || median(wall) < 0 ? 1 : 0;
}
