/*
 * Drives ConfigManager through real files and checks three things side by side: the values it
 * holds in memory, the bytes and permissions on disk, and the console lines it emits. Each test
 * row gets its own TestHome, and config.xml is created or prepared below it before a manager is
 * built, because construction already copies, loads and migrates. Qt messages are collected in one
 * shared list that takeLog() empties, so an expectation covers just the lines since the previous
 * call. Expected contents come in two forms: the default resource byte for byte, and the same
 * values in the layout that save() writes.
 */
#include "ConfigManager.h"
#include "Identity.h"

#include "TestHome.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QRegularExpression>
#include <QtTest>

#include <memory>

namespace {

// The leading ":/" selects Qt's resource system, so the default is compiled into the program and
// cannot be written to.
const QString DEFAULT_FILE = QStringLiteral(":/resources/default-config.xml");
const QString FILE_NAME = QStringLiteral("config.xml");
// entries() looks at these sections and in this order, so a section missing here would go
// unnoticed in the comparisons. "other" is not in the default; the tests use it for files of their
// own.
const QStringList SECTIONS = {QStringLiteral("color"), QStringLiteral("localconfig"),
                              QStringLiteral("other"), QStringLiteral("webconfig")};
// Qt also reports permission flags for the current user next to those for owner, group and others.
// Masking with these nine bits drops them, so that a mode can be compared with == against a plain
// combination.
constexpr QFile::Permissions MODE_BITS =
    QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::WriteGroup
    | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;

// A Qt message handler can be called from whichever thread logs, so access to s_log goes through
// this mutex.
QMutex s_logMutex;
QStringList s_log;

// Console lines as "[LEVEL] text": the time stamp is dropped.
void captureLog(QtMsgType, const QMessageLogContext &, const QString &message)
{
    // The captured group starts at the bracketed level, so a stamped "[INFO] Saving..." is stored
    // without the stamp. The dot must match line feeds too, because print() sends its whole
    // listing as one message; without the option such a message would not match.
    static const QRegularExpression stamp(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2} (\\[[A-Z]+\\] .*)$"),
        QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = stamp.match(message);
    QMutexLocker locker(&s_logMutex);
    // A message without the stamp is kept and marked rather than dropped, so an unexpected Qt
    // warning makes an exact log comparison fail.
    s_log << (match.hasMatch() ? match.captured(1) : QStringLiteral("<unstamped> ") + message);
}

QStringList takeLog()
{
    // Copying and clearing happen under one lock; a line logged between the two steps would
    // otherwise be lost.
    QMutexLocker locker(&s_logMutex);
    const QStringList lines = s_log;
    s_log.clear();
    return lines;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // The marker keeps a file that cannot be opened apart from one that is empty.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    // Truncating removes what is left of a longer earlier file. A short write counts as failure,
    // while empty content succeeds with 0 == 0 and leaves an empty file.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

QFile::Permissions modeOf(const QString &path)
{
    return QFile::permissions(path) & MODE_BITS;
}

// Every value of the store as "section/key=value".
QStringList entries(const ConfigManager &config)
{
    QStringList list;
    for (const QString &section : SECTIONS) {
        // QMap iterates in key order, which makes the resulting list independent of the order in
        // the file. A section without keys adds nothing to the list.
        const QMap<QString, QString> keys = config.getParameters(section);
        for (auto it = keys.cbegin(); it != keys.cend(); ++it)
            list << section + QLatin1Char('/') + it.key() + QLatin1Char('=') + it.value();
    }
    return list;
}

// The order has to be the one entries() produces: sections as in SECTIONS, keys sorted within
// them. damagedFiles_data() also relies on the four color entries coming first. publicKey is
// present with an empty value, which is different from being absent.
QStringList defaultEntries()
{
    return {"color/base=#d4d4d4",
            "color/down=#ffdada",
            "color/equal=#daffda",
            "color/up=#dadaff",
            "localconfig/downloadFolder=~/Downloads",
            QStringLiteral("webconfig/baseURL=") + QLatin1String(Identity::DEFAULT_BASE_URL),
            "webconfig/csvPath=config/01_MacOS.csv",
            "webconfig/csvSeparator=,",
            "webconfig/publicKey=",
            "webconfig/softPath=data/software/macos/"};
}

QByteArray defaultContent()
{
    return readFile(DEFAULT_FILE);
}

// The default as save() writes it: sections and keys sorted, one tab per level, no line feed after
// the closing root tag. The base URL is inserted unescaped, so this holds as long as the address
// has no character that XML must escape.
QByteArray savedDefault()
{
    return QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<root>\n"
                      "\t<color>\n"
                      "\t\t<base>#d4d4d4</base>\n"
                      "\t\t<down>#ffdada</down>\n"
                      "\t\t<equal>#daffda</equal>\n"
                      "\t\t<up>#dadaff</up>\n"
                      "\t</color>\n"
                      "\t<localconfig>\n"
                      "\t\t<downloadFolder>~/Downloads</downloadFolder>\n"
                      "\t</localconfig>\n"
                      "\t<webconfig>\n"
                      "\t\t<baseURL>")
           + Identity::DEFAULT_BASE_URL
           + QByteArray("</baseURL>\n"
                        "\t\t<csvPath>config/01_MacOS.csv</csvPath>\n"
                        "\t\t<csvSeparator>,</csvSeparator>\n"
                        "\t\t<publicKey></publicKey>\n"
                        "\t\t<softPath>data/software/macos/</softPath>\n"
                        "\t</webconfig>\n"
                        "</root>");
}

} // namespace

