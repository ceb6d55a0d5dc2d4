/*
 * Checks the watch kept on applications while an installer changes them: a change on disk leads to
 * a rescan request, and the scan result handed back decides whether the watch ends. The tests play
 * both neighbours of the watcher, writing bundles through ScanFixture as the installer and
 * answering onScanFinished with a lookup from name to version and bundle as the scanner. Changes
 * on disk are noticed asynchronously, so the tests have to run the event loop while they wait. The
 * log reader is shared, and init marks it anew for each test.
 */
#include "ScanFixture.h"
#include "Debug.h"
#include "InstallWatcher.h"
#include "Profiler.h"
#include "TestHome.h"

#include <QDir>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

#include <chrono>

using namespace std::chrono_literals;

// Watching an installer's work: a changed bundle asks for a rescan, a rescan that finds the
// catalogue's version ends the watch.
class tst_InstallWatcher : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void changedInfoPlist();
    void versionNotReachedKeepsWatching();
    void replacedBundleIsWatchedAgain();
    void entryThatWasNotInstalled();
    void rescansAtMostOncePerInterval();
    void windowActivation();
    void stopsAfterAQuietWhile();

private:
    // An empty bundle name leaves the folder that holds the bundles, which is the one the watcher
    // is given.
    QString applications() const { return m_fixture->bundle(QString()); }
    // In order: name, bundle path, installed version, catalogue version. The 1.2 agrees with what
    // init builds. The path is asked for on each call because every test has a new fixture.
    InstallWatcher::Entry tallow() const
    {
        return {QStringLiteral("Tallow Notes"), m_fixture->bundle(QStringLiteral("Tallow Notes.app")),
                QStringLiteral("1.2"), QStringLiteral("1.3")};
    }
    // Rewrites the bundle's Info.plist in place, as an installer updating it would.
    void setVersion(const QString &version);
    // What a scan would find for Tallow Notes now.
    static InstallWatcher::Installed found(const QString &version, const QString &bundle)
    {
        return {version, bundle};
    }

    TestHome m_home;
    // Has to stay below m_home, from which it is built: members are initialised in the order of
    // their declaration.
    LogReader m_log{m_home};
    // Only its version comparison is used.
    Profiler m_profiler{QString(), QString(), QStringLiteral(","), QString()};
    std::unique_ptr<ScanFixture> m_fixture;
};

void tst_InstallWatcher::initTestCase()
{
    Debug::init();
}

void tst_InstallWatcher::init()
{
    m_fixture = std::make_unique<ScanFixture>();
    QString error;
    // Tallow Notes 1.2 is the starting point that tallow() describes. Brisk Mail is a neighbour
    // that no test watches.
    QVERIFY2(m_fixture->build(R"([{"path": "Tallow Notes.app", "short": "1.2"},
                                  {"path": "Brisk Mail.app", "short": "3.0"}])",
                              &error),
             qPrintable(error));
    // Marked last, so that anything logged while the fixture was built does not count.
    m_log.mark();
}

void tst_InstallWatcher::cleanup()
{
    m_fixture.reset();
}

void tst_InstallWatcher::setVersion(const QString &version)
{
    QString error;
    // Joined from two raw strings: the first ends with the quote that opens the version, the
    // second begins with the quote that closes it. The version is not escaped, so it must not
    // contain a quote or a backslash.
    const QByteArray json = R"([{"path": "Tallow Notes.app", "short": ")" + version.toUtf8() + R"("}])";
    QVERIFY2(m_fixture->build(json, &error), qPrintable(error));
}

