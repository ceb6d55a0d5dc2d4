/*
 * Pins down how WebProfiler turns CSV text into a table of programs and how its queries read that
 * table. Most tests feed text straight into updateData(), without a network; the last ones run
 * update() or request an installer against a local TestServer. Two results have to be kept apart:
 * the list from getAppList() has an entry for each accepted line, repeats included, while the
 * table behind getValue() and size() has one record per name, with later lines overwriting earlier
 * ones. init() marks the log before each test function, so the expected messages are those of that
 * test.
 */
#include "Debug.h"
#include "ScanFixture.h"
#include "TestHome.h"
#include "TestServer.h"
#include "WebProfiler.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QtTest>

// The catalogue's CSV parser and its queries.
class tst_WebProfiler : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void constructionLogsAndFetchesNothing();
    void parse_data();
    void parse();
    void parseAddsToWhatIsThere();
    void findPrefersAnExactName();
    void urlToFileJoinsWithoutSeparators();
    void installerNameIsRequestedLiterally_data();
    void installerNameIsRequestedLiterally();
    void clearEmptiesOnlyTheTable();
    void workedExampleOverHttp();
    void catalogueAddressIsPlainConcatenation();

private:
    TestHome m_home;
    LogReader m_log{m_home};
};

namespace {

const QString BASE = QStringLiteral("https://updates.example.org/");
const QString SOFT = QStringLiteral("data/software/macos/");

// Each line has its purpose: a quoted name with a space after the quote, a program with Ignored
// set to 1, a blank line, and a second line for a name already seen. Three lines are accepted, for
// two distinct names.
const QByteArray WORKED_EXAMPLE("Name,Version,Release date,Filename,Ignored\n"
                                "Orrin Mixer,2.5.0,2025-03-01,OrrinMixer-2.5.0.zip,0\n"
                                "\"Tallow Notes\" ,1.2,2024-11-20,TallowNotes.pkg,0\n"
                                "Old Tool,1.0,2019-05-02,OldTool.dmg,1\n"
                                "\n"
                                "Orrin Mixer,2.6.0,2025-06-10,OrrinMixer-2.6.0.zip,0\n");

// Each distinct name of the list, once, as "name: value | value | ..." for the given fields.
QStringList records(const WebProfiler &catalogue, const QStringList &fields)
{
    QStringList result;
    QStringList seen;
    // Repeats are skipped because getValue() would give the same, latest values again. The order
    // of first appearance is kept, so the expected lists can be written in file order.
    for (const QString &name : catalogue.getAppList()) {
        if (seen.contains(name))
            continue;
        seen.append(name);
        QStringList values;
        for (const QString &field : fields)
            values.append(catalogue.getValue(name, field));
        result.append(name + QStringLiteral(": ") + values.join(QStringLiteral(" | ")));
    }
    return result;
}

} // namespace

void tst_WebProfiler::initTestCase()
{
    Debug::init();
}

void tst_WebProfiler::init()
{
    m_log.mark();
}

void tst_WebProfiler::constructionLogsAndFetchesNothing()
{
    WebProfiler catalogue(BASE, QStringLiteral("config/01_MacOS.csv"), QStringLiteral(","), SOFT);
    // The mark set by init() comes before the constructor, so this covers everything the
    // constructor logged.
    QCOMPARE(m_log.lines(), QStringList{QStringLiteral("[INFO] Init WebProfiler")});
    QVERIFY(catalogue.getAppList().isEmpty());
    QCOMPARE(catalogue.size(), 0);
    QVERIFY(catalogue.lastError().isEmpty());
    QCOMPARE(catalogue.getUrl(), QUrl(BASE));
}

