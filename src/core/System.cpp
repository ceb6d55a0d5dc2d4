/*
 * Runs a tool while the caller blocks, killing it when the time limit is reached, and reduces the
 * processor's name to one of two values.
 */
#include "System.h"

#include <QProcess>
#include <QSysInfo>

QList<QByteArray> System::execute(const QStringList &command)
{
    if (command.isEmpty())
        return {QByteArray(), QByteArray()};

    QProcess process;
    process.start(command.first(), command.mid(1), QIODevice::ReadWrite);
    process.waitForFinished(EXECUTE_TIMEOUT_MS);

    // Read before the kill, so a tool that ran too long still returns what it wrote by then.
    QList<QByteArray> result{process.readAllStandardOutput(), process.readAllStandardError()};
    if (process.state() != QProcess::NotRunning) {
        // The limit was reached: the child goes before the call returns.
        process.kill();
        process.waitForFinished(-1);
    }
    return result;
}

QString System::cpuArchitecture()
{
    return QSysInfo::currentCpuArchitecture() == QLatin1String("arm64") ? QStringLiteral("arm64")
                                                                         : QStringLiteral("x86_64");
}
