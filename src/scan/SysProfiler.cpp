#include "SysProfiler.h"

#include "Debug.h"
#include "System.h"

#include <algorithm>
#include <thread>
#include <vector>

#include <QElapsedTimer>
#include <QFile>
#include <QMutexLocker>
#include <QSet>
#include <QTextStream>
#include <QXmlStreamReader>

const QStringList SysProfiler::SEARCH_ENGINE_NAME = {
    QStringLiteral("find"), QStringLiteral("mdfind"), QStringLiteral("system_profiler"),
    QStringLiteral("registry")};

// One command line per engine that has a tool; REGISTRY has none.
const QList<QStringList> SysProfiler::COMMAND = {
    {QStringLiteral("find"), QStringLiteral("/Applications"), QStringLiteral("-maxdepth"),
     QStringLiteral("3"), QStringLiteral("-type"), QStringLiteral("d"), QStringLiteral("-name"),
     QStringLiteral("*.app")},
    {QStringLiteral("mdfind"), QStringLiteral("-onlyin"), QStringLiteral("/Applications"),
     QStringLiteral("kMDItemFSName == '*.app'")},
    {QStringLiteral("system_profiler"), QStringLiteral("SPApplicationsDataType")},
};

namespace {
const QString VERSION = QStringLiteral("Version");
const QString PLIST_SUFFIX = QStringLiteral("/Contents/Info.plist");
const QString SHORT_VERSION_KEY = QStringLiteral("CFBundleShortVersionString");
const QString LONG_VERSION_KEY = QStringLiteral("CFBundleLongVersionString");

// The Mac's file system may hand back a name decomposed while the catalogue writes it composed:
// names are kept and looked up in one form.
QString nameKey(const QString &name)
{
    return name.normalized(QString::NormalizationForm_C);
}
} // namespace

SysProfiler::SysProfiler(SearchEngine engine)
    : m_engine(engine)
{
    Debug(2) << "SysProfiler - Initialized";
    Debug(2) << "SysProfiler - System search engine: " << SEARCH_ENGINE_NAME.value(engine);
}

SysProfiler::~SysProfiler()
{
    // run() has no event loop and a scan cannot be cut short: this waits for it to end, but
    // not for a rescan that was still to follow it.
    {
        QMutexLocker locker(&m_mutex);
        m_rescanPending = false;
    }
    quit();
    wait();
}

void SysProfiler::changeEngine(SearchEngine engine)
{
    m_engine = engine;
}

void SysProfiler::clear()
{
    QMutexLocker locker(&m_mutex);
    m_hasData = false;
    m_data.clear();
    m_sortedNames.clear();
    m_versionCache.clear();
    ++m_cacheGeneration;
}

bool SysProfiler::hasData() const
{
    QMutexLocker locker(&m_mutex);
    return m_hasData;
}

bool SysProfiler::isScanning() const
{
    QMutexLocker locker(&m_mutex);
    return m_scanning;
}

qsizetype SysProfiler::size() const
{
    QMutexLocker locker(&m_mutex);
    return m_data.size();
}

void SysProfiler::update()
{
    clear();
    Debug(2) << "SysProfiler - data Updating...";
    QElapsedTimer timer;
    timer.start();

    // The command runs and its output is parsed without the lock: lookups never wait for it.
    // The engine is read once: a change meanwhile waits for the next scan.
    const SearchEngine engine = m_engine;
    InfoTable table;
    if (engine == SYSTEM_PROFILER)
        exec_system_profiler(table);
    else
        findWith(engine, table);
    QStringList sortedNames = table.keys();
    std::sort(sortedNames.begin(), sortedNames.end());

    {
        QMutexLocker locker(&m_mutex);
        m_data.swap(table);
        m_sortedNames.swap(sortedNames);
        // Versions asked for during the scan were read against the empty table.
        m_versionCache.clear();
        ++m_cacheGeneration;
        m_hasData = true;
    }
    Debug(2) << "SysProfiler - data updated (execution duration: " << timer.elapsed() / 1000.0
             << "s)";
}

void SysProfiler::threadUpdate()
{
    bool running;
    {
        // A scan already running may have listed the bundles before the change that asks for
        // this one: one more scan follows it, and requests made meanwhile merge into it.
        QMutexLocker locker(&m_mutex);
        running = m_scanning;
        m_rescanPending = m_rescanPending || running;
        m_scanning = true;
    }
    if (running) {
        Debug(2) << "SysProfiler - Scan already running, the next one follows it";
        return;
    }
    // A thread that has just ended its last scan may still be winding down; start() would ignore it.
    wait();
    start(QThread::InheritPriority);
}

