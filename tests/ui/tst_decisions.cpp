#include "WindowFixture.h"

#include "MainWindow.h"
#include "SkipStore.h"

#include <QAbstractItemView>
#include <QAction>
#include <QBrush>
#include <QDir>
#include <QProcess>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {

const QColor BASE(0xd4, 0xd4, 0xd4);
const QColor DOWN(0xff, 0xda, 0xda);
const QColor EQUAL(0xda, 0xff, 0xda);

// Installed at the first scan.
const QByteArray BUNDLES = R"json([
    {"path": "Utilities/Tallow Notes.app", "short": "1.2"},
    {"path": "Brisk Mail.app", "short": "3.1"},
    {"path": "Orrin Mixer.app", "short": "2.4"},
    {"path": "Fen Reader.app", "short": "0.9"},
    {"path": "Kestrel Sync.app", "short": "5.0"},
    {"path": "Lark Paint.app", "short": "7.1"},
    {"path": "Velquorin.app", "short": "26.3.0"}
])json";

const QString TALLOW = QStringLiteral("Tallow Notes,1.3,2026-01-01,TallowNotes-1.3.pkg,0");
const QString QUILL = QStringLiteral("Quill Draw,4.1,2025-02-02,QuillDraw-4.1.pkg,0");
const QString BRISK = QStringLiteral("Brisk Mail,3.0,2025-01-05,BriskMail.dmg,0");

// A catalogue line whose installer is a route of the test server (soft path "_/").
QString routeLine(const QString &name, const QString &version, const QString &route)
{
    return name + QLatin1Char(',') + version + QStringLiteral(",2026-01-01,") + route.mid(2)
           + QStringLiteral(",0");
}

} // namespace

// What the user decides about rows and what the window does with it: skipped versions, the
// confirmation that an opened installer did its work, and the download of every update.
class tst_Decisions : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void skipReadAtStart();
    void damagedSkipFile();
    void installVerifiedByTheChangedBundle();
    void installVerifiedWhenTheWindowIsActiveAgain();
    void downloadAllUpdates();

private:
    QAbstractItemView *view() const
    {
        return m_f->window().findChild<QAbstractItemView *>(QStringLiteral("tableWidget"));
    }
    QVariant cell(int row, int column, int role) const
    {
        return view()->model()->index(row, column).data(role);
    }
    void verifyRowColour(int row, const QColor &colour);
    // Adds or rewrites installed bundles, as an installer would, after the window was built.
    void install(const QByteArray &bundlesJson);
    QString skipsPath() const
    {
        return m_f->home().programFolder() + QLatin1String(SkipStore::FILE_NAME);
    }
    int downloading() const;

    std::unique_ptr<WindowFixture> m_f;
};

void tst_Decisions::init()
{
    m_f = std::make_unique<WindowFixture>();
    QVERIFY2(m_f->prepare(BUNDLES), qPrintable(m_f->errorString()));
}

void tst_Decisions::cleanup()
{
    m_f.reset();
}

void tst_Decisions::verifyRowColour(int row, const QColor &colour)
{
    for (int column = 0; column < 3; ++column) {
        const QBrush brush = cell(row, column, Qt::BackgroundRole).value<QBrush>();
        QCOMPARE(brush.style(), Qt::SolidPattern);
        QCOMPARE(brush.color(), colour);
    }
}

void tst_Decisions::install(const QByteArray &bundlesJson)
{
    QString root = m_f->bundle(QString());
    root.chop(QStringLiteral("/Applications/").size());
    QProcess maker;
    maker.start(QStringLiteral(VELQUORIN_PLATFORM_DIR "/make_fixture.py"), {root, QStringLiteral("-")});
    maker.write(bundlesJson);
    maker.closeWriteChannel();
    QVERIFY(maker.waitForFinished(30000));
    QVERIFY2(maker.exitCode() == 0, maker.readAllStandardError().constData());
}

int tst_Decisions::downloading() const
{
    int count = 0;
    for (int row = 0; row < view()->model()->rowCount(); ++row)
        count += m_f->window().table_hasDownload(row) ? 1 : 0;
    return count;
}

