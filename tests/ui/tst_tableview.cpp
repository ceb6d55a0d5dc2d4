/*
 * Drives a real MainWindow by mouse, keyboard and menu actions and compares the rows on screen
 * with lists worked out by hand from one small catalogue and one set of installed bundles. init()
 * prepares settings and catalogue but opens no window, so a test can still rewrite either before
 * startWindow() shows the window and loads the catalogue. scan() then adds the installed versions,
 * which the orders by state and by installed version need. A row number holds only for the sort
 * and filter it was read under, so tests look rows up again after changing them.
 */
#include "WindowFixture.h"

#include "MainWindow.h"
#include "SoftwareTableDelegate.h"
#include "SoftwareTableModel.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QtTest>

#include <memory>

namespace {

// Names and versions that sort apart as text and as versions: "1.10" is above "1.9".
const QByteArray CATALOGUE = "Name,Version,Release date,Filename,Ignored\n"
                             "Zeta Tool,1.9,2025-01-01,Zeta.dmg,0\n"
                             "alpha Suite,1.10,2025-01-02,Alpha.dmg,0\n"
                             "Café Pro,2.0,2025-01-03,Cafe.dmg,0\n"
                             "Beta App,1.9.1,2025-01-04,Beta.dmg,0\n"
                             "Écrin,10.0,2025-01-05,Ecrin.dmg,0\n";

// Set against the catalogue, these give each state: alpha Suite (1.9 to 1.10) and Écrin (9.5 to
// 10.0) have an update, Zeta Tool (1.10 over 1.9) is newer, Café Pro (2.0) is equal, and Beta App
// is left out, so not installed. The counts and state orders below rest on this mix.
const QByteArray BUNDLES = R"json([
    {"path": "Zeta Tool.app", "short": "1.10"},
    {"path": "alpha Suite.app", "short": "1.9"},
    {"path": "Café Pro.app", "short": "2.0"},
    {"path": "Écrin.app", "short": "9.5"}
])json";

// Must follow the rows of CATALOGUE one for one: it is the order expected while no sort is set.
const QStringList CATALOGUE_ORDER = {"Zeta Tool", "alpha Suite", "Café Pro", "Beta App", "Écrin"};

QStringList reversed(QStringList list)
{
    std::reverse(list.begin(), list.end());
    return list;
}

} // namespace

class tst_TableView : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this before each test function and again for each data row, so no run sees the
    // sort, filter or settings of the one before.
    void init();
    void cleanup();

    void headerSortsAndReverses_data();
    void headerSortsAndReverses();
    void viewMenuOrders();
    void filterIgnoresCaseAndAccents_data();
    void filterIgnoresCaseAndAccents();
    void filterFieldKeys();
    void showChoiceIsRememberedAcrossARestart();
    void countsLine();
    void keyboardStartsAndCancels();
    void darkRowColourGetsWhiteText();
    void downloadFollowsItsEntryThroughSortAndFilter();

private:
    void startWindow();
    void scan();
    // Gives the shown rows in screen order, so one comparison checks both the sort and the filter.
    QStringList names() const { return m_f->columnTexts(0); }
    // Searches again on each call, so after a restart it finds the widgets of the new window; a
    // pointer fetched earlier belongs to the old one.
    template <typename T>
    T *child(const char *name) const
    {
        return m_f->window().findChild<T *>(QLatin1String(name));
    }
    void clickHeader(int column);
    // The settings of init() with these changed.
    void writeConfig(const std::function<void(ConfigValues &)> &change);

    std::unique_ptr<WindowFixture> m_f;
};

void tst_TableView::init()
{
    m_f = std::make_unique<WindowFixture>();
    QVERIFY2(m_f->prepare(BUNDLES), qPrintable(m_f->errorString()));
    QVERIFY(m_f->writeCatalogue(CATALOGUE));
}

void tst_TableView::cleanup()
{
    m_f.reset();
}

