#pragma once

#include "System.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QtGlobal>

#include <algorithm>
#include <functional>
#include <vector>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace BenchSupport {

inline constexpr int ROUNDS = 5;

// The console's speed is the terminal's, not the program's; the log file is still written.
inline void quietHandler(QtMsgType, const QMessageLogContext &, const QString &) {}

// The median of ROUNDS timed runs of work, in milliseconds; prepare runs before each, untimed.
inline double medianMs(const std::function<void()> &work, const std::function<void()> &prepare = {})
{
    std::vector<double> times;
    for (int i = 0; i < ROUNDS; ++i) {
        if (prepare)
            prepare();
        QElapsedTimer timer;
        timer.start();
        work();
        times.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Bytes of the heap in use, for the growth across a piece of work; -1 where the C library cannot
// tell.
inline double heapBytes()
{
#ifdef __GLIBC__
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks + info.hblkhd);
#else
    return -1;
#endif
}

// The scan's command line, run through the stand-in as the program runs it.
inline const QStringList FIND = {QStringLiteral("find"), QStringLiteral("/Applications"),
                                 QStringLiteral("-maxdepth"), QStringLiteral("3"),
                                 QStringLiteral("-type"), QStringLiteral("d"),
                                 QStringLiteral("-name"), QStringLiteral("*.app")};

// Every fixture bundle of a benchmark tree is named with this prefix.
inline const QString BENCH_PREFIX = QStringLiteral("Bench App ");

// A fixture tree of count bundles below root (make_fixture.py --bench).
inline bool buildTree(const QString &root, int count)
{
    QProcess process;
    process.start(QStringLiteral(VELQUORIN_PLATFORM_DIR "/make_fixture.py"),
                  {root, QStringLiteral("--bench"), QString::number(count)});
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit
           && process.exitCode() == 0;
}

// The bundles that find lists, helpers inside other bundles left out.
inline QStringList listedBundles()
{
    QStringList paths;
    const QStringList lines = QString::fromUtf8(System::execute(FIND).value(0))
                                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        if (!line.contains(QLatin1String(".app/Contents/")))
            paths.append(line);
    }
    return paths;
}

// One plain read of every bundle's Info.plist: with the find command, the floor of a scan.
inline void readInfoPlists(const QStringList &bundles)
{
    for (const QString &bundle : bundles) {
        QFile file(bundle + QStringLiteral("/Contents/Info.plist"));
        if (file.open(QIODevice::ReadOnly))
            file.readAll();
    }
}

} // namespace BenchSupport
