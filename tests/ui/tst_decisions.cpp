#include "WindowFixture.h"

#include "ExplanationDialog.h"
#include "MainWindow.h"
#include "SkipStore.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QBrush>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QFont>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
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
const QString ORRIN = QStringLiteral("Orrin Mixer,2.4,2025-03-01,OrrinMixer.dmg,0");
const QString LARK = QStringLiteral("Lark Paint,7.2,2025-04-01,LarkPaint.dmg,0");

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

    void rowMenu_data();
    void rowMenu();
    void rowMenuFromTheKeyboard_data();
    void rowMenuFromTheKeyboard();
    void skipVersion();
    void newerVersionEndsTheSkip();
    void whyThisResult();
    void showInFinder();
    void skipThatCannotBeSaved();
    void skipReadAtStart();
    void damagedSkipFile();
    void installVerifiedByTheChangedBundle();
    void installVerifiedWhenTheWindowIsActiveAgain();
    void installVerifiedAfterADownloadEndingDuringAReload();
    void downloadAllUpdates();
    void cancelAllDownloads();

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
    // The row's menu as a right click on its name opens it.
    QMenu *rightClick(int row);
    static QStringList texts(const QMenu *menu);
    // Clicks the entry of the open menu that has this object name.
    static void choose(QMenu *menu, const char *objectName);
    QString counts() const
    {
        return m_f->window().findChild<QLabel *>(QStringLiteral("countsLabel"))->text();
    }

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

QMenu *tst_Decisions::rightClick(int row)
{
    QAbstractItemView *table = view();
    const QPoint pos = table->visualRect(table->model()->index(row, 0)).center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, pos, table->viewport()->mapToGlobal(pos));
    QApplication::sendEvent(table->viewport(), &event);
    return qobject_cast<QMenu *>(QApplication::activePopupWidget());
}

QStringList tst_Decisions::texts(const QMenu *menu)
{
    QStringList result;
    for (const QAction *action : menu->actions()) {
        if (action->isSeparator())
            continue;
        // As the menu shows it: "&&" is a plain "&", and no letter is marked as a shortcut.
        result << QString(action->text()).replace(QStringLiteral("&&"), QStringLiteral("&"));
        if (!QKeySequence::mnemonic(action->text()).isEmpty())
            result << QStringLiteral("(a shortcut letter in \"") + action->text() + QStringLiteral("\")");
    }
    return result;
}

void tst_Decisions::choose(QMenu *menu, const char *objectName)
{
    auto *action = menu->findChild<QAction *>(QLatin1String(objectName));
    QVERIFY2(action, objectName);
    QVERIFY(action->isEnabled());
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
}

void tst_Decisions::rowMenu_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QStringList>("entries");

    const QString download = QStringLiteral("Download & Install");
    const QString why = QStringLiteral("Why This Result\u2026");
    const QString finder = QStringLiteral("Show in Finder");
    QTest::newRow("update") << 0 << QStringList{download, QStringLiteral("Skip Version 1.3"), why, finder};
    QTest::newRow("newer") << 1 << QStringList{download, why, finder};
    QTest::newRow("not installed") << 2 << QStringList{download, why};
    QTest::newRow("up to date") << 3 << QStringList{download, why, finder};
    QTest::newRow("skipped") << 4 << QStringList{download, QStringLiteral("Stop Skipping"), why, finder};
}

void tst_Decisions::rowMenu()
{
    QFETCH(int, row);
    QFETCH(QStringList, entries);

    QVERIFY(TestHome::writeFile(skipsPath(), R"({"Lark Paint": "7.2"})"));
    QVERIFY(m_f->start({TALLOW, BRISK, QUILL, ORRIN, LARK}));
    QMenu *menu = rightClick(row);
    QVERIFY(menu);
    QCOMPARE(texts(menu), entries);
    menu->close();
}

void tst_Decisions::rowMenuFromTheKeyboard_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");

    QTest::newRow("menu key") << int(Qt::Key_Menu) << Qt::KeyboardModifiers();
    QTest::newRow("Shift+F10") << int(Qt::Key_F10) << Qt::KeyboardModifiers(Qt::ShiftModifier);
}

