/*
 * Tests what the software table shows for each kind of entry: texts, colours, tool tips, the
 * painted download button and running downloads. Each test gets a new fixture with its own home,
 * server and window. startWindow() shows the window and loads the catalogue, scan() then matches
 * its rows with the installed bundles, and the results are read from the model by row and column.
 * A test that needs another catalogue or configuration from the start writes it before
 * startWindow().
 */
#include "WindowFixture.h"

#include "MainWindow.h"
#include "SoftwareTableDelegate.h"
#include "SoftwareTableModel.h"

#include <QHeaderView>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QToolTip>
#include <QtTest>

#include <memory>

namespace {

const QString CSV = QStringLiteral("config/01_MacOS.csv");

// One row per colour state, a name listed twice, and a line the catalogue ignores.
const QByteArray CATALOGUE = "Name,Version,Release date,Filename,Ignored\n"
                             "Orrin Mixer,2.5.0,2025-03-01,OrrinMixer-2.5.0.zip,0\n"
                             "Tallow Notes,1.2,2024-11-20,TallowNotes.pkg,0\n"
                             "Brisk Mail,3.0,2025-01-05,BriskMail.dmg,0\n"
                             "Quill Draw,4.1,2025-02-02,QuillDraw.dmg,0\n"
                             "Old Tool,1.0,2019-05-02,OldTool.dmg,1\n"
                             "Orrin Mixer,2.5.0,2025-03-01,OrrinMixer-2.5.0.zip,0\n";

// The versions are chosen against CATALOGUE: 2.4.1 is below 2.5.0, 1.2 (118) equals 1.2 once the
// bracketed part is dropped, and 3.1 is above 3.0. Quill Draw has no bundle and stands for the
// missing case. Old Tool is installed although its catalogue line is ignored, so being installed
// must not bring it a row.
const QByteArray BUNDLES = R"json([
    {"path": "Orrin Mixer.app", "short": "2.4.1"},
    {"path": "Utilities/Tallow Notes.app", "short": "1.2 (118)"},
    {"path": "Brisk Mail.app", "short": "3.1", "plist": "binary"},
    {"path": "Old Tool.app", "short": "0.9"}
])json";

// Written out again instead of being taken from the delegate, so that rows() notices a change to
// the delegate's sheet. An intended change has to be made in both places, spaces included, because
// the two are compared as plain strings.
const QString CELL_STYLE = QStringLiteral(
    "QLabel { color: black; }QPushButton { color: black; background-color: #d0d0d0; border: 1px "
    "solid #a0a0a0; border-radius: 3px; }QPushButton:hover { background-color: #c0c0c0; "
    "}QPushButton:pressed { background-color: #b0b0b0; }QPushButton#cancelBtn { color: red; }");

// Distinct colours, so that a row painted with the wrong key is caught.
const QHash<QString, QColor> COLOURS = {{"base", QColor("#d4d4d4")},
                                        {"down", QColor("#ffdada")},
                                        {"equal", QColor("#daffda")},
                                        {"up", QColor("#dadaff")}};

} // namespace

class tst_SoftwareTable : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void rows_data();
    void rows();
    void catalogueRows();
    void entryGoneAtNextScanKeepsItsText();
    void reloadRebuildsEveryRow();
    void failedReloadEmptiesTheTable();
    void scanWithoutCatalogue();
    void downloadKeepsItsProgressThroughAScan();
    void downloadShowsOnEveryRowOfItsEntry();
    void longCatalogueFitsBesideTheScrollBar();

private:
    void startWindow();
    void scan();
    QTableView *table() const { return m_f->table(); }
    void verifyRowColour(int row, const QColor &colour);
    // The tool tip the table shows for a pointer resting at pos in its viewport.
    QString toolTipAt(const QPoint &pos);

    // Also holds the window made by makeWindow(), so the reset in cleanup() ends window, server
    // and home together.
    std::unique_ptr<WindowFixture> m_f;
};

void tst_SoftwareTable::init()
{
    m_f = std::make_unique<WindowFixture>();
    QVERIFY2(m_f->prepare(BUNDLES), qPrintable(m_f->errorString()));
    QVERIFY(m_f->writeCatalogue(CATALOGUE));
}

void tst_SoftwareTable::cleanup()
{
    m_f.reset();
}

