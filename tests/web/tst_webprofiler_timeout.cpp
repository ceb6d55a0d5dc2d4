#include "Debug.h"
#include "ScanFixture.h"
#include "TestHome.h"
#include "TestServer.h"
#include "WebProfiler.h"

#include <QtTest>

// The 15-second limit per attempt, against a server that stops answering (real time: slow).
class tst_WebProfilerTimeout : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void noAnswerTwice();
    void stalledBodyThenAGoodCatalogue();

private:
    TestHome m_home;
    LogReader m_log{m_home};
    QTemporaryDir m_root;
};

void tst_WebProfilerTimeout::initTestCase()
{
    Debug::init();
    QVERIFY(m_root.isValid());
    QFile file(m_root.filePath(QStringLiteral("catalogue.csv")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("Name,Version,Ignored\nOrrin Mixer,2.6.0,0\nTallow Notes,1.2,0\n");
}

void tst_WebProfilerTimeout::noAnswerTwice()
{
    TestServer server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    // The password must not reach the log or the message.
    const QString base = QStringLiteral("http://reader:s3cr3tw0rd@127.0.0.1:%1/").arg(server.port());
    const QString shown = QStringLiteral("http://reader@127.0.0.1:%1/").arg(server.port()) + TestServer::stall();

    WebProfiler catalogue(base, TestServer::stall(), QStringLiteral(","), QString());
    m_log.mark();
    catalogue.update();

    QVERIFY(catalogue.getAppList().isEmpty());
    QCOMPARE(catalogue.lastError(), QStringLiteral("Timeout réseau après 15s (") + shown + QLatin1Char(')'));
    QCOMPARE(server.requestCount(TestServer::stall()), 2);
    const QStringList messages = m_log.lines();
    QCOMPARE(m_log.matching(QStringLiteral("[ERROR] ")),
             QStringList(2, QStringLiteral("[ERROR] WebProfiler - Network timeout for: ") + shown));
    QCOMPARE(m_log.matching(QStringLiteral("[WARNING] ")),
             QStringList{QStringLiteral("[WARNING] WebProfiler - First attempt failed, retrying once in 2s...")});
    for (const QString &line : messages)
        QVERIFY2(!line.contains(QLatin1String("s3cr3tw0rd")), qPrintable(line));

    // 15 s, the 2 s pause, 15 s.
    const QRegularExpressionMatch duration =
        QRegularExpression(QStringLiteral("^\\[INFO\\] WebProfiler - data updated \\(execution duration: ([0-9.]+)s\\)$"))
            .match(messages.last());
    QVERIFY2(duration.hasMatch(), qPrintable(messages.last()));
    QVERIFY2(duration.captured(1).toDouble() >= 32.0, qPrintable(messages.last()));
}

void tst_WebProfilerTimeout::stalledBodyThenAGoodCatalogue()
{
    TestServer server(m_root.path());
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    // Part of the body arrives, then nothing: still a time-out, and the part is not parsed.
    const QString path = TestServer::sequence(QStringLiteral("once"),
                                              TestServer::stallInBody(QStringLiteral("catalogue.csv"), 40),
                                              QStringLiteral("catalogue.csv"));
    WebProfiler catalogue(server.url(), path, QStringLiteral(","), QString());
    m_log.mark();
    catalogue.update();

    QCOMPARE(catalogue.getAppList(), (QStringList{"Orrin Mixer", "Tallow Notes"}));
    QCOMPARE(catalogue.getVersion(QStringLiteral("Orrin Mixer")), QStringLiteral("2.6.0"));
    // The message of the failed first attempt stays.
    QCOMPARE(catalogue.lastError(), QStringLiteral("Timeout réseau après 15s (") + server.url() + path + QLatin1Char(')'));
    QCOMPARE(server.requestCount(path), 2);
    QCOMPARE(m_log.matching(QStringLiteral("[ERROR] ")),
             QStringList{QStringLiteral("[ERROR] WebProfiler - Network timeout for: ") + server.url() + path});
    QCOMPARE(m_log.matching(QStringLiteral("[WARNING] ")).size(), 1);
}

QTEST_GUILESS_MAIN(tst_WebProfilerTimeout)
#include "tst_webprofiler_timeout.moc"