void tst_WebProfiler::parse_data()
{
    QTest::addColumn<QString>("separator");
    QTest::addColumn<QByteArray>("csv");
    // The fields are the columns that records() reads for each name; appList has the repeats,
    // while the records column has each name once.
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QStringList>("appList");
    QTest::addColumn<QStringList>("records");

    const QStringList usual{QStringLiteral("Version"), QStringLiteral("Release date"), QStringLiteral("Filename"),
                            QStringLiteral("Ignored")};

    QTest::newRow("worked example")
        << "," << WORKED_EXAMPLE << usual
        << QStringList{"Orrin Mixer", "Tallow Notes", "Orrin Mixer"}
        << QStringList{"Orrin Mixer: 2.6.0 | 2025-06-10 | OrrinMixer-2.6.0.zip | 0",
                       "Tallow Notes: 1.2 | 2024-11-20 | TallowNotes.pkg | 0"};
    // A single ":" is ordinary text here: "Tallow::1:2::0" splits into "Tallow", "1:2" and "0".
    QTest::newRow("separator longer than one character")
        << "::" << QByteArray("Name::Version::Ignored\nOrrin:Mixer::2.5::0\nTallow::1:2::0\n")
        << QStringList{"Version", "Ignored"} << QStringList{"Orrin:Mixer", "Tallow"}
        << QStringList{"Orrin:Mixer: 2.5 | 0", "Tallow: 1:2 | 0"};
    // The whole header becomes one cell, so there is no column called "Ignored" and no line can be
    // accepted.
    QTest::newRow("semicolon against a comma file")
        << ";" << WORKED_EXAMPLE << usual << QStringList() << QStringList();
    // Header names keep their space, so the column is " Ignored" and not "Ignored"; without the
    // latter the line is left out.
    QTest::newRow("space after each comma in the header")
        << "," << QByteArray("Name, Version, Ignored\nOrrin Mixer,2.5.0,0\n")
        << QStringList{"Version", " Version", " Ignored"} << QStringList() << QStringList();
    // Quotes do not protect a separator. The first line gives "\"Orrin", "Mixer\"" and "0", and a
    // quote on one side only stays. The second puts "0\"" under Ignored, which is not "0", so
    // Tallow is dropped.
    QTest::newRow("separator inside double quotes still splits")
        << "," << QByteArray("Name,Version,Ignored\n\"Orrin, Mixer\",0\nTallow,\"2,0\",0\n")
        << QStringList{"Version", "Ignored"} << QStringList{"\"Orrin"} << QStringList{"\"Orrin: Mixer\" | 0"};
    // A lone quote is not a pair and stays as it is; two quotes are a pair around nothing and give
    // an empty value.
    QTest::newRow("cells of one and of two double quotes")
        << "," << QByteArray("Name,Version,Filename,Ignored\nOrrin,\",\"\",0\n")
        << QStringList{"Version", "Filename"} << QStringList{"Orrin"} << QStringList{"Orrin: \" | "};
    QTest::newRow("doubled quotes inside stay doubled")
        << "," << QByteArray("Name,Version,Ignored\n\"Orrin \"\"Pro\"\"\",1,0\n")
        << QStringList{"Version"} << QStringList{"Orrin \"\"Pro\"\""} << QStringList{"Orrin \"\"Pro\"\": 1"};
    // Only a value of exactly "0" lets a line in. Spaces and quotes around it are removed first,
    // but "00", an empty cell, a missing cell as in line F and the letter O all keep the line out.
    QTest::newRow("ignored is compared after trimming and unquoting")
        << "," << QByteArray("Name,Ignored\nA, 0 \nB,\"0\"\nC,00\nD,\nE, 1\nF\nG,O\n")
        << QStringList{"Ignored"} << QStringList{"A", "B"} << QStringList{"A: 0", "B: 0"};
    QTest::newRow("no Ignored column")
        << "," << QByteArray("Name,Version\nOrrin,1\n") << QStringList{"Version"} << QStringList() << QStringList();
    // A line without a name still counts as a program, stored under the empty string.
    QTest::newRow("empty name")
        << "," << QByteArray("Name,Version,Ignored\n,3.1,0\n") << QStringList{"Version"} << QStringList{""}
        << QStringList{": 3.1"};
    // If the mark were not removed, the first column would not be called "Name" and the line would
    // lose its name.
    QTest::newRow("byte-order mark")
        << "," << QByteArray("\xEF\xBB\xBFName,Version,Ignored\nOrrin,1,0\n") << QStringList{"Version"}
        << QStringList{"Orrin"} << QStringList{"Orrin: 1"};
    // The line end must go before the split, or the last header cell would read "Ignored\r" and
    // nothing would be accepted.
    QTest::newRow("CRLF line ends")
        << "," << QByteArray("Name,Version,Ignored\r\nOrrin,1.0,0\r\nTallow,2.0,0\r\n") << QStringList{"Version", "Ignored"}
        << QStringList{"Orrin", "Tallow"} << QStringList{"Orrin: 1.0 | 0", "Tallow: 2.0 | 0"};
    QTest::newRow("last line without line end")
        << "," << QByteArray("Name,Version,Ignored\nOrrin,1.0,0\nTallow,2.0,0") << QStringList{"Version"}
        << QStringList{"Orrin", "Tallow"} << QStringList{"Orrin: 1.0", "Tallow: 2.0"};
    // The empty field name checks that the extra cells are not stored under a nameless column.
    // Tallow's surplus "0" does not count either: its Ignored cell is 1.
    QTest::newRow("surplus cells are left out")
        << "," << QByteArray("Name,Version,Ignored\nOrrin,1.0,0,surplus,more\nTallow,2.0,1,0\n")
        << QStringList{"Version", "Ignored", ""} << QStringList{"Orrin"} << QStringList{"Orrin: 1.0 | 0 | "};
    // Ignored stands second here, so the short line still has it and is accepted; the columns it
    // does not reach read as empty.
    QTest::newRow("fewer cells than the header")
        << "," << QByteArray("Name,Ignored,Version,Filename\nOrrin,0\n") << QStringList{"Version", "Filename"}
        << QStringList{"Orrin"} << QStringList{"Orrin:  | "};
    QTest::newRow("a column named twice keeps the later value")
        << "," << QByteArray("Name,Version,Ignored,Version\nOrrin,1.0,0,2.0\n") << QStringList{"Version"}
        << QStringList{"Orrin"} << QStringList{"Orrin: 2.0"};
    // The second Version column has no cell in this line, so it does not overwrite the first: 1.0
    // stays.
    QTest::newRow("a column named twice, the line too short for the later")
        << "," << QByteArray("Name,Version,Ignored,Version\nOrrin,1.0,0\n") << QStringList{"Version"}
        << QStringList{"Orrin"} << QStringList{"Orrin: 1.0"};
    // The same rule decides on acceptance: A ends with 1 and is left out, B ends with 0, and C has
    // only the first cell, 0.
    QTest::newRow("Ignored named twice")
        << "," << QByteArray("Name,Ignored,Ignored\nA,0,1\nB,1,0\nC,0\n") << QStringList{"Ignored"}
        << QStringList{"B", "C"} << QStringList{"B: 0", "C: 0"};
    QTest::newRow("other columns are kept")
        << "," << QByteArray("Name,Ignored,Sha256\nOrrin,0,abc123\n") << QStringList{"Sha256"}
        << QStringList{"Orrin"} << QStringList{"Orrin: abc123"};
    QTest::newRow("field names are case-sensitive")
        << "," << QByteArray("Name,version,Ignored\nOrrin,1.0,0\n") << QStringList{"Version", "version"}
        << QStringList{"Orrin"} << QStringList{"Orrin:  | 1.0"};
    // Data cells are cleaned, header cells are not. The last column is called "Ignored " with its
    // space, so the line is not accepted.
    QTest::newRow("header cells are not trimmed or unquoted")
        << "," << QByteArray("Name,\"Version\",Ignored \nOrrin,1.0,0\n") << QStringList{"Version", "\"Version\""}
        << QStringList() << QStringList();
    QTest::newRow("non-ASCII text")
        << "," << QByteArray("Name,Version,Ignored\nÉtude Pro,1.0 β,0\n") << QStringList{"Version"}
        << QStringList{"Étude Pro"} << QStringList{"Étude Pro: 1.0 β"};
    QTest::newRow("empty data") << "," << QByteArray() << usual << QStringList() << QStringList();
    QTest::newRow("header only") << "," << QByteArray("Name,Version,Ignored\n") << usual << QStringList()
                                 << QStringList();
}

