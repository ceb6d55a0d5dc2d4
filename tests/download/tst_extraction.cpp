/*
 * Drives the application's window through the handling of ZIP archives and checks what is left
 * behind: files in the download folder, URLs opened, log lines and the state of the wait dialog.
 * Tests enter by one of two routes: an archive placed under the fixture's data folder is fetched
 * with clickDownload(), while one placed in the download folder goes straight to
 * startExtraction(). Either way start() has to run first, and the outcome arrives through the
 * event loop, so most tests wait on a log line or an opened URL before comparing anything. The
 * exact wording and order of log lines is part of what is checked.
 */
#include "WindowFixture.h"

#include "MainWindow.h"
#include "System.h"
#include "WaitDialog.h"

#include <QLabel>
#include <QPushButton>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Handed to prepare() before each test. Neither application shares a name with the Tool and
// Velquorin entries that the tests list for download.
const QByteArray BUNDLES = R"json([
    {"path": "Utilities/Tallow Notes.app", "short": "1.2"},
    {"path": "Brisk Mail.app", "short": "3.1"}
])json";

// The package expected to be chosen. Any architecture other than arm64 falls to the x86_64 name.
const QString NATIVE = System::cpuArchitecture() == QLatin1String("arm64")
                           ? QStringLiteral("Tool_arm64.pkg")
                           : QStringLiteral("Tool_x86_64.pkg");
// The other half of the pair, expected in the log with a negative score. Its condition has to stay
// the mirror of the one above, or both names become the same file.
const QString FOREIGN = System::cpuArchitecture() == QLatin1String("arm64")
                            ? QStringLiteral("Tool_x86_64.pkg")
                            : QStringLiteral("Tool_arm64.pkg");

// Tool_arm64.pkg, Tool_x86_64.pkg, an uninstaller and the resource forks an archiver adds.
QMap<QString, QByteArray> toolArchive()
{
    // All five entries end in .pkg, yet the log is expected to count two candidates: the
    // uninstaller and both forks must be dropped before scoring. The two builds differ in content,
    // so a test can tell which one was moved even after a rename.
    return {{QStringLiteral("Tool/Tool_arm64.pkg"), "arm build"},
            {QStringLiteral("Tool/Tool_x86_64.pkg"), "intel build"},
            {QStringLiteral("Tool/Uninstall Tool.pkg"), "uninstaller"},
            {QStringLiteral("__MACOSX/Tool/._Tool_arm64.pkg"), "fork"},
            {QStringLiteral("__MACOSX/Tool/._Tool_x86_64.pkg"), "fork"}};
}

} // namespace

// ZIP downloads: unpacked by unzip in a work folder of their own, the installer for this Mac's
// processor moved into the download folder and opened, everything else removed.
class tst_Extraction : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init() and cleanup() around each test function, and around each data row of
    // one.
    void init();
    void cleanup();

    // Qt Test pairs this with the function of the same name by the _data suffix, so the two have
    // to be renamed together.
    void archiveYieldsTheInstallerForThisProcessor_data();
    void archiveYieldsTheInstallerForThisProcessor();
    void installerApplicationIsMovedWhole();
    void brokenArchiveIsKept();
    void archiveWithoutInstaller();
    void overlappingExtractionsKeepApart();
    void unzipThatCannotStart();
    void selfUpdateArchiveAsksBeforeOpening();
    void windowClosedWhileUnzipRuns();
    void scanEndingWhileUnzipRuns();
    void workFolderThatCannotBeMade();

private:
    // Parent of the work folders. Each extraction unpacks into an entry of its own below it, which
    // is why the log pattern in the first test wants something after the slash.
    QString workRoot() const
    {
        return m_f->downloadsPath() + QStringLiteral("/.velquorin_extract");
    }
    WaitDialog *waitDialog() const { return m_f->waitDialog(); }
    // Reads the label afresh on each call. It relies on the label's object name, since findChild()
    // returns null when nothing matches.
    QString waitMessage() const
    {
        return waitDialog()->findChild<QLabel *>(QStringLiteral("messageLabel"))->text();
    }

    // Exists only from init() to cleanup(), so no files, log lines or windows carry over from one
    // test or data row to the next.
    std::unique_ptr<WindowFixture> m_f;
};

