#pragma once

#include "ModalScript.h"
#include "ScanFixture.h"
#include "TestHome.h"
#include "TestServer.h"

#include <QBrush>
#include <QByteArray>
#include <QColor>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>

class MainWindow;
class QPushButton;
class QTableView;
class WaitDialog;

// The settings a window is built on: the default configuration's, with the catalogue's server.
struct ConfigValues
{
    QString baseURL;
    QString csvPath = QStringLiteral("config/01_MacOS.csv");
    QString softPath = QStringLiteral("data/");
    QString downloadFolder = QStringLiteral("~/Downloads");
    QString base = QStringLiteral("#d4d4d4");
    QString down = QStringLiteral("#ffdada");
    QString equal = QStringLiteral("#daffda");
    QString up = QStringLiteral("#dadaff");
    // Written only when set, as in the files of before the setting.
    QString publicKey;
};

// config.xml in the program folder, so the window finds it instead of the default.
bool writeConfig(const TestHome &home, const ConfigValues &values);

// A port on 127.0.0.1 that nobody listens on: a connection there is refused at once.
int closedPort();

// The main window as the program builds it, in a temporary home: config.xml, the log, a catalogue
// served by the local test server, installed bundles scanned through the platform stand-ins, a
// download folder, and the desktop's open requests caught instead of carried out.
class WindowFixture : public QObject
{
    Q_OBJECT

public:
    static constexpr const char *CSV_HEADER = "Name,Version,Release date,Filename,Ignored";

    WindowFixture();
    ~WindowFixture() override;

    // bundlesJson: the installed bundles, as make_fixture.py reads them. False, with
    // errorString(), when a part cannot be made; nothing else may be used then.
    bool prepare(const QByteArray &bundlesJson);
    QString errorString() const { return m_error; }

    TestHome &home() { return *m_home; }
    QString homePath() const;
    QString wwwPath() const;
    QString downloadsPath() const;
    // The real path of an installed bundle, given relative to Applications/.
    QString bundle(const QString &relative) const;
    TestServer &server() { return *m_server; }
    // From now on every connection to the server's port is refused.
    void stopServer() { m_server.reset(); }

    // The server's address and the default settings; change what a test needs and write them.
    ConfigValues configValues() const;
    bool writeConfig(const ConfigValues &values);
    // An installer file on the server, below the default soft path.
    bool serve(const QString &fileName, const QByteArray &content);
    bool writeCatalogue(const QByteArray &csv);
    bool writeCatalogue(const QStringList &lines, const QString &header = QLatin1String(CSV_HEADER));

    // Builds the window on config.xml as it is now; nothing is loaded.
    MainWindow &makeWindow();
    // Builds and shows the window on these catalogue lines, loads the catalogue and lets a first
    // scan end; messages() start after it.
    bool start(const QStringList &lines, const QString &header = QLatin1String(CSV_HEADER));
    MainWindow &window() { return *m_window; }
    // Destroys the window as the program's end does, whatever still runs in it.
    void closeWindow();
    // A scan (a rescan after an install included) has ended and no modal window is left.
    bool waitForScan();

    // The log's lines since the last mark, as "[LEVEL] text".
    QStringList messages() const;
    QStringList messages(const QString &prefix) const;
    void markLog();
    // The first line at or after from that asks for a scan: one that starts, or one queued behind
    // the scan that runs; -1 when none does.
    static qsizetype rescanAt(const QStringList &messages, qsizetype from = 0);

    QPushButton *loadButton() const;
    WaitDialog *waitDialog() const;

    // The software table as the user sees it: rows in the view's order (the catalogue's unless
    // the user sorted or filtered), what their cells show, and clicks where the web-version cell
    // paints its button.
    QTableView *table() const;
    int rowCount() const;
    QVariant data(int row, int column, int role = Qt::DisplayRole) const;
    QString text(int row, int column) const;
    QBrush background(int row, int column) const;
    // The row's download runs: its cell shows the percentage and the cancel button.
    bool isDownloading(int row) const;
    QStringList columnTexts(int column) const;
    // The view row of the occurrence-th row named name, or -1.
    int rowOf(const QString &name, int occurrence = 0) const;
    // A view row's cell, scrolled into view, in the viewport's coordinates.
    QRect cellRect(int row, int column) const;
    QRect buttonRect(int row) const;
    // A click in the middle of the row's button: download when idle, cancel while downloading.
    void clickButton(int row);
    void clickDownload(int row);
    void clickCancel(int row);
    // A click on the row's name, which makes the row current.
    void clickName(int row);
    // The row at rest: its version shown, the download button offered, its comparison colour.
    void verifyIdle(int row, const QString &version, const QColor &colour);

    const QList<QUrl> &openedUrls() const { return m_openedUrls; }

    // Everything in a folder, hidden entries included.
    static QStringList entries(const QString &folder);
    static QByteArray content(const QString &path);
    // A ZIP archive made by Python's zipfile: each entry name with its content, and symbolic
    // links (entry name to target) that unzip restores as links.
    static bool makeZip(const QString &path, const QMap<QString, QByteArray> &files,
                        const QMap<QString, QString> &links = {});

public slots:
    void recordOpenedUrl(const QUrl &url) { m_openedUrls << url; }

private:
    QString m_error;
    std::unique_ptr<TestHome> m_home;
    std::unique_ptr<ScanFixture> m_installed;
    std::unique_ptr<TestServer> m_server;
    qsizetype m_logMark = 0;
    std::unique_ptr<MainWindow> m_window;
    QList<QUrl> m_openedUrls;
    bool m_catchingUrls = false;
};
