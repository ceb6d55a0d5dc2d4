/*
 * Tests the main window from outside: layout, shortcuts, catalogue loads, scans and dialogs,
 * against local test servers and a prepared set of installed bundles. init() gives each test a new
 * fixture and a second server; the test then writes a configuration, builds the window from it and
 * reads results from named child widgets and the servers' request counts. A load is finished when
 * its call returns, while a scan runs on after its call, so tests wait for it through
 * waitForScanEnd(). Modal boxes block the caller, so a ModalScript has to be in place before the
 * step that opens one.
 */
#include "WindowFixture.h"

#include "MainWindow.h"
#include "PreferenceDialog.h"
#include "WaitDialog.h"
#include "aboutDialog.h"

#include <QAction>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

namespace {

// Offers Orrin Mixer as 2.5.0 while BUNDLES installs 2.4.1, so a scan finds an older copy and
// paints the row in the "down" colour.
const QByteArray CATALOGUE_A = "Name,Version,Release date,Filename,Ignored\n"
                               "Orrin Mixer,2.5.0,2025-03-01,OrrinMixer-2.5.0.zip,0\n";
// Neither name occurs in BUNDLES, so these rows count as not installed after a scan and take the
// base colour. No name is shared with CATALOGUE_A, so the first column alone tells which server
// was read.
const QByteArray CATALOGUE_B = "Name,Version,Release date,Filename,Ignored\n"
                               "Tallow Notes,1.2,2024-11-20,TallowNotes.pkg,0\n"
                               "Brisk Mail,3.0,2025-01-05,BriskMail.dmg,0\n";
const QByteArray BUNDLES = R"json([{"path": "Orrin Mixer.app", "short": "2.4.1"}])json";
// Used both as the file's path below a server's root and as the key for requestCount(), so one
// text has to serve for both.
const QString CSV = QStringLiteral("config/01_MacOS.csv");

// Reads the model, not the painted cells, so it also covers rows scrolled out of view. An empty
// model gives an empty list, which is not equal to a list holding one empty string.
QStringList columnTexts(const QTableView *table, int column)
{
    QStringList texts;
    const QAbstractItemModel *model = table->model();
    for (int row = 0; row < model->rowCount(); ++row)
        texts << model->index(row, column).data().toString();
    return texts;
}

// Takes the colour from the brush the model hands out. A cell without a brush would yield the
// black of a default QBrush, so a missing colour shows up as a wrong one in the comparison.
QColor rowColour(const QTableView *table, int row, int column)
{
    return table->model()->index(row, column).data(Qt::BackgroundRole).value<QBrush>().color();
}

} // namespace

// QtTest runs the private slots in the order of their declaration, with init() and cleanup()
// around each test and each data row. The window is a local variable of the test, so it is
// destroyed before cleanup() takes away the servers it talks to.
class tst_MainWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void structure();
    void settingsLines_data();
    void settingsLines();
    void shortcutsReloadAndScan();
    void unreachableServerAtStartUp();
    void catalogueWithoutAValidSignatureShowsNothing();
    void lastGoodCopyStandsInForAnUnreachableServer();
    void copyNoteStaysUntilALoadSucceeds();
    void reloadAskedDuringALoadJoinsIt();
    void acceptedPreferencesReloadEverything();
    void cancelledPreferencesChangeNothing();
    void openLogFile();
    void openAbout();

private:
    // A window on server A's catalogue, with the fixture's bundles installed.
    std::unique_ptr<MainWindow> makeWindow(const ConfigValues &values);
    QTableView *table(MainWindow &window) const { return window.findChild<QTableView *>("tableWidget"); }
    QPushButton *loadButton(MainWindow &window) const { return window.findChild<QPushButton *>("LoadButton"); }
    // Null until the first scan, because the window builds the dialog then and not in its
    // constructor. Afterwards the same dialog is found whether it is visible or hidden, so a
    // caller has to check both the pointer and isVisible().
    QWidget *waitDialog(MainWindow &window) const { return window.findChild<WaitDialog *>(); }
    void waitForScanEnd(MainWindow &window);

    std::unique_ptr<WindowFixture> m_f;
    std::unique_ptr<TestServer> m_serverB;
};

