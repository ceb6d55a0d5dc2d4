#include "Debug.h"
#include "ScanFixture.h"
#include "TestHome.h"
#include "TestServer.h"
#include "WebProfiler.h"

#include <QSslConfiguration>
#include <QTcpServer>
#include <QTimer>
#include <QtTest>

// A refresh against a real server: the retry, the failure texts, redirects and overlapping refreshes.
class tst_WebProfilerFetch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void failures_data();
    void failures();
    void oversizedCatalogueIsRefusedAsItArrives_data();
    void oversizedCatalogueIsRefusedAsItArrives();
    void connectionRefused();
    void redirectFromHttpsToHttpIsRefused();
    void passwordStaysOutOfLogAndError();
    void mistypedAddressIsShownAsComposed_data();
    void mistypedAddressIsShownAsComposed();
    void refreshRequestedDuringARefreshFollowsIt();
    void quittingDuringAWaitPublishesNoPartialCatalogue();

private:
    void writeFile(const QString &name, const QByteArray &data);

    TestHome m_home;
    LogReader m_log{m_home};
    QTemporaryDir m_root;
};

namespace {

const QByteArray CATALOGUE("Name,Version,Release date,Filename,Ignored\n"
                           "Orrin Mixer,2.6.0,2025-06-10,OrrinMixer-2.6.0.zip,0\n"
                           "Tallow Notes,1.2,2024-11-20,TallowNotes.pkg,0\n");
const QStringList CATALOGUE_NAMES{QStringLiteral("Orrin Mixer"), QStringLiteral("Tallow Notes")};
const QString RETRY_WARNING = QStringLiteral("[WARNING] WebProfiler - First attempt failed, retrying once in 2s...");
const QString NETWORK_ERROR = QStringLiteral("[ERROR] WebProfiler - Network error: ");

// 1234 bytes, every line dropped: Ignored is never 0.
QByteArray unpublishedCatalogue()
{
    QByteArray data("Name,Version,Ignored\n");
    while (data.size() < 1234 - 12)
        data += "Old,1.0,1\n";
    data += QByteArray(1234 - data.size() - 1, 'x') + '\n';
    return data;
}

} // namespace

void tst_WebProfilerFetch::initTestCase()
{
    Debug::init();
    QVERIFY(m_root.isValid());
    QCOMPARE(unpublishedCatalogue().size(), 1234);
    writeFile(QStringLiteral("catalogue.csv"), CATALOGUE);
    writeFile(QStringLiteral("unpublished.csv"), unpublishedCatalogue());
    writeFile(QStringLiteral("second.csv"), "Name,Version,Ignored\nSecond App,9.0,0\n");
    QByteArray longer("Name,Version,Ignored\n");
    for (int i = 0; i < 100; ++i)
        longer += "Application " + QByteArray::number(i) + ",1.0,0\n";
    writeFile(QStringLiteral("longer.csv"), longer);
}

void tst_WebProfilerFetch::init()
{
    m_log.mark();
}

void tst_WebProfilerFetch::writeFile(const QString &name, const QByteArray &data)
{
    QFile file(m_root.filePath(name));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(data), data.size());
}

