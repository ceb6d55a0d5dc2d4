#pragma once

#include "WindowHarness.h"
#include "Debug.h"
#include "MainWindow.h"
#include "TestServer.h"

#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>

#include <memory>

// A window on a served catalogue with a scan of fixture bundles behind it, a download folder in a
// temporary home, and the desktop's open requests caught instead of carried out.
class DownloadFixture : public QObject
{
    Q_OBJECT

public:
    static constexpr const char *SOFT_PATH = "data/";
    static constexpr const char *CSV_HEADER = "Name,Version,Release date,Filename,Ignored";

    // Installed at the scan: Tallow Notes 1.2, Brisk Mail 3.1.
    // Check QTest::currentTestFailed() after construction.
    DownloadFixture()
    {
        m_home = std::make_unique<TestHome>();
        m_path = std::make_unique<PathPrepend>(QStringLiteral(VELQUORIN_PLATFORM_DIR));
        QVERIFY(m_work.isValid());
        QString error;
        const QString fixture = m_work.path() + QStringLiteral("/fixture");
        QVERIFY2(WindowHarness::makeFixture(fixture, R"json([
            {"path": "Utilities/Tallow Notes.app", "short": "1.2"},
            {"path": "Brisk Mail.app", "short": "3.1"}
        ])json",
                                            &error),
                 qPrintable(error));
        qputenv("VELQUORIN_FIXTURE_ROOT", QFile::encodeName(fixture));

        m_server = std::make_unique<TestServer>(wwwPath());
        QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
        QVERIFY(QDir().mkpath(downloadsPath()));
        QVERIFY(writeConfig());
        Debug::init();
        QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "recordOpenedUrl");
    }

    ~DownloadFixture() override
    {
        if (m_window)
            waitForScan();
        m_window.reset();
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        qunsetenv("VELQUORIN_FIXTURE_ROOT");
    }

    QString wwwPath() const { return m_work.path() + QStringLiteral("/www"); }
    QString downloadsPath() const { return m_home->path() + QStringLiteral("/Downloads"); }
    QString homePath() const { return m_home->path(); }
    TestServer &server() { return *m_server; }
    // From now on every connection to the server's port is refused.
    void stopServer() { m_server.reset(); }
    // The log's lines since the window's first scan ended, as "[LEVEL] text".
    QStringList messages() const
    {
        QStringList result;
        const QStringList lines = m_home->logLines().mid(m_logMark);
        for (const QString &line : lines)
            result << line.section(QLatin1Char(' '), 1);
        return result;
    }
    QStringList messages(const QString &prefix) const
    {
        QStringList result;
        for (const QString &message : messages())
            if (message.startsWith(prefix))
                result << message;
        return result;
    }
    MainWindow &window() { return *m_window; }
    // Destroys the window as the program's end does, whatever still runs in it.
    void closeWindow() { m_window.reset(); }
    const QList<QUrl> &openedUrls() const { return m_openedUrls; }

    // Read by the next window built; softPath "_/" makes the catalogue's file names server routes.
    bool writeConfig(const QString &downloadFolder = QStringLiteral("~/Downloads"),
                     const QString &softPath = QLatin1String(SOFT_PATH),
                     const QString &baseUrl = {})
    {
        WindowHarness::ConfigValues values;
        values.baseURL = baseUrl.isEmpty() ? m_server->url() : baseUrl;
        values.softPath = softPath;
        values.downloadFolder = downloadFolder;
        return WindowHarness::writeConfig(*m_home, values);
    }

    // An installer file on the server, below the soft path.
    bool serve(const QString &fileName, const QByteArray &content)
    {
        return WindowHarness::writeFile(
            wwwPath() + QLatin1Char('/') + QLatin1String(SOFT_PATH) + fileName, content);
    }

    bool writeCatalogue(const QStringList &lines, const QString &header = QLatin1String(CSV_HEADER))
    {
        return WindowHarness::writeFile(
            wwwPath() + QStringLiteral("/config/01_MacOS.csv"),
            (header + QLatin1Char('\n') + lines.join(QLatin1Char('\n')) + '\n').toUtf8());
    }

    // Builds the window on the catalogue and lets a first scan end.
    bool start(const QStringList &lines, const QString &header = QLatin1String(CSV_HEADER))
    {
        if (!writeCatalogue(lines, header))
            return false;
        m_window = std::make_unique<MainWindow>();
        m_window->show();
        if (!m_window->action_loadWebData())
            return false;
        m_window->action_loadSysData();
        if (!waitForScan())
            return false;
        m_logMark = m_home->logLines().size();
        return true;
    }

    // A scan (a rescan after an install included) has ended and no modal window is left.
    bool waitForScan()
    {
        return QTest::qWaitFor(
            [this] { return loadButton()->isEnabled() && !QApplication::activeModalWidget(); },
            20000);
    }

    QTableWidget *table() const
    {
        return m_window->findChild<QTableWidget *>(QStringLiteral("tableWidget"));
    }
    QPushButton *loadButton() const
    {
        return m_window->findChild<QPushButton *>(QStringLiteral("LoadButton"));
    }
    QWidget *cell(int row) const { return table()->cellWidget(row, 2); }
    QLabel *label(int row) const { return cell(row)->findChild<QLabel *>(); }
    QPushButton *downloadButton(int row) const
    {
        return cell(row)->findChild<QPushButton *>(QStringLiteral("downloadBtn"));
    }
    QPushButton *cancelButton(int row) const
    {
        return cell(row)->findChild<QPushButton *>(QStringLiteral("cancelBtn"));
    }

    void clickDownload(int row) { QTest::mouseClick(downloadButton(row), Qt::LeftButton); }

    // The row at rest: its version shown, the download button offered, its comparison colour.
    void verifyIdle(int row, const QString &version, const QColor &colour)
    {
        QCOMPARE(label(row)->text(), version);
        QVERIFY(!downloadButton(row)->isHidden());
        QVERIFY(cancelButton(row)->isHidden());
        for (int column = 0; column < 3; ++column) {
            const QBrush brush = table()->item(row, column)->background();
            QCOMPARE(brush.style(), Qt::SolidPattern);
            QCOMPARE(brush.color(), colour);
        }
    }

    // Everything in a folder, hidden entries included.
    static QStringList entries(const QString &folder)
    {
        return QDir(folder).entryList(
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    }

    static QByteArray content(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // A ZIP archive made by Python's zipfile: each entry name with its content, and symbolic
    // links (entry name to target) that unzip restores as links.
    static bool makeZip(const QString &path, const QMap<QString, QByteArray> &files,
                        const QMap<QString, QString> &links = {})
    {
        QByteArray script = "import sys, zipfile\nwith zipfile.ZipFile(sys.argv[1], 'w') as z:\n";
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            script += "    z.writestr(" + pythonBytes(it.key().toUtf8()) + ".decode(), "
                      + pythonBytes(it.value()) + ")\n";
        for (auto it = links.cbegin(); it != links.cend(); ++it) {
            script += "    i = zipfile.ZipInfo(" + pythonBytes(it.key().toUtf8())
                      + ".decode())\n"
                        "    i.create_system = 3\n    i.external_attr = 0o120777 << 16\n"
                        "    z.writestr(i, "
                      + pythonBytes(it.value().toUtf8()) + ")\n";
        }
        QDir().mkpath(QFileInfo(path).path());
        QProcess python;
        python.start(QStringLiteral("python3"),
                     {QStringLiteral("-c"), QString::fromUtf8(script), path});
        return python.waitForFinished(30000) && python.exitStatus() == QProcess::NormalExit
               && python.exitCode() == 0;
    }

public slots:
    void recordOpenedUrl(const QUrl &url) { m_openedUrls << url; }

private:
    static QByteArray pythonBytes(const QByteArray &data)
    {
        return "bytes.fromhex('" + data.toHex() + "')";
    }

    std::unique_ptr<TestHome> m_home;
    std::unique_ptr<PathPrepend> m_path;
    QTemporaryDir m_work;
    std::unique_ptr<TestServer> m_server;
    qsizetype m_logMark = 0;
    std::unique_ptr<MainWindow> m_window;
    QList<QUrl> m_openedUrls;
};