// When a check fails here, QtTest skips the test function, so the tests use both members without
// checking them. Catalogue B lies in wwwB under the fixture's home, at the same relative path as
// catalogue A on the first server; a new base address is therefore all it takes to switch between
// them.
void tst_MainWindow::init()
{
    m_f = std::make_unique<WindowFixture>();
    QVERIFY2(m_f->prepare(BUNDLES), qPrintable(m_f->errorString()));
    QVERIFY(m_f->writeCatalogue(CATALOGUE_A));
    const QString wwwB = m_f->homePath() + QStringLiteral("/wwwB");
    QVERIFY(TestHome::writeFile(wwwB + QLatin1Char('/') + CSV, CATALOGUE_B));
    m_serverB = std::make_unique<TestServer>(wwwB);
    QVERIFY2(m_serverB->start(), qPrintable(m_serverB->errorString()));
}

// The second server goes first, since its root directory lies inside the home the fixture looks
// after.
void tst_MainWindow::cleanup()
{
    m_serverB.reset();
    m_f.reset();
}

// The configuration has to be on disk before the window is built, because the constructor already
// reads it. A failed write returns null instead of using QVERIFY, whose plain return does not
// compile in a function with a result; callers check the pointer.
std::unique_ptr<MainWindow> tst_MainWindow::makeWindow(const ConfigValues &values)
{
    if (!m_f->writeConfig(values))
        return nullptr;
    return std::make_unique<MainWindow>();
}

// Takes the re-enabled button as the sign that the scan is over and gives it up to 20 seconds,
// processing events meanwhile. Call it only after a scan has begun: with the button still enabled
// from before, the wait would end at once. A failed check returns from this helper alone, so the
// test goes on with the failure already recorded.
void tst_MainWindow::waitForScanEnd(MainWindow &window)
{
    QTRY_VERIFY_WITH_TIMEOUT(loadButton(window)->isEnabled(), 20000);
    QVERIFY(waitDialog(window));
    QVERIFY(!waitDialog(window)->isVisible());
}

