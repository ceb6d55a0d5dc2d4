/*
 * Literal tool output goes into SysProfiler's two parsers, and the InfoTable they fill is compared
 * with the expected one, mostly as the sorted lines of tableText so that the table's own order
 * does not matter. No tool is run and no bundle is needed. Each _data function supplies rows to
 * the test of the same name, which Qt Test runs once per row. The log is marked before each run
 * and read back by the tests that check what a parser wrote.
 */
#include "InfoTable.h"
#include "ScanFixture.h"
#include "SysProfiler.h"
#include "TableText.h"
#include "TestHome.h"

#include "Debug.h"

#include <QtTest>

// The two output parsers, fed the tools' output directly.
class tst_ScanParsers : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void systemProfilerWorkedExample();
    void systemProfilerBlocks_data();
    void systemProfilerBlocks();

    void findWorkedExample();
    void findLines_data();
    void findLines();

private:
    // Must stay above m_log, whose initializer takes it: members are constructed in the order they
    // are declared.
    TestHome m_home;
    LogReader m_log{m_home};
};

void tst_ScanParsers::initTestCase()
{
    // Comes before the check below, which expects the log file to be there already.
    Debug::init();
    QVERIFY2(QFile::exists(m_home.logPath()), qPrintable(m_home.logPath()));
}

// Qt Test calls this before each test function and again before each data row, so a row sees only
// the log lines it caused itself.
void tst_ScanParsers::init()
{
    m_log.mark();
}

void tst_ScanParsers::systemProfilerWorkedExample()
{
    // Two values test the split: "Signed by" holds a second colon-space and "Last Modified" a bare
    // colon in 10:15, and both must come through whole. The last block ends with the output,
    // without a closing blank line.
    const QByteArray output = "Applications:\n"
                              "\n"
                              "    Orrin Mixer:\n"
                              "\n"
                              "      Version: 2.4.1\n"
                              "      Obtained from: Identified Developer\n"
                              "      Last Modified: 03/02/2025, 10:15\n"
                              "      Signed by: Developer ID Application: Example Co, Developer ID "
                              "Certification Authority\n"
                              "      Location: /Applications/Orrin Mixer.app\n"
                              "\n"
                              "    Tallow Notes:\n"
                              "\n"
                              "      Kind: Intel\n"
                              "      Location: /Applications/Tallow Notes.app\n";
    InfoTable table;
    SysProfiler::parseSystemProfilerOutput(output, table);

    QCOMPARE(table.size(), 2);
    const InfoRecord orrin = table.value(QStringLiteral("Orrin Mixer"));
    QCOMPARE(orrin.size(), 5);
    QCOMPARE(orrin.value(QStringLiteral("Version")), QStringLiteral("2.4.1"));
    QCOMPARE(orrin.value(QStringLiteral("Obtained from")), QStringLiteral("Identified Developer"));
    QCOMPARE(orrin.value(QStringLiteral("Last Modified")), QStringLiteral("03/02/2025, 10:15"));
    QCOMPARE(orrin.value(QStringLiteral("Signed by")),
             QStringLiteral("Developer ID Application: Example Co, Developer ID Certification "
                            "Authority"));
    QCOMPARE(orrin.value(QStringLiteral("Location")), QStringLiteral("/Applications/Orrin Mixer.app"));
    QCOMPARE(tableText({{QStringLiteral("Tallow Notes"), table.value(QStringLiteral("Tallow Notes"))}}),
             QStringList{"Tallow Notes: Kind=Intel, Location=/Applications/Tallow Notes.app"});
    // This parser writes nothing to the log.
    QCOMPARE(m_log.lines(), QStringList());
}

