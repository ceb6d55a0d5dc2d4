/*
 * Drives the window's download rows against a local test server and checks what the row shows,
 * what lands in the download folder, what is logged and which files are handed to the desktop. A
 * fresh WindowFixture is made before each test; the test then serves files or writes a config,
 * calls start() with catalogue lines, sets up a ModalScript for the message boxes, and clicks. The
 * config has to be written before start(), because it is read when the window is built. Transfers
 * that must be slow, stalled or oversized use server routes as catalogue file names instead of
 * files on disk.
 */
#include "WindowFixture.h"

#include "MainWindow.h"
#include "WaitDialog.h"

#include <QCryptographicHash>
#include <QLinearGradient>
#include <QPushButton>
#include <QStorageInfo>
#include <QTableView>

#include <csignal>
#include <memory>
#include <sys/resource.h>

namespace {

// Installed at the scan: Tallow Notes 1.2, Brisk Mail 3.1.
const QByteArray BUNDLES = R"json([
    {"path": "Utilities/Tallow Notes.app", "short": "1.2"},
    {"path": "Brisk Mail.app", "short": "3.1"}
])json";

// Resting row colours: BASE for an entry that is not installed, DOWN where the installed version
// is older than the catalogue's, UP where it is newer.
const QColor BASE(0xd4, 0xd4, 0xd4);
const QColor DOWN(0xff, 0xda, 0xda);
const QColor UP(0xda, 0xda, 0xff);
// Fills the part of a row already received; the part still to come is painted in BASE, whatever
// the row's resting colour.
const QColor PROGRESS(127, 214, 127);

// Row 0 installed and older, row 1 not installed, row 2 installed and newer.
const QString TALLOW = QStringLiteral("Tallow Notes,1.3,2026-01-01,Tällow Nötes 1.3.pkg,0");
const QString QUILL = QStringLiteral("Quill Draw,4.1,2025-02-02,QuillDraw.dmg,0");
const QString BRISK = QStringLiteral("Brisk Mail,3.0,2025-01-05,BriskMail.dmg,0");
// Not among BUNDLES, so its row rests in BASE. Downloading this entry brings up the two restart
// questions.
const QString SELF = QStringLiteral("Velquorin,26.4.0,2026-10-01,Velquorin-26.4.0.dmg,0");

// The leading part shared by the server's routes. As the soft path it supplies the two characters
// that routeLine() cuts off, so the window puts the full route together again.
const QString ROUTES = QStringLiteral("_/");

// Read by the next window built: the catalogue's file names are server routes.
bool writeRoutesConfig(WindowFixture &fixture)
{
    // Starts from the fixture's own values so that just the soft path changes. Call it before
    // start(), or the window is built with the earlier path.
    ConfigValues values = fixture.configValues();
    values.softPath = ROUTES;
    return fixture.writeConfig(values);
}

// A catalogue line whose file name is a route of the test server (soft path "_/").
QString routeLine(const QString &name, const QString &version, const QString &route)
{
    // Drops the leading "_/" because the soft path puts it back: a route "_/abc" is listed as
    // "abc". The file name is field 3 counted from 0, which downloadEndingDuringAReload() relies
    // on when it cuts it out again.
    return name + QLatin1Char(',') + version + QStringLiteral(",2026-01-01,") + route.mid(2)
           + QStringLiteral(",0");
}

// The same size and seed give the same bytes, so a test can rebuild the expected content instead
// of keeping it, as checksum() does with the body hashed in checksum_data(). Different seeds tell
// two files apart.
QByteArray someBytes(int size, int seed)
{
    QByteArray data(size, Qt::Uninitialized);
    // The mask keeps the low byte: with seed 1, index 9 gives 280, stored as 24. The pattern
    // repeats every 256 bytes.
    for (int i = 0; i < size; ++i)
        data[i] = char((i * 31 + seed) & 0xFF);
    return data;
}

} // namespace

// The download manager in the window: progress, cancel, errors, the file-name and file-writing
// mends, rows rebuilt under running transfers, checksums and the self-update questions.
class tst_Downloads : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void downloadsLandAndAreOpened();
    void installerNameIsRequestedLiterally();
    void progressPainting_data();
    void progressPainting();
    void cancelRestoresTheRow_data();
    void cancelRestoresTheRow();
    void transferError_data();
    void transferError();
    void installerLargerThanTheFreeSpace();
    void folderThatCannotBeWritten_data();
    void folderThatCannotBeWritten();
    void fileNameThatIsNotPlain_data();
    void fileNameThatIsNotPlain();
    void writeFailureDuringTheTransfer();
    void rowsRebuiltWhileTransfersRun();
    void downloadEndingDuringAReload();
    void checksum_data();
    void checksum();
    void selfUpdateDeclined_data();
    void selfUpdateDeclined();
    void selfUpdateAcceptedQuits();
    void windowClosedDuringTransfers();

private:
    // Made in init() and dropped in cleanup(), so no window, server or home folder is carried from
    // one data row to the next.
    std::unique_ptr<WindowFixture> m_f;
};

void tst_Downloads::init()
{
    // Qt runs this before each data row as well as each plain test, and skips the test function if
    // the check below fails.
    m_f = std::make_unique<WindowFixture>();
    QVERIFY2(m_f->prepare(BUNDLES), qPrintable(m_f->errorString()));
}

void tst_Downloads::cleanup()
{
    // Dropped here and not left to the assignment in init(), which would build the new fixture
    // while the old one still existed.
    m_f.reset();
}

