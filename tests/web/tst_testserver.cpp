/*
 * Holds the test server to its routes by requesting them through QNetworkAccessManager. Most tests
 * start a server of their own, send blocking requests with get() and compare the error, status and
 * body it returns, or the server's request counts. The table in routes_data() covers routes with a
 * fixed answer, while those that depend on time, on repetition or on TLS have tests of their own.
 * The file written by initTestCase() is the content that the file routes are expected to return.
 */
#include "TestServer.h"

#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

// The shared test server answers each route the way its header promises, seen from Qt's client.
class tst_TestServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void routes_data();
    void routes();
    void stallNeverAnswers();
    void stallInBodyDeliversThePrefixOnly();
    void throttleSpreadsTheBody();
    void sequenceChangesAfterTheFirstRequests();
    void countsRequestsPerPath();
    void httpsWithTheTestCertificate();

private:
    struct Result
    {
        QNetworkReply::NetworkError error = QNetworkReply::NoError;
        // Stays 0 when no response line arrived, since a missing attribute also converts to 0.
        int status = 0;
        QByteArray body;
        bool finished = false;
    };
    // Waits for the reply in a local event loop, for at most limitMs; "finished" tells an answer
    // from a timeout.
    Result get(const QString &url, int limitMs = 10000);

    QTemporaryDir m_root;
    QNetworkAccessManager m_manager;
};

