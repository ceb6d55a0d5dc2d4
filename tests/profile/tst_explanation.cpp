/*
 * Checks the text that explains, for one catalogue name, which installed copy was chosen, by which
 * rule, and how its version compares with the catalogue's. One catalogue is written and served by
 * initTestCase for the whole run; each test has its own bundles scanned through the helper and
 * passes the resulting Profiler to Explanation::lines. The lines are compared word for word, so a
 * change of wording has to be made here as well. The last test makes sure that asking for an
 * explanation writes nothing to the log.
 */
#include "Debug.h"
#include "Explanation.h"
#include "Profiler.h"
#include "ScanFixture.h"
#include "TestHome.h"
#include "TestServer.h"

#include <QtTest>

#include <memory>

// The explanation of one catalogue entry's verdict, line by line, as a person reads it.
class tst_Explanation : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void lines_data();
    void lines();
    void firstTwoLinesStandAlone();
    void skipAddsALastLine();
    void explainingWritesNoLogLine();

private:
    // A profiler with the catalogue below read and the fixture's bundles scanned.
    std::unique_ptr<Profiler> scanned(ScanFixture &fixture, const QByteArray &bundles);

    TestHome m_home;
    QTemporaryDir m_root;
    // Has to stay below m_root, whose path its initialiser reads.
    TestServer m_server{m_root.path()};
};

namespace {

// The rows differ in what they leave out, so that the catalogue line is seen with each wording:
// Synth has everything, Quill lacks the checksum, Orrin Mixer and the last row lack both date and
// checksum. The row for Synth runs over two literals, which the compiler joins.
const QByteArray CATALOGUE = "Name,Version,Release date,Filename,Ignored,SHA256\n"
                             "Synth,2.1.0,2025-03-01,Synth-2.1.0.dmg,0,"
                             "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08\n"
                             "Quill,3.0,2024-11-20,Quill.pkg,0,\n"
                             "Orrin Mixer,2.5.0,,OrrinMixer.zip,0,\n"
                             // Written decomposed: an e and a combining acute accent.
                             "Cafe\xcc\x81,1.0,,Cafe.dmg,0,\n";

} // namespace