// A failed check here makes Qt Test skip the test function, so the tests can count on a prepared
// fixture.
void tst_Extraction::init()
{
    m_f = std::make_unique<WindowFixture>();
    QVERIFY2(m_f->prepare(BUNDLES), qPrintable(m_f->errorString()));
}

// A failing QVERIFY or QCOMPARE returns from the test at once, so teardown belongs here and not at
// the end of each test.
void tst_Extraction::cleanup()
{
    m_f.reset();
}

void tst_Extraction::archiveYieldsTheInstallerForThisProcessor_data()
{
    QTest::addColumn<bool>("nameTaken");
    QTest::addColumn<QString>("destination");

    QTest::newRow("name free") << false << NATIVE;
    // Cutting four characters removes ".pkg": Tool_arm64.pkg becomes "Tool_arm64 (1).pkg".
    QTest::newRow("name taken: a free one beside it")
        << true << NATIVE.left(NATIVE.size() - 4) + QStringLiteral(" (1).pkg");
}

void tst_Extraction::archiveYieldsTheInstallerForThisProcessor()
{
    QFETCH(bool, nameTaken);
    QFETCH(QString, destination);
    // Links that would score best, pointing out of the archive: never taken, never followed,
    // and what they point at survives the removal of the work folder.
    QTemporaryDir outside;
    QVERIFY(outside.isValid());
    QVERIFY(TestHome::writeFile(outside.path() + '/' + NATIVE, "outside"));
    // One link leads to a package with the native name, the other to the directory holding it.
    // Following either a file link or a directory link would therefore bring the outside package
    // among the candidates.
    const QMap<QString, QString> links{{"Tool/Link_" + NATIVE, outside.path() + '/' + NATIVE},
                                       {QStringLiteral("Tool/Aaa"), outside.path()}};
    // A file name in capitals is an archive too.
    QVERIFY(WindowFixture::makeZip(m_f->wwwPath() + QStringLiteral("/data/Tool-2.0.ZIP"),
                                     toolArchive(), links));
    // The content differs from that of both builds, so overwriting this file would show up in the
    // comparison below.
    if (nameTaken)
        QVERIFY(TestHome::writeFile(m_f->downloadsPath() + '/' + NATIVE, "kept"));
    // The fourth field names the file under data/ that the click downloads; the second is the
    // version verifyIdle() expects at the end.
    QVERIFY(m_f->start({QStringLiteral("Tool,2.0,2026-01-01,Tool-2.0.ZIP,0")}));
    // Answers message boxes so that an unexpected one cannot hold up the test. None should appear,
    // which the check on boxes() confirms.
    ModalScript answerer;
    answerer.answerOthers(QMessageBox::Ok);

    m_f->clickDownload(0);
    QTRY_COMPARE_WITH_TIMEOUT(m_f->openedUrls().size(), 1, 20000);
    const QString installer = m_f->downloadsPath() + '/' + destination;
    QCOMPARE(m_f->openedUrls().first(), QUrl::fromLocalFile(installer));
    // The log checked below has to include the rescan, which is still to come when the URL is
    // opened.
    QVERIFY(m_f->waitForScan());
    QVERIFY(answerer.boxes().isEmpty());

    QCOMPARE(WindowFixture::content(installer),
             QByteArray(NATIVE == QLatin1String("Tool_arm64.pkg") ? "arm build" : "intel build"));
    QStringList expected{destination};
    if (nameTaken) {
        expected << NATIVE;
        QCOMPARE(WindowFixture::content(m_f->downloadsPath() + '/' + NATIVE), QByteArray("kept"));
    }
    // The list is compared in sorted order, where "Tool_arm64 (1).pkg" precedes "Tool_arm64.pkg"
    // because a space sorts before a dot.
    expected.sort();
    // The archive and the work folder are gone.
    QCOMPARE(WindowFixture::entries(m_f->downloadsPath()), expected);

    const QString zip = m_f->downloadsPath() + QStringLiteral("/Tool-2.0.ZIP");
    const QStringList messages = m_f->messages();
    const qsizetype start = messages.indexOf(
        QRegularExpression("^\\[INFO\\] Extract - Starting: Tool-2\\.0\\.ZIP → "
                           + QRegularExpression::escape(workRoot() + '/') + ".+$"));
    // A missing start line gives -1, which is greater than no result of indexOf(), so that case
    // fails here as well.
    QVERIFY2(start > messages.indexOf("[INFO] Download - Saved: " + zip),
             qPrintable(messages.join('\n')));
    // Six consecutive lines are compared, so order counts and an extra log line between them fails
    // the test. The chosen package leads with score 2; the one for the other processor follows
    // with -1.
    QCOMPARE(messages.mid(start + 1, 6),
             (QStringList{QStringLiteral("[INFO] Extract - Done"),
                          QStringLiteral("[INFO] Extract - 2 candidate(s) found:"),
                          "[INFO]   ★ [score 2] " + NATIVE, "[INFO]   ✗ [score -1] " + FOREIGN,
                          "[INFO] Extract - Selected: " + NATIVE,
                          "[INFO] Install - Launching: " + installer}));
    // The rescan follows the install, under the scan's own message.
    QVERIFY(WindowFixture::rescanAt(messages, start) > start);
    QCOMPARE(waitMessage(), QStringLiteral("Opération en cours..."));
    m_f->verifyIdle(0, QStringLiteral("2.0"), QColor(0xd4, 0xd4, 0xd4));
    QCOMPARE(WindowFixture::entries(outside.path()), QStringList{NATIVE});
    QCOMPARE(WindowFixture::content(outside.path() + '/' + NATIVE), QByteArray("outside"));
}

