#pragma once

#include <QMap>
#include <QString>

class Profiler;

// The catalogue versions the user chose to skip, by entry name, kept in a JSON file of their own
// (entry names may hold any character). A skip holds while the catalogue lists that version or an
// older one; a newer release ends it.
class SkipStore
{
public:
    static constexpr char FILE_NAME[] = "skips.json";

    // Reads the file; a missing one means no skips, a damaged one is set aside.
    SkipStore(const QString &filePath, const Profiler *profiler);

    QString filePath() const;
    // The catalogue version skipped for the entry; empty when none is.
    QString skippedVersion(const QString &name) const;
    bool isSkipped(const QString &name, const QString &catalogueVersion) const;

    // Each change is saved at once; false when the file could not be written (the change holds
    // for this run all the same).
    bool skip(const QString &name, const QString &version);
    bool stopSkipping(const QString &name);
    // Forgets the skip of an entry that the catalogue now lists in a newer version.
    bool dropOutdated(const QString &name, const QString &catalogueVersion);

private:
    void load();
    void setAside(const QString &reason);
    bool save() const;

    QString m_filePath;
    const Profiler *m_profiler;
    QMap<QString, QString> m_skipped;
};
