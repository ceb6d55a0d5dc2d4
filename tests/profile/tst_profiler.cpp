#include "ScanFixture.h"
#include "Debug.h"
#include "Profiler.h"
#include "TestHome.h"
#include "TestServer.h"

#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <algorithm>

// The facade: version comparison, the choice among installed candidates, and its forwarding.
class tst_Profiler : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void versionCompare_data();
    void versionCompare();
    void versionCompareSteps_data();
    void versionCompareSteps();
    void regexMatch_data();
    void regexMatch();
    void findBeforeAnyScanIsSilent();
    void find_data();
    void find();
    void findWithoutCandidateAfterAScan();
    void scanOnItsThreadIsRelayedToTheMainThread();
    void forwardsToCatalogueAndScanner();

private:
    TestHome m_home;
    LogReader m_log{m_home};
};

namespace {

const QString ARROW = QStringLiteral("\u2192");

Profiler *newProfiler()
{
    return new Profiler(QStringLiteral("https://updates.example.org/"), QStringLiteral("config/01_MacOS.csv"),
                        QStringLiteral(","), QStringLiteral("data/software/macos/"));
}

} // namespace

void tst_Profiler::initTestCase()
{
    Debug::init();
}

void tst_Profiler::init()
{
    m_log.mark();
}

void tst_Profiler::versionCompare_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("expected");

    QTest::newRow("1.10 above 1.9") << "1.10" << "1.9" << 1;
    QTest::newRow("equal") << "2.4.1" << "2.4.1" << 0;
    QTest::newRow("1.2 below 1.2.1") << "1.2" << "1.2.1" << -1;
    QTest::newRow("1.2 equals 1.2.0") << "1.2" << "1.2.0" << 0;
    QTest::newRow("1.2 equals 1.2.0.0") << "1.2" << "1.2.0.0" << 0;
    QTest::newRow("2 below 2.9") << "2" << "2.9" << -1;
    QTest::newRow("longer but lower") << "1.2.9" << "1.3" << -1;
    QTest::newRow("bracket part ignored") << "2.0 (build 5)" << "2.0" << 0;
    QTest::newRow("only the first bracket counts") << "2.1 (3) (4" << "2.1" << 0;
    QTest::newRow("build numbers in brackets ignored") << "2.1 (1234)" << "2.1 (99)" << 0;
    QTest::newRow("white space trimmed") << "  1.5\t" << "1.5" << 0;
    QTest::newRow("beta2 below 1") << "beta2" << "1" << -1;
    QTest::newRow("v2 below 1") << "v2" << "1" << -1;
    QTest::newRow("empty equals 0") << "" << "0" << 0;
    QTest::newRow("empty equals empty") << "" << "" << 0;
    QTest::newRow("empty below 0.1") << "" << "0.1" << -1;
    QTest::newRow("3b2 counts as 3") << "3b2" << "3" << 0;
    QTest::newRow("3b2 below 3.0.1") << "3b2" << "3.0.1" << -1;
    QTest::newRow("10rc1 counts as 10") << "10rc1" << "10" << 0;
    QTest::newRow("10rc1 above 9") << "10rc1" << "9" << 1;
    QTest::newRow("0042 counts as 42") << "0042" << "42" << 0;
    QTest::newRow("1..2 equals 1.0.2") << "1..2" << "1.0.2" << 0;
    QTest::newRow("1..2 below 1.1") << "1..2" << "1.1" << -1;
    QTest::newRow("text after a space") << "1.2 beta" << "1.2" << 0;
    QTest::newRow("leading space in a component") << "1. 5" << "1.0" << 0;
    QTest::newRow("largest 32-bit value") << "2147483647" << "2147483646" << 1;
    QTest::newRow("beyond 32 bits counts as 0") << "2147483648" << "0" << 0;
    QTest::newRow("far beyond 32 bits counts as 0") << "1.99999999999999999999999" << "1.1" << -1;
    QTest::newRow("Arabic-Indic digits") << QString::fromUtf8("\u0661\u0662.\u0663") << "12.3" << 0;
    QTest::newRow("full-width digits") << QString::fromUtf8("\uFF11\uFF10") << "9" << 1;
    QTest::newRow("digits beyond the BMP") << QString::fromUtf8("\U0001D7CF\U0001D7CE") << "10" << 0;
    QTest::newRow("superscript is no decimal digit") << QString::fromUtf8("\u00B2") << "0" << 0;
}

