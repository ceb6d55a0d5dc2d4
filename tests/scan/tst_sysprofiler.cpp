#include "ScanFixture.h"
#include "SysProfiler.h"
#include "TestHome.h"

#include "Debug.h"

#include <QDir>
#include <QRegularExpression>
#include <QtTest>

#include <algorithm>

namespace {
// Bundles of every kind that the scan and the version lookup meet.
const QByteArray BUNDLES = R"json([
  {"path": "Orrin Mixer.app", "short": "2.4.1 (118)", "long": "2.4.1"},
  {"path": "Orrin Mixer.app/Contents/Tool.app", "short": "9.9"},
  {"path": "Orrin Mixer.app/Contents/Library/Orrin Agent.app", "short": "9.9"},
  {"path": "Orrin Mixer Pro.app", "short": "3.1"},
  {"path": "Utilities/Tallow Notes.app", "long": "3.0 beta"},
  {"path": "Empty Short.app", "short": "", "long": "5.1"},
  {"path": "Leading Space.app", "short": " 1.0", "long": "2.0"},
  {"path": "Binary Notes.app", "short": "7.2 (9)", "plist": "binary"},
  {"path": "Binary Long.app", "long": "8.0 rc", "plist": "binary"},
  {"path": "No Keys.app"},
  {"path": "Broken.app", "plist": "malformed"},
  {"path": "Gone.app", "plist": "missing"},
  {"path": "Studio/\u00c9mile K\u00f6d\u00e9.app", "short": "1.2"},
  {"path": "Cafe\u0301 Pro.app", "short": "2.0"},
  {"path": "Studio/Deep/Deeper/Hidden.app", "short": "4.0"}
])json";

// The bundle's folder name is written decomposed (e, then a combining acute accent); the
// catalogue writes it composed.
const QString CAFE_DECOMPOSED = QString::fromUtf8("Cafe\xcc\x81 Pro");
// Eight code units against nine in the decomposed spelling, where the accent is a unit of its own,
// so the two strings are unequal to QString.
const QString CAFE_COMPOSED = QString::fromUtf8("Caf\xc3\xa9 Pro");

// Takes a copy, so the caller's list keeps its order. Results are compared sorted because the
// tests expect no particular order from find() or from the batch read.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

// Twelve of the fifteen entries in BUNDLES: the two inside Orrin Mixer.app/Contents are skipped as
// nested, and Hidden lies too deep for find. Broken, Gone and No Keys are here because a scan goes
// by the folder name, not by a readable Info.plist.
QStringList topLevelNames()
{
    return sorted({"Orrin Mixer", "Orrin Mixer Pro", "Tallow Notes", "Empty Short",
                   "Leading Space", "Binary Notes", "Binary Long", "No Keys", "Broken", "Gone",
                   QString::fromUtf8("\xc3\x89mile K\xc3\xb6""d\xc3\xa9"), CAFE_COMPOSED});
}

// Anchored at both ends so that the whole line must match; the class admits an exponent, as in
// 1.5e-05s.
const QRegularExpression DURATION_LINE(
    QStringLiteral("^\\[INFO\\] SysProfiler - data updated \\(execution duration: [0-9.e+-]+s\\)$"));
} // namespace

// The scanner with the platform's tools (their stand-ins) and real bundles.
class tst_SysProfiler : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void constructorNamesEngine_data();
    void constructorNamesEngine();
    void dataStates();
    void engines_data();
    void engines();
    void findByPrefix_data();
    void findByPrefix();
    void getVersion_data();
    void getVersion();
    void readVersionsAnswersAsGetVersion();
    void systemProfilerVersionUnshortened();
    void plistValue_data();
    void plistValue();

private:
    TestHome m_home;
    LogReader m_log{m_home};
    ScanFixture m_fixture;
};

void tst_SysProfiler::initTestCase()
{
    Debug::init();
    QString error;
    QVERIFY2(m_fixture.build(BUNDLES, &error), qPrintable(error));
}

void tst_SysProfiler::init()
{
    m_log.mark();
}

void tst_SysProfiler::constructorNamesEngine_data()
{
    QTest::addColumn<bool>("useDefault");
    QTest::addColumn<int>("engine");
    QTest::addColumn<QString>("name");

    // The 0 is not used: useDefault picks the constructor without arguments, and the row checks
    // that it chooses find.
    QTest::newRow("default") << true << 0 << "find";
    QTest::newRow("mdfind") << false << int(SysProfiler::MDFIND) << "mdfind";
    QTest::newRow("system_profiler") << false << int(SysProfiler::SYSTEM_PROFILER)
                                     << "system_profiler";
    QTest::newRow("registry") << false << int(SysProfiler::REGISTRY) << "registry";
}

