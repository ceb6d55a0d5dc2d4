#include "Debug.h"
#include "MainWindow.h"
#include "TestServer.h"
#include "WindowHarness.h"

#include <QAction>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

using namespace WindowHarness;

namespace {

const QByteArray CATALOGUE_A = "Name,Version,Release date,Filename,Ignored\n"
                               "Orrin Mixer,2.5.0,2025-03-01,OrrinMixer-2.5.0.zip,0\n";
const QByteArray CATALOGUE_B = "Name,Version,Release date,Filename,Ignored\n"
                               "Tallow Notes,1.2,2024-11-20,TallowNotes.pkg,0\n"
                               "Brisk Mail,3.0,2025-01-05,BriskMail.dmg,0\n";
const QByteArray BUNDLES = R"json([{"path": "Orrin Mixer.app", "short": "2.4.1"}])json";
const QString CSV = QStringLiteral("config/01_MacOS.csv");

QStringList columnTexts(const QTableWidget *table, int column)
{
    QStringList texts;
    for (int row = 0; row < table->rowCount(); ++row)
        texts << (table->item(row, column) ? table->item(row, column)->text() : QString());
    return texts;
}

} // namespace

class tst_MainWindow : public QObject
{
    Q_OBJECT

public slots:
    void recordOpenedUrl(const QUrl &url) { m_openedUrls << url; }

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void structure();
    void settingsLines_data();
    void settingsLines();
    void shortcutsReloadAndScan();
    void unreachableServerAtStartUp();
    void catalogueWithoutAValidSignatureShowsNothing();
    void reloadAskedDuringALoadJoinsIt();
    void acceptedPreferencesReloadEverything();
    void cancelledPreferencesChangeNothing();
    void openLogFile();
    void openAbout();

private:
    // A window on server A's catalogue, with the fixture's bundles installed.
    std::unique_ptr<MainWindow> makeWindow(const ConfigValues &values);
    QTableWidget *table(MainWindow &window) const { return window.findChild<QTableWidget *>("tableWidget"); }
    QPushButton *loadButton(MainWindow &window) const { return window.findChild<QPushButton *>("LoadButton"); }
    QWidget *waitDialog(MainWindow &window) const;
    void waitForScanEnd(MainWindow &window);

    // The log is the process's, as in the program: opened once, in a home of its own.
    std::unique_ptr<TestHome> m_logHome;
    std::unique_ptr<TestHome> m_home;
    std::unique_ptr<PathPrepend> m_path;
    QTemporaryDir m_work;
    std::unique_ptr<TestServer> m_serverA;
    std::unique_ptr<TestServer> m_serverB;
    QList<QUrl> m_openedUrls;
};

void tst_MainWindow::initTestCase()
{
    m_logHome = std::make_unique<TestHome>();
    Debug::init();
    QCOMPARE(Debug::logFilePath(), m_logHome->logPath());
}

void tst_MainWindow::cleanupTestCase()
{
    m_logHome.reset();
}

void tst_MainWindow::init()
{
    m_home = std::make_unique<TestHome>();
    m_path = std::make_unique<PathPrepend>(QStringLiteral(VELQUORIN_PLATFORM_DIR));
    QVERIFY(m_work.isValid());
    QString error;
    const QString fixture = m_work.path() + QStringLiteral("/fixture");
    QDir(fixture).removeRecursively();
    QVERIFY2(makeFixture(fixture, BUNDLES, &error), qPrintable(error));
    qputenv("VELQUORIN_FIXTURE_ROOT", QFile::encodeName(fixture));

    QVERIFY(writeFile(m_work.path() + QStringLiteral("/a/") + CSV, CATALOGUE_A));
    QVERIFY(writeFile(m_work.path() + QStringLiteral("/b/") + CSV, CATALOGUE_B));
    m_serverA = std::make_unique<TestServer>(m_work.path() + QStringLiteral("/a"));
    QVERIFY2(m_serverA->start(), qPrintable(m_serverA->errorString()));
    m_serverB = std::make_unique<TestServer>(m_work.path() + QStringLiteral("/b"));
    QVERIFY2(m_serverB->start(), qPrintable(m_serverB->errorString()));
}

void tst_MainWindow::cleanup()
{
    m_serverA.reset();
    m_serverB.reset();
    m_path.reset();
    m_home.reset();
}