void tst_WebProfilerFetch::failures_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>("appList");
    QTest::addColumn<int>("requests");
    QTest::addColumn<int>("networkErrors");
    QTest::addColumn<bool>("retried");
    // The expected error: exact text, or "HTTP n" for the network library's text followed by " (HTTP n)".
    QTest::addColumn<QString>("error");

    const QString seq = QStringLiteral("seq");
    QTest::newRow("good catalogue") << "catalogue.csv" << CATALOGUE_NAMES << 1 << 0 << false << "";
    QTest::newRow("404 twice") << TestServer::status(404) << QStringList() << 2 << 2 << true << "HTTP 404";
    QTest::newRow("500 twice") << TestServer::status(500) << QStringList() << 2 << 2 << true << "HTTP 500";
    QTest::newRow("empty body twice") << TestServer::empty() << QStringList() << 2 << 0 << true
                                      << "Réponse vide du serveur";
    QTest::newRow("bytes but no entry")
        << "unpublished.csv" << QStringList() << 1 << 0 << false
        << "CSV reçu (1234 octets) mais aucune entrée valide — format inattendu";
    QTest::newRow("404, then a good catalogue")
        << TestServer::sequence(seq, TestServer::status(404), QStringLiteral("catalogue.csv")) << CATALOGUE_NAMES
        << 2 << 1 << true << "HTTP 404";
    QTest::newRow("empty body, then a good catalogue")
        << TestServer::sequence(seq, TestServer::empty(), QStringLiteral("catalogue.csv")) << CATALOGUE_NAMES << 2
        << 0 << true << "";
    QTest::newRow("404, then bytes but no entry keeps the 404")
        << TestServer::sequence(seq, TestServer::status(404), QStringLiteral("unpublished.csv")) << QStringList()
        << 2 << 1 << true << "HTTP 404";
    QTest::newRow("reset in the body twice")
        << TestServer::reset(TestServer::bytes(200000), 1000) << QStringList() << 2 << 2 << true << "HTTP 200";
    QTest::newRow("body shorter than announced, then good")
        << TestServer::sequence(seq, TestServer::shortBody(QStringLiteral("catalogue.csv"), 30),
                                QStringLiteral("catalogue.csv"))
        << CATALOGUE_NAMES << 2 << 1 << true << "HTTP 200";
    QTest::newRow("redirect over http")
        << TestServer::redirect(QStringLiteral("/catalogue.csv"), 301) << CATALOGUE_NAMES << 1 << 0 << false << "";
}

void tst_WebProfilerFetch::failures()
{
    QFETCH(QString, path);
    QFETCH(QStringList, appList);
    QFETCH(int, requests);
    QFETCH(int, networkErrors);
    QFETCH(bool, retried);
    QFETCH(QString, error);

    TestServer server(m_root.path());
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    WebProfiler catalogue(server.url(), path, QStringLiteral(","), QStringLiteral("soft/"));
    m_log.mark();
    catalogue.update();

    QCOMPARE(catalogue.getAppList(), appList);
    QCOMPARE(server.requestCount(path), requests);
    QCOMPARE(m_log.lines().count(RETRY_WARNING), retried ? 1 : 0);
    const QStringList errors = m_log.matching(QStringLiteral("[ERROR] "));
    QCOMPARE(errors.size(), networkErrors);
    for (const QString &line : errors)
        QVERIFY2(line.startsWith(NETWORK_ERROR), qPrintable(line));

    if (error.startsWith(QLatin1String("HTTP "))) {
        // The network library's own text, then the status; the log line says the same.
        const QString suffix = QStringLiteral(" (") + error + QLatin1Char(')');
        QVERIFY2(catalogue.lastError().endsWith(suffix), qPrintable(catalogue.lastError()));
        QVERIFY(catalogue.lastError().size() > suffix.size());
        QCOMPARE(errors.first(), NETWORK_ERROR + catalogue.lastError());
    } else {
        QCOMPARE(catalogue.lastError(), error);
    }
    if (!appList.isEmpty())
        QCOMPARE(catalogue.getVersion(QStringLiteral("Orrin Mixer")), QStringLiteral("2.6.0"));
}

void tst_WebProfilerFetch::oversizedCatalogueIsRefusedAsItArrives_data()
{
    QTest::addColumn<QString>("path");
    const qint64 over = WebProfiler::MAX_CATALOGUE_BYTES + 1024 * 1024;
    QTest::newRow("length announced above the limit") << TestServer::bytes(WebProfiler::MAX_CATALOGUE_BYTES + 1);
    // The body never ends: only a check made while it streams can refuse it before the time-out.
    QTest::newRow("no length, streamed past the limit")
        << TestServer::stallInChunkedBody(TestServer::bytes(over), over);
}

void tst_WebProfilerFetch::oversizedCatalogueIsRefusedAsItArrives()
{
    QFETCH(QString, path);
    TestServer server(m_root.path());
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    WebProfiler catalogue(server.url(), path, QStringLiteral(","), QString());
    m_log.mark();
    catalogue.update();

    QCOMPARE(catalogue.getAppList(), QStringList());
    QCOMPARE(catalogue.lastError(), QStringLiteral("Catalogue trop volumineux (plus de 67108864 octets)"));
    QCOMPARE(m_log.matching(QStringLiteral("[ERROR] ")),
             QStringList(2, QStringLiteral("[ERROR] WebProfiler - Catalogue larger than 67108864 bytes, refused: ")
                                + server.url() + path));
    QCOMPARE(m_log.lines().count(RETRY_WARNING), 1);
    QCOMPARE(server.requestCount(path), 2);
}

