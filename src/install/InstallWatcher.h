#pragma once

#include <QElapsedTimer>
#include <QFileSystemWatcher>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <functional>

class Profiler;

// After an installer was handed to the desktop: watches where the entry's bundle is (or lands) and
// asks for a rescan when something there changes, until the installed version reaches the
// catalogue's or nothing changed for a long while.
class InstallWatcher : public QObject
{
    Q_OBJECT

public:
    struct Entry
    {
        QString name;
        // Empty for an entry that was not installed: the applications folder is watched instead.
        QString bundlePath;
        QString oldVersion;
        QString targetVersion;
    };

    // What a scan found for a catalogue entry.
    struct Installed
    {
        QString version;
        QString bundlePath;
    };

    static constexpr std::chrono::milliseconds RESCAN_INTERVAL{2000};
    static constexpr std::chrono::milliseconds IDLE_LIMIT = std::chrono::minutes(30);

    InstallWatcher(const Profiler &profiler, const QString &applicationsFolder,
                   QObject *parent = nullptr, std::chrono::milliseconds rescanInterval = RESCAN_INTERVAL,
                   std::chrono::milliseconds idleLimit = IDLE_LIMIT);
    ~InstallWatcher() override;

    // An installer for the entry was opened; an earlier watch of the same entry starts over.
    void watch(const Entry &entry);
    QStringList watching() const;

    // The window is active again: the user may be back from the installer.
    void onWindowActivated();
    // Verifies every watched entry against what the scan found.
    void onScanFinished(const std::function<Installed(const QString &name)> &installed);

signals:
    void rescanRequested();
    void verified(const QString &name);

private:
    struct Watch
    {
        Entry entry;
        // A child of the watcher; deleted later, as it may be the one that just timed out.
        QTimer *idleTimer = nullptr;
    };

    QStringList pathsOf(const Entry &entry) const;
    void onPathChanged(const QString &path);
    void requestRescan();
    void forget(const QString &name);
    // Watches exactly the paths the entries need, again after a file was replaced.
    void syncPaths();

    const Profiler &m_profiler;
    QString m_applicationsFolder;
    std::chrono::milliseconds m_rescanInterval;
    std::chrono::milliseconds m_idleLimit;
    QFileSystemWatcher m_watcher;
    QHash<QString, Watch> m_watches;
    QElapsedTimer m_sinceRescan;
    QTimer m_deferredRescan;
};