void tst_Profiler::versionCompare()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, expected);

    std::unique_ptr<Profiler> profiler(newProfiler());
    QCOMPARE(profiler->versionCompare(a, b), expected);
    QCOMPARE(profiler->versionCompare(b, a), -expected);
}

void tst_Profiler::versionCompareSteps_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<QStringList>("steps");

    QTest::newRow("stops at the first difference") << "5.1.2" << "5.2.0" << QStringList{"5 = 5", "1 < 2"};
    QTest::newRow("missing component counts as 0") << "1.2" << "1.2.1"
                                                   << QStringList{"1 = 1", "2 = 2", "0 (none) < 1"};
    QTest::newRow("letters after the digits") << "3b2" << "3.0" << QStringList{"\"3b2\" (3) = 3", "0 (none) = 0"};
    QTest::newRow("bracket part dropped") << "2.0 (build 5)" << "2.0" << QStringList{"2 = 2", "0 = 0"};
    QTest::newRow("empty text") << "" << "1" << QStringList{"0 (empty) < 1"};
    QTest::newRow("higher first") << "10" << "9" << QStringList{"10 > 9"};
}

void tst_Profiler::versionCompareSteps()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(QStringList, steps);

    std::unique_ptr<Profiler> profiler(newProfiler());
    QStringList recorded;
    const int result = profiler->versionCompare(a, b, &recorded);
    QCOMPARE(recorded, steps);
    QCOMPARE(result, profiler->versionCompare(a, b));
}

void tst_Profiler::regexMatch_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("matches");
    QTest::newRow("empty") << "" << true;
    QTest::newRow("number") << " 2" << true;
    QTest::newRow("version") << " 2.0.1 " << true;
    QTest::newRow("letters") << " FX" << false;
    QTest::newRow("digits then letters") << " 2 Pro" << false;
    QTest::newRow("other scripts' digits") << QString::fromUtf8(" \u0662") << false;
}

void tst_Profiler::regexMatch()
{
    QFETCH(QString, text);
    QFETCH(bool, matches);
    std::unique_ptr<Profiler> profiler(newProfiler());
    QCOMPARE(profiler->regexMatch(text), matches);
}

void tst_Profiler::findBeforeAnyScanIsSilent()
{
    std::unique_ptr<Profiler> profiler(newProfiler());
    m_log.mark();
    QCOMPARE(profiler->find(QStringLiteral("Synth")), QString());
    QVERIFY(m_log.lines().isEmpty());
}

