// Fetches a large installer from the local test server through MainWindow::startDownload and, in
// the same run, with curl (HTTP/1.1, and with HTTP/2 allowed), and prints the throughputs and the
// program's peak resident memory above its idle size.
//   bench_download [MiB, default 1024] [rounds, default 3]

#include "BenchSupport.h"
#include "Debug.h"
#include "MainWindow.h"
#include "TestServer.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <functional>
#include <cstdio>
#include <vector>

namespace {

constexpr qint64 MIB = 1024 * 1024;
// Ten minutes, the limit for one curl run as well as for one waitFor.
constexpr int WAIT_LIMIT_MS = 600000;

// A field of /proc/self/status in kB ("VmRSS", "VmHWM").
qint64 statusKb(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly | QIODevice::Text))
        return -1;
    // The colon makes the whole field name match, not just the start of a longer one.
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        // "VmRSS:    5120 kB" is cut to "5120 kB" and gives 5120. A field that is absent ends in
        // the -1 below.
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Starts a new peak: VmHWM falls back to the present resident size.
void resetPeak()
{
    // If this file cannot be opened the old peak stays, and VmHWM then covers the time since the
    // process started or was last reset.
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
           && file.write(content) == content.size();
}

// Writes exactly size bytes from one repeated 8 MiB block, so even a large installer costs little
// memory to make. Any short write gives false.
bool writeInstaller(const QString &path, qint64 size)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray chunk(8 * MIB, Qt::Uninitialized);
    // Fills the whole block, which was allocated uninitialized, with varied bytes. The cast keeps
    // the low eight bits: i = 100 gives 791900 >> 5 = 24746, stored as 170 modulo 256.
    for (qsizetype i = 0; i < chunk.size(); ++i)
        chunk[i] = char((i * 7919) >> 5);
    for (qint64 written = 0; written < size; written += chunk.size()) {
        // The last block may be partial: 20 MiB is written as 8, 8 and 4 MiB.
        const qint64 part = std::min<qint64>(chunk.size(), size - written);
        if (file.write(chunk.constData(), part) != part)
            return false;
    }
    return true;
}

// Catches the desktop's open request that ends a download.
class OpenRecorder : public QObject
{
    Q_OBJECT

public:
    // Set by the slot and cleared by main before each download; it stays true until then.
    bool opened = false;

public slots:
    // Found by its name through QDesktopServices::setUrlHandler, so it must remain a slot called
    // "open" with a QUrl parameter.
    void open(const QUrl &) { opened = true; }
};

// Runs the event loop until done() holds, or gives false after WAIT_LIMIT_MS. The condition is
// tested before the first wait, so one that already holds returns at once without handling events.
bool waitFor(const std::function<bool()> &done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > WAIT_LIMIT_MS)
            return false;
        // The window's work on this thread goes on inside this short loop. The condition is looked
        // at about every 5 ms, so a timed wait can come out longer by about that much.
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// The result of one curl run; ok stays false unless curl exited with 0 and printed a readable
// time.
struct CurlRun
{
    bool ok = false;
    double seconds = 0;
    QString version;
};

CurlRun runCurl(const QString &url, const QString &output, const QString &protocolOption)
{
    QProcess curl;
    // With -f an HTTP error becomes a non-zero exit code, so an error page is not timed as a
    // download. The -w format leaves two fields on standard output, the total time and the HTTP
    // version used.
    curl.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-f"), protocolOption,
                                        QStringLiteral("-o"), output, QStringLiteral("-w"),
                                        QStringLiteral("%{time_total} %{http_version}"), url});
    CurlRun run;
    if (!curl.waitForFinished(WAIT_LIMIT_MS) || curl.exitCode() != 0)
        return run;
    const QList<QByteArray> fields = curl.readAllStandardOutput().trimmed().split(' ');
    run.seconds = fields.value(0).toDouble(&run.ok);
    run.version = QString::fromLatin1(fields.value(1));
    // The copy is as large as the installer, so it is dropped before the next transfer.
    QFile::remove(output);
    return run;
}