// Qt Test runs the private slots as tests, with init() and cleanup() around each data row; a slot
// ending in _data supplies the rows for the slot of the same name. Adding a data slot without that
// exact name match leaves its test without rows.
class ConfigTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void firstStart();
    void defaultPointsAtTheDefaultServer();
    void legacyMigration_data();
    void legacyMigration();
    void legacyMigrationOnProtectedFile();
    void saveFormat();
    void valuesSurviveSaveAndReload_data();
    void valuesSurviveSaveAndReload();
    void laterSectionsAndKeysWin();
    void damagedFiles_data();
    void damagedFiles();
    void hugeFiles_data();
    void hugeFiles();
    void configIsAFolder();
    void setParameterOnMissingKey_data();
    void setParameterOnMissingKey();
    void setParameterRefusesWhatXmlCannotHold_data();
    void setParameterRefusesWhatXmlCannotHold();
    void restoreDefault();
    void restoreDefaultRefusesProtectedFile();
    void restoreDefaultWithFileMissing();
    void reloadFromDisk();
    void print();
    void checkFileFailures_data();
    void checkFileFailures();
    void saveFailures_data();
    void saveFailures();
    void saveReplacesTheFileWhole();

private:
    QString configPath() const { return m_home->configPath(); }
    // A config.xml that is the default with its base URL replaced.
    bool writeConfigWithBaseUrl(const QString &url);

    // Set from init() to cleanup(). configPath() and the folder lookups dereference it, so they
    // must not be used outside that span.
    std::unique_ptr<TestHome> m_home;
};

void ConfigTest::initTestCase()
{
    // Installed once for the whole run. The handler does not pass messages on, so from here they
    // show up in takeLog() and not on the console.
    qInstallMessageHandler(captureLog);
}

void ConfigTest::init()
{
    m_home = std::make_unique<TestHome>();
    // Drops lines left over from the previous row or logged while the home was being set up, so a
    // test can compare its log from the first line.
    takeLog();
}

void ConfigTest::cleanup()
{
    // Runs also when a check has failed and the test returned early, so the old home is gone
    // before init() builds the next one.
    m_home.reset();
}

// Swaps the address in the raw default and leaves the other bytes alone, so the result is a file
// in the default's own layout rather than in that of save(). The URL goes in without XML escaping
// and must not contain characters such as & or <.
bool ConfigTest::writeConfigWithBaseUrl(const QString &url)
{
    QByteArray content = defaultContent();
    content.replace(Identity::DEFAULT_BASE_URL, url.toUtf8());
    return QDir().mkpath(m_home->programFolder()) && writeFile(configPath(), content);
}

void ConfigTest::firstStart()
{
    ConfigManager config(FILE_NAME, DEFAULT_FILE);

    QCOMPARE(config.filePath(), configPath());
    // Still the exact bytes of the resource: a first start copies the file and loads it, but does
    // not save it again.
    QCOMPARE(readFile(configPath()), defaultContent());
    QCOMPARE(entries(config), defaultEntries());
    QCOMPARE(config.getParameter("webconfig", "csvPath"), QStringLiteral("config/01_MacOS.csv"));
    QCOMPARE(takeLog(), (QStringList{"[INFO] Current config file: " + configPath(),
                                     "[INFO] Loading configuration..."}));

    // The copy of the read-only resource is the user's file: it can be saved at once.
    QCOMPARE(modeOf(configPath()),
             QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    QVERIFY(config.setParameter("color", "base", "#000000"));
    QVERIFY(config.save());
    // The parentheses around a list with several items keep its commas from being taken as
    // separators between the macro's arguments.
    QCOMPARE(takeLog(), (QStringList{"[INFO] Saving...", "[INFO] Saving OK"}));
    // A second manager has nothing but the file to read from, so this shows that the value reached
    // the disk.
    QCOMPARE(ConfigManager(FILE_NAME, DEFAULT_FILE).getParameter("color", "base"),
             QStringLiteral("#000000"));
}

void ConfigTest::defaultPointsAtTheDefaultServer()
{
    const QString url = QLatin1String(Identity::DEFAULT_BASE_URL);
    QVERIFY(url.startsWith(QLatin1String("https://")) && url.endsWith(QLatin1Char('/')));
    QCOMPARE(QLatin1String(Identity::LEGACY_BASE_URL),
             QStringLiteral("http://") + url.mid(int(qstrlen("https://"))));
    QVERIFY(defaultContent().contains("<baseURL>" + QByteArray(Identity::DEFAULT_BASE_URL) + "</baseURL>"));
}

// Migration needs an exact match with the legacy address. The near misses, such as other case, a
// longer path or surrounding spaces, count as the user's own setting and must stay as stored.
void ConfigTest::legacyMigration_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("migrated");

    const QString legacy = QLatin1String(Identity::LEGACY_BASE_URL);
    QTest::newRow("legacy address") << legacy << true;
    // chopped(1) removes the trailing slash, whose presence defaultPointsAtTheDefaultServer()
    // checks.
    QTest::newRow("legacy without trailing slash") << legacy.chopped(1) << false;
    QTest::newRow("legacy in capitals") << legacy.toUpper() << false;
    QTest::newRow("legacy with a path") << legacy + QStringLiteral("catalogue/") << false;
    QTest::newRow("legacy with spaces around") << QLatin1Char(' ') + legacy + QLatin1Char(' ') << false;
    QTest::newRow("other host over http") << "http://mirror.example.org/" << false;
    QTest::newRow("default address") << QString::fromLatin1(Identity::DEFAULT_BASE_URL) << false;
    QTest::newRow("empty") << "" << false;
}