void tst_TestServer::initTestCase()
{
    QVERIFY(m_root.isValid());
    QVERIFY(QDir(m_root.path()).mkpath(QStringLiteral("config")));
    // The space in the name makes the tests cover percent-encoding: clients ask for
    // "cat%20alogue.csv", and the server has to find this file.
    QFile file(m_root.filePath(QStringLiteral("config/cat alogue.csv")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("Name,Version,Ignored\nOrrin Mixer,2.5.0,0\n");
}

tst_TestServer::Result tst_TestServer::get(const QString &url, int limitMs)
{
    Result result;
    QNetworkRequest request{QUrl(url)};
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply *reply = m_manager.get(request);
    QEventLoop loop;
    // The loop is the timer's context object, so when the reply comes first and the loop is
    // destroyed, the pending timeout is dropped with it.
    QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    // The state is read before abort(), which would finish the reply and put its own cancellation
    // error in place of the real state.
    result.finished = reply->isFinished();
    result.error = reply->error();
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (result.finished)
        result.body = reply->readAll();
    else
        reply->abort();
    // Deleted later by the event loop and not here, as Qt advises for replies.
    reply->deleteLater();
    return result;
}

void tst_TestServer::routes_data()
{
    const QByteArray csv("Name,Version,Ignored\nOrrin Mixer,2.5.0,0\n");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");

    QTest::newRow("file") << "config/cat%20alogue.csv" << int(QNetworkReply::NoError) << 200 << csv;
    QTest::newRow("missing file") << "config/none.csv" << int(QNetworkReply::ContentNotFoundError) << 404
                                  << QByteArray("404 Not Found\n");
    // Answered exactly like a missing file, so the response does not reveal that the path leads
    // out of the root.
    QTest::newRow("outside the root") << "%2E%2E/%2E%2E/etc/passwd" << int(QNetworkReply::ContentNotFoundError)
                                      << 404 << QByteArray("404 Not Found\n");
    // The pattern is 36 digits and letters plus a line end, 37 bytes in all; 40 bytes therefore
    // end with the first three of the next round, "012".
    QTest::newRow("bytes") << TestServer::bytes(40) << int(QNetworkReply::NoError) << 200
                           << QByteArray("0123456789abcdefghijklmnopqrstuvwxyz\n012");
    QTest::newRow("status 500") << TestServer::status(500) << int(QNetworkReply::InternalServerError) << 500
                                << QByteArray("500 Internal Server Error\n");
    QTest::newRow("status 404 with a body") << TestServer::status(404, QStringLiteral("config/cat alogue.csv"))
                                            << int(QNetworkReply::ContentNotFoundError) << 404 << csv;
    QTest::newRow("empty") << TestServer::empty() << int(QNetworkReply::NoError) << 200 << QByteArray();
    // get() follows the redirect, so the row expects the status and body of the target and not the
    // 3xx answer.
    QTest::newRow("redirect to a path") << TestServer::redirect(QStringLiteral("/config/cat alogue.csv"))
                                        << int(QNetworkReply::NoError) << 200 << csv;
    // The status line arrives before the connection breaks, hence 200 together with an error. How
    // much of the body got through is left open by the empty column.
    QTest::newRow("reset") << TestServer::reset(TestServer::bytes(100000), 1000)
                           << int(QNetworkReply::RemoteHostClosedError) << 200 << QByteArray();
    QTest::newRow("short body") << TestServer::shortBody(QStringLiteral("config/cat alogue.csv"), 5)
                                << int(QNetworkReply::RemoteHostClosedError) << 200 << QByteArray();
    QTest::newRow("unknown route") << "_/nothing" << int(QNetworkReply::ContentNotFoundError) << 404
                                   << QByteArray("no such route\n");
}

void tst_TestServer::routes()
{
    QFETCH(QString, path);
    QFETCH(int, error);
    QFETCH(int, status);
    QFETCH(QByteArray, body);

    TestServer server(m_root.path());
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    const Result result = get(server.url() + path);
    QVERIFY(result.finished);
    QCOMPARE(int(result.error), error);
    QCOMPARE(result.status, status);
    // A row with an error and an empty body makes no claim about the body; for successful rows an
    // empty one is compared as well.
    if (error == QNetworkReply::NoError || !body.isEmpty())
        QCOMPARE(result.body, body);
}

void tst_TestServer::stallNeverAnswers()
{
    TestServer server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    // The reply is expected to be still open at the limit, so the full time is spent on each run;
    // 1.5 seconds keeps that short.
    const Result result = get(server.url() + TestServer::stall(), 1500);
    QVERIFY(!result.finished);
    // Shows that the request did reach the server, so the silence is the route's doing and not a
    // failed connection.
    QCOMPARE(server.requestCount(TestServer::stall()), 1);
}

void tst_TestServer::stallInBodyDeliversThePrefixOnly()
{
    TestServer server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    // get() hands out a body only when the reply has finished, so this test holds the reply itself
    // and looks at it halfway.
    QNetworkReply *reply = m_manager.get(QNetworkRequest(QUrl(server.url() + TestServer::stallInBody(TestServer::bytes(5000), 10))));
    QTRY_COMPARE(reply->bytesAvailable(), qint64(10));
    QVERIFY(!reply->isFinished());
    // The header announces all 5000 bytes although 10 were sent, which is why the client goes on
    // waiting.
    QCOMPARE(reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(), qint64(5000));
    reply->abort();
    delete reply;
}

void tst_TestServer::throttleSpreadsTheBody()
{
    TestServer server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    QElapsedTimer timer;
    timer.start();
    const Result result = get(server.url() + TestServer::throttle(TestServer::bytes(2000), 4000));
    QVERIFY(result.finished);
    QCOMPARE(result.body.size(), 2000);
    // 2000 bytes at 4000 a second take about 500 ms. The limit sits lower to allow for the way the
    // body is cut into pieces, and there is no upper one, as a slow machine may take longer.
    QVERIFY2(timer.elapsed() >= 400, qPrintable(QString::number(timer.elapsed())));
}

void tst_TestServer::sequenceChangesAfterTheFirstRequests()
{
    TestServer server(m_root.path());
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    // The 2 is the number of requests that get the first route; from the third on, the second
    // route answers.
    const QString route = TestServer::sequence(QStringLiteral("s"), TestServer::status(503),
                                               QStringLiteral("config/cat alogue.csv"), 2);
    QCOMPARE(get(server.url() + route).status, 503);
    QCOMPARE(get(server.url() + route).status, 503);
    const Result third = get(server.url() + route);
    QCOMPARE(third.status, 200);
    QCOMPARE(third.body, QByteArray("Name,Version,Ignored\nOrrin Mixer,2.5.0,0\n"));
    // Requests count under the address of the whole sequence, whichever of its two answers was
    // given.
    QCOMPARE(server.requestCount(route), 3);
}

void tst_TestServer::countsRequestsPerPath()
{
    TestServer server(m_root.path());
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    QCOMPARE(server.requestCount(QStringLiteral("config/cat alogue.csv")), 0);
    get(server.url() + QStringLiteral("config/cat%20alogue.csv"));
    get(server.url() + QStringLiteral("config/cat%20alogue.csv?x=1"));
    get(server.url() + TestServer::status(404));
    QCOMPARE(server.requestCount(QStringLiteral("config/cat alogue.csv")), 2);
    // The count ignores the query, and it can be asked for with or without the leading slash and
    // percent-encoding: both spellings find the same two requests.
    QCOMPARE(server.requestCount(QStringLiteral("/config/cat%20alogue.csv")), 2);
    QCOMPARE(server.requestCount(TestServer::status(404)), 1);
    QCOMPARE(server.requestCount(TestServer::status(500)), 0);
}

void tst_TestServer::httpsWithTheTestCertificate()
{
    // The default configuration is shared by the whole process, so it is saved here to be put back
    // afterwards.
    const QSslConfiguration saved = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusting = saved;
    trusting.addCaCertificates(TestServer::certificatePath());
    // Must be set before the request is made, because get() gives the request no TLS settings of
    // its own and it takes the default.
    QSslConfiguration::setDefaultConfiguration(trusting);

    TestServer server(m_root.path(), TestServer::Https);
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    QVERIFY(server.url().startsWith(QLatin1String("https://127.0.0.1:")));
    const Result result = get(server.url() + QStringLiteral("config/cat%20alogue.csv"));
    // Restored before the results are compared: a failing QCOMPARE leaves the function at once.
    QSslConfiguration::setDefaultConfiguration(saved);
    QCOMPARE(int(result.error), int(QNetworkReply::NoError));
    QCOMPARE(result.body, QByteArray("Name,Version,Ignored\nOrrin Mixer,2.5.0,0\n"));
}

QTEST_GUILESS_MAIN(tst_TestServer)
#include "tst_testserver.moc"