void tst_Downloads::downloadsLandAndAreOpened()
{
    // Different sizes and seeds, so content saved under the other file's name would fail the
    // comparisons below.
    const QByteArray tallow = someBytes(300000, 1);
    const QByteArray quill = someBytes(200000, 2);
    QVERIFY(m_f->serve(QStringLiteral("Tällow Nötes 1.3.pkg"), tallow));
    QVERIFY(m_f->serve(QStringLiteral("QuillDraw.dmg"), quill));
    QVERIFY(m_f->start({TALLOW, QUILL, BRISK}));
    ModalScript answerer;
    // A box nobody expects is answered with Ok instead of blocking the test, and it stays in
    // boxes(), where the check for an empty list finds it.
    answerer.answerOthers(QMessageBox::Ok);

    // Two rows at once.
    m_f->clickDownload(0);
    // Read straight after the click with no wait, so the row must switch to its download state
    // within the click itself.
    QCOMPARE(m_f->text(0, 2), QStringLiteral("0%"));
    QVERIFY(m_f->isDownloading(0));
    m_f->clickDownload(1);

    // The two opened files are awaited before the scan, because the rescan starts after the
    // hand-off.
    QTRY_COMPARE_WITH_TIMEOUT(m_f->openedUrls().size(), 2, 20000);
    QVERIFY(m_f->waitForScan());
    const QString tallowPath = m_f->downloadsPath() + QStringLiteral("/Tällow Nötes 1.3.pkg");
    const QString quillPath = m_f->downloadsPath() + QStringLiteral("/QuillDraw.dmg");
    // A path with spaces and accents reaches the desktop as a local file, not as text.
    QList<QString> opened;
    for (const QUrl &url : m_f->openedUrls()) {
        QVERIFY(url.isLocalFile());
        opened << url.toLocalFile();
    }
    // The two transfers may end in either order. Sorting makes the comparison independent of that,
    // and QuillDraw comes before Tällow.
    std::sort(opened.begin(), opened.end());
    QCOMPARE(opened, (QList<QString>{quillPath, tallowPath}));
    QVERIFY(WindowFixture::content(tallowPath) == tallow);
    QVERIFY(WindowFixture::content(quillPath) == quill);
    // Compares the whole folder, so a partial file left beside the two installers would fail here
    // too.
    QCOMPARE(
        WindowFixture::entries(m_f->downloadsPath()),
        (QStringList{QStringLiteral("QuillDraw.dmg"), QStringLiteral("Tällow Nötes 1.3.pkg")}));
    QVERIFY(answerer.boxes().isEmpty());

    const QStringList messages = m_f->messages();
    const QString start
        = QStringLiteral("[INFO] Download - 'Tallow Notes' → ") + m_f->server().url() + "data/";
    // The address in the log may carry the name's spaces and accents in encoded form, so just its
    // plain ending is matched. The fixed part is escaped because the dots in the address would
    // otherwise match any character.
    const qsizetype started = messages.indexOf(
        QRegularExpression(QRegularExpression::escape(start) + ".*1\\.3\\.pkg$"));
    const qsizetype saved = messages.indexOf("[INFO] Download - Saved: " + tallowPath);
    const qsizetype launched = messages.indexOf("[INFO] Install - Launching: " + tallowPath);
    // The rescan follows the hand-off.
    const qsizetype rescan = WindowFixture::rescanAt(messages, launched);
    // A line that is not found has index -1. Checking the first index for that is enough, since a
    // later -1 breaks the rising chain.
    QVERIFY2(started >= 0 && started < saved && saved < launched && launched < rescan,
             qPrintable(messages.join('\n')));
    QVERIFY(messages.filter(QStringLiteral("[ERROR]")).isEmpty());

    // Still DOWN after the rescan: the open request was caught, nothing was installed, and the
    // bundle is still at 1.2.
    m_f->verifyIdle(0, QStringLiteral("1.3"), DOWN);
    m_f->verifyIdle(1, QStringLiteral("4.1"), BASE);
}

void tst_Downloads::installerNameIsRequestedLiterally()
{
    // Every character here once broke the address: a fragment, a query, a decoded escape.
    const QString fileName = QStringLiteral("What?#100%25 C++.dmg");
    const QByteArray installer = someBytes(1000, 3);
    QVERIFY(m_f->serve(fileName, installer));
    QVERIFY(m_f->start({QStringLiteral("Quill Draw,4.1,2025-02-02,") + fileName + QStringLiteral(",0")}));
    ModalScript answerer;
    answerer.answerOthers(QMessageBox::Ok);
    m_f->clickDownload(0);

    QTRY_COMPARE_WITH_TIMEOUT(m_f->openedUrls().size(), 1, 20000);
    QVERIFY(m_f->waitForScan());
    // Encoded once, character by character: "?" becomes %3F, "#" becomes %23, a space %20 and "+"
    // %2B. The name's own "%25" becomes %2525, because its percent sign is itself encoded; sent
    // unchanged, the server would read it as a bare percent sign.
    QCOMPARE(m_f->server().requestTargets().last(),
             QStringLiteral("/data/What%3F%23100%2525%20C%2B%2B.dmg"));
    // On disk the file keeps the catalogue's spelling; the encoding belongs to the request alone.
    QVERIFY(WindowFixture::content(m_f->downloadsPath() + QLatin1Char('/') + fileName) == installer);
    QVERIFY(answerer.boxes().isEmpty());
}