void tst_Extraction::installerApplicationIsMovedWhole()
{
    // The package inside would score best, yet it belongs to the application that installs it.
    const QString inner = QStringLiteral("Install Tool.app/Contents/Resources/") + NATIVE;
    QVERIFY(WindowFixture::makeZip(
        m_f->wwwPath() + QStringLiteral("/data/Tool.zip"),
        {{inner, "package"}, {QStringLiteral("Install Tool.app/Contents/MacOS/Install Tool"), "app"}}));
    QVERIFY(m_f->start({QStringLiteral("Tool,2.0,2026-01-01,Tool.zip,0")}));
    ModalScript answerer;
    answerer.answerOthers(QMessageBox::Ok);

    m_f->clickDownload(0);
    QTRY_COMPARE_WITH_TIMEOUT(m_f->openedUrls().size(), 1, 20000);
    QVERIFY(m_f->waitForScan());

    const QString bundle = m_f->downloadsPath() + QStringLiteral("/Install Tool.app");
    QCOMPARE(m_f->openedUrls().first(), QUrl::fromLocalFile(bundle));
    QCOMPARE(WindowFixture::content(m_f->downloadsPath() + '/' + inner), QByteArray("package"));
    QCOMPARE(WindowFixture::entries(m_f->downloadsPath()), QStringList{QStringLiteral("Install Tool.app")});
    const QStringList messages = m_f->messages();
    // A count of one shows that the search stops at the bundle: had it gone inside, the native
    // package would have been listed too, and with a higher score than 0.
    const qsizetype found = messages.indexOf(QStringLiteral("[INFO] Extract - 1 candidate(s) found:"));
    QVERIFY2(found >= 0, qPrintable(messages.join('\n')));
    QCOMPARE(messages.mid(found + 1, 2),
             (QStringList{QStringLiteral("[INFO]   · [score 0] Install Tool.app"),
                          QStringLiteral("[INFO] Extract - Selected: Install Tool.app")}));
    QVERIFY(answerer.boxes().isEmpty());
}

void tst_Extraction::brokenArchiveIsKept()
{
    // Plain text under a .zip name: the download itself succeeds and the failure comes only from
    // unzip.
    QVERIFY(m_f->serve(QStringLiteral("Broken.zip"), "this is not an archive"));
    QVERIFY(m_f->start({QStringLiteral("Tool,2.0,2026-01-01,Broken.zip,0")}));
    ModalScript answerer;
    answerer.answerOthers(QMessageBox::Ok);

    m_f->clickDownload(0);
    // No URL is ever opened on this path, so the error line is what marks the end of the
    // extraction.
    QTRY_VERIFY_WITH_TIMEOUT(!m_f->messages(QStringLiteral("[ERROR]")).isEmpty(), 20000);
    const QString line = m_f->messages(QStringLiteral("[ERROR]")).first();
    // unzip's own words follow the code (over several lines of the log).
    QVERIFY2(QRegularExpression(
                 QStringLiteral("^\\[ERROR\\] Extract - Failed \\(exit code [1-9][0-9]*\\): \\S.*"))
                 .match(line)
                 .hasMatch(),
             qPrintable(line));
    QVERIFY(m_f->waitForScan());

    // The archive and the work folder stay for a look; nothing is opened and no rescan runs.
    QCOMPARE(WindowFixture::entries(m_f->downloadsPath()),
             (QStringList{QStringLiteral(".velquorin_extract"), QStringLiteral("Broken.zip")}));
    QCOMPARE(WindowFixture::content(m_f->downloadsPath() + QStringLiteral("/Broken.zip")),
             QByteArray("this is not an archive"));
    QVERIFY(m_f->openedUrls().isEmpty());
    QCOMPARE(WindowFixture::rescanAt(m_f->messages()), -1);
    QVERIFY(m_f->messages().filter(QStringLiteral("Extract - Done")).isEmpty());
    QVERIFY(!waitDialog()->isVisible());
    QVERIFY(answerer.boxes().isEmpty());
}

