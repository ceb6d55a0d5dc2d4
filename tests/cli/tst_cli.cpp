/*
 * Runs the command-line program as a child process and compares its exit code, stdout, stderr and
 * the files it leaves with fixed expectations. initTestCase() lays out catalogues and installers
 * below one folder and starts the local server over it; init() then empties the program's folder
 * and builds fresh bundles before each test row. A test passes arguments to run(), often with a
 * configuration from writeConfig(), and inspects the Run that comes back. The expected exit codes
 * are 0 for success, 100 when a check finds an update and 1 for a failure, whose single line of
 * explanation goes to stderr.
 */
#include "ScanFixture.h"
#include "TestHome.h"
#include "TestServer.h"

#include "System.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

// velquorin-cli run as a child process against the local server and fixture bundles.
class tst_Cli : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test finds these private slots by name: initTestCase() runs once, init() before each test
    // row, and a slot ending in _data supplies the rows of the slot it is named after. Renaming
    // one of a pair without the other leaves the test without its rows.
    void initTestCase();
    void init();
    void versionAndHelp();
    void checkText_data();
    void checkText();
    void checkAll();
    void checkJson();
    void failures_data();
    void failures();
    void userConfigIsReadNeverWritten();
    void givenConfigIsNeverWritten();
    void logsStayApart();
    void verboseEchoesTheLog();
    void explain_data();
    void explain();
    void fetch_data();
    void fetch();
    void fetchFailures_data();
    void fetchFailures();
    void fetchIntoTheDownloadFolder();
    void fetchResumesWhatABrokenOneLeft_data();
    void fetchResumesWhatABrokenOneLeft();
    void fetchShowsProgressOnATerminal();

private:
    // What one finished child left behind, with both streams decoded as UTF-8.
    struct Run
    {
        // Stays -1 when the child did not start, crashed or ran out of time, so a comparison with
        // 0, 1 or 100 fails.
        int exitCode = -1;
        QString out;
        QString err;
    };
    // Blocks until the child ends; it does not fail the test itself but reports trouble through
    // the result.
    Run run(const QStringList &arguments);
    // A config.xml whose catalogue is csvPath on the test server.
    QString writeConfig(const QString &path, const QString &baseUrl,
                        const QString &csvPath = QStringLiteral("config/01_MacOS.csv"),
                        const QString &softPath = QStringLiteral("data/"));
    // Needs m_fixture to be set; returns false after logging the reason.
    bool buildFixture(const QByteArray &bundles);

    TestHome m_home;
    // Must stay declared before m_server, whose initializer reads this folder's path; members are
    // constructed in the order of their declaration.
    QTemporaryDir m_root;
    TestServer m_server{m_root.path()};
    // Held by pointer so that a test can destroy one fixture completely before it constructs the
    // next.
    std::unique_ptr<ScanFixture> m_fixture;
};

namespace {

// The macro comes from the build and must expand to a string literal, because QStringLiteral needs
// one at compile time.
const QString CLI = QStringLiteral(VELQUORIN_CLI);
// Only carried from the catalogue to the JSON output and to explain's remark that a SHA256 is
// present; no row fetches Synth, so it is not compared with a file.
const QByteArray SYNTH_SHA = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
// 18 bytes with the newline, a length that the progress test repeats in its expected "18 B of 18
// B".
const QByteArray PACKAGE = "a package's bytes\n";
const QByteArray WRONG_SHA = "0000000000000000000000000000000000000000000000000000000000000000";

// Synth and Orrin Mixer have updates; Quill is current; Tessellate is not installed.
const QByteArray BUNDLES = R"json([
    {"path": "Synth.app", "short": "1.36"},
    {"path": "Synth 2.app", "short": "2.0.1"},
    {"path": "Quill.app", "short": "3.0"},
    {"path": "Utilities/Orrin Mixer Pro.app", "short": "2.4", "plist": "binary"}])json";