void tst_ScanParsers::systemProfilerBlocks_data()
{
    QTest::addColumn<QByteArray>("output");
    // Written as tableText prints it: one string per application, names and fields sorted, so a
    // row with several must list them in that order.
    QTest::addColumn<QStringList>("expected");

    // The opening line is dropped whatever it holds. Here that is Orrin Mixer's name line, so its
    // Version: 1.0 belongs to no block and only the second application is stored.
    QTest::newRow("first line discarded even as a name line")
        << QByteArray("    Orrin Mixer:\n\n      Version: 1.0\n\n"
                      "    Tallow Notes:\n\n      Version: 2.0\n\n")
        << QStringList{"Tallow Notes: Version=2.0"};
    // A name line is normally followed by a blank one, which the parser skips without looking.
    // Here the skipped line is Version: 1.0, so only Kind is left.
    QTest::newRow("line after a name line discarded unexamined")
        << QByteArray("Applications:\n\n    Orrin Mixer:\n      Version: 1.0\n      Kind: Intel\n\n")
        << QStringList{"Orrin Mixer: Kind=Intel"};
    QTest::newRow("value holding colon-space and key with inner spaces")
        << QByteArray("Applications:\n\n    A:\n\n      Get Info String: A 1.0: the best\n\n")
        << QStringList{"A: Get Info String=A 1.0: the best"};
    QTest::newRow("key with a bare colon ignored")
        << QByteArray("Applications:\n\n    A:\n\n      Version: 1.0\n      Get Info String:\n\n")
        << QStringList{"A: Version=1.0"};
    QTest::newRow("only its own block's fields; no Version field when none printed")
        << QByteArray("Applications:\n\n    A:\n\n      Version: 1.0\n      Kind: Intel\n\n"
                      "    B:\n\n      Location: /Applications/B.app\n\n")
        << QStringList{"A: Kind=Intel, Version=1.0", "B: Location=/Applications/B.app"};
    // The blank after A is the skipped line, so B's name line falls inside A's block. It has no
    // colon-space and adds no field, and Version: 1.0 then goes to A.
    QTest::newRow("name line after a name line read inside the first block")
        << QByteArray("Applications:\n\n    A:\n\n    B:\n      Version: 1.0\n\n")
        << QStringList{"A: Version=1.0"};
    // The blank after B's line closes A's block while it is still empty, and Version: 1.0 then
    // stands outside a block, so the table stays empty.
    QTest::newRow("name line after a name line and a blank: neither stored")
        << QByteArray("Applications:\n\n    A:\n\n    B:\n\n      Version: 1.0\n\n")
        << QStringList();
    QTest::newRow("block without a field stores nothing")
        << QByteArray("Applications:\n\n    A:\n\n      no separator here\n\n") << QStringList();
    // Two levels of replacement: the second A block drops the whole first record, Kind included,
    // and within it 3.0 overwrites 2.0.
    QTest::newRow("key again replaces its value; name again replaces the record")
        << QByteArray("Applications:\n\n    A:\n\n      Version: 1.0\n      Kind: Intel\n\n"
                      "    A:\n\n      Version: 2.0\n      Version: 3.0\n\n")
        << QStringList{"A: Version=3.0"};
    QTest::newRow("block cut off by the end of the output")
        << QByteArray("Applications:\n\n    A:\n\n      Version: 1.0") << QStringList{"A: Version=1.0"};
    QTest::newRow("carriage returns and line feeds")
        << QByteArray("Applications:\r\n\r\n    A:\r\n\r\n      Version: 1.0\r\n\r\n")
        << QStringList{"A: Version=1.0"};
    // The literal is split before the d because a hex escape takes every hex digit that follows;
    // unsplit, the d would become part of the escape.
    QTest::newRow("non-ASCII names and values")
        << QByteArray("Applications:\n\n    \xc3\x89mile K\xc3\xb6""d\xc3\xa9:\n\n      Version: 1.0 \xce\xb2\n\n")
        << QStringList{QString::fromUtf8("\xc3\x89mile K\xc3\xb6""d\xc3\xa9: Version=1.0 \xce\xb2")};
    // On input the accent is a separate character (cc 81) after a plain e; the stored name has the
    // single character c3 a9. QString compares code units, so the two spellings would otherwise be
    // different names.
    QTest::newRow("name written decomposed, kept composed")
        << QByteArray("Applications:\n\n    Cafe\xcc\x81 Pro:\n\n      Version: 2.0\n\n")
        << QStringList{QString::fromUtf8("Caf\xc3\xa9 Pro: Version=2.0")};
    QTest::newRow("empty output") << QByteArray() << QStringList();
    QTest::newRow("title only") << QByteArray("Applications:\n") << QStringList();
}