void tst_Decisions::rowMenuFromTheKeyboard()
{
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);

    QVERIFY(m_f->start({TALLOW, BRISK, QUILL}));
    m_f->window().activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&m_f->window()));
    QAbstractItemView *table = view();
    table->setFocus();
    // The current row is the one the keys moved to: the not-installed one.
    QTest::keyClick(table, Qt::Key_Down);
    QTest::keyClick(table, Qt::Key_Down);
    QTest::keyClick(table, Qt::Key_Down);
    QCOMPARE(table->currentIndex().row(), 2);

    QTest::keyClick(table, Qt::Key(key), modifiers);
    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    QVERIFY(menu);
    QCOMPARE(texts(menu), (QStringList{"Download & Install", "Why This Result\u2026"}));
    // Beside the current row, not wherever the pointer is.
    QVERIFY(menu->geometry().intersects(
        QRect(table->viewport()->mapToGlobal(table->visualRect(table->currentIndex()).topLeft()),
              QSize(table->viewport()->width(), table->visualRect(table->currentIndex()).height() * 2))));
    menu->close();
}

void tst_Decisions::skipVersion()
{
    QVERIFY(m_f->start({TALLOW, BRISK, QUILL}));
    QCOMPARE(counts(), QStringLiteral("3 applications \u00b7 1 update \u00b7 0 up to date \u00b7 1 newer \u00b7 1 not installed"));
    QVERIFY(!cell(0, 1, Qt::FontRole).value<QFont>().italic());
    choose(rightClick(0), "actionRowSkip");

    // The base colour, the version set back in grey italic, and the reason in its tool tip.
    verifyRowColour(0, BASE);
    QCOMPARE(cell(0, 1, Qt::DisplayRole).toString(), QStringLiteral("1.2"));
    QCOMPARE(cell(0, 1, Qt::ForegroundRole).value<QBrush>().color(), QColor(0x66, 0x66, 0x66));
    QVERIFY(cell(0, 1, Qt::FontRole).value<QFont>().italic());
    QCOMPARE(cell(0, 0, Qt::ForegroundRole).value<QBrush>().color(), QColor(Qt::black));
    QVERIFY(cell(0, 1, Qt::ToolTipRole).toString().endsWith(QStringLiteral("\nVersion 1.3 skipped")));
    // Not an update anywhere: the counts, the "Updates available" choice, the menu.
    QCOMPARE(counts(), QStringLiteral("3 applications \u00b7 0 updates \u00b7 0 up to date \u00b7 1 newer \u00b7 1 not installed \u00b7 1 skipped"));
    auto *show = m_f->window().findChild<QComboBox *>(QStringLiteral("showBox"));
    show->setCurrentIndex(show->findText(QStringLiteral("Updates available")));
    QCOMPARE(view()->model()->rowCount(), 0);
    show->setCurrentIndex(0);
    QCOMPARE(view()->model()->rowCount(), 3);
    // By state, a skipped update comes after the rows that need the user, before those not installed.
    m_f->window().findChild<QAction *>(QStringLiteral("actionSortByState"))->trigger();
    QStringList order;
    for (int row = 0; row < view()->model()->rowCount(); ++row)
        order << cell(row, 0, Qt::DisplayRole).toString();
    QCOMPARE(order, (QStringList{"Brisk Mail", "Tallow Notes", "Quill Draw"}));
    m_f->window().findChild<QAction *>(QStringLiteral("actionCatalogueOrder"))->trigger();
    QMenu *menu = rightClick(0);
    QVERIFY(texts(menu).contains(QStringLiteral("Stop Skipping")));
    menu->close();
    QVERIFY(WindowFixture::content(skipsPath()).contains("\"Tallow Notes\": \"1.3\""));

    // A restart keeps it.
    m_f->closeWindow();
    QVERIFY(m_f->start({TALLOW, BRISK, QUILL}));
    verifyRowColour(0, BASE);
    QVERIFY(cell(0, 1, Qt::FontRole).value<QFont>().italic());

    // Stop skipping: an update again.
    choose(rightClick(0), "actionRowStopSkipping");
    verifyRowColour(0, DOWN);
    QVERIFY(!cell(0, 1, Qt::FontRole).value<QFont>().italic());
    QCOMPARE(counts(), QStringLiteral("3 applications \u00b7 1 update \u00b7 0 up to date \u00b7 1 newer \u00b7 1 not installed"));
    m_f->closeWindow();
    QVERIFY(m_f->start({TALLOW, BRISK, QUILL}));
    verifyRowColour(0, DOWN);
}

