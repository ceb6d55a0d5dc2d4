#include "ScanFixture.h"
#include "Debug.h"
#include "TestServer.h"
#include "WebProfiler.h"

#include <QtTest>

#include <memory>

namespace {

const QString CATALOGUE = QStringLiteral("catalogue.csv");
constexpr int ENTRIES = 100000;

// One published entry per line; long enough that a cut in its middle leaves whole lines before it.
QByteArray catalogue(int entries)
{
    QByteArray csv = "Name,Version,Release date,Filename,Ignored\n";
    csv.reserve(entries * 48);
    for (int i = 0; i < entries; ++i)
        csv += "App " + QByteArray::number(i) + ",1." + QByteArray::number(i % 97) + ",2025-01-01,App"
               + QByteArray::number(i) + ".dmg,0\n";
    return csv;
}

} // namespace

// The catalogue from a server that breaks off, and from one that sends a very long catalogue.
class tst_CatalogueFaults : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void brokenBody_data();
    void brokenBody();
    void brokenFirstAttemptThenWhole();
    void hundredThousandLines();

private:
    std::unique_ptr<TestHome> m_home;
    std::unique_ptr<TestServer> m_server;
    QByteArray m_catalogue;
};

void tst_CatalogueFaults::init()
{
    m_home = std::make_unique<TestHome>();
    Debug::init();
    m_catalogue = catalogue(200);
    QVERIFY(TestHome::writeFile(m_home->path() + QStringLiteral("/www/") + CATALOGUE, m_catalogue));
    m_server = std::make_unique<TestServer>(m_home->path() + QStringLiteral("/www"));
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
}

void tst_CatalogueFaults::cleanup()
{
    m_server.reset();
    m_home.reset();
}

void tst_CatalogueFaults::brokenBody_data()
{
    QTest::addColumn<QString>("route");
    const qint64 half = m_catalogue.size() / 2;
    QTest::newRow("reset in the middle") << TestServer::reset(CATALOGUE, half);
    QTest::newRow("shorter than its Content-Length") << TestServer::shortBody(CATALOGUE, half);
}

// Half a catalogue is no catalogue: nothing of it is published, and the user learns why.
void tst_CatalogueFaults::brokenBody()
{
    QFETCH(QString, route);
    LogReader log(*m_home);
    log.mark();

    WebProfiler web(m_server->url(), route, QStringLiteral(","), QStringLiteral("data/"));
    web.update();

    // Two attempts; the network library may also send one again when its connection breaks early.
    QVERIFY(m_server->requestCount(route) >= 2);
    QCOMPARE(web.getAppList(), QStringList());
    QCOMPARE(web.size(), 0);
    QVERIFY(!web.lastError().isEmpty());
    QVERIFY2(!web.lastError().startsWith(QStringLiteral("CSV reçu")), qPrintable(web.lastError()));
    QCOMPARE(log.matching(QStringLiteral("[WARNING] WebProfiler - First attempt failed, retrying once in 2s...")).size(), 1);
    const QStringList errors = log.matching(QStringLiteral("[ERROR] WebProfiler - Network error: "));
    QCOMPARE(errors.size(), 2);
    QVERIFY2(errors.first().endsWith(web.lastError()), qPrintable(errors.first()));
}

// Whether the retry or the network library's own resend fetched it, the catalogue is whole.
void tst_CatalogueFaults::brokenFirstAttemptThenWhole()
{
    const QString route = TestServer::sequence(QStringLiteral("c"),
                                               TestServer::reset(CATALOGUE, m_catalogue.size() / 2),
                                               CATALOGUE);
    WebProfiler web(m_server->url(), route, QStringLiteral(","), QStringLiteral("data/"));
    web.update();

    QCOMPARE(m_server->requestCount(route), 2);
    const QStringList names = web.getAppList();
    QCOMPARE(names.size(), 200);
    QCOMPARE(names.first(), QStringLiteral("App 0"));
    QCOMPARE(names.last(), QStringLiteral("App 199"));
}

void tst_CatalogueFaults::hundredThousandLines()
{
    QVERIFY(TestHome::writeFile(m_home->path() + QStringLiteral("/www/") + CATALOGUE, catalogue(ENTRIES)));
    WebProfiler web(m_server->url(), CATALOGUE, QStringLiteral(","), QStringLiteral("data/"));
    web.update();

    QCOMPARE(web.lastError(), QString());
    const QStringList names = web.getAppList();
    QCOMPARE(names.size(), ENTRIES);
    QCOMPARE(web.size(), ENTRIES);
    QCOMPARE(names.at(54321), QStringLiteral("App 54321"));
    QCOMPARE(web.getVersion(QStringLiteral("App 99999")), QStringLiteral("1.89"));
    QCOMPARE(web.getUrlToFile(QStringLiteral("App 99999")),
             QUrl(m_server->url() + QStringLiteral("data/App99999.dmg")));
}

QTEST_MAIN(tst_CatalogueFaults)
#include "tst_cataloguefaults.moc"