void tst_WebProfiler::parse()
{
    QFETCH(QString, separator);
    QFETCH(QByteArray, csv);
    QFETCH(QStringList, fields);
    QFETCH(QStringList, appList);
    QFETCH(QStringList, records);

    // The catalogue's path is empty because updateData() is handed the text and nothing is
    // fetched.
    WebProfiler catalogue(BASE, QString(), separator, SOFT);
    m_log.mark();
    catalogue.updateData(csv);
    QCOMPARE(catalogue.getAppList(), appList);
    // The leading :: reaches the helper function; without it the name would mean the QStringList
    // fetched above.
    QCOMPARE(::records(catalogue, fields), records);
    QCOMPARE(catalogue.size(), qsizetype(records.size()));
    QVERIFY(m_log.lines().isEmpty());
}

void tst_WebProfiler::parseAddsToWhatIsThere()
{
    WebProfiler catalogue(BASE, QString(), QStringLiteral(","), SOFT);
    catalogue.updateData("Name,Version,Ignored\nOrrin,1.0,0\n");
    // The second text has its columns in another order, so each call has to read its own header.
    // Orrin is listed twice, but its one record now has version 1.1.
    catalogue.updateData("Name,Ignored,Version\nTallow,0,2.0\nOrrin,0,1.1\n");
    QCOMPARE(catalogue.getAppList(), (QStringList{"Orrin", "Tallow", "Orrin"}));
    QCOMPARE(catalogue.getVersion(QStringLiteral("Orrin")), QStringLiteral("1.1"));
    QCOMPARE(catalogue.getVersion(QStringLiteral("Tallow")), QStringLiteral("2.0"));
}