void tst_Extraction::archiveWithoutInstaller()
{
    // Two ways to have nothing to install: a file of the wrong kind, and an application bundle
    // ruled out as an uninstaller.
    QVERIFY(WindowFixture::makeZip(
        m_f->wwwPath() + QStringLiteral("/data/Docs.zip"),
        {{QStringLiteral("readme.txt"), "read me"},
         {QStringLiteral("Tool Uninstaller.app/Contents/Info.plist"), "plist"}}));
    QVERIFY(m_f->start({QStringLiteral("Tool,2.0,2026-01-01,Docs.zip,0")}));

    m_f->clickDownload(0);
    QTRY_VERIFY_WITH_TIMEOUT(!m_f->messages(QStringLiteral("[WARNING] Extract - ")).isEmpty(),
                             20000);
    QVERIFY(m_f->waitForScan());

    QCOMPARE(
        m_f->messages(QStringLiteral("[WARNING] Extract - ")),
        QStringList{QStringLiteral("[WARNING] Extract - No installable file found in archive")});
    QVERIFY(m_f->messages().filter(QStringLiteral("candidate(s) found")).isEmpty());
    // Unlike a failed unpacking, a successful one removes the archive even when it held nothing
    // usable.
    QVERIFY(WindowFixture::entries(m_f->downloadsPath()).isEmpty());
    QVERIFY(m_f->openedUrls().isEmpty());
    // The rescan still follows.
    QVERIFY(WindowFixture::rescanAt(m_f->messages()) >= 0);
}

void tst_Extraction::overlappingExtractionsKeepApart()
{
    // Two archives holding an item of the same name, unpacked at the same time.
    const QString first = m_f->downloadsPath() + QStringLiteral("/First.zip");
    const QString second = m_f->downloadsPath() + QStringLiteral("/Second.zip");
    QVERIFY(WindowFixture::makeZip(first, {{QStringLiteral("Tool.pkg"), "from the first"}}));
    // The second item makes the counts differ, 1 against 2. In a shared folder one search could
    // pick up items from the other archive and the counts would no longer match.
    QVERIFY(WindowFixture::makeZip(second, {{QStringLiteral("Tool.pkg"), "from the second"},
                                              {QStringLiteral("Zed.dmg"), "left in the archive"}}));
    QVERIFY(m_f->start({QStringLiteral("Tool,2.0,2026-01-01,Tool.zip,0")}));

    // Both calls are made before the event loop runs again, so neither extraction can be finished
    // off before the other has started. The listed Tool.zip is never fetched.
    m_f->window().startExtraction(first, m_f->downloadsPath(), false);
    m_f->window().startExtraction(second, m_f->downloadsPath(), false);
    QTRY_COMPARE_WITH_TIMEOUT(m_f->openedUrls().size(), 2, 20000);
    QVERIFY(m_f->waitForScan());

    const QStringList starts = m_f->messages(QStringLiteral("[INFO] Extract - Starting: "));
    QCOMPARE(starts.size(), 2);
    // The text after the arrow is the work folder, which must differ between the two.
    QVERIFY(starts.at(0).section(QStringLiteral(" → "), 1)
            != starts.at(1).section(QStringLiteral(" → "), 1));

    // Each found only its own items; the Tool.pkg moved second took a free name.
    QCOMPARE(WindowFixture::entries(m_f->downloadsPath()),
             (QStringList{QStringLiteral("Tool (1).pkg"), QStringLiteral("Tool.pkg")}));
    QStringList counts = m_f->messages().filter(QStringLiteral("candidate(s) found:"));
    counts.sort();
    QCOMPARE(counts, (QStringList{QStringLiteral("[INFO] Extract - 1 candidate(s) found:"),
                                  QStringLiteral("[INFO] Extract - 2 candidate(s) found:")}));
    // Either unzip may finish first, so which package gets the plain name is not fixed. Comparing
    // a set, like sorting the counts above, keeps the test independent of that order.
    QSet<QByteArray> contents;
    for (const QString &name : {QStringLiteral("Tool.pkg"), QStringLiteral("Tool (1).pkg")})
        contents << WindowFixture::content(m_f->downloadsPath() + '/' + name);
    QCOMPARE(contents, (QSet<QByteArray>{"from the first", "from the second"}));
}

