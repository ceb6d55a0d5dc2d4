/*
 * Checks what a catalogue entry answers about itself: its name, the installed copy matched to it,
 * both versions and how they compare. Each test calls load, which serves a catalogue of one row,
 * builds the fixture bundles and lets a Profiler read the catalogue; the scan is a separate step
 * that a test starts with sysData_update. An Application looks for its installed copy when it is
 * constructed, on update and on setName, so one built before the scan knows nothing of it until
 * update is called.
 */
#include "ScanFixture.h"
#include "Application.h"
#include "Debug.h"
#include "Profiler.h"
#include "TestHome.h"
#include "TestServer.h"

#include <QtTest>

// One catalogue entry as the table sees it, over a served catalogue and a scan of fixture bundles.
class tst_Application : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void beforeAndAfterAScan();
    void emptyNameIsNeverInstalled();
    void versionsMatch_data();
    void versionsMatch();
    void checkNameLeavesTheRecord();
    void setNameMatchesAgain();
    void printWritesToTheConsoleOnly();

private:
    // A catalogue with one entry and a scan of one bundle; the profiler has loaded both.
    void load(const QString &name, const QString &webVersion, const QByteArray &bundles);

    TestHome m_home;
    LogReader m_log{m_home};
    std::unique_ptr<QTemporaryDir> m_root;
    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<ScanFixture> m_fixture;
    std::unique_ptr<Profiler> m_profiler;
};

void tst_Application::initTestCase()
{
    Debug::init();
}

void tst_Application::init()
{
    m_log.mark();
}

void tst_Application::cleanup()
{
    // Taken down in the reverse order of use: the profiler goes before the server it reads from,
    // and the server before the folder it serves.
    m_profiler.reset();
    m_fixture.reset();
    m_server.reset();
    m_root.reset();
}