void tst_SysProfiler::constructorNamesEngine()
{
    QFETCH(bool, useDefault);
    QFETCH(int, engine);
    QFETCH(QString, name);

    {
        // The scanner dies with this inner block, before the log is read, so the two expected
        // lines cover the destructor as well: it must write nothing.
        std::unique_ptr<SysProfiler> scanner =
            useDefault ? std::make_unique<SysProfiler>()
                       : std::make_unique<SysProfiler>(SysProfiler::SearchEngine(engine));
        QVERIFY(!scanner->hasData());
    }
    QCOMPARE(m_log.lines(), (QStringList{"[INFO] SysProfiler - Initialized",
                                         "[INFO] SysProfiler - System search engine: " + name}));
}

void tst_SysProfiler::dataStates()
{
    SysProfiler scanner;
    QVERIFY(!scanner.hasData());
    QCOMPARE(scanner.size(), 0);

    scanner.update();
    QVERIFY(scanner.hasData());
    QCOMPARE(scanner.size(), topLevelNames().size());

    scanner.clear();
    QVERIFY(!scanner.hasData());
    QCOMPARE(scanner.size(), 0);
    QCOMPARE(scanner.find(QStringLiteral("Orrin")), QStringList());
    QCOMPARE(scanner.getLocation(QStringLiteral("Orrin Mixer")), QString());

    // A scan that finds nothing still counts as data.
    ScanFixture empty;
    QString error;
    QVERIFY2(empty.build("[]", &error), qPrintable(error));
    scanner.update();
    QVERIFY(scanner.hasData());
    QCOMPARE(scanner.size(), 0);
}

void tst_SysProfiler::engines_data()
{
    QTest::addColumn<int>("engine");
    QTest::addColumn<QStringList>("names");
    // Left empty where the engine writes no summary; engines() then expects no line per
    // application either.
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("kind");

    const QString hidden = QStringLiteral("Hidden");
    // Studio/Deep/Deeper/Hidden.app is on the fourth level, so it is missing here and turns up in
    // the mdfind and system_profiler rows.
    QTest::newRow("find stops three levels down")
        << int(SysProfiler::FIND) << topLevelNames()
        << QString::fromUtf8("[INFO] SysProfiler [find] \u2014 12 apps found") << QString();
    QTest::newRow("mdfind goes all the way down")
        << int(SysProfiler::MDFIND) << sorted(topLevelNames() << hidden)
        << QString::fromUtf8("[INFO] SysProfiler [mdfind] \u2014 13 apps found") << QString();
    QTest::newRow("system_profiler") << int(SysProfiler::SYSTEM_PROFILER)
                                     << sorted(topLevelNames() << hidden) << QString()
                                     << QStringLiteral("Universal");
    QTest::newRow("registry runs nothing")
        << int(SysProfiler::REGISTRY) << QStringList()
        << QString::fromUtf8("[INFO] SysProfiler [registry] \u2014 0 apps found") << QString();
}

void tst_SysProfiler::engines()
{
    QFETCH(int, engine);
    QFETCH(QStringList, names);
    QFETCH(QString, summary);
    QFETCH(QString, kind);

    SysProfiler scanner;
    scanner.changeEngine(SysProfiler::SearchEngine(engine));
    // Marked only now: the constructor's own lines would otherwise stand before "data Updating..."
    // and upset the counts below.
    m_log.mark();
    scanner.update();

    QVERIFY(scanner.hasData());
    QCOMPARE(scanner.size(), names.size());
    for (const QString &name : names)
        QVERIFY2(!scanner.getInfo(name).isEmpty(), qPrintable(name));

    // The stand-ins answer only their own command line, so a name found proves it.
    const QStringList lines = m_log.lines();
    QVERIFY(lines.size() >= 2);
    QCOMPARE(lines.first(), QStringLiteral("[INFO] SysProfiler - data Updating..."));
    QVERIFY2(DURATION_LINE.match(lines.last()).hasMatch(), qPrintable(lines.last()));
    if (summary.isEmpty()) {
        QCOMPARE(lines.size(), 2);
    } else {
        QCOMPARE(lines.at(1), summary);
        // One line for the start, one for the summary and one for the duration, plus one per
        // application: 15 for find, 16 for mdfind, 3 for registry.
        QCOMPARE(lines.size(), 3 + names.size());
        for (const QString &name : names) {
            const QString line = "[INFO]   + " + name + " (" + scanner.getLocation(name) + ")";
            QVERIFY2(lines.contains(line), qPrintable(line));
        }
    }
    if (names.isEmpty())
        return;

    const QString tallow = QStringLiteral("Tallow Notes");
    QCOMPARE(scanner.getLocation(tallow), m_fixture.bundle(QStringLiteral("Utilities/Tallow Notes.app")));
    QCOMPARE(scanner.getKind(tallow), kind);
    const InfoRecord record = scanner.getInfo(tallow);
    // The output of system_profiler carries these fields itself, and its version is stored uncut.
    // The path searches store nothing but Location, and the getters asked here for a field that is
    // not there answer with an empty string.
    if (engine == SysProfiler::SYSTEM_PROFILER) {
        QCOMPARE(record.value(QStringLiteral("Version")), QStringLiteral("3.0 beta"));
        QCOMPARE(scanner.getObtainedFrom(tallow), QStringLiteral("Identified Developer"));
        QVERIFY(scanner.getSignedBy(tallow).startsWith(QStringLiteral("Developer ID Application: ")));
        QVERIFY(!scanner.getLastModified(tallow).isEmpty());
        QCOMPARE(scanner.getInfoString(tallow), QString());
    } else {
        QCOMPARE(record.keys(), QStringList{"Location"});
        QCOMPARE(scanner.getObtainedFrom(tallow), QString());
        QCOMPARE(scanner.getSignedBy(tallow), QString());
    }
}