// The window is never shown here, so hiding is tested with isHidden(), which reports explicit
// hiding; isVisible() would be false for its children in any case. The object names matter beyond
// this test, since the others find their widgets and actions by them.
void tst_MainWindow::structure()
{
    ConfigValues values = m_f->configValues();
    auto window = makeWindow(values);
    QVERIFY(window);

    QCOMPARE(window->objectName(), QStringLiteral("MainWindow"));
    QCOMPARE(window->windowTitle(), QStringLiteral("Velquorin v26.3.0"));
    QCOMPARE(window->minimumWidth(), 630);
    QCOMPARE(window->maximumWidth(), 630);
    // Taller than the table alone needs by the filter row and the count line above and below it.
    QCOMPARE(window->height(), 611);
    QCOMPARE(window->sizePolicy().horizontalPolicy(), QSizePolicy::Preferred);
    QCOMPARE(window->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);

    // Menus in their order, each with its actions, texts and shortcuts.
    QStringList menus;
    for (QAction *action : window->menuBar()->actions())
        menus << action->text();
    QCOMPARE(menus, QStringList({"Edit", "View", "Tools", "Help"}));
    // The names are compared as whole lists, so an added, missing or moved action fails the test.
    // The empty name in menuTools matches an action without an object name, such as a separator.
    const struct
    {
        const char *menu;
        QStringList actions;
    } expectedMenus[] = {{"menuEdit", {"actionReloadWebData", "actionReloadSystemData"}},
                         {"menuView", {"actionSortByState", "actionCatalogueOrder"}},
                         {"menuTools", {"actionDownloadAllUpdates", "actionCancelAllDownloads", "",
                                        "actionOpenLog"}},
                         {"menuHelp", {"actionAbout", "actionPreferences"}}};
    for (const auto &expected : expectedMenus) {
        auto *menu = window->findChild<QMenu *>(expected.menu);
        QVERIFY2(menu, expected.menu);
        QStringList names;
        for (QAction *action : menu->actions())
            names << action->objectName();
        QCOMPARE(names, expected.actions);
    }
    const struct
    {
        const char *name;
        const char *text;
        QKeySequence shortcut;
    } expectedActions[] = {
        {"actionReloadWebData", "Reload Web Data", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R)},
        {"actionReloadSystemData", "Scan System", QKeySequence(Qt::CTRL | Qt::Key_S)},
        {"actionSortByState", "Sort by State", QKeySequence()},
        {"actionCatalogueOrder", "Catalogue Order", QKeySequence()},
        {"actionDownloadAllUpdates", "Download All Updates", QKeySequence()},
        {"actionCancelAllDownloads", "Cancel All Downloads", QKeySequence()},
        {"actionOpenLog", "Open Log File", QKeySequence()},
        {"actionAbout", "About", QKeySequence()},
        {"actionPreferences", "Preferences...", QKeySequence()},
    };
    for (const auto &expected : expectedActions) {
        auto *action = window->findChild<QAction *>(expected.name);
        QVERIFY2(action, expected.name);
        QCOMPARE(action->parent(), window.get());
        QCOMPARE(action->text(), QString::fromUtf8(expected.text));
        QCOMPARE(action->shortcut(), expected.shortcut);
    }

    // Layouts and their margins.
    auto *central = window->centralWidget();
    QCOMPARE(central->objectName(), QStringLiteral("centralwidget"));
    auto *grid = central->findChild<QGridLayout *>("gridLayout");
    QVERIFY(grid);
    QCOMPARE(grid->contentsMargins(), QMargins(12, 0, 12, 0));
    auto *column = central->findChild<QVBoxLayout *>("verticalLayout");
    QVERIFY(column);
    QCOMPARE(column->contentsMargins(), QMargins(0, 0, 0, 12));
    auto *group = central->findChild<QGroupBox *>("groupBox");
    QVERIFY(group);
    QCOMPARE(group->title(), QStringLiteral("Applications"));
    auto *groupGrid = group->findChild<QGridLayout *>("gridLayout_2");
    QVERIFY(groupGrid);
    QCOMPARE(groupGrid->contentsMargins(), QMargins(12, 12, 12, 12));

    // The filter and the "Show" choice above the table.
    auto *filterRow = group->findChild<QHBoxLayout *>("filterLayout");
    QVERIFY(filterRow);
    // The grid has one column, filled from row 0 downwards: filter row, table, count line, scan
    // button. Inserting a row shifts the positions that are checked further down.
    QCOMPARE(groupGrid->itemAtPosition(0, 0)->layout(), filterRow);
    auto *filter = window->findChild<QLineEdit *>("filterEdit");
    QCOMPARE(filterRow->itemAt(0)->widget(), filter);
    QCOMPARE(filter->placeholderText(), QStringLiteral("Filter"));
    QCOMPARE(filter->text(), QString());
    auto *showLabel = window->findChild<QLabel *>("showLabel");
    auto *show = window->findChild<QComboBox *>("showBox");
    QCOMPARE(filterRow->itemAt(1)->widget(), showLabel);
    QCOMPARE(filterRow->itemAt(2)->widget(), show);
    QCOMPARE(showLabel->text(), QStringLiteral("Show"));
    QCOMPARE(showLabel->buddy(), show);
    QCOMPARE(show->count(), 3);
    QCOMPARE(show->itemText(0), QStringLiteral("All"));
    QCOMPARE(show->itemText(1), QStringLiteral("Installed"));
    QCOMPARE(show->itemText(2), QStringLiteral("Updates available"));
    QCOMPARE(show->currentIndex(), 0);

    // The table.
    QTableView *tableWidget = table(*window);
    QVERIFY(tableWidget);
    QCOMPARE(groupGrid->itemAtPosition(1, 0)->widget(), tableWidget);
    QCOMPARE(tableWidget->model()->columnCount(), 3);
    QCOMPARE(tableWidget->model()->rowCount(), 0);
    const QStringList headers = {"Applications", "Version Locale", "Version Internet"};
    // The columns take 211 + 174 + 174 = 559 pixels. From the window's 630, the side margins of
    // gridLayout and gridLayout_2 take 12 + 12 each, which leaves 582, so at most 23 pixels remain
    // for frames and a vertical scroll bar. With the horizontal bar off, a wider column would push
    // the last one out of reach.
    const int widths[] = {211, 174, 174};
    for (int c = 0; c < 3; ++c) {
        QCOMPARE(tableWidget->model()->headerData(c, Qt::Horizontal).toString(), headers.at(c));
        QCOMPARE(tableWidget->columnWidth(c), widths[c]);
    }
    QCOMPARE(tableWidget->editTriggers(), QAbstractItemView::NoEditTriggers);
    QCOMPARE(tableWidget->selectionMode(), QAbstractItemView::NoSelection);
    QCOMPARE(tableWidget->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(tableWidget->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    QVERIFY(!tableWidget->isSortingEnabled());
    QHeaderView *horizontal = tableWidget->horizontalHeader();
    QVERIFY(!horizontal->isHidden());
    QVERIFY(horizontal->cascadingSectionResizes());
    QCOMPARE(horizontal->defaultSectionSize(), 186);
    QVERIFY(horizontal->highlightSections());
    QVERIFY(!horizontal->isSortIndicatorShown());
    QVERIFY(!horizontal->stretchLastSection());
    QHeaderView *vertical = tableWidget->verticalHeader();
    QVERIFY(vertical->isHidden());
    QVERIFY(!vertical->cascadingSectionResizes());
    QVERIFY(vertical->highlightSections());

    // The count line under the table; nothing to count yet.
    auto *counts = window->findChild<QLabel *>("countsLabel");
    QCOMPARE(groupGrid->itemAtPosition(2, 0)->widget(), counts);
    QCOMPARE(counts->text(), QStringLiteral("0 applications"));

    // The scan button, centred under the table.
    QPushButton *button = loadButton(*window);
    QVERIFY(button);
    QCOMPARE(button->text(), QStringLiteral("Actualiser les versions locales (⌘+S)"));
    QCOMPARE(button->minimumWidth(), 250);
    QCOMPARE(button->maximumWidth(), 250);
    QLayoutItem *buttonItem = groupGrid->itemAtPosition(3, 0);
    QCOMPARE(buttonItem->widget(), button);
    QCOMPARE(buttonItem->alignment(), Qt::AlignHCenter);

    auto *menubar = window->findChild<QMenuBar *>("menubar");
    QCOMPARE(menubar, window->menuBar());

    // Nothing loads before main asks for it.
    QCOMPARE(m_f->server().requestCount(CSV), 0);
    QVERIFY(!waitDialog(*window));
}

// An empty folder setting is no error. The log line then puts the default in brackets, which keeps
// a chosen ~/Downloads apart from an assumed one.
void tst_MainWindow::settingsLines_data()
{
    QTest::addColumn<QString>("downloadFolder");
    QTest::addColumn<QString>("folderLine");
    QTest::newRow("configured folder") << "~/Downloads" << "Config - Download folder: ~/Downloads";
    QTest::newRow("empty folder") << "" << "Config - Download folder: (default: ~/Downloads)";
}

// markLog() comes before the window is built, because the constructor writes these lines and
// nothing else is called on the window. The filter looks for the text right behind the level tag,
// and the whole list is compared, so a further settings line or another order fails.
void tst_MainWindow::settingsLines()
{
    QFETCH(QString, downloadFolder);
    QFETCH(QString, folderLine);
    ConfigValues values = m_f->configValues();
    values.downloadFolder = downloadFolder;
    m_f->markLog();
    auto window = makeWindow(values);
    QVERIFY(window);

    QCOMPARE(m_f->messages().filter(QStringLiteral("] Config - ")),
             QStringList({QStringLiteral("[INFO] Config - Base URL: ") + m_f->server().url(),
                          QStringLiteral("[INFO] Config - CSV: config/01_MacOS.csv"),
                          QStringLiteral("[INFO] ") + folderLine}));
}

// Shortcuts reach only an active window, hence the wait before the first key. The load finishes
// inside keyClick(), so its request and row can be checked straight after it. The scan merely
// starts there, which leaves the button disabled and the wait dialog up until waitForScanEnd() has
// returned.
void tst_MainWindow::shortcutsReloadAndScan()
{
    ConfigValues values = m_f->configValues();
    auto window = makeWindow(values);
    QVERIFY(window);
    window->show();
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));

    QTest::keyClick(window.get(), Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(m_f->server().requestCount(CSV), 1);
    QCOMPARE(columnTexts(table(*window), 0), QStringList({"Orrin Mixer"}));

    QTest::keyClick(window.get(), Qt::Key_S, Qt::ControlModifier);
    QVERIFY(!loadButton(*window)->isEnabled());
    QVERIFY(waitDialog(*window) && waitDialog(*window)->isVisible());
    waitForScanEnd(*window);
    QCOMPARE(columnTexts(table(*window), 1), QStringList({"2.4.1"}));

    // The button starts the same scan, reusing the one wait dialog.
    QWidget *dialog = waitDialog(*window);
    QTest::mouseClick(loadButton(*window), Qt::LeftButton);
    QVERIFY(!loadButton(*window)->isEnabled());
    QVERIFY(dialog->isVisible());
    QVERIFY(dialog->isModal());
    waitForScanEnd(*window);
    QCOMPARE(waitDialog(*window), dialog);
    QCOMPARE(window->findChildren<QDialog *>().size(), 1);
}