void ConfigTest::legacyMigration()
{
    QFETCH(QString, stored);
    QFETCH(bool, migrated);

    // The file must be in place before the manager is built, because loading and migration happen
    // in its constructor.
    QVERIFY(writeConfigWithBaseUrl(stored));
    const QByteArray before = readFile(configPath());
    ConfigManager config(FILE_NAME, DEFAULT_FILE);

    const QStringList loadLines = {"[INFO] Current config file: " + configPath(),
                                   "[INFO] Loading configuration..."};
    if (migrated) {
        QCOMPARE(config.getParameter("webconfig", "baseURL"),
                 QString::fromLatin1(Identity::DEFAULT_BASE_URL));
        QCOMPARE(takeLog(), loadLines + QStringList({
                                "[INFO] ConfigManager - Migrated legacy config value(s), saving...",
                                "[INFO] Saving...", "[INFO] Saving OK"}));
        // With the legacy address replaced, the values equal the default again, and since
        // migration goes through save() the file now has the layout of savedDefault() instead of
        // the one it was written in.
        QCOMPARE(readFile(configPath()), savedDefault());
    } else {
        QCOMPARE(config.getParameter("webconfig", "baseURL"), stored);
        QCOMPARE(takeLog(), loadLines);
        // Equal bytes show that no save took place; a save would have put the file into its own
        // layout.
        QCOMPARE(readFile(configPath()), before);
    }
}

// The migrated value is used in memory even though it cannot be stored. The file keeps the legacy
// address, so the next start meets the same case again.
void ConfigTest::legacyMigrationOnProtectedFile()
{
    QVERIFY(writeConfigWithBaseUrl(QLatin1String(Identity::LEGACY_BASE_URL)));
    const QByteArray before = readFile(configPath());
    const QFile::Permissions readOnly = QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther;
    QVERIFY(QFile::setPermissions(configPath(), readOnly));

    ConfigManager config(FILE_NAME, DEFAULT_FILE);

    QCOMPARE(config.getParameter("webconfig", "baseURL"),
             QString::fromLatin1(Identity::DEFAULT_BASE_URL));
    // mid(2) skips the two lines that loading logs, which legacyMigration() already compares.
    QCOMPARE(takeLog().mid(2), (QStringList{
                                   "[INFO] ConfigManager - Migrated legacy config value(s), saving...",
                                   "[INFO] Saving...", "[ERROR] Saving failed"}));
    QCOMPARE(readFile(configPath()), before);
    QCOMPARE(modeOf(configPath()), readOnly);
}

void ConfigTest::saveFormat()
{
    ConfigManager config(FILE_NAME, DEFAULT_FILE);
    QCOMPARE(config.data2XML().toUtf8(), savedDefault());
    QVERIFY(config.save());
    QCOMPARE(readFile(configPath()), savedDefault());

    // A section without keys is its two tag lines.
    QVERIFY(writeFile(configPath(), "<root><other></other><color><up>1</up></color></root>"));
    // The file names "other" before "color", and the output below has them sorted. The empty
    // section survives the round trip instead of being dropped.
    QVERIFY(config.reloadFromDisk());
    QCOMPARE(config.data2XML(), QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root>\n"
                                               "\t<color>\n\t\t<up>1</up>\n\t</color>\n"
                                               "\t<other>\n\t</other>\n</root>"));
}