void tst_SysProfiler::findByPrefix_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("found");
    QTest::addColumn<bool>("installed");

    // isInstall() follows find(): one match by prefix is enough, so "Orrin" counts as installed
    // though no bundle has exactly that name.
    QTest::newRow("prefix of two") << "Orrin" << QStringList{"Orrin Mixer", "Orrin Mixer Pro"} << true;
    QTest::newRow("exact name and a longer one")
        << "Orrin Mixer" << QStringList{"Orrin Mixer", "Orrin Mixer Pro"} << true;
    QTest::newRow("longer name only") << "Orrin Mixer Pro" << QStringList{"Orrin Mixer Pro"} << true;
    QTest::newRow("exact case") << "orrin" << QStringList() << false;
    QTest::newRow("prefix, not inner text") << "Mixer" << QStringList() << false;
    QTest::newRow("nested helper is not installed") << "Orrin Agent" << QStringList() << false;
    QTest::newRow("empty name matches nothing") << "" << QStringList() << false;
    QTest::newRow("composed name, bundle written decomposed")
        << QString::fromUtf8("Caf\xc3\xa9") << QStringList{CAFE_COMPOSED} << true;
    QTest::newRow("decomposed name") << CAFE_DECOMPOSED << QStringList{CAFE_COMPOSED} << true;
    QTest::newRow("non-ASCII") << QString::fromUtf8("\xc3\x89mile")
                               << QStringList{QString::fromUtf8("\xc3\x89mile K\xc3\xb6""d\xc3\xa9")}
                               << true;
}

void tst_SysProfiler::findByPrefix()
{
    QFETCH(QString, name);
    QFETCH(QStringList, found);
    QFETCH(bool, installed);

    SysProfiler scanner;
    scanner.update();
    QCOMPARE(sorted(scanner.find(name)), found);
    QCOMPARE(scanner.isInstall(name), installed);
}

void tst_SysProfiler::getVersion_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("bundle");
    QTest::addColumn<QString>("version");
    // Number of "trying plutil" lines: one for each key looked up in a list that the XML reader
    // could not parse.
    QTest::addColumn<int>("plutilRuns");
    QTest::addColumn<bool>("warning");

    QTest::newRow("short version up to its first space")
        << "Orrin Mixer" << "Orrin Mixer.app" << "2.4.1" << 0 << false;
    QTest::newRow("long version when short is absent")
        << "Tallow Notes" << "Utilities/Tallow Notes.app" << "3.0" << 0 << false;
    QTest::newRow("long version when short is empty")
        << "Empty Short" << "Empty Short.app" << "5.1" << 0 << false;
    // The cut at the first space leaves nothing of " 1.0". The short version is present though, so
    // the long one, 2.0, is not tried.
    QTest::newRow("short beginning with a space gives nothing")
        << "Leading Space" << "Leading Space.app" << "" << 0 << true;
    QTest::newRow("binary list through plutil")
        << "Binary Notes" << "Binary Notes.app" << "7.2" << 1 << false;
    // Two runs: plutil is asked for the short version, has none to give, and is asked again for
    // the long one, "8.0 rc", which is cut to 8.0.
    QTest::newRow("binary list, long version through plutil")
        << "Binary Long" << "Binary Long.app" << "8.0" << 2 << false;
    QTest::newRow("XML list without either key") << "No Keys" << "No Keys.app" << "" << 0 << true;
    QTest::newRow("malformed list") << "Broken" << "Broken.app" << "" << 2 << true;
    // plutil is kept for files that exist but do not parse; with no file there is only the
    // warning.
    QTest::newRow("missing list") << "Gone" << "Gone.app" << "" << 0 << true;
    QTest::newRow("not installed") << "Nobody" << "" << "" << 0 << true;
    QTest::newRow("non-ASCII name") << QString::fromUtf8("\xc3\x89mile K\xc3\xb6""d\xc3\xa9")
                                    << QString::fromUtf8("Studio/\xc3\x89mile K\xc3\xb6""d\xc3\xa9.app")
                                    << "1.2" << 0 << false;
    QTest::newRow("name written decomposed on disk")
        << CAFE_COMPOSED << CAFE_DECOMPOSED + QStringLiteral(".app") << "2.0" << 0 << false;
}