std::unique_ptr<MainWindow> tst_MainWindow::makeWindow(const ConfigValues &values)
{
    if (!writeConfig(*m_home, values))
        return nullptr;
    return std::make_unique<MainWindow>();
}

QWidget *tst_MainWindow::waitDialog(MainWindow &window) const
{
    const QList<QDialog *> dialogs = window.findChildren<QDialog *>();
    for (QDialog *dialog : dialogs) {
        if (dialog->inherits("WaitDialog"))
            return dialog;
    }
    return nullptr;
}

void tst_MainWindow::waitForScanEnd(MainWindow &window)
{
    QTRY_VERIFY_WITH_TIMEOUT(loadButton(window)->isEnabled(), 20000);
    QVERIFY(waitDialog(window));
    QVERIFY(!waitDialog(window)->isVisible());
}

void tst_MainWindow::structure()
{
    ConfigValues values;
    values.baseURL = m_serverA->url();
    auto window = makeWindow(values);
    QVERIFY(window);

    QCOMPARE(window->objectName(), QStringLiteral("MainWindow"));
    QCOMPARE(window->windowTitle(), QStringLiteral("Velquorin v26.3.0"));
    QCOMPARE(window->minimumWidth(), 630);
    QCOMPARE(window->maximumWidth(), 630);
    QCOMPARE(window->height(), 563);
    QCOMPARE(window->sizePolicy().horizontalPolicy(), QSizePolicy::Preferred);
    QCOMPARE(window->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);

    // Menus in their order, each with its actions, texts and shortcuts.
    QStringList menus;
    for (QAction *action : window->menuBar()->actions())
        menus << action->text();
    QCOMPARE(menus, QStringList({"Edit", "Tools", "Help"}));
    const struct
    {
        const char *menu;
        QStringList actions;
    } expectedMenus[] = {{"menuEdit", {"actionReloadWebData", "actionReloadSystemData"}},
                         {"menuTools", {"actionOpenLog"}},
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

    // The table.
    QTableWidget *tableWidget = table(*window);
    QVERIFY(tableWidget);
    QCOMPARE(groupGrid->itemAtPosition(0, 0)->widget(), tableWidget);
    QCOMPARE(tableWidget->columnCount(), 3);
    QCOMPARE(tableWidget->rowCount(), 0);
    const QStringList headers = {"Applications", "Version Locale", "Version Internet"};
    const int widths[] = {211, 174, 174};
    for (int c = 0; c < 3; ++c) {
        QCOMPARE(tableWidget->horizontalHeaderItem(c)->text(), headers.at(c));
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

    // The scan button, centred under the table.
    QPushButton *button = loadButton(*window);
    QVERIFY(button);
    QCOMPARE(button->text(), QStringLiteral("Actualiser les versions locales (⌘+S)"));
    QCOMPARE(button->minimumWidth(), 250);
    QCOMPARE(button->maximumWidth(), 250);
    QLayoutItem *buttonItem = groupGrid->itemAtPosition(1, 0);
    QCOMPARE(buttonItem->widget(), button);
    QCOMPARE(buttonItem->alignment(), Qt::AlignHCenter);

    auto *menubar = window->findChild<QMenuBar *>("menubar");
    QCOMPARE(menubar, window->menuBar());

    // Nothing loads before main asks for it.
    QCOMPARE(m_serverA->requestCount(CSV), 0);
    QVERIFY(!waitDialog(*window));
}

void tst_MainWindow::settingsLines_data()
{
    QTest::addColumn<QString>("downloadFolder");
    QTest::addColumn<QString>("folderLine");
    QTest::newRow("configured folder") << "~/Downloads" << "Config - Download folder: ~/Downloads";
    QTest::newRow("empty folder") << "" << "Config - Download folder: (default: ~/Downloads)";
}

void tst_MainWindow::settingsLines()
{
    QFETCH(QString, downloadFolder);
    QFETCH(QString, folderLine);
    ConfigValues values;
    values.baseURL = m_serverA->url();
    values.downloadFolder = downloadFolder;
    const qsizetype earlier = m_logHome->logLines().size();
    auto window = makeWindow(values);
    QVERIFY(window);

    QStringList lines;
    for (const QString &line : m_logHome->logLines().mid(earlier)) {
        const qsizetype start = line.indexOf(QStringLiteral("] Config - "));
        if (start >= 0) {
            QVERIFY2(line.contains(QStringLiteral(" [INFO] ")), qPrintable(line));
            lines << line.mid(start + 2);
        }
    }
    QCOMPARE(lines, QStringList({QStringLiteral("Config - Base URL: ") + m_serverA->url(),
                                 QStringLiteral("Config - CSV: config/01_MacOS.csv"), folderLine}));
}

void tst_MainWindow::shortcutsReloadAndScan()
{
    ConfigValues values;
    values.baseURL = m_serverA->url();
    auto window = makeWindow(values);
    QVERIFY(window);
    window->show();
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));

    QTest::keyClick(window.get(), Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(m_serverA->requestCount(CSV), 1);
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
    const int port = closedPort();
    QVERIFY(port > 0);
    ConfigValues values;
    values.baseURL = QStringLiteral("http://127.0.0.1:%1/").arg(port);
    auto window = makeWindow(values);
    QVERIFY(window);

    ModalAnswerer answerer;
    window->show();
    QVERIFY(!window->action_loadWebData());
    window->action_loadSysData();
    waitForScanEnd(*window);

    QCOMPARE(answerer.boxes().size(), 1);
    const ModalAnswerer::Box box = answerer.boxes().first();
    QCOMPARE(box.title, QStringLiteral("File Error"));
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(box.parent, window.get());
    const QString prefix = QStringLiteral("Ressources internet inaccessibles\n\n");
    QVERIFY2(box.text.startsWith(prefix), qPrintable(box.text));
    QVERIFY2(box.text.size() > prefix.size(), "the network error is missing");
    QVERIFY2(box.text.contains(QStringLiteral("refused"), Qt::CaseInsensitive), qPrintable(box.text));
    QCOMPARE(table(*window)->rowCount(), 0);
}

void tst_MainWindow::catalogueWithoutAValidSignatureShowsNothing()
{
    ConfigValues values;
    values.baseURL = m_serverA->url();
    // A minisign key line with its last characters lost: it cannot check anything.
    values.publicKey = QStringLiteral("RWR1Q/z+mttQwpYURDZjH+L+qCdo2tiqnBYl9y88oDvPeLStwOaz");
    auto window = makeWindow(values);
    QVERIFY(window);

    ModalAnswerer answerer;
    window->show();
    QVERIFY(!window->action_loadWebData());
    window->action_loadSysData();
    waitForScanEnd(*window);

    QCOMPARE(answerer.boxes().size(), 1);
    const ModalAnswerer::Box box = answerer.boxes().first();
    QCOMPARE(box.title, QStringLiteral("File Error"));
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(box.text, QStringLiteral("Ressources internet inaccessibles\n\nThe catalogue's signature could not be "
                                      "verified: the public key has 39 bytes, not 42"));
    QCOMPARE(table(*window)->rowCount(), 0);
    QCOMPARE(m_serverA->requestCount(CSV), 0);
}

void tst_MainWindow::reloadAskedDuringALoadJoinsIt()
{
    // The catalogue trickles in for about a second, so the second request lands inside the first.
    ConfigValues values;
    values.baseURL = m_serverA->url();
    values.csvPath = TestServer::throttle(CSV, CATALOGUE_A.size());
    auto window = makeWindow(values);
    QVERIFY(window);
    window->show();

    ModalAnswerer answerer;
    bool nestedResult = true;
    bool nested = false;
    QTimer::singleShot(50, window.get(), [&] {
        nested = true;
        nestedResult = window->action_loadWebData();
    });
    QVERIFY(window->action_loadWebData());
    QVERIFY(nested);
    QVERIFY(!nestedResult);
    QVERIFY2(answerer.boxes().isEmpty(), qPrintable(answerer.boxes().value(0).text));
    // The joined request was fetched after the first, and the table built once from it.
    QCOMPARE(m_serverA->requestCount(values.csvPath), 2);
    QCOMPARE(columnTexts(table(*window), 0), QStringList({"Orrin Mixer"}));
}

void tst_MainWindow::acceptedPreferencesReloadEverything()
{
    ConfigValues values;
    values.baseURL = m_serverA->url();
    auto window = makeWindow(values);
    QVERIFY(window);
    window->show();
    QVERIFY(window->action_loadWebData());
    window->action_loadSysData();
    waitForScanEnd(*window);
    QCOMPARE(columnTexts(table(*window), 0), QStringList({"Orrin Mixer"}));

    // A new base colour in the store: an accepted dialog writes it back and the window re-reads it.
    QVERIFY(window->config().setParameter("color", "base", "#123456"));
    ModalAnswerer answerer;
    answerer.setDialogHandler([this](QWidget *dialog) {
        auto *baseURL = dialog->findChild<QLineEdit *>("lineEdit_baseURL");
        auto *buttons = dialog->findChild<QDialogButtonBox *>("buttonBox");
        if (!baseURL || !buttons) {
            dialog->close();
            return;
        }
        baseURL->setText(m_serverB->url());
        buttons->button(QDialogButtonBox::Ok)->click();
    });
    window->findChild<QAction *>("actionPreferences")->trigger();
    QCOMPARE(answerer.dialogsHandled(), 1);
    QVERIFY(answerer.boxes().isEmpty());

    // Catalogue B, fetched from the server the dialog named, and a scan started at once.
    QCOMPARE(m_serverB->requestCount(CSV), 1);
    QCOMPARE(columnTexts(table(*window), 0), QStringList({"Tallow Notes", "Brisk Mail"}));
    QVERIFY(!loadButton(*window)->isEnabled());
    waitForScanEnd(*window);
    for (int c = 0; c < 3; ++c)
        QCOMPARE(table(*window)->item(0, c)->background().color(), QColor("#123456"));
    QCOMPARE(m_serverA->requestCount(CSV), 1);
}

void tst_MainWindow::cancelledPreferencesChangeNothing()
{
    ConfigValues values;
    values.baseURL = m_serverA->url();
    auto window = makeWindow(values);
    QVERIFY(window);
    window->show();
    QVERIFY(window->action_loadWebData());
    window->action_loadSysData();
    waitForScanEnd(*window);
    const QColor downColour = table(*window)->item(0, 0)->background().color();
    QCOMPARE(downColour, QColor("#ffdada"));

    QVERIFY(window->config().setParameter("color", "down", "#123456"));
    ModalAnswerer answerer;
    answerer.setDialogHandler([this](QWidget *dialog) {
        if (auto *baseURL = dialog->findChild<QLineEdit *>("lineEdit_baseURL"))
            baseURL->setText(m_serverB->url());
        if (auto *buttons = dialog->findChild<QDialogButtonBox *>("buttonBox"))
            buttons->button(QDialogButtonBox::Cancel)->click();
        else
            dialog->close();
    });
    window->findChild<QAction *>("actionPreferences")->trigger();
    QCOMPARE(answerer.dialogsHandled(), 1);

    QVERIFY(loadButton(*window)->isEnabled());
    QVERIFY(!waitDialog(*window)->isVisible());
    QCOMPARE(m_serverA->requestCount(CSV), 1);
    QCOMPARE(m_serverB->requestCount(CSV), 0);
    QCOMPARE(columnTexts(table(*window), 0), QStringList({"Orrin Mixer"}));

    // The colours were not re-read: the next scan paints with the old table.
    window->action_loadSysData();
    waitForScanEnd(*window);
    QCOMPARE(table(*window)->item(0, 0)->background().color(), downColour);
}

void tst_MainWindow::openLogFile()
{
    ConfigValues values;
    values.baseURL = m_serverA->url();
    auto window = makeWindow(values);
    QVERIFY(window);
    m_openedUrls.clear();
    QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "recordOpenedUrl");
    window->findChild<QAction *>("actionOpenLog")->trigger();
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    QCOMPARE(m_openedUrls, QList<QUrl>({QUrl::fromLocalFile(m_logHome->logPath())}));
}

void tst_MainWindow::openAbout()
{
    ConfigValues values;
    values.baseURL = m_serverA->url();
    auto window = makeWindow(values);
    QVERIFY(window);
    window->show();
    QString shownClass;
    QWidget *shownParent = nullptr;
    ModalAnswerer answerer;
    answerer.setDialogHandler([&](QWidget *dialog) {
        shownClass = QString::fromLatin1(dialog->metaObject()->className());
        shownParent = dialog->parentWidget();
        dialog->close();
    });
    window->findChild<QAction *>("actionAbout")->trigger();
    QCOMPARE(shownClass, QStringLiteral("aboutDialog"));
    QCOMPARE(shownParent, window.get());
    // Built for one showing and destroyed after it.
    QCOMPARE(window->findChildren<QDialog *>().size(), 0);
}

QTEST_MAIN(tst_MainWindow)
#include "tst_mainwindow.moc"
