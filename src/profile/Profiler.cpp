#include "Profiler.h"

#include "Debug.h"

#include <limits>

namespace {

// The part before the first "(", trimmed, split at every "." (empty components kept).
QStringList versionComponents(const QString &version)
{
    const qsizetype bracket = version.indexOf(QLatin1Char('('));
    return version.left(bracket).trimmed().split(QLatin1Char('.'));
}

// The leading decimal digits (any script) as a number; 0 for none or beyond a signed 32-bit int.
qint64 componentValue(const QString &component)
{
    qint64 value = 0;
    for (const char32_t c : component.toUcs4()) {
        if (!QChar::isDigit(c))
            break;
        value = value * 10 + QChar::digitValue(c);
        if (value > std::numeric_limits<qint32>::max())
            return 0;
    }
    return value;
}

} // namespace

Profiler::Profiler(const QString &baseURL, const QString &csvPath, const QString &csvSeparator,
                   const QString &softPath)
    : m_webProfiler(baseURL, csvPath, csvSeparator, softPath)
    , m_regex(QStringLiteral("^[0-9. ]*$"))
{
    // The scanner emits on its own thread; the relay reaches the main thread queued.
    connect(&m_sysProfiler, &SysProfiler::workFinished, this, &Profiler::workFinished);
}

void Profiler::webData_update()
{
    m_webProfiler.update();
}

void Profiler::webData_clear()
{
    m_webProfiler.clear();
}

void Profiler::webData_setConfig(const QString &url, const QString &csvPath, const QString &csvSeparator,
                                 const QString &softPath)
{
    m_webProfiler.setUrl(url);
    m_webProfiler.setCsvPath(csvPath);
    m_webProfiler.setCsvSeparator(csvSeparator);
    m_webProfiler.setSoftPath(softPath);
}

QString Profiler::webData_lastError() const
{
    return m_webProfiler.lastError();
}

QStringList Profiler::getWebAppList() const
{
    return m_webProfiler.getAppList();
}

QString Profiler::getWebVersion(const QString &name) const
{
    return m_webProfiler.getVersion(name);
}

QString Profiler::getReleaseDate(const QString &name) const
{
    return m_webProfiler.getReleaseDate(name);
}

QString Profiler::getFilename(const QString &name) const
{
    return m_webProfiler.getFilename(name);
}

QUrl Profiler::getUrlToFile(const QString &name) const
{
    return m_webProfiler.getUrlToFile(name);
}

QString Profiler::getWebValue(const QString &name, const QString &field) const
{
    return m_webProfiler.getValue(name, field);
}

void Profiler::sysData_update()
{
    m_sysProfiler.update();
}

void Profiler::sysData_update_thread()
{
    m_sysProfiler.threadUpdate();
}

bool Profiler::sysData_hasData() const
{
    return m_sysProfiler.hasData();
}

void Profiler::sysData_clear()
{
    m_sysProfiler.clear();
}

QString Profiler::getSysVersion(const QString &name)
{
    return m_sysProfiler.getVersion(name);
}

bool Profiler::isInstall(const QString &name) const
{
    return m_sysProfiler.isInstall(name);
}

QString Profiler::getLocation(const QString &name) const
{
    return m_sysProfiler.getLocation(name);
}

QString Profiler::getObtainedFrom(const QString &name) const
{
    return m_sysProfiler.getObtainedFrom(name);
}

QString Profiler::getLastModified(const QString &name) const
{
    return m_sysProfiler.getLastModified(name);
}

QString Profiler::getKind(const QString &name) const
{
    return m_sysProfiler.getKind(name);
}

QString Profiler::getSignedBy(const QString &name) const
{
    return m_sysProfiler.getSignedBy(name);
}

QString Profiler::getInfoString(const QString &name) const
{
    return m_sysProfiler.getInfoString(name);
}

QString Profiler::find(const QString &name)
{
    const QStringList candidates = m_sysProfiler.find(name);

    if (candidates.isEmpty()) {
        if (m_sysProfiler.hasData())
            Debug(1) << "Profiler - '" << name << "' \u2192 NOT FOUND in system";
        return QString();
    }

    if (candidates.size() == 1) {
        const QString &candidate = candidates.first();
        Debug(2) << "Profiler - '" << name << "' \u2192 matched '" << candidate << "' v"
                 << m_sysProfiler.getVersion(candidate);
        return candidate;
    }

    // Among the candidates that only add a version-like suffix to the name, the highest version wins.
    QString bestVersion = QStringLiteral("0");
    qsizetype bestIndex = 0;
    QStringList described;
    for (qsizetype i = 0; i < candidates.size(); ++i) {
        const QString &candidate = candidates.at(i);
        const QString remainder = QString(candidate).remove(name);
        const QString version = m_sysProfiler.getVersion(candidate);
        if ((remainder.isEmpty() || m_regex.match(remainder).hasMatch())
            && versionCompare(bestVersion, version) <= 0) {
            bestVersion = version;
            bestIndex = i;
        }
        described.append(QLatin1Char('\'') + candidate + QStringLiteral("' v") + version);
    }

    Debug(2) << "Profiler - '" << name << "' \u2192 " << candidates.size() << " candidates: ["
             << described.join(QStringLiteral(", ")) << "]" << " \u2192 matched '" << candidates.at(bestIndex)
             << "' v" << bestVersion;
    return candidates.at(bestIndex);
}

int Profiler::versionCompare(const QString &a, const QString &b) const
{
    const QStringList left = versionComponents(a);
    const QStringList right = versionComponents(b);
    // Over the longer list, a missing component counting as 0: 1.2 is below 1.2.1.
    const qsizetype count = qMax(left.size(), right.size());
    for (qsizetype i = 0; i < count; ++i) {
        const qint64 l = i < left.size() ? componentValue(left.at(i)) : 0;
        const qint64 r = i < right.size() ? componentValue(right.at(i)) : 0;
        if (l != r)
            return l > r ? 1 : -1;
    }
    return 0;
}

bool Profiler::regexMatch(const QString &text) const
{
    return m_regex.match(text).hasMatch();
}