void tst_WebProfiler::findPrefersAnExactName()
{
    WebProfiler catalogue(BASE, QString(), QStringLiteral(","), SOFT);
    catalogue.updateData("Name,Ignored\nOrrin Mixer,0\nOrrin Mixer Pro,0\nTallow,0\n");
    QStringList found = catalogue.find(QStringLiteral("Orrin"));
    // Sorted because the test does not rely on the order in which partial matches come back.
    found.sort();
    QCOMPARE(found, (QStringList{"Orrin Mixer", "Orrin Mixer Pro"}));
    QCOMPARE(catalogue.find(QStringLiteral("orrin")), QStringList());
    QCOMPARE(catalogue.find(QStringLiteral("Orrin Mixer")), QStringList{"Orrin Mixer"});

    // "Orrin" found the two longer names before; once a program has exactly that name, it is the
    // only result.
    catalogue.updateData("Name,Ignored\nOrrin,0\n");
    QCOMPARE(catalogue.find(QStringLiteral("Orrin")), QStringList{"Orrin"});
}

void tst_WebProfiler::urlToFileJoinsWithoutSeparators()
{
    WebProfiler catalogue(BASE, QString(), QStringLiteral(","), SOFT);
    catalogue.updateData(WORKED_EXAMPLE);
    QCOMPARE(catalogue.getFilename(QStringLiteral("Orrin Mixer")), QStringLiteral("OrrinMixer-2.6.0.zip"));
    QCOMPARE(catalogue.getReleaseDate(QStringLiteral("Tallow Notes")), QStringLiteral("2024-11-20"));
    QCOMPARE(catalogue.getUrlToFile(QStringLiteral("Orrin Mixer")),
             QUrl(QStringLiteral("https://updates.example.org/data/software/macos/OrrinMixer-2.6.0.zip")));
    QCOMPARE(catalogue.getUrlToFile(QStringLiteral("Tallow Notes")),
             QUrl(QStringLiteral("https://updates.example.org/data/software/macos/TallowNotes.pkg")));
    // Not published, so no file: the address ends at the soft path.
    QCOMPARE(catalogue.getUrlToFile(QStringLiteral("Old Tool")), QUrl(BASE + SOFT));

    // Neither value ends with a slash and none is put in, so the three parts run together. Whoever
    // sets them has to supply the separators.
    catalogue.setUrl(QStringLiteral("https://mirror.example.org/base"));
    catalogue.setSoftPath(QStringLiteral("files"));
    QCOMPARE(catalogue.getUrlToFile(QStringLiteral("Tallow Notes")),
             QUrl(QStringLiteral("https://mirror.example.org/basefilesTallowNotes.pkg")));
}