void SysProfiler::run()
{
    Debug(2) << "SysProfiler - New thread start";
    forever {
        update();
        QMutexLocker locker(&m_mutex);
        if (!m_rescanPending) {
            m_scanning = false;
            break;
        }
        m_rescanPending = false;
    }
    // Once, for the last scan: the table read in between would be the next scan's empty one.
    emit workFinished();
}

QByteArray SysProfiler::runCommand(SearchEngine engine)
{
    if (engine < 0 || engine >= COMMAND.size())
        return {};
    return System::execute(COMMAND.at(engine)).value(0);
}

int SysProfiler::exec_system_profiler(InfoTable &table)
{
    parseSystemProfilerOutput(runCommand(SYSTEM_PROFILER), table);
    return 0;
}

int SysProfiler::exec_find(InfoTable &table)
{
    findWith(m_engine, table);
    return 0;
}

void SysProfiler::findWith(SearchEngine engine, InfoTable &table)
{
    parseFindOutput(runCommand(engine), engine, table);
}

void SysProfiler::parseSystemProfilerOutput(const QByteArray &output, InfoTable &table)
{
    QTextStream in(output);
    in.readLine(); // the section title
    while (!in.atEnd()) {
        const QString nameLine = in.readLine().trimmed();
        if (!nameLine.endsWith(QLatin1Char(':')))
            continue;
        const QString name = nameLine.chopped(1);
        in.readLine(); // the blank line after a name line

        InfoRecord record;
        while (!in.atEnd()) {
            const QString line = in.readLine().trimmed();
            if (line.isEmpty())
                break;
            const qsizetype separator = line.indexOf(QLatin1String(": "));
            if (separator < 0)
                continue;
            record.insert(line.left(separator), line.mid(separator + 2));
        }
        if (!record.isEmpty())
            table.insert(nameKey(name), record);
    }
}

void SysProfiler::parseFindOutput(const QByteArray &output, SearchEngine engine,
                                  InfoTable &table)
{
    QTextStream in(output);
    QString line;
    while (in.readLineInto(&line)) {
        // A bundle inside another application's bundle is a helper, not an application.
        if (line.contains(QLatin1String(".app/Contents/")))
            continue;
        QString name = line.mid(line.lastIndexOf(QLatin1Char('/')) + 1);
        name.remove(QLatin1String(".app"));
        if (name.isEmpty())
            continue;
        name = nameKey(name);
        // Of two bundles with one name, a later line replaces an earlier one when it begins with
        // /Applications/. On a Mac every line does, so the bundle listed last wins, in the order
        // the tool walked the folders; only a path from elsewhere gives way to the earlier one.
        if (table.contains(name) && !line.startsWith(QLatin1String("/Applications/")))
            continue;
        table.insert(name, InfoRecord(line));
    }

    Debug(2) << "SysProfiler [" << SEARCH_ENGINE_NAME.value(engine) << "] \u2014 " << table.size()
             << " apps found";
    for (auto it = table.cbegin(); it != table.cend(); ++it)
        Debug(2) << "  + " << it.key() << " (" << it.value().value(InfoRecord::LOCATION) << ")";
}

QStringList SysProfiler::find(const QString &name) const
{
    // An empty name would begin every name: it stands for no application.
    if (name.isEmpty())
        return {};
    const QString prefix = nameKey(name);
    QMutexLocker locker(&m_mutex);
    // Every name that begins with the prefix sorts at or after it, all of them together.
    QStringList names;
    for (auto it = std::lower_bound(m_sortedNames.cbegin(), m_sortedNames.cend(), prefix);
         it != m_sortedNames.cend() && it->startsWith(prefix); ++it)
        names.append(*it);
    return names;
}

bool SysProfiler::isInstall(const QString &name) const
{
    return !find(name).isEmpty();
}

InfoRecord SysProfiler::getInfo(const QString &name) const
{
    QMutexLocker locker(&m_mutex);
    return m_data.value(nameKey(name));
}

QString SysProfiler::getValue(const QString &name, const QString &field) const
{
    QMutexLocker locker(&m_mutex);
    const auto it = m_data.constFind(nameKey(name));
    return it == m_data.cend() ? QString() : it->value(field);
}

QString SysProfiler::getVersion(const QString &name)
{
    return readVersion(name).version;
}

SysProfiler::VersionRead SysProfiler::readVersion(const QString &name)
{
    // Held throughout, so a scan cannot clear the cache between the read and the store.
    QMutexLocker locker(&m_mutex);
    if (m_engine == SYSTEM_PROFILER) {
        const QString version = getValue(name, VERSION);
        return {version, version, SCAN_FIELD, false};
    }

    const QString key = nameKey(name);
    const auto cached = m_versionCache.constFind(key);
    if (cached != m_versionCache.cend())
        return *cached;

    return storeVersion(name, readPlistVersion(name));
}

