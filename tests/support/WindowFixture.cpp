/*
 * Drives the real main window through a test in a temporary home and gives helpers to act on it
 * and read back what it did. prepare() must succeed first: the home supplies the paths and the
 * server the address that the later steps write to or build on. makeWindow() or start() then
 * creates the window, and the table, click and wait helpers dereference it, so they are valid only
 * while it exists. Results come back through three channels: the table's model, the log lines past
 * m_logMark, and the URLs caught by recordOpenedUrl(). Clicks go in as mouse events at positions
 * worked out from the view's current layout.
 */
#include "WindowFixture.h"

#include "Debug.h"
#include "MainWindow.h"
#include "SoftwareTableDelegate.h"
#include "SoftwareTableModel.h"
#include "WaitDialog.h"

#include <QApplication>
#include <QDesktopServices>
#include <QProcess>
#include <QPushButton>
#include <QTableView>
#include <QTcpServer>
#include <QtTest>

#include <algorithm>

namespace {

// Hex keeps quotes, backslashes, newlines and non-ASCII bytes out of the Python source, so nothing
// needs escaping: a'b becomes bytes.fromhex('612762').
QByteArray pythonBytes(const QByteArray &data)
{
    return "bytes.fromhex('" + data.toHex() + "')";
}

} // namespace

bool writeConfig(const TestHome &home, const ConfigValues &values)
{
    // One arg() call fills all nine places in a single pass, so a percent sign inside a value is
    // not taken for a placeholder. Colours and the public key go in unescaped and must hold no XML
    // markup. An empty key leaves its element out altogether.
    const QString xml
        = QStringLiteral(
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root>\n"
              "\t<color>\n\t\t<base>%1</base>\n\t\t<down>%2</down>\n"
              "\t\t<equal>%3</equal>\n\t\t<up>%4</up>\n\t</color>\n"
              "\t<localconfig>\n\t\t<downloadFolder>%5</downloadFolder>\n\t</localconfig>\n"
              "\t<webconfig>\n\t\t<baseURL>%6</baseURL>\n\t\t<csvPath>%7</csvPath>\n"
              "\t\t<csvSeparator>,</csvSeparator>\n%9\t\t<softPath>%8</softPath>\n"
              "\t</webconfig>\n</root>")
              .arg(values.base, values.down, values.equal, values.up,
                   values.downloadFolder.toHtmlEscaped(), values.baseURL.toHtmlEscaped(),
                   values.csvPath.toHtmlEscaped(), values.softPath.toHtmlEscaped(),
                   values.publicKey.isEmpty()
                       ? QString()
                       : QStringLiteral("\t\t<publicKey>%1</publicKey>\n").arg(values.publicKey));
    return TestHome::writeFile(home.configPath(), xml.toUtf8());
}

int closedPort()
{
    QTcpServer probe;
    // Port 0 lets the system pick a free port. The number has to be read before close(), after
    // which serverPort() gives 0; 0 is also the result when listening fails.
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    const int port = probe.serverPort();
    probe.close();
    return port;
}

WindowFixture::WindowFixture() = default;