void tst_Downloads::progressPainting_data()
{
    QTest::addColumn<qint64>("received");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<bool>("equalColumns");
    QTest::addColumn<QString>("text");
    // The expected fill: doneColumns counts the fully painted columns from the left, edgeColumn is
    // the one the progress ends in, or -1 for none, and edge is how far into that column it
    // reaches, from 0 to 1.
    QTest::addColumn<int>("doneColumns");
    QTest::addColumn<int>("edgeColumn");
    QTest::addColumn<double>("edge");

    // With a total of -1 or 0 there is nothing to divide by, so the row has to stay at 0% with no
    // column filled.
    QTest::newRow("unknown total") << 500LL << -1LL << true << "0%" << 0 << -1 << 0.0;
    QTest::newRow("zero total") << 0LL << 0LL << true << "0%" << 0 << -1 << 0.0;
    QTest::newRow("0 %") << 0LL << 1000LL << true << "0%" << 0 << -1 << 0.0;
    // Three columns of 150 pixels make 450. Half of that is 225, which fills column 0 and reaches
    // 75 pixels into column 1, an edge of 0.5.
    QTest::newRow("50 % of three equal columns")
        << 500LL << 1000LL << true << "50%" << 1 << 1 << 0.5;
    // The fill follows the whole percent shown, not the exact ratio: 99 % of 450 is 445.5, which
    // is 145.5 pixels into column 2, or 0.97. The exact 99.9 % would give 0.997.
    QTest::newRow("99.9 % shows 99 %") << 999LL << 1000LL << true << "99%" << 2 << 2 << 0.97;
    // Here the columns keep their own widths: 10 % of 559 pixels is 55.9, which ends inside the
    // first column of 211 pixels at about 0.265.
    QTest::newRow("10 % of the form's widths")
        << 100LL << 1000LL << false << "10%" << 0 << 0 << 0.1 * 559 / 211;
    QTest::newRow("100 %") << 1000LL << 1000LL << true << "100%" << 3 << -1 << 0.0;
    // The text goes past 100 % while the fill stops at the three columns, so no edge lies beyond
    // the last one.
    QTest::newRow("more than announced") << 1500LL << 1000LL << true << "150%" << 3 << -1 << 0.0;
    // The low 32 bits of both numbers are zero, so a count cut to 32 bits would look like the zero
    // total above and show 0%.
    QTest::newRow("beyond 32 bits")
        << (qint64(3) << 32) << (qint64(6) << 32) << true << "50%" << 1 << 1 << 0.5;
}

void tst_Downloads::progressPainting()
{
    QFETCH(qint64, received);
    QFETCH(qint64, total);
    QFETCH(bool, equalColumns);
    QFETCH(QString, text);
    QFETCH(int, doneColumns);
    QFETCH(int, edgeColumn);
    QFETCH(double, edge);

    // Row 0 is installed and older: the part to come is still painted in the base colour.
    QVERIFY(m_f->start({TALLOW, QUILL}));
    QTableView *table = m_f->table();
    if (equalColumns) {
        // Equal widths turn the expected edges into simple fractions that do not depend on the
        // form.
        for (int column = 0; column < 3; ++column)
            table->setColumnWidth(column, 150);
    }
    // The slot is called directly with no transfer running, so the painting depends on the numbers
    // of the data row and nothing else.
    m_f->window().onDownloadProgress(0, received, total);

    QCOMPARE(m_f->text(0, 2), text);
    for (int column = 0; column < 3; ++column) {
        const QBrush brush = m_f->background(0, column);
        QCOMPARE(brush.style(), Qt::LinearGradientPattern);
        // The cast is valid because the style was checked just above. The brush owns the gradient,
        // so the local copy of the brush has to outlive this pointer.
        const auto *gradient = static_cast<const QLinearGradient *>(brush.gradient());
        QCOMPARE(gradient->start(), QPointF(0, 0));
        QCOMPARE(gradient->finalStop(), QPointF(table->columnWidth(column), 0));
        QGradientStops expected;
        // Even a full or an empty column is a gradient, with the same colour at both ends. The
        // edge column changes colour between two stops 0.001 apart, for example 0.5 and 0.501,
        // which draws a sharp border instead of a blend.
        if (column < doneColumns)
            expected = {{0, PROGRESS}, {1, PROGRESS}};
        else if (column == edgeColumn)
            expected = {{0, PROGRESS}, {edge, PROGRESS}, {edge + 0.001, BASE}, {1, BASE}};
        else
            expected = {{0, BASE}, {1, BASE}};
        const QGradientStops stops = gradient->stops();
        QCOMPARE(stops.size(), expected.size());
        for (qsizetype i = 0; i < stops.size(); ++i) {
            // The positions come from floating-point divisions that may round differently on the
            // two sides, so they are compared with a tolerance; the colours must match exactly.
            QVERIFY2(qAbs(stops.at(i).first - expected.at(i).first) < 1e-9,
                     qPrintable(QStringLiteral("column %1 stop %2 at %3")
                                    .arg(column)
                                    .arg(i)
                                    .arg(stops.at(i).first)));
            QCOMPARE(stops.at(i).second, expected.at(i).second);
        }
    }
    // The neighbour row is left alone.
    QCOMPARE(m_f->background(1, 0).style(), Qt::SolidPattern);
}

void tst_Downloads::cancelRestoresTheRow_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QColor>("colour");

    // One row for each resting colour, so a cancel that always restored the same colour would fail
    // in two of the three.
    QTest::newRow("installed, older") << 0 << "1.3" << DOWN;
    QTest::newRow("not installed") << 1 << "4.1" << BASE;
    QTest::newRow("installed, newer") << 2 << "3.0" << UP;
}

void tst_Downloads::cancelRestoresTheRow()
{
    QFETCH(int, row);
    QFETCH(QString, version);
    QFETCH(QColor, colour);

    // 1 % of the body, then silence until the client goes away.
    QVERIFY(writeRoutesConfig(*m_f));
    const QString stalled = TestServer::stallInBody(TestServer::bytes(100000), 1000);
    // All three rows use the same stalled route, so the row clicked is the sole difference between
    // the data rows.
    QVERIFY(m_f->start({routeLine("Tallow Notes", "1.3", stalled),
                        routeLine("Quill Draw", "4.1", stalled),
                        routeLine("Brisk Mail", "3.0", stalled)}));
    ModalScript answerer;
    answerer.answerOthers(QMessageBox::Ok);

    m_f->clickDownload(row);
    QTRY_COMPARE(m_f->text(row, 2), QStringLiteral("1%"));
    QCOMPARE(m_f->background(row, 0).style(), Qt::LinearGradientPattern);
    // The one entry is the partial file. Seeing it here gives the check for an empty folder after
    // the cancel its meaning.
    QCOMPARE(WindowFixture::entries(m_f->downloadsPath()).size(), 1);

    // Nothing is waited for after this click: the row must be back at rest and the partial file
    // removed by the time it returns.
    m_f->clickCancel(row);
    m_f->verifyIdle(row, version, colour);
    QVERIFY(WindowFixture::entries(m_f->downloadsPath()).isEmpty());
    QVERIFY(answerer.boxes().isEmpty());
    QVERIFY(m_f->messages(QStringLiteral("[ERROR]")).isEmpty());
    QVERIFY(m_f->openedUrls().isEmpty());
    // Cancel again, on a row without a transfer: nothing.
    m_f->window().cancelDownload(row);
    m_f->verifyIdle(row, version, colour);
}

