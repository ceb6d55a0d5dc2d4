// Times the main window from outside, in a real window on an X display (run it under Xvfb: the
// offscreen platform skips the paint), with every installed bundle in the catalogue: the end of the
// scan to the table filled and painted, the program's start to the table filled, and the resident
// memory a row costs; beside the floor of the same work measured in the same run, the find command
// line and one plain read of every Info.plist.
//   Xvfb :97 -screen 0 1280x1024x24 &  DISPLAY=:97 bench_window [N ...]   (default: 2000 10000 20000)
//
// Each run is a child process (this program with --window) that starts as the program does and
// reports its clock readings on standard output.

#include "Banner.h"
#include "BenchSupport.h"
#include "Debug.h"
#include "MainWindow.h"
#include "System.h"
#include "TestServer.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

const QString SCAN_END = QStringLiteral("SysProfiler - data updated");

// Microseconds on the monotonic clock that parent and child share.
qint64 now()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

qint64 residentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly | QIODevice::Text))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// --- The child: the program's start-up, watched ---

std::atomic<qint64> s_scanEnd{0};

// The scan's end is its last log line, written on the scanner's thread.
void watchLog(QtMsgType, const QMessageLogContext &, const QString &message)
{
    if (s_scanEnd == 0 && message.contains(SCAN_END))
        s_scanEnd = now();
}

// The table is filled when the scan's end has been shown (the load button is enabled again), and
// painted once the viewport's next paint has been handled.
class Watch : public QObject
{
public:
    Watch(QWidget *loadButton, QWidget *viewport)
        : m_loadButton(loadButton)
        , m_viewport(viewport)
    {
        loadButton->installEventFilter(this);
        viewport->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_loadButton && event->type() == QEvent::EnabledChange && m_filled == 0
            && m_loadButton->isEnabled() && s_scanEnd != 0) {
            m_filled = now();
            m_viewport->update();
        } else if (watched == m_viewport && event->type() == QEvent::Paint && m_filled != 0
                   && !m_reported) {
            m_reported = true;
            QTimer::singleShot(0, this, [this] {
                std::printf("%lld %lld %lld %lld\n", static_cast<long long>(s_scanEnd.load()),
                            static_cast<long long>(m_filled), static_cast<long long>(now()),
                            static_cast<long long>(residentKb()));
                std::fflush(stdout);
                QCoreApplication::quit();
            });
        }
        return false;
    }

private:
    QWidget *m_loadButton;
    QWidget *m_viewport;
    qint64 m_filled = 0;
    bool m_reported = false;
};

int runWindow(int argc, char **argv)
{
    QApplication app(argc, argv);
    Debug::init();
    qInstallMessageHandler(watchLog);
    logStartBanner();

    auto window = std::make_unique<MainWindow>();
    Watch watch(window->findChild<QPushButton *>(QStringLiteral("LoadButton")),
                window->findChild<QAbstractItemView *>(QStringLiteral("tableWidget"))->viewport());
    window->show();
    window->action_loadAll();
    const int result = app.exec();
    window.reset();
    return result;
}

// --- The parent: fixtures, the floor and the child's runs ---

bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

// Every bundle listed with a version above its own, so every row is an update.
QByteArray catalogue(const QStringList &bundlePaths)
{
    QByteArray csv = "Name,Version,Release date,Filename,Ignored\n";
    for (const QString &bundle : bundlePaths) {
        const QString name = bundle.section(QLatin1Char('/'), -1).chopped(4);
        csv += name.toUtf8() + ",99.0,2026-01-01," + QUrl::toPercentEncoding(name) + ".dmg,0\n";
    }
    return csv;
}

QByteArray config(const QString &baseUrl)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root>\n"
           "\t<color>\n\t\t<base>#d4d4d4</base>\n\t\t<down>#ffdada</down>\n\t\t<equal>#daffda</equal>\n"
           "\t\t<up>#dadaff</up>\n\t</color>\n"
           "\t<localconfig>\n\t\t<downloadFolder>~/Downloads</downloadFolder>\n\t</localconfig>\n"
           "\t<webconfig>\n\t\t<baseURL>" + baseUrl.toUtf8() + "</baseURL>\n"
           "\t\t<csvPath>config/01_MacOS.csv</csvPath>\n\t\t<csvSeparator>,</csvSeparator>\n"
           "\t\t<softPath>data/</softPath>\n\t</webconfig>\n</root>";
}

struct Run
{
    bool ok = false;
    double scanToPainted = 0;
    double startToFilled = 0;
    double residentKb = 0;
};