// The window has to be exposed before a test sends clicks, waits for focus or grabs its picture.
// The catalogue is loaded when this returns, so names() can be read at once; installed versions
// stay unknown until scan().
void tst_TableView::startWindow()
{
    m_f->makeWindow().show();
    QVERIFY(QTest::qWaitForWindowExposed(&m_f->window()));
    QVERIFY(m_f->window().action_loadWebData());
}

void tst_TableView::scan()
{
    m_f->window().action_loadSysData();
    QVERIFY(m_f->waitForScan());
}

void tst_TableView::writeConfig(const std::function<void(ConfigValues &)> &change)
{
    ConfigValues values = m_f->configValues();
    change(values);
    QVERIFY(m_f->writeConfig(values));
}

void tst_TableView::clickHeader(int column)
{
    QHeaderView *header = m_f->table()->horizontalHeader();
    // The click goes to the header's viewport, so the point is in its coordinates, scrolling
    // included. The middle keeps clear of the section edges, where a press would start a resize: a
    // section at 200 that is 80 wide is clicked at x = 240.
    const QPoint middle(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                        header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, middle);
}

void tst_TableView::headerSortsAndReverses_data()
{
    // Column 0 holds the name, 1 the installed version, 2 the catalogue version. The five values
    // in each column differ, so descending is exactly ascending turned round. Compared as text,
    // "1.10" would come before "1.9" and "10.0" before "2.0".
    QTest::addColumn<int>("column");
    QTest::addColumn<QStringList>("ascending");

    // Names with case and accents aside: they do not split the alphabet.
    QTest::newRow("name") << 0
                          << QStringList{"alpha Suite", "Beta App", "Café Pro", "Écrin", "Zeta Tool"};
    // "" (not installed) < 1.9 < 1.10 < 2.0 < 9.5
    QTest::newRow("installed version")
        << 1 << QStringList{"Beta App", "alpha Suite", "Zeta Tool", "Café Pro", "Écrin"};
    // 1.9 < 1.9.1 < 1.10 < 2.0 < 10.0
    QTest::newRow("catalogue version")
        << 2 << QStringList{"Zeta Tool", "Beta App", "alpha Suite", "Café Pro", "Écrin"};
}

void tst_TableView::headerSortsAndReverses()
{
    QFETCH(int, column);
    QFETCH(QStringList, ascending);

    startWindow();
    scan();
    QCOMPARE(names(), CATALOGUE_ORDER);
    QHeaderView *header = m_f->table()->horizontalHeader();

    clickHeader(column);
    QCOMPARE(names(), ascending);
    QVERIFY(header->isSortIndicatorShown());
    QCOMPARE(header->sortIndicatorSection(), column);
    QCOMPARE(header->sortIndicatorOrder(), Qt::AscendingOrder);
    clickHeader(column);
    QCOMPARE(names(), reversed(ascending));
    QCOMPARE(header->sortIndicatorOrder(), Qt::DescendingOrder);
    // A third click goes back to ascending, not to the catalogue order.
    clickHeader(column);
    QCOMPARE(names(), ascending);
    // A header click marks no row as current.
    QVERIFY(!m_f->table()->currentIndex().isValid());
    // Rows hidden by the filter come back in their places.
    child<QLineEdit>("filterEdit")->setText(QStringLiteral("e"));
    child<QLineEdit>("filterEdit")->clear();
    QCOMPARE(names(), ascending);
    auto *show = child<QComboBox>("showBox");
    // Index 2 leaves the two rows with an update and index 0 shows all five, so three rows go and
    // have to return to their sorted places.
    show->setCurrentIndex(2);
    show->setCurrentIndex(0);
    QCOMPARE(names(), ascending);

    // The rows keep their cells in any order.
    const int cafe = m_f->rowOf(QStringLiteral("Café Pro"));
    // Café Pro stands at row 2 by name but at row 3 by either version, hence the lookup with
    // rowOf().
    QCOMPARE(m_f->text(cafe, 1), QStringLiteral("2.0"));
    QCOMPARE(m_f->text(cafe, 2), QStringLiteral("2.0"));
    QCOMPARE(m_f->data(cafe, 2, Qt::ToolTipRole).toString(),
             QStringLiteral("Filename: Cafe.dmg\nRelease Date: 2025-01-03"));

    // A rescan keeps the order the user chose.
    scan();
    QCOMPARE(names(), ascending);
}