void tst_MainWindow::unreachableServerAtStartUp()
{
    // A port on which nothing listens refuses the connection at once, so the test gets its network
    // error without sitting out a timeout. The search for "refused" in the box text rests on this.
    const int port = closedPort();
    QVERIFY(port > 0);
    ConfigValues values = m_f->configValues();
    values.baseURL = QStringLiteral("http://127.0.0.1:%1/").arg(port);
    auto window = makeWindow(values);
    QVERIFY(window);

    // Has to exist before the load, whose error box waits for an answer. It presses Ok and records
    // each box, so the count of one below also shows that the scan after the failed load raised
    // none.
    ModalScript answerer;
    answerer.answerOthers(QMessageBox::Ok);
    window->show();
    QVERIFY(!window->action_loadWebData());
    window->action_loadSysData();
    waitForScanEnd(*window);

    QCOMPARE(answerer.boxes().size(), 1);
    const SeenBox box = answerer.boxes().first();
    QCOMPARE(box.title, QStringLiteral("File Error"));
    QCOMPARE(box.kind, QMessageBox::Critical);
    QCOMPARE(box.parent, window.get());
    const QString prefix = QStringLiteral("Ressources internet inaccessibles\n\n");
    QVERIFY2(box.text.startsWith(prefix), qPrintable(box.text));
    QVERIFY2(box.text.size() > prefix.size(), "the network error is missing");
    QVERIFY2(box.text.contains(QStringLiteral("refused"), Qt::CaseInsensitive), qPrintable(box.text));
    QCOMPARE(table(*window)->model()->rowCount(), 0);
}