// Sorts its own copy, so the caller's order is kept. An even count gives the upper middle value:
// {1, 2, 3, 4} gives 3. An empty list gives 0.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    // Qt reads this while QApplication is constructed, so it must be set earlier. A platform
    // chosen by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The log lines go to the log file only: the console's speed is the terminal's.
    qInstallMessageHandler(BenchSupport::quietHandler);
    QApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const qint64 size = (arguments.size() > 1 ? arguments.at(1).toLongLong() : 1024) * MIB;
    // At least one round, so ours and curl11 hold a value when their medians are divided by.
    const int rounds = std::max(1, arguments.size() > 2 ? arguments.at(2).toInt() : 3);

    QTemporaryDir home;
    QTemporaryDir work;
    if (!home.isValid() || !work.isValid())
        return 1;
    // Set before the window exists, so that "~/Downloads" in the configuration below means the
    // temporary home, where the arrived installer is looked for.
    qputenv("HOME", QFile::encodeName(home.path()));
    // The rescan after each install goes through the find stand-in on an empty tree.
    QDir().mkpath(work.path() + QStringLiteral("/fixture/Applications"));
    qputenv("VELQUORIN_FIXTURE_ROOT", QFile::encodeName(work.path() + QStringLiteral("/fixture")));
    qputenv("PATH", VELQUORIN_PLATFORM_DIR ":" + qgetenv("PATH"));

    const QString www = work.path() + QStringLiteral("/www");
    const QString downloads = home.path() + QStringLiteral("/Downloads");
    QDir().mkpath(downloads);
    std::printf("Writing a %lld MiB installer...\n", size / MIB);
    if (!writeInstaller(www + QStringLiteral("/data/Big.dmg"), size)
        || !writeFile(
            www + QStringLiteral("/config/01_MacOS.csv"),
            "Name,Version,Release date,Filename,Ignored\nBig Tool,1.0,2026-01-01,Big.dmg,0\n"))
        return 1;
    // Started before the configuration is written, which needs the server's URL in place of %1.
    TestServer server(www);
    if (!server.start()) {
        std::fprintf(stderr, "test server: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    const QString config = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root>\n<color>\n<base>#d4d4d4</base>\n"
        "<down>#ffdada</down>\n<equal>#daffda</equal>\n<up>#dadaff</up>\n</color>\n<localconfig>\n"
        "<downloadFolder>~/Downloads</downloadFolder>\n</localconfig>\n<webconfig>\n<baseURL>%1</"
        "baseURL>\n"
        "<csvPath>config/01_MacOS.csv</csvPath>\n<csvSeparator>,</csvSeparator>\n"
        "<softPath>data/</softPath>\n</webconfig>\n</root>\n");
    if (!writeFile(home.path() + QStringLiteral("/Library/Velquorin/config.xml"),
                   config.arg(server.url()).toUtf8()))
        return 1;

    Debug::init();
    OpenRecorder recorder;
    // Sends requests to open file URLs to the recorder instead of the desktop. That request is the
    // end mark of the timing.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder, "open");
    MainWindow window;
    window.show();
    // The catalogue must be loaded first: startDownload(0) below refers to its single entry, Big
    // Tool.
    if (!window.action_loadWebData())
        return 1;
    auto *loadButton = window.findChild<QPushButton *>(QStringLiteral("LoadButton"));
    const QString url = server.url() + QStringLiteral("data/Big.dmg");
    const QString installer = downloads + QStringLiteral("/Big.dmg");

    std::vector<double> ours;
    std::vector<double> curl11;
    std::vector<double> curl2;
    QString curl2Version;
    qint64 idleKb = 0;
    qint64 peakKb = 0;
    for (int round = 0; round < rounds; ++round) {
        const CurlRun first
            = runCurl(url, downloads + QStringLiteral("/curl.bin"), QStringLiteral("--http1.1"));
        if (!first.ok) {
            std::fprintf(stderr, "curl failed\n");
            return 1;
        }
        curl11.push_back(first.seconds);

        waitFor([] { return true; });
        const qint64 idle = statusKb("VmRSS");
        resetPeak();
        // Still true from the previous round; without this the wait would end at once.
        recorder.opened = false;
        QElapsedTimer timer;
        timer.start();
        window.startDownload(0);
        if (!waitFor([&recorder] { return recorder.opened; })) {
            std::fprintf(stderr, "the download did not end\n");
            return 1;
        }
        ours.push_back(timer.nsecsElapsed() / 1e9);
        const qint64 peak = statusKb("VmHWM");
        // Keeps the idle and peak pair with the largest growth, not the highest peak: 50000 to
        // 90000 kB (40000) wins over 80000 to 100000 kB (20000).
        if (peak - idle > peakKb - idleKb) {
            idleKb = idle;
            peakKb = peak;
        }
        // A truncated installer would look like a fast download, so the size is checked before the
        // round counts.
        if (QFileInfo(installer).size() != size) {
            std::fprintf(stderr, "the installer arrived with %lld bytes\n",
                         QFileInfo(installer).size());
            return 1;
        }
        // Lets the work that follows an install end, so that it does not run into the next
        // measurement.
        waitFor([loadButton] { return loadButton->isEnabled(); });
        // Removed so that the next round's size check cannot pass on this round's file.
        QFile::remove(installer);

        const CurlRun second
            = runCurl(url, downloads + QStringLiteral("/curl.bin"), QStringLiteral("--http2"));
        // A failed HTTP/2 run is left out instead of ending the benchmark, as curl may be built
        // without it. The version shown is that of the last run that succeeded.
        if (second.ok) {
            curl2.push_back(second.seconds);
            curl2Version = second.version;
        }
    }

    const double mib = double(size) / MIB;
    // 1024 MiB in a median of 2 s is 512 MiB/s.
    const double oursRate = mib / median(ours);
    const double curlRate = mib / median(curl11);
    std::printf("size                     %.0f MiB, %d rounds, medians\n", mib, rounds);
    std::printf("startDownload            %8.1f MiB/s  (%.2f s)\n", oursRate, median(ours));
    std::printf("curl --http1.1           %8.1f MiB/s  (%.2f s)\n", curlRate, median(curl11));
    if (!curl2.empty())
        std::printf("curl --http2 (got %s)   %8.1f MiB/s  (%.2f s)\n", qPrintable(curl2Version),
                    mib / median(curl2), median(curl2));
    std::printf("throughput vs curl 1.1   %8.1f %%   (target >= 80 %%)\n",
                100.0 * oursRate / curlRate);
    std::printf("resident while idle      %8.1f MB\n", idleKb / 1024.0);
    std::printf("peak during the download %8.1f MB\n", peakKb / 1024.0);
    std::printf("peak above idle          %8.1f MB  (target < 100 MB)\n",
                (peakKb - idleKb) / 1024.0);
    // Unregistered while the recorder still exists, since the handler refers to it.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    return 0;
}

#include "bench_download.moc"
