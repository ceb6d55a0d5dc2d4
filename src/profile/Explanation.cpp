/*
 * Builds the text that explains a verdict by repeating the decision through the Profiler and
 * putting each step into words. Explanation::lines() asks for the match, the version read and the
 * comparison once, then passes the results to the helpers above it, which format them;
 * catalogueLine() and versionLine() also fetch a few details of their own. The helpers rely on the
 * Profiler's rules, so a change to the matching or to the version comparison there needs the
 * wording here to follow.
 */
#include "Explanation.h"

#include "Profiler.h"

namespace {

const QString ARROW = QStringLiteral(" \u2192 ");

QString quoted(const QString &name)
{
    return QLatin1Char('\'') + name + QLatin1Char('\'');
}

QString shownVersion(const QString &version)
{
    return version.isEmpty() ? QStringLiteral("no readable version") : version;
}

// Expects the result of versionCompare() with the installed version as the first argument; swapped
// arguments would turn "update available" into "installed version is newer".
QString verdict(int comparison)
{
    if (comparison < 0)
        return QStringLiteral("update available");
    if (comparison > 0)
        return QStringLiteral("installed version is newer");
    return QStringLiteral("up to date");
}

QString catalogueLine(Profiler &profiler, const QString &name)
{
    const QString fileName = profiler.getFilename(name);
    const QString date = profiler.getReleaseDate(name);
    // A field of nothing but blanks counts as no checksum.
    const bool hasChecksum = !profiler.getWebValue(name, QStringLiteral("SHA256")).trimmed().isEmpty();
    return QStringLiteral("Catalogue: ") + quoted(name) + QLatin1Char(' ')
           + shownVersion(profiler.getWebVersion(name)) + QStringLiteral(", file ")
           + (fileName.isEmpty() ? QStringLiteral("(none)") : fileName)
           + (date.isEmpty() ? QStringLiteral(", no release date") : QStringLiteral(", released ") + date)
           + (hasChecksum ? QStringLiteral(", with a SHA256") : QStringLiteral(", without a SHA256"));
}

// Lists the candidates in the order match() weighed them, marks the chosen one and ends with the
// rule that chose it. Without candidates a single line is returned, so the rule lookup below
// always has a chosen name to show.
QStringList matchingLines(const QString &name, const Profiler::Match &match)
{
    const qsizetype count = match.candidates.size();
    if (count == 0)
        return {QStringLiteral("Matching: no installed name begins with ") + quoted(name)
                + QStringLiteral(" (letter case counts)")};

    QStringList lines{QStringLiteral("Matching: %1 installed %2 with ")
                          .arg(count)
                          .arg(count == 1 ? QStringLiteral("name begins") : QStringLiteral("names begin"))
                      + quoted(name) + QLatin1Char(':')};
    for (qsizetype i = 0; i < count; ++i) {
        const Profiler::Match::Candidate &candidate = match.candidates.at(i);
        QString line = QStringLiteral("  ") + quoted(candidate.name)
                       + (candidate.version.isEmpty() ? QStringLiteral(", no readable version")
                                                      : QStringLiteral(" v") + candidate.version);
        // The release test plays no part when there is just one candidate, so it is mentioned only
        // when several compete. For "Foo", a candidate "Foo Pro" is shown as not a release because
        // ' Pro' is not a version number.
        if (count > 1) {
            line += candidate.release ? QStringLiteral(", a release of the name")
                                      : QStringLiteral(", not a release of the name (")
                                            + quoted(candidate.remainder)
                                            + QStringLiteral(" is not a version number)");
        }
        if (i == match.chosen)
            line += QStringLiteral(" \u2190 chosen");
        lines.append(line);
    }

    const QString chosen = quoted(match.chosenName());
    switch (match.rule) {
    case Profiler::Match::EXACT_NAME:
        lines.append(QStringLiteral("Rule: exact name"));
        break;
    case Profiler::Match::ONLY_CANDIDATE:
        lines.append(QStringLiteral("Rule: the only installed name that begins with ") + quoted(name)
                     + QStringLiteral(", taken as it is"));
        break;
    case Profiler::Match::HIGHEST_RELEASE:
        lines.append(QStringLiteral("Rule: the highest version among the releases of ") + quoted(name)
                     + QStringLiteral(" (the name alone or followed by digits, dots and spaces): ")
                     + chosen);
        break;
    case Profiler::Match::FIRST_CANDIDATE:
        lines.append(QStringLiteral("Rule: none is a release of ") + quoted(name)
                     + QStringLiteral(", so the first in the scanner's order: ") + chosen);
        break;
    case Profiler::Match::NO_CANDIDATE:
        break;
    }
    return lines;
}

// Where the version was read, as "the short-version key CFBundleShortVersionString".
QString sourceText(const SysProfiler::VersionRead &read)
{
    // Both key cases leave the switch only when the value came through plutil, and share the last
    // line, which names the key inside that wording. The direct reads return from within the
    // switch. NOT_READ gives an empty text, so callers word that case themselves.
    QString key;
    switch (read.source) {
    case SysProfiler::SCAN_FIELD:
        return QStringLiteral("the Version field of the system_profiler inventory");
    case SysProfiler::SHORT_VERSION:
        key = QStringLiteral("CFBundleShortVersionString");
        if (!read.throughPlutil)
            return QStringLiteral("the short-version key ") + key;
        break;
    case SysProfiler::LONG_VERSION:
        key = QStringLiteral("CFBundleLongVersionString");
        if (!read.throughPlutil)
            return QStringLiteral("the long-version fallback ") + key
                   + QStringLiteral(" (no short version)");
        break;
    case SysProfiler::NOT_READ:
        return {};
    }
    return QStringLiteral("the binary list through plutil (") + key + QLatin1Char(')');
}

QString versionLine(Profiler &profiler, const QString &realName, const SysProfiler::VersionRead &read)
{
    const QString plist = profiler.getLocation(realName) + QStringLiteral("/Contents/Info.plist");
    // throughPlutil tells two failures apart: set, the list was handed to plutil and neither key
    // came back; clear, the reading ended before that.
    if (read.source == SysProfiler::NOT_READ) {
        return QStringLiteral("Installed version: none could be read from ") + plist
               + (read.throughPlutil ? QStringLiteral(" (not XML, and plutil found neither key)")
                                     : QStringLiteral(" (missing, unreadable, or without either key)"));
    }
    // The inventory's own field involves no property list, so this branch leaves out the path.
    // Unlike the key sources, it can carry an empty version, which gets its own sentence.
    if (read.source == SysProfiler::SCAN_FIELD) {
        return read.version.isEmpty()
                   ? QStringLiteral("Installed version: none, the system_profiler inventory gives no Version")
                   : QStringLiteral("Installed version: ") + read.version + QStringLiteral(", read from ")
                         + sourceText(read);
    }
    QString line = QStringLiteral("Installed version: ") + read.version + QStringLiteral(", read from ")
                   + sourceText(read) + QStringLiteral(" in ") + plist;
    // The text as read is added only when it differs from the version used: "4.2 beta" read and
    // 4.2 used shows both, while 4.2 for both adds nothing.
    if (read.text != read.version)
        line += QStringLiteral(" (\"") + read.text + QStringLiteral("\" cut at its first space)");
    return line;
}

} // namespace