// The load is complete when this returns, so rows can be read at once. Nothing has been scanned
// yet: the installed versions stay empty until scan() is called.
void tst_SoftwareTable::startWindow()
{
    m_f->makeWindow().show();
    QVERIFY(m_f->window().action_loadWebData());
}

// Runs one scan from start to end. The checks right after the call rely on the scan still being
// under way then, with the button disabled and the wait dialog as the active modal widget. The
// dialog's pointer is used again after the scan, which works because the window hides the dialog
// and keeps it for the next one.
void tst_SoftwareTable::scan()
{
    auto *button = m_f->window().findChild<QPushButton *>("LoadButton");
    m_f->window().action_loadSysData();
    QVERIFY(!button->isEnabled());
    QWidget *wait = QApplication::activeModalWidget();
    QVERIFY(wait && wait->inherits("WaitDialog"));
    QTRY_VERIFY_WITH_TIMEOUT(button->isEnabled(), 20000);
    QVERIFY(!wait->isVisible());
    QVERIFY(!QApplication::activeModalWidget());
}

// The brush style is checked as well, because a row with a running download is painted with a
// gradient; the colour alone would not tell such a row from one at rest.
void tst_SoftwareTable::verifyRowColour(int row, const QColor &colour)
{
    for (int column = 0; column < 3; ++column) {
        const QBrush brush = m_f->background(row, column);
        QCOMPARE(brush.style(), Qt::SolidPattern);
        QCOMPARE(brush.color(), colour);
    }
}

// Sends the help event directly to the viewport, so no pointer has to move and no hover delay has
// to pass. The event needs both positions: the local one to find the cell or button, the global
// one to place the tip.
QString tst_SoftwareTable::toolTipAt(const QPoint &pos)
{
    QWidget *viewport = table()->viewport();
    QHelpEvent help(QEvent::ToolTip, pos, viewport->mapToGlobal(pos));
    QApplication::sendEvent(viewport, &help);
    return QToolTip::text();
}

// Rows 0 and 4 come from the same catalogue line and have to end up alike, so a match that stopped
// at the first row of a name would fail the last case. An empty sysVersion stands for an entry
// without a bundle.
void tst_SoftwareTable::rows_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("webVersion");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("releaseDate");
    QTest::addColumn<QString>("sysVersion");
    QTest::addColumn<QString>("colour");

    QTest::newRow("older installed") << 0 << "Orrin Mixer" << "2.5.0" << "OrrinMixer-2.5.0.zip"
                                     << "2025-03-01" << "2.4.1" << "down";
    QTest::newRow("equal installed") << 1 << "Tallow Notes" << "1.2" << "TallowNotes.pkg"
                                     << "2024-11-20" << "1.2" << "equal";
    QTest::newRow("newer installed") << 2 << "Brisk Mail" << "3.0" << "BriskMail.dmg"
                                     << "2025-01-05" << "3.1" << "up";
    QTest::newRow("not installed") << 3 << "Quill Draw" << "4.1" << "QuillDraw.dmg"
                                   << "2025-02-02" << "" << "base";
    QTest::newRow("listed twice") << 4 << "Orrin Mixer" << "2.5.0" << "OrrinMixer-2.5.0.zip"
                                  << "2025-03-01" << "2.4.1" << "down";
}