// "value" is what the program sets and reads back, "written" is the text expected between the tags
// in the file.
void ConfigTest::valuesSurviveSaveAndReload_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("written");

    QTest::newRow("ampersand") << "Tom & Jerry" << "Tom &amp; Jerry";
    QTest::newRow("less than") << "a<b" << "a&lt;b";
    QTest::newRow("greater than") << "a>b" << "a&gt;b";
    QTest::newRow("markup") << "<base>x</base>" << "&lt;base&gt;x&lt;/base&gt;";
    // An ampersand is escaped even when it already begins an entity. Left alone, the five
    // characters "&amp;" would come back from the file as a single "&".
    QTest::newRow("an entity already") << "&amp;" << "&amp;amp;";
    // XML does not allow the raw sequence "]]>" in text, which is why the greater-than sign has to
    // be escaped as well.
    QTest::newRow("end of a section") << "]]>" << "]]&gt;";
    // Text like %1 would be replaced if a value passed through chained QString::arg() calls, so it
    // must come out unchanged.
    QTest::newRow("placeholders") << "%1 %2 100%" << "%1 %2 100%";
    QTest::newRow("quotes") << "\"'\"" << "\"'\"";
    QTest::newRow("non-ascii") << "Caf\u00e9 \u2192 \u65e5\u672c" << "Caf\u00e9 \u2192 \u65e5\u672c";
    // These four UTF-8 bytes are U+1F3B9, held in a QString as the surrogate pair D83C DFB9. Both
    // halves must be accepted together, while setParameterRefusesWhatXmlCannotHold() checks that
    // each one alone is refused.
    QTest::newRow("outside the basic plane") << QString::fromUtf8("\xf0\x9f\x8e\xb9 keys")
                                             << QString::fromUtf8("\xf0\x9f\x8e\xb9 keys");
    QTest::newRow("tab and line feed") << "a\tb\nc" << "a\tb\nc";
    QTest::newRow("spaces around") << "  padded  " << "  padded  ";
    QTest::newRow("empty") << "" << "";
}

void ConfigTest::valuesSurviveSaveAndReload()
{
    QFETCH(QString, value);
    QFETCH(QString, written);

    {
        // The inner block ends the first manager's life before the file is examined, so the later
        // checks depend on the disk alone.
        ConfigManager config(FILE_NAME, DEFAULT_FILE);
        QVERIFY(config.setParameter("localconfig", "downloadFolder", value));
        QVERIFY(config.save());
    }
    QVERIFY(QString::fromUtf8(readFile(configPath()))
                .contains("\t\t<downloadFolder>" + written + "</downloadFolder>\n"));

    ConfigManager reloaded(FILE_NAME, DEFAULT_FILE);
    QCOMPARE(reloaded.getParameter("localconfig", "downloadFolder"), value);
    QVERIFY(!takeLog().join(QLatin1Char('\n')).contains(QLatin1String("[ERROR]")));
}

// A repeated section replaces the earlier one whole: base and down from the first color are gone,
// and up remains. A key repeated within a section takes its last value. The file has no publicKey,
// yet the loaded webconfig section holds one with an empty value.
void ConfigTest::laterSectionsAndKeysWin()
{
    QVERIFY(QDir().mkpath(m_home->programFolder()));
    QVERIFY(writeFile(configPath(), "<?xml version=\"1.0\"?>\n<root>\n"
                                    "  <color><base>#111111</base><down>#222222</down></color>\n"
                                    "  <webconfig><csvPath>first</csvPath><csvPath>second</csvPath></webconfig>\n"
                                    "  <color><up>#333333</up></color>\n"
                                    "</root>"));
    ConfigManager config(FILE_NAME, DEFAULT_FILE);
    QCOMPARE(entries(config),
             (QStringList{"color/up=#333333", "webconfig/csvPath=second", "webconfig/publicKey="}));
}

// A section counts once it has been read to its end. Sections completed before the damage are
// kept, and the one in which parsing stops is dropped with its keys.
void ConfigTest::damagedFiles_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<bool>("xmlError");

    const QByteArray full = defaultContent();
    const int webconfig = full.indexOf("<csvPath>");
    const QStringList colorOnly = defaultEntries().mid(0, 4);

    QTest::newRow("empty file") << QByteArray() << QStringList() << true;
    QTest::newRow("only spaces") << QByteArray("  \n\n") << QStringList() << true;
    QTest::newRow("cut in the second section") << full.left(webconfig) << colorOnly << true;
    // "<csvPath>" is 9 characters long, so 12 leaves "con" from the value. Neither that fragment
    // nor the baseURL before it may appear, since webconfig never closes.
    QTest::newRow("cut inside a value") << full.left(webconfig + 12) << colorOnly << true;
    // The sections are all complete and therefore kept, but the missing end of the root element is
    // still reported as an error.
    QTest::newRow("cut after the last section") << full.left(full.indexOf("</root>"))
                                                << defaultEntries() << true;
    // A key holds text only. The child element stops the parser inside webconfig, while color,
    // already complete, stays.
    QTest::newRow("element inside a key")
        << QByteArray("<root><color><base>#fff</base></color><webconfig><csvPath>a<b/></csvPath>"
                      "</webconfig></root>")
        << QStringList{"color/base=#fff"} << true;
    QTest::newRow("not xml at all") << QByteArray("base=#d4d4d4\n") << QStringList() << true;
    QTest::newRow("byte order mark") << "\xef\xbb\xbf" + full << defaultEntries() << false;
    // Loose text between elements is ignored, and a comment inside a value does not become part of
    // it.
    QTest::newRow("stray text, comments, instructions")
        << QByteArray("<?xml version=\"1.0\"?><!-- note --><root>stray<color>loose"
                      "<?pi data?><base>#fff<!-- inner --></base></color></root>")
        << QStringList{"color/base=#fff"} << false;
    // &#65; is the character "A", so the end of the value reads "<A>" once the entities are
    // resolved.
    QTest::newRow("entities resolved") << QByteArray("<root><other><k>a &amp; b &lt;&#65;&gt;</k></other></root>")
                                       << QStringList{"other/k=a & b <A>"} << false;
    // The name "root" is not required: a section at the top level of the document is accepted as
    // it is.
    QTest::newRow("no root element") << QByteArray("<color><up>#010101</up></color>")
                                     << QStringList{"color/up=#010101"} << false;
}