void tst_ScanParsers::systemProfilerBlocks()
{
    QFETCH(QByteArray, output);
    QFETCH(QStringList, expected);

    InfoTable table;
    SysProfiler::parseSystemProfilerOutput(output, table);
    QCOMPARE(tableText(table), expected);
}

void tst_ScanParsers::findWorkedExample()
{
    // Five paths give three applications: the agent inside Orrin Mixer.app is skipped, and the
    // second Tallow Notes replaces the first. Each ".app" is taken out of a name, not just the
    // last, so Sound.apparatus.app becomes Soundaratus.
    const QByteArray output = "/Applications/Orrin Mixer.app\n"
                              "/Applications/Orrin Mixer.app/Contents/Library/Orrin Agent.app\n"
                              "/Applications/Studio/Tallow Notes.app\n"
                              "/Applications/Utilities/Tallow Notes.app\n"
                              "/Applications/Sound.apparatus.app\n";
    InfoTable table;
    SysProfiler::parseFindOutput(output, SysProfiler::FIND, table);

    QCOMPARE(tableText(table),
             (QStringList{"Orrin Mixer: Location=/Applications/Orrin Mixer.app",
                          "Soundaratus: Location=/Applications/Sound.apparatus.app",
                          "Tallow Notes: Location=/Applications/Utilities/Tallow Notes.app"}));

    QStringList lines = m_log.lines();
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines.takeFirst(), QString::fromUtf8("[INFO] SysProfiler [find] \u2014 3 apps found"));
    // The test relies on no order among the application lines, so they are sorted; only the
    // summary has a set place.
    lines.sort();
    QCOMPARE(lines, (QStringList{"[INFO]   + Orrin Mixer (/Applications/Orrin Mixer.app)",
                                 "[INFO]   + Soundaratus (/Applications/Sound.apparatus.app)",
                                 "[INFO]   + Tallow Notes (/Applications/Utilities/Tallow Notes.app)"}));
}

