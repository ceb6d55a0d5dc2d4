// Times a full scan followed by getVersion for every bundle, beside the floor of the same work:
// the bare find command line and one plain read of every Info.plist; and the heap that the scanned
// table holds per bundle.
//   bench_scan [N ...]     (default: 1000 5000 bundles)

#include "BenchSupport.h"
#include "Debug.h"
#include "SysProfiler.h"
#include "System.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// Adds one untimed run to BenchSupport::medianMs, so work runs ROUNDS + 1 times in all. Work that
// stores results outside itself leaves those of its last run.
double medianMs(const std::function<void()> &work)
{
    work(); // warms the file cache
    return BenchSupport::medianMs(work);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QList<int> counts;
    for (const QString &arg : app.arguments().mid(1))
        counts.append(arg.toInt());
    if (counts.isEmpty())
        counts = {1000, 5000};

    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("PATH", VELQUORIN_PLATFORM_DIR ":" + qgetenv("PATH"));
    qInstallMessageHandler(BenchSupport::quietHandler);
    Debug::init();

    std::printf("%7s %9s %9s %9s %9s %9s %9s %9s %7s %9s %9s %9s\n", "bundles", "find",
                "find-raw", "plists", "floor", "scan", "versions", "total", "ratio", "us/bundle",
                "floor-us", "B/bundle");
    for (const int count : counts) {
        QTemporaryDir root;
        if (!BenchSupport::buildTree(root.path(), count)) {
            std::fprintf(stderr, "make_fixture.py failed for %d bundles\n", count);
            return 1;
        }
        qputenv("VELQUORIN_FIXTURE_ROOT", QFile::encodeName(root.path()));

        QStringList plists;
        double recordBytes = 0;
        {
            // Lives in a block of its own, so its table is freed before the timed runs start.
            SysProfiler scanner;
            // Read after the scanner is constructed, so the difference counts what update() leaves
            // on the heap and not the empty object.
            const double before = BenchSupport::heapBytes();
            scanner.update();
            // The max avoids a division by zero when the scan finds nothing. Where heapBytes gives
            // -1 both readings cancel out and the column shows 0.
            recordBytes = (BenchSupport::heapBytes() - before) / std::max<qsizetype>(scanner.size(), 1);
            for (const QString &name : scanner.find(BenchSupport::BENCH_PREFIX))
                plists.append(scanner.getLocation(name) + QStringLiteral("/Contents/Info.plist"));
        }

        // The same command line with the real tool, without the stand-in in between.
        QStringList directFind = SysProfiler::COMMAND.at(SysProfiler::FIND);
        directFind[0] = QStringLiteral("/usr/bin/find");
        directFind[1] = root.path() + QStringLiteral("/Applications");

        const double findMs = medianMs([] { System::execute(SysProfiler::COMMAND.at(SysProfiler::FIND)); });
        const double rawFindMs = medianMs([&] { System::execute(directFind); });
        const double plistMs = medianMs([&] {
            for (const QString &path : plists) {
                QFile file(path);
                if (file.open(QIODevice::ReadOnly))
                    file.readAll();
            }
        });

        // Overwritten in each run of the lambda below, while totalMs is a median, so scan and
        // versions need not add up to total.
        double scanMs = 0;
        double versionMs = 0;
        const double totalMs = medianMs([&] {
            QElapsedTimer timer;
            timer.start();
            // Built anew inside the timing, so each round pays for a complete scan and reuses no
            // earlier scanner.
            SysProfiler scanner;
            scanner.update();
            scanMs = timer.nsecsElapsed() / 1e6;
            for (const QString &name : scanner.find(BenchSupport::BENCH_PREFIX))
                scanner.getVersion(name);
            // The timer runs on from the start: 180 ms now with a scan of 120 ms leaves 60 ms for
            // the versions.
            versionMs = timer.nsecsElapsed() / 1e6 - scanMs;
        });

        const double floorMs = findMs + plistMs;
        // Milliseconds times 1000 over the bundle count gives microseconds each: 250 ms for 1000
        // bundles is 250 us.
        std::printf("%7lld %9.1f %9.1f %9.1f %9.1f %9.1f %9.1f %9.1f %7.2f %9.1f %9.1f %9.0f\n",
                    static_cast<long long>(plists.size()), findMs, rawFindMs, plistMs, floorMs,
                    scanMs, versionMs, totalMs, totalMs / floorMs, 1000.0 * totalMs / plists.size(),
                    1000.0 * floorMs / plists.size(), recordBytes);
        std::fflush(stdout);
    }
    std::printf("times in ms, medians of %d rounds; scan and versions are those of the last round;\n"
                "B/bundle: heap held by the scanned table (names, locations, sorted index) per bundle\n",
                BenchSupport::ROUNDS);
    return 0;
}