void tst_SysProfiler::getVersion()
{
    QFETCH(QString, name);
    QFETCH(QString, bundle);
    QFETCH(QString, version);
    QFETCH(int, plutilRuns);
    QFETCH(bool, warning);

    // A name that is not installed has an empty location, so the path in its warning starts at
    // /Contents.
    const QString plist = bundle.isEmpty() ? QStringLiteral("/Contents/Info.plist") : m_fixture.plist(bundle);
    QStringList expected;
    for (int i = 0; i < plutilRuns; ++i)
        expected << "[INFO] XML parsing failed for " + plist + ", trying plutil...";
    if (warning)
        expected << QString::fromUtf8("[WARNING] SysProfiler - Cannot read version for '") + name
                        + QString::fromUtf8("' \u2014 plist: ") + plist;

    SysProfiler scanner;
    // Two rounds because update() must drop the cached answers: the second scan has to read the
    // lists again and log the same lines.
    for (int scan = 0; scan < 2; ++scan) {
        scanner.update();
        m_log.mark();
        QCOMPARE(scanner.getVersion(name), version);
        QCOMPARE(m_log.take(), expected);
        // Asked again in the same scan: the cached answer, read and logged nothing more.
        QCOMPARE(scanner.getVersion(name), version);
        QCOMPARE(m_log.take(), QStringList());
    }
}

void tst_SysProfiler::readVersionsAnswersAsGetVersion()
{
    // Enough bundles of every kind for the lists to be read on several threads.
    QByteArray bundles = "[";
    QStringList names;
    // Ten kinds over 200 bundles make twenty of each. Three kinds give no version: the missing
    // list, the malformed one and the version that begins with a space. With Nobody that makes 61
    // warnings.
    const char *const KINDS[] = {R"k("short": "1.%1 (7)")k", R"k("short": "1.%1")k", R"k("short": "5.%1")k",
                                 R"k("short": "6.%1")k", R"k("long": "2.%1 beta")k",
                                 R"k("short": "3.%1", "plist": "binary")k", R"k("plist": "missing")k",
                                 R"k("plist": "malformed")k", R"k("short": " 4.%1")k", R"k("short": "7.%1")k"};
    for (int i = 0; i < 200; ++i) {
        const QString name = QStringLiteral("Many %1").arg(i, 3, 10, QLatin1Char('0'));
        names << name;
        // The number goes into the kind first; the two-argument arg() then fills in name and kind
        // in a single pass. For i = 15 this gives "Many 015" with a binary list and version 3.15.
        bundles += (i ? ",\n" : "") + QStringLiteral(R"k({"path": "%1.app", %2})k").arg(name, QString::fromLatin1(KINDS[i % 10]).arg(i)).toUtf8();
    }
    bundles += "]";
    ScanFixture fixture;
    QString error;
    QVERIFY2(fixture.build(bundles, &error), qPrintable(error));
    // Fifty names are given twice to show that a repeated name is warned about only once.
    names << QStringLiteral("Nobody") << names.mid(0, 50);

    // This scanner is asked name by name with getVersion(), the other in one batch. Both scan the
    // same bundles, so their answers can be compared one to one.
    SysProfiler one;
    one.update();
    SysProfiler many;
    many.update();
    m_log.mark();
    many.readVersions(names);
    // One warning per name without a version, as getVersion writes it, whatever the order.
    const QString warning = QStringLiteral("[WARNING] SysProfiler - Cannot read version for '");
    const QStringList warnings = m_log.matching(warning);
    m_log.mark();
    for (const QString &name : names)
        one.getVersion(name);
    QCOMPARE(sorted(warnings), sorted(m_log.matching(warning)));

    m_log.mark();
    for (const QString &name : names) {
        const SysProfiler::VersionRead expected = one.readVersion(name);
        const SysProfiler::VersionRead read = many.readVersion(name);
        QCOMPARE(read.version, expected.version);
        QCOMPARE(read.text, expected.text);
        QCOMPARE(read.source, expected.source);
        QCOMPARE(read.throughPlutil, expected.throughPlutil);
    }
    // Everything came from the cache.
    QCOMPARE(m_log.lines(), QStringList());
}