void tst_Decisions::newerVersionEndsTheSkip()
{
    QVERIFY(m_f->start({TALLOW, BRISK}));
    choose(rightClick(0), "actionRowSkip");
    verifyRowColour(0, BASE);

    QVERIFY(m_f->writeCatalogue({QStringLiteral("Tallow Notes,1.4,2026-02-01,TallowNotes-1.4.pkg,0"), BRISK}));
    ModalScript answerer;
    answerer.answerOthers(QMessageBox::Ok);
    QVERIFY(m_f->window().action_loadWebData());
    verifyRowColour(0, DOWN);
    QCOMPARE(m_f->messages(QStringLiteral("[INFO] Skips - 'Tallow Notes'")),
             QStringList{QStringLiteral("[INFO] Skips - 'Tallow Notes' 1.4 is newer than the skipped 1.3")});
    QVERIFY(!WindowFixture::content(skipsPath()).contains("Tallow Notes"));
    QMenu *menu = rightClick(0);
    QVERIFY(texts(menu).contains(QStringLiteral("Skip Version 1.4")));
    menu->close();
}

void tst_Decisions::whyThisResult()
{
    QVERIFY(m_f->start({TALLOW, BRISK}));
    const QStringList tip = cell(0, 1, Qt::ToolTipRole).toString().split(QLatin1Char('\n'));
    QCOMPARE(tip.size(), 2);
    QVERIFY2(tip.at(0).contains(QStringLiteral("update available")), qPrintable(tip.at(0)));
    QVERIFY2(tip.at(1).contains(m_f->bundle(QStringLiteral("Utilities/Tallow Notes.app"))), qPrintable(tip.at(1)));

    QString shown;
    ModalScript script;
    script.then(ModalScript::ofType<ExplanationDialog>(), [&shown](QWidget *dialog) {
        shown = dialog->findChild<QPlainTextEdit *>(QStringLiteral("explanationText"))->toPlainText();
        QTest::mouseClick(dialog->findChild<QAbstractButton *>(QStringLiteral("copyButton")), Qt::LeftButton);
        qobject_cast<QDialog *>(dialog)->reject();
    });
    choose(rightClick(0), "actionRowExplain");
    QTRY_VERIFY(script.finished());
    // Its first lines are the tool tip's; the comparison comes step by step.
    QCOMPARE(shown.split(QLatin1Char('\n')).mid(0, 2), tip);
    QVERIFY2(shown.contains(QStringLiteral("1.2 vs 1.3")), qPrintable(shown));
    QCOMPARE(QApplication::clipboard()->text(), shown);
}

void tst_Decisions::showInFinder()
{
    QVERIFY(m_f->start({TALLOW, BRISK}));
    choose(rightClick(0), "actionRowShowInFinder");
    QCOMPARE(m_f->openedUrls().size(), 1);
    // The folder that holds the bundle; opening the bundle would start the application.
    QCOMPARE(m_f->openedUrls().first(),
             QUrl::fromLocalFile(QFileInfo(m_f->bundle(QStringLiteral("Utilities/Tallow Notes.app"))).absolutePath()));
}