// Everything in a folder, hidden entries included.
QStringList entries(const QString &folder)
{
    // QDir::System also brings in broken symbolic links, so leftovers of that kind show up too.
    // Sorting by name gives a fixed order, which the comparisons with literal lists rely on.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// A ZIP archive of these files, written by Python's zipfile.
bool makeZip(const QString &path, const QStringList &names)
{
    // Each member's content is its own name, so a test can tell from an unpacked file which member
    // it came from. With -c, sys.argv[0] is "-c" itself, which makes the archive's path argv[1]
    // and the names argv[2:].
    QProcess python;
    python.start(QStringLiteral("python3"),
                 QStringList{QStringLiteral("-c"),
                             QStringLiteral("import sys, zipfile\n"
                                            "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                            "    for name in sys.argv[2:]: z.writestr(name, name)\n"),
                             path}
                     + names);
    // waitForFinished() is also false when python3 cannot be started, so a machine without it
    // fails in the set-up and not later in a fetch row.
    return python.waitForFinished(30000) && python.exitStatus() == QProcess::NormalExit && python.exitCode() == 0;
}

// Creates the parent folders and replaces an existing file. The result of mkpath() is not needed,
// since open() fails when the folder is absent; a short write counts as a failure too.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A file that cannot be opened yields a visible marker and not an empty array, so it is not
// mistaken for an empty file in a comparison.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

} // namespace

void tst_Cli::initTestCase()
{
    // The order of these lines is the order of the output in the check tests. The gaps are
    // deliberate data: Quill has no hash and Orrin Mixer neither date nor hash, which the JSON
    // must show as null.
    const QByteArray catalogue = "Name,Version,Release date,Filename,Ignored,SHA256\n"
                                 "Synth,2.1.0,2025-03-01,Synth-2.1.0.dmg,0," + SYNTH_SHA + "\n"
                                 "Quill,3.0,2024-11-20,Quill.pkg,0,\n"
                                 "Orrin Mixer,2.5.0,,OrrinMixer.zip,0,\n"
                                 "Tessellate,1.4.2,2026-05-30,Tessellate.dmg,0,\n";
    QVERIFY(writeFile(m_root.filePath(QStringLiteral("config/01_MacOS.csv")), catalogue));
    // The one entry has the version that is installed, so a check has nothing to report. This
    // header also has no SHA256 column, unlike the main catalogue's.
    QVERIFY(writeFile(m_root.filePath(QStringLiteral("current/list.csv")),
                      "Name,Version,Release date,Filename,Ignored\nQuill,3.0,2024-11-20,Quill.pkg,0\n"));
    // These are 29 bytes with the newline (6 for the opening tag, 15 for the text, 7 for the
    // closing tag, 1 for the line end), the count that the "catalogue unreadable" row expects in
    // its message.
    QVERIFY(writeFile(m_root.filePath(QStringLiteral("garbage/list.csv")), "<html>not a catalogue</html>\n"));
    // The version holds a bare carriage return and a terminal escape sequence, which must not
    // reach the user's terminal as they are.
    QVERIFY(writeFile(m_root.filePath(QStringLiteral("control/list.csv")),
                      "Name,Version,Release date,Filename,Ignored\nQuill,9\r\x1b[2J,2024-11-20,Quill.pkg,0\n"));

    // Installers below the soft path "data/", with the catalogue that names them.
    const QByteArray packageSha = QCryptographicHash::hash(PACKAGE, QCryptographicHash::Sha256).toHex();
    // This file serves two entries of fetch/list.csv: Quill, which lists its real hash, and
    // Tampered, which lists another one.
    QVERIFY(writeFile(m_root.filePath(QStringLiteral("data/Quill.pkg")), PACKAGE));
    // Two installers that differ only in the processor, and an uninstaller that must not be
    // picked.
    QVERIFY(makeZip(m_root.filePath(QStringLiteral("data/OrrinMixer.zip")),
                    {"Orrin Mixer/Orrin Mixer arm64.pkg", "Orrin Mixer/Orrin Mixer x86_64.pkg",
                     "Orrin Mixer/Uninstall Orrin Mixer.pkg"}));
    // A valid archive, so the fetch gets past the unpacking and fails because nothing in it can be
    // installed.
    QVERIFY(makeZip(m_root.filePath(QStringLiteral("data/Empty.zip")), {"README.txt"}));
    // Begins with the signature of a ZIP entry but ends right after it, so the download succeeds
    // and only the unpacking fails.
    QVERIFY(writeFile(m_root.filePath(QStringLiteral("data/Broken.zip")), "PK\x03\x04 cut short"));
    // The entries after Orrin Mixer each fail in a way of their own, described by the rows of
    // fetchFailures_data(). Gone names a file that is not created here, which gives the 404.
    QVERIFY(writeFile(m_root.filePath(QStringLiteral("fetch/list.csv")),
                      "Name,Version,Release date,Filename,Ignored,SHA256\n"
                      "Quill,3.0,2024-11-20,Quill.pkg,0," + packageSha + "\n"
                      "Orrin Mixer,2.5.0,,OrrinMixer.zip,0,\n"
                      "Escape,1.0,,../Quill.pkg,0,\n"
                      "Bell,1.0,,bell\x07.pkg,0,\n"
                      "Tampered,1.0,,Quill.pkg,0," + WRONG_SHA + "\n"
                      "Gone,1.0,,Gone-1.0.dmg,0,\n"
                      "Empty,1.0,,Empty.zip,0,\n"
                      "Broken,1.0,,Broken.zip,0,\n"));
    // Below the soft path "_/", a file name that is a route of the server: sent slowly.
    QVERIFY(writeFile(m_root.filePath(QStringLiteral("Quill.pkg")), PACKAGE));
    // The whole route, query included, stands as the file name in the catalogue, so the program
    // also saves the download under the name "throttle?file=Quill.pkg&rate=8".
    QVERIFY(writeFile(m_root.filePath(QStringLiteral("slow/list.csv")),
                      "Name,Version,Release date,Filename,Ignored\nSlow,1.0,,throttle?file=Quill.pkg&rate=8,0\n"));
    QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
}

// Qt Test skips the test row when a check in here fails, so no test runs on half-built bundles.
void tst_Cli::init()
{
    // Logs and settings of the previous row would otherwise be read by the next one or appear in
    // its lists of files.
    QDir(m_home.programFolder()).removeRecursively();
    // The old fixture goes first: it puts PATH and the root back as it found them.
    m_fixture.reset();
    m_fixture = std::make_unique<ScanFixture>();
    QVERIFY(buildFixture(BUNDLES));
}

// Returns a bool and does not use QVERIFY, which would leave only this helper; the caller's
// QVERIFY ends the test.
bool tst_Cli::buildFixture(const QByteArray &bundles)
{
    QString error;
    if (!m_fixture->build(bundles, &error)) {
        // The text is passed through "%s" because a percent sign in it would otherwise be read as
        // a format.
        qWarning("%s", qPrintable(error));
        return false;
    }
    return true;
}

// Start, wait, collect: the streams are read only after the end, which cannot block the child,
// since QProcess empties both pipes into its buffers while it waits.
tst_Cli::Run tst_Cli::run(const QStringList &arguments)
{
    QProcess process;
    // No display and no platform plug-in: the command line needs neither.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.remove(QStringLiteral("DISPLAY"));
    // The child gets the environment as this process has it at the time of the call, less the two
    // names, so changes made here before the call, such as to PATH, reach it.
    process.setProcessEnvironment(environment);
    process.start(CLI, arguments);
    Run result;
    // Covers a program that cannot be started, a crash and a run longer than two minutes. A child
    // still running then is killed when process is destroyed on return.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit) {
        result.err = QStringLiteral("<did not end normally: %1>").arg(process.errorString());
        return result;
    }
    result.exitCode = process.exitCode();
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

// Returns the path it was given, or an empty string when the file cannot be written, so that the
// result can go straight into the arguments or be tested with isEmpty().
QString tst_Cli::writeConfig(const QString &path, const QString &baseUrl, const QString &csvPath,
                             const QString &softPath)
{
    // The three-argument arg() substitutes in a single pass, so a "%2" inside the base URL would
    // stay as it is. The values are not escaped for XML: callers must pass none with '&' or '<'.
    const QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root>\n"
                                       "\t<localconfig>\n\t\t<downloadFolder>~/Downloads</downloadFolder>\n"
                                       "\t</localconfig>\n\t<webconfig>\n\t\t<baseURL>%1</baseURL>\n"
                                       "\t\t<csvPath>%2</csvPath>\n\t\t<csvSeparator>,</csvSeparator>\n"
                                       "\t\t<softPath>%3</softPath>\n\t</webconfig>\n</root>")
                            .arg(baseUrl, csvPath, softPath);
    return writeFile(path, xml.toUtf8()) ? path : QString();
}