void tst_Decisions::skipReadAtStart()
{
    // Kept by an earlier run: Tallow Notes 1.3 and Brisk Mail 2.0 skipped.
    QVERIFY(TestHome::writeFile(skipsPath(), R"({"Tallow Notes": "1.3", "Brisk Mail": "2.0"})"));
    QVERIFY(m_f->start({TALLOW, BRISK}));
    verifyRowColour(0, BASE);
    QVERIFY(m_f->window().table_isSkipped(0));
    // Brisk Mail is newer than its catalogue version: nothing to skip, its own colour.
    QVERIFY(!m_f->window().table_isSkipped(1));
    verifyRowColour(1, QColor(0xda, 0xda, 0xff));
    QVERIFY(m_f->messages(QStringLiteral("[WARNING] Skips")).isEmpty());
}

void tst_Decisions::damagedSkipFile()
{
    const QByteArray damaged = "{\"Tallow Notes\": \"1.";
    QVERIFY(TestHome::writeFile(skipsPath(), damaged));
    const QByteArray config = WindowFixture::content(m_f->home().configPath());
    QVERIFY(m_f->start({TALLOW, BRISK}));

    // Set aside with a warning; the row is an update again, and the settings are untouched.
    QCOMPARE(m_f->home().logLines().filter(QStringLiteral("[WARNING] Skips - Damaged file")).size(), 1);
    verifyRowColour(0, DOWN);
    QVERIFY(!QFileInfo::exists(skipsPath()));
    const QStringList aside = QDir(m_f->home().programFolder())
                                  .entryList({QStringLiteral("skips.damaged-*.json")}, QDir::Files);
    QCOMPARE(aside.size(), 1);
    QCOMPARE(WindowFixture::content(m_f->home().programFolder() + aside.first()), damaged);
    QCOMPARE(WindowFixture::content(m_f->home().configPath()), config);
}

void tst_Decisions::installVerifiedByTheChangedBundle()
{
    QVERIFY(m_f->serve(QStringLiteral("TallowNotes-1.3.pkg"), "installer"));
    QVERIFY(m_f->start({TALLOW, BRISK}));
    ModalScript answerer;
    answerer.answerOthers(QMessageBox::Ok);
    verifyRowColour(0, DOWN);

    m_f->window().startDownload(0);
    QTRY_COMPARE_WITH_TIMEOUT(m_f->openedUrls().size(), 1, 20000);
    QVERIFY(m_f->waitForScan());
    verifyRowColour(0, DOWN);
    QVERIFY(m_f->messages(QStringLiteral("[INFO] Install verified")).isEmpty());

    // The installer writes the new version into the bundle the scan matched.
    install(R"([{"path": "Utilities/Tallow Notes.app", "short": "1.3"}])");
    QTRY_COMPARE_WITH_TIMEOUT(m_f->messages(QStringLiteral("[INFO] Install verified")),
                              QStringList{QStringLiteral("[INFO] Install verified: Tallow Notes 1.2 \u2192 1.3")},
                              20000);
    QTRY_COMPARE(cell(0, 1, Qt::DisplayRole).toString(), QStringLiteral("1.3"));
    verifyRowColour(0, EQUAL);
    QVERIFY(answerer.boxes().isEmpty());
}

void tst_Decisions::installVerifiedWhenTheWindowIsActiveAgain()
{
    QVERIFY(m_f->serve(QStringLiteral("QuillDraw-4.1.pkg"), "installer"));
    QVERIFY(m_f->start({TALLOW, QUILL}));
    ModalScript answerer;
    answerer.answerOthers(QMessageBox::Ok);
    m_f->window().activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&m_f->window()));

    m_f->window().startDownload(1);
    QTRY_COMPARE_WITH_TIMEOUT(m_f->openedUrls().size(), 1, 20000);
    QVERIFY(m_f->waitForScan());
    verifyRowColour(1, BASE);

    // The user works in the installer, which puts the application where the scan finds it; the
    // window only learns of it when it is active again.
    QWidget installer;
    installer.setWindowTitle(QStringLiteral("Installer"));
    installer.show();
    installer.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&installer));
    install(R"([{"path": "Quill Draw.app", "short": "4.1"}])");
    m_f->window().activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&m_f->window()));

    QTRY_COMPARE_WITH_TIMEOUT(
        m_f->messages(QStringLiteral("[INFO] Install verified")),
        QStringList{QStringLiteral("[INFO] Install verified: Quill Draw (not installed) \u2192 4.1")}, 20000);
    QTRY_COMPARE(cell(1, 1, Qt::DisplayRole).toString(), QStringLiteral("4.1"));
    verifyRowColour(1, EQUAL);
}

