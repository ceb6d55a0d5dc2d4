#include "WindowFixture.h"

#include "DownloadTransfer.h"
#include "MainWindow.h"

#include <QPushButton>
#include <QtTest>

#include <memory>

namespace {

const QString FILE_NAME = QStringLiteral("Tool.dmg");
constexpr qint64 FILE_SIZE = 4 * 1024 * 1024;
// Where the server breaks off: a quarter of the file.
constexpr qint64 CUT = FILE_SIZE / 4;

QStringList entries(const QString &folder)
{
    return WindowFixture::entries(folder);
}

} // namespace

// Installer downloads from a server that breaks off or stalls, into folders that vanish or
// cannot take the file: the user is told, and no file, whole or partial, is left behind.
class tst_DownloadFaults : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void brokenTransfer_data();
    void brokenTransfer();
    void stallThenCancel();
    void folderRemovedDuringTransfer_data();
    void folderRemovedDuringTransfer();
    void unwritableFolder_data();
    void unwritableFolder();

private:
    // A window on a one-entry catalogue whose installer is fetched through softPath.
    MainWindow *makeWindow(const QString &softPath, const QString &downloadFolder);
    // The row is idle again: its version shown, the download button back.
    void verifyRowIdle();

    std::unique_ptr<WindowFixture> m_f;
    QString m_downloads;
};

void tst_DownloadFaults::init()
{
    m_f = std::make_unique<WindowFixture>();
    QVERIFY2(m_f->prepare("[]"), qPrintable(m_f->errorString()));
    QByteArray installer(FILE_SIZE, Qt::Uninitialized);
    for (qint64 i = 0; i < FILE_SIZE; ++i)
        installer[i] = char((i * 7919) >> 3);
    QVERIFY(m_f->serve(FILE_NAME, installer));
    m_downloads = m_f->downloadsPath();
}

void tst_DownloadFaults::cleanup()
{
    if (m_f)
        QCOMPARE(m_f->openedUrls(), QList<QUrl>());
    m_f.reset();
}

MainWindow *tst_DownloadFaults::makeWindow(const QString &softPath, const QString &downloadFolder)
{
    ConfigValues values = m_f->configValues();
    values.softPath = softPath;
    values.downloadFolder = downloadFolder;
    if (!m_f->writeConfig(values) || !m_f->start({QStringLiteral("Tool,2.0,2025-01-01,Tool.dmg,0")}))
        return nullptr;
    return &m_f->window();
}

void tst_DownloadFaults::verifyRowIdle()
{
    QCOMPARE(m_f->text(0, 2), QStringLiteral("2.0"));
    QVERIFY(!m_f->isDownloading(0));
}

void tst_DownloadFaults::brokenTransfer_data()
{
    QTest::addColumn<QString>("route");
    QTest::newRow("reset in the middle") << QStringLiteral("reset");
    QTest::newRow("shorter than its Content-Length") << QStringLiteral("short");
}

void tst_DownloadFaults::brokenTransfer()
{
    QFETCH(QString, route);
    MainWindow *window = makeWindow(QStringLiteral("_/%1?after=%2&file=data/").arg(route).arg(CUT), m_downloads);
    QVERIFY(window);

    ModalScript answerer;
    answerer.answerOthers(QMessageBox::Ok);
    m_f->clickDownload(0);
    QTRY_COMPARE_WITH_TIMEOUT(answerer.boxes().size(), 1, 20000);

    const SeenBox box = answerer.boxes().first();
    QCOMPARE(box.title, QStringLiteral("Download Error"));
    QCOMPARE(box.kind, QMessageBox::Warning);
    // The connection broke: no HTTP status is to blame.
    QVERIFY2(!box.text.isEmpty() && !box.text.contains(QLatin1String("server replied")), qPrintable(box.text));
    // The network library may send the request again when the first connection closes early.
    QVERIFY(m_f->server().requestCount(QStringLiteral("_/") + route) >= 1);
    QCOMPARE(m_f->messages(QStringLiteral("[ERROR] Download - Error: ")),
             QStringList{QStringLiteral("[ERROR] Download - Error: ") + box.text});
    QCOMPARE(entries(m_downloads), QStringList());
    verifyRowIdle();
}