void tst_Downloads::transferError_data()
{
    QTest::addColumn<QString>("userInfo");
    QTest::addColumn<bool>("serverGone");

    // Three ways to fail on the same row: a plain 404, a 404 with a user name and password in the
    // base address, and a server that no longer answers.
    QTest::newRow("404") << QString() << false;
    QTest::newRow("404, a password in the address") << QStringLiteral("reader:s3cr3t@") << false;
    QTest::newRow("connection refused") << QString() << true;
}

void tst_Downloads::transferError()
{
    QFETCH(QString, userInfo);
    QFETCH(bool, serverGone);
    if (!userInfo.isEmpty()) {
        ConfigValues values = m_f->configValues();
        values.baseURL.replace(QStringLiteral("http://"), "http://" + userInfo);
        QVERIFY(m_f->writeConfig(values));
    }
    // The catalogue is served, the installer is not.
    QVERIFY(m_f->start({TALLOW, QUILL}));
    // Stopped after start(), because the window still needs the server to load its catalogue.
    if (serverGone)
        m_f->stopServer();
    ModalScript answerer;
    answerer.answerOthers(QMessageBox::Ok);
    m_f->clickDownload(1);

    QTRY_COMPARE_WITH_TIMEOUT(answerer.boxes().size(), 1, 20000);
    const SeenBox box = answerer.boxes().first();
    QCOMPARE(box.title, QStringLiteral("Download Error"));
    QCOMPARE(box.kind, QMessageBox::Warning);
    QVERIFY(!box.text.isEmpty());
    // The text shown to the user and the text logged must be the same, so the log line is built
    // from the box.
    QVERIFY2(m_f->messages().contains(QStringLiteral("[ERROR] Download - Error: ") + box.text),
             qPrintable(m_f->messages().join('\n')));
    m_f->verifyIdle(1, QStringLiteral("4.1"), BASE);
    QVERIFY(WindowFixture::entries(m_f->downloadsPath()).isEmpty());
    QVERIFY(m_f->openedUrls().isEmpty());
    // No rescan follows a failed download.
    QVERIFY(m_f->loadButton()->isEnabled());

    // The address is logged, its password is not.
    const QString everything = m_f->messages().join('\n') + box.text;
    // Covers the log and the box together, since an error text can repeat the address it failed
    // on.
    QVERIFY2(!everything.contains(QStringLiteral("s3cr3t")), qPrintable(everything));
    // Shows that the address was really logged, with the user name kept. Without this, the
    // password check would also pass on a log that held no address at all.
    if (!userInfo.isEmpty())
        QVERIFY2(everything.contains(
                     QStringLiteral("Download - 'Quill Draw' → http://reader@127.0.0.1:")),
                 qPrintable(everything));
}

void tst_Downloads::installerLargerThanTheFreeSpace()
{
    QVERIFY(writeRoutesConfig(*m_f));
    // Announced and never sent: only the check of the announced size ends the transfer.
    const qint64 announced = QStorageInfo(m_f->homePath()).bytesAvailable() + 1024LL * 1024 * 1024;
    QVERIFY(m_f->start({routeLine("Quill Draw", "4.1", TestServer::announce(announced))}));
    ModalScript answerer;
    answerer.answerOthers(QMessageBox::Ok);
    m_f->clickDownload(0);

    QTRY_COMPARE_WITH_TIMEOUT(answerer.boxes().size(), 1, 20000);
    const SeenBox box = answerer.boxes().first();
    QCOMPARE(box.title, QStringLiteral("Download Error"));
    // The announced size must appear exactly. The number of free bytes is left out of the
    // comparison, as it can change between the measurement above and the window's own check.
    QVERIFY2(box.text.startsWith(QStringLiteral("Not enough free space in ") + m_f->downloadsPath()
                                 + QStringLiteral(": the download needs %1 bytes, ").arg(announced)),
             qPrintable(box.text));
    // The reserve is 100 MiB: 100 times 1024 times 1024 is 104857600.
    QVERIFY2(box.text.contains(QStringLiteral(" bytes are free and 104857600 bytes are kept free")),
             qPrintable(box.text));
    // Compares the complete list, so the refusal must be logged once and with no second error
    // about the aborted transfer.
    QCOMPARE(m_f->messages(QStringLiteral("[ERROR] ")), QStringList{QStringLiteral("[ERROR] Download - Error: ") + box.text});
    QCOMPARE(WindowFixture::entries(m_f->downloadsPath()), QStringList());
    m_f->verifyIdle(0, QStringLiteral("4.1"), BASE);
}

void tst_Downloads::folderThatCannotBeWritten_data()
{
    // The folder as the config writes it, with "~", next to the same folder below the home path,
    // as the message must spell it out.
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("folderUnderHome");

    QTest::newRow("missing folder") << "~/Missing/Inner"
                                    << "/Missing/Inner";
    QTest::newRow("folder is a regular file") << "~/plain"
                                              << "/plain";
    QTest::newRow("parent is a regular file") << "~/plain/sub"
                                              << "/plain/sub";
    // The folder itself is fine in this row; the obstacle is a directory that already bears the
    // installer's name.
    QTest::newRow("a folder where the file goes") << "~/Downloads"
                                                  << "/Downloads";
}