void tst_ScanParsers::findLines_data()
{
    QTest::addColumn<int>("engine");
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QStringList>("expected");

    // The column is declared int and a row accepts only the declared type, so the enumerator is
    // converted here.
    const int find = SysProfiler::FIND;
    QTest::newRow("nested bundle skipped, bundle itself kept")
        << find
        << QByteArray("/Applications/Orrin Mixer.app/Contents/MacOS/Tool.app\n"
                      "/Applications/Orrin Mixer.app\n")
        << QStringList{"Orrin Mixer: Location=/Applications/Orrin Mixer.app"};
    // Removing ".app" leaves these names empty, even .app.app, and an empty name is not stored.
    QTest::newRow("nothing left of the name")
        << find << QByteArray(".app\n/Applications/.app\n/Applications/Studio/.app.app\n\n")
        << QStringList();
    QTest::newRow("later line wins when it begins with /Applications/")
        << find << QByteArray("/Volumes/Backup/Tallow Notes.app\n/Applications/Tallow Notes.app\n")
        << QStringList{"Tallow Notes: Location=/Applications/Tallow Notes.app"};
    QTest::newRow("earlier line stays when the later does not")
        << find << QByteArray("/Applications/Tallow Notes.app\n/Volumes/Backup/Tallow Notes.app\n")
        << QStringList{"Tallow Notes: Location=/Applications/Tallow Notes.app"};
    // A second path replaces the first only if it begins with /Applications/ itself; with neither
    // there, the first one read stays.
    QTest::newRow("earlier stays when neither begins with /Applications/")
        << find << QByteArray("/Users/x/Tallow Notes.app\n/Volumes/Backup/Tallow Notes.app\n")
        << QStringList{"Tallow Notes: Location=/Users/x/Tallow Notes.app"};
    QTest::newRow("trailing spaces kept in name and location")
        << find << QByteArray("/Applications/Orrin Mixer.app  \n")
        << QStringList{"Orrin Mixer  : Location=/Applications/Orrin Mixer.app  "};
    QTest::newRow("exact case: .App kept, .APP/Contents/ not a nested bundle")
        << find << QByteArray("/Applications/Loud.App\n/Applications/Big.APP/Contents/Inner.app\n")
        << QStringList{"Inner: Location=/Applications/Big.APP/Contents/Inner.app",
                       "Loud.App: Location=/Applications/Loud.App"};
    // Unlike trailing spaces, which stay in name and location, the carriage return is stripped.
    QTest::newRow("carriage return and line feed")
        << find << QByteArray("/Applications/A.app\r\n/Applications/B.app\r\n")
        << QStringList{"A: Location=/Applications/A.app", "B: Location=/Applications/B.app"};
    QTest::newRow("non-ASCII name")
        << find << QByteArray("/Applications/\xc3\x89mile K\xc3\xb6""d\xc3\xa9.app\n")
        << QStringList{QString::fromUtf8("\xc3\x89mile K\xc3\xb6""d\xc3\xa9: Location=/Applications/"
                                         "\xc3\x89mile K\xc3\xb6""d\xc3\xa9.app")};
    // Only the name is composed. The path keeps its bytes, since a file system that compares names
    // exactly would not find the other spelling.
    QTest::newRow("name written decomposed: kept composed, its path as printed")
        << find << QByteArray("/Applications/Cafe\xcc\x81 Pro.app\n")
        << QStringList{QString::fromUtf8("Caf\xc3\xa9 Pro: Location=/Applications/Cafe\xcc\x81 Pro.app")};
    // What find prints on a Mac (down to three levels, in the order it walks the folders): every
    // line begins with /Applications/, so of two bundles of one name the one listed last wins.
    QTest::newRow("as a Mac prints it, two bundles of one name")
        << find
        << QByteArray("/Applications/Tallow Notes.app\n"
                      "/Applications/Orrin Mixer.app\n"
                      "/Applications/Orrin Mixer.app/Contents/Helpers.app\n"
                      "/Applications/Utilities/Brisk Mail.app\n"
                      "/Applications/Utilities/Tallow Notes.app\n"
                      "/Applications/Studio/Orrin Mixer.app\n")
        << QStringList{"Brisk Mail: Location=/Applications/Utilities/Brisk Mail.app",
                       "Orrin Mixer: Location=/Applications/Studio/Orrin Mixer.app",
                       "Tallow Notes: Location=/Applications/Utilities/Tallow Notes.app"};
    QTest::newRow("last line without a line feed")
        << find << QByteArray("/Applications/A.app")
        << QStringList{"A: Location=/Applications/A.app"};
    QTest::newRow("empty output") << find << QByteArray() << QStringList();
    QTest::newRow("mdfind names its engine")
        << int(SysProfiler::MDFIND) << QByteArray("/Applications/A.app\n")
        << QStringList{"A: Location=/Applications/A.app"};
}

void tst_ScanParsers::findLines()
{
    QFETCH(int, engine);
    QFETCH(QByteArray, output);
    QFETCH(QStringList, expected);

    InfoTable table;
    SysProfiler::parseFindOutput(output, SysProfiler::SearchEngine(engine), table);
    QCOMPARE(tableText(table), expected);

    // The summary line, then one line per application and nothing else.
    QStringList lines = m_log.lines();
    // Guards takeFirst() below, which must not be called on an empty list.
    QVERIFY(!lines.isEmpty());
    // The count is of applications stored, not of lines read: the six paths of the Mac row are
    // logged as 3.
    QCOMPARE(lines.takeFirst(), QStringLiteral("[INFO] SysProfiler [") + SysProfiler::SEARCH_ENGINE_NAME.at(engine)
                                    + QString::fromUtf8("] \u2014 ") + QString::number(expected.size())
                                    + QStringLiteral(" apps found"));
    // Built from the table rather than from expected, so the log must agree with what was really
    // stored.
    QStringList listed;
    for (auto it = table.cbegin(); it != table.cend(); ++it)
        listed.append(QStringLiteral("[INFO]   + ") + it.key() + QStringLiteral(" (")
                      + it->value(QStringLiteral("Location")) + QLatin1Char(')'));
    lines.sort();
    listed.sort();
    QCOMPARE(lines, listed);
}

QTEST_GUILESS_MAIN(tst_ScanParsers)
#include "tst_scanparsers.moc"