void tst_Decisions::downloadAllUpdates()
{
    ConfigValues values = m_f->configValues();
    values.softPath = QStringLiteral("_/");
    QVERIFY(m_f->writeConfig(values));
    // Skipped by the user earlier: left out of the batch.
    QVERIFY(TestHome::writeFile(skipsPath(), R"({"Lark Paint": "7.2"})"));

    const auto throttled = [](int size) {
        return TestServer::throttle(TestServer::bytes(size), 200000);
    };
    const QString stalled = TestServer::stallInBody(TestServer::bytes(100000), 1000);
    // Not on the server: 404.
    const QString missing = QStringLiteral("_/KestrelSync-5.1.dmg");
    QVERIFY(m_f->start({routeLine("Tallow Notes", "1.3", stalled),
                        routeLine("Orrin Mixer", "2.5", throttled(300001)),
                        routeLine("Fen Reader", "1.0", throttled(300002)),
                        routeLine("Brisk Mail", "3.2", throttled(300003)),
                        routeLine("Kestrel Sync", "5.1", missing),
                        routeLine("Quill Draw", "4.1", throttled(300004)),
                        routeLine("Lark Paint", "7.2", throttled(300005)),
                        routeLine("Velquorin", "26.4.0", throttled(300006)),
                        routeLine("Zephyr Tag", "1.0", throttled(300007))}));
    // Five updates: Tallow, Orrin, Fen, Brisk and Kestrel. Quill and Zephyr are not installed, Lark
    // is skipped and Velquorin is the program itself.
    ModalScript answerer;
    answerer.answerOthers(QMessageBox::Ok);
    int most = 0;
    QTimer sampler;
    connect(&sampler, &QTimer::timeout, this, [&] { most = std::max(most, downloading()); });
    sampler.start(5);

    auto *downloadAll = m_f->window().findChild<QAction *>(QStringLiteral("actionDownloadAllUpdates"));
    QVERIFY(downloadAll);
    QCOMPARE(downloadAll->text(), QStringLiteral("Download All Updates"));
    downloadAll->trigger();
    QCOMPARE(downloading(), 3);
    QVERIFY(m_f->window().table_hasDownload(0));
    QVERIFY(m_f->window().table_hasDownload(1));
    QVERIFY(m_f->window().table_hasDownload(2));

    // Cancelling the stalled row cancels it alone; the next one starts in its place.
    QTRY_VERIFY(m_f->server().requestCount(stalled) == 1);
    m_f->window().cancelDownload(0);
    QVERIFY(!m_f->window().table_hasDownload(0));
    QTRY_COMPARE_WITH_TIMEOUT(m_f->messages(QStringLiteral("[ERROR] Download - Error: ")).size(), 1, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(m_f->openedUrls().size(), 3, 20000);
    QTRY_COMPARE(downloading(), 0);
    QVERIFY(m_f->waitForScan());
    sampler.stop();
    most = std::max(most, downloading());
    QCOMPARE(most, 3);

    QCOMPARE(m_f->server().requestCount(missing), 1);
    QCOMPARE(answerer.boxes().size(), 1);
    QCOMPARE(answerer.boxes().first().title, QStringLiteral("Download Error"));
    // Neither the skipped row nor the program's own was fetched, and nobody was asked to restart.
    QStringList started;
    for (const QString &line : m_f->messages(QStringLiteral("[INFO] Download - '")))
        started << line.section(QLatin1Char('\''), 1, 1);
    QCOMPARE(started, (QStringList{"Tallow Notes", "Orrin Mixer", "Fen Reader", "Brisk Mail", "Kestrel Sync"}));
    QStringList opened;
    for (const QUrl &url : m_f->openedUrls())
        opened << QFileInfo(url.toLocalFile()).fileName();
    std::sort(opened.begin(), opened.end());
    QStringList expected{throttled(300001).mid(2), throttled(300002).mid(2), throttled(300003).mid(2)};
    std::sort(expected.begin(), expected.end());
    QCOMPARE(opened, expected);
}

QTEST_MAIN(tst_Decisions)
#include "tst_decisions.moc"