void ConfigTest::damagedFiles()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, expected);
    QFETCH(bool, xmlError);

    QVERIFY(QDir().mkpath(m_home->programFolder()));
    QVERIFY(writeFile(configPath(), content));
    ConfigManager config(FILE_NAME, DEFAULT_FILE);

    QCOMPARE(entries(config), expected);
    const QStringList log = takeLog();
    QCOMPARE(log.mid(0, 2), (QStringList{"[INFO] Current config file: " + configPath(),
                                         "[INFO] Loading configuration..."}));
    if (xmlError) {
        // This check comes before log.at(2) on purpose: a failing QCOMPARE leaves the function, so
        // the index is not used on a shorter list.
        QCOMPARE(log.size(), 3);
        // The prefix is 19 characters long, so a greater size means that the parser's own message
        // follows it.
        QVERIFY2(log.at(2).startsWith(QLatin1String("[ERROR] XML error: ")) && log.at(2).size() > 19,
                 qPrintable(log.at(2)));
    } else {
        QCOMPARE(log.size(), 2);
    }
    // A file read as far as it goes is still loaded: the caller goes on with what it got.
    QVERIFY(config.reloadFromDisk());
    // Loading the same file again gives the same entries, so a reload neither adds to the earlier
    // values nor loses them.
    QCOMPARE(entries(config), expected);
}

void ConfigTest::hugeFiles_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("keys");
    QTest::addColumn<int>("firstValueSize");
    QTest::addColumn<bool>("xmlError");

    constexpr int TEN_MB = 10 * 1024 * 1024;
    QTest::newRow("one value of 10 MB")
        << "<root><other><big>" + QByteArray(TEN_MB, 'v') + "</big></other></root>" << 1 << TEN_MB << false;
    // No key is expected here, so the 0 given for the first value's size is not compared.
    QTest::newRow("10 MB without markup") << QByteArray(TEN_MB, 'x') << 0 << 0 << true;

    QByteArray many = "<root><other>";
    // The keys run from k0 to k499999. With six digits one entry takes 20 bytes, and together they
    // come to about 9.8 million bytes.
    constexpr int KEYS = 500000;
    for (int i = 0; i < KEYS; ++i)
        many += "<k" + QByteArray::number(i) + ">v</k" + QByteArray::number(i) + ">";
    many += "</other></root>";
    QTest::newRow("half a million keys") << many << KEYS << 1 << false;
    // Of the 40 bytes removed, 15 are the two closing tags, 20 the last key and 5 the end of the
    // key before it. The section never closes, so none of the half million keys is kept.
    QTest::newRow("10 MB cut short") << many.left(many.size() - 40) << 0 << 0 << true;
}

void ConfigTest::hugeFiles()
{
    QFETCH(QByteArray, content);
    QFETCH(int, keys);
    QFETCH(int, firstValueSize);
    QFETCH(bool, xmlError);

    QVERIFY(QDir().mkpath(m_home->programFolder()));
    QVERIFY(writeFile(configPath(), content));
    ConfigManager config(FILE_NAME, DEFAULT_FILE);

    const QMap<QString, QString> other = config.getParameters("other");
    QCOMPARE(other.size(), keys);
    // first() must not be called on an empty map, hence the guard for the rows without keys.
    if (keys > 0)
        QCOMPARE(other.first().size(), firstValueSize);
    QCOMPARE(takeLog().join(QLatin1Char('\n')).contains(QLatin1String("[ERROR] XML error: ")), xmlError);
}