void tst_Cli::versionAndHelp()
{
    const Run version = run({QStringLiteral("--version")});
    QCOMPARE(version.exitCode, 0);
    // QT_VERSION_STR is the Qt this test was compiled with, so the program has to report the same
    // version for the row to pass.
    QCOMPARE(version.out, QStringLiteral("velquorin-cli 26.3.0 (Qt " QT_VERSION_STR ")\n"));
    QCOMPARE(version.err, QString());

    const Run help = run({QStringLiteral("--help")});
    QCOMPARE(help.exitCode, 0);
    for (const char *word : {"check", "explain", "--config", "--base-url", "--json", "--all", "--verbose"})
        QVERIFY2(help.out.contains(QLatin1String(word)), word);
    QCOMPARE(help.err, QString());
    // Neither touches the log.
    QVERIFY(!QFile::exists(m_home.programFolder() + QStringLiteral("velquorin-cli.log")));
}

// The exit code belongs to the expected result: 100 lets a script tell pending updates from both
// success with nothing to do and failure.
void tst_Cli::checkText_data()
{
    QTest::addColumn<QString>("csvPath");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");

    // Columns are padded to their widest cell plus two spaces: "Orrin Mixer" has 11 characters, so
    // "Synth" with 5 is followed by 8 spaces. Quill (current) and Tessellate (not installed) are
    // left out without --all.
    QTest::newRow("updates") << "config/01_MacOS.csv" << 100
                             << "Synth        2.0.1  2.1.0\n"
                                "Orrin Mixer  2.4    2.5.0\n";
    // No updates means no output at all, not even a heading.
    QTest::newRow("nothing to update") << "current/list.csv" << 0 << "";
    // The carriage return becomes the four characters \x0d and the escape \x1b, while the
    // printable "[2J" stays. Version 9 is above the installed 3.0, hence the 100.
    QTest::newRow("control characters written out") << "control/list.csv" << 100 << "Quill  3.0  9\\x0d\\x1b[2J\n";
}

void tst_Cli::checkText()
{
    QFETCH(QString, csvPath);
    QFETCH(int, exitCode);
    QFETCH(QString, out);

    const QString config = writeConfig(m_home.path() + QStringLiteral("/fleet.xml"), m_server.url(), csvPath);
    const Run result = run({QStringLiteral("check"), QStringLiteral("--config"), config});
    // stderr is compared first because QCOMPARE leaves the test at the first mismatch: a failed
    // run then shows its message and not just an unexpected exit code.
    QCOMPARE(result.err, QString());
    QCOMPARE(result.out, out);
    QCOMPARE(result.exitCode, exitCode);
}

void tst_Cli::checkAll()
{
    // Only the server's address is given, so the path config/01_MacOS.csv and the separator come
    // from the program's defaults.
    const Run result = run({QStringLiteral("check"), QStringLiteral("--all"), QStringLiteral("--base-url"), m_server.url()});
    QCOMPARE(result.err, QString());
    // With --all a fourth column gives the state, and "-" stands for the version of an entry that
    // is not installed.
    QCOMPARE(result.out, QStringLiteral("Synth        2.0.1  2.1.0  update\n"
                                        "Quill        3.0    3.0    current\n"
                                        "Orrin Mixer  2.4    2.5.0  update\n"
                                        "Tessellate   -      1.4.2  not-installed\n"));
    QCOMPARE(result.exitCode, 100);

    // An installed copy newer than the catalogue's, and one without a readable version.
    m_fixture.reset();
    m_fixture = std::make_unique<ScanFixture>();
    // A bundle without its property list still counts as installed: it appears with "?" as its
    // version and as an update, not as not-installed.
    QVERIFY(buildFixture(R"json([{"path": "Quill.app", "short": "3.1"}, {"path": "Tessellate.app", "plist": "missing"}])json"));
    const Run newer = run({QStringLiteral("check"), QStringLiteral("--all"), QStringLiteral("--base-url"), m_server.url()});
    QCOMPARE(newer.out, QStringLiteral("Synth        -    2.1.0  not-installed\n"
                                       "Quill        3.1  3.0    newer\n"
                                       "Orrin Mixer  -    2.5.0  not-installed\n"
                                       "Tessellate   ?    1.4.2  update\n"));
    // Tessellate alone accounts for the 100 here: a newer copy and entries that are not installed
    // do not count as updates.
    QCOMPARE(newer.exitCode, 100);
}