void tst_Downloads::folderThatCannotBeWritten()
{
    QFETCH(QString, setting);
    QFETCH(QString, folderUnderHome);
    // The file and the directory made here serve as obstacles for the data rows. They are set up
    // for every row, though each row meets at most one of them.
    QVERIFY(TestHome::writeFile(m_f->homePath() + QStringLiteral("/plain"), "a file"));
    QVERIFY(QDir().mkpath(m_f->downloadsPath() + QStringLiteral("/QuillDraw.dmg")));
    // The installer is available on the server, so a request count of 0 below means it was not
    // asked for.
    QVERIFY(m_f->serve(QStringLiteral("QuillDraw.dmg"), "installer"));
    ConfigValues values = m_f->configValues();
    values.downloadFolder = setting;
    QVERIFY(m_f->writeConfig(values));
    QVERIFY(m_f->start({TALLOW, QUILL}));
    ModalScript answerer;
    answerer.answerOthers(QMessageBox::Ok);

    m_f->clickDownload(1);

    // Told at once, before anything is fetched.
    QCOMPARE(answerer.boxes().size(), 1);
    QCOMPARE(answerer.boxes().first().title, QStringLiteral("File Error"));
    // The user sees the full path with "~" replaced, and the final file name rather than that of a
    // partial file.
    QCOMPARE(answerer.boxes().first().text,
             "Cannot write to: " + m_f->homePath() + folderUnderHome + "/QuillDraw.dmg");
    QCOMPARE(m_f->server().requestCount(QStringLiteral("data/QuillDraw.dmg")), 0);
    // Unlike a failed transfer, this refusal is told in a box without an error line in the log.
    QVERIFY(m_f->messages(QStringLiteral("[ERROR]")).isEmpty());
    m_f->verifyIdle(1, QStringLiteral("4.1"), BASE);
    QVERIFY(m_f->openedUrls().isEmpty());
    // The folder is not made here.
    QVERIFY(!QFileInfo::exists(m_f->homePath() + QStringLiteral("/Missing")));
    // The one entry is the directory made above, so no partial file was left next to it.
    QCOMPARE(WindowFixture::entries(m_f->downloadsPath()),
             QStringList{QStringLiteral("QuillDraw.dmg")});
}

void tst_Downloads::fileNameThatIsNotPlain_data()
{
    QTest::addColumn<QString>("fileName");
    // The name as the box and the log must show it. It differs from the file name in the last row
    // alone, where the control character becomes four visible ones.
    QTest::addColumn<QString>("shown");

    QTest::newRow("parent folder") << "../Escape.dmg"
                                   << "../Escape.dmg";
    QTest::newRow("absolute path") << "/tmp/Escape.dmg"
                                   << "/tmp/Escape.dmg";
    QTest::newRow("sub-folder") << "sub/Escape.dmg"
                                << "sub/Escape.dmg";
    QTest::newRow("backslash") << "..\\Escape.dmg"
                               << "..\\Escape.dmg";
    QTest::newRow("dot dot") << ".."
                             << "..";
    QTest::newRow("empty") << ""
                           << "";
    // The literal is split after \x01 because a hex escape takes in every hex digit that follows,
    // and the "a" of "ape" is one.
    QTest::newRow("control character") << "Esc\x01"
                                          "ape.dmg"
                                       << "Esc\\x01ape.dmg";
}

void tst_Downloads::fileNameThatIsNotPlain()
{
    QFETCH(QString, fileName);
    QFETCH(QString, shown);
    // A file of the plain name is on the server, so the refusal has to come from the name and not
    // from a missing file.
    QVERIFY(m_f->serve(QStringLiteral("Escape.dmg"), "installer"));
    QVERIFY(m_f->start({TALLOW, QStringLiteral("Quill Draw,4.1,2025-02-02,%1,0").arg(fileName)}));
    // Listed after start(), so files written while the window was being built do not count as a
    // change.
    const QStringList homeBefore = WindowFixture::entries(m_f->homePath());
    ModalScript answerer;
    answerer.answerOthers(QMessageBox::Ok);

    m_f->clickDownload(1);

    QCOMPARE(answerer.boxes().size(), 1);
    QCOMPARE(answerer.boxes().first().title, QStringLiteral("Download Error"));
    QCOMPARE(answerer.boxes().first().text, "Refused file name: " + shown);
    QCOMPARE(m_f->messages(QStringLiteral("[ERROR]")),
             QStringList{"[ERROR] Download - Refused file name: '" + shown + "'"});
    // Two addresses are checked because "data/../Escape.dmg" resolves to "Escape.dmg", while a
    // name stripped of its folder would ask for "data/Escape.dmg".
    QCOMPARE(m_f->server().requestCount(QStringLiteral("data/Escape.dmg")), 0);
    QCOMPARE(m_f->server().requestCount(QStringLiteral("Escape.dmg")), 0);
    QVERIFY(WindowFixture::entries(m_f->downloadsPath()).isEmpty());
    // From the download folder, "../Escape.dmg" would land in the home folder, so that folder must
    // be unchanged as well.
    QCOMPARE(WindowFixture::entries(m_f->homePath()), homeBefore);
    m_f->verifyIdle(1, QStringLiteral("4.1"), BASE);
    QVERIFY(m_f->openedUrls().isEmpty());
}

