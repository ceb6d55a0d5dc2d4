/*
 * Puts a prepared config.xml into a temporary home, lets ConfigManager or a whole MainWindow start
 * on it, and judges the outcome by the values read, the log and what is left on disk. A new home
 * is made before each test and each data row, so no state passes between them. Within a test the
 * order matters: the file is put in place first, then the log is marked, then the object that
 * reads the file is built. Modal boxes are answered by a ModalScript, which has to exist before
 * the call that opens them.
 */
#include "WindowFixture.h"

#include "ConfigManager.h"
#include "Debug.h"
#include "MainWindow.h"
#include "PreferenceDialog.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

const QString DEFAULT_CONFIG = QStringLiteral(":/resources/default-config.xml");
constexpr qsizetype TEN_MB = 10 * 1024 * 1024;

QByteArray defaultConfig()
{
    // An unreadable resource gives an empty array, and hugeConfig() would then be empty too, since
    // its replace() finds no closing tag.
    QFile file(DEFAULT_CONFIG);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The default file with one more setting whose value is about ten megabytes of text.
QByteArray hugeConfig()
{
    QByteArray xml = defaultConfig();
    QByteArray filler;
    filler.reserve(TEN_MB);
    // Each line is 38 bytes, so the loop stops after 275,942 of them at 10,485,796 bytes, 36 past
    // the limit. The entities and the two-byte character make the parser decode text all the way
    // through.
    while (filler.size() < TEN_MB)
        filler += "0123456789abcdef &amp; &lt;tag&gt; \xc3\xa9\n";
    xml.replace("</localconfig>", "    <notes>" + filler + "</notes>\n    </localconfig>");
    return xml;
}

QStringList entries(const QString &folder)
{
    // Hidden entries count too, so a temporary file left by a save shows up even under a dot name.
    // Sorting by name lets two listings be compared directly.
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
    void passwordNeverLogged();

private:
    std::unique_ptr<TestHome> m_home;
};

void tst_ConfigFaults::init()
{
    m_home = std::make_unique<TestHome>();
    // Comes after the home is made, because the log that the tests read back lies in that home.
    Debug::init();
}

void tst_ConfigFaults::cleanup()
{
    m_home.reset();
}

void tst_ConfigFaults::unusualFile_data()
{
    // The row values must have exactly the column's type, hence the explicit std::function around
    // each lambda. An empty error means that nothing may be logged as an error, an empty csvPath
    // that no setting was read.
    QTest::addColumn<std::function<bool(const QString &)>>("make");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("csvPath");
    QTest::addColumn<bool>("saves");

    QTest::newRow("a folder") << std::function<bool(const QString &)>([](const QString &path) {
        // The child keeps the folder from being empty, so a plain remove cannot clear it away, and
        // its survival can be checked after the failed save.
        return QDir().mkpath(path + QStringLiteral("/inside"));
    }) << QStringLiteral("[ERROR] Cannot read file ") << QString() << false;
    // Unlike the folder, this one fails to parse but can still be replaced, so the save succeeds.
    QTest::newRow("empty") << std::function<bool(const QString &)>([](const QString &path) {
        return TestHome::writeFile(path, QByteArray());
    }) << QStringLiteral("[ERROR] XML error: ") << QString() << true;
    QTest::newRow("begins with a BOM") << std::function<bool(const QString &)>([](const QString &path) {
        return TestHome::writeFile(path, "\xef\xbb\xbf" + defaultConfig());
    }) << QString() << QStringLiteral("config/01_MacOS.csv") << true;
    QTest::newRow("10 MB") << std::function<bool(const QString &)>([](const QString &path) {
        return TestHome::writeFile(path, hugeConfig());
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
        // Exactly one error: a second one for the same failure would fail the row. Only its start
        // is compared, as the rest depends on the path or the parser.
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().startsWith(error), qPrintable(errors.first()));
    }

    // A save either replaces the file with what was read, or fails and leaves everything as it was.
    const QStringList folderBefore = entries(m_home->programFolder());
    log.mark();
    QCOMPARE(config.save(), saves);
    QCOMPARE(log.lines().last(), saves ? QStringLiteral("[INFO] Saving OK") : QStringLiteral("[ERROR] Saving failed"));
    // The same names before and after mean that the save left no extra file beside config.xml,
    // whether it succeeded or failed.
    QCOMPARE(entries(m_home->programFolder()), folderBefore);
    if (!saves) {
        QVERIFY(QFileInfo(path).isDir());
        QCOMPARE(entries(path), QStringList{QStringLiteral("inside")});
        return;
    }
    const QString saved = config.data2XML();
    // Emptying the object first means that the settings compared below come from the disk and not
    // from memory.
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
    // This line shows that start-up went on past the failed read.
    QVERIFY(!log.matching(QStringLiteral("[INFO] Config - Base URL: ")).isEmpty());

    // Without settings there is no catalogue address: the user is told the catalogue is out of reach.
    ModalScript answerer;
    // Set up before the load, whose message box would otherwise wait for a click that never comes.
    answerer.answerOthers(QMessageBox::Ok);
    window.show();
    QVERIFY(!window.action_loadWebData());
    QCOMPARE(answerer.boxes().size(), 1);
    QCOMPARE(answerer.boxes().first().title, QStringLiteral("File Error"));
    QVERIFY2(answerer.boxes().first().text.startsWith(QStringLiteral("Ressources internet inaccessibles")),
             qPrintable(answerer.boxes().first().text));
    QVERIFY(QFileInfo(m_home->configPath()).isDir());
}

void tst_ConfigFaults::passwordNeverLogged()
{
    QTemporaryDir root;
    QVERIFY(TestHome::writeFile(root.filePath(QStringLiteral("config/01_MacOS.csv")),
                      "Name,Version,Release date,Filename,Ignored\nOrrin Mixer,2.5.0,2025-03-01,Orrin.dmg,0\n"));
    TestServer server(root.path());
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    ConfigValues values;
    // Puts a user name and password before the host, so that every use of the base address could
    // carry them into the log.
    values.baseURL = server.url().replace(QStringLiteral("http://"), QStringLiteral("http://reader:s3cr3t@"));
    QVERIFY(writeConfig(*m_home, values));

    // Start-up, a catalogue load, and accepted preferences, which log the whole configuration.
    {
        // The window lives in its own block, so whatever it logs while being destroyed is also in
        // the file read below.
        MainWindow window;
        window.show();
        QVERIFY(window.action_loadWebData());
        ModalScript answerer;
        answerer.answerOthers(QMessageBox::Ok);
        // Registered before the action is triggered, because the dialog has to be answered while
        // trigger() is still running.
        answerer.then(ModalScript::ofType<PreferenceDialog>(), [](QWidget *dialog) {
            dialog->findChild<QDialogButtonBox *>("buttonBox")->button(QDialogButtonBox::Ok)->click();
        });
        window.findChild<QAction *>("actionPreferences")->trigger();
        QVERIFY(answerer.finished());
        // Accepting the preferences loads the catalogue again; the button being enabled marks the
        // end of that load, so the window is not destroyed in the middle of it.
        QTRY_VERIFY_WITH_TIMEOUT(window.findChild<QPushButton *>("LoadButton")->isEnabled(), 20000);
    }
    // One request for the explicit load and one for the accepted preferences.
    QCOMPARE(server.requestCount(QStringLiteral("config/01_MacOS.csv")), 2);

    // The whole file, from its header on.
    QFile file(m_home->logPath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString log = QString::fromUtf8(file.readAll());
    QVERIFY2(!log.contains(QLatin1String("s3cr3t")), qPrintable(log));
    // The address keeps its user name and loses only the password. Finding it in all three places
    // proves that the address really was logged there, so the missing password is not just the
    // result of a silent log.
    const QString shown = server.url().replace(QStringLiteral("http://"), QStringLiteral("http://reader@"));
    QVERIFY2(log.contains(QStringLiteral("[INFO] Config - Base URL: ") + shown + QLatin1Char('\n')), qPrintable(log));
    QVERIFY2(log.contains(QStringLiteral("\"baseURL\" => \"") + shown + QLatin1Char('"')), qPrintable(log));
    QVERIFY2(log.contains(QStringLiteral("[INFO] WebProfiler - Reading csv data from: ") + shown), qPrintable(log));
}

QTEST_MAIN(tst_ConfigFaults)
#include "tst_configfaults.moc"