void tst_Extraction::unzipThatCannotStart()
{
    const QString zip = m_f->downloadsPath() + QStringLiteral("/Tool.zip");
    QVERIFY(WindowFixture::makeZip(zip, {{QStringLiteral("Tool.pkg"), "tool"}}));
    QVERIFY(m_f->start({QStringLiteral("Tool,2.0,2026-01-01,Tool.zip,0")}));

    // With no file descriptor left the process cannot get its pipes: it never starts.
    const int lowestFree = dup(0);
    QVERIFY(lowestFree >= 0);
    close(lowestFree);
    struct rlimit saved;
    QCOMPARE(getrlimit(RLIMIT_NOFILE, &saved), 0);
    struct rlimit limited = saved;
    // Only the soft limit is lowered; the hard limit keeps its value, so the process may raise the
    // soft one again.
    limited.rlim_cur = rlim_t(lowestFree);
    QCOMPARE(setrlimit(RLIMIT_NOFILE, &limited), 0);
    m_f->window().startExtraction(zip, m_f->downloadsPath(), false);
    // Restored straight after the call, before any check that could return early and leave the
    // whole test run without descriptors.
    setrlimit(RLIMIT_NOFILE, &saved);

    QTRY_VERIFY(!m_f->messages(QStringLiteral("[ERROR]")).isEmpty());
    QVERIFY2(m_f->messages(QStringLiteral("[ERROR]"))
                 .first()
                 .startsWith(QStringLiteral("[ERROR] Extract - Cannot start /usr/bin/unzip: ")),
             qPrintable(m_f->messages().join('\n')));
    // The wait dialog does not stay up; the archive stays, its empty work folder does not.
    QTRY_VERIFY(!waitDialog()->isVisible());
    QVERIFY(!QApplication::activeModalWidget());
    QCOMPARE(WindowFixture::entries(m_f->downloadsPath()),
             QStringList{QStringLiteral("Tool.zip")});
    QVERIFY(m_f->openedUrls().isEmpty());
}

void tst_Extraction::selfUpdateArchiveAsksBeforeOpening()
{
    QVERIFY(
        WindowFixture::makeZip(m_f->wwwPath() + QStringLiteral("/data/Velquorin-26.4.0.zip"),
                                 {{QStringLiteral("Velquorin.app/Contents/Info.plist"), "plist"}}));
    QVERIFY(m_f->start({QStringLiteral("Velquorin,26.4.0,2026-10-01,Velquorin-26.4.0.zip,0")}));

    ModalScript script;
    // The boxes are expected in this order: the notice is accepted, then the question is declined.
    script
        .then(ModalScript::box(QStringLiteral("Restart required")),
              ModalScript::press(QMessageBox::Ok))
        .then(ModalScript::box(QStringLiteral("Restart?")), ModalScript::press(QMessageBox::No));
    m_f->clickDownload(0);
    QTRY_VERIFY_WITH_TIMEOUT(script.finished(), 20000);
    QVERIFY(m_f->waitForScan());

    // Asked after the unpacking, about the bundle taken out of the archive; declined, it stays.
    const QString bundle = m_f->downloadsPath() + QStringLiteral("/Velquorin.app");
    // The launch line is logged before the answer is known, so it appears although nothing is
    // opened.
    QVERIFY(m_f->messages().contains("[INFO] Install - Launching: " + bundle));
    QVERIFY(QFileInfo(bundle + QStringLiteral("/Contents/Info.plist")).isFile());
    QVERIFY(m_f->openedUrls().isEmpty());
    QVERIFY(m_f->window().isVisible());
}