QStringList Explanation::lines(Profiler &profiler, const QString &name, const QString &skippedVersion)
{
    const QString webVersion = profiler.getWebVersion(name);
    // match() is used instead of find() because the explanation needs the whole candidate list and
    // the rule, and find() would return the name alone and write a log line as well.
    const Profiler::Match match = profiler.match(name);
    const QString realName = match.chosenName();
    const bool installed = profiler.isInstall(realName);

    QStringList lines;
    if (!installed) {
        lines << quoted(name) + QStringLiteral(": not installed, ") + shownVersion(webVersion)
                     + QStringLiteral(" in the catalogue")
              << QStringLiteral("No installed application's name begins with ") + quoted(name);
        lines << catalogueLine(profiler, name) << matchingLines(name, match)
              << QStringLiteral("Comparison: none, nothing is installed to compare");
    } else {
        const SysProfiler::VersionRead read = profiler.readSysVersion(realName);
        QStringList steps;
        // An unreadable installed version is compared too, its one empty component counting as 0:
        // against 1.2 the only step is "0 (empty) < 1", and the verdict is an available update.
        // For 1.2 against 1.10 the steps are "1 = 1" and "2 < 10".
        const int comparison = profiler.versionCompare(read.version, webVersion, &steps);
        const QString location = profiler.getLocation(realName);
        lines << quoted(name) + QStringLiteral(": ") + verdict(comparison) + QStringLiteral(", ")
                     + shownVersion(read.version) + QStringLiteral(" installed, ") + shownVersion(webVersion)
                     + QStringLiteral(" in the catalogue")
              << QStringLiteral("Installed as ") + quoted(realName)
                     + (location.isEmpty() ? QString() : QStringLiteral(" at ") + location)
                     + (read.version.isEmpty() ? QStringLiteral(", its version unreadable")
                                                              : QStringLiteral(", version from ") + sourceText(read));
        // Streaming a QStringList appends its elements, so matchingLines() adds one entry per
        // line. The steps end at the first difference, which is why the verdict can follow them
        // directly.
        lines << catalogueLine(profiler, name) << matchingLines(name, match) << versionLine(profiler, realName, read)
              << QStringLiteral("Comparison: ") + shownVersion(read.version) + QStringLiteral(" vs ")
                     + shownVersion(webVersion) + QStringLiteral(": ") + steps.join(QStringLiteral(", ")) + ARROW
                     + verdict(comparison);
    }
    if (!skippedVersion.isEmpty())
        lines << QStringLiteral("Version ") + skippedVersion
                     + QStringLiteral(" skipped: not counted as an update until a newer version is listed");
    return lines;
}