void tst_Cli::checkJson()
{
    const QString withPassword =
        m_server.url().replace(QStringLiteral("http://"), QStringLiteral("http://reader:s3cr3t@"));
    // The second of margin on both sides allows for a time printed in whole seconds: a check at
    // 12:00:00.700 printed as 12:00:00 would otherwise lie before the moment taken here.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    const Run result = run({QStringLiteral("check"), QStringLiteral("--json"), QStringLiteral("--base-url"), withPassword});
    const QDateTime after = QDateTime::currentDateTimeUtc().addSecs(1);
    QCOMPARE(result.err, QString());
    QCOMPARE(result.exitCode, 100);
    // Searches the whole output and not just the address, so the password may not appear in any
    // field.
    QVERIFY(!result.out.contains(QStringLiteral("s3cr3t")));

    QJsonParseError error;
    const QJsonObject document = QJsonDocument::fromJson(result.out.toUtf8(), &error).object();
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
    QCOMPARE(document.value(QStringLiteral("schema")).toInt(), 1);
    // The password is dropped while the user name stays.
    QCOMPARE(document.value(QStringLiteral("catalogue")).toString(),
             QStringLiteral("http://reader@127.0.0.1:%1/config/01_MacOS.csv").arg(m_server.port()));
    const QDateTime checkedAt = QDateTime::fromString(document.value(QStringLiteral("checkedAt")).toString(), Qt::ISODate);
    QVERIFY2(checkedAt >= before && checkedAt <= after, qPrintable(document.value(QStringLiteral("checkedAt")).toString()));

    const QJsonArray entries = document.value(QStringLiteral("entries")).toArray();
    // JSON lists the whole catalogue, current and not-installed entries included, without needing
    // --all.
    QCOMPARE(entries.size(), 4);
    const QJsonObject synth = entries.at(0).toObject();
    // Compares the complete object, so a key added, renamed or missing fails the test as much as a
    // wrong value. Of the two bundles, "Synth 2" with 2.0.1 is reported, being higher than "Synth"
    // with 1.36.
    QCOMPARE(synth, (QJsonObject{{"name", "Synth"}, {"installedName", "Synth 2"}, {"installedVersion", "2.0.1"},
                                 {"latestVersion", "2.1.0"}, {"state", "update"}, {"fileName", "Synth-2.1.0.dmg"},
                                 {"releaseDate", "2025-03-01"}, {"sha256", QString::fromLatin1(SYNTH_SHA)}}));
    QCOMPARE(entries.at(1).toObject().value(QStringLiteral("state")).toString(), QStringLiteral("current"));
    const QJsonObject orrin = entries.at(2).toObject();
    QCOMPARE(orrin.value(QStringLiteral("installedName")).toString(), QStringLiteral("Orrin Mixer Pro"));
    // value() gives Undefined for a missing key and isNull() is false for that, so this also
    // checks that the key is present with an explicit null.
    QVERIFY(orrin.value(QStringLiteral("releaseDate")).isNull());
    QVERIFY(orrin.value(QStringLiteral("sha256")).isNull());
    QCOMPARE(entries.at(3).toObject(),
             (QJsonObject{{"name", "Tessellate"}, {"installedName", QJsonValue::Null},
                          {"installedVersion", QJsonValue::Null}, {"latestVersion", "1.4.2"},
                          {"state", "not-installed"}, {"fileName", "Tessellate.dmg"},
                          {"releaseDate", "2026-05-30"}, {"sha256", QJsonValue::Null}}));
}

// The config column is a catalogue path for fleet.xml, one of two markers for a damaged
// configuration, or empty for no fleet.xml and no added --config. In the texts "@" stands for the
// home folder and "@url" for the server's address.
void tst_Cli::failures_data()
{
    QTest::addColumn<QString>("config");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");

    const QString missing = QStringLiteral("@/no-such.xml");
    // The expected text ends at the colon because only the beginning of the message is compared;
    // what follows is left open.
    QTest::newRow("catalogue 404") << QStringLiteral("_/status/404") << QStringList{"check"}
                                   << "velquorin-cli: cannot read the catalogue at @url_/status/404: ";
    // --json must not change how a failure looks: stdout stays empty and the message goes to
    // stderr.
    QTest::newRow("catalogue empty") << QStringLiteral("_/empty") << QStringList{"check", "--json"}
                                     << "velquorin-cli: cannot read the catalogue at @url_/empty: Réponse vide du serveur";
    QTest::newRow("catalogue unreadable")
        << QStringLiteral("garbage/list.csv") << QStringList{"check"}
        << "velquorin-cli: cannot read the catalogue at @urlgarbage/list.csv: CSV reçu (29 octets) mais aucune "
           "entrée valide — format inattendu";
    // The config column is empty because the arguments bring their own --config with a path that
    // does not exist.
    QTest::newRow("config missing") << QString() << QStringList{"check", "--config", missing}
                                    << "velquorin-cli: cannot read the configuration @/no-such.xml: no such file";
    QTest::newRow("config malformed") << QStringLiteral("<malformed>") << QStringList{"check"}
                                      << "velquorin-cli: cannot read the configuration @/fleet.xml: XML error at line ";
    QTest::newRow("config is a folder") << QStringLiteral("<folder>") << QStringList{"check"}
                                        << "velquorin-cli: cannot read the configuration @/fleet.xml: ";
    // The catalogue is searched for the exact name; that "Synthesizer" begins with the listed
    // "Synth" must not be enough.
    QTest::newRow("explain a name not listed") << QStringLiteral("config/01_MacOS.csv")
                                               << QStringList{"explain", "Synthesizer"}
                                               << "velquorin-cli: 'Synthesizer' is not in the catalogue";
    QTest::newRow("unknown command") << QString() << QStringList{"update"}
                                     << "velquorin-cli: unknown command 'update'; try 'velquorin-cli --help'";
    QTest::newRow("no command") << QString() << QStringList{}
                                << "velquorin-cli: no command given; try 'velquorin-cli --help'";
    // Qt's command line parser words this message itself, and the program only puts its name in
    // front.
    QTest::newRow("unknown option") << QString() << QStringList{"check", "--colour"}
                                    << "velquorin-cli: Unknown option 'colour'.";
}