void tst_MainWindow::catalogueWithoutAValidSignatureShowsNothing()
{
    ConfigValues values = m_f->configValues();
    // A minisign key line with its last characters lost: it cannot check anything.
    values.publicKey = QStringLiteral("RWR1Q/z+mttQwpYURDZjH+L+qCdo2tiqnBYl9y88oDvPeLStwOaz");
    auto window = makeWindow(values);
    QVERIFY(window);

    ModalScript answerer;
    answerer.answerOthers(QMessageBox::Ok);
    window->show();
    QVERIFY(!window->action_loadWebData());
    window->action_loadSysData();
    waitForScanEnd(*window);

    QCOMPARE(answerer.boxes().size(), 1);
    const SeenBox box = answerer.boxes().first();
    QCOMPARE(box.title, QStringLiteral("File Error"));
    QCOMPARE(box.kind, QMessageBox::Critical);
    // The key's 52 Base64 characters decode to 52 / 4 * 3 = 39 bytes. A whole minisign key has 42,
    // which takes 56 characters, so one group of four is absent.
    QCOMPARE(box.text, QStringLiteral("Ressources internet inaccessibles\n\nThe catalogue's signature could not be "
                                      "verified: the public key has 39 bytes, not 42"));
    QCOMPARE(table(*window)->model()->rowCount(), 0);
    // The key is examined before anything is fetched: with an unusable one, the server is not even
    // asked for the catalogue.
    QCOMPARE(m_f->server().requestCount(CSV), 0);
}