void tst_TableView::viewMenuOrders()
{
    startWindow();
    scan();
    // Two clicks leave the versions descending, with Écrin (10.0) above alpha Suite (1.10). The
    // state order below has alpha Suite first, as in the catalogue, so it cannot be a mere
    // regrouping of the rows on screen.
    clickHeader(2);
    clickHeader(2);
    child<QAction>("actionSortByState")->trigger();
    // Updates first, then newer, up to date, not installed; catalogue order within a state.
    QCOMPARE(names(), QStringList({"alpha Suite", "Écrin", "Zeta Tool", "Café Pro", "Beta App"}));
    QVERIFY(!m_f->table()->horizontalHeader()->isSortIndicatorShown());

    clickHeader(0);
    // Makes sure the name sort really moved the rows; otherwise the menu action could do nothing
    // and still pass.
    QVERIFY(names() != CATALOGUE_ORDER);
    child<QAction>("actionCatalogueOrder")->trigger();
    QCOMPARE(names(), CATALOGUE_ORDER);
    QVERIFY(!m_f->table()->horizontalHeader()->isSortIndicatorShown());
}

void tst_TableView::filterIgnoresCaseAndAccents_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("shown");

    QTest::newRow("plain letters find an accented name") << "cafe" << QStringList{"Café Pro"};
    QTest::newRow("capitals with an accent") << "ÉCR" << QStringList{"Écrin"};
    // Accents are dropped from the typed text as well as from the names, so "zéta" is compared as
    // "zeta".
    QTest::newRow("accent typed, none in the name") << "zéta" << QStringList{"Zeta Tool"};
    QTest::newRow("inside a name") << "SUIT" << QStringList{"alpha Suite"};
    QTest::newRow("several") << "a" << QStringList{"Zeta Tool", "alpha Suite", "Café Pro", "Beta App"};
    QTest::newRow("none") << "qq" << QStringList();
}

void tst_TableView::filterIgnoresCaseAndAccents()
{
    QFETCH(QString, typed);
    QFETCH(QStringList, shown);

    startWindow();
    auto *filter = child<QLineEdit>("filterEdit");
    QCOMPARE(filter->placeholderText(), QStringLiteral("Filter"));
    // As typed; the test's key events carry only ASCII.
    filter->insert(typed);
    // Read without waiting, so the filter has to act within the text change itself and not after a
    // delay.
    QCOMPARE(names(), shown);
    // The count line still counts the whole catalogue.
    QVERIFY(child<QLabel>("countsLabel")->text().startsWith(QStringLiteral("5 applications")));
}

void tst_TableView::filterFieldKeys()
{
    startWindow();
    auto *filter = child<QLineEdit>("filterEdit");
    // The table gets the focus first, so that the shortcut has something to move.
    m_f->table()->setFocus();
    QTRY_VERIFY(m_f->table()->hasFocus());

    // Ctrl+F (Command+F on the Mac) takes the keyboard to the filter.
    QTest::keySequence(&m_f->window(), QKeySequence::Find);
    QTRY_VERIFY(filter->hasFocus());
    QTest::keyClicks(filter, QStringLiteral("zeta"));
    QCOMPARE(names(), QStringList{"Zeta Tool"});
    QTest::keyClick(filter, Qt::Key_Escape);
    QCOMPARE(filter->text(), QString());
    QCOMPARE(names(), CATALOGUE_ORDER);
}