void tst_Cli::failures()
{
    QFETCH(QString, config);
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);

    const QString configPath = m_home.path() + QStringLiteral("/fleet.xml");
    if (config == QLatin1String("<malformed>")) {
        QVERIFY(writeFile(configPath, "<root>\n<webconfig>\n<baseURL>"));
    } else if (config == QLatin1String("<folder>")) {
        // A folder in the place of the file exists but cannot be read as a configuration.
        QVERIFY(QDir().mkpath(configPath));
    } else if (!config.isEmpty()) {
        QVERIFY(!writeConfig(configPath, m_server.url(), config).isEmpty());
    }
    if (!config.isEmpty())
        arguments << QStringLiteral("--config") << configPath;
    arguments.replaceInStrings(QStringLiteral("@"), m_home.path());
    // "@url" has to be replaced before "@": the other way round, "@url_/empty" would become the
    // home folder followed by "url_/empty".
    error.replace(QStringLiteral("@url"), m_server.url()).replace(QStringLiteral("@"), m_home.path());

    const Run result = run(arguments);
    // Cleans up before the comparisons, because a failing one returns at once and would leave the
    // file for the next row. The first call removes the folder of the "<folder>" row, the second a
    // plain file; the one that does not apply does nothing.
    QDir(configPath).removeRecursively();
    QFile::remove(configPath);
    QCOMPARE(result.exitCode, 1);
    QCOMPARE(result.out, QString());
    // One line, never a stack of Qt's own warnings.
    QVERIFY2(result.err.endsWith(QLatin1Char('\n')) && result.err.count(QLatin1Char('\n')) == 1, qPrintable(result.err));
    QVERIFY2(result.err.startsWith(error), qPrintable(result.err));
}

// Two runs: the first without a settings file, the second with one that points to another
// catalogue, so the exit code tells whether the file was read.
void tst_Cli::userConfigIsReadNeverWritten()
{
    // Without a config.xml the defaults are used and no file is created.
    const Run defaults = run({QStringLiteral("check"), QStringLiteral("--base-url"), m_server.url()});
    QCOMPARE(defaults.exitCode, 100);
    // Its own log is all it leaves in the program's folder: no settings, no copy of the catalogue.
    QCOMPARE(entries(m_home.programFolder()), QStringList{QStringLiteral("velquorin-cli.log")});

    // The user's file is read as the window reads it, and left as it is.
    QVERIFY(!writeConfig(m_home.configPath(), m_server.url(), QStringLiteral("current/list.csv")).isEmpty());
    const QByteArray before = readFile(m_home.configPath());
    // The modification time is compared as well as the bytes, since a save with unchanged content
    // would pass the comparison of the bytes alone.
    const QDateTime modified = QFileInfo(m_home.configPath()).lastModified();
    const Run result = run({QStringLiteral("check")});
    QCOMPARE(result.err, QString());
    // 0 and not 100 shows that current/list.csv from the user's file was used and not the default
    // catalogue.
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(readFile(m_home.configPath()), before);
    QCOMPARE(QFileInfo(m_home.configPath()).lastModified(), modified);
    QCOMPARE(entries(m_home.programFolder()), (QStringList{QStringLiteral("config.xml"), QStringLiteral("velquorin-cli.log")}));
}

void tst_Cli::givenConfigIsNeverWritten()
{
    // The window would migrate and save the legacy address; the command line keeps the file as it
    // is, and a read-only file is no obstacle.
    const QString config = writeConfig(m_home.path() + QStringLiteral("/fleet.xml"),
                                       QStringLiteral("http://updates.velquorin.example.org/"));
    // Only the owner's read permission is left, so an attempt to open the file for writing fails
    // for an ordinary user.
    QVERIFY(QFile::setPermissions(config, QFileDevice::ReadOwner));
    const QByteArray before = readFile(config);
    // --base-url takes precedence over the address in the file, which keeps the run on the local
    // server.
    const Run result = run({QStringLiteral("check"), QStringLiteral("--config"), config,
                            QStringLiteral("--base-url"), m_server.url()});
    QCOMPARE(result.err, QString());
    QCOMPARE(result.exitCode, 100);
    QCOMPARE(readFile(config), before);
    // The permission must still be missing: a program that made the file writable, or replaced it
    // by a new one, would show here.
    QVERIFY(!(QFile::permissions(config) & QFileDevice::WriteOwner));
    QVERIFY(!QFile::exists(m_home.configPath()));
    // Folders are left out of this list; it shows files created next to the configuration, hidden
    // ones included.
    const QStringList files = QDir(m_home.path()).entryList(QDir::Files | QDir::Hidden);
    QCOMPARE(files, QStringList{QStringLiteral("fleet.xml")});
}