void tst_WebProfilerFetch::connectionRefused()
{
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const QString url = QStringLiteral("http://127.0.0.1:%1/").arg(closed.serverPort());
    closed.close();

    WebProfiler catalogue(url, QStringLiteral("catalogue.csv"), QStringLiteral(","), QString());
    m_log.mark();
    catalogue.update();

    QVERIFY(catalogue.getAppList().isEmpty());
    const QStringList errors = m_log.matching(QStringLiteral("[ERROR] "));
    QCOMPARE(errors.size(), 2);
    // No answer, so no status: the text stands alone.
    QVERIFY(!catalogue.lastError().isEmpty());
    QVERIFY2(!catalogue.lastError().contains(QLatin1String("(HTTP")), qPrintable(catalogue.lastError()));
    QCOMPARE(errors.last(), NETWORK_ERROR + catalogue.lastError());
    QCOMPARE(m_log.lines().count(RETRY_WARNING), 1);
}

void tst_WebProfilerFetch::redirectFromHttpsToHttpIsRefused()
{
    const QSslConfiguration saved = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusting = saved;
    trusting.addCaCertificates(TestServer::certificatePath());
    QSslConfiguration::setDefaultConfiguration(trusting);

    TestServer secure(m_root.path(), TestServer::Https);
    TestServer plain(m_root.path());
    QVERIFY2(secure.start(), qPrintable(secure.errorString()));
    QVERIFY2(plain.start(), qPrintable(plain.errorString()));

    // Within https a redirect is followed.
    WebProfiler catalogue(secure.url(), TestServer::redirect(QStringLiteral("/catalogue.csv")), QStringLiteral(","),
                          QString());
    catalogue.update();
    QCOMPARE(catalogue.getAppList(), CATALOGUE_NAMES);

    catalogue.setCsvPath(TestServer::redirect(plain.url() + QStringLiteral("catalogue.csv")));
    m_log.mark();
    catalogue.update();
    QSslConfiguration::setDefaultConfiguration(saved);

    QVERIFY(catalogue.getAppList().isEmpty());
    QCOMPARE(plain.requestCount(QStringLiteral("catalogue.csv")), 0);
    QCOMPARE(secure.requestCount(QStringLiteral("_/redirect")), 3);
    QCOMPARE(m_log.matching(QStringLiteral("[ERROR] ")).size(), 2);
    QVERIFY(!catalogue.lastError().isEmpty());
}

void tst_WebProfilerFetch::passwordStaysOutOfLogAndError()
{
    TestServer server(m_root.path());
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    const QString base = QStringLiteral("http://reader:s3cr3tw0rd@127.0.0.1:%1/").arg(server.port());

    WebProfiler catalogue(base, TestServer::status(404), QStringLiteral(","), QString());
    m_log.mark();
    catalogue.update();

    QVERIFY(!catalogue.lastError().isEmpty());
    QVERIFY2(!catalogue.lastError().contains(QLatin1String("s3cr3tw0rd")), qPrintable(catalogue.lastError()));
    const QStringList messages = m_log.lines();
    QVERIFY(messages.contains(QStringLiteral("[INFO] WebProfiler - Reading csv data from: http://reader@127.0.0.1:%1/")
                                  .arg(server.port())
                              + TestServer::status(404)));
    for (const QString &line : messages)
        QVERIFY2(!line.contains(QLatin1String("s3cr3tw0rd")), qPrintable(line));
    QCOMPARE(m_log.matching(QStringLiteral("[ERROR] ")).size(), 2);
    // The download address keeps the credentials: the server needs them.
    QCOMPARE(catalogue.getUrlToFile(QStringLiteral("x")).password(), QStringLiteral("s3cr3tw0rd"));
}