void tst_Downloads::writeFailureDuringTheTransfer()
{
    // At 4 MiB the body is well past the 1 MiB limit set below, so the write fails midway and not
    // at the opening of the file.
    QVERIFY(m_f->serve(QStringLiteral("QuillDraw.dmg"), someBytes(4 * 1024 * 1024, 3)));
    const QString old = m_f->downloadsPath() + QStringLiteral("/QuillDraw.dmg");
    QVERIFY(TestHome::writeFile(old, "the previous download"));
    QVERIFY(m_f->start({TALLOW, QUILL}));
    ModalScript answerer;
    answerer.answerOthers(QMessageBox::Ok);

    // Past 1 MiB every write fails, as on a full disk.
    struct rlimit saved;
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the
    // write fail with an error the program can report.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    // Lowers the soft limit and keeps the hard one, so the process may raise it again afterwards
    // without special rights.
    limited.rlim_cur = 1024 * 1024;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);
    m_f->clickDownload(1);
    // qWaitFor() hands back a result where a QTRY macro would return from the test on a timeout,
    // leaving the limit and the signal setting in force for the tests that follow. The result is
    // checked once both are restored.
    const bool told = QTest::qWaitFor([&answerer] { return !answerer.boxes().isEmpty(); }, 20000);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    QVERIFY(told);
    QCOMPARE(answerer.boxes().first().title, QStringLiteral("File Error"));
    // The box names the installer's own path, although the failing write went to a partial file.
    QCOMPARE(answerer.boxes().first().text, "Cannot write to: " + old);
    QCOMPARE(WindowFixture::entries(m_f->downloadsPath()),
             QStringList{QStringLiteral("QuillDraw.dmg")});
    // The earlier download is intact, so the new content must not be written over it before the
    // transfer is complete.
    QCOMPARE(WindowFixture::content(old), QByteArray("the previous download"));
    m_f->verifyIdle(1, QStringLiteral("4.1"), BASE);
    QVERIFY(m_f->openedUrls().isEmpty());
}

void tst_Downloads::rowsRebuiltWhileTransfersRun()
{
    // Three bodies of 3 s each; the catalogue is reloaded while they run.
    QVERIFY(writeRoutesConfig(*m_f));
    QStringList names;
    QStringList lines;
    const QStringList entries{QStringLiteral("Tallow Notes"), QStringLiteral("Quill Draw"),
                              QStringLiteral("Brisk Mail")};
    const QStringList versions{QStringLiteral("1.3"), QStringLiteral("4.1"), QStringLiteral("3.0")};
    for (int row = 0; row < 3; ++row) {
        // The sizes 300000, 300001 and 300002 give each row its own route and file name, and later
        // tell which body was saved where. At 100000 bytes a second each takes about 3 s.
        const QString route = TestServer::throttle(TestServer::bytes(300000 + row), 100000);
        names << route.mid(2);
        lines << routeLine(entries.at(row), versions.at(row), route);
    }
    QVERIFY(m_f->start(lines));
    ModalScript answerer;
    answerer.answerOthers(QMessageBox::Ok);
    for (int row = 0; row < 3; ++row)
        m_f->clickDownload(row);
    // Three entries mean that all three partial files exist, so every transfer is under way before
    // the catalogue changes.
    QTRY_COMPARE(WindowFixture::entries(m_f->downloadsPath()).size(), 3);

    // Row 0 keeps its entry, row 1 shows another one, row 2 is gone with its entry.
    const QString other = TestServer::throttle(TestServer::bytes(5000), 1000000);
    names << other.mid(2);
    QVERIFY(m_f->writeCatalogue({lines.at(0), routeLine("Orrin Mixer", "2.5.0", other)}));
    QVERIFY(m_f->window().action_loadWebData());
    QCOMPARE(m_f->rowCount(), 2);
    // A partial file has a name that starts with a dot. A visible name would be a finished
    // download, and the reload would then not have met a running transfer.
    for (const QString &entry : WindowFixture::entries(m_f->downloadsPath()))
        QVERIFY2(entry.startsWith(QLatin1Char('.')),
                 "a transfer ended before the reload; the test cannot tell");

    // The rebuilt row of the same entry shows its transfer at once; the other entry's row shows
    // that entry, in its own colour, untouched by the transfer that ran on its place.
    QVERIFY(m_f->text(0, 2).endsWith(QLatin1Char('%')));
    QVERIFY(m_f->isDownloading(0));
    QCOMPARE(m_f->background(0, 0).style(), Qt::LinearGradientPattern);
    m_f->verifyIdle(1, QStringLiteral("2.5.0"), BASE);

    // That row's button downloads its own entry while the earlier one still runs.
    m_f->clickDownload(1);
    QVERIFY(m_f->isDownloading(1));
    QCOMPARE(m_f->text(1, 2), QStringLiteral("0%"));

    // Four saves: the three first transfers, including the one whose row is gone, and the one
    // started from the new row 1.
    QTRY_COMPARE_WITH_TIMEOUT(
        m_f->messages().filter(QStringLiteral("[INFO] Download - Saved: ")).size(), 4, 20000);
    QVERIFY(m_f->waitForScan());
    QVERIFY(answerer.boxes().isEmpty());
    QVERIFY(m_f->messages(QStringLiteral("[WARNING] Download - ")).isEmpty());
    // Each transfer saved under its own name and opened, whatever the table shows now.
    QStringList expected = names;
    expected.sort();
    QCOMPARE(WindowFixture::entries(m_f->downloadsPath()), expected);
    // Each file has the size of its own route, so the reload mixed no transfer up with another
    // entry's.
    for (int row = 0; row < 3; ++row)
        QCOMPARE(QFileInfo(m_f->downloadsPath() + '/' + names.at(row)).size(), 300000 + row);
    QList<QString> opened;
    for (const QUrl &url : m_f->openedUrls())
        opened << url.toLocalFile();
    // The transfers end in an order that is not fixed, so the opened paths are compared sorted;
    // the expected names were sorted above.
    std::sort(opened.begin(), opened.end());
    QList<QString> openedExpected;
    for (const QString &name : std::as_const(expected))
        openedExpected << m_f->downloadsPath() + '/' + name;
    QCOMPARE(opened, openedExpected);

    m_f->verifyIdle(0, QStringLiteral("1.3"), DOWN);
    m_f->verifyIdle(1, QStringLiteral("2.5.0"), BASE);
}

