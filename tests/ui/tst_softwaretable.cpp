#include "WindowFixture.h"

#include "MainWindow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QHeaderView>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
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

const QByteArray BUNDLES = R"json([
    {"path": "Orrin Mixer.app", "short": "2.4.1"},
    {"path": "Utilities/Tallow Notes.app", "short": "1.2 (118)"},
    {"path": "Brisk Mail.app", "short": "3.1", "plist": "binary"},
    {"path": "Old Tool.app", "short": "0.9"}
])json";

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
    void longCatalogueFitsBesideTheScrollBar();

private:
    void startWindow();
    void scan();
    QTableWidget *table() const { return m_f->table(); }
    QColor rowColour(int row, int column) const { return table()->item(row, column)->background().color(); }
    void verifyRowColour(int row, const QColor &colour);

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

void tst_SoftwareTable::startWindow()
{
    m_f->makeWindow().show();
    QVERIFY(m_f->window().action_loadWebData());
}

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

void tst_SoftwareTable::verifyRowColour(int row, const QColor &colour)
{
    for (int column = 0; column < 3; ++column) {
        const QBrush brush = table()->item(row, column)->background();
        QCOMPARE(brush.style(), Qt::SolidPattern);
        QCOMPARE(brush.color(), colour);
    }
}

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
    QVERIFY(row < table()->rowCount());

    QTableWidgetItem *nameItem = table()->item(row, 0);
    QCOMPARE(nameItem->text(), name);
    QCOMPARE(nameItem->foreground().color(), QColor(Qt::black));
    QTableWidgetItem *sysItem = table()->item(row, 1);
    QCOMPARE(sysItem->foreground().color(), QColor(Qt::black));
    QCOMPARE(sysItem->textAlignment(), int(Qt::AlignCenter));
    QTableWidgetItem *webItem = table()->item(row, 2);
    QCOMPARE(webItem->text(), QString());
    QCOMPARE(webItem->toolTip(), "Filename: " + fileName + "\nRelease Date: " + releaseDate);

    // The web-version cell: the version, a hidden cancel button and the download button.
    QWidget *cell = table()->cellWidget(row, 2);
    QVERIFY(cell);
    QCOMPARE(cell->styleSheet(), CELL_STYLE);
    auto *layout = qobject_cast<QHBoxLayout *>(cell->layout());
    QVERIFY(layout);
    QCOMPARE(layout->contentsMargins(), QMargins(4, 0, 4, 0));
    QCOMPARE(layout->spacing(), 4);
    QCOMPARE(layout->count(), 3);
    auto *label = qobject_cast<QLabel *>(layout->itemAt(0)->widget());
    auto *cancel = qobject_cast<QPushButton *>(layout->itemAt(1)->widget());
    auto *download = qobject_cast<QPushButton *>(layout->itemAt(2)->widget());
    QVERIFY(label && cancel && download);
    QCOMPARE(label->text(), webVersion);
    QCOMPARE(label->alignment(), Qt::AlignCenter);
    QCOMPARE(layout->stretch(0), 1);
    QCOMPARE(cancel->objectName(), QStringLiteral("cancelBtn"));
    QCOMPARE(cancel->text(), QStringLiteral("✕"));
    QCOMPARE(cancel->toolTip(), QStringLiteral("Cancel download"));
    QCOMPARE(cancel->minimumSize(), QSize(24, 24));
    QCOMPARE(cancel->maximumSize(), QSize(24, 24));
    QVERIFY(cancel->isHidden());
    QCOMPARE(download->objectName(), QStringLiteral("downloadBtn"));
    QCOMPARE(download->text(), QStringLiteral("⤓"));
    QCOMPARE(download->toolTip(), "Download & install:\n" + fileName);
    QCOMPARE(download->minimumSize(), QSize(24, 24));
    QCOMPARE(download->maximumSize(), QSize(24, 24));
    QVERIFY(download->isVisible());
    QCOMPARE(download->size(), QSize(24, 24));
    QVERIFY(cell->rect().contains(download->geometry()));

    // Before any scan nothing counts as installed.
    QCOMPARE(sysItem->text(), QString());
    verifyRowColour(row, COLOURS.value("base"));

    scan();
    QCOMPARE(table()->item(row, 0)->text(), name);
    QCOMPARE(table()->item(row, 1)->text(), sysVersion);
    QCOMPARE(label->text(), webVersion);
    verifyRowColour(row, COLOURS.value(colour));
}

void tst_SoftwareTable::catalogueRows()
{
    startWindow();
    QCOMPARE(m_f->server().requestCount(CSV), 1);
    // Every published line gets a row, in file order; the ignored line none.
    QStringList names;
    for (int row = 0; row < table()->rowCount(); ++row)
        names << table()->item(row, 0)->text();
    QCOMPARE(names, QStringList({"Orrin Mixer", "Tallow Notes", "Brisk Mail", "Quill Draw", "Orrin Mixer"}));
    QVERIFY(!table()->isHidden());
}

void tst_SoftwareTable::entryGoneAtNextScanKeepsItsText()
{
    startWindow();
    scan();
    QCOMPARE(table()->item(1, 1)->text(), QStringLiteral("1.2"));
    verifyRowColour(1, COLOURS.value("equal"));

    QVERIFY(QDir(m_f->bundle(QStringLiteral("Utilities/Tallow Notes.app"))).removeRecursively());
    scan();
    QCOMPARE(table()->item(1, 1)->text(), QStringLiteral("1.2"));
    verifyRowColour(1, COLOURS.value("base"));
    // The others are matched again as before.
    QCOMPARE(table()->item(0, 1)->text(), QStringLiteral("2.4.1"));
    verifyRowColour(0, COLOURS.value("down"));
}

