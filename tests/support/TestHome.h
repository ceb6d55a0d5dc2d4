#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QtTest>

// A throw-away home folder: HOME points at it while the object lives.
class TestHome
{
public:
    TestHome()
        : m_oldHome(qgetenv("HOME"))
    {
        QVERIFY2(m_dir.isValid(), "cannot create a temporary home");
        qputenv("HOME", QFile::encodeName(m_dir.path()));
    }
    ~TestHome() { qputenv("HOME", m_oldHome); }

    TestHome(const TestHome &) = delete;
    TestHome &operator=(const TestHome &) = delete;

    QString path() const { return m_dir.path(); }
    // The program's own folder under this home, with its trailing slash.
    QString programFolder() const { return m_dir.path() + QStringLiteral("/Library/Velquorin/"); }
    QString logPath() const { return programFolder() + QStringLiteral("velquorin.log"); }
    QString configPath() const { return programFolder() + QStringLiteral("config.xml"); }

    // Writes a file, making its folder first.
    static bool writeFile(const QString &path, const QByteArray &content)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        return file.write(content) == content.size();
    }

    QStringList logLines() const
    {
        QFile file(logPath());
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private:
    QByteArray m_oldHome;
    QTemporaryDir m_dir;
};

// Puts a folder first on PATH while the object lives (for the stand-ins of the platform's tools).
class PathPrepend
{
public:
    explicit PathPrepend(const QString &folder)
        : m_oldPath(qgetenv("PATH"))
    {
        qputenv("PATH", QFile::encodeName(folder) + ':' + m_oldPath);
    }
    ~PathPrepend() { qputenv("PATH", m_oldPath); }

    PathPrepend(const PathPrepend &) = delete;
    PathPrepend &operator=(const PathPrepend &) = delete;

private:
    QByteArray m_oldPath;
};
