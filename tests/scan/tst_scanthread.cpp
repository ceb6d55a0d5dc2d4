#include "ScanFixture.h"
#include "SysProfiler.h"
#include "TestHome.h"

#include "Debug.h"

#include <QDir>
#include <QtTest>

#include <memory>

namespace {
const QByteArray BUNDLES = R"json([
  {"path": "Orrin Mixer.app", "short": "2.4.1 (118)"},
  {"path": "Utilities/Tallow Notes.app", "short": "3.0"}
])json";
const QString UPDATING = QStringLiteral("[INFO] SysProfiler - data Updating...");
const QString UPDATED = QStringLiteral("[INFO] SysProfiler - data updated (execution duration: ");
const QString THREAD_START = QStringLiteral("[INFO] SysProfiler - New thread start");
const QString FOLLOWS = QStringLiteral("[INFO] SysProfiler - Scan already running, the next one follows it");
constexpr int SCAN_TIMEOUT_MS = 30000;
} // namespace

// The threaded scan, with stand-ins that take their time (VELQUORIN_FIXTURE_DELAY).
class tst_ScanThread : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void startWhileRunningQueuesOneRescan();
    void newsOfAScanThatAnotherFollows();
    void lookupDuringScan();
    void destroyDuringScan();

private:
    TestHome m_home;
    LogReader m_log{m_home};
    ScanFixture m_fixture;
};

void tst_ScanThread::initTestCase()
{
    Debug::init();
    QString error;
    QVERIFY2(m_fixture.build(BUNDLES, &error), qPrintable(error));
}

void tst_ScanThread::init()
{
    m_log.mark();
}

void tst_ScanThread::startWhileRunningQueuesOneRescan()
{
    EnvVar delay("VELQUORIN_FIXTURE_DELAY", "2");
    SysProfiler scanner;
    int finished = 0;
    connect(&scanner, &SysProfiler::workFinished, &scanner, [&finished] { ++finished; });
    m_log.mark();

    // Three requests while the first scan runs: one more scan follows it, after it.
    scanner.threadUpdate();
    QTRY_VERIFY_WITH_TIMEOUT(m_log.lines().contains(UPDATING), SCAN_TIMEOUT_MS);
    scanner.threadUpdate();
    scanner.threadUpdate();
    // A bundle that lands once the first scan has listed the folders: only the rescan can see it.
    QTRY_VERIFY_WITH_TIMEOUT(!m_log.matching(UPDATED).isEmpty(), SCAN_TIMEOUT_MS);
    QVERIFY(QDir().mkpath(m_fixture.bundle(QStringLiteral("Quill Draw.app"))));

    QTRY_COMPARE_WITH_TIMEOUT(finished, 1, SCAN_TIMEOUT_MS);
    QVERIFY(scanner.wait(SCAN_TIMEOUT_MS));
    QVERIFY(scanner.isInstall(QStringLiteral("Quill Draw")));
    QVERIFY(scanner.isInstall(QStringLiteral("Tallow Notes")));

    QStringList lines;
    for (const QString &line : m_log.lines()) {
        if (line == THREAD_START || line == UPDATING || line == FOLLOWS || line.startsWith(UPDATED))
            lines.append(line.startsWith(UPDATED) ? UPDATED : line);
    }
    QCOMPARE(lines, (QStringList{THREAD_START, UPDATING, FOLLOWS, FOLLOWS, UPDATED, UPDATING, UPDATED}));

    // A finished thread runs a new scan when started again, and only that one.
    scanner.threadUpdate();
    QTRY_COMPARE_WITH_TIMEOUT(finished, 2, SCAN_TIMEOUT_MS);
    QVERIFY(scanner.wait(SCAN_TIMEOUT_MS));
    QCOMPARE(m_log.lines().count(THREAD_START), 2);
    QCOMPARE(m_log.lines().count(UPDATING), 3);
    QVERIFY(QDir(m_fixture.bundle(QStringLiteral("Quill Draw.app"))).removeRecursively());
}

