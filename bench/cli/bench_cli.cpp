// Times `velquorin-cli check` from process start to exit, with every installed bundle in the
// catalogue, beside the floor of the same work: the find command line and one plain read of every
// Info.plist.
//   bench_cli [N ...]     (default: 2000 bundles)

#include "BenchSupport.h"
#include "System.h"
#include "TestServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// Every bundle listed with a version above its own, so every line is an update.
bool writeCatalogue(const QString &path, const QStringList &bundlePaths)
{
    QByteArray csv = "Name,Version,Release date,Filename,Ignored\n";
    for (const QString &bundle : bundlePaths) {
        // The last path component without its ".app": "/Applications/Bench App 00042.app" gives
        // "Bench App 00042". Four characters can be cut unchecked because FIND lists only names
        // that end in ".app".
        const QString name = bundle.section(QLatin1Char('/'), -1).chopped(4);
        // Percent-encoding keeps spaces and commas out of the Filename column: "Bench App 00042"
        // becomes "Bench%20App%2000042.dmg".
        csv += name.toUtf8() + ",99.0,2026-01-01," + QUrl::toPercentEncoding(name) + ".dmg,0\n";
    }
    // QFile does not create missing directories, so config/ has to exist before the open.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(csv) == csv.size();
}

// Returns the exit code once the program has ended, however long that takes. The warm-up run in
// main checks the code; the timed rounds drop it.
int runCli(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral(VELQUORIN_CLI), arguments);
    process.waitForFinished(-1);
    return process.exitCode();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QList<int> counts;
    for (const QString &arg : app.arguments().mid(1))
        counts.append(arg.toInt());
    if (counts.isEmpty())
        counts = {2000};

    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("PATH", VELQUORIN_PLATFORM_DIR ":" + qgetenv("PATH"));

    std::printf("%7s %9s %9s %9s %9s %9s %7s %7s\n", "bundles", "find", "plists", "floor", "check",
                "json", "ratio", "json-r");
    for (const int count : counts) {
        QTemporaryDir root;
        if (!BenchSupport::buildTree(root.path(), count)) {
            std::fprintf(stderr, "make_fixture.py failed for %d bundles\n", count);
            return 1;
        }
        qputenv("VELQUORIN_FIXTURE_ROOT", QFile::encodeName(root.path()));
        const QStringList paths = BenchSupport::listedBundles();
        QTemporaryDir web;
        if (!writeCatalogue(web.filePath(QStringLiteral("config/01_MacOS.csv")), paths)) {
            std::fprintf(stderr, "cannot write the catalogue\n");
            return 1;
        }
        TestServer server(web.path());
        if (!server.start()) {
            std::fprintf(stderr, "%s\n", qPrintable(server.errorString()));
            return 1;
        }

        const QStringList check{QStringLiteral("check"), QStringLiteral("--base-url"), server.url()};
        // Code 100 is demanded before anything is timed, so a run that saw no updates cannot pass
        // for a fast one. The same run is the warm-up for the rounds below.
        if (runCli(check) != 100) {
            std::fprintf(stderr, "velquorin-cli check did not report updates\n");
            return 1;
        }
        const double findMs = BenchSupport::medianMs([] { System::execute(BenchSupport::FIND); });
        const double plistMs = BenchSupport::medianMs([&] { BenchSupport::readInfoPlists(paths); });
        const double checkMs = BenchSupport::medianMs([&] { runCli(check); });
        const double jsonMs = BenchSupport::medianMs([&] { runCli(check + QStringList{QStringLiteral("--json")}); });

        // With find at 40 ms and the plists at 60 ms the floor is 100 ms; a check of 250 ms then
        // prints a ratio of 2.50.
        const double floorMs = findMs + plistMs;
        std::printf("%7lld %9.1f %9.1f %9.1f %9.1f %9.1f %7.2f %7.2f\n", static_cast<long long>(paths.size()),
                    findMs, plistMs, floorMs, checkMs, jsonMs, checkMs / floorMs, jsonMs / floorMs);
        // Shows the finished row at once even when the output is piped, while the next tree is
        // still being built.
        std::fflush(stdout);
    }
    std::printf("times in ms, medians of %d rounds after a warm-up run; check and json from process start "
                "to exit\n",
                BenchSupport::ROUNDS);
    return 0;
}