void tst_DownloadFaults::stallThenCancel()
{
    MainWindow *window = makeWindow(QStringLiteral("_/stallbody?after=%1&file=data/").arg(CUT), m_downloads);
    QVERIFY(window);
    ModalScript answerer;
    answerer.answerOthers(QMessageBox::Ok);

    m_f->clickDownload(0);
    QPointer<DownloadTransfer> transfer = window->findChild<DownloadTransfer *>();
    QVERIFY(transfer);
    // The first quarter arrives, then nothing more: the row shows it and the body is on disk.
    QTRY_COMPARE_WITH_TIMEOUT(m_f->text(0, 2), QStringLiteral("25%"), 20000);
    QVERIFY(m_f->isDownloading(0));
    const QStringList partial = entries(m_downloads);
    QCOMPARE(partial.size(), 1);
    QTRY_COMPARE(QFileInfo(m_downloads + QLatin1Char('/') + partial.first()).size(), CUT);

    m_f->clickCancel(0);
    QCOMPARE(entries(m_downloads), QStringList());
    verifyRowIdle();
    // The end of the aborted reply reaches the window before the reply goes, which happens with its
    // transfer; it says nothing either.
    QTRY_VERIFY(!transfer);
    QCOMPARE(answerer.boxes().size(), 0);
    QCOMPARE(entries(m_downloads), QStringList());

    // The row can download again.
    m_f->clickDownload(0);
    QTRY_COMPARE_WITH_TIMEOUT(m_f->text(0, 2), QStringLiteral("25%"), 20000);
    m_f->clickCancel(0);
    QCOMPARE(entries(m_downloads), QStringList());
}

void tst_DownloadFaults::folderRemovedDuringTransfer_data()
{
    QTest::addColumn<bool>("madeAgain");
    QTest::newRow("removed") << false;
    QTest::newRow("removed and made again") << true;
}

void tst_DownloadFaults::folderRemovedDuringTransfer()
{
    QFETCH(bool, madeAgain);
    // About four seconds for the whole file: time enough to remove the folder in the middle.
    MainWindow *window = makeWindow(QStringLiteral("_/throttle?rate=%1&file=data/").arg(FILE_SIZE / 4), m_downloads);
    QVERIFY(window);
    ModalScript answerer;
    answerer.answerOthers(QMessageBox::Ok);

    m_f->clickDownload(0);
    QTRY_VERIFY_WITH_TIMEOUT(m_f->text(0, 2) != QLatin1String("0%")
                                 && m_f->text(0, 2).endsWith(QLatin1Char('%')),
                             20000);
    QVERIFY(QDir(m_downloads).removeRecursively());
    if (madeAgain)
        QVERIFY(QDir().mkpath(m_downloads));

    QTRY_COMPARE_WITH_TIMEOUT(answerer.boxes().size(), 1, 30000);
    QCOMPARE(answerer.boxes().first().title, QStringLiteral("File Error"));
    QCOMPARE(answerer.boxes().first().text,
             QStringLiteral("Cannot write to: ") + m_downloads + QLatin1Char('/') + FILE_NAME);
    QCOMPARE(QFileInfo::exists(m_downloads), madeAgain);
    QCOMPARE(entries(m_downloads), QStringList());
    verifyRowIdle();
}

void tst_DownloadFaults::unwritableFolder_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("blocker");
    QTest::addColumn<bool>("blockerIsFolder");
    QTest::newRow("a regular file in its place") << QStringLiteral("/Downloads2") << QStringLiteral("/Downloads2") << false;
    QTest::newRow("its parent a regular file") << QStringLiteral("/blocker/Downloads") << QStringLiteral("/blocker") << false;
    QTest::newRow("a folder under the file's name") << QStringLiteral("/Downloads") << QStringLiteral("/Downloads/Tool.dmg") << true;
}

// Nothing is fetched into a folder that cannot take the file.
void tst_DownloadFaults::unwritableFolder()
{
    QFETCH(QString, folder);
    QFETCH(QString, blocker);
    QFETCH(bool, blockerIsFolder);
    const QString folderPath = m_f->homePath() + folder;
    const QString blockerPath = m_f->homePath() + blocker;
    if (blockerIsFolder)
        QVERIFY(QDir().mkpath(blockerPath + QStringLiteral("/inside")));
    else
        QVERIFY(TestHome::writeFile(blockerPath, "mine"));

    const QString softPath = QStringLiteral("data/");
    MainWindow *window = makeWindow(softPath, folderPath);
    QVERIFY(window);
    ModalScript answerer;
    answerer.answerOthers(QMessageBox::Ok);
    m_f->clickDownload(0);
    QTRY_COMPARE(answerer.boxes().size(), 1);

    QCOMPARE(answerer.boxes().first().title, QStringLiteral("File Error"));
    QCOMPARE(answerer.boxes().first().text,
             QStringLiteral("Cannot write to: ") + folderPath + QLatin1Char('/') + FILE_NAME);
    QCOMPARE(m_f->server().requestCount(softPath + FILE_NAME), 0);
    if (blockerIsFolder) {
        QCOMPARE(entries(folderPath), QStringList{FILE_NAME});
        QCOMPARE(entries(blockerPath), QStringList{QStringLiteral("inside")});
    } else {
        QFile file(blockerPath);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("mine"));
    }
    verifyRowIdle();
}

QTEST_MAIN(tst_DownloadFaults)
#include "tst_downloadfaults.moc"
