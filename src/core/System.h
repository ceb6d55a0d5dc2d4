#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// Services of the operating system: running a tool, naming the processor.
class System
{
public:
    System() = delete;

    // Runs command[0] with the other items as its arguments (no shell), for at most 30 s.
    // Returns {standard output, standard error}.
    static QList<QByteArray> execute(const QStringList &command);

    // "arm64" or "x86_64".
    static QString cpuArchitecture();

    static constexpr int EXECUTE_TIMEOUT_MS = 30000;
};