void tst_TableView::showChoiceIsRememberedAcrossARestart()
{
    // A settings file written before the choice existed shows everything.
    startWindow();
    scan();
    auto *show = child<QComboBox>("showBox");
    QCOMPARE(show->currentText(), QStringLiteral("All"));
    QCOMPARE(names(), CATALOGUE_ORDER);

    show->setCurrentIndex(show->findText(QStringLiteral("Updates available")));
    QCOMPARE(names(), QStringList({"alpha Suite", "Écrin"}));
    show->setCurrentIndex(show->findText(QStringLiteral("Installed")));
    QCOMPARE(names(), QStringList({"Zeta Tool", "alpha Suite", "Café Pro", "Écrin"}));

    m_f->closeWindow();
    QFile file(m_f->home().configPath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().contains("<show>installed</show>"));
    file.close();

    // The fixture is still the same and init() does not run in between, so the second window finds
    // the settings the first one left.
    startWindow();
    scan();
    QCOMPARE(child<QComboBox>("showBox")->currentText(), QStringLiteral("Installed"));
    QCOMPARE(names(), QStringList({"Zeta Tool", "alpha Suite", "Café Pro", "Écrin"}));
    // The other settings are as they were.
    QCOMPARE(m_f->window().config().getParameter(QStringLiteral("webconfig"), QStringLiteral("baseURL")),
             m_f->configValues().baseURL);
}

void tst_TableView::countsLine()
{
    startWindow();
    auto *counts = child<QLabel>("countsLabel");
    // Until a scan says what is installed, only the entries are counted.
    QCOMPARE(counts->text(), QStringLiteral("5 applications"));
    scan();
    QCOMPARE(counts->text(), QStringLiteral("5 applications \u00b7 2 updates \u00b7 1 up to date "
                                            "\u00b7 1 newer \u00b7 1 not installed"));
    child<QComboBox>("showBox")->setCurrentIndex(2);
    QCOMPARE(m_f->rowCount(), 2);
    QCOMPARE(counts->text(), QStringLiteral("5 applications \u00b7 2 updates \u00b7 1 up to date "
                                            "\u00b7 1 newer \u00b7 1 not installed"));

    // Only the catalogue is loaded again: the installed 2.0 from the earlier scan still counts, so
    // Café Pro is up to date. The box still shows only updates, yet the entry is counted. States
    // without an entry stay in the line as 0.
    QVERIFY(m_f->writeCatalogue({QStringLiteral("Café Pro,2.0,2025-01-03,Cafe.dmg,0")}));
    QVERIFY(m_f->window().action_loadWebData());
    QCOMPARE(counts->text(), QStringLiteral("1 application \u00b7 0 updates \u00b7 1 up to date "
                                            "\u00b7 0 newer \u00b7 0 not installed"));
}

