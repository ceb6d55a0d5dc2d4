// Times the catalogue parser on catalogues of growing size, and the matching of catalogue names
// against scans of growing size (through the find stand-in and real bundles).
//   bench_web

#include "Application.h"
#include "BenchSupport.h"
#include "Debug.h"
#include "Profiler.h"
#include "WebProfiler.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

QByteArray catalogue(int entries)
{
    QByteArray data("Name,Version,Release date,Filename,Ignored\n");
    for (int i = 0; i < entries; ++i) {
        const QByteArray n = QByteArray::number(i).rightJustified(6, '0');
        data += "Bench App " + n + ',' + QByteArray::number(1 + i % 9) + '.' + QByteArray::number(i % 13)
                + ".0,2025-06-10,BenchApp-" + n + ".zip," + (i % 20 == 0 ? '1' : '0') + '\n';
    }
    return data;
}

// Names as the scan's bundles are named (make_fixture.py --bench): "Bench App 00042".
QStringList catalogueNames(int count)
{
    QStringList names;
    for (int i = 0; i < count; ++i) {
        // Every tenth a prefix of ten installed names, so the candidate choice runs too.
        if (i % 10 == 0)
            names.append(QStringLiteral("Bench App %1").arg(i / 10, 4, 10, QLatin1Char('0')));
        else
            names.append(QStringLiteral("Bench App %1").arg(i, 5, 10, QLatin1Char('0')));
    }
    return names;
}

bool buildTree(const QString &root, int count)
{
    QProcess process;
    process.start(QStringLiteral(VELQUORIN_PLATFORM_DIR "/make_fixture.py"),
                  {root, QStringLiteral("--bench"), QString::number(count)});
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("PATH", VELQUORIN_PLATFORM_DIR ":" + qgetenv("PATH"));
    qInstallMessageHandler(BenchSupport::quietHandler);
    Debug::init();

    std::printf("%-8s %9s %9s %11s %11s %11s\n", "parse", "lines", "bytes", "ms", "us/line", "clear ms");
    for (const int entries : {10000, 50000, 100000, 200000}) {
        const QByteArray data = catalogue(entries);
        std::unique_ptr<WebProfiler> web;
        const auto fresh = [&] {
            web.reset();
            web = std::make_unique<WebProfiler>(QString(), QString(), QStringLiteral(","), QString());
        };
        const double parse = BenchSupport::medianMs([&] { web->updateData(data); }, fresh);
        const qsizetype published = web->getAppList().size();
        // A refresh drops the previous catalogue first.
        const double clear = BenchSupport::medianMs([&] { web->clear(); }, [&] {
            fresh();
            web->updateData(data);
        });
        std::printf("%-8s %9d %9lld %11.2f %11.3f %11.2f   (%lld published)\n", "", entries,
                    qlonglong(data.size()), parse, 1000.0 * parse / entries, clear, qlonglong(published));
    }

    std::printf("\n%-8s %9s %9s %11s %11s %11s\n", "match", "names", "installed", "first ms", "again ms",
                "us/name");
    for (const int installed : {1000, 2000}) {
        QTemporaryDir root;
        if (!buildTree(root.path(), installed)) {
            std::fprintf(stderr, "make_fixture.py failed for %d bundles\n", installed);
            return 1;
        }
        qputenv("VELQUORIN_FIXTURE_ROOT", QFile::encodeName(root.path()));
        for (const int count : {2500, 5000}) {
            Profiler profiler(QString(), QString(), QStringLiteral(","), QString());
            profiler.sysData_update();
            const QStringList names = catalogueNames(count);
            QList<Application> records;

            // The first pass reads every candidate's Info.plist; later passes find versions cached.
            QElapsedTimer timer;
            timer.start();
            for (const QString &name : names)
                records.append(Application(name, &profiler));
            const double first = timer.nsecsElapsed() / 1e6;
            const double again = BenchSupport::medianMs([&] {
                for (Application &record : records)
                    record.update();
            });
            std::printf("%-8s %9d %9d %11.2f %11.2f %11.3f\n", "", count, installed, first, again,
                        1000.0 * again / count);
        }
    }
    return 0;
}