void tst_SoftwareTable::reloadRebuildsEveryRow()
{
    startWindow();
    scan();
    QWidget *oldCell = table()->cellWidget(0, 2);
    QPointer<QWidget> watch(oldCell);

    QVERIFY(m_f->writeCatalogue("Name,Version,Release date,Filename,Ignored\n"
                                "Orrin Mixer,2.4.1,2024-12-01,OrrinMixer-2.4.1.zip,0\n"));
    QVERIFY(m_f->window().action_loadWebData());
    QCOMPARE(table()->rowCount(), 1);
    QWidget *cell = table()->cellWidget(0, 2);
    QVERIFY(cell != oldCell);
    QTRY_VERIFY(!watch);
    QCOMPARE(cell->findChild<QLabel *>()->text(), QStringLiteral("2.4.1"));
    QVERIFY(cell->findChild<QPushButton *>("cancelBtn")->isHidden());
    QVERIFY(cell->findChild<QPushButton *>("downloadBtn")->isVisible());
    // The scan's data is still there: the new row shows it at once.
    QCOMPARE(table()->item(0, 1)->text(), QStringLiteral("2.4.1"));
    verifyRowColour(0, COLOURS.value("equal"));
}

void tst_SoftwareTable::failedReloadEmptiesTheTable()
{
    startWindow();
    scan();
    QCOMPARE(table()->rowCount(), 5);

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
    QCOMPARE(table()->rowCount(), 0);
    scan();
    QCOMPARE(table()->rowCount(), 0);
}

void tst_SoftwareTable::scanWithoutCatalogue()
{
    m_f->makeWindow().show();
    scan();
    QCOMPARE(table()->rowCount(), 0);
    QCOMPARE(m_f->server().requestCount(CSV), 0);
}

void tst_SoftwareTable::downloadKeepsItsProgressThroughAScan()
{
    // Row 0's installer comes slowly enough to be still running after a scan.
    const QString slow = TestServer::throttle(TestServer::bytes(1000000), 4000).mid(2);
    QVERIFY(m_f->writeCatalogue("Name,Version,Release date,Filename,Ignored\n"
                                "Orrin Mixer,2.5.0,2025-03-01," + slow.toUtf8() + ",0\n"
                                "Tallow Notes,1.2,2024-11-20,TallowNotes.pkg,0\n"));
    ConfigValues values = m_f->configValues();
    values.softPath = QStringLiteral("_/");
    QVERIFY(m_f->writeConfig(values));

    startWindow();
    QWidget *cell = table()->cellWidget(0, 2);
    QTest::mouseClick(cell->findChild<QPushButton *>("downloadBtn"), Qt::LeftButton);
    auto *label = cell->findChild<QLabel *>();
    QTRY_COMPARE(table()->item(0, 0)->background().style(), Qt::LinearGradientPattern);
    QVERIFY2(label->text().endsWith(QLatin1Char('%')), qPrintable(label->text()));

    scan();
    for (int column = 0; column < 3; ++column)
        QCOMPARE(table()->item(0, column)->background().style(), Qt::LinearGradientPattern);
    QVERIFY2(label->text().endsWith(QLatin1Char('%')), qPrintable(label->text()));
    QVERIFY(!cell->findChild<QPushButton *>("cancelBtn")->isHidden());
    verifyRowColour(1, COLOURS.value("equal"));

    // Once cancelled, the row takes the colour of its comparison.
    QTest::mouseClick(cell->findChild<QPushButton *>("cancelBtn"), Qt::LeftButton);
    verifyRowColour(0, COLOURS.value("down"));
    QCOMPARE(label->text(), QStringLiteral("2.5.0"));
}

void tst_SoftwareTable::longCatalogueFitsBesideTheScrollBar()
{
    QByteArray catalogue = "Name,Version,Release date,Filename,Ignored\n";
    for (int i = 0; i < 40; ++i)
        catalogue += "Entry " + QByteArray::number(i) + ",1.0,2025-01-01,Entry.dmg,0\n";
    QVERIFY(m_f->writeCatalogue(catalogue));
    startWindow();
    QVERIFY(QTest::qWaitForWindowExposed(&m_f->window()));
    QCOMPARE(table()->rowCount(), 40);

    // The horizontal scroll bar is off: every column, buttons included, must fit in the view.
    QTRY_VERIFY(table()->verticalScrollBar()->isVisible());
    QVERIFY2(table()->horizontalHeader()->length() <= table()->viewport()->width(),
             qPrintable(QStringLiteral("%1 > %2").arg(table()->horizontalHeader()->length())
                            .arg(table()->viewport()->width())));
    table()->scrollToBottom();
    QWidget *cell = table()->cellWidget(39, 2);
    auto *download = cell->findChild<QPushButton *>("downloadBtn");
    const QRect inView(download->mapTo(table()->viewport(), QPoint(0, 0)), download->size());
    QVERIFY(table()->viewport()->rect().contains(inView));
}

QTEST_MAIN(tst_SoftwareTable)
#include "tst_softwaretable.moc"