void tst_WebProfiler::installerNameIsRequestedLiterally_data()
{
    QTest::addColumn<QString>("softPath");
    QTest::addColumn<QString>("fileName");
    // The request target the server must receive.
    QTest::addColumn<QString>("target");

    QTest::newRow("#") << "data/" << "C#Notes-1.0.dmg" << "/data/C%23Notes-1.0.dmg";
    QTest::newRow("?") << "data/" << "What?-2.dmg" << "/data/What%3F-2.dmg";
    // The name really contains "%25". Its percent sign must be encoded again, to "%2525"; passed
    // through as it is, the server would decode it to "100%off.dmg" and look for another file.
    QTest::newRow("% and hex digits") << "data/" << "100%25off.dmg" << "/data/100%2525off.dmg";
    QTest::newRow("% alone") << "data/" << "50%.dmg" << "/data/50%25.dmg";
    QTest::newRow("space") << "data/" << "My App 2.dmg" << "/data/My%20App%202.dmg";
    // Sent as %2B, since some servers read a bare "+" as a space.
    QTest::newRow("+") << "data/" << "C++Tools.pkg" << "/data/C%2B%2BTools.pkg";
    QTest::newRow("non-ASCII") << "data/" << "Café Ünï.dmg" << "/data/Caf%C3%A9%20%C3%9Cn%C3%AF.dmg";
    // Slashes in the soft path remain separators, while the other special characters between them
    // are encoded.
    QTest::newRow("soft path with a space, % and #")
        << "my files/100%/#1/" << "a.dmg" << "/my%20files/100%25/%231/a.dmg";
}

void tst_WebProfiler::installerNameIsRequestedLiterally()
{
    QFETCH(QString, softPath);
    QFETCH(QString, fileName);
    QFETCH(QString, target);

    QTemporaryDir root;
    const QString local = root.filePath(softPath + fileName);
    // The soft path can be several folders deep, and opening a file for writing does not create
    // them.
    QVERIFY(QDir().mkpath(QFileInfo(local).path()));
    QFile file(local);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("installer of " + fileName.toUtf8());
    // Closed before the server starts, so the content is out of the buffer when the server reads
    // it.
    file.close();
    TestServer server(root.path());
    QVERIFY2(server.start(), qPrintable(server.errorString()));

    WebProfiler catalogue(server.url(), QString(), QStringLiteral(","), softPath);
    catalogue.updateData("Name,Filename,Ignored\nApp," + fileName.toUtf8() + ",0\n");
    const QUrl url = catalogue.getUrlToFile(QStringLiteral("App"));

    QNetworkAccessManager manager;
    QNetworkReply *reply = manager.get(QNetworkRequest(url));
    // Connecting after the request was sent is early enough: the reply finishes through the event
    // loop, which first runs in wait().
    QSignalSpy finished(reply, &QNetworkReply::finished);
    QVERIFY(finished.wait(10000));
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    // The content names its file, so a server that found some other file would not pass.
    QCOMPARE(reply->readAll(), "installer of " + fileName.toUtf8());
    reply->deleteLater();
    // Compares the raw request target. The download alone could succeed with a looser spelling
    // that the server happens to decode to the same name.
    QCOMPARE(server.requestTargets(), QStringList{target});
}