void tst_TableView::keyboardStartsAndCancels()
{
    // Every installer stalls: a download runs until it is cancelled.
    writeConfig([](ConfigValues &values) { values.softPath = QStringLiteral("_/"); });
    // Both entries name the same file, so the request count tells how many downloads began and
    // isDownloading() tells on which row.
    QVERIFY(m_f->writeCatalogue(
        {QStringLiteral("Zeta Tool,1.9,2025-01-01,stall,0"), QStringLiteral("Café Pro,2.0,2025-01-03,stall,0")}));
    startWindow();
    QTableView *table = m_f->table();
    // No row is current before the user picks one.
    table->setFocus();
    QTRY_VERIFY(table->hasFocus());
    QTest::keyClick(table, Qt::Key_Space);
    QVERIFY(!m_f->isDownloading(0));

    // The click makes row 1 current, which gives the keys below a row to act on.
    m_f->clickName(1);
    QCOMPARE(table->currentIndex().row(), 1);
    QTest::keyClick(table, Qt::Key_Space);
    QVERIFY(m_f->isDownloading(1));
    QVERIFY(!m_f->isDownloading(0));
    QCOMPARE(m_f->text(1, 2), QStringLiteral("0%"));
    QCOMPARE(m_f->data(1, 2, Qt::AccessibleTextRole).toString(),
             QStringLiteral("Downloading: 0%, button: Cancel download"));
    // Waits until the request has reached the server; cancelled sooner, it might not be counted
    // and the total of 2 below would be off.
    QTRY_COMPARE(m_f->server().requestCount(QStringLiteral("_/stall")), 1);

    QTest::keyClick(table, Qt::Key_Escape);
    QVERIFY(!m_f->isDownloading(1));
    QCOMPARE(m_f->text(1, 2), QStringLiteral("2.0"));

    QTest::keyClick(table, Qt::Key_Return);
    QVERIFY(m_f->isDownloading(1));
    QTRY_COMPARE(m_f->server().requestCount(QStringLiteral("_/stall")), 2);
    // The same key again cancels.
    QTest::keyClick(table, Qt::Key_Return);
    QVERIFY(!m_f->isDownloading(1));
    QCOMPARE(m_f->data(1, 2, Qt::AccessibleTextRole).toString(),
             QStringLiteral("Latest version: 2.0, button: Download & install stall"));
    // Escape on an idle row is left to the window.
    QTest::keyClick(table, Qt::Key_Escape);
    // Return toggles a download, but Escape on an idle row starts nothing, so the request count
    // stays at 2.
    QVERIFY(!m_f->isDownloading(1));
    QCOMPARE(m_f->server().requestCount(QStringLiteral("_/stall")), 2);
}

void tst_TableView::darkRowColourGetsWhiteText()
{
    // This colours the rows whose installed version is behind: alpha Suite has 1.9 against 1.10,
    // while Café Pro is equal and keeps its light colour.
    writeConfig([](ConfigValues &values) { values.down = QStringLiteral("#5a0000"); });
    startWindow();
    scan();
    const int alpha = m_f->rowOf(QStringLiteral("alpha Suite"));
    const int cafe = m_f->rowOf(QStringLiteral("Café Pro"));
    for (int column = 0; column < 3; ++column) {
        QCOMPARE(m_f->background(alpha, column).color(), QColor("#5a0000"));
        QCOMPARE(m_f->data(alpha, column, Qt::ForegroundRole).value<QBrush>().color(),
                 QColor(Qt::white));
        QCOMPARE(m_f->data(cafe, column, Qt::ForegroundRole).value<QBrush>().color(),
                 QColor(Qt::black));
    }

    // The painted text is white too, in the name and in the catalogue version; never on a light row.
    QTableView *table = m_f->table();
    const QImage picture = table->viewport()->grab().toImage();
    // One pixel of pure white is enough, since the edges of letters are usually blended with the
    // background. bottom() and right() of a QRect are its last pixels, so <= covers the rectangle
    // exactly.
    const auto hasWhite = [&](const QRect &rect) {
        for (int y = rect.top(); y <= rect.bottom(); ++y) {
            for (int x = rect.left(); x <= rect.right(); ++x) {
                if (picture.pixelColor(x, y) == QColor(Qt::white))
                    return true;
            }
        }
        return false;
    };
    QVERIFY(hasWhite(m_f->cellRect(alpha, 0)));
    // Limited to the label, so that white elsewhere in the cell cannot pass for text.
    QVERIFY(hasWhite(SoftwareTableDelegate::labelRect(m_f->cellRect(alpha, 2))));
    // Holds only while the light row's own background is not pure white.
    QVERIFY(!hasWhite(m_f->cellRect(cafe, 0)));
}

