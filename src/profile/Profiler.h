#pragma once

#include "SysProfiler.h"
#include "WebProfiler.h"

#include <QObject>
#include <QRegularExpression>

// Joins the scan of installed applications and the web catalogue: matching and version comparison.
class Profiler : public QObject
{
    Q_OBJECT

public:
    Profiler(const QString &baseURL, const QString &csvPath, const QString &csvSeparator,
             const QString &softPath);

    void webData_update();
    void webData_clear();
    void webData_setConfig(const QString &url, const QString &csvPath, const QString &csvSeparator,
                           const QString &softPath);
    QString webData_lastError() const;
    void webData_setPublicKey(const QString &publicKey);
    void webData_setCopyPath(const QString &path);
    QDateTime webData_copyTime() const;
    QStringList getWebAppList() const;
    QString getWebVersion(const QString &name) const;
    QString getReleaseDate(const QString &name) const;
    QString getFilename(const QString &name) const;
    QUrl getUrlToFile(const QString &name) const;
    QString getWebValue(const QString &name, const QString &field) const;

    void sysData_update();
    void sysData_update_thread();
    bool sysData_hasData() const;
    bool sysData_isScanning() const;
    void sysData_clear();
    // Reads at once the versions of every installed name that these catalogue names may match.
    void sysData_readVersions(const QStringList &names);
    QString getSysVersion(const QString &name);
    bool isInstall(const QString &name) const;
    QString getLocation(const QString &name) const;
    QString getObtainedFrom(const QString &name) const;
    QString getLastModified(const QString &name) const;
    QString getKind(const QString &name) const;
    QString getSignedBy(const QString &name) const;
    QString getInfoString(const QString &name) const;

    // How find chose among the installed names that begin with a catalogue name.
    struct Match
    {
        enum Rule { NO_CANDIDATE, EXACT_NAME, ONLY_CANDIDATE, HIGHEST_RELEASE, FIRST_CANDIDATE };
        struct Candidate
        {
            QString name;
            QString version;
            // The name with the catalogue name taken out of it.
            QString remainder;
            // Only digits, dots and spaces remain: a release of the catalogue name.
            bool release = false;
        };
        Rule rule = NO_CANDIDATE;
        QList<Candidate> candidates;
        qsizetype chosen = -1;
        // The version that won the choice; "0" when no candidate was a release.
        QString bestVersion;

        QString chosenName() const;
    };

    QString find(const QString &name);
    // find without its log line.
    Match match(const QString &name);
    // steps, when given, receives one "a = b" or "a < b" text per component compared.
    int versionCompare(const QString &a, const QString &b, QStringList *steps = nullptr) const;
    SysProfiler::VersionRead readSysVersion(const QString &name);
    bool regexMatch(const QString &text) const;

signals:
    void workFinished();

private:
    SysProfiler m_sysProfiler;
    WebProfiler m_webProfiler;
    QRegularExpression m_regex;
};