void tst_Cli::logsStayApart()
{
    // The window's log, as a running window leaves it.
    QVERIFY(writeFile(m_home.logPath(), "=== window ===\nsome line\n"));
    const Run result = run({QStringLiteral("check"), QStringLiteral("--base-url"), m_server.url()});
    QCOMPARE(result.exitCode, 100);
    QCOMPARE(result.err, QString());
    QCOMPARE(readFile(m_home.logPath()), QByteArray("=== window ===\nsome line\n"));

    const QStringList lines = QString::fromUtf8(readFile(m_home.programFolder() + QStringLiteral("velquorin-cli.log")))
                                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Ensures that the log has real content and that first() and at(1) below have lines to refer
    // to.
    QVERIFY(lines.size() > 8);
    QVERIFY2(QRegularExpression(QStringLiteral("^=== Velquorin 26\\.3\\.0 \u2014 \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d ===$"))
                 .match(lines.first()).hasMatch(), qPrintable(lines.first()));
    // The shape of an ordinary line: local date and time to the second, then the level. The header
    // has a form of its own and is therefore checked apart and skipped with mid(1).
    const QRegularExpression line(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d \\[(INFO|WARNING|ERROR)\\] "));
    for (const QString &text : lines.mid(1))
        QVERIFY2(line.match(text).hasMatch(), qPrintable(text));
    QVERIFY(lines.at(1).endsWith(QStringLiteral("[INFO] velquorin-cli START")));
    // Searched for anywhere in the log, since its position depends on how much is logged before
    // it.
    QVERIFY(std::any_of(lines.cbegin(), lines.cend(), [](const QString &text) {
        return text.contains(QStringLiteral("[INFO] Profiler - 'Synth' \u2192 2 candidates: "));
    }));
    QVERIFY(lines.last().endsWith(QStringLiteral("[INFO] CLI - Check done: updates available")));

    // A second run starts its own log afresh and still leaves the window's alone.
    QCOMPARE(run({QStringLiteral("check"), QStringLiteral("--base-url"), m_server.url()}).exitCode, 100);
    QCOMPARE(readFile(m_home.logPath()), QByteArray("=== window ===\nsome line\n"));
    // One header after two runs means that the second run replaced the log; appending would leave
    // two.
    QCOMPARE(QString::fromUtf8(readFile(m_home.programFolder() + QStringLiteral("velquorin-cli.log"))).count(QStringLiteral("=== Velquorin")), 1);
}

void tst_Cli::verboseEchoesTheLog()
{
    const Run result = run({QStringLiteral("check"), QStringLiteral("--verbose"), QStringLiteral("--base-url"), m_server.url()});
    QCOMPARE(result.exitCode, 100);
    // The table on stdout is the same as without --verbose, so a script that reads it is not
    // disturbed by the echo.
    QCOMPARE(result.out, QStringLiteral("Synth        2.0.1  2.1.0\nOrrin Mixer  2.4    2.5.0\n"));
    const QString log = QString::fromUtf8(readFile(m_home.programFolder() + QStringLiteral("velquorin-cli.log")));
    // Every line of the log after its header, in the same order.
    const QStringList logged = log.split(QLatin1Char('\n'), Qt::SkipEmptyParts).mid(1);
    const QStringList echoed = result.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The two lists are compared as a whole, so a line that is missing, repeated or out of order
    // on either side fails. The header stands in the file alone.
    QCOMPARE(echoed, logged);
}

// Each string is one line of the output without its line end, and "@" stands for the folder of the
// bundles.
void tst_Cli::explain_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("expected");

    // "Synth 2" counts as a release because only a space and a digit follow the name, and 2.0.1
    // beats 1.36. The comparison goes part by part and stops at the first difference: 2 = 2, then
    // 0 < 1 decides, and the last parts, 1 and 0, are not looked at.
    QTest::newRow("prefix match with two candidates") << "Synth" << QStringList{
        "'Synth': update available, 2.0.1 installed, 2.1.0 in the catalogue",
        "Installed as 'Synth 2' at @/Synth 2.app, version from the short-version key CFBundleShortVersionString",
        "Catalogue: 'Synth' 2.1.0, file Synth-2.1.0.dmg, released 2025-03-01, with a SHA256",
        "Matching: 2 installed names begin with 'Synth':",
        "  'Synth' v1.36, a release of the name",
        "  'Synth 2' v2.0.1, a release of the name \u2190 chosen",
        "Rule: the highest version among the releases of 'Synth' (the name alone or followed by digits, dots and "
        "spaces): 'Synth 2'",
        "Installed version: 2.0.1, read from the short-version key CFBundleShortVersionString in "
        "@/Synth 2.app/Contents/Info.plist",
        "Comparison: 2.0.1 vs 2.1.0: 2 = 2, 0 < 1 \u2192 update available"};
    // "Pro" is not a release suffix like digits and dots, but as the only name with this beginning
    // the bundle is taken all the same. A version with fewer parts is no obstacle: 4 < 5 decides
    // before the third part matters.
    QTest::newRow("binary list") << "Orrin Mixer" << QStringList{
        "'Orrin Mixer': update available, 2.4 installed, 2.5.0 in the catalogue",
        "Installed as 'Orrin Mixer Pro' at @/Utilities/Orrin Mixer Pro.app, version from the binary list through "
        "plutil (CFBundleShortVersionString)",
        "Catalogue: 'Orrin Mixer' 2.5.0, file OrrinMixer.zip, no release date, without a SHA256",
        "Matching: 1 installed name begins with 'Orrin Mixer':",
        "  'Orrin Mixer Pro' v2.4 \u2190 chosen",
        "Rule: the only installed name that begins with 'Orrin Mixer', taken as it is",
        "Installed version: 2.4, read from the binary list through plutil (CFBundleShortVersionString) in "
        "@/Utilities/Orrin Mixer Pro.app/Contents/Info.plist",
        "Comparison: 2.4 vs 2.5.0: 2 = 2, 4 < 5 \u2192 update available"};
    QTest::newRow("not installed") << "Tessellate" << QStringList{
        "'Tessellate': not installed, 1.4.2 in the catalogue",
        "No installed application's name begins with 'Tessellate'",
        "Catalogue: 'Tessellate' 1.4.2, file Tessellate.dmg, released 2026-05-30, without a SHA256",
        "Matching: no installed name begins with 'Tessellate' (letter case counts)",
        "Comparison: none, nothing is installed to compare"};
}

void tst_Cli::explain()
{
    QFETCH(QString, name);
    QFETCH(QStringList, expected);

    const Run result = run({QStringLiteral("explain"), name, QStringLiteral("--base-url"), m_server.url()});
    QCOMPARE(result.err, QString());
    // explain answers a question, so it ends with 0 whatever the verdict, even where check would
    // give 100 for the same entry.
    QCOMPARE(result.exitCode, 0);
    // The path of a bundle with an empty name is the folder of the bundles; its last character is
    // cut off because the rows write the slash after "@" themselves.
    expected.replaceInStrings(QStringLiteral("@"), m_fixture->bundle(QString()).chopped(1));
    QCOMPARE(result.out, expected.join(QLatin1Char('\n')) + QLatin1Char('\n'));
}

