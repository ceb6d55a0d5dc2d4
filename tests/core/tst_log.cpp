#include "Banner.h"
#include "Debug.h"
#include "Identity.h"
#include "System.h"

#include "TestHome.h"

#include <QDateTime>
#include <QMutex>
#include <QProcess>
#include <QRegularExpression>
#include <QSysInfo>
#include <QThread>
#include <QtTest>

#include <memory>

namespace {

QMutex s_consoleMutex;
QStringList s_console;

void captureConsole(QtMsgType, const QMessageLogContext &, const QString &message)
{
    QMutexLocker locker(&s_consoleMutex);
    s_console << message;
}

QStringList console()
{
    QMutexLocker locker(&s_consoleMutex);
    return s_console;
}

// A log line: its time stamp, its level name and the caller's text.
const QRegularExpression LINE(QStringLiteral(
    "^(\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}) \\[([A-Z]+)\\] (.*)$"),
    QRegularExpression::DotMatchesEverythingOption);

QString textOf(const QString &line, const QString &level)
{
    const QRegularExpressionMatch match = LINE.match(line);
    if (!match.hasMatch() || match.captured(2) != level)
        return QStringLiteral("<not a %1 line: %2>").arg(level, line);
    return match.captured(3);
}

} // namespace

class LogTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void headerThenBanner();
    void timeStamp();
    void levels_data();
    void levels();
    void pieces();
    void emptyLine();
    void threadsNeverInterleave();
    void unopenableLog_data();
    void unopenableLog();

private:
    QStringList linesSince(int count) const { return m_home.logLines().mid(count); }

    TestHome m_home;
};

void LogTest::initTestCase()
{
    // What an earlier run left must be gone after the start.
    QVERIFY(QDir().mkpath(m_home.programFolder()));
    QFile stale(m_home.logPath());
    QVERIFY(stale.open(QIODevice::WriteOnly));
    stale.write("a line of the previous run\n");
    stale.close();

    qInstallMessageHandler(captureConsole);
    Debug::init();
    logStartBanner();
}

void LogTest::headerThenBanner()
{
    QCOMPARE(Debug::logFilePath(), m_home.logPath());

    const QStringList lines = m_home.logLines();
    QVERIFY2(lines.size() >= 8, qPrintable(lines.join(QLatin1Char('\n'))));
    QVERIFY2(QRegularExpression(QStringLiteral(
                 "^=== Velquorin 26\\.3\\.0 \u2014 \\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2} ===$"))
                 .match(lines.at(0))
                 .hasMatch(),
             qPrintable(lines.at(0)));

    const QStringList banner = {
        QStringLiteral("Velquorin START"),
        QStringLiteral("Author: Velquorin Team"),
        QStringLiteral("Mail: ") + QLatin1String(Identity::MAIL),
        QStringLiteral("Version: 26.3.0 (Build on ") + Identity::buildDate() + QLatin1Char(')'),
        QStringLiteral("Based on Qt " QT_VERSION_STR),
        QStringLiteral("CPU Architecture: ") + System::cpuArchitecture(),
        QStringLiteral("OS: ") + QSysInfo::prettyProductName(),
    };
    for (int i = 0; i < banner.size(); ++i)
        QCOMPARE(textOf(lines.at(i + 1), QStringLiteral("INFO")), banner.at(i));

    // The header goes to the file only; the banner reaches the console as well.
    const QStringList shown = console();
    QVERIFY(shown.size() >= banner.size());
    QCOMPARE(shown.mid(0, banner.size()), lines.mid(1, banner.size()));
    QVERIFY(!m_home.logLines().join(QLatin1Char('\n')).contains(QLatin1String("previous run")));
}

void LogTest::timeStamp()
{
    // "Dec 8 2026", never "Dec  8 2026" nor "Dec 08 2026".
    QVERIFY2(QRegularExpression(QStringLiteral(
                 "^(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [1-9]\\d? \\d{4}$"))
                 .match(Identity::buildDate())
                 .hasMatch(),
             qPrintable(Identity::buildDate()));

    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    const int count = m_home.logLines().size();
    Debug(2) << "stamp probe";
    const QDateTime after = QDateTime::currentDateTime().addSecs(1);

    const QStringList lines = linesSince(count);
    QCOMPARE(lines.size(), 1);
    const QRegularExpressionMatch match = LINE.match(lines.at(0));
    QVERIFY2(match.hasMatch(), qPrintable(lines.at(0)));
    const QDateTime stamp =
        QDateTime::fromString(match.captured(1), QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    QVERIFY(stamp.isValid());
    QVERIFY2(stamp >= before && stamp <= after,
             qPrintable(match.captured(1)));
}

void LogTest::levels_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("inFile");

    QTest::newRow("0 error") << 0 << "ERROR" << true;
    QTest::newRow("1 warning") << 1 << "WARNING" << true;
    QTest::newRow("2 info") << 2 << "INFO" << true;
    QTest::newRow("3 debug, console only") << 3 << "DEBUG" << false;
}