void tst_InstallWatcher::changedInfoPlist()
{
    // An interval of 0 ms puts no pause between rescans, so the tests that are not about timing
    // need not sit one out.
    InstallWatcher watcher(m_profiler, applications(), nullptr, 0ms);
    QSignalSpy rescan(&watcher, &InstallWatcher::rescanRequested);
    QSignalSpy verified(&watcher, &InstallWatcher::verified);
    watcher.watch(tallow());
    QCOMPARE(watcher.watching(), QStringList{QStringLiteral("Tallow Notes")});

    setVersion(QStringLiteral("1.3"));
    // Runs the event loop until the signal comes or five seconds have passed; without it the
    // change could not be delivered.
    QVERIFY(rescan.wait(5000));

    const QString bundle = tallow().bundlePath;
    // Answers for one name only. Asked about another, it returns an empty record, and the count of
    // verified signals below would stay at 0.
    watcher.onScanFinished([&](const QString &name) {
        return name == QStringLiteral("Tallow Notes") ? found(QStringLiteral("1.3"), bundle)
                                                      : InstallWatcher::Installed();
    });
    QCOMPARE(verified.count(), 1);
    QCOMPARE(verified.first().first().toString(), QStringLiteral("Tallow Notes"));
    QCOMPARE(m_log.matching(QStringLiteral("[INFO] Install verified: ")),
             QStringList{QStringLiteral("[INFO] Install verified: Tallow Notes 1.2 \u2192 1.3")});
    QCOMPARE(watcher.watching(), QStringList());
}

void tst_InstallWatcher::versionNotReachedKeepsWatching()
{
    InstallWatcher watcher(m_profiler, applications(), nullptr, 0ms);
    QSignalSpy rescan(&watcher, &InstallWatcher::rescanRequested);
    QSignalSpy verified(&watcher, &InstallWatcher::verified);
    watcher.watch(tallow());

    // The list changes, but the version stays below the catalogue's: 1 = 1, then 2 < 3, so the
    // last part, 9, plays no role.
    setVersion(QStringLiteral("1.2.9"));
    QVERIFY(rescan.wait(5000));
    const QString bundle = tallow().bundlePath;
    watcher.onScanFinished([&](const QString &) { return found(QStringLiteral("1.2.9"), bundle); });
    QCOMPARE(verified.count(), 0);
    QCOMPARE(watcher.watching(), QStringList{QStringLiteral("Tallow Notes")});

    // Still watched: the next change asks again, and a newer version than listed counts.
    setVersion(QStringLiteral("1.4"));
    // The spy has counted since the start of the test, so 2 stands for the request after 1.2.9 and
    // the one after 1.4.
    QTRY_COMPARE(rescan.count(), 2);
    watcher.onScanFinished([&](const QString &) { return found(QStringLiteral("1.4"), bundle); });
    QCOMPARE(verified.count(), 1);
    // The line names the version that was found, 1.4, and not the 1.3 of the catalogue; the 1.2 is
    // the one recorded when the watch began.
    QCOMPARE(m_log.matching(QStringLiteral("[INFO] Install verified: ")),
             QStringList{QStringLiteral("[INFO] Install verified: Tallow Notes 1.2 \u2192 1.4")});
}

void tst_InstallWatcher::replacedBundleIsWatchedAgain()
{
    InstallWatcher watcher(m_profiler, applications(), nullptr, 0ms);
    QSignalSpy rescan(&watcher, &InstallWatcher::rescanRequested);
    watcher.watch(tallow());

    // An installer that puts a whole new bundle in the old one's place.
    const QString bundle = tallow().bundlePath;
    QVERIFY(QDir(bundle).removeRecursively());
    // The removal is a change in itself. Waiting for its request before writing the new bundle
    // keeps the two steps from merging into one. The test asks for at least one request because
    // removing a bundle touches several files and folders.
    QTRY_VERIFY(rescan.count() >= 1);
    setVersion(QStringLiteral("1.2.1"));
    QTRY_VERIFY(rescan.count() >= 2);
    watcher.onScanFinished([&](const QString &) { return found(QStringLiteral("1.2.1"), bundle); });

    // The new bundle's own list is watched now.
    const int before = int(rescan.count());
    // The scan above reported 1.2.1, still below 1.3, so the watch goes on. The count is compared
    // with its earlier value because the number of requests up to here is not fixed.
    setVersion(QStringLiteral("1.3"));
    QTRY_VERIFY(rescan.count() > before);
}

