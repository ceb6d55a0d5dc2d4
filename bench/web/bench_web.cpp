// Times the catalogue parser on catalogues of growing size, the check of a signed catalogue
// against its parse, a start whose catalogue is unchanged (HTTP 304) against one that fetches it,
// and the matching of catalogue names against scans of growing size (through the find stand-in
// and real bundles). Signing needs the minisign command; the refreshes run the local test server.
//   bench_web

#include "Application.h"
#include "BenchSupport.h"
#include "Debug.h"
#include "Minisign.h"
#include "Profiler.h"
#include "TestServer.h"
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

// Builds a header and the given number of lines, the same bytes on each call. Entry 42 reads
// "Bench App 000042,7.3.0,2025-06-10,BenchApp-000042.zip,0", as 1 + 42 % 9 is 7 and 42 % 13 is 3.
// Entries 0, 20, 40 and so on carry Ignored = 1, which is one in twenty.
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
    // For i = 421 the name is "Bench App 00421", for i = 420 it is "Bench App 0042", the start of
    // 00420 to 00429. Asking for more names than there are bundles is intended: of 2500 names 2250
    // are full ones, so with 1000 bundles at least 1250 have no bundle of exactly that name.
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

// True only for a normal exit with code 0. A program that cannot be started also gives false, so a
// missing minisign command is reported as a failure.
bool run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// A file that cannot be opened gives the same empty result as an empty file; callers notice it
// when they parse the content.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// Verifying a signed 100,000-line catalogue, both of minisign's algorithms, beside its parse; then
// a refresh through the local server that fetches it (200) and one that finds it unchanged (304).
bool benchSignature()
{
    QTemporaryDir work;
    // The server below serves this directory and the refreshes ask for this file name, so the two
    // must stay in step.
    const QString csv = work.filePath(QStringLiteral("catalogue.csv"));
    const QByteArray data = catalogue(100000);
    // With -W the secret key has no password, so neither this command nor the later signing stops
    // to ask for one.
    if (!writeFile(csv, data)
        || !run(QStringLiteral("minisign"), {QStringLiteral("-G"), QStringLiteral("-W"), QStringLiteral("-p"),
                                             work.filePath(QStringLiteral("key.pub")), QStringLiteral("-s"),
                                             work.filePath(QStringLiteral("key.sec"))})) {
        std::fprintf(stderr, "minisign -G failed\n");
        return false;
    }
    // A minisign public key file has a comment on its first line and the Base64 key on the second.
    // With no second line the key is empty.
    const QString publicKey = QString::fromLatin1(readFile(work.filePath(QStringLiteral("key.pub")))).split('\n').value(1);
    QString error;
    const std::optional<MinisignKey> key = MinisignKey::fromBase64(publicKey, &error);

    // The parse time that the rows below are compared with. Constructing the profiler is part of
    // it.
    const double parse = BenchSupport::medianMs(
        [&] {
            WebProfiler web(QString(), QString(), QStringLiteral(","), QString());
            web.updateData(data);
        });
    std::printf("\n%-22s %9s %9s %11s %11s %8s\n", "signature", "lines", "bytes", "verify ms", "parse ms",
                "added");
    for (const bool legacy : {false, true}) {
        QStringList arguments{QStringLiteral("-S"), QStringLiteral("-s"), work.filePath(QStringLiteral("key.sec")),
                              QStringLiteral("-m"), csv, QStringLiteral("-t"), QStringLiteral("bench")};
        if (legacy)
            arguments << QStringLiteral("-l");
        // A public key that could not be read ends the benchmark here, before key is dereferenced
        // in the timed work.
        if (!key || !run(QStringLiteral("minisign"), arguments)) {
            std::fprintf(stderr, "minisign -S failed\n");
            return false;
        }
        const QByteArray signatureFile = readFile(csv + QStringLiteral(".minisig"));
        // A download hashes the body as it arrives; what is left once it is complete is timed apart.
        MinisignHash streamed;
        // Pieces of 16384 bytes with a shorter last one: 40000 bytes go in as 16384, 16384 and
        // 7232. The views point into data and copy nothing.
        for (qsizetype at = 0; at < data.size(); at += 16384)
            streamed.addData(QByteArrayView(data.constData() + at, std::min<qsizetype>(16384, data.size() - at)));
        const QByteArray hash = streamed.result();
        for (const bool arrived : {false, true}) {
            // A legacy signature covers the catalogue itself and not its hash, so a hash computed
            // on arrival cannot shorten its check.
            if (legacy && arrived)
                continue;
            bool ok = true;
            // Parsing the signature file is timed together with the check. One failed round keeps
            // ok false and makes the later rounds skip verify, so a failure cannot be hidden by a
            // later success.
            const double verify = BenchSupport::medianMs([&] {
                const std::optional<MinisignSignature> signature = MinisignSignature::parse(signatureFile, &error);
                ok = ok && signature && signature->verify(*key, data, &error, arrived ? hash : QByteArray());
            });
            if (!ok) {
                std::fprintf(stderr, "verification failed: %s\n", qPrintable(error));
                return false;
            }
            const char *row = legacy ? "legacy, whole" : arrived ? "prehashed, as arrived" : "prehashed, whole";
            // The last column is the check relative to the parse: 5 ms against 50 ms prints 10.0%.
            std::printf("%-22s %9d %9lld %11.2f %11.2f %7.1f%%\n", row, 100000, qlonglong(data.size()), verify,
                        parse, 100.0 * verify / parse);
        }
    }
    // A new hash object in each round, so the time covers the complete catalogue. This is the part
    // that a download spreads over its arrival and the "as arrived" row leaves out.
    const double hashing = BenchSupport::medianMs([&] {
        MinisignHash streamed;
        for (qsizetype at = 0; at < data.size(); at += 16384)
            streamed.addData(QByteArrayView(data.constData() + at, std::min<qsizetype>(16384, data.size() - at)));
        streamed.result();
    });
    std::printf("%-22s %9s %9s %11.2f   (spread over the download, 16 KB pieces)\n", "hashing as it arrives", "",
                "", hashing);

    // The prehashed signature is on the server; every refresh verifies, a 304 the kept copy.
    TestServer server(work.path());
    if (!server.start()) {
        std::fprintf(stderr, "%s\n", qPrintable(server.errorString()));
        return false;
    }
    const QString copy = work.filePath(QStringLiteral("catalogue.copy"));
    std::printf("\n%-22s %11s %11s %11s\n", "refresh, local server", "200 ms", "304 ms", "parse ms");
    for (const bool signedCatalogue : {false, true}) {
        WebProfiler web(server.url(), QStringLiteral("catalogue.csv"), QStringLiteral(","), QString());
        // Only the second pass has a key; the first shows what a refresh costs without a signature
        // check.
        if (signedCatalogue)
            web.setPublicKey(publicKey);
        web.setCopyPath(copy);
        // The server's counter runs on through both passes, so each pass compares with its own
        // starting value.
        const int before = server.requestCount(QStringLiteral("catalogue.csv"));
        // Removing the kept copy before each round leaves nothing to compare with the server, so
        // the catalogue is fetched whole. The last round leaves a copy behind, which the unchanged
        // refreshes on the next line depend on; the order of the two must stay.
        const double fetched = BenchSupport::medianMs([&] { web.update(); }, [&] { QFile::remove(copy); });
        const double unchanged = BenchSupport::medianMs([&] { web.update(); });
        // Of the 100,000 entries 5,000 are marked as ignored, which leaves 95,000. Each refresh
        // has to make one catalogue request, so two series of five rounds add up to 10; another
        // number means that the times are not those of the refreshes.
        if (web.getAppList().size() != 95000
            || server.requestCount(QStringLiteral("catalogue.csv")) - before != 2 * BenchSupport::ROUNDS) {
            std::fprintf(stderr, "the refreshes did not read the catalogue\n");
            return false;
        }
        std::printf("%-22s %11.2f %11.2f %11.2f\n", signedCatalogue ? "signed (prehashed)" : "not signed", fetched,
                    unchanged, parse);
    }
    return true;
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
        // Gives each round an empty profiler. The old one is released first, and as medianMs runs
        // this as its prepare step neither the release nor the construction is timed.
        const auto fresh = [&] {
            web.reset();
            web = std::make_unique<WebProfiler>(QString(), QString(), QStringLiteral(","), QString());
        };
        // web is null until fresh has run, so the prepare step is required here and not just for
        // clean numbers.
        const double parse = BenchSupport::medianMs([&] { web->updateData(data); }, fresh);
        // Read while the last round's catalogue is still loaded. Ignored entries are not in the
        // list: 10000 lines give 9500.
        const qsizetype published = web->getAppList().size();
        // A refresh drops the previous catalogue first.
        const double clear = BenchSupport::medianMs([&] { web->clear(); }, [&] {
            // clear() needs a full catalogue in each round; without the refill the rounds after
            // the first would time an empty one.
            fresh();
            web->updateData(data);
        });
        // Milliseconds times 1000 over the entries gives microseconds a line: 50 ms for 100000
        // lines is 0.5.
        std::printf("%-8s %9d %9lld %11.2f %11.3f %11.2f   (%lld published)\n", "", entries,
                    qlonglong(data.size()), parse, 1000.0 * parse / entries, clear, qlonglong(published));
    }

    if (!benchSignature())
        return 1;

    std::printf("\n%-8s %9s %9s %11s %11s %11s\n", "match", "names", "installed", "first ms", "again ms",
                "us/name");
    for (const int installed : {1000, 2000}) {
        QTemporaryDir root;
        // One tree serves both name counts below, since only the catalogue side changes between
        // them.
        if (!buildTree(root.path(), installed)) {
            std::fprintf(stderr, "make_fixture.py failed for %d bundles\n", installed);
            return 1;
        }
        qputenv("VELQUORIN_FIXTURE_ROOT", QFile::encodeName(root.path()));
        for (const int count : {2500, 5000}) {
            // A new profiler for each count, so the first pass does not profit from versions read
            // for the previous count. It is declared before records, which hold its address, and
            // so outlives them.
            Profiler profiler(QString(), QString(), QStringLiteral(","), QString());
            // The scan has to come before the records are built, as their names are matched
            // against its result; it is not timed.
            profiler.sysData_update();
            const QStringList names = catalogueNames(count);
            QList<Application> records;

            // The first pass reads every candidate's Info.plist; later passes find versions cached.
            QElapsedTimer timer;
            timer.start();
            for (const QString &name : names)
                records.append(Application(name, &profiler));
            const double first = timer.nsecsElapsed() / 1e6;
            // The same records are updated again in place, so these rounds leave out both
            // construction and the first reading of versions.
            const double again = BenchSupport::medianMs([&] {
                for (Application &record : records)
                    record.update();
            });
            // The last column belongs to the repeated pass: 10 ms for 2500 names is 4 us a name.
            std::printf("%-8s %9d %9d %11.2f %11.2f %11.3f\n", "", count, installed, first, again,
                        1000.0 * again / count);
        }
    }
    return 0;
}
