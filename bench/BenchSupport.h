#pragma once

#include <QElapsedTimer>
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

} // namespace BenchSupport