void tst_MainWindow::lastGoodCopyStandsInForAnUnreachableServer()
{
    auto window = makeWindow(m_f->configValues());
    QVERIFY(window);
    window->show();
    QVERIFY(window->action_loadWebData());
    QCOMPARE(columnTexts(table(*window), 0), QStringList{"Orrin Mixer"});

    // The next start finds no server.
    m_f->stopServer();
    // Reset first, because make_unique() runs before the assignment releases the old pointer.
    // Without this line the second window would be built while the first still exists, unlike two
    // starts of the program one after the other.
    window.reset();
    window = std::make_unique<MainWindow>();
    ModalScript answerer;
    answerer.answerOthers(QMessageBox::Ok);
    window->show();
    // True although the fetch failed: the result says that the table has a catalogue, be it the
    // copy. Without a copy the same failure returns false, as in unreachableServerAtStartUp().
    QVERIFY(window->action_loadWebData());
    window->action_loadSysData();
    waitForScanEnd(*window);

    // The failure is told as before, then the copy fills the table.
    QCOMPARE(answerer.boxes().size(), 1);
    QCOMPARE(answerer.boxes().first().title, QStringLiteral("File Error"));
    QVERIFY2(answerer.boxes().first().text.startsWith(QStringLiteral("Ressources internet inaccessibles\n\n")),
             qPrintable(answerer.boxes().first().text));
    QCOMPARE(columnTexts(table(*window), 0), QStringList{"Orrin Mixer"});
    QCOMPARE(columnTexts(table(*window), 1), QStringList{"2.4.1"});
}

void tst_MainWindow::copyNoteStaysUntilALoadSucceeds()
{
    auto window = makeWindow(m_f->configValues());
    QVERIFY(window);
    window->show();
    auto *note = window->findChild<QLabel *>("copyNoteLabel");
    QVERIFY(note);
    QVERIFY(window->action_loadWebData());
    QVERIFY(note->isHidden());
    // Taken after the good load and before the failed one, as the note has to give the time the
    // copy was written and not the time of the failure. The expected text goes through the same
    // locale and short format as the note.
    const QDateTime made = QFileInfo(m_f->home().programFolder() + QStringLiteral("catalogue.copy")).lastModified();

    // The catalogue is gone from the server: the copy stands in, and the note gives its time.
    const QString served = m_f->wwwPath() + QLatin1Char('/') + CSV;
    QVERIFY(QFile::remove(served));
    ModalScript answerer;
    answerer.answerOthers(QMessageBox::Ok);
    QVERIFY(window->action_loadWebData());
    QCOMPARE(answerer.boxes().size(), 1);
    QVERIFY(note->isVisible());
    QCOMPARE(note->text(), QStringLiteral("The catalogue could not be loaded: this is its last good copy, from %1.")
                               .arg(QLocale().toString(made, QLocale::ShortFormat)));
    QCOMPARE(columnTexts(table(*window), 0), QStringList{"Orrin Mixer"});

    // Back on the server, unchanged: the copy is current again.
    QVERIFY(m_f->writeCatalogue(CATALOGUE_A));
    QVERIFY(window->action_loadWebData());
    // Still the single box of the failed load, so the load that succeeded raised none.
    QCOMPARE(answerer.boxes().size(), 1);
    QVERIFY(note->isHidden());
    QCOMPARE(columnTexts(table(*window), 0), QStringList{"Orrin Mixer"});
}