void tst_Extraction::windowClosedWhileUnzipRuns()
{
    // unzip waits on a pipe that nobody writes: it runs until the window goes.
    const QString zip = m_f->downloadsPath() + QStringLiteral("/Pending.zip");
    // Opening a named pipe for reading blocks until some process opens it for writing, which keeps
    // unzip busy without a large archive or a timing guess.
    QCOMPARE(mkfifo(QFile::encodeName(zip).constData(), 0600), 0);
    QVERIFY(m_f->start({QStringLiteral("Tool,2.0,2026-01-01,Tool.zip,0")}));
    m_f->window().startExtraction(zip, m_f->downloadsPath(), false);
    // The modal dialog shows that the extraction is under way, so the window really closes in the
    // middle of it.
    QVERIFY(QTest::qWaitFor([this] { return QApplication::activeModalWidget() != nullptr; }, 5000));
    m_f->closeWindow();
    QVERIFY(m_f->openedUrls().isEmpty());
}

void tst_Extraction::scanEndingWhileUnzipRuns()
{
    // unzip waits on a pipe until the test closes its end.
    const QString zip = m_f->downloadsPath() + QStringLiteral("/Pending.zip");
    QCOMPARE(mkfifo(QFile::encodeName(zip).constData(), 0600), 0);
    QVERIFY(m_f->start({QStringLiteral("Tool,2.0,2026-01-01,Tool.zip,0")}));
    m_f->window().startExtraction(zip, m_f->downloadsPath(), false);
    // Checked without waiting: the dialog has to be up by the time startExtraction() returns.
    QVERIFY(waitDialog()->isVisible());
    QCOMPARE(waitMessage(), QStringLiteral("Extraction en cours..."));

    // Both pieces of work show while both run; the scan's end leaves the extraction's.
    m_f->window().action_loadSysData();
    // One line for each running piece of work, in the order they were started.
    QCOMPARE(waitMessage(), QStringLiteral("Extraction en cours...\nOpération en cours..."));
    // The load button becoming enabled again marks the end of the scan, while unzip is still
    // blocked.
    QTRY_VERIFY_WITH_TIMEOUT(m_f->loadButton()->isEnabled(), 20000);
    QVERIFY(waitDialog()->isVisible());
    QCOMPARE(QApplication::activeModalWidget(), waitDialog());
    QCOMPARE(waitMessage(), QStringLiteral("Extraction en cours..."));

    // An archive that is only a pipe does not unpack: the extraction ends, and the dialog with it.
    QFile pipe(zip);
    // Opening for writing waits for a reader and releases unzip; closing with nothing written
    // gives it an immediate end of file.
    QVERIFY(pipe.open(QIODevice::WriteOnly));
    pipe.close();
    QTRY_VERIFY_WITH_TIMEOUT(!m_f->messages(QStringLiteral("[ERROR] Extract - Failed")).isEmpty(),
                             20000);
    QTRY_VERIFY(!waitDialog()->isVisible());
    QVERIFY(!QApplication::activeModalWidget());
}

void tst_Extraction::workFolderThatCannotBeMade()
{
    const QString zip = m_f->downloadsPath() + QStringLiteral("/Tool.zip");
    QVERIFY(WindowFixture::makeZip(zip, {{QStringLiteral("Tool.pkg"), "tool"}}));
    // A regular file at this path keeps a directory of the same name from being created.
    QVERIFY(TestHome::writeFile(workRoot(), "a file in the work folder's place"));
    QVERIFY(m_f->start({QStringLiteral("Tool,2.0,2026-01-01,Tool.zip,0")}));

    m_f->window().startExtraction(zip, m_f->downloadsPath(), false);

    // Compared without waiting, because the error is logged before startExtraction() returns and
    // no process is started.
    QCOMPARE(
        m_f->messages(QStringLiteral("[ERROR]")),
        QStringList{"[ERROR] Extract - Cannot create a work folder in: " + m_f->downloadsPath()});
    QVERIFY(!QApplication::activeModalWidget());
    // The file in the way is left alone, and the archive is kept.
    QCOMPARE(WindowFixture::entries(m_f->downloadsPath()),
             (QStringList{QStringLiteral(".velquorin_extract"), QStringLiteral("Tool.zip")}));
    QVERIFY(m_f->openedUrls().isEmpty());
}

// Supplies main() with a QApplication, which the widgets need. The .moc include below is required
// because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(tst_Extraction)
#include "tst_extraction.moc"
