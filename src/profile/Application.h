#pragma once

#include <QString>
#include <QUrl>

class Profiler;

// One catalogue entry as the table shows it: its name, the installed name it matched, and who to ask.
class Application
{
public:
    Application(const QString &name, Profiler *profiler);

    void setName(const QString &name);
    QString getName() const;
    QString getRealName() const;
    QString checkName(const QString &name) const;
    void update();

    bool isInstall() const;
    QString getSysVersion() const;
    QString getWebVersion() const;
    int versionsMatch() const;
    QString getReleaseDate() const;
    QString getFilename() const;
    QUrl getUrlToFile() const;

    QString toString() const;
    void print() const;

private:
    Profiler *m_profiler;
    QString m_name;
    QString m_realName;
};
