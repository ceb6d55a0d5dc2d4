#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// One installable item found in an unpacked archive.
struct InstallerCandidate
{
    QString path;
    QString fileName;
    int score = 0;
};

// Picks the installable item of an unpacked archive that best fits the Mac's processor.
class InstallerChoice
{
public:
    static const QStringList PATTERNS;
    static const QStringList EXCLUSION_WORDS;
    static const QStringList ARM_MARKERS;
    static const QStringList INTEL_MARKERS;

    // architecture as System::cpuArchitecture() names it.
    explicit InstallerChoice(const QString &architecture);

    // -1 (built for the other processor) to 2 (built for this one), from the name alone.
    int score(const QString &fileName) const;

    // Every installable item below folder, best first; equal scores keep the walk's name order.
    // A matched bundle is taken whole: the walk does not go into it.
    QList<InstallerCandidate> candidates(const QString &folder) const;

    static bool isInstallable(const QString &fileName);
    static bool isExcluded(const QString &fileName);
    // "★", "·" or "✗" for the log.
    static QString mark(int score);

private:
    const QStringList &m_nativeMarkers;
    const QStringList &m_foreignMarkers;
};
