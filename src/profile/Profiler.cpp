/*
 * Joins the catalogue held by m_webProfiler with the installed applications held by m_sysProfiler
 * and decides which installed name belongs to a catalogue name. The web and system methods forward
 * to one of the two; the decisions are made in match(), which gathers the candidates and picks
 * one, and in versionCompare(), which match() uses to rank them. find() is match() plus logging.
 * Catalogue getters take the catalogue name, while getters for the installed copy expect the name
 * that find() or chosenName() gave.
 */
#include "Profiler.h"

#include "Debug.h"

#include <limits>

namespace {

// The part before the first "(", trimmed, split at every "." (empty components kept).
QStringList versionComponents(const QString &version)
{
    // Without a bracket indexOf() gives -1, and left(-1) returns the whole string. "3.2 (45)"
    // becomes "3" and "2"; an empty version becomes one empty component, not an empty list.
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
        // Checked after each digit, so value cannot overflow 64 bits however long the component
        // is. "3b2" gives 3, and 20240101123456 gives 0 because it passes 2147483647.
        if (value > std::numeric_limits<qint32>::max())
            return 0;
    }
    return value;
}

// A component as a person reads its value: "3", "3b2 (3)", or "0 (none)" past the end.
QString componentText(const QStringList &components, qsizetype index, qint64 value)
{
    const QString number = QString::number(value);
    if (index >= components.size())
        return number + QStringLiteral(" (none)");
    const QString &text = components.at(index);
    if (text.isEmpty())
        return number + QStringLiteral(" (empty)");
    // The raw text is shown beside the number whenever they differ, also for a leading zero: "03"
    // appears as "03" (3).
    return text == number ? number : QLatin1Char('"') + text + QStringLiteral("\" (") + number + QLatin1Char(')');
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

void Profiler::webData_setPublicKey(const QString &publicKey)
{
    m_webProfiler.setPublicKey(publicKey);
}

void Profiler::webData_setCopyPath(const QString &path)
{
    m_webProfiler.setCopyPath(path);
}

QDateTime Profiler::webData_copyTime() const
{
    return m_webProfiler.copyTime();
}

// Sets the four values and does not itself call update(), so loading with the new settings is left
// to the caller.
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

bool Profiler::sysData_isScanning() const
{
    return m_sysProfiler.isScanning();
}

void Profiler::sysData_clear()
{
    m_sysProfiler.clear();
}

void Profiler::sysData_readVersions(const QStringList &names)
{
    // Every candidate of each name is collected, not just the one that would win, because match()
    // asks for the version of each. They go to the scanner in one call.
    QStringList candidates;
    for (const QString &name : names)
        candidates += m_sysProfiler.find(name);
    m_sysProfiler.readVersions(candidates);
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

SysProfiler::VersionRead Profiler::readSysVersion(const QString &name)
{
    return m_sysProfiler.readVersion(name);
}

// A negative index stands for no choice and gives an empty name.
QString Profiler::Match::chosenName() const
{
    return chosen < 0 ? QString() : candidates.at(chosen).name;
}

Profiler::Match Profiler::match(const QString &name)
{
    Match result;
    // Installed names are kept composed: the remainder and the exact-name rule compare alike.
    const QString composed = name.normalized(QString::NormalizationForm_C);
    const QStringList names = m_sysProfiler.find(composed);
    for (const QString &candidate : names) {
        const QString remainder = QString(candidate).remove(composed);
        // What is left after taking out the name decides: "Foo 2.1" for "Foo" leaves " 2.1", a
        // release, while "Foo Pro" leaves " Pro", which is not.
        result.candidates.append({candidate, m_sysProfiler.getVersion(candidate), remainder,
                                  remainder.isEmpty() || m_regex.match(remainder).hasMatch()});
    }

    if (result.candidates.isEmpty())
        return result;
    // A lone candidate is taken even when it is not a release, so "Foo" matches "Foo Pro" if
    // nothing else begins with it.
    if (result.candidates.size() == 1) {
        result.chosen = 0;
        result.bestVersion = result.candidates.first().version;
        result.rule = names.first() == composed ? Match::EXACT_NAME : Match::ONLY_CANDIDATE;
        return result;
    }

    // Among the candidates that only add a version-like suffix to the name, the highest version wins.
    result.bestVersion = QStringLiteral("0");
    result.chosen = 0;
    result.rule = Match::FIRST_CANDIDATE;
    for (qsizetype i = 0; i < result.candidates.size(); ++i) {
        const Match::Candidate &candidate = result.candidates.at(i);
        // Starting from "0" with <= lets a release with an unreadable version, which counts as 0,
        // still win over the default choice. On equal versions the later candidate wins. With
        // "Foo" at 1.9 and "Foo 2" at 2.0, the first is chosen over "0" and then gives way to the
        // second. If no candidate is a release, the first one stays.
        if (candidate.release && versionCompare(result.bestVersion, candidate.version) <= 0) {
            result.bestVersion = candidate.version;
            result.chosen = i;
            result.rule = Match::HIGHEST_RELEASE;
        }
    }
    return result;
}

QString Profiler::find(const QString &name)
{
    const Match result = match(name);
    switch (result.candidates.size()) {
    case 0:
        // Before a scan has delivered data, each name would be missing, so the message waits until
        // there is something to search.
        if (m_sysProfiler.hasData())
            Debug(1) << "Profiler - '" << name << "' \u2192 NOT FOUND in system";
        break;
    case 1:
        Debug(2) << "Profiler - '" << name << "' \u2192 matched '" << result.chosenName() << "' v"
                 << result.bestVersion;
        break;
    default: {
        QStringList described;
        for (const Match::Candidate &candidate : result.candidates)
            described.append(QLatin1Char('\'') + candidate.name + QStringLiteral("' v") + candidate.version);
        Debug(2) << "Profiler - '" << name << "' \u2192 " << result.candidates.size() << " candidates: ["
                 << described.join(QStringLiteral(", ")) << "]" << " \u2192 matched '"
                 << result.chosenName() << "' v" << result.bestVersion;
    }
    }
    return result.chosenName();
}

// Returns 1 when a is higher, -1 when b is, and 0 when they are equal; the components are compared
// as numbers, so 1.10 is above 1.9 and 1.2 equals 1.2.0.
int Profiler::versionCompare(const QString &a, const QString &b, QStringList *steps) const
{
    const QStringList left = versionComponents(a);
    const QStringList right = versionComponents(b);
    // Over the longer list, a missing component counting as 0: 1.2 is below 1.2.1.
    const qsizetype count = qMax(left.size(), right.size());
    for (qsizetype i = 0; i < count; ++i) {
        const qint64 l = i < left.size() ? componentValue(left.at(i)) : 0;
        const qint64 r = i < right.size() ? componentValue(right.at(i)) : 0;
        // Appended before the test below, so the pair that decides is included. The list is not
        // cleared first; a caller passes an empty one.
        if (steps) {
            const QChar relation = l == r ? QLatin1Char('=') : (l > r ? QLatin1Char('>') : QLatin1Char('<'));
            steps->append(componentText(left, i, l) + QLatin1Char(' ') + relation + QLatin1Char(' ')
                          + componentText(right, i, r));
        }
        if (l != r)
            return l > r ? 1 : -1;
    }
    return 0;
}

// Tests for the suffix characters match() accepts: digits, dots and spaces. Empty text matches as
// well.
bool Profiler::regexMatch(const QString &text) const
{
    return m_regex.match(text).hasMatch();
}
