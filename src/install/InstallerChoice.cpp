#include "InstallerChoice.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

const QStringList InstallerChoice::PATTERNS = {QStringLiteral("*.app"), QStringLiteral("*.pkg"),
                                               QStringLiteral("*.mpkg"), QStringLiteral("*.dmg")};
const QStringList InstallerChoice::EXCLUSION_WORDS = {QStringLiteral("Uninstall")};
const QStringList InstallerChoice::ARM_MARKERS = {QStringLiteral("arm")};
const QStringList InstallerChoice::INTEL_MARKERS
    = {QStringLiteral("x86"), QStringLiteral("x64"), QStringLiteral("amd64")};

namespace {

bool containsAny(const QString &text, const QStringList &fragments)
{
    return std::any_of(fragments.cbegin(), fragments.cend(), [&text](const QString &fragment) {
        return text.contains(fragment, Qt::CaseInsensitive);
    });
}

} // namespace

InstallerChoice::InstallerChoice(const QString &architecture)
    : m_nativeMarkers(architecture == QLatin1String("arm64") ? ARM_MARKERS : INTEL_MARKERS)
    , m_foreignMarkers(architecture == QLatin1String("arm64") ? INTEL_MARKERS : ARM_MARKERS)
{
}

int InstallerChoice::score(const QString &fileName) const
{
    int result = containsAny(fileName, m_nativeMarkers) ? 2 : 0;
    if (containsAny(fileName, m_foreignMarkers))
        --result;
    return result;
}

bool InstallerChoice::isInstallable(const QString &fileName)
{
    static const QList<QRegularExpression> patterns = [] {
        QList<QRegularExpression> list;
        for (const QString &pattern : PATTERNS)
            list.append(QRegularExpression(QRegularExpression::wildcardToRegularExpression(pattern),
                                           QRegularExpression::CaseInsensitiveOption));
        return list;
    }();
    return std::any_of(
        patterns.cbegin(), patterns.cend(),
        [&fileName](const QRegularExpression &re) { return re.match(fileName).hasMatch(); });
}

bool InstallerChoice::isExcluded(const QString &fileName)
{
    return containsAny(fileName, EXCLUSION_WORDS);
}

QString InstallerChoice::mark(int score)
{
    if (score >= 1)
        return QStringLiteral("\u2605");
    if (score == 0)
        return QStringLiteral("\u00B7");
    return QStringLiteral("\u2717");
}

QList<InstallerCandidate> InstallerChoice::candidates(const QString &folder) const
{
    // Hidden entries are left out by the filter (no QDir::Hidden), and so is a broken link (no
    // QDir::System). Links are neither taken nor followed: an archive may point them anywhere.
    const QDir::Filters filters = QDir::AllEntries | QDir::NoDotAndDotDot;
    QList<InstallerCandidate> found;
    // Depth first, each folder in name order, without recursion: an archive can nest deeply.
    // Each folder's entries are held reversed, so the next one is taken from the back.
    const auto listing = [filters](const QString &path) {
        QFileInfoList entries = QDir(path).entryInfoList(filters, QDir::Name);
        std::reverse(entries.begin(), entries.end());
        return entries;
    };
    QList<QFileInfoList> pending{listing(folder)};
    while (!pending.isEmpty()) {
        if (pending.last().isEmpty()) {
            pending.removeLast();
            continue;
        }
        const QFileInfo entry = pending.last().takeLast();
        if (entry.isSymLink())
            continue;
        const QString name = entry.fileName();
        if (isInstallable(name)) {
            if (!isExcluded(name))
                found.append({entry.filePath(), name, score(name)});
            // An application or a package is one item: what it holds (a login helper, the
            // package an installer app carries) is never chosen or moved out of it.
            continue;
        }
        if (entry.isDir())
            pending.append(listing(entry.filePath()));
    }
    std::stable_sort(
        found.begin(), found.end(),
        [](const InstallerCandidate &a, const InstallerCandidate &b) { return a.score > b.score; });
    return found;
}