void tst_SoftwareTable::rows()
{
    QFETCH(int, row);
    QFETCH(QString, name);
    QFETCH(QString, webVersion);
    QFETCH(QString, fileName);
    QFETCH(QString, releaseDate);
    QFETCH(QString, sysVersion);
    QFETCH(QString, colour);

    startWindow();
    QVERIFY(QTest::qWaitForWindowExposed(&m_f->window()));
    // Guards the reads below: with too few rows in the table, this fails with a clear message
    // instead of comparing empty cells.
    QVERIFY(row < m_f->rowCount());

    QCOMPARE(m_f->text(row, 0), name);
    for (int column = 0; column < 2; ++column)
        QCOMPARE(m_f->data(row, column, Qt::ForegroundRole).value<QBrush>().color(), QColor(Qt::black));
    QCOMPARE(m_f->data(row, 1, Qt::TextAlignmentRole).toInt(), int(Qt::AlignCenter));
    QCOMPARE(m_f->data(row, 2, Qt::ToolTipRole).toString(),
             "Filename: " + fileName + "\nRelease Date: " + releaseDate);

    // The web-version cell: the version beside the download button, painted with the cell's
    // style sheet.
    QCOMPARE(SoftwareTableDelegate::CELL_STYLE, CELL_STYLE);
    QCOMPARE(m_f->text(row, 2), webVersion);
    QVERIFY(!m_f->isDownloading(row));
    // QRect::right() is the last pixel inside the rectangle, hence the extra 1 when the gap
    // between label and button is measured. In a cell from x = 0 to 173, the button covers 146 to
    // 169 and the label 4 to 141, which leaves the pixels 142 to 145 free.
    const QRect cell = m_f->cellRect(row, 2);
    const QRect button = m_f->buttonRect(row);
    QCOMPARE(button.size(), QSize(24, 24));
    QVERIFY(cell.contains(button));
    QCOMPARE(cell.right() - button.right(), 4);
    const QRect label = SoftwareTableDelegate::labelRect(cell);
    QCOMPARE(label.left() - cell.left(), 4);
    QCOMPARE(button.left() - label.right() - 1, 4);
    // Samples the painted button at half its height, away from the rounded corners. Four pixels in
    // lies the grey fill, and the leftmost pixel is the border, so both colours of the style sheet
    // are seen to arrive on screen.
    const QImage picture = table()->viewport()->grab().toImage();
    QCOMPARE(picture.pixelColor(button.left() + 4, button.center().y()), QColor("#d0d0d0"));
    QCOMPARE(picture.pixelColor(button.left(), button.center().y()), QColor("#a0a0a0"));
    // Hovering the button names what it does; the rest of the cell, the release.
    QCOMPARE(toolTipAt(button.center()), "Download & install:\n" + fileName);
    QCOMPARE(toolTipAt(label.center()), "Filename: " + fileName + "\nRelease Date: " + releaseDate);
    QVERIFY(!m_f->data(row, 0, Qt::ToolTipRole).isValid());

    // Before any scan nothing counts as installed.
    QCOMPARE(m_f->text(row, 1), QString());
    verifyRowColour(row, COLOURS.value("base"));

    scan();
    QCOMPARE(m_f->text(row, 0), name);
    QCOMPARE(m_f->text(row, 1), sysVersion);
    QCOMPARE(m_f->text(row, 2), webVersion);
    verifyRowColour(row, COLOURS.value(colour));
    // A screen reader reads the row: name and state, versions, and what the button does.
    const QString state = colour == "down" ? "update available"
                          : colour == "equal" ? "up to date"
                          : colour == "up" ? "newer than the catalogue" : "not installed";
    QCOMPARE(m_f->data(row, 0, Qt::AccessibleTextRole).toString(), name + ", " + state);
    QCOMPARE(m_f->data(row, 1, Qt::AccessibleTextRole).toString(),
             sysVersion.isEmpty() ? QStringLiteral("Installed version: none") : "Installed version: " + sysVersion);
    QCOMPARE(m_f->data(row, 2, Qt::AccessibleTextRole).toString(),
             "Latest version: " + webVersion + ", button: Download & install " + fileName);
}

// The request count shows that a single load fetches the file once. Orrin Mixer appears twice
// because equal names are not merged, and Old Tool is left out although it is installed.
void tst_SoftwareTable::catalogueRows()
{
    startWindow();
    QCOMPARE(m_f->server().requestCount(CSV), 1);
    // Every published line gets a row, in file order; the ignored line none.
    const QStringList names = m_f->columnTexts(0);
    QCOMPARE(names, QStringList({"Orrin Mixer", "Tallow Notes", "Brisk Mail", "Quill Draw", "Orrin Mixer"}));
    QVERIFY(!table()->isHidden());
}

void tst_SoftwareTable::entryGoneAtNextScanKeepsItsText()
{
    startWindow();
    scan();
    QCOMPARE(m_f->text(1, 1), QStringLiteral("1.2"));
    verifyRowColour(1, COLOURS.value("equal"));

    QVERIFY(QDir(m_f->bundle(QStringLiteral("Utilities/Tallow Notes.app"))).removeRecursively());
    scan();
    // Text and colour part ways here: the version found earlier stays readable, while the base
    // colour says the entry no longer counts as installed. Clearing the text or keeping the old
    // colour would both fail.
    QCOMPARE(m_f->text(1, 1), QStringLiteral("1.2"));
    verifyRowColour(1, COLOURS.value("base"));
    // The others are matched again as before.
    QCOMPARE(m_f->text(0, 1), QStringLiteral("2.4.1"));
    verifyRowColour(0, COLOURS.value("down"));
}