void tst_MainWindow::reloadAskedDuringALoadJoinsIt()
{
    // The catalogue trickles in for about a second, so the second request lands inside the first.
    ConfigValues values = m_f->configValues();
    // The rate is the file's own size, 95 bytes, and that is what makes the transfer last about a
    // second. A longer catalogue would keep this duration, since the rate grows with it. The
    // request is counted under this throttled path and not under CSV.
    values.csvPath = TestServer::throttle(CSV, CATALOGUE_A.size());
    auto window = makeWindow(values);
    QVERIFY(window);
    window->show();

    ModalScript answerer;
    answerer.answerOthers(QMessageBox::Ok);
    bool nestedResult = true;
    bool nested = false;
    // The timer can fire because action_loadWebData() processes events while it waits.
    // nestedResult starts as true so that the check for false cannot pass by default, and nested
    // proves that the inner call took place.
    QTimer::singleShot(50, window.get(), [&] {
        nested = true;
        nestedResult = window->action_loadWebData();
    });
    QVERIFY(window->action_loadWebData());
    QVERIFY(nested);
    // False here means joined, not failed, which is why no error box may appear. The running load
    // does the repeated fetch, and its own call returns true.
    QVERIFY(!nestedResult);
    QVERIFY2(answerer.boxes().isEmpty(), qPrintable(answerer.boxes().value(0).text));
    // The joined request was fetched after the first, and the table built once from it.
    QCOMPARE(m_f->server().requestCount(values.csvPath), 2);
    QCOMPARE(columnTexts(table(*window), 0), QStringList({"Orrin Mixer"}));
}

void tst_MainWindow::acceptedPreferencesReloadEverything()
{
    ConfigValues values = m_f->configValues();
    auto window = makeWindow(values);
    QVERIFY(window);
    window->show();
    QVERIFY(window->action_loadWebData());
    window->action_loadSysData();
    waitForScanEnd(*window);
    QCOMPARE(columnTexts(table(*window), 0), QStringList({"Orrin Mixer"}));

    // A new base colour in the store: an accepted dialog writes it back and the window re-reads it.
    QVERIFY(window->config().setParameter("color", "base", "#123456"));
    ModalScript answerer;
    answerer.answerOthers(QMessageBox::Ok);
    answerer.then(ModalScript::ofType<PreferenceDialog>(), [this](QWidget *dialog) {
        dialog->findChild<QLineEdit *>("lineEdit_baseURL")->setText(m_serverB->url());
        dialog->findChild<QDialogButtonBox *>("buttonBox")->button(QDialogButtonBox::Ok)->click();
    });
    // Returns once the dialog has closed and the new catalogue is loaded, so the table can be
    // checked without waiting, while the scan is still under way. finished() then proves that the
    // dialog did open and was answered; otherwise the test could pass this point without one.
    window->findChild<QAction *>("actionPreferences")->trigger();
    QVERIFY(answerer.finished());
    QVERIFY(answerer.boxes().isEmpty());

    // Catalogue B, fetched from the server the dialog named, and a scan started at once.
    QCOMPARE(m_serverB->requestCount(CSV), 1);
    QCOMPARE(columnTexts(table(*window), 0), QStringList({"Tallow Notes", "Brisk Mail"}));
    QVERIFY(!loadButton(*window)->isEnabled());
    waitForScanEnd(*window);
    // Row 0, Tallow Notes, has no installed bundle and so takes the base colour. It shows the
    // value put into the store above only if the window has read its colours again.
    for (int c = 0; c < 3; ++c)
        QCOMPARE(rowColour(table(*window), 0, c), QColor("#123456"));
    QCOMPARE(m_f->server().requestCount(CSV), 1);
}