void tst_Cli::fetch_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("installer");
    QTest::addColumn<QByteArray>("content");

    // The content column lets the test compare the bytes on disk, which the SHA256 in the
    // catalogue covers for this entry only.
    QTest::newRow("package, its SHA256 checked") << "Quill" << "Quill.pkg" << PACKAGE;
    // The ZIP is gone once the item that fits this processor is out of it.
    const bool arm = System::cpuArchitecture() == QLatin1String("arm64");
    // Asks the program's own System class, so the expectation follows the machine the test runs
    // on; any answer other than arm64 expects the x86_64 package.
    const QString chosen = arm ? QStringLiteral("Orrin Mixer arm64.pkg") : QStringLiteral("Orrin Mixer x86_64.pkg");
    // makeZip() stores a member's full name as its content, so for arm64 the file must hold "Orrin
    // Mixer/Orrin Mixer arm64.pkg". This proves which member was taken out.
    QTest::newRow("ZIP") << "Orrin Mixer" << chosen << ("Orrin Mixer/" + chosen).toUtf8();
}

void tst_Cli::fetch()
{
    QFETCH(QString, name);
    QFETCH(QString, installer);
    QFETCH(QByteArray, content);

    QTemporaryDir folder;
    const QString config = writeConfig(m_home.path() + QStringLiteral("/fleet.xml"), m_server.url(),
                                       QStringLiteral("fetch/list.csv"));
    const Run result = run({QStringLiteral("fetch"), name, QStringLiteral("--to"), folder.path(),
                            QStringLiteral("--config"), config});
    QCOMPARE(result.err, QString());
    QCOMPARE(result.exitCode, 0);
    // stdout holds the path and a line end and nothing else, so a script can use it directly.
    QCOMPARE(result.out, folder.path() + QLatin1Char('/') + installer + QLatin1Char('\n'));
    // Just the installer, directly in the folder: the archive, the uninstaller and the inner
    // folder "Orrin Mixer" may not remain.
    QCOMPARE(entries(folder.path()), QStringList{installer});
    QCOMPARE(readFile(folder.filePath(installer)), content);
}

void tst_Cli::fetchFailures_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("error");

    // The path leads out of the target folder, so the name is refused although the server has a
    // file of that name below data/.
    QTest::newRow("unsafe file name") << "Escape" << "velquorin-cli: refused file name '../Quill.pkg'\n";
    // The name is refused and also written out in the message, with the bell as \x07, so the error
    // itself cannot ring the terminal.
    QTest::newRow("control character in the file name")
        << "Bell" << "velquorin-cli: refused file name 'bell\\x07.pkg'\n";
    // The download succeeds here and the failure comes from the hash comparison, after which the
    // file must be gone again.
    QTest::newRow("hash mismatch")
        << "Tampered" << "velquorin-cli: checksum mismatch: Quill.pkg is not the file the catalogue describes\n";
    QTest::newRow("404") << "Gone" << "velquorin-cli: download failed: ";
    QTest::newRow("archive without an installer") << "Empty" << "velquorin-cli: no installable item in Empty.zip\n";
    QTest::newRow("archive that does not unpack") << "Broken" << "velquorin-cli: cannot unpack Broken.zip (see the log)\n";
    QTest::newRow("not in the catalogue") << "Nobody" << "velquorin-cli: 'Nobody' is not in the catalogue\n";
}

void tst_Cli::fetchFailures()
{
    QFETCH(QString, name);
    QFETCH(QString, error);

    // The folder sits inside another, so that an escaping name would show beside it.
    QTemporaryDir outer;
    const QString folder = outer.filePath(QStringLiteral("to"));
    // The target folder has to exist beforehand so that the outer one can be compared with exactly
    // this one name afterwards.
    QVERIFY(QDir().mkpath(folder));
    const QString config = writeConfig(m_home.path() + QStringLiteral("/fleet.xml"), m_server.url(),
                                       QStringLiteral("fetch/list.csv"));
    const Run result = run({QStringLiteral("fetch"), name, QStringLiteral("--to"), folder,
                            QStringLiteral("--config"), config});
    QCOMPARE(result.exitCode, 1);
    QCOMPARE(result.out, QString());
    QVERIFY2(result.err.startsWith(error) && result.err.count(QLatin1Char('\n')) == 1, qPrintable(result.err));
    // Nothing left behind: no partial file, no archive, no work folder.
    QCOMPARE(entries(folder), QStringList());
    // A file written to "../Quill.pkg" would appear here, next to "to".
    QCOMPARE(entries(outer.path()), QStringList{QStringLiteral("to")});
}

// Relies on writeConfig() putting "~/Downloads" into the configuration.
void tst_Cli::fetchIntoTheDownloadFolder()
{
    // Without --to: the configured folder, "~" standing for the home folder.
    QVERIFY(QDir().mkpath(m_home.path() + QStringLiteral("/Downloads")));
    const QString config = writeConfig(m_home.path() + QStringLiteral("/fleet.xml"), m_server.url(),
                                       QStringLiteral("fetch/list.csv"));
    const Run result = run({QStringLiteral("fetch"), QStringLiteral("Quill"), QStringLiteral("--config"), config});
    QCOMPARE(result.err, QString());
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.out, m_home.path() + QStringLiteral("/Downloads/Quill.pkg\n"));
    QCOMPARE(readFile(m_home.path() + QStringLiteral("/Downloads/Quill.pkg")), PACKAGE);
    // The home folder outlives this test, so the package is removed for the tests that follow.
    QVERIFY(QFile::remove(m_home.path() + QStringLiteral("/Downloads/Quill.pkg")));
}

// The key names both the server's sequence of answers and the folder of the catalogue, so it must
// differ between rows for them to stay independent.
void tst_Cli::fetchResumesWhatABrokenOneLeft_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("rangeRefused");

    QTest::newRow("the rest appended") << "resume-206" << false;
    QTest::newRow("a refused range starts over") << "resume-416" << true;
}