void tst_WebProfiler::clearEmptiesOnlyTheTable()
{
    WebProfiler catalogue(BASE, QString(), QStringLiteral(","), SOFT);
    catalogue.updateData(WORKED_EXAMPLE);
    m_log.mark();
    catalogue.clear();
    QCOMPARE(m_log.lines(), QStringList{QStringLiteral("[INFO] WebProfiler - Clear Data")});
    QCOMPARE(catalogue.size(), 0);
    QVERIFY(catalogue.getVersion(QStringLiteral("Orrin Mixer")).isEmpty());
    // The list of names outlives clear(), with its repeat, so after it getAppList() can name
    // programs that have no record.
    QCOMPARE(catalogue.getAppList().size(), 3);
}

void tst_WebProfiler::workedExampleOverHttp()
{
    QTemporaryDir root;
    QVERIFY(QDir(root.path()).mkpath(QStringLiteral("config")));
    QFile file(root.filePath(QStringLiteral("config/01_MacOS.csv")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(WORKED_EXAMPLE);
    file.close();
    TestServer server(root.path());
    QVERIFY2(server.start(), qPrintable(server.errorString()));

    WebProfiler catalogue(server.url(), QStringLiteral("config/01_MacOS.csv"), QStringLiteral(","), SOFT);
    m_log.mark();
    catalogue.update();

    QCOMPARE(catalogue.getAppList(), (QStringList{"Orrin Mixer", "Tallow Notes", "Orrin Mixer"}));
    QCOMPARE(catalogue.getVersion(QStringLiteral("Orrin Mixer")), QStringLiteral("2.6.0"));
    QVERIFY(catalogue.lastError().isEmpty());
    QCOMPARE(server.requestCount(QStringLiteral("config/01_MacOS.csv")), 1);

    const QStringList messages = m_log.lines();
    // The number is checked first, because at() must not be called beyond the end of the list.
    QCOMPARE(messages.size(), 5);
    QCOMPARE(messages.at(0), QStringLiteral("[INFO] WebProfiler - Clear Data"));
    QCOMPARE(messages.at(1), QStringLiteral("[INFO] WebProfiler - data Updating..."));
    QCOMPARE(messages.at(2), QStringLiteral("[INFO] WebProfiler - Reading csv data from: ") + server.url()
                                 + QStringLiteral("config/01_MacOS.csv"));
    QCOMPARE(messages.at(3), QStringLiteral("[INFO] WebProfiler - Catalogue not signed: no public key set"));
    // The duration changes with each run, so only its form is checked; the "e" and "-" allow for a
    // very short time written like 5e-05.
    QVERIFY2(QRegularExpression(QStringLiteral("^\\[INFO\\] WebProfiler - data updated \\(execution duration: "
                                               "[0-9.e-]+s\\)$"))
                 .match(messages.at(4))
                 .hasMatch(),
             qPrintable(messages.at(4)));
}

void tst_WebProfiler::catalogueAddressIsPlainConcatenation()
{
    QTemporaryDir root;
    QFile file(root.filePath(QStringLiteral("catalogue.csv")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("Name,Ignored\nOrrin,0\n");
    file.close();
    TestServer server(root.path());
    QVERIFY2(server.start(), qPrintable(server.errorString()));

    // No "/" is added between the two: the path is glued to the base URL's last component.
    WebProfiler catalogue(server.url() + QStringLiteral("cata"), QStringLiteral("logue.csv"), QStringLiteral(","),
                          SOFT);
    m_log.mark();
    catalogue.update();
    QCOMPARE(catalogue.getAppList(), QStringList{"Orrin"});
    // Shows that "cata" and "logue.csv" became one file name: with a slash between them the server
    // would have counted another path.
    QCOMPARE(server.requestCount(QStringLiteral("catalogue.csv")), 1);
    QVERIFY(m_log.lines().contains(QStringLiteral("[INFO] WebProfiler - Reading csv data from: ") + server.url()
                                      + QStringLiteral("catalogue.csv")));
}

QTEST_GUILESS_MAIN(tst_WebProfiler)
#include "tst_webprofiler.moc"