// One start of the window in a home of its own, timed from just before the process is made.
Run runChild(const QString &program, const QString &home)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    child.setProcessEnvironment(env);
    child.setWorkingDirectory(home);
    const qint64 start = now();
    child.start(program, {QStringLiteral("--window")});
    Run run;
    if (!child.waitForFinished(600000) || child.exitCode() != 0)
        return run;
    const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
    if (fields.size() != 4)
        return run;
    const qint64 scanEnd = fields.at(0).toLongLong();
    const qint64 filled = fields.at(1).toLongLong();
    const qint64 painted = fields.at(2).toLongLong();
    run.scanToPainted = double(painted - scanEnd) / 1000.0;
    run.startToFilled = double(filled - start) / 1000.0;
    run.residentKb = double(fields.at(3).toLongLong());
    run.ok = true;
    return run;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Medians of ROUNDS starts on a tree of count bundles, all in the catalogue; false on failure.
bool measure(const QString &program, int count, Run *result, double *floorMs, qsizetype *rows)
{
    QTemporaryDir root;
    QTemporaryDir home;
    QTemporaryDir web;
    if (!BenchSupport::buildTree(root.path(), count)) {
        std::fprintf(stderr, "make_fixture.py failed for %d bundles\n", count);
        return false;
    }
    qputenv("VELQUORIN_FIXTURE_ROOT", QFile::encodeName(root.path()));
    const QStringList paths = BenchSupport::listedBundles();
    *rows = paths.size();
    TestServer server(web.path());
    if (!writeFile(web.filePath(QStringLiteral("config/01_MacOS.csv")), catalogue(paths)) || !server.start()
        || !writeFile(home.filePath(QStringLiteral("Library/Velquorin/config.xml")), config(server.url()))) {
        std::fprintf(stderr, "cannot set up the catalogue: %s\n", qPrintable(server.errorString()));
        return false;
    }

    const double findMs = BenchSupport::medianMs([] { System::execute(BenchSupport::FIND); });
    const double plistMs = BenchSupport::medianMs([&] { BenchSupport::readInfoPlists(paths); });
    *floorMs = findMs + plistMs;

    std::vector<double> scanToPainted, startToFilled, resident;
    runChild(program, home.path()); // warms the file cache
    for (int round = 0; round < BenchSupport::ROUNDS; ++round) {
        const Run run = runChild(program, home.path());
        if (!run.ok) {
            std::fprintf(stderr, "the window did not report for %d bundles\n", count);
            return false;
        }
        scanToPainted.push_back(run.scanToPainted);
        startToFilled.push_back(run.startToFilled);
        resident.push_back(run.residentKb);
    }
    result->scanToPainted = median(scanToPainted);
    result->startToFilled = median(startToFilled);
    result->residentKb = median(resident);
    result->ok = true;
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--window") == 0)
            return runWindow(argc, argv);
    }

    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "bench_window needs an X display (Xvfb): the offscreen platform skips the paint\n");
        return 1;
    }
    QList<int> counts;
    for (const QString &arg : app.arguments().mid(1))
        counts.append(arg.toInt());
    if (counts.isEmpty())
        counts = {2000, 10000, 20000};

    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("PATH", VELQUORIN_PLATFORM_DIR ":" + qgetenv("PATH"));
    const QString program = QCoreApplication::applicationFilePath();

    // The window's own size, with one row: what the rows add is measured above it.
    Run base;
    double floorMs = 0;
    qsizetype rows = 0;
    if (!measure(program, 1, &base, &floorMs, &rows))
        return 1;

    std::printf("%7s %9s %12s %7s %12s %9s %9s\n", "rows", "floor", "scan->paint", "ratio",
                "start->fill", "RSS MB", "KB/row");
    for (const int count : counts) {
        Run run;
        if (!measure(program, count, &run, &floorMs, &rows))
            return 1;
        std::printf("%7lld %9.1f %12.1f %7.2f %12.1f %9.1f %9.2f\n", static_cast<long long>(rows), floorMs,
                    run.scanToPainted, run.scanToPainted / floorMs, run.startToFilled,
                    run.residentKb / 1024.0, (run.residentKb - base.residentKb) / double(rows - 1));
        std::fflush(stdout);
    }
    std::printf("times in ms, medians of %d starts after a warm-up start; floor: find and one read of every\n"
                "Info.plist; scan->paint: the scan's last log line to the table's next paint handled;\n"
                "start->fill: process creation to the scan shown in the table; KB/row: resident memory\n"
                "above a one-row window (%.1f MB)\n",
                BenchSupport::ROUNDS, base.residentKb / 1024.0);
    return 0;
}
