/*
 * Turns file system changes around the bundles of opened installers into throttled rescan
 * requests. watch() stores an entry in m_watches, syncPaths() points the one shared
 * QFileSystemWatcher at the union of the entries' paths, and onPathChanged() leads through
 * requestRescan() to rescanRequested. The receiver must call onScanFinished() after its scan,
 * since an entry is verified and dropped there; otherwise its idle timer ends it. A change to
 * m_watches or to a bundle path has to be followed by syncPaths().
 */
#include "InstallWatcher.h"

#include "Debug.h"
#include "Profiler.h"

#include <QFileInfo>
#include <QSet>

InstallWatcher::InstallWatcher(const Profiler &profiler, const QString &applicationsFolder,
                               QObject *parent, std::chrono::milliseconds rescanInterval,
                               std::chrono::milliseconds idleLimit)
    : QObject(parent)
    , m_profiler(profiler)
    , m_applicationsFolder(applicationsFolder)
    , m_rescanInterval(rescanInterval)
    , m_idleLimit(idleLimit)
{
    m_deferredRescan.setSingleShot(true);
    // A coarse timer may fire up to 5% early; requestRescan() would then still find the interval
    // running and defer a second time.
    m_deferredRescan.setTimerType(Qt::PreciseTimer);
    connect(&m_deferredRescan, &QTimer::timeout, this, &InstallWatcher::requestRescan);
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &InstallWatcher::onPathChanged);
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &InstallWatcher::onPathChanged);
}

InstallWatcher::~InstallWatcher() = default;

void InstallWatcher::watch(const Entry &entry)
{
    // operator[] creates the entry when the name is new, with a null idleTimer; a repeated watch
    // keeps its timer, which is started afresh below.
    Watch &watch = m_watches[entry.name];
    watch.entry = entry;
    if (!watch.idleTimer) {
        watch.idleTimer = new QTimer(this);
        watch.idleTimer->setSingleShot(true);
        const QString name = entry.name;
        connect(watch.idleTimer, &QTimer::timeout, this, [this, name] {
            Debug(2) << "Install - No change for "
                     << std::chrono::duration_cast<std::chrono::minutes>(m_idleLimit).count()
                     << " minutes, no longer watching: " << name;
            forget(name);
        });
    }
    watch.idleTimer->start(m_idleLimit);
    syncPaths();
}

QStringList InstallWatcher::watching() const
{
    return m_watches.keys();
}

void InstallWatcher::onWindowActivated()
{
    if (!m_watches.isEmpty())
        requestRescan();
}

void InstallWatcher::onScanFinished(const std::function<Installed(const QString &name)> &installed)
{
    bool moved = false;
    // keys() is a copy, so forget() can erase from the hash during the loop. Each name is looked
    // up again because a slot on verified may have removed others.
    for (const QString &name : m_watches.keys()) {
        const auto it = m_watches.find(name);
        if (it == m_watches.end())
            continue;
        Watch &watch = *it;
        const Installed found = installed(name);
        // An empty version never verifies, whatever the target. A version above the target does: a
        // target of 1.2 is met by 1.2, 1.2.0 and 1.3.
        if (!found.version.isEmpty()
            && m_profiler.versionCompare(found.version, watch.entry.targetVersion) >= 0) {
            const QString old = watch.entry.oldVersion.isEmpty() ? QStringLiteral("(not installed)")
                                                                 : watch.entry.oldVersion;
            Debug(2) << "Install verified: " << name << " " << old << " \u2192 " << found.version;
            forget(name);
            emit verified(name);
            continue;
        }
        // The installer put the bundle somewhere else, or put it there for the first time.
        if (found.bundlePath != watch.entry.bundlePath) {
            // An empty path from the scan is taken over too; pathsOf() then falls back to the
            // applications folder.
            watch.entry.bundlePath = found.bundlePath;
            moved = true;
        }
    }
    if (moved)
        syncPaths();
}

QStringList InstallWatcher::pathsOf(const Entry &entry) const
{
    if (entry.bundlePath.isEmpty())
        return {m_applicationsFolder};
    const QString contents = entry.bundlePath + QStringLiteral("/Contents");
    // The folder above sees a bundle replaced as a whole; the list itself, a rewrite in place.
    return {QFileInfo(entry.bundlePath).absolutePath(), entry.bundlePath, contents,
            contents + QStringLiteral("/Info.plist")};
}

void InstallWatcher::onPathChanged(const QString &path)
{
    bool ours = false;
    // No early exit: two bundles in one folder share that folder's path, and a change there
    // restarts both idle limits.
    for (Watch &watch : m_watches) {
        if (pathsOf(watch.entry).contains(path)) {
            watch.idleTimer->start(m_idleLimit);
            ours = true;
        }
    }
    if (!ours)
        return;
    // QFileSystemWatcher drops a file once it is removed or replaced by renaming, so the paths are
    // added again here or later changes would go unseen.
    syncPaths();
    requestRescan();
}

void InstallWatcher::requestRescan()
{
    const auto since = std::chrono::milliseconds(m_sinceRescan.isValid() ? m_sinceRescan.elapsed() : 0);
    if (m_sinceRescan.isValid() && since < m_rescanInterval) {
        // A running deferral is not restarted, so a steady stream of changes cannot push the
        // rescan back. With an interval of 2000 ms and 500 ms passed, it waits 1500 ms.
        if (!m_deferredRescan.isActive())
            m_deferredRescan.start(m_rescanInterval - since);
        return;
    }
    m_deferredRescan.stop();
    m_sinceRescan.start();
    emit rescanRequested();
}

void InstallWatcher::forget(const QString &name)
{
    const auto it = m_watches.find(name);
    if (it == m_watches.end())
        return;
    it->idleTimer->stop();
    it->idleTimer->deleteLater();
    m_watches.erase(it);
    // A rescan still to come was for a change that nothing watched needs any more.
    if (m_watches.isEmpty())
        m_deferredRescan.stop();
    syncPaths();
}

void InstallWatcher::syncPaths()
{
    QSet<QString> wanted;
    for (const Watch &watch : std::as_const(m_watches)) {
        for (const QString &path : pathsOf(watch.entry))
            wanted.insert(path);
    }
    QStringList unwanted;
    for (const QString &path : m_watcher.files() + m_watcher.directories()) {
        // remove() is true for a path already watched and still needed, so after the loop wanted
        // holds just the paths to add.
        if (!wanted.remove(path))
            unwanted.append(path);
    }
    if (!unwanted.isEmpty())
        m_watcher.removePaths(unwanted);
    // A path that does not exist (yet) is left out; the folder above it reports its arrival.
    QStringList missing;
    for (const QString &path : std::as_const(wanted)) {
        if (QFileInfo::exists(path))
            missing.append(path);
    }
    if (!missing.isEmpty())
        m_watcher.addPaths(missing);
}