void LogTest::levels()
{
    QFETCH(int, level);
    QFETCH(QString, name);
    QFETCH(bool, inFile);

    const int fileCount = m_home.logLines().size();
    const int consoleCount = console().size();
    Debug(level) << "level probe " << level;

    const QStringList shown = console().mid(consoleCount);
    QCOMPARE(shown.size(), 1);
    QCOMPARE(textOf(shown.at(0), name), QStringLiteral("level probe %1").arg(level));

    const QStringList written = linesSince(fileCount);
    if (inFile)
        QCOMPARE(written, shown);
    else
        QVERIFY2(written.isEmpty(), qPrintable(written.join(QLatin1Char('\n'))));
}

void LogTest::pieces()
{
    const int count = m_home.logLines().size();
    Debug(2) << "n=" << 42 << " neg=" << -7 << " big=" << qint64(10000000000)
             << " d=" << 2.5 << " c=" << 'x' << " q=" << QStringLiteral("\u00e9\u2192")
             << " u=" << "caf\u00e9 \u2192 \u00fc";

    const QStringList lines = linesSince(count);
    QCOMPARE(lines.size(), 1);
    QCOMPARE(textOf(lines.at(0), QStringLiteral("INFO")),
             QStringLiteral("n=42 neg=-7 big=10000000000 d=2.5 c=x q=\u00e9\u2192 u=caf\u00e9 \u2192 \u00fc"));
}

void LogTest::emptyLine()
{
    const int count = m_home.logLines().size();
    Debug(1);

    const QStringList lines = linesSince(count);
    QCOMPARE(lines.size(), 1);
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2} \\[WARNING\\] $"))
                 .match(lines.at(0))
                 .hasMatch(),
             qPrintable(lines.at(0)));
}

void LogTest::threadsNeverInterleave()
{
    constexpr int LINES = 2000;
    const QString padding(300, QLatin1Char('x'));
    const auto writeLines = [padding](const char *source) {
        for (int i = 0; i < LINES; ++i)
            Debug(2) << source << '-' << i << '-' << padding;
    };

    const int count = m_home.logLines().size();
    std::unique_ptr<QThread> worker(QThread::create(writeLines, "worker"));
    worker->start();
    writeLines("main");
    QVERIFY(worker->wait(60000));

    const QStringList lines = linesSince(count);
    QCOMPARE(lines.size(), 2 * LINES);
    const QRegularExpression whole(QStringLiteral("^(main|worker)-(\\d+)-x{300}$"));
    QHash<QString, int> next;
    for (const QString &line : lines) {
        const QRegularExpressionMatch match = whole.match(textOf(line, QStringLiteral("INFO")));
        QVERIFY2(match.hasMatch(), qPrintable(line.left(200)));
        // Each thread's lines keep their own order.
        QCOMPARE(match.captured(2).toInt(), next[match.captured(1)]++);
    }
    QCOMPARE(next.value(QStringLiteral("main")), LINES);
    QCOMPARE(next.value(QStringLiteral("worker")), LINES);
}

void LogTest::unopenableLog_data()
{
    QTest::addColumn<QString>("obstacle");

    QTest::newRow("a folder where the log should be") << "Library/Velquorin/velquorin.log/";
    QTest::newRow("a file where the program folder's parent should be") << "Library";
}

void LogTest::unopenableLog()
{
    QFETCH(QString, obstacle);

    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString obstaclePath = home.filePath(obstacle);
    if (obstacle.endsWith(QLatin1Char('/'))) {
        QVERIFY(QDir().mkpath(obstaclePath));
    } else {
        QFile file(obstaclePath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("in the way\n");
    }

    QProcess probe;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.remove(QStringLiteral("QT_MESSAGE_PATTERN"));
    probe.setProcessEnvironment(environment);
    probe.start(QStringLiteral(LOG_PROBE), {});
    QVERIFY2(probe.waitForFinished(30000), qPrintable(probe.errorString()));
    QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
    QCOMPARE(probe.exitCode(), 0);

    QCOMPARE(QString::fromUtf8(probe.readAllStandardOutput()).trimmed(),
             home.path() + QStringLiteral("/Library/Velquorin/velquorin.log"));
    const QStringList shown = QString::fromUtf8(probe.readAllStandardError())
                                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(shown.size(), 9);
    QCOMPARE(textOf(shown.at(0), QStringLiteral("INFO")), QStringLiteral("Velquorin START"));
    QCOMPARE(textOf(shown.at(7), QStringLiteral("ERROR")), QStringLiteral("probe error line"));
    QCOMPARE(textOf(shown.at(8), QStringLiteral("DEBUG")), QStringLiteral("probe debug line"));

    // The obstacle is left as it was.
    const QFileInfo left(obstaclePath);
    QCOMPARE(left.isDir(), obstacle.endsWith(QLatin1Char('/')));
    QVERIFY(left.exists());
}

QTEST_GUILESS_MAIN(LogTest)
#include "tst_log.moc"