void tst_InstallWatcher::entryThatWasNotInstalled()
{
    InstallWatcher watcher(m_profiler, applications(), nullptr, 0ms);
    QSignalSpy rescan(&watcher, &InstallWatcher::rescanRequested);
    // With no bundle path and no installed version there is no Info.plist to observe yet; what has
    // to be noticed is the new bundle appearing in the applications folder.
    watcher.watch({QStringLiteral("Quill Draw"), QString(), QString(), QStringLiteral("4.1")});

    QString error;
    QVERIFY2(m_fixture->build(R"([{"path": "Quill Draw.app", "short": "4.1"}])", &error),
             qPrintable(error));
    QVERIFY(rescan.wait(5000));
    const QString bundle = m_fixture->bundle(QStringLiteral("Quill Draw.app"));
    watcher.onScanFinished([&](const QString &) { return found(QStringLiteral("4.1"), bundle); });
    // An empty old version is written out as "(not installed)".
    QCOMPARE(m_log.matching(QStringLiteral("[INFO] Install verified: ")),
             QStringList{QStringLiteral("[INFO] Install verified: Quill Draw (not installed) \u2192 4.1")});
    QCOMPARE(watcher.watching(), QStringList());
}

void tst_InstallWatcher::rescansAtMostOncePerInterval()
{
    // Long enough for the two quick changes after the first request to fall within one interval.
    constexpr auto interval = 800ms;
    InstallWatcher watcher(m_profiler, applications(), nullptr, interval);
    QList<qint64> at;
    QElapsedTimer clock;
    clock.start();
    // Keeps the time of each request and not just their number, so that the gap between them can
    // be measured.
    connect(&watcher, &InstallWatcher::rescanRequested, this, [&] { at.append(clock.elapsed()); });
    watcher.watch(tallow());

    setVersion(QStringLiteral("1.2.1"));
    QTRY_COMPARE(at.size(), 1);
    setVersion(QStringLiteral("1.2.2"));
    setVersion(QStringLiteral("1.2.3"));
    // The changes that came within the interval are taken together by one later rescan.
    QTRY_COMPARE(at.size(), 2);
    // Leaves a tenth for the inaccuracy of timers: 800 * 9 / 10 = 720 ms is the smallest gap
    // accepted.
    QVERIFY2(at.at(1) - at.at(0) >= interval.count() * 9 / 10,
             qPrintable(QStringLiteral("%1 ms apart").arg(at.at(1) - at.at(0))));
    // Comes right after the second request and so within the interval: activating the window does
    // not get round the limit. The count is read at once, so a request that was merely put off
    // would not show here.
    watcher.onWindowActivated();
    QCOMPARE(at.size(), 2);
}

void tst_InstallWatcher::windowActivation()
{
    InstallWatcher watcher(m_profiler, applications(), nullptr, 0ms);
    QSignalSpy rescan(&watcher, &InstallWatcher::rescanRequested);
    // Nothing opened: coming back to the window scans nothing.
    watcher.onWindowActivated();
    QCOMPARE(rescan.count(), 0);

    watcher.watch(tallow());
    // No file has changed, so the activation alone brings the request. It comes within the call,
    // as the count is read without running the event loop.
    watcher.onWindowActivated();
    QCOMPARE(rescan.count(), 1);
}

void tst_InstallWatcher::stopsAfterAQuietWhile()
{
    // The last argument is the quiet time after which the watch is given up. The log line words it
    // in minutes whatever it is, so its number is left out of the comparison below.
    InstallWatcher watcher(m_profiler, applications(), nullptr, 0ms, 300ms);
    QSignalSpy rescan(&watcher, &InstallWatcher::rescanRequested);
    watcher.watch(tallow());
    // Nothing touches the bundle after watch, so the list can only become empty by time running
    // out.
    QTRY_COMPARE(watcher.watching(), QStringList());
    const QStringList stopped = m_log.matching(QStringLiteral("[INFO] Install - No change for "));
    QCOMPARE(stopped.size(), 1);
    QVERIFY2(stopped.first().endsWith(QStringLiteral(" minutes, no longer watching: Tallow Notes")),
             qPrintable(stopped.first()));
    // A watch that has run out counts like none at all: activation asks for nothing.
    watcher.onWindowActivated();
    QCOMPARE(rescan.count(), 0);
}

QTEST_GUILESS_MAIN(tst_InstallWatcher)
#include "tst_installwatcher.moc"