void ConfigTest::configIsAFolder()
{
    // Creates a directory named config.xml, parents included. The path exists, so the failure
    // comes from reading it and not from setting it up, and filePath() stays filled in.
    QVERIFY(QDir().mkpath(configPath()));
    ConfigManager config(FILE_NAME, DEFAULT_FILE);

    QCOMPARE(config.filePath(), configPath());
    QCOMPARE(entries(config), QStringList());
    QStringList log = takeLog();
    QCOMPARE(log.size(), 3);
    // The prefix is 25 characters long; anything beyond that is the file the message names.
    QVERIFY2(log.at(2).startsWith(QLatin1String("[ERROR] Cannot read file ")) && log.at(2).size() > 25,
             qPrintable(log.at(2)));

    QVERIFY(!config.reloadFromDisk());
    QVERIFY(!config.save());
    QVERIFY(!config.restoreDefault());
    QVERIFY(QFileInfo(configPath()).isDir());
    log = takeLog();
    QVERIFY(log.contains(QLatin1String("[ERROR] Saving failed")));
}

// setParameter() changes existing keys and does not create new ones. Names are compared with their
// case, so "Color" and "Base" count as missing.
void ConfigTest::setParameterOnMissingKey_data()
{
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");

    QTest::newRow("key the section lacks") << "webconfig" << "proxy";
    QTest::newRow("section the file lacks") << "proxy" << "host";
    QTest::newRow("section in other case") << "Color" << "base";
    QTest::newRow("key in other case") << "color" << "Base";
    QTest::newRow("empty names") << "" << "";
}

void ConfigTest::setParameterOnMissingKey()
{
    QFETCH(QString, section);
    QFETCH(QString, key);

    ConfigManager config(FILE_NAME, DEFAULT_FILE);
    QVERIFY(!config.setParameter(section, key, "set"));
    // Reading a missing key gives an empty string, so the value alone does not tell a missing key
    // from an empty one.
    QCOMPARE(config.getParameter(section, key), QString());
    QCOMPARE(entries(config), defaultEntries());

    // Saving afterwards shows that the refused name left no trace in the file either, such as an
    // empty section.
    QVERIFY(config.save());
    QCOMPARE(readFile(configPath()), savedDefault());
}

// XML 1.0 has no way to store these characters, not even as a numeric entity. Below U+0020 it
// allows tab, line feed and carriage return alone.
void ConfigTest::setParameterRefusesWhatXmlCannotHold_data()
{
    QTest::addColumn<QString>("character");

    QTest::newRow("start of heading") << QStringLiteral("\x01");
    QTest::newRow("null") << QString(QChar(u'\0'));
    QTest::newRow("unit separator") << QStringLiteral("\x1f");
    QTest::newRow("U+FFFE") << QString(QChar(0xFFFE));
    QTest::newRow("U+FFFF") << QString(QChar(0xFFFF));
    QTest::newRow("lone high surrogate") << QString(QChar(0xD83C));
    QTest::newRow("lone low surrogate") << QString(QChar(0xDFB9));
}

void ConfigTest::setParameterRefusesWhatXmlCannotHold()
{
    QFETCH(QString, character);

    {
        ConfigManager config(FILE_NAME, DEFAULT_FILE);
        // A valid change made first, to show that the refusal that follows neither undoes it nor
        // spoils the save.
        QVERIFY(config.setParameter("webconfig", "baseURL", "https://mine.example.org/"));
        takeLog();
        // The key exists, so it is the value that is refused. Unlike a missing key this is
        // expected to log a warning, and the old value stays in place.
        QVERIFY(!config.setParameter("webconfig", "softPath", "data" + character + "/"));
        QCOMPARE(takeLog(), QStringList{"[WARNING] ConfigManager - Refused a value for webconfig/softPath: "
                                        "it holds a character the file cannot store"});
        QCOMPARE(config.getParameter("webconfig", "softPath"), QString("data/software/macos/"));
        QVERIFY(config.save());
    }

    // The next start reads the whole section back.
    ConfigManager reloaded(FILE_NAME, DEFAULT_FILE);
    QCOMPARE(reloaded.getParameter("webconfig", "baseURL"), QString("https://mine.example.org/"));
    // If the character had reached the file, the parser would have stopped inside webconfig and
    // the section would be missing, as damagedFiles() shows. Having the five keys proves that the
    // file reads to its end.
    QCOMPARE(reloaded.getParameters("webconfig").keys(),
             (QStringList{"baseURL", "csvPath", "csvSeparator", "publicKey", "softPath"}));
    QVERIFY(!takeLog().join(QLatin1Char('\n')).contains(QLatin1String("[ERROR]")));
}

void ConfigTest::restoreDefault()
{
    QVERIFY(writeConfigWithBaseUrl("https://mine.example.org/"));
    ConfigManager config(FILE_NAME, DEFAULT_FILE);
    // The user's own permissions, kept by the file that replaces this one.
    const QFile::Permissions mode = QFile::ReadOwner | QFile::WriteOwner;
    QVERIFY(QFile::setPermissions(configPath(), mode));
    // An unsaved change in memory, which restoring has to discard along with the user's file.
    QVERIFY(config.setParameter("color", "up", "#123456"));
    takeLog();

    QVERIFY(config.restoreDefault());
    QCOMPARE(entries(config), defaultEntries());
    // The bytes are those of the resource and not of savedDefault(): the default is copied over
    // the file, then loaded. The log accordingly has the two loading lines and no "Saving...".
    QCOMPARE(readFile(configPath()), defaultContent());
    QCOMPARE(modeOf(configPath()), mode);
    QCOMPARE(takeLog(), (QStringList{"[INFO] Current config file: " + configPath(),
                                     "[INFO] Loading configuration..."}));
    QVERIFY(config.save());
}

