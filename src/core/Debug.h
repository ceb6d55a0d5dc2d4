#pragma once

#include <QString>
#include <QStringList>
#include <QTextStream>

class QFile;

// One log line: built with <<, written to the console and (up to INFO) the log file when destroyed.
class Debug
{
public:
    static const QStringList LEVEL;

    // fileName names the log in the program's folder: each program keeps one of its own.
    static void init(const QString &fileName = QStringLiteral("velquorin.log"));
    static QString logFilePath();

    explicit Debug(int level);
    ~Debug();

    Debug(const Debug &) = delete;
    Debug &operator=(const Debug &) = delete;

    template<typename T>
    Debug &operator<<(const T &value)
    {
        m_stream << value;
        return *this;
    }

private:
    int m_level;
    QString m_buffer;
    QTextStream m_stream;

    static QFile *s_logFile;
    static QTextStream *s_logStream;
};