void tst_Downloads::downloadEndingDuringAReload()
{
    // The first catalogue comes at once, a reload takes 4 s; the installer takes 2 s.
    const QString csv = ConfigValues().csvPath;
    // 200000 bytes at 100000 a second take 2 s, which falls inside the reload of about 4 s.
    const QStringList lines{
        routeLine("Tallow Notes", "1.3", TestServer::throttle(TestServer::bytes(200000), 100000)),
        QUILL};
    ConfigValues values = m_f->configValues();
    values.softPath = ROUTES;
    // Built just to know its size, so it has to match what start() writes: header, lines and a
    // final newline.
    const QByteArray catalogue
        = (QLatin1String(WindowFixture::CSV_HEADER) + '\n' + lines.join('\n') + '\n').toUtf8();
    // The first request gets the file at full speed and the next a throttled one. A quarter of its
    // size per second makes the reload last about 4 s, whatever the catalogue's length.
    values.csvPath = TestServer::sequence(QStringLiteral("catalogue"), csv,
                                          TestServer::throttle(csv, catalogue.size() / 4));
    QVERIFY(m_f->writeConfig(values));
    QVERIFY(m_f->start(lines));
    ModalScript answerer;
    answerer.answerOthers(QMessageBox::Ok);

    m_f->clickDownload(0);
    // The download ends while this call is still running, so the window has to handle the finished
    // transfer from inside the reload.
    QVERIFY(m_f->window().action_loadWebData());
    QVERIFY(m_f->waitForScan());

    // Ended inside the reload, opened all the same, and the rescan followed.
    const QStringList messages = m_f->messages();
    // Field 3 of the line is the route without its "_/", which is also the name the file is saved
    // under.
    const QString path = m_f->downloadsPath() + '/' + lines.first().section(',', 3, 3);
    const qsizetype saved = messages.indexOf("[INFO] Download - Saved: " + path);
    // Searched from the end so that the line found is that of the last reload.
    const qsizetype reloaded = messages.lastIndexOf(
        QRegularExpression(QStringLiteral("\\[INFO\\] WebProfiler - data updated .*")));
    const qsizetype launched = messages.indexOf("[INFO] Install - Launching: " + path);
    const qsizetype rescan = WindowFixture::rescanAt(messages, launched);
    // The save must precede the end of the reload, or the overlap this test is about did not
    // happen. The launch is tied to the save and the rescan, not to the reload.
    QVERIFY2(saved >= 0 && saved < reloaded && saved < launched && launched < rescan,
             qPrintable(messages.join('\n')));
    QCOMPARE(m_f->openedUrls(), QList<QUrl>{QUrl::fromLocalFile(path)});
    QVERIFY(answerer.boxes().isEmpty());
    m_f->verifyIdle(0, QStringLiteral("1.3"), DOWN);
}

void tst_Downloads::checksum_data()
{
    QTest::addColumn<QString>("sha256");
    QTest::addColumn<bool>("accepted");

    // Must have the same size and seed as the body served in checksum(), or the right checksum
    // would not match.
    const QByteArray body = someBytes(500000, 4);
    const QString right
        = QString::fromLatin1(QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex());
    QString wrong = right;
    // Changes a single digit and always to another one: "a" becomes "b", anything else becomes
    // "a". The value stays well-formed, so the refusal comes from the comparison and not from the
    // format.
    wrong[10] = wrong.at(10) == QLatin1Char('a') ? QLatin1Char('b') : QLatin1Char('a');
    QTest::newRow("matching") << right << true;
    QTest::newRow("matching, in capitals") << right.toUpper() << true;
    QTest::newRow("empty value: not checked") << QString() << true;
    QTest::newRow("mismatch") << wrong << false;
}

void tst_Downloads::checksum()
{
    QFETCH(QString, sha256);
    QFETCH(bool, accepted);
    QVERIFY(m_f->serve(QStringLiteral("QuillDraw.dmg"), someBytes(500000, 4)));
    const QString path = m_f->downloadsPath() + QStringLiteral("/QuillDraw.dmg");
    // An older file under the same name shows the two outcomes: a matching checksum replaces it, a
    // mismatch leaves it alone.
    QVERIFY(TestHome::writeFile(path, "the previous download"));
    const QString header = QLatin1String(WindowFixture::CSV_HEADER) + QStringLiteral(",SHA256");
    // The header has one more column, so both lines get a sixth field; it is empty for Tallow
    // Notes.
    QVERIFY(m_f->start({TALLOW + QLatin1Char(','), QUILL + QLatin1Char(',') + sha256}, header));
    ModalScript answerer;
    answerer.answerOthers(QMessageBox::Ok);

    m_f->clickDownload(1);
    if (accepted) {
        QTRY_COMPARE_WITH_TIMEOUT(m_f->openedUrls().size(), 1, 20000);
        QCOMPARE(m_f->openedUrls().first().toLocalFile(), path);
        QVERIFY(WindowFixture::content(path) == someBytes(500000, 4));
        QVERIFY(answerer.boxes().isEmpty());
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(answerer.boxes().size(), 1, 20000);
        QCOMPARE(answerer.boxes().first().title, QStringLiteral("Download Error"));
        QCOMPARE(answerer.boxes().first().kind, QMessageBox::Warning);
        QCOMPARE(answerer.boxes().first().text, QStringLiteral("Checksum mismatch: QuillDraw.dmg"));
        QCOMPARE(
            m_f->messages(QStringLiteral("[ERROR]")),
            QStringList{QStringLiteral("[ERROR] Download - Checksum mismatch: QuillDraw.dmg")});
        QVERIFY(m_f->openedUrls().isEmpty());
        // The bytes that failed are gone; what was there before is untouched.
        QCOMPARE(WindowFixture::content(path), QByteArray("the previous download"));
        QVERIFY(m_f->loadButton()->isEnabled());
    }
    // Holds in both cases: the one file is the new installer or the earlier one, with no partial
    // file beside it.
    QCOMPARE(WindowFixture::entries(m_f->downloadsPath()),
             QStringList{QStringLiteral("QuillDraw.dmg")});
    QVERIFY(m_f->waitForScan());
    m_f->verifyIdle(1, QStringLiteral("4.1"), BASE);
}

void tst_Downloads::selfUpdateDeclined_data()
{
    // False stops at the first question, before anything is fetched; true goes through the
    // download and answers No to the second.
    QTest::addColumn<bool>("continueDownload");

    QTest::newRow("Cancel before the download") << false;
    QTest::newRow("No before the install") << true;
}