void ConfigTest::restoreDefaultRefusesProtectedFile()
{
    QVERIFY(writeConfigWithBaseUrl("https://mine.example.org/"));
    ConfigManager config(FILE_NAME, DEFAULT_FILE);
    const QByteArray before = readFile(configPath());
    const QFile::Permissions readOnly = QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther;
    QVERIFY(QFile::setPermissions(configPath(), readOnly));
    // Setting a value touches memory alone, so it succeeds although the file is read-only.
    QVERIFY(config.setParameter("color", "up", "#123456"));
    const QStringList entriesBefore = entries(config);
    takeLog();

    QVERIFY(!config.restoreDefault());
    QCOMPARE(takeLog(), QStringList{"[ERROR] Restoring default failed"});
    QCOMPARE(readFile(configPath()), before);
    QCOMPARE(modeOf(configPath()), readOnly);
    // A refused restore changes nothing in memory either: the unsaved #123456 is still there.
    QCOMPARE(entries(config), entriesBefore);
}

// With no file to replace, restoring fails without a log line. It neither recreates config.xml nor
// touches the values in memory, unsaved change included.
void ConfigTest::restoreDefaultWithFileMissing()
{
    ConfigManager config(FILE_NAME, DEFAULT_FILE);
    QVERIFY(config.setParameter("color", "up", "#123456"));
    const QStringList before = entries(config);
    QVERIFY(QFile::remove(configPath()));
    takeLog();

    QVERIFY(!config.restoreDefault());
    QCOMPARE(entries(config), before);
    QVERIFY(!QFile::exists(configPath()));
    QCOMPARE(takeLog(), QStringList());
}

void ConfigTest::reloadFromDisk()
{
    ConfigManager config(FILE_NAME, DEFAULT_FILE);
    QVERIFY(config.setParameter("color", "up", "#123456"));
    QVERIFY(writeFile(configPath(), "<root><other><k>v</k></other></root>"));

    // The store is replaced and not merged: the unsaved color change and the default's sections
    // are gone, and the file's single key remains.
    QVERIFY(config.reloadFromDisk());
    QCOMPARE(entries(config), QStringList{"other/k=v"});

    // clear() empties the store in memory; the file keeps its content until a save.
    config.clear();
    QCOMPARE(entries(config), QStringList());
    QCOMPARE(readFile(configPath()), QByteArray("<root><other><k>v</k></other></root>"));
}

void ConfigTest::print()
{
    ConfigManager config(FILE_NAME, DEFAULT_FILE);
    takeLog();

    config.print();
    // The whole listing is one log entry with line feeds inside, hence a list with a single item.
    // Sections and keys appear in sorted order, and an empty value is printed as a pair of quotes.
    QCOMPARE(takeLog(),
             QStringList{QStringLiteral("[INFO] Current configuration's content:"
                                        "\n\tcolor:"
                                        "\n\t    \"base\" => \"#d4d4d4\""
                                        "\n\t    \"down\" => \"#ffdada\""
                                        "\n\t    \"equal\" => \"#daffda\""
                                        "\n\t    \"up\" => \"#dadaff\""
                                        "\n\tlocalconfig:"
                                        "\n\t    \"downloadFolder\" => \"~/Downloads\""
                                        "\n\twebconfig:"
                                        "\n\t    \"baseURL\" => \"")
                         + QLatin1String(Identity::DEFAULT_BASE_URL)
                         + QStringLiteral("\""
                                          "\n\t    \"csvPath\" => \"config/01_MacOS.csv\""
                                          "\n\t    \"csvSeparator\" => \",\""
                                          "\n\t    \"publicKey\" => \"\""
                                          "\n\t    \"softPath\" => \"data/software/macos/\"")});

    config.clear();
    config.print();
    QCOMPARE(takeLog(), QStringList{"[INFO] Current configuration's content:"});
}

// "failure" holds the lines expected after the one naming the config file. It is empty for the
// blocked folder, where nothing more is logged.
void ConfigTest::checkFileFailures_data()
{
    QTest::addColumn<QString>("defaultFile");
    QTest::addColumn<bool>("blockFolder");
    QTest::addColumn<QStringList>("failure");

    QTest::newRow("program folder cannot be created") << DEFAULT_FILE << true << QStringList();
    QTest::newRow("no default file") << "" << false
                                     << QStringList{"[WARNING] Default config file is Unknown..."};
    QTest::newRow("default cannot be copied")
        << ":/resources/missing-config.xml" << false
        << QStringList{"[ERROR] Failed to copy default config: :/resources/missing-config.xml"};
}

