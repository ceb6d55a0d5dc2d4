#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

class Application;
class Profiler;

// The verdicts of one check, as text columns for a person or JSON for a script.
class CheckReport
{
public:
    struct Entry
    {
        QString name;
        // Empty when not installed.
        QString installedName;
        QString installedVersion;
        QString latestVersion;
        // "update", "current", "newer" or "not-installed".
        QString state;
        QString fileName;
        QString releaseDate;
        QString sha256;
    };

    static constexpr int SCHEMA = 1;

    // One entry per catalogue name, in catalogue order, matched and compared as the table does.
    CheckReport(Profiler &profiler, const QString &catalogueAddress, const QDateTime &checkedAt);

    bool hasUpdates() const;

    // NAME  INSTALLED  LATEST lines for the entries with an update, or for every entry with a
    // STATE column.
    QString text(bool all) const;
    QByteArray json() const;

    static QString state(const Application &app);

private:
    QList<Entry> m_entries;
    QString m_catalogueAddress;
    QDateTime m_checkedAt;
};
