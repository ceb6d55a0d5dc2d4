#pragma once

#include "InfoTable.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QRecursiveMutex>
#include <QStringList>
#include <QThread>

#include <atomic>

// The installed-software scanner: runs an inventory tool on its own thread and answers lookups.
class SysProfiler : public QThread
{
    Q_OBJECT

public:
    enum SearchEngine : qint32 { FIND = 0, MDFIND = 1, SYSTEM_PROFILER = 2, REGISTRY = 3 };

    // Where an installed version was read, so that a verdict can be explained.
    enum VersionSource : qint32 { NOT_READ, SCAN_FIELD, SHORT_VERSION, LONG_VERSION };
    struct VersionRead
    {
        QString version;    // what getVersion answers
        QString text;       // as read, before it was cut at its first space
        VersionSource source = NOT_READ;
        bool throughPlutil = false; // the list was not XML: plutil read the key
    };

    static const QStringList SEARCH_ENGINE_NAME;
    static const QList<QStringList> COMMAND;

    explicit SysProfiler(SearchEngine engine = FIND);
    ~SysProfiler() override;

    void changeEngine(SearchEngine engine);
    void clear();
    bool hasData() const;
    // A scan runs, or was asked for and is about to: the table it will publish is not there yet.
    bool isScanning() const;
    qsizetype size() const;

    // Run the engine's command line and parse its standard output into table; always 0.
    int exec_system_profiler(InfoTable &table);
    int exec_find(InfoTable &table);

    // The parsing half of exec_system_profiler and exec_find, fed the tool's standard output.
    // parseFindOutput also writes the summary lines, naming the engine.
    static void parseSystemProfilerOutput(const QByteArray &output, InfoTable &table);
    static void parseFindOutput(const QByteArray &output, SearchEngine engine, InfoTable &table);

    QStringList find(const QString &name) const;
    bool isInstall(const QString &name) const;
    InfoRecord getInfo(const QString &name) const;
    QString getValue(const QString &name, const QString &field) const;
    QString getVersion(const QString &name);
    // getVersion with where it came from; cached alike.
    VersionRead readVersion(const QString &name);
    // Reads the versions of these names that the cache lacks, several property lists at once, for
    // a caller that needs them all; getVersion then answers from the cache.
    void readVersions(const QStringList &names);
    QString getObtainedFrom(const QString &name) const;
    QString getLastModified(const QString &name) const;
    QString getKind(const QString &name) const;
    QString getSignedBy(const QString &name) const;
    QString getLocation(const QString &name) const;
    QString getInfoString(const QString &name) const;

    QString findPlistVersion(const QString &name) const;
    QString findPlistValue(const QString &path, const QString &key, bool *throughPlutil = nullptr) const;
    // The Info.plist that the version of an installed application is read from.
    QString plistPath(const QString &name) const;

public slots:
    void update();
    void threadUpdate();

signals:
    void workFinished();

protected:
    void run() override;

private:
    // Standard output of the engine's command line; nothing for an engine without one.
    static QByteArray runCommand(SearchEngine engine);
    // exec_find for the engine a scan chose.
    static void findWith(SearchEngine engine, InfoTable &table);
    VersionRead readPlistVersion(const QString &name) const;
    // Cuts a version read from a property list at its first space and caches it (under the lock).
    VersionRead storeVersion(const QString &name, VersionRead read);

    // Set from the main thread, read by a scan on the scanner's thread.
    std::atomic<SearchEngine> m_engine;
    bool m_hasData = false;
    InfoTable m_data;
    // The names of m_data in order, so that a prefix lookup need not walk the whole table.
    QStringList m_sortedNames;
    QHash<QString, VersionRead> m_versionCache;
    // Counts the clearings of m_versionCache, so that versions read meanwhile are not stored.
    quint64 m_cacheGeneration = 0;
    // A threaded scan runs, and another was asked for meanwhile; both under m_mutex.
    bool m_scanning = false;
    bool m_rescanPending = false;
    mutable QRecursiveMutex m_mutex;
};
