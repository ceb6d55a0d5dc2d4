#include "WindowHarness.h"
#include "ScanFixture.h"
#include "ConfigManager.h"
#include "Debug.h"
#include "MainWindow.h"

#include <QDir>
#include <QFileInfo>
#include <QtTest>

#include <functional>
#include <memory>

using namespace WindowHarness;

namespace {

const QString DEFAULT_CONFIG = QStringLiteral(":/resources/default-config.xml");
constexpr qsizetype TEN_MB = 10 * 1024 * 1024;

QByteArray defaultConfig()
{
    QFile file(DEFAULT_CONFIG);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The default file with one more setting whose value is about ten megabytes of text.
QByteArray hugeConfig()
{
    QByteArray xml = defaultConfig();
    QByteArray filler;
    filler.reserve(TEN_MB);
    while (filler.size() < TEN_MB)
        filler += "0123456789abcdef &amp; &lt;tag&gt; \xc3\xa9\n";
    xml.replace("</localconfig>", "    <notes>" + filler + "</notes>\n    </localconfig>");
    return xml;
}

QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

// config.xml in states a user's disk can hold: each is read, logged and saved as the store says,
// and the window still starts on it.
class tst_ConfigFaults : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void unusualFile_data();
    void unusualFile();
    void windowStartsOnFolder();

private:
    std::unique_ptr<TestHome> m_home;
};

void tst_ConfigFaults::init()
{
    m_home = std::make_unique<TestHome>();
    Debug::init();
}

void tst_ConfigFaults::cleanup()
{
    m_home.reset();
}

void tst_ConfigFaults::unusualFile_data()
{
    QTest::addColumn<std::function<bool(const QString &)>>("make");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("csvPath");
    QTest::addColumn<bool>("saves");

    QTest::newRow("a folder") << std::function<bool(const QString &)>([](const QString &path) {
        return QDir().mkpath(path + QStringLiteral("/inside"));
    }) << QStringLiteral("[ERROR] Cannot read file ") << QString() << false;
    QTest::newRow("empty") << std::function<bool(const QString &)>([](const QString &path) {
        return writeFile(path, QByteArray());
    }) << QStringLiteral("[ERROR] XML error: ") << QString() << true;
    QTest::newRow("begins with a BOM") << std::function<bool(const QString &)>([](const QString &path) {
        return writeFile(path, "\xef\xbb\xbf" + defaultConfig());
    }) << QString() << QStringLiteral("config/01_MacOS.csv") << true;
    QTest::newRow("10 MB") << std::function<bool(const QString &)>([](const QString &path) {
        return writeFile(path, hugeConfig());
    }) << QString() << QStringLiteral("config/01_MacOS.csv") << true;
}

void tst_ConfigFaults::unusualFile()
{
    QFETCH(std::function<bool(const QString &)>, make);
    QFETCH(QString, error);
    QFETCH(QString, csvPath);
    QFETCH(bool, saves);

    const QString path = m_home->configPath();
    QVERIFY(make(path));
    LogReader log(*m_home);
    log.mark();

    ConfigManager config(QStringLiteral("config.xml"), DEFAULT_CONFIG);
    QCOMPARE(config.filePath(), path);
    QCOMPARE(config.getParameter(QStringLiteral("webconfig"), QStringLiteral("csvPath")), csvPath);
    const QStringList errors = log.matching(QStringLiteral("[ERROR] "));
    if (error.isEmpty()) {
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join(QLatin1Char('\n'))));
    } else {
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().startsWith(error), qPrintable(errors.first()));
    }

    // A save either replaces the file with what was read, or fails and leaves everything as it was.
    const QStringList folderBefore = entries(m_home->programFolder());
    log.mark();
    QCOMPARE(config.save(), saves);
    QCOMPARE(log.lines().last(), saves ? QStringLiteral("[INFO] Saving OK") : QStringLiteral("[ERROR] Saving failed"));
    QCOMPARE(entries(m_home->programFolder()), folderBefore);
    if (!saves) {
        QVERIFY(QFileInfo(path).isDir());
        QCOMPARE(entries(path), QStringList{QStringLiteral("inside")});
        return;
    }
    const QString saved = config.data2XML();
    config.clear();
    QVERIFY(config.reloadFromDisk());
    QCOMPARE(config.data2XML(), saved);
    if (!csvPath.isEmpty()) {
        QCOMPARE(config.getParameter(QStringLiteral("webconfig"), QStringLiteral("csvPath")), csvPath);
    }
}

void tst_ConfigFaults::windowStartsOnFolder()
{
    QVERIFY(QDir().mkpath(m_home->configPath()));
    LogReader log(*m_home);
    log.mark();

    MainWindow window;
    QVERIFY2(!log.matching(QStringLiteral("[ERROR] Cannot read file ")).isEmpty(),
             qPrintable(log.lines().join(QLatin1Char('\n'))));
    QVERIFY(!log.matching(QStringLiteral("[INFO] Config - Base URL: ")).isEmpty());

    // Without settings there is no catalogue address: the user is told the catalogue is out of reach.
    ModalAnswerer answerer;
    window.show();
    QVERIFY(!window.action_loadWebData());
    QCOMPARE(answerer.boxes().size(), 1);
    QCOMPARE(answerer.boxes().first().title, QStringLiteral("File Error"));
    QVERIFY2(answerer.boxes().first().text.startsWith(QStringLiteral("Ressources internet inaccessibles")),
             qPrintable(answerer.boxes().first().text));
    QVERIFY(QFileInfo(m_home->configPath()).isDir());
}

QTEST_MAIN(tst_ConfigFaults)
#include "tst_configfaults.moc"