void tst_WebProfilerFetch::mistypedAddressIsShownAsComposed_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("shown");
    QTest::newRow("port out of range") << "http://127.0.0.1:99999/" << "http://127.0.0.1:99999/catalogue.csv";
    QTest::newRow("space in the host") << "https://updates example.org/" << "https://updates example.org/catalogue.csv";
    QTest::newRow("password") << "http://reader:s3cr3t@w0rd@127.0.0.1:99999/"
                              << "http://reader@127.0.0.1:99999/catalogue.csv";
}

void tst_WebProfilerFetch::mistypedAddressIsShownAsComposed()
{
    QFETCH(QString, base);
    QFETCH(QString, shown);
    WebProfiler catalogue(base, QStringLiteral("catalogue.csv"), QStringLiteral(","), QString());
    m_log.mark();
    catalogue.update();

    QVERIFY(catalogue.getAppList().isEmpty());
    QVERIFY(!catalogue.lastError().isEmpty());
    const QStringList messages = m_log.lines();
    QVERIFY2(messages.contains(QStringLiteral("[INFO] WebProfiler - Reading csv data from: ") + shown),
             qPrintable(messages.join(QLatin1Char('\n'))));
    for (const QString &line : messages)
        QVERIFY2(!line.contains(QLatin1String("s3cr3t")), qPrintable(line));
}

void tst_WebProfilerFetch::refreshRequestedDuringARefreshFollowsIt()
{
    TestServer server(m_root.path());
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    // About half a second per fetch, so the requests below arrive while the first one waits.
    const QString slowFirst = TestServer::throttle(QStringLiteral("catalogue.csv"), CATALOGUE.size() * 2);
    WebProfiler catalogue(server.url(), slowFirst, QStringLiteral(","), QString());

    QStringList listSeenByNestedCalls;
    int nestedCalls = 0;
    QTimer::singleShot(0, this, [&] {
        // As the preferences dialog does: new settings, then a refresh, twice.
        catalogue.setCsvPath(QStringLiteral("second.csv"));
        for (int i = 0; i < 2; ++i) {
            catalogue.update();
            ++nestedCalls;
            listSeenByNestedCalls += catalogue.getAppList();
        }
    });
    m_log.mark();
    catalogue.update();

    QCOMPARE(nestedCalls, 2);
    // The nested calls returned at once, without touching the catalogue being built.
    QVERIFY(listSeenByNestedCalls.isEmpty());
    // The follow-up refresh ran once, after the first, with the settings of the moment.
    QCOMPARE(server.requestCount(slowFirst), 1);
    QCOMPARE(server.requestCount(QStringLiteral("second.csv")), 1);
    QCOMPARE(catalogue.getAppList(), QStringList{"Second App"});
    QCOMPARE(catalogue.size(), 1);
    QVERIFY(catalogue.lastError().isEmpty());

    QStringList sequence;
    for (const QString &line : m_log.lines()) {
        if (line.contains(QLatin1String("data Updating")) || line.contains(QLatin1String("data updated"))
            || line.contains(QLatin1String("already running")))
            sequence.append(line.section(QLatin1String(" - "), 1).section(QLatin1Char(' '), 0, 1));
    }
    QCOMPARE(sequence, (QStringList{"data Updating...", "Refresh already", "Refresh already", "data updated",
                                    "data Updating...", "data updated"}));
    QCOMPARE(m_log.lines().count(
                 QStringLiteral("[INFO] WebProfiler - Refresh already running, the next one follows it")),
             2);
}

void tst_WebProfilerFetch::quittingDuringAWaitPublishesNoPartialCatalogue()
{
    // Runs last: once the application has been told to quit, local event loops return at once.
    TestServer server(m_root.path());
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    // About three seconds for the whole body; a few lines have arrived when the quit comes.
    const QString slow = TestServer::throttle(QStringLiteral("longer.csv"), 800);
    WebProfiler catalogue(server.url(), slow, QStringLiteral(","), QString());
    QTimer::singleShot(300, this, [] { QCoreApplication::exit(0); });
    m_log.mark();
    catalogue.update();

    QVERIFY2(catalogue.getAppList().isEmpty(), qPrintable(catalogue.getAppList().join(", ")));
    QVERIFY(!catalogue.lastError().isEmpty());
    QCOMPARE(m_log.matching(QStringLiteral("[ERROR] ")).size(), 2);
}

QTEST_GUILESS_MAIN(tst_WebProfilerFetch)
#include "tst_webprofiler_fetch.moc"