WindowFixture::~WindowFixture()
{
    // A running scan gets up to 20 seconds to end before the window goes; the result is ignored,
    // so teardown continues either way. After closeWindow() there is no window and nothing to wait
    // for.
    if (m_window)
        waitForScan();
    m_window.reset();
    if (m_catchingUrls)
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

bool WindowFixture::prepare(const QByteArray &bundlesJson)
{
    m_home = std::make_unique<TestHome>();
    // TestHome reports a failure through QVERIFY2, which merely leaves its constructor, so the
    // object exists regardless and the test's state has to be asked. A failure recorded earlier in
    // the same test stops here too.
    if (QTest::currentTestFailed()) {
        m_error = QStringLiteral("cannot make the temporary home");
        return false;
    }
    m_installed = std::make_unique<ScanFixture>();
    if (!m_installed->build(bundlesJson, &m_error))
        return false;
    m_server = std::make_unique<TestServer>(wwwPath());
    if (!m_server->start()) {
        m_error = m_server->errorString();
        return false;
    }
    // Comes after the server has started, because configValues() puts the server's URL into the
    // file.
    if (!QDir().mkpath(downloadsPath()) || !writeConfig(configValues())) {
        m_error = QStringLiteral("cannot write into the temporary home ") + homePath();
        return false;
    }
    Debug::init();
    // The handler is looked up by name, so recordOpenedUrl must stay a slot taking a QUrl. The
    // flag set next tells the destructor that there is a handler to remove.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "recordOpenedUrl");
    m_catchingUrls = true;
    return true;
}

QString WindowFixture::homePath() const
{
    return m_home->path();
}

QString WindowFixture::wwwPath() const
{
    return m_home->path() + QStringLiteral("/www");
}

QString WindowFixture::downloadsPath() const
{
    return m_home->path() + QStringLiteral("/Downloads");
}

QString WindowFixture::bundle(const QString &relative) const
{
    return m_installed->bundle(relative);
}

ConfigValues WindowFixture::configValues() const
{
    ConfigValues values;
    values.baseURL = m_server->url();
    return values;
}

bool WindowFixture::writeConfig(const ConfigValues &values)
{
    // The member of the same name hides the free function, so without the leading :: this would
    // not reach it.
    return ::writeConfig(*m_home, values);
}

bool WindowFixture::serve(const QString &fileName, const QByteArray &content)
{
    // The default soft path ends in a slash, so a.zip lands in www/data/a.zip. A test that
    // configures another softPath has to place its files itself.
    return TestHome::writeFile(wwwPath() + QLatin1Char('/') + ConfigValues().softPath + fileName, content);
}

bool WindowFixture::writeCatalogue(const QByteArray &csv)
{
    return TestHome::writeFile(wwwPath() + QLatin1Char('/') + ConfigValues().csvPath, csv);
}

bool WindowFixture::writeCatalogue(const QStringList &lines, const QString &header)
{
    // With no lines the file is the header followed by one empty line.
    return writeCatalogue(
        (header + QLatin1Char('\n') + lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
}

MainWindow &WindowFixture::makeWindow()
{
    // The new window is fully built before the assignment destroys a previous one, so both exist
    // for a moment. References to the old one dangle afterwards.
    m_window = std::make_unique<MainWindow>();
    return *m_window;
}

bool WindowFixture::start(const QStringList &lines, const QString &header)
{
    if (!writeCatalogue(lines, header))
        return false;
    makeWindow().show();
    // A catalogue that fails to load is answered, so that the test fails instead of waiting.
    ModalScript script;
    // The script has no steps, so its timeout never applies; it goes on answering boxes during the
    // scan wait too, until start() returns.
    script.answerOthers(QMessageBox::Ok);
    if (!m_window->action_loadWebData())
        return false;
    m_window->action_loadSysData();
    if (!waitForScan())
        return false;
    markLog();
    return true;
}

void WindowFixture::closeWindow()
{
    m_window.reset();
}

bool WindowFixture::waitForScan()
{
    // The condition is tested before any event is processed, so a scan that has not yet disabled
    // the button is not waited for. The wait runs the event loop, which lets timers and queued
    // calls go on.
    return QTest::qWaitFor(
        [this] { return loadButton()->isEnabled() && !QApplication::activeModalWidget(); }, 20000);
}

QStringList WindowFixture::messages() const
{
    QStringList result;
    const QStringList lines = m_home->logLines().mid(m_logMark);
    // Drops the text up to the first space, the time stamp, and keeps later spaces: "T [INFO] a b"
    // becomes "[INFO] a b".
    for (const QString &line : lines)
        result << line.section(QLatin1Char(' '), 1);
    return result;
}

QStringList WindowFixture::messages(const QString &prefix) const
{
    QStringList result;
    for (const QString &message : messages()) {
        if (message.startsWith(prefix))
            result << message;
    }
    return result;
}

void WindowFixture::markLog()
{
    // The mark is a count of non-empty lines, the same measure messages() skips by.
    m_logMark = m_home->logLines().size();
}

qsizetype WindowFixture::rescanAt(const QStringList &messages, qsizetype from)
{
    // A negative start counts as 0, so a -1 from an earlier search can be passed on. Whole lines
    // are compared, so the list must come from messages(), without time stamps. Pass the last hit
    // plus one to find the next request.
    for (qsizetype i = std::max<qsizetype>(from, 0); i < messages.size(); ++i) {
        if (messages.at(i) == QLatin1String("[INFO] SysProfiler - New thread start")
            || messages.at(i)
                   == QLatin1String("[INFO] SysProfiler - Scan already running, the next one follows it"))
            return i;
    }
    return -1;
}

QPushButton *WindowFixture::loadButton() const
{
    return m_window->findChild<QPushButton *>(QStringLiteral("LoadButton"));
}

WaitDialog *WindowFixture::waitDialog() const
{
    return m_window->findChild<WaitDialog *>();
}

QTableView *WindowFixture::table() const
{
    return m_window->findChild<QTableView *>(QStringLiteral("tableWidget"));
}

int WindowFixture::rowCount() const
{
    return table()->model()->rowCount();
}

QVariant WindowFixture::data(int row, int column, int role) const
{
    const QAbstractItemModel *model = table()->model();
    return model->data(model->index(row, column), role);
}

QString WindowFixture::text(int row, int column) const
{
    return data(row, column).toString();
}

QBrush WindowFixture::background(int row, int column) const
{
    // A cell without a background yields a default brush, whose style is NoBrush; verifyIdle()
    // checks the style for this reason.
    return data(row, column, Qt::BackgroundRole).value<QBrush>();
}

bool WindowFixture::isDownloading(int row) const
{
    return data(row, SoftwareTableModel::WebVersionColumn, SoftwareTableModel::DownloadingRole).toBool();
}

QStringList WindowFixture::columnTexts(int column) const
{
    QStringList texts;
    for (int row = 0; row < rowCount(); ++row)
        texts << text(row, column);
    return texts;
}

int WindowFixture::rowOf(const QString &name, int occurrence) const
{
    for (int row = 0; row < rowCount(); ++row) {
        // The count goes down on name matches alone. For rows A, B, A and occurrence 1, row 0
        // lowers it to 0 and row 2 is returned.
        if (text(row, SoftwareTableModel::NameColumn) == name && occurrence-- == 0)
            return row;
    }
    return -1;
}

QRect WindowFixture::cellRect(int row, int column) const
{
    const QModelIndex index = table()->model()->index(row, column);
    // Scrolling comes first because it moves the cell, and visualRect() answers for the current
    // scroll position.
    table()->scrollTo(index);
    return table()->visualRect(index);
}

QRect WindowFixture::buttonRect(int row) const
{
    return SoftwareTableDelegate::buttonRect(cellRect(row, SoftwareTableModel::WebVersionColumn));
}

void WindowFixture::clickButton(int row)
{
    const QPoint centre = buttonRect(row).center();
    // Item views take mouse input on their viewport, and the rectangle is in its coordinates.
    QTest::mouseMove(table()->viewport(), centre);
    QTest::mouseClick(table()->viewport(), Qt::LeftButton, Qt::NoModifier, centre);
}

void WindowFixture::clickDownload(int row)
{
    // One button serves both actions, so the state is checked before clicking. A failed check
    // returns from this helper alone; the calling test runs on unless it asks whether it has
    // failed.
    QVERIFY2(!isDownloading(row), "the row's button is the cancel button");
    clickButton(row);
}

void WindowFixture::clickCancel(int row)
{
    QVERIFY2(isDownloading(row), "the row's button is the download button");
    clickButton(row);
}

void WindowFixture::clickName(int row)
{
    const QPoint centre = cellRect(row, SoftwareTableModel::NameColumn).center();
    QTest::mouseClick(table()->viewport(), Qt::LeftButton, Qt::NoModifier, centre);
}

void WindowFixture::verifyIdle(int row, const QString &version, const QColor &colour)
{
    QCOMPARE(text(row, SoftwareTableModel::WebVersionColumn), version);
    QVERIFY(!isDownloading(row));
    for (int column = 0; column < 3; ++column) {
        const QBrush brush = background(row, column);
        QCOMPARE(brush.style(), Qt::SolidPattern);
        QCOMPARE(brush.color(), colour);
    }
}

QStringList WindowFixture::entries(const QString &folder)
{
    // System adds broken symbolic links, which would otherwise go unlisted. Sorting by name gives
    // a stable order to compare with; a missing folder gives an empty list.
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

QByteArray WindowFixture::content(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened and an empty file give the same result.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool WindowFixture::makeZip(const QString &path, const QMap<QString, QByteArray> &files,
                            const QMap<QString, QString> &links)
{
    // Entries are written as the body of the with block, hence their four-space indent. Python
    // rejects a block without a body, so at least one file or link is needed.
    QByteArray script = "import sys, zipfile\nwith zipfile.ZipFile(sys.argv[1], 'w') as z:\n";
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        script += "    z.writestr(" + pythonBytes(it.key().toUtf8()) + ".decode(), "
                  + pythonBytes(it.value()) + ")\n";
    for (auto it = links.cbegin(); it != links.cend(); ++it) {
        // A link is stored as an entry whose content is its target. Its Unix mode, symbolic link
        // type plus permissions 777, sits in the upper 16 bits of the attributes, and
        // create_system 3 marks them as Unix ones.
        script += "    i = zipfile.ZipInfo(" + pythonBytes(it.key().toUtf8())
                  + ".decode())\n"
                    "    i.create_system = 3\n    i.external_attr = 0o120777 << 16\n"
                    "    z.writestr(i, "
                  + pythonBytes(it.value().toUtf8()) + ")\n";
    }
    QDir().mkpath(QFileInfo(path).path());
    QProcess python;
    // The archive path travels as an argument, sys.argv[1], so it needs no quoting in the script.
    python.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromUtf8(script), path});
    return python.waitForFinished(30000) && python.exitStatus() == QProcess::NormalExit
           && python.exitCode() == 0;
}