void tst_TableView::downloadFollowsItsEntryThroughSortAndFilter()
{
    // A file of 400000 bytes sent slowly, so that the download is still running while the rows are
    // sorted. The first two characters of its path are cut off because softPath puts "_/" in front
    // of the file name again.
    const QString slow = TestServer::throttle(TestServer::bytes(400000), 100000).mid(2);
    writeConfig([](ConfigValues &values) { values.softPath = QStringLiteral("_/"); });
    // The other three entries all point to stall, so a single request there would show that the
    // wrong entry was downloaded.
    QVERIFY(m_f->writeCatalogue({QStringLiteral("Zeta Tool,1.9,2025-01-01,stall,0"),
                                 "alpha Suite,1.10,2025-01-02," + slow + ",0",
                                 QStringLiteral("Café Pro,2.0,2025-01-03,stall,0"),
                                 QStringLiteral("Écrin,10.0,2025-01-05,stall,0")}));
    startWindow();
    scan();

    // Filtered to the entries with an "a", sorted by catalogue version downwards.
    QTest::keyClicks(child<QLineEdit>("filterEdit"), QStringLiteral("a"));
    clickHeader(2);
    clickHeader(2);
    QCOMPARE(names(), QStringList({"Café Pro", "alpha Suite", "Zeta Tool"}));
    m_f->clickButton(1);
    QTRY_VERIFY(m_f->isDownloading(1));
    QCOMPARE(m_f->text(1, 0), QStringLiteral("alpha Suite"));
    QCOMPARE(m_f->server().requestCount(QStringLiteral("_/stall")), 0);

    // The order changes while it runs: the bar and the cancel button move with the entry.
    clickHeader(0);
    // Sorting by name moves alpha Suite from row 1 to row 0 in mid-download; a state kept by row
    // number would now sit on Café Pro.
    QCOMPARE(names(), QStringList({"alpha Suite", "Café Pro", "Zeta Tool"}));
    QTRY_COMPARE(m_f->background(0, 0).style(), Qt::LinearGradientPattern);
    QVERIFY(m_f->isDownloading(0));
    for (int row = 1; row < 3; ++row) {
        QVERIFY(!m_f->isDownloading(row));
        QCOMPARE(m_f->background(row, 0).style(), Qt::SolidPattern);
    }
    // The painted bar is on the entry's row and nowhere else.
    const QColor progress(127, 214, 127);
    QTableView *table = m_f->table();
    // Each try grabs a new picture, as painting can lag behind the data. The point lies one pixel
    // inside the top left corner, where the bar begins.
    QTRY_VERIFY(table->viewport()->grab().toImage().pixelColor(
                    m_f->cellRect(0, 0).topLeft() + QPoint(1, 1)) == progress);
    const QImage picture = table->viewport()->grab().toImage();
    for (int row = 1; row < 3; ++row)
        QVERIFY(picture.pixelColor(m_f->cellRect(row, 0).topLeft() + QPoint(1, 1))
                != progress);

    // Hidden by the filter, it still ends and saves the entry's file.
    child<QLineEdit>("filterEdit")->setText(QStringLiteral("zeta"));
    QCOMPARE(names(), QStringList{"Zeta Tool"});
    const QString saved = m_f->downloadsPath() + QLatin1Char('/') + slow;
    // The slowed transfer may outlast the default wait of five seconds, so it gets 20. The list
    // holds one address: the file is opened once, and nothing else is.
    QTRY_COMPARE_WITH_TIMEOUT(m_f->openedUrls(), QList<QUrl>{QUrl::fromLocalFile(saved)}, 20000);
    QCOMPARE(QFileInfo(saved).size(), 400000);
    child<QLineEdit>("filterEdit")->clear();
    const int alpha = m_f->rowOf(QStringLiteral("alpha Suite"));
    QTRY_VERIFY(!m_f->isDownloading(alpha));
    QCOMPARE(m_f->background(alpha, 0).style(), Qt::SolidPattern);
    QCOMPARE(m_f->server().requestCount(QStringLiteral("_/stall")), 0);
}

// Makes the QApplication that widgets need. The moc file is included after the class because a
// Q_OBJECT class defined in a source file needs its generated code there too.
QTEST_MAIN(tst_TableView)
#include "tst_tableview.moc"