void tst_Explanation::initTestCase()
{
    Debug::init();
    // The folder has to exist before the file in it can be opened. The path below the root is the
    // same one that the Profiler is given in scanned.
    QVERIFY(QDir(m_root.path()).mkpath(QStringLiteral("config")));
    QFile file(m_root.filePath(QStringLiteral("config/01_MacOS.csv")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(CATALOGUE);
    file.close();
    QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
}

// Returns null when the bundles cannot be built, and the caller checks for that: QVERIFY leaves
// with a plain return and so does not fit a function that returns a value. The fixture belongs to
// the caller, so the bundles are still on disk after this returns.
std::unique_ptr<Profiler> tst_Explanation::scanned(ScanFixture &fixture, const QByteArray &bundles)
{
    QString error;
    if (!fixture.build(bundles, &error)) {
        qWarning("%s", qPrintable(error));
        return nullptr;
    }
    auto profiler = std::make_unique<Profiler>(m_server.url(), QStringLiteral("config/01_MacOS.csv"),
                                               QStringLiteral(","), QStringLiteral("data/"));
    profiler->webData_update();
    profiler->sysData_update();
    return profiler;
}

void tst_Explanation::lines_data()
{
    QTest::addColumn<QByteArray>("bundles");
    QTest::addColumn<QString>("name");
    // "@" stands for the fixture's Applications folder.
    QTest::addColumn<QStringList>("expected");

    // Shared by the rows about Synth, since this line depends on the catalogue alone and not on
    // what is installed.
    const QString catalogueSynth = QStringLiteral(
        "Catalogue: 'Synth' 2.1.0, file Synth-2.1.0.dmg, released 2025-03-01, with a SHA256");

    // The comparison stops at the first difference, 0 < 1 in the second place, so the third parts
    // are not listed.
    QTest::newRow("exact match") << QByteArray(R"json([{"path": "Synth.app", "short": "2.0.1"}])json")
        << "Synth"
        << QStringList{
               "'Synth': update available, 2.0.1 installed, 2.1.0 in the catalogue",
               "Installed as 'Synth' at @/Synth.app, version from the short-version key CFBundleShortVersionString",
               catalogueSynth,
               "Matching: 1 installed name begins with 'Synth':",
               "  'Synth' v2.0.1 \u2190 chosen",
               "Rule: exact name",
               "Installed version: 2.0.1, read from the short-version key CFBundleShortVersionString in "
               "@/Synth.app/Contents/Info.plist",
               "Comparison: 2.0.1 vs 2.1.0: 2 = 2, 0 < 1 \u2192 update available"};

    // The exact name does not win by itself: Synth and Synth 2 both count as releases, and 2.1.0
    // beats 1.36 because 2 > 1. The version is cut from "2.1.0 (77)" before it is compared. All
    // three parts are equal, so all three are listed.
    QTest::newRow("prefix match with two candidates")
        << QByteArray(R"json([{"path": "Synth.app", "short": "1.36"},
                              {"path": "Utilities/Synth 2.app", "short": "2.1.0 (77)"}])json")
        << "Synth"
        << QStringList{
               "'Synth': up to date, 2.1.0 installed, 2.1.0 in the catalogue",
               "Installed as 'Synth 2' at @/Utilities/Synth 2.app, version from the short-version key "
               "CFBundleShortVersionString",
               catalogueSynth,
               "Matching: 2 installed names begin with 'Synth':",
               "  'Synth' v1.36, a release of the name",
               "  'Synth 2' v2.1.0, a release of the name \u2190 chosen",
               "Rule: the highest version among the releases of 'Synth' (the name alone or followed by "
               "digits, dots and spaces): 'Synth 2'",
               "Installed version: 2.1.0, read from the short-version key CFBundleShortVersionString in "
               "@/Utilities/Synth 2.app/Contents/Info.plist (\"2.1.0 (77)\" cut at its first space)",
               "Comparison: 2.1.0 vs 2.1.0: 2 = 2, 1 = 1, 0 = 0 \u2192 up to date"};

    // Neither ' FX' nor ' Pro' consists of digits, dots and spaces, so there is no release to
    // choose by version. Synth FX is taken for coming first, not for its higher 4.2; the row with
    // the accented name has the lower version chosen in the same way.
    QTest::newRow("no candidate is a release")
        << QByteArray(R"json([{"path": "Synth FX.app", "short": "4.2"}, {"path": "Synth Pro.app", "short": "1.0"}])json")
        << "Synth"
        << QStringList{
               "'Synth': installed version is newer, 4.2 installed, 2.1.0 in the catalogue",
               "Installed as 'Synth FX' at @/Synth FX.app, version from the short-version key "
               "CFBundleShortVersionString",
               catalogueSynth,
               "Matching: 2 installed names begin with 'Synth':",
               "  'Synth FX' v4.2, not a release of the name (' FX' is not a version number) \u2190 chosen",
               "  'Synth Pro' v1.0, not a release of the name (' Pro' is not a version number)",
               "Rule: none is a release of 'Synth', so the first in the scanner's order: 'Synth FX'",
               "Installed version: 4.2, read from the short-version key CFBundleShortVersionString in "
               "@/Synth FX.app/Contents/Info.plist",
               "Comparison: 4.2 vs 2.1.0: 4 > 2 \u2192 installed version is newer"};

    // With the short key absent, the long one is used. Cutting "3.0 beta" at its space leaves 3.0,
    // which is why the verdict is up to date.
    QTest::newRow("long-version fallback") << QByteArray(R"json([{"path": "Quill.app", "long": "3.0 beta"}])json")
        << "Quill"
        << QStringList{
               "'Quill': up to date, 3.0 installed, 3.0 in the catalogue",
               "Installed as 'Quill' at @/Quill.app, version from the long-version fallback "
               "CFBundleLongVersionString (no short version)",
               "Catalogue: 'Quill' 3.0, file Quill.pkg, released 2024-11-20, without a SHA256",
               "Matching: 1 installed name begins with 'Quill':",
               "  'Quill' v3.0 \u2190 chosen",
               "Rule: exact name",
               "Installed version: 3.0, read from the long-version fallback CFBundleLongVersionString "
               "(no short version) in @/Quill.app/Contents/Info.plist (\"3.0 beta\" cut at its first space)",
               "Comparison: 3.0 vs 3.0: 3 = 3, 0 = 0 \u2192 up to date"};

    // A single candidate is taken even though ' Pro' is no version number, and its line carries no
    // remark about that. The difference in the second place, 4 < 5, settles the comparison, so it
    // does not matter that 2.4 has no third part.
    QTest::newRow("binary list") << QByteArray(R"json([{"path": "Orrin Mixer Pro.app", "short": "2.4", "plist": "binary"}])json")
        << "Orrin Mixer"
        << QStringList{
               "'Orrin Mixer': update available, 2.4 installed, 2.5.0 in the catalogue",
               "Installed as 'Orrin Mixer Pro' at @/Orrin Mixer Pro.app, version from the binary list through "
               "plutil (CFBundleShortVersionString)",
               "Catalogue: 'Orrin Mixer' 2.5.0, file OrrinMixer.zip, no release date, without a SHA256",
               "Matching: 1 installed name begins with 'Orrin Mixer':",
               "  'Orrin Mixer Pro' v2.4 \u2190 chosen",
               "Rule: the only installed name that begins with 'Orrin Mixer', taken as it is",
               "Installed version: 2.4, read from the binary list through plutil (CFBundleShortVersionString) in "
               "@/Orrin Mixer Pro.app/Contents/Info.plist",
               "Comparison: 2.4 vs 2.5.0: 2 = 2, 4 < 5 \u2192 update available"};

    // A copy without a readable version still counts as installed. Its empty version compares as
    // 0, which is below 3, so the verdict is an available update and not a missing application.
    QTest::newRow("unreadable version") << QByteArray(R"json([{"path": "Quill.app", "plist": "missing"}])json")
        << "Quill"
        << QStringList{
               "'Quill': update available, no readable version installed, 3.0 in the catalogue",
               "Installed as 'Quill' at @/Quill.app, its version unreadable",
               "Catalogue: 'Quill' 3.0, file Quill.pkg, released 2024-11-20, without a SHA256",
               "Matching: 1 installed name begins with 'Quill':",
               "  'Quill', no readable version \u2190 chosen",
               "Rule: exact name",
               "Installed version: none could be read from @/Quill.app/Contents/Info.plist (missing, "
               "unreadable, or without either key)",
               "Comparison: no readable version vs 3.0: 0 (empty) < 3 \u2192 update available"};

    // The catalogue writes the accented letter as two characters, the bundles below as one. Both
    // must match, and each line keeps the spelling of its source. The lengths differ too: the
    // catalogue name has five characters, the beginning of the installed name four. Cutting off
    // five would leave 'FX' without the space that the expected lines show.
    const QString cafe = QString::fromUtf8("Cafe\xcc\x81");
    // In these literals a space follows the escaped letter. It matters, because a hex escape takes
    // in every hex digit after it, and the F of FX is one.
    QTest::newRow("catalogue name written decomposed")
        << QByteArray("[{\"path\": \"Caf\xc3\xa9 FX.app\", \"short\": \"1.0\"}, "
                      "{\"path\": \"Caf\xc3\xa9 Pro.app\", \"short\": \"2.0\"}]")
        << cafe
        << QStringList{
               "'" + cafe + "': up to date, 1.0 installed, 1.0 in the catalogue",
               QString::fromUtf8("Installed as 'Caf\xc3\xa9 FX' at @/Caf\xc3\xa9 FX.app, version from the "
                                 "short-version key CFBundleShortVersionString"),
               "Catalogue: '" + cafe + "' 1.0, file Cafe.dmg, no release date, without a SHA256",
               "Matching: 2 installed names begin with '" + cafe + "':",
               QString::fromUtf8("  'Caf\xc3\xa9 FX' v1.0, not a release of the name (' FX' is not a version "
                                 "number) \u2190 chosen"),
               QString::fromUtf8("  'Caf\xc3\xa9 Pro' v2.0, not a release of the name (' Pro' is not a version "
                                 "number)"),
               QString::fromUtf8("Rule: none is a release of '") + cafe
                   + QString::fromUtf8("', so the first in the scanner's order: 'Caf\xc3\xa9 FX'"),
               QString::fromUtf8("Installed version: 1.0, read from the short-version key CFBundleShortVersionString "
                                 "in @/Caf\xc3\xa9 FX.app/Contents/Info.plist"),
               "Comparison: 1.0 vs 1.0: 1 = 1, 0 = 0 \u2192 up to date"};

    // Orrin does not begin with Synth. Without a match there are no lines for the rule and the
    // installed version, while the catalogue line stays and the comparison line says why there is
    // none.
    QTest::newRow("not installed") << QByteArray(R"json([{"path": "Orrin.app", "short": "1.0"}])json")
        << "Synth"
        << QStringList{"'Synth': not installed, 2.1.0 in the catalogue",
                       "No installed application's name begins with 'Synth'",
                       catalogueSynth,
                       "Matching: no installed name begins with 'Synth' (letter case counts)",
                       "Comparison: none, nothing is installed to compare"};
}

void tst_Explanation::lines()
{
    QFETCH(QByteArray, bundles);
    QFETCH(QString, name);
    QFETCH(QStringList, expected);

    ScanFixture fixture;
    const std::unique_ptr<Profiler> profiler = scanned(fixture, bundles);
    QVERIFY(profiler);
    // The fixture's folder is known only at run time, hence the placeholder. The folder comes with
    // a trailing slash, which chopped(1) removes because the expected lines write "@/" themselves.
    // Each "@" is replaced, so the expected text cannot contain one of its own.
    expected.replaceInStrings(QStringLiteral("@"), fixture.bundle(QString()).chopped(1));
    QCOMPARE(Explanation::lines(*profiler, name), expected);
}

void tst_Explanation::firstTwoLinesStandAlone()
{
    // The first two lines name the entry, the verdict, both versions and the installed copy.
    ScanFixture fixture;
    // Synth 2 with 2.0.1 is chosen over the exact name with 1.0, so the second line has to name a
    // copy that is called differently from the entry.
    const std::unique_ptr<Profiler> profiler =
        scanned(fixture, R"json([{"path": "Synth 2.app", "short": "2.0.1"}, {"path": "Synth.app", "short": "1.0"}])json");
    QVERIFY(profiler);
    const QStringList lines = Explanation::lines(*profiler, QStringLiteral("Synth"));
    // Guards the two accesses below and shows that the full explanation goes on after these lines.
    QVERIFY(lines.size() > 2);
    QCOMPARE(lines.at(0), QStringLiteral("'Synth': update available, 2.0.1 installed, 2.1.0 in the catalogue"));
    QCOMPARE(lines.at(1), QStringLiteral("Installed as 'Synth 2' at ") + fixture.bundle(QStringLiteral("Synth 2.app"))
                              + QStringLiteral(", version from the short-version key CFBundleShortVersionString"));
}

void tst_Explanation::skipAddsALastLine()
{
    ScanFixture fixture;
    const std::unique_ptr<Profiler> profiler = scanned(fixture, R"json([{"path": "Synth.app", "short": "2.0.1"}])json");
    QVERIFY(profiler);
    const QStringList plain = Explanation::lines(*profiler, QStringLiteral("Synth"));
    // The third argument is the skipped version. It adds one line and changes no other: the first
    // line still says that an update is available, since 2.0.1 is below 2.1.0.
    const QStringList skipped = Explanation::lines(*profiler, QStringLiteral("Synth"), QStringLiteral("2.1.0"));
    QCOMPARE(skipped, plain + QStringList{QStringLiteral(
                                  "Version 2.1.0 skipped: not counted as an update until a newer version is listed")});
}

void tst_Explanation::explainingWritesNoLogLine()
{
    // A tool tip asks for it on every hover: the matching must not log its choice each time.
    ScanFixture fixture;
    const std::unique_ptr<Profiler> profiler =
        scanned(fixture, R"json([{"path": "Synth.app", "short": "1.0"}, {"path": "Synth 2.app", "short": "2.0"}])json");
    QVERIFY(profiler);
    // Makes the match once, as the table would, before the log is marked, so that whatever it logs
    // does not count.
    QCOMPARE(profiler->find(QStringLiteral("Synth")), QStringLiteral("Synth 2"));
    LogReader log(m_home);
    log.mark();
    Explanation::lines(*profiler, QStringLiteral("Synth"));
    // Quill is not installed in this fixture, so the explanation without a match is covered as
    // well.
    Explanation::lines(*profiler, QStringLiteral("Quill"));
    QCOMPARE(log.lines(), QStringList());

    // A version that cannot be read was warned about when the table matched it; not at each hover.
    ScanFixture other;
    const std::unique_ptr<Profiler> unreadable =
        scanned(other, R"json([{"path": "Lute.app", "plist": "missing"}])json");
    QVERIFY(unreadable);
    // Lute is in the scan but not in the catalogue, and find still returns it.
    QCOMPARE(unreadable->find(QStringLiteral("Lute")), QStringLiteral("Lute"));
    log.mark();
    // Asked twice, so that neither the first explanation nor a repeated one may log the unreadable
    // version.
    Explanation::lines(*unreadable, QStringLiteral("Lute"));
    Explanation::lines(*unreadable, QStringLiteral("Lute"));
    QCOMPARE(log.lines(), QStringList());
}

QTEST_GUILESS_MAIN(tst_Explanation)
#include "tst_explanation.moc"