// Reads the catalogue but does not start the scan, which lets beforeAndAfterAScan look at the
// state in between.
void tst_Application::load(const QString &name, const QString &webVersion, const QByteArray &bundles)
{
    m_root = std::make_unique<QTemporaryDir>();
    QFile file(m_root->filePath(QStringLiteral("catalogue.csv")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Name and version go in without CSV quoting, so neither may contain a comma. The call with
    // two arguments replaces both places in one pass, so a "%2" inside the name would stay as it
    // is.
    file.write(QStringLiteral("Name,Version,Release date,Filename,Ignored\n%1,%2,2025-06-10,Setup.pkg,0\n")
                   .arg(name, webVersion)
                   .toUtf8());
    // Closed before the server starts, so that the buffered text is on disk when the catalogue is
    // asked for.
    file.close();
    m_server = std::make_unique<TestServer>(m_root->path());
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
    m_fixture = std::make_unique<ScanFixture>();
    QString error;
    QVERIFY2(m_fixture->build(bundles, &error), qPrintable(error));

    m_profiler = std::make_unique<Profiler>(m_server->url(), QStringLiteral("catalogue.csv"), QStringLiteral(","),
                                            QStringLiteral("soft/"));
    m_profiler->webData_update();
    // One name back shows that the row was read and the header line was not taken for an entry.
    // This holds for an empty name too, where the list has one empty string.
    QCOMPARE(m_profiler->getWebAppList(), QStringList{name});
}

void tst_Application::beforeAndAfterAScan()
{
    load(QStringLiteral("Synth"), QStringLiteral("2.1"),
         R"json([{"path": "Synth 2.app", "short": "2.0.1"}])json");
    // A failed check inside load returns only from load, so each test has to stop here itself
    // before it uses a profiler that may still be null.
    if (QTest::currentTestFailed())
        return;

    Application app(QStringLiteral("Synth"), m_profiler.get());
    QCOMPARE(app.getName(), QStringLiteral("Synth"));
    QCOMPARE(app.getRealName(), QString());
    QVERIFY(!app.isInstall());
    // Without an installed copy the text ends after this line; the real name and the versions are
    // added only when there is one.
    QCOMPARE(app.toString(), QStringLiteral("# Synth\n- isInstall?   : false\n"));
    // Catalogue data answer under the catalogue name even before the scan.
    QCOMPARE(app.getWebVersion(), QStringLiteral("2.1"));
    QCOMPARE(app.getReleaseDate(), QStringLiteral("2025-06-10"));
    QCOMPARE(app.getFilename(), QStringLiteral("Setup.pkg"));
    // Joined from the server's address, the "soft/" that load gave to the Profiler and the file
    // name in the catalogue.
    QCOMPARE(app.getUrlToFile(), QUrl(m_server->url() + QStringLiteral("soft/Setup.pkg")));

    m_profiler->sysData_update();
    // The profiler has the scan by now, but app still holds the match from its construction.
    QVERIFY(!app.isInstall());
    app.update();
    QCOMPARE(app.getRealName(), QStringLiteral("Synth 2"));
    QVERIFY(app.isInstall());
    QCOMPARE(app.getSysVersion(), QStringLiteral("2.0.1"));
    // 2.0.1 against 2.1: 2 = 2, then 0 < 1, so the installed version is the older one.
    QCOMPARE(app.versionsMatch(), -1);
    QCOMPARE(app.toString(), QStringLiteral("# Synth\n"
                                            "- isInstall?   : true\n"
                                            "- realName     : Synth 2\n"
                                            "- SysVersion   : 2.0.1\n"
                                            "- WebVersion   : 2.1\n"
                                            "- versionMatch : -1\n"));
}

void tst_Application::emptyNameIsNeverInstalled()
{
    // Every string begins with the empty one, so a plain prefix search would pair this entry with
    // Alpha Tool. The empty name therefore needs a case of its own.
    load(QString(), QStringLiteral("1.0"), R"json([{"path": "Alpha Tool.app", "short": "9.9"}])json");
    if (QTest::currentTestFailed())
        return;
    m_profiler->sysData_update();

    Application app(QString(), m_profiler.get());
    app.update();
    QCOMPARE(app.getRealName(), QString());
    QVERIFY(!app.isInstall());
    QCOMPARE(app.getSysVersion(), QString());
    QCOMPARE(app.toString(), QStringLiteral("# \n- isInstall?   : false\n"));
}

void tst_Application::versionsMatch_data()
{
    QTest::addColumn<QString>("installed");
    QTest::addColumn<QString>("catalogue");
    // Seen from the installed version: -1 is older than the catalogue's, 0 is equal, 1 is newer.
    QTest::addColumn<int>("expected");
    // The parts compare as numbers, 2 < 10; compared as text, 1.2 would come out as the newer one.
    QTest::newRow("1.2 against 1.10") << "1.2" << "1.10" << -1;
    // What follows the first space is dropped before comparing, on the installed side here and on
    // the catalogue side in the next row.
    QTest::newRow("2.0 (1234) against 2.0") << "2.0 (1234)" << "2.0" << 0;
    QTest::newRow("2.0 against 2.0 (build 7)") << "2.0" << "2.0 (build 7)" << 0;
    QTest::newRow("bug-fix release available") << "1.2" << "1.2.1" << -1;
    QTest::newRow("installed newer") << "3.0" << "2.9.9" << 1;
    // An absent application gives -1 just as an outdated one does; only isInstall tells the two
    // apart.
    QTest::newRow("not installed") << "" << "1.0" << -1;
}

void tst_Application::versionsMatch()
{
    QFETCH(QString, installed);
    QFETCH(QString, catalogue);
    QFETCH(int, expected);

    // Here an empty version means that there is no bundle at all, not a bundle whose version is
    // missing.
    const QByteArray bundles = installed.isEmpty()
                                   ? QByteArray("[]")
                                   : R"json([{"path": "Orrin Mixer.app", "short": ")json" + installed.toUtf8() + "\"}]";
    load(QStringLiteral("Orrin Mixer"), catalogue, bundles);
    if (QTest::currentTestFailed())
        return;
    m_profiler->sysData_update();
    // Constructed after the scan, so the match is already made and no update is needed.
    const Application app(QStringLiteral("Orrin Mixer"), m_profiler.get());
    QCOMPARE(app.isInstall(), !installed.isEmpty());
    QCOMPARE(app.versionsMatch(), expected);
}

void tst_Application::checkNameLeavesTheRecord()
{
    load(QStringLiteral("Orrin Mixer"), QStringLiteral("2.0"),
         R"json([{"path": "Orrin Mixer.app", "short": "2.0"}, {"path": "Tallow Notes.app", "short": "1.0"}])json");
    if (QTest::currentTestFailed())
        return;
    m_profiler->sysData_update();
    const Application app(QStringLiteral("Orrin Mixer"), m_profiler.get());
    // Looks up any name by its beginning, "Tallow" finding Tallow Notes, and only returns the
    // result. The entry keeps its own name and match, as the checks below confirm.
    QCOMPARE(app.checkName(QStringLiteral("Tallow")), QStringLiteral("Tallow Notes"));
    QCOMPARE(app.checkName(QStringLiteral("Nothing")), QString());
    QCOMPARE(app.getRealName(), QStringLiteral("Orrin Mixer"));
    QCOMPARE(app.getName(), QStringLiteral("Orrin Mixer"));
}

void tst_Application::setNameMatchesAgain()
{
    load(QStringLiteral("Orrin Mixer"), QStringLiteral("2.0"),
         R"json([{"path": "Orrin Mixer.app", "short": "2.0"}, {"path": "Tallow Notes.app", "short": "1.0"}])json");
    if (QTest::currentTestFailed())
        return;
    m_profiler->sysData_update();
    Application app(QStringLiteral("Orrin Mixer"), m_profiler.get());
    // Changes the name and looks for the installed copy again in one step; no update has to
    // follow.
    app.setName(QStringLiteral("Tallow Notes"));
    QCOMPARE(app.getName(), QStringLiteral("Tallow Notes"));
    QCOMPARE(app.getRealName(), QStringLiteral("Tallow Notes"));
    QCOMPARE(app.getSysVersion(), QStringLiteral("1.0"));
    // Not in the catalogue: no catalogue version.
    QCOMPARE(app.getWebVersion(), QString());
    // A name that finds nothing must also clear the earlier match, or the entry would go on
    // showing Tallow Notes as its installed copy.
    app.setName(QStringLiteral("Gone"));
    QCOMPARE(app.getRealName(), QString());
    QVERIFY(!app.isInstall());
}

void tst_Application::printWritesToTheConsoleOnly()
{
    load(QStringLiteral("Orrin Mixer"), QStringLiteral("2.0"), "[]");
    if (QTest::currentTestFailed())
        return;
    const Application app(QStringLiteral("Orrin Mixer"), m_profiler.get());
    // Marked again, so that lines logged during load do not count.
    m_log.mark();
    // Has to be announced before print runs. The test also fails if this exact text does not come,
    // so the line checks the console output and does not merely silence it.
    QTest::ignoreMessage(QtDebugMsg, "# Orrin Mixer\n- isInstall?   : false\n");
    app.print();
    QVERIFY(m_log.lines().isEmpty());
}

QTEST_GUILESS_MAIN(tst_Application)
#include "tst_application.moc"