void tst_Profiler::find_data()
{
    QTest::addColumn<QByteArray>("bundles");
    QTest::addColumn<QString>("name");
    // The candidates as the log describes them, in any order.
    QTest::addColumn<QStringList>("described");
    // The expected choice; "first" or "last" stands for the first or the last candidate listed.
    QTest::addColumn<QString>("matched");
    QTest::addColumn<QString>("version");

    QTest::newRow("Synth and Synth 2") << QByteArray(R"json([{"path": "Synth.app", "short": "1.36"},
        {"path": "Synth 2.app", "short": "2.0.1"}])json") << "Synth"
        << QStringList{"'Synth' v1.36", "'Synth 2' v2.0.1"} << "Synth 2" << "2.0.1";
    QTest::newRow("Synth FX alone") << QByteArray(R"json([{"path": "Synth FX.app", "short": "4.2 (7)"}])json")
                                    << "Synth" << QStringList{"'Synth FX' v4.2"} << "Synth FX" << "4.2";
    QTest::newRow("Synth FX and Synth Pro") << QByteArray(R"json([{"path": "Synth FX.app", "short": "4.2"},
        {"path": "Synth Pro.app", "short": "1.0"}])json") << "Synth"
        << QStringList{"'Synth FX' v4.2", "'Synth Pro' v1.0"} << "first" << "0";
    QTest::newRow("higher version, not the higher name") << QByteArray(R"json([{"path": "Synth.app", "short": "3.0"},
        {"path": "Synth 2.app", "short": "2.5"}])json") << "Synth"
        << QStringList{"'Synth' v3.0", "'Synth 2' v2.5"} << "Synth" << "3.0";
    QTest::newRow("1.2.5 above 1.2") << QByteArray(R"json([{"path": "Synth.app", "short": "1.2.5"},
        {"path": "Synth 2.app", "short": "1.2"}])json") << "Synth"
        << QStringList{"'Synth' v1.2.5", "'Synth 2' v1.2"} << "Synth" << "1.2.5";
    // The same two names the other way round: whichever order the scanner has, one row is no tie.
    QTest::newRow("1.2.5 above 1.2, swapped") << QByteArray(R"json([{"path": "Synth.app", "short": "1.2"},
        {"path": "Synth 2.app", "short": "1.2.5"}])json") << "Synth"
        << QStringList{"'Synth' v1.2", "'Synth 2' v1.2.5"} << "Synth 2" << "1.2.5";
    QTest::newRow("equal versions: the later one") << QByteArray(R"json([{"path": "Synth.app", "short": "2.0"},
        {"path": "Synth 2.app", "short": "2.0.0"}])json") << "Synth"
        << QStringList{"'Synth' v2.0", "'Synth 2' v2.0.0"} << "last" << "";
    QTest::newRow("a higher version that does not qualify")
        << QByteArray(R"json([{"path": "Synth.app", "short": "1.0"}, {"path": "Synth 2.app", "short": "2.0"},
        {"path": "Synth FX.app", "short": "9.0"}])json") << "Synth"
        << QStringList{"'Synth' v1.0", "'Synth 2' v2.0", "'Synth FX' v9.0"} << "Synth 2" << "2.0";
    // The catalogue writes the name decomposed, the bundles are named composed.
    QTest::newRow("decomposed catalogue name") << QByteArray(R"json([{"path": "Caf\u00e9.app", "short": "1.0"},
        {"path": "Caf\u00e9 2.app", "short": "2.0"}])json") << QString::fromUtf8("Cafe\xcc\x81")
        << QStringList{QString::fromUtf8("'Caf\xc3\xa9' v1.0"), QString::fromUtf8("'Caf\xc3\xa9 2' v2.0")}
        << QString::fromUtf8("Caf\xc3\xa9 2") << "2.0";
    QTest::newRow("unreadable version counts as 0") << QByteArray(R"json([{"path": "Synth.app", "plist": "missing"},
        {"path": "Synth 2.1.app", "short": "0.1"}])json") << "Synth"
        << QStringList{"'Synth' v", "'Synth 2.1' v0.1"} << "Synth 2.1" << "0.1";
}