// The same fetch runs twice into one folder: the first breaks off, the second must ask only for
// the rest and still end with the whole file, or start over when the range is refused.
void tst_Cli::fetchResumesWhatABrokenOneLeft()
{
    QFETCH(QString, key);
    QFETCH(bool, rangeRefused);

    // Filled with counted numbers, so that bytes appended at the wrong place show. The numbers up
    // to 999 take 20 + 270 + 3600 = 3890 bytes, and 22 more of 5 bytes each reach 4000, so the
    // rest after the cut begins with "1022".
    QByteArray body;
    for (int i = 0; body.size() < 64 * 1024; ++i)
        body += QByteArray::number(i) + ' ';
    const QString file = QStringLiteral("Resumed.bin");
    QVERIFY(writeFile(m_root.filePath(file), body));
    // The first request breaks off in the body; the next ones are answered by the plain file.
    constexpr qint64 cut = 4000;
    // What the second run meets: a server that refuses the range, or the plain file that can be
    // continued.
    const QString then = rangeRefused ? TestServer::rangeFails(file) : file;
    const QString route = TestServer::sequence(
        key, TestServer::withValidators(TestServer::resetLater(file, cut, 300)), then);
    const QString catalogue = QStringLiteral("%1/list.csv").arg(key);
    // The route's "_/seq/" is cut off here because the soft path in the configuration puts it
    // back. The hash is that of the whole body, so a file joined wrongly also fails the program's
    // own check.
    QVERIFY(writeFile(m_root.filePath(catalogue),
                      "Name,Version,Release date,Filename,Ignored,SHA256\nResumed,1.0,,"
                          + route.mid(QStringLiteral("_/seq/").size()).toUtf8() + ",0,"
                          + QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex() + '\n'));
    const QString config = writeConfig(m_home.path() + QStringLiteral("/fleet.xml"), m_server.url(), catalogue,
                                       QStringLiteral("_/seq/"));
    // Shared by both runs, since the second has to find what the first left in it.
    QTemporaryDir folder;
    const QStringList arguments{QStringLiteral("fetch"), QStringLiteral("Resumed"), QStringLiteral("--to"),
                                folder.path(), QStringLiteral("--config"), config};

    const Run broken = run(arguments);
    QCOMPARE(broken.exitCode, 1);
    QVERIFY2(broken.err.startsWith(QStringLiteral("velquorin-cli: download failed: ")), qPrintable(broken.err));
    // The number of header lines so far, so that mid() below leaves only those of the second run.
    const qsizetype before = m_server.requestHeaders().size();

    const Run resumed = run(arguments);
    QCOMPARE(resumed.err, QString());
    QCOMPARE(resumed.exitCode, 0);
    const QString path = resumed.out.trimmed();
    QCOMPARE(readFile(path), body);
    // The completed file is alone: the partial one has been used up or removed.
    QCOMPARE(entries(folder.path()), QStringList{QFileInfo(path).fileName()});
    const QStringList headers = m_server.requestHeaders().mid(before);
    // Expected in both rows, since the program must have asked for the range before the server can
    // refuse it. With the cut at 4000 the header reads "Range: bytes=4000-".
    QVERIFY2(headers.contains(QStringLiteral("Range: bytes=%1-").arg(cut)), qPrintable(headers.join('\n')));
}

void tst_Cli::fetchShowsProgressOnATerminal()
{
    // stderr on a pseudo-terminal: one line redrawn in place; stdout, a pipe, gets the path alone.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    QVERIFY(master >= 0);
    // Both calls are required before the other end of the pseudo-terminal can be opened by its
    // name.
    QVERIFY(grantpt(master) == 0 && unlockpt(master) == 0);
    // ptsname() returns a buffer that a later call may overwrite, so the name is copied at once.
    const QString terminal = QString::fromLocal8Bit(ptsname(master));

    QTemporaryDir folder;
    const QString config = writeConfig(m_home.path() + QStringLiteral("/fleet.xml"), m_server.url(),
                                       QStringLiteral("slow/list.csv"), QStringLiteral("_/"));
    QProcess process;
    // The child's stderr is opened on the terminal by path, while stdout stays the pipe that
    // QProcess reads.
    process.setStandardErrorFile(terminal);
    process.start(CLI, {QStringLiteral("fetch"), QStringLiteral("Slow"), QStringLiteral("--to"), folder.path(),
                        QStringLiteral("--config"), config});
    QByteArray shown;
    // Takes what is there without waiting: the timeout of 0 makes poll() return at once. The "::"
    // is needed because the local variable hides the function's name.
    const auto drain = [&] {
        char buffer[4096];
        pollfd poll{master, POLLIN, 0};
        while (::poll(&poll, 1, 0) > 0) {
            const ssize_t count = ::read(master, buffer, sizeof buffer);
            // Once the child has closed its end, poll() can keep reporting the hang-up while
            // read() gives nothing; without this exit the loop would not end.
            if (count <= 0)
                break;
            shown.append(buffer, count);
        }
    };
    // The terminal holds only so much: it is read while the child writes.
    while (!process.waitForFinished(50)) {
        drain();
        // waitForFinished() is false both after 50 ms and when the program never started; without
        // this check the second case would loop for good.
        QVERIFY2(process.state() != QProcess::NotRunning, qPrintable(process.errorString()));
    }
    // Collects what was written between the last read and the child's end, such as the final state
    // of the line. It has to come before the close.
    drain();
    ::close(master);
    QCOMPARE(process.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(process.readAllStandardOutput()),
             folder.filePath(QStringLiteral("throttle?file=Quill.pkg&rate=8")) + QLatin1Char('\n'));
    const QString text = QString::fromUtf8(shown);
    // More than one carriage return shows that the line was redrawn on the way and not just
    // printed once at the end.
    QVERIFY2(text.count(QLatin1Char('\r')) > 1, qPrintable(text));
    // The size is the length of PACKAGE, so both numbers change with that constant.
    QVERIFY2(text.contains(QStringLiteral("100%  18 B of 18 B")), qPrintable(text));
}

// Supplies a main() with a QCoreApplication only, so the tests run without a display. The moc
// output is included below it because the class with Q_OBJECT is declared in this source and not
// in a header.
QTEST_GUILESS_MAIN(tst_Cli)
#include "tst_cli.moc"
