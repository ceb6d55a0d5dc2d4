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
    QStringList getWebAppList() const;
    QString getWebVersion(const QString &name) const;
    QString getReleaseDate(const QString &name) const;
    QString getFilename(const QString &name) const;
    QUrl getUrlToFile(const QString &name) const;
    QString getWebValue(const QString &name, const QString &field) const;

    void sysData_update();
    void sysData_update_thread();
    bool sysData_hasData() const;
    void sysData_clear();
    QString getSysVersion(const QString &name);
    bool isInstall(const QString &name) const;
    QString getLocation(const QString &name) const;
    QString getObtainedFrom(const QString &name) const;
    QString getLastModified(const QString &name) const;
    QString getKind(const QString &name) const;
    QString getSignedBy(const QString &name) const;
    QString getInfoString(const QString &name) const;

    QString find(const QString &name);
    int versionCompare(const QString &a, const QString &b) const;
    bool regexMatch(const QString &text) const;

signals:
    void workFinished();

private:
    SysProfiler m_sysProfiler;
    WebProfiler m_webProfiler;
    QRegularExpression m_regex;
};
