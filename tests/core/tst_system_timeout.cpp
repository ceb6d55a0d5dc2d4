/*
 * Runs a real python3 child through System::execute and checks what comes back when the child
 * outlives the limit: the call returns long before the child's own 120 seconds are over, output
 * flushed earlier is kept for both streams, and the process is gone from /proc.
 */
#include "System.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QtTest>

// A child that outlives the 30-second limit.
class SystemTimeoutTest : public QObject
{
    Q_OBJECT

private slots:
    void childOutlivingTheLimit();
};

void SystemTimeoutTest::childOutlivingTheLimit()
{
    QElapsedTimer timer;
    timer.start();
    const QList<QByteArray> result = System::execute(
        {QStringLiteral("python3"), QStringLiteral("-c"),
         QStringLiteral("import os, sys, time\n"
                        "print(os.getpid(), flush=True)\n"
                        "sys.stderr.write('started\\n'); sys.stderr.flush()\n"
                        "time.sleep(120)\n"
                        "print('too late')\n")});
    const qint64 elapsed = timer.elapsed();

    QVERIFY2(elapsed >= 29000 && elapsed < 60000, qPrintable(QString::number(elapsed)));
    QCOMPARE(result.size(), 2);
    QCOMPARE(result.at(1), QByteArray("started\n"));
    const QByteArray pid = result.at(0).trimmed();
    // Trimming and adding one newline back must give the same bytes, so the pid is the only line
    // on standard output.
    QCOMPARE(result.at(0), pid + '\n');
    // Killed and reaped before the call returned.
    QVERIFY2(!QFileInfo::exists(QStringLiteral("/proc/") + QString::fromLatin1(pid)),
             pid.constData());
}

QTEST_GUILESS_MAIN(SystemTimeoutTest)
#include "tst_system_timeout.moc"