void tst_Decisions::skipThatCannotBeSaved()
{
    // A folder where the file should be.
    QVERIFY(QDir().mkpath(skipsPath()));
    QVERIFY(m_f->start({TALLOW, BRISK}));
    ModalScript answerer;
    answerer.answerOthers(QMessageBox::Ok);
    choose(rightClick(0), "actionRowSkip");
    QTRY_COMPARE(answerer.boxes().size(), 1);
    QCOMPARE(answerer.boxes().first().title, QStringLiteral("File Error"));
    QCOMPARE(answerer.boxes().first().text, QStringLiteral("Cannot write to: ") + skipsPath());
    // The decision holds until the program ends.
    verifyRowColour(0, BASE);
    QVERIFY(m_f->window().table_isSkipped(0));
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

    choose(rightClick(0), "actionRowDownload");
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

void tst_Decisions::installVerifiedAfterADownloadEndingDuringAReload()
{
    // The first catalogue comes at once, a reload takes 4 s; the installer takes 2 s.
    const QString csv = ConfigValues().csvPath;
    const QStringList lines{
        routeLine("Tallow Notes", "1.3", TestServer::throttle(TestServer::bytes(200000), 100000)), BRISK};
    const QByteArray catalogue
        = (QLatin1String(WindowFixture::CSV_HEADER) + '\n' + lines.join('\n') + '\n').toUtf8();
    ConfigValues values = m_f->configValues();
    values.softPath = QStringLiteral("_/");
    values.csvPath = TestServer::sequence(QStringLiteral("catalogue"), csv,
                                          TestServer::throttle(csv, catalogue.size() / 4));
    QVERIFY(m_f->writeConfig(values));
    QVERIFY(m_f->start(lines));
    ModalScript answerer;
    answerer.answerOthers(QMessageBox::Ok);

    m_f->window().startDownload(0);
    QVERIFY(m_f->window().action_loadWebData());
    QCOMPARE(m_f->openedUrls().size(), 1);
    QVERIFY(m_f->waitForScan());

    // Opened inside the reload: the bundle it installs is watched all the same.
    install(R"([{"path": "Utilities/Tallow Notes.app", "short": "1.3"}])");
    QTRY_COMPARE_WITH_TIMEOUT(m_f->messages(QStringLiteral("[INFO] Install verified")),
                              QStringList{QStringLiteral("[INFO] Install verified: Tallow Notes 1.2 \u2192 1.3")},
                              20000);
    verifyRowColour(0, EQUAL);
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
    QVERIFY2(counts().endsWith(QStringLiteral(" \u00b7 Downloading 1 of 5")), qPrintable(counts()));
    QVERIFY(m_f->window().table_hasDownload(0));
    QVERIFY(m_f->window().table_hasDownload(1));
    QVERIFY(m_f->window().table_hasDownload(2));

    // Cancelling the stalled row cancels it alone; the next one starts in its place.
    QTRY_VERIFY(m_f->server().requestCount(stalled) == 1);
    m_f->window().cancelDownload(0);
    QVERIFY(!m_f->window().table_hasDownload(0));
    QVERIFY2(counts().endsWith(QStringLiteral(" \u00b7 Downloading 2 of 5")), qPrintable(counts()));
    QTRY_COMPARE_WITH_TIMEOUT(m_f->messages(QStringLiteral("[ERROR] Download - Error: ")).size(), 1, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(m_f->openedUrls().size(), 3, 20000);
    QTRY_COMPARE(downloading(), 0);
    QVERIFY(m_f->waitForScan());
    sampler.stop();
    most = std::max(most, downloading());
    QCOMPARE(most, 3);
    QVERIFY2(!counts().contains(QStringLiteral("Downloading")), qPrintable(counts()));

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

void tst_Decisions::cancelAllDownloads()
{
    ConfigValues values = m_f->configValues();
    values.softPath = QStringLiteral("_/");
    QVERIFY(m_f->writeConfig(values));
    const auto stalled = [](int size) {
        return TestServer::stallInBody(TestServer::bytes(size), 1000);
    };
    QVERIFY(m_f->start({routeLine("Tallow Notes", "1.3", stalled(100001)),
                        routeLine("Orrin Mixer", "2.5", stalled(100002)),
                        routeLine("Fen Reader", "1.0", stalled(100003)),
                        routeLine("Brisk Mail", "3.2", stalled(100004)),
                        routeLine("Kestrel Sync", "5.1", stalled(100005))}));
    ModalScript answerer;
    answerer.answerOthers(QMessageBox::Ok);
    auto *downloadAll = m_f->window().findChild<QAction *>(QStringLiteral("actionDownloadAllUpdates"));
    auto *cancelAll = m_f->window().findChild<QAction *>(QStringLiteral("actionCancelAllDownloads"));
    // The Tools menu offers what can be done when it opens.
    auto *tools = m_f->window().findChild<QMenu *>(QStringLiteral("menuTools"));
    const auto openTools = [tools] {
        tools->popup(QPoint(0, 0));
        tools->close();
    };
    openTools();
    QVERIFY(downloadAll->isEnabled());
    QVERIFY(!cancelAll->isEnabled());

    downloadAll->trigger();
    QCOMPARE(downloading(), 3);
    QTRY_COMPARE(m_f->server().requestCount(QStringLiteral("_/stallbody")), 3);
    openTools();
    QVERIFY(downloadAll->isEnabled());
    QVERIFY(cancelAll->isEnabled());

    cancelAll->trigger();
    QCOMPARE(downloading(), 0);
    openTools();
    QVERIFY(!cancelAll->isEnabled());
    // Nothing of the batch starts after it, nothing was saved, opened or reported.
    QVERIFY2(!counts().contains(QStringLiteral("Downloading")), qPrintable(counts()));
    QCOMPARE(m_f->messages(QStringLiteral("[INFO] Download - '")).size(), 3);
    QVERIFY(WindowFixture::entries(m_f->downloadsPath()).isEmpty());
    QVERIFY(m_f->openedUrls().isEmpty());
    QVERIFY(answerer.boxes().isEmpty());
    for (int row = 0; row < 5; ++row)
        verifyRowColour(row, DOWN);
}

QTEST_MAIN(tst_Decisions)
#include "tst_decisions.moc"
