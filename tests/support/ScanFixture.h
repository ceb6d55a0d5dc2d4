#pragma once

#include "TestHome.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QtTest>

// Sets an environment variable while the object lives.
class EnvVar
{
public:
    EnvVar(const char *name, const QByteArray &value)
        : m_name(name)
        , m_wasSet(qEnvironmentVariableIsSet(name))
        , m_old(qgetenv(name))
    {
        qputenv(name, value);
    }
    ~EnvVar()
    {
        if (m_wasSet)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }
    EnvVar(const EnvVar &) = delete;
    EnvVar &operator=(const EnvVar &) = delete;

private:
    const char *m_name;
    bool m_wasSet;
    QByteArray m_old;
};

// A tree of bundles built by make_fixture.py, with the platform stand-ins first on PATH.
class ScanFixture
{
public:
    ScanFixture()
        : m_path(QStringLiteral(VELQUORIN_PLATFORM_DIR))
        , m_root("VELQUORIN_FIXTURE_ROOT", QFile::encodeName(m_dir.path()))
    {
    }

    // json: the list of bundles, as make_fixture.py reads it.
    bool build(const QByteArray &json, QString *error)
    {
        QProcess process;
        process.start(QStringLiteral(VELQUORIN_PLATFORM_DIR "/make_fixture.py"),
                      {m_dir.path(), QStringLiteral("-")});
        process.write(json);
        process.closeWriteChannel();
        if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit
            || process.exitCode() != 0) {
            *error = QStringLiteral("make_fixture.py failed: ") + process.errorString() + ' '
                     + QString::fromUtf8(process.readAllStandardError());
            return false;
        }
        return true;
    }

    // The real path of a bundle, given relative to Applications/.
    QString bundle(const QString &relative) const
    {
        return m_dir.path() + QStringLiteral("/Applications/") + relative;
    }
    QString plist(const QString &relative) const
    {
        return bundle(relative) + QStringLiteral("/Contents/Info.plist");
    }

private:
    QTemporaryDir m_dir;
    PathPrepend m_path;
    EnvVar m_root;
};

// The log lines written since the last mark, each without its time stamp: "[INFO] SysProfiler - ...".
class LogReader
{
public:
    explicit LogReader(const TestHome &home)
        : m_home(home)
    {
    }

    void mark() { m_seen = m_home.logLines().size(); }

    QStringList lines() const
    {
        QStringList result;
        const QStringList all = m_home.logLines();
        for (qsizetype i = m_seen; i < all.size(); ++i)
            result.append(all.at(i).mid(all.at(i).indexOf(QLatin1Char(' ')) + 1));
        return result;
    }

    QStringList take()
    {
        const QStringList result = lines();
        m_seen += result.size();
        return result;
    }

    // The lines since the mark that begin with prefix.
    QStringList matching(const QString &prefix) const
    {
        QStringList result;
        for (const QString &line : lines()) {
            if (line.startsWith(prefix))
                result.append(line);
        }
        return result;
    }

private:
    const TestHome &m_home;
    qsizetype m_seen = 0;
};