// The new catalogue offers 2.4.1, exactly what is installed, so the row turns from "down" to
// "equal" without another scan. Going from five rows to one also shows that none of the old ones
// stay behind.
void tst_SoftwareTable::reloadRebuildsEveryRow()
{
    startWindow();
    scan();

    QVERIFY(m_f->writeCatalogue("Name,Version,Release date,Filename,Ignored\n"
                                "Orrin Mixer,2.4.1,2024-12-01,OrrinMixer-2.4.1.zip,0\n"));
    QVERIFY(m_f->window().action_loadWebData());
    QCOMPARE(m_f->rowCount(), 1);
    QCOMPARE(m_f->text(0, 2), QStringLiteral("2.4.1"));
    QVERIFY(!m_f->isDownloading(0));
    QCOMPARE(m_f->data(0, 2, Qt::ToolTipRole).toString(),
             QStringLiteral("Filename: OrrinMixer-2.4.1.zip\nRelease Date: 2024-12-01"));
    // The scan's data is still there: the new row shows it at once.
    QCOMPARE(m_f->text(0, 1), QStringLiteral("2.4.1"));
    verifyRowColour(0, COLOURS.value("equal"));
}

// A file with nothing but its header arrives intact and still counts as a failed load, since it
// holds no valid entry. The message reports its size, 43 bytes for this header line.
void tst_SoftwareTable::failedReloadEmptiesTheTable()
{
    startWindow();
    scan();
    QCOMPARE(m_f->rowCount(), 5);

    const QByteArray headerOnly = "Name,Version,Release date,Filename,Ignored\n";
    QVERIFY(m_f->writeCatalogue(headerOnly));
    // Without the last good copy, which would stand in.
    QVERIFY(QFile::remove(m_f->home().programFolder() + QStringLiteral("catalogue.copy")));
    ModalScript answerer;
    answerer.answerOthers(QMessageBox::Ok);
    QVERIFY(!m_f->window().action_loadWebData());
    QCOMPARE(answerer.boxes().size(), 1);
    QCOMPARE(answerer.boxes().first().title, QStringLiteral("File Error"));
    QCOMPARE(answerer.boxes().first().text,
             QStringLiteral("Ressources internet inaccessibles\n\nCSV reçu (%1 octets) mais aucune "
                            "entrée valide — format inattendu")
                 .arg(headerOnly.size()));
    // No row without a record is left behind, and a scan afterwards keeps the table empty.
    QCOMPARE(m_f->rowCount(), 0);
    scan();
    QCOMPARE(m_f->rowCount(), 0);
}

// Uses makeWindow() directly, because startWindow() would load the catalogue. The scan has to end
// normally with no rows to match and must not fetch the catalogue by itself.
void tst_SoftwareTable::scanWithoutCatalogue()
{
    m_f->makeWindow().show();
    scan();
    QCOMPARE(m_f->rowCount(), 0);
    QCOMPARE(m_f->server().requestCount(CSV), 0);
}

void tst_SoftwareTable::downloadKeepsItsProgressThroughAScan()
{
    // Row 0's installer comes slowly enough to be still running after a scan.
    const QString slow = TestServer::throttle(TestServer::bytes(1000000), 4000).mid(2);
    QVERIFY(m_f->writeCatalogue("Name,Version,Release date,Filename,Ignored\n"
                                "Orrin Mixer,2.5.0,2025-03-01," + slow.toUtf8() + ",0\n"
                                "Tallow Notes,1.2,2024-11-20,TallowNotes.pkg,0\n"));
    // The first two characters were cut from the throttled address because softPath supplies them
    // here. The configuration is written before startWindow(), as the window reads it when it is
    // built.
    ConfigValues values = m_f->configValues();
    values.softPath = QStringLiteral("_/");
    QVERIFY(m_f->writeConfig(values));

    startWindow();
    QVERIFY(QTest::qWaitForWindowExposed(&m_f->window()));
    m_f->clickDownload(0);
    // Waits, since the gradient appears only after the transfer has begun. The version text has
    // then given way to a percentage, and the button offers to cancel.
    QTRY_COMPARE(m_f->background(0, 0).style(), Qt::LinearGradientPattern);
    QVERIFY2(m_f->text(0, 2).endsWith(QLatin1Char('%')), qPrintable(m_f->text(0, 2)));
    QCOMPARE(toolTipAt(m_f->buttonRect(0).center()), QStringLiteral("Cancel download"));

    scan();
    for (int column = 0; column < 3; ++column)
        QCOMPARE(m_f->background(0, column).style(), Qt::LinearGradientPattern);
    QVERIFY2(m_f->text(0, 2).endsWith(QLatin1Char('%')), qPrintable(m_f->text(0, 2)));
    QVERIFY(m_f->isDownloading(0));
    // The scan still updates the other rows: Tallow Notes gets its "equal" colour while row 0
    // keeps its progress.
    verifyRowColour(1, COLOURS.value("equal"));

    // Once cancelled, the row takes the colour of its comparison.
    m_f->clickCancel(0);
    verifyRowColour(0, COLOURS.value("down"));
    QCOMPARE(m_f->text(0, 2), QStringLiteral("2.5.0"));
}