SysProfiler::VersionRead SysProfiler::storeVersion(const QString &name, VersionRead read)
{
    const qsizetype space = read.text.indexOf(QLatin1Char(' '));
    read.version = space < 0 ? read.text : read.text.left(space);
    // An empty answer is kept too: the warning comes once per name per scan.
    m_versionCache.insert(nameKey(name), read);
    if (read.version.isEmpty()) {
        Debug(1) << "SysProfiler - Cannot read version for '" << name << "' \u2014 plist: "
                 << plistPath(name);
    }
    return read;
}

void SysProfiler::readVersions(const QStringList &names)
{
    if (m_engine == SYSTEM_PROFILER)
        return;
    QStringList missing;
    quint64 generation;
    {
        QMutexLocker locker(&m_mutex);
        generation = m_cacheGeneration;
        QSet<QString> seen;
        for (const QString &name : names) {
            const QString key = nameKey(name);
            if (!m_versionCache.contains(key) && !seen.contains(key)) {
                seen.insert(key);
                missing.append(name);
            }
        }
    }

    // Parsing the lists is most of the work, and each stands alone: without the lock, side by side.
    std::vector<VersionRead> reads(size_t(missing.size()));
    std::atomic<qsizetype> next{0};
    const auto work = [&] {
        for (qsizetype i = next++; i < missing.size(); i = next++)
            reads[size_t(i)] = readPlistVersion(missing.at(i));
    };
    std::vector<std::thread> helpers;
    const int helperCount = qBound(0, QThread::idealThreadCount() - 1, int(missing.size() / 64));
    for (int i = 0; i < helperCount; ++i)
        helpers.emplace_back(work);
    work();
    for (std::thread &helper : helpers)
        helper.join();

    QMutexLocker locker(&m_mutex);
    // A scan stored meanwhile: what was read belongs to the table it replaced.
    if (generation != m_cacheGeneration)
        return;
    for (qsizetype i = 0; i < missing.size(); ++i) {
        if (!m_versionCache.contains(nameKey(missing.at(i))))
            storeVersion(missing.at(i), reads[size_t(i)]);
    }
}

QString SysProfiler::getObtainedFrom(const QString &name) const
{
    return getValue(name, QStringLiteral("Obtained from"));
}

QString SysProfiler::getLastModified(const QString &name) const
{
    return getValue(name, QStringLiteral("Last Modified"));
}

QString SysProfiler::getKind(const QString &name) const
{
    return getValue(name, QStringLiteral("Kind"));
}

QString SysProfiler::getSignedBy(const QString &name) const
{
    return getValue(name, QStringLiteral("Signed by"));
}

QString SysProfiler::getLocation(const QString &name) const
{
    return getValue(name, InfoRecord::LOCATION);
}

QString SysProfiler::getInfoString(const QString &name) const
{
    return getValue(name, QStringLiteral("Get Info String"));
}

QString SysProfiler::plistPath(const QString &name) const
{
    return getLocation(name) + PLIST_SUFFIX;
}

QString SysProfiler::findPlistVersion(const QString &name) const
{
    return readPlistVersion(name).text;
}

SysProfiler::VersionRead SysProfiler::readPlistVersion(const QString &name) const
{
    const QString path = plistPath(name);
    VersionRead read;
    read.text = findPlistValue(path, SHORT_VERSION_KEY, &read.throughPlutil);
    read.source = SHORT_VERSION;
    if (read.text.isEmpty()) {
        read.text = findPlistValue(path, LONG_VERSION_KEY, &read.throughPlutil);
        read.source = LONG_VERSION;
    }
    if (read.text.isEmpty())
        read.source = NOT_READ;
    return read;
}

QString SysProfiler::findPlistValue(const QString &path, const QString &key, bool *throughPlutil) const
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};

    // One read of the whole list: the reader then parses from memory, not through the device.
    QXmlStreamReader reader(file.readAll());
    file.close();
    QString result;
    bool marked = false;
    // Read to the end: of a key seen twice (a nested dictionary), the last value wins.
    while (!reader.atEnd() && !reader.hasError()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (reader.name() == QLatin1String("key")) {
            if (reader.readElementText() == key)
                marked = true;
            continue;
        }
        if (marked)
            result = reader.readElementText();
        marked = false;
    }

    // A binary list is not XML: the platform's tool reads it.
    if (reader.hasError() && result.isEmpty()) {
        Debug(2) << "XML parsing failed for " << path << ", trying plutil...";
        const QStringList command = {QStringLiteral("plutil"), QStringLiteral("-extract"), key,
                                     QStringLiteral("raw"), path};
        result = QString::fromUtf8(System::execute(command).value(0)).trimmed();
        if (throughPlutil)
            *throughPlutil = true;
    }
    return result;
}
