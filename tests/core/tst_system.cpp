#include "System.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <memory>

namespace {

const QString PRINT_ARGS = QStringLiteral(VELQUORIN_SOURCE_DIR "/tests/core/print_args.py");

QStringList printedArguments(const QByteArray &output)
{
    QStringList arguments;
    const QJsonArray array = QJsonDocument::fromJson(output).array();
    for (const QJsonValue &value : array)
        arguments << value.toString();
    return arguments;
}

QList<QByteArray> runPython(const QString &code)
{
    return System::execute({QStringLiteral("python3"), QStringLiteral("-c"), code});
}

} // namespace

class SystemTest : public QObject
{
    Q_OBJECT

private slots:
    void argumentsUnchanged_data();
    void argumentsUnchanged();
    void programOnly();
    void outputsAsPrinted_data();
    void outputsAsPrinted();
    void largeOutputs();
    void inheritsEnvironmentAndFolder();
    void missingProgram_data();
    void missingProgram();
    void emptyCommand();
    void twoThreads();
    void cpuArchitecture();
};

void SystemTest::argumentsUnchanged_data()
{
    QTest::addColumn<QStringList>("arguments");

    QTest::newRow("spaces") << QStringList{"two words", "  padded  ", " "};
    QTest::newRow("quotes") << QStringList{"say \"hi\"", "it's", "'single'", "\"", "'"};
    QTest::newRow("globs") << QStringList{"*", "*.app", "/Applications/*", "?", "[a-z]"};
    QTest::newRow("dollars") << QStringList{"$HOME", "${PATH}", "$(id)", "$"};
    QTest::newRow("shell operators")
        << QStringList{"a;b", "c|d", "e && f", "> out.txt", "`id`", "#comment", "~"};
    QTest::newRow("empty argument") << QStringList{"", "after empty"};
    QTest::newRow("backslash and line feed") << QStringList{"a\\b", "line1\nline2", "tab\there"};
    QTest::newRow("non-ascii") << QStringList{"Caf\u00e9 \u2192 \u00fc", "\u65e5\u672c"};
}

void SystemTest::argumentsUnchanged()
{
    QFETCH(QStringList, arguments);

    const QList<QByteArray> result = System::execute(QStringList{PRINT_ARGS} + arguments);
    QCOMPARE(result.size(), 2);
    QCOMPARE(printedArguments(result.at(0)), arguments);
}

void SystemTest::programOnly()
{
    const QList<QByteArray> result = System::execute({PRINT_ARGS});
    QCOMPARE(result, (QList<QByteArray>{"[]", ""}));
}

void SystemTest::outputsAsPrinted_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");

    QTest::newRow("separate streams, failing status")
        << "import sys; sys.stdout.write('out\\n'); sys.stderr.write('err\\n'); sys.exit(3)"
        << QByteArray("out\n") << QByteArray("err\n");
    QTest::newRow("bytes untouched")
        << "import sys; sys.stdout.buffer.write(b'\\xff\\x00 \\r\\n\\n  '); "
           "sys.stderr.buffer.write(b'\\xe9')"
        << QByteArray("\xff\x00 \r\n\n  ", 8) << QByteArray("\xe9");
    QTest::newRow("nothing printed") << "pass" << QByteArray() << QByteArray();
    QTest::newRow("killed by a signal")
        << "import os, sys; print('before', flush=True); os.kill(os.getpid(), 9)"
        << QByteArray("before\n") << QByteArray();
}

void SystemTest::outputsAsPrinted()
{
    QFETCH(QString, code);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);

    QCOMPARE(runPython(code), (QList<QByteArray>{out, err}));
}

void SystemTest::largeOutputs()
{
    // Far more than a pipe holds, on both streams at once.
    const QList<QByteArray> result = runPython(QStringLiteral(
        "import sys\n"
        "for i in range(20000):\n"
        "    sys.stdout.write('%06d' % i + 'o' * 94 + '\\n')\n"
        "    sys.stderr.write('%06d' % i + 'e' * 44 + '\\n')\n"));
    QCOMPARE(result.size(), 2);
    QCOMPARE(result.at(0).size(), 20000 * 101);
    QCOMPARE(result.at(1).size(), 20000 * 51);
    QVERIFY(result.at(0).endsWith("019999" + QByteArray(94, 'o') + '\n'));
    QVERIFY(result.at(1).endsWith("019999" + QByteArray(44, 'e') + '\n'));
}

void SystemTest::inheritsEnvironmentAndFolder()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString oldFolder = QDir::currentPath();
    QVERIFY(QDir::setCurrent(folder.path()));
    qputenv("VELQUORIN_PROBE_VALUE", "inherited value");

    const QList<QByteArray> result = runPython(QStringLiteral(
        "import os, sys; sys.stdout.write(os.getcwd() + '|' + os.environ['VELQUORIN_PROBE_VALUE'])"));

    qunsetenv("VELQUORIN_PROBE_VALUE");
    QVERIFY(QDir::setCurrent(oldFolder));
    QCOMPARE(QString::fromUtf8(result.at(0)),
             QDir(folder.path()).canonicalPath() + QStringLiteral("|inherited value"));
}

void SystemTest::missingProgram_data()
{
    QTest::addColumn<QString>("program");

    QTest::newRow("absolute path") << "/nonexistent/velquorin-no-such-tool";
    QTest::newRow("name on the search path") << "velquorin-no-such-tool";
    QTest::newRow("not executable") << "NOT_EXECUTABLE";
}

void SystemTest::missingProgram()
{
    QFETCH(QString, program);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    if (program == QLatin1String("NOT_EXECUTABLE")) {
        program = folder.filePath(QStringLiteral("plain.txt"));
        QFile file(program);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\necho ran\n");
    }

    QElapsedTimer timer;
    timer.start();
    const QList<QByteArray> result = System::execute({program, QStringLiteral("--version")});
    // Far from the 30-second limit: a start that fails does not wait.
    QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(result, (QList<QByteArray>{QByteArray(), QByteArray()}));
}

void SystemTest::emptyCommand()
{
    QCOMPARE(System::execute({}), (QList<QByteArray>{QByteArray(), QByteArray()}));
}

void SystemTest::twoThreads()
{
    QList<QByteArray> workerResult;
    std::unique_ptr<QThread> worker(QThread::create([&workerResult] {
        workerResult = System::execute({PRINT_ARGS, QStringLiteral("from the worker")});
    }));
    worker->start();
    const QList<QByteArray> mainResult = System::execute({PRINT_ARGS, QStringLiteral("from main")});
    QVERIFY(worker->wait(30000));

    QCOMPARE(printedArguments(mainResult.at(0)), QStringList{"from main"});
    QCOMPARE(printedArguments(workerResult.at(0)), QStringList{"from the worker"});
}

void SystemTest::cpuArchitecture()
{
    const QString expected = QSysInfo::currentCpuArchitecture() == QLatin1String("arm64")
                                 ? QStringLiteral("arm64")
                                 : QStringLiteral("x86_64");
    QCOMPARE(System::cpuArchitecture(), expected);
}

QTEST_GUILESS_MAIN(SystemTest)
#include "tst_system.moc"
