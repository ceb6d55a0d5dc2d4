/*
 * Gathers a message in a short-lived object and writes it out in the destructor. Every object has
 * its own buffer, so threads share only the file and its stream, which s_fileMutex guards. Until
 * init() has opened the file, messages go to the console alone.
 */
#include "Debug.h"

#include "Identity.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QMutex>

const QStringList Debug::LEVEL = {QStringLiteral("ERROR"), QStringLiteral("WARNING"),
                                  QStringLiteral("INFO"), QStringLiteral("DEBUG")};
QFile *Debug::s_logFile = nullptr;
QTextStream *Debug::s_logStream = nullptr;

namespace {
// The scanner's thread logs too; one line at a time reaches the file.
QMutex s_fileMutex;
constexpr int FILE_LEVEL_MAX = 2;
} // namespace

void Debug::init(const QString &fileName)
{
    const QString folder = Identity::programFolder();
    QDir().mkpath(folder);

    QMutexLocker locker(&s_fileMutex);
    // A second start of the log (the tests do it) must not keep writing to the earlier file.
    delete s_logStream;
    s_logStream = nullptr;
    // The stream is deleted before its file, because its destructor may still flush into it.
    delete s_logFile;
    s_logFile = new QFile(folder + fileName);
    // On failure s_logStream stays null, which the destructor takes as having no file to write to.
    if (!s_logFile->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return;

    s_logStream = new QTextStream(s_logFile);
    *s_logStream << "=== " << Identity::NAME << " " << Identity::VERSION << " \u2014 "
                 << QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                 << " ===\n";
    s_logStream->flush();
}

QString Debug::logFilePath()
{
    QMutexLocker locker(&s_fileMutex);
    return s_logFile ? s_logFile->fileName() : QString();
}

Debug::Debug(int level)
    : m_level(level)
    , m_stream(&m_buffer, QIODevice::ReadWrite)
{
    // A level outside the list gives empty brackets instead of an invalid access.
    m_stream << QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"))
             << " [" << LEVEL.value(level) << "] ";
}

Debug::~Debug()
{
    m_stream.flush();
    qDebug().noquote().nospace() << m_buffer;

    if (m_level > FILE_LEVEL_MAX)
        return;
    QMutexLocker locker(&s_fileMutex);
    if (!s_logStream)
        return;
    *s_logStream << m_buffer << '\n';
    // Flushed line by line, so the log is current even if the program ends abruptly.
    s_logStream->flush();
}