void tst_Downloads::selfUpdateDeclined()
{
    QFETCH(bool, continueDownload);
    QVERIFY(m_f->serve(QStringLiteral("Velquorin-26.4.0.dmg"), "new version"));
    QVERIFY(m_f->start({TALLOW, SELF}));

    ModalScript script;
    // Each step names the title it waits for and the button to press. The second question is added
    // just for the row that gets that far.
    script.then(ModalScript::box(QStringLiteral("Restart required")),
                ModalScript::press(continueDownload ? QMessageBox::Ok : QMessageBox::Cancel));
    if (continueDownload)
        script.then(ModalScript::box(QStringLiteral("Restart?")),
                    ModalScript::press(QMessageBox::No));
    m_f->clickDownload(1);
    QTRY_VERIFY_WITH_TIMEOUT(script.finished(), 20000);
    QVERIFY(m_f->waitForScan());

    const SeenBox first = script.boxes().first();
    QCOMPARE(first.text,
             QStringLiteral("Installing a new version of Velquorin requires restarting the "
                            "application.\n\nDo you want to continue?"));
    QCOMPARE(first.buttons, QMessageBox::Ok | QMessageBox::Cancel);
    QVERIFY(m_f->openedUrls().isEmpty());
    m_f->verifyIdle(1, QStringLiteral("26.4.0"), BASE);
    if (!continueDownload) {
        // Declining first leaves no trace: no request reached the server and no line was logged.
        QCOMPARE(m_f->server().requestCount(QStringLiteral("data/Velquorin-26.4.0.dmg")), 0);
        QVERIFY(m_f->messages().isEmpty());
        return;
    }
    const SeenBox second = script.boxes().at(1);
    QCOMPARE(second.text,
             QStringLiteral("The new version of Velquorin is ready.\nThe application will close to "
                            "proceed with the installation.\n\nRestart now?"));
    QCOMPARE(second.buttons, QMessageBox::Yes | QMessageBox::No);
    // The installer stays, the program runs on, and the rescan still follows.
    const QString path = m_f->downloadsPath() + QStringLiteral("/Velquorin-26.4.0.dmg");
    // Answering No keeps the finished download in the folder, so it is not lost with the refusal.
    QCOMPARE(WindowFixture::content(path), QByteArray("new version"));
    const QStringList messages = m_f->messages();
    const qsizetype launched = messages.indexOf("[INFO] Install - Launching: " + path);
    // The launch line is logged even though No handed nothing to the desktop, so openedUrls() and
    // not the log tells whether the installer was opened.
    QVERIFY2(launched >= 0 && WindowFixture::rescanAt(messages, launched) > launched,
             qPrintable(messages.join('\n')));
    QVERIFY(m_f->window().isVisible());
}

void tst_Downloads::selfUpdateAcceptedQuits()
{
    QVERIFY(m_f->serve(QStringLiteral("Velquorin-26.4.0.dmg"), "new version"));
    QVERIFY(m_f->start({TALLOW, SELF}));

    ModalScript script;
    script
        .then(ModalScript::box(QStringLiteral("Restart required")),
              ModalScript::press(QMessageBox::Ok))
        .then(ModalScript::box(QStringLiteral("Restart?")), ModalScript::press(QMessageBox::Yes));
    // The quit request ends the application's own event loop: run it, with a bound that ends
    // with this test.
    QTimer guard;
    guard.setSingleShot(true);
    // Code 99 differs from the 0 expected below, so a quit that never comes ends as a failed
    // comparison and not as a test that hangs.
    connect(&guard, &QTimer::timeout, this, [] { QCoreApplication::exit(99); });
    guard.start(30000);
    // Delayed by a zero timer so that the click happens once exec() is running; a quit requested
    // before that would have no loop to end.
    QTimer::singleShot(0, this, [this] { m_f->clickDownload(1); });
    QCOMPARE(QCoreApplication::exec(), 0);

    QVERIFY(script.finished());
    const QString path = m_f->downloadsPath() + QStringLiteral("/Velquorin-26.4.0.dmg");
    // On Yes the installer is handed to the desktop once, before the program ends.
    QCOMPARE(m_f->openedUrls(), QList<QUrl>{QUrl::fromLocalFile(path)});
    // The program is quitting: no rescan starts that its end would have to wait for.
    QVERIFY(m_f->loadButton()->isEnabled());
    QVERIFY(!m_f->waitDialog()->isVisible());
    const QStringList messages = m_f->messages();
    const qsizetype launched = messages.indexOf("[INFO] Install - Launching: " + path);
    // A negative result means that no rescan was logged after the launch, the reverse of what a
    // declined restart leads to.
    QVERIFY2(launched >= 0 && WindowFixture::rescanAt(messages, launched) < 0,
             qPrintable(messages.join('\n')));
}

void tst_Downloads::windowClosedDuringTransfers()
{
    QVERIFY(writeRoutesConfig(*m_f));
    // Stalled after 1000 of 100000 bytes, so neither transfer can finish by itself before the
    // window is closed.
    const QString stalled = TestServer::stallInBody(TestServer::bytes(100000), 1000);
    QVERIFY(m_f->start(
        {routeLine("Tallow Notes", "1.3", stalled), routeLine("Quill Draw", "4.1", stalled)}));
    m_f->clickDownload(0);
    m_f->clickDownload(1);
    // At 1% the first bytes have arrived, so the close meets a transfer in progress and not just a
    // request.
    QTRY_COMPARE(m_f->text(1, 2), QStringLiteral("1%"));

    // The program's end: the transfers go with the window, and so do their partial files.
    m_f->closeWindow();
    // Checked without a wait: the partial files must be gone once the window's destruction
    // returns, as no event loop would run at the program's end to remove them later.
    QVERIFY(WindowFixture::entries(m_f->downloadsPath()).isEmpty());
    QVERIFY(m_f->openedUrls().isEmpty());
}

QTEST_MAIN(tst_Downloads)
#include "tst_downloads.moc"