void tst_MainWindow::cancelledPreferencesChangeNothing()
{
    ConfigValues values = m_f->configValues();
    auto window = makeWindow(values);
    QVERIFY(window);
    window->show();
    QVERIFY(window->action_loadWebData());
    window->action_loadSysData();
    waitForScanEnd(*window);
    // 2.4.1 installed against 2.5.0 offered gives the "down" colour. That is the key changed in
    // the store below, because a new base colour would not show on this row.
    const QColor downColour = rowColour(table(*window), 0, 0);
    QCOMPARE(downColour, QColor("#ffdada"));

    QVERIFY(window->config().setParameter("color", "down", "#123456"));
    ModalScript answerer;
    answerer.answerOthers(QMessageBox::Ok);
    answerer.then(ModalScript::ofType<PreferenceDialog>(), [this](QWidget *dialog) {
        dialog->findChild<QLineEdit *>("lineEdit_baseURL")->setText(m_serverB->url());
        dialog->findChild<QDialogButtonBox *>("buttonBox")->button(QDialogButtonBox::Cancel)->click();
    });
    window->findChild<QAction *>("actionPreferences")->trigger();
    QVERIFY(answerer.finished());

    // Checked without waiting on purpose: a scan started after the dialog would have disabled the
    // button before trigger() returned, and waiting for its end would hide that.
    QVERIFY(loadButton(*window)->isEnabled());
    QVERIFY(!waitDialog(*window)->isVisible());
    QCOMPARE(m_f->server().requestCount(CSV), 1);
    QCOMPARE(m_serverB->requestCount(CSV), 0);
    QCOMPARE(columnTexts(table(*window), 0), QStringList({"Orrin Mixer"}));

    // The colours were not re-read: the next scan paints with the old table.
    window->action_loadSysData();
    waitForScanEnd(*window);
    QCOMPARE(rowColour(table(*window), 0, 0), downColour);
}

// The whole list of opened addresses is compared, so the action has to ask for the log exactly
// once, as a local file address. trigger() works on a window that is not shown.
void tst_MainWindow::openLogFile()
{
    ConfigValues values = m_f->configValues();
    auto window = makeWindow(values);
    QVERIFY(window);
    window->findChild<QAction *>("actionOpenLog")->trigger();
    QCOMPARE(m_f->openedUrls(), QList<QUrl>({QUrl::fromLocalFile(m_f->home().logPath())}));
}

void tst_MainWindow::openAbout()
{
    ConfigValues values = m_f->configValues();
    auto window = makeWindow(values);
    QVERIFY(window);
    window->show();
    QWidget *shownParent = nullptr;
    ModalScript answerer;
    answerer.answerOthers(QMessageBox::Ok);
    // The parent is read inside the callback, because the dialog is gone by the time trigger()
    // returns. close() ends the modal dialog and lets trigger() come back.
    answerer.then(ModalScript::ofType<aboutDialog>(), [&](QWidget *dialog) {
        shownParent = dialog->parentWidget();
        dialog->close();
    });
    window->findChild<QAction *>("actionAbout")->trigger();
    QVERIFY(answerer.finished());
    QCOMPARE(shownParent, window.get());
    // Built for one showing and destroyed after it.
    QCOMPARE(window->findChildren<QDialog *>().size(), 0);
}

// Supplies main() with an application object and runs the slots of the class. The include after it
// is needed because the class with Q_OBJECT is declared in this source file and not in a header.
QTEST_MAIN(tst_MainWindow)
#include "tst_mainwindow.moc"