void tst_ScanThread::newsOfAScanThatAnotherFollows()
{
    // Slow scans: the first news surely comes while the second one runs.
    EnvVar delay("VELQUORIN_FIXTURE_DELAY", "1");
    SysProfiler scanner;
    QList<bool> scanningAtNews;
    connect(&scanner, &SysProfiler::workFinished, &scanner,
            [&] { scanningAtNews.append(scanner.isScanning()); });
    QVERIFY(!scanner.isScanning());
    scanner.threadUpdate();
    QVERIFY(scanner.isScanning());
    // The scan ends; its news waits in the event queue while a new scan is asked for.
    QVERIFY(scanner.wait(SCAN_TIMEOUT_MS));
    QVERIFY(!scanner.isScanning());
    scanner.threadUpdate();
    // The first news comes while the second scan runs: the table is not the one it announced.
    QTRY_COMPARE_WITH_TIMEOUT(scanningAtNews.size(), 2, SCAN_TIMEOUT_MS);
    QCOMPARE(scanningAtNews.first(), true);
    QVERIFY(scanner.wait(SCAN_TIMEOUT_MS));
    QVERIFY(!scanner.isScanning());
    QVERIFY(scanner.isInstall(QStringLiteral("Tallow Notes")));
}

void tst_ScanThread::lookupDuringScan()
{
    const QString orrin = QStringLiteral("Orrin Mixer");
    SysProfiler scanner;
    int finished = 0;
    connect(&scanner, &SysProfiler::workFinished, &scanner, [&finished] { ++finished; });
    scanner.update();
    QVERIFY(scanner.isInstall(orrin));

    EnvVar delay("VELQUORIN_FIXTURE_DELAY", "3");
    m_log.mark();
    scanner.threadUpdate();
    // Once this line is out, the table is cleared and the command is running.
    QTRY_VERIFY_WITH_TIMEOUT(m_log.lines().contains(UPDATING), SCAN_TIMEOUT_MS);

    QVERIFY(!scanner.hasData());
    QCOMPARE(scanner.find(orrin), QStringList());
    QVERIFY(!scanner.isInstall(orrin));
    QCOMPARE(scanner.getLocation(orrin), QString());
    QCOMPARE(scanner.getVersion(orrin), QString());
    QVERIFY2(scanner.isRunning(), "the lookups waited for the scan to end");

    QTRY_COMPARE_WITH_TIMEOUT(finished, 1, SCAN_TIMEOUT_MS);
    // What was answered during the scan does not outlive it.
    QCOMPARE(scanner.getVersion(orrin), QStringLiteral("2.4.1"));
    QCOMPARE(scanner.getLocation(orrin), m_fixture.bundle(QStringLiteral("Orrin Mixer.app")));
}

void tst_ScanThread::destroyDuringScan()
{
    EnvVar delay("VELQUORIN_FIXTURE_DELAY", "2");
    auto scanner = std::make_unique<SysProfiler>();
    m_log.mark();
    scanner->threadUpdate();
    QTRY_VERIFY_WITH_TIMEOUT(m_log.lines().contains(UPDATING), SCAN_TIMEOUT_MS);
    QCOMPARE(m_log.matching(UPDATED), QStringList());
    // A rescan still to come is dropped: only the running scan is waited for.
    scanner->threadUpdate();

    scanner.reset();

    const QStringList updated = m_log.matching(UPDATED);
    QCOMPARE(updated.size(), 1);
    QCOMPARE(m_log.lines().count(UPDATING), 1);
    // The scan ran its whole course, the stand-in's sleep included.
    bool ok = false;
    const double seconds = updated.first().mid(UPDATED.size()).chopped(2).toDouble(&ok);
    QVERIFY2(ok && seconds >= 2.0, qPrintable(updated.first()));
}

QTEST_GUILESS_MAIN(tst_ScanThread)
#include "tst_scanthread.moc"