void tst_SoftwareTable::downloadShowsOnEveryRowOfItsEntry()
{
    const QString slow = TestServer::throttle(TestServer::bytes(1000000), 4000).mid(2);
    // The same line stands before and after Tallow Notes, which makes rows 0 and 2 one entry with
    // an unrelated row between them. Row 1 has to stay at rest throughout.
    const QByteArray line = "Orrin Mixer,2.5.0,2025-03-01," + slow.toUtf8() + ",0\n";
    QVERIFY(m_f->writeCatalogue("Name,Version,Release date,Filename,Ignored\n" + line
                                + "Tallow Notes,1.2,2024-11-20,TallowNotes.pkg,0\n" + line));
    ConfigValues values = m_f->configValues();
    values.softPath = QStringLiteral("_/");
    QVERIFY(m_f->writeConfig(values));

    startWindow();
    QVERIFY(QTest::qWaitForWindowExposed(&m_f->window()));
    // Started from the entry's second row, the transfer shows on both of its rows.
    m_f->clickDownload(2);
    for (const int row : {0, 2}) {
        QTRY_COMPARE(m_f->background(row, 0).style(), Qt::LinearGradientPattern);
        QVERIFY(m_f->isDownloading(row));
    }
    QVERIFY(!m_f->isDownloading(1));
    QCOMPARE(m_f->background(1, 0).style(), Qt::SolidPattern);

    // Cancelled from the first, both rest again.
    m_f->clickCancel(0);
    for (const int row : {0, 2}) {
        QVERIFY(!m_f->isDownloading(row));
        // The expected colour is asked from the window, because the point is that the gradient
        // gives way to the row's normal colour, whichever that is. It is checked without waiting,
        // so cancelling has to take effect before clickCancel() returns.
        verifyRowColour(row, m_f->window().table_rowColor(row));
        QCOMPARE(m_f->text(row, 2), QStringLiteral("2.5.0"));
    }
}

void tst_SoftwareTable::longCatalogueFitsBesideTheScrollBar()
{
    QByteArray catalogue = "Name,Version,Release date,Filename,Ignored\n";
    for (int i = 0; i < 40; ++i)
        catalogue += "Entry " + QByteArray::number(i) + ",1.0,2025-01-01,Entry.dmg,0\n";
    QVERIFY(m_f->writeCatalogue(catalogue));
    startWindow();
    QVERIFY(QTest::qWaitForWindowExposed(&m_f->window()));
    QCOMPARE(m_f->rowCount(), 40);

    // The horizontal scroll bar is off: every column, buttons included, must fit in the view.
    QTRY_VERIFY(table()->verticalScrollBar()->isVisible());
    // Measured while the vertical scroll bar is visible, because the bar takes its width from the
    // viewport. With fewer rows the bar would stay away and the check would say nothing about the
    // narrow case.
    QVERIFY2(table()->horizontalHeader()->length() <= table()->viewport()->width(),
             qPrintable(QStringLiteral("%1 > %2").arg(table()->horizontalHeader()->length())
                            .arg(table()->viewport()->width())));
    table()->scrollToBottom();
    // Row 39 is the last of the 40. Its whole button has to lie inside the view after scrolling,
    // so neither the right edge nor the bottom may cut it off.
    QVERIFY(table()->viewport()->rect().contains(m_f->buttonRect(39)));
}

QTEST_MAIN(tst_SoftwareTable)
#include "tst_softwaretable.moc"