void tst_Profiler::find()
{
    QFETCH(QByteArray, bundles);
    QFETCH(QString, name);
    QFETCH(QStringList, described);
    QFETCH(QString, matched);
    QFETCH(QString, version);

    ScanFixture fixture;
    QString error;
    QVERIFY2(fixture.build(bundles, &error), qPrintable(error));
    std::unique_ptr<Profiler> profiler(newProfiler());
    profiler->sysData_update();
    QVERIFY(profiler->sysData_hasData());

    m_log.mark();
    const QString result = profiler->find(name);
    const QStringList lines = m_log.matching(QStringLiteral("[INFO] Profiler - "));
    QCOMPARE(lines.size(), 1);
    const QString line = lines.first();

    if (described.size() == 1) {
        QCOMPARE(result, matched);
        QCOMPARE(line, QStringLiteral("[INFO] Profiler - '") + name + QStringLiteral("' ") + ARROW
                           + QStringLiteral(" matched '") + matched + QStringLiteral("' v") + version);
        return;
    }

    // The scanner's order is not fixed: find the listing the line shows, then check the whole line.
    QStringList order = described;
    std::sort(order.begin(), order.end());
    const QString head = QStringLiteral("[INFO] Profiler - '") + name + QStringLiteral("' ") + ARROW + QLatin1Char(' ')
                         + QString::number(described.size()) + QStringLiteral(" candidates: [");
    bool found = false;
    do {
        if (line.startsWith(head + order.join(QStringLiteral(", ")) + QLatin1Char(']'))) {
            found = true;
            break;
        }
    } while (std::next_permutation(order.begin(), order.end()));
    QVERIFY2(found, qPrintable(line));

    const auto candidateName = [](const QString &entry) { return entry.mid(1, entry.lastIndexOf(QLatin1String("' v")) - 1); };
    const auto candidateVersion = [](const QString &entry) { return entry.mid(entry.lastIndexOf(QLatin1String("' v")) + 3); };
    QString expectedVersion = version;
    if (matched == QLatin1String("first") || matched == QLatin1String("last")) {
        const QString chosen = matched == QLatin1String("first") ? order.first() : order.last();
        matched = candidateName(chosen);
        if (version.isEmpty())
            expectedVersion = candidateVersion(chosen);
    }
    QCOMPARE(result, matched);
    QCOMPARE(line, head + order.join(QStringLiteral(", ")) + QStringLiteral("] ") + ARROW + QStringLiteral(" matched '")
                       + matched + QStringLiteral("' v") + expectedVersion);
}

void tst_Profiler::findWithoutCandidateAfterAScan()
{
    ScanFixture fixture;
    QString error;
    QVERIFY2(fixture.build(R"json([{"path": "Synth.app", "short": "1.0"}])json", &error), qPrintable(error));
    std::unique_ptr<Profiler> profiler(newProfiler());
    profiler->sysData_update();

    m_log.mark();
    // Letter case counts.
    QCOMPARE(profiler->find(QStringLiteral("synth")), QString());
    QCOMPARE(profiler->find(QStringLiteral("Synth Pro")), QString());
    // An empty name begins every name, yet stands for none.
    QCOMPARE(profiler->find(QString()), QString());
    QCOMPARE(m_log.lines(), (QStringList{QStringLiteral("[WARNING] Profiler - 'synth' ") + ARROW
                                             + QStringLiteral(" NOT FOUND in system"),
                                         QStringLiteral("[WARNING] Profiler - 'Synth Pro' ") + ARROW
                                             + QStringLiteral(" NOT FOUND in system"),
                                         QStringLiteral("[WARNING] Profiler - '' ") + ARROW
                                             + QStringLiteral(" NOT FOUND in system")}));
}

void tst_Profiler::scanOnItsThreadIsRelayedToTheMainThread()
{
    ScanFixture fixture;
    QString error;
    QVERIFY2(fixture.build(R"json([{"path": "Orrin Mixer.app", "short": "2.5.0"}])json", &error), qPrintable(error));
    std::unique_ptr<Profiler> profiler(newProfiler());

    QThread *receivingThread = nullptr;
    bool hadData = false;
    connect(profiler.get(), &Profiler::workFinished, this, [&] {
        receivingThread = QThread::currentThread();
        hadData = profiler->sysData_hasData();
    });
    QSignalSpy spy(profiler.get(), &Profiler::workFinished);
    profiler->sysData_update_thread();
    QVERIFY(spy.wait(30000));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(receivingThread, QThread::currentThread());
    QVERIFY(hadData);
    QCOMPARE(profiler->find(QStringLiteral("Orrin")), QStringLiteral("Orrin Mixer"));
}