void tst_SysProfiler::systemProfilerVersionUnshortened()
{
    // Built apart from m_fixture because this test deletes a list that other tests read.
    ScanFixture fixture;
    QString error;
    QVERIFY2(fixture.build(BUNDLES, &error), qPrintable(error));

    SysProfiler scanner(SysProfiler::SYSTEM_PROFILER);
    scanner.update();
    // The version comes from the scan: a list changed afterwards is not read.
    QVERIFY(QFile::remove(fixture.plist(QStringLiteral("Orrin Mixer.app"))));

    m_log.mark();
    // Not cut at the space: the find engine gives 2.4.1 for the same bundle.
    QCOMPARE(scanner.getVersion(QStringLiteral("Orrin Mixer")), QStringLiteral("2.4.1 (118)"));
    QCOMPARE(scanner.getVersion(QStringLiteral("Binary Notes")), QStringLiteral("7.2 (9)"));
    QCOMPARE(scanner.getVersion(QStringLiteral("Tallow Notes")), QStringLiteral("3.0 beta"));
    // Without a version from the scan the answer is empty, and unlike with the find engine no
    // warning is logged.
    QCOMPARE(scanner.getVersion(QStringLiteral("Gone")), QString());
    QCOMPARE(scanner.getVersion(QStringLiteral("Nobody")), QString());
    QCOMPARE(m_log.lines(), QStringList());
}

void tst_SysProfiler::plistValue_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("plutil");

    const QByteArray head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
    const QByteArray tail = "</dict>\n</plist>\n";
    // The reader ignores nesting: K inside the inner dictionary counts like the outer one, and the
    // later value replaces 1.0.
    QTest::newRow("value after the last occurrence wins")
        << head + "<key>K</key><string>1.0</string>\n<key>Nested</key><dict><key>K</key>"
                  "<string>2.0</string></dict>\n" + tail
        << "2.0" << false;
    // K stays marked until a value is read, even with another key in between, so Other's 9 is
    // returned.
    QTest::newRow("another key between keeps the mark")
        << head + "<key>K</key><key>Other</key><string>9</string>\n" + tail << "9" << false;
    // Nothing is trimmed here; cutting at the first space is left to getVersion().
    QTest::newRow("value taken whole") << head + "<key>K</key><string>  1.0\n</string>\n" + tail
                                       << "  1.0\n" << false;
    QTest::newRow("not a string value") << head + "<key>K</key><integer>42</integer>\n" + tail
                                        << "42" << false;
    // The input ends inside an open element, but K's value has been read by then, so the error is
    // not reason enough to ask plutil.
    QTest::newRow("XML error after the value keeps it")
        << head + "<key>K</key><string>1.0</string>\n<key>X</key><string>" << "1.0" << false;
    QTest::newRow("well-formed without the key") << head + "<key>Other</key><string>1</string>\n" + tail
                                                 << "" << false;
    // Reading plain text from an element that has child elements is an error in the XML reader,
    // and no value has been found before it.
    QTest::newRow("a dictionary value is an error: plutil asked")
        << head + "<key>K</key><dict><key>a</key><string>b</string></dict>\n" + tail << "" << true;
    QTest::newRow("not XML at all: plutil asked") << QByteArray("bplist00\xd1\x01\x02", 11) << "" << true;
}

void tst_SysProfiler::plistValue()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, value);
    QFETCH(bool, plutil);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Info.plist"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.write(content) == content.size());
    // Closing flushes the buffered bytes; before that the scanner could find the file empty.
    file.close();

    SysProfiler scanner;
    m_log.mark();
    QCOMPARE(scanner.findPlistValue(path, QStringLiteral("K")), value);
    QCOMPARE(m_log.lines(), plutil ? QStringList{"[INFO] XML parsing failed for " + path + ", trying plutil..."}
                                   : QStringList());
}

QTEST_GUILESS_MAIN(tst_SysProfiler)
#include "tst_sysprofiler.moc"