void ConfigTest::checkFileFailures()
{
    QFETCH(QString, defaultFile);
    QFETCH(bool, blockFolder);
    QFETCH(QStringList, failure);

    // A regular file where the program folder's parent should be.
    if (blockFolder)
        QVERIFY(writeFile(m_home->path() + QStringLiteral("/Library"), "in the way"));

    ConfigManager config(FILE_NAME, defaultFile);
    QCOMPARE(takeLog(), QStringList{"[INFO] Current config file: " + configPath()} + failure);
    // An empty path is how a failed setup shows itself, even though the log line above names the
    // path that was wanted. The manager can still be used: lookups give empty strings and save()
    // fails.
    QCOMPARE(config.filePath(), QString());
    QCOMPARE(entries(config), QStringList());
    QCOMPARE(config.getParameter("webconfig", "baseURL"), QString());

    QVERIFY(!config.save());
    QCOMPARE(takeLog(), (QStringList{"[INFO] Saving...", "[ERROR] Saving failed"}));
    QVERIFY(!QFileInfo(configPath()).isFile());
}

void ConfigTest::saveFailures_data()
{
    QTest::addColumn<QString>("obstacle");

    QTest::newRow("a folder where config.xml should be") << "folder";
    QTest::newRow("a regular file where the program folder should be") << "parent";
    QTest::newRow("config.xml made read-only by the user") << "read-only";
    // The owner may not write, although group and others may. This must count as protected, so a
    // check for just some write bit would not be enough.
    QTest::newRow("read-only for its owner, writable for others") << "owner read-only";
}

void ConfigTest::saveFailures()
{
    QFETCH(QString, obstacle);

    ConfigManager config(FILE_NAME, DEFAULT_FILE);
    QVERIFY(config.setParameter("color", "base", "#000000"));
    const QString folder = m_home->programFolder();
    // "blocked" is the path whose state must survive the failed save, and "before" its content.
    // Both are set for the read-only rows here and changed below where the obstacle differs.
    QString blocked = configPath();
    QByteArray before = defaultContent();
    if (obstacle == QLatin1String("folder")) {
        QVERIFY(QFile::remove(configPath()));
        QVERIFY(QDir().mkpath(configPath()));
    } else if (obstacle == QLatin1String("parent")) {
        QVERIFY(QDir(folder).removeRecursively());
        // chopped(1) takes off the separator at the end of the folder path, so that a regular file
        // can be created under the folder's own name.
        blocked = folder.chopped(1);
        before = "not a folder";
        QVERIFY(writeFile(blocked, before));
    } else if (obstacle == QLatin1String("read-only")) {
        QVERIFY(QFile::setPermissions(configPath(), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    } else {
        QVERIFY(QFile::setPermissions(configPath(), QFile::ReadOwner | QFile::ReadGroup | QFile::WriteGroup
                                                        | QFile::ReadOther | QFile::WriteOther));
    }
    // Taken after the obstacle is in place, because it is the obstacle's mode that the failed save
    // must leave alone.
    const QFile::Permissions mode = modeOf(blocked);
    takeLog();

    QVERIFY(!config.save());
    QCOMPARE(takeLog(), (QStringList{"[INFO] Saving...", "[ERROR] Saving failed"}));
    // Nothing replaced, nothing left beside it.
    QCOMPARE(modeOf(blocked), mode);
    if (QFileInfo(blocked).isDir())
        QCOMPARE(QDir(blocked).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    else
        QCOMPARE(readFile(blocked), before);
    // For the "parent" row the folder is now a regular file and there is nothing to list.
    // Otherwise config.xml must be the sole entry; hidden names are included so that a temporary
    // file left behind would show up.
    if (QFileInfo(folder).isDir())
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{FILE_NAME});
}

void ConfigTest::saveReplacesTheFileWhole()
{
    ConfigManager config(FILE_NAME, DEFAULT_FILE);
    const QFile::Permissions mode = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup;
    QVERIFY(QFile::setPermissions(configPath(), mode));

    // A reader that has the old file open goes on reading the old file whole.
    QFile reader(configPath());
    // Opened before the save and read after it. If save() wrote into the existing file, this
    // reader would see the new or a partial text; it sees the old one because a new file takes
    // over the name.
    QVERIFY(reader.open(QIODevice::ReadOnly));
    QVERIFY(config.setParameter("color", "base", "#000000"));
    QVERIFY(config.save());
    QCOMPARE(reader.readAll(), defaultContent());

    QCOMPARE(readFile(configPath()), config.data2XML().toUtf8());
    // The file now under this name is a new one, so the user's mode (0640 here) has to be carried
    // over to it; it would not stay by itself.
    QCOMPARE(modeOf(configPath()), mode);
    QCOMPARE(QDir(m_home->programFolder()).entryList(QDir::Files | QDir::Hidden), QStringList{FILE_NAME});
}

// Runs the tests under a QCoreApplication, so no display is needed. The moc output is included
// below because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(ConfigTest)
#include "tst_config.moc"