void tst_Profiler::forwardsToCatalogueAndScanner()
{
    QTemporaryDir root;
    QVERIFY(QDir(root.path()).mkpath(QStringLiteral("cat")));
    QFile file(root.filePath(QStringLiteral("cat/list.csv")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("Name;Version;Release date;Filename;Ignored;Sha256\n"
               "Orrin Mixer;2.6.0;2025-06-10;OrrinMixer-2.6.0.zip;0;ab12\n");
    file.close();
    TestServer server(root.path());
    QVERIFY2(server.start(), qPrintable(server.errorString()));

    ScanFixture fixture;
    QString error;
    QVERIFY2(fixture.build(R"json([{"path": "Utilities/Orrin Mixer.app", "short": "2.4.1 (118)"}])json", &error),
             qPrintable(error));

    std::unique_ptr<Profiler> profiler(newProfiler());
    profiler->webData_setConfig(server.url(), QStringLiteral("cat/list.csv"), QStringLiteral(";"),
                                QStringLiteral("soft/"));
    profiler->webData_update();
    QCOMPARE(profiler->getWebAppList(), QStringList{"Orrin Mixer"});
    QCOMPARE(profiler->webData_lastError(), QString());
    QCOMPARE(profiler->getWebVersion(QStringLiteral("Orrin Mixer")), QStringLiteral("2.6.0"));
    QCOMPARE(profiler->getReleaseDate(QStringLiteral("Orrin Mixer")), QStringLiteral("2025-06-10"));
    QCOMPARE(profiler->getFilename(QStringLiteral("Orrin Mixer")), QStringLiteral("OrrinMixer-2.6.0.zip"));
    QCOMPARE(profiler->getWebValue(QStringLiteral("Orrin Mixer"), QStringLiteral("Sha256")), QStringLiteral("ab12"));
    QCOMPARE(profiler->getUrlToFile(QStringLiteral("Orrin Mixer")),
             QUrl(server.url() + QStringLiteral("soft/OrrinMixer-2.6.0.zip")));
    profiler->webData_clear();
    QCOMPARE(profiler->getWebVersion(QStringLiteral("Orrin Mixer")), QString());

    profiler->webData_setConfig(server.url(), TestServer::empty(), QStringLiteral(";"), QStringLiteral("soft/"));
    profiler->webData_update();
    QCOMPARE(profiler->webData_lastError(), QStringLiteral("Réponse vide du serveur"));

    QVERIFY(!profiler->sysData_hasData());
    profiler->sysData_update();
    QVERIFY(profiler->sysData_hasData());
    QVERIFY(profiler->isInstall(QStringLiteral("Orrin")));
    QVERIFY(!profiler->isInstall(QString()));
    QCOMPARE(profiler->getSysVersion(QStringLiteral("Orrin Mixer")), QStringLiteral("2.4.1"));
    QCOMPARE(profiler->getLocation(QStringLiteral("Orrin Mixer")), fixture.bundle(QStringLiteral("Utilities/Orrin Mixer.app")));
    // The find engine records the location only.
    QCOMPARE(profiler->getKind(QStringLiteral("Orrin Mixer")), QString());
    QCOMPARE(profiler->getObtainedFrom(QStringLiteral("Orrin Mixer")), QString());
    QCOMPARE(profiler->getLastModified(QStringLiteral("Orrin Mixer")), QString());
    QCOMPARE(profiler->getSignedBy(QStringLiteral("Orrin Mixer")), QString());
    QCOMPARE(profiler->getInfoString(QStringLiteral("Orrin Mixer")), QString());
    profiler->sysData_clear();
    QVERIFY(!profiler->sysData_hasData());
    QVERIFY(!profiler->isInstall(QStringLiteral("Orrin")));
}

QTEST_GUILESS_MAIN(tst_Profiler)
#include "tst_profiler.moc"
