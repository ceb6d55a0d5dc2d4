#pragma once

#include <QObject>
#include <QProcess>
#include <QString>

// Unpacks one downloaded ZIP archive with the system's unzip in a work folder of its own and takes
// out the installer that fits. The process is its own: it ends with the object.
class ArchiveExtraction : public QObject
{
    Q_OBJECT

public:
    ArchiveExtraction(const QString &zipPath, const QString &downloadFolder,
                      QObject *parent = nullptr);
    // A running unzip is killed without a word: nobody waits for its result any more.
    ~ArchiveExtraction() override;

    static const QString UNZIP;
    static const QString WORK_FOLDER;

    // Makes the work folder and starts unzip; false (logged) when the folder cannot be made, and
    // nothing is signalled then. Otherwise finished follows, also when unzip cannot be started.
    bool start();
    // After a good unpacking: removes the ZIP, moves the best installer into the download folder
    // and removes the work folder. Returns the installer's new path, empty when there is none.
    QString takeInstaller(const QString &architecture);

    QString workFolder() const;

    // folder/fileName, or the first free "name (n).ext" beside it when that is taken.
    static QString freePath(const QString &folder, const QString &fileName);

signals:
    // unzip has ended. On failure (logged) the ZIP and the work folder stay for inspection, except
    // when unzip never started: its still empty work folder is removed then.
    void finished(bool succeeded);

private:
    void onProcessFinished(int exitCode, QProcess::ExitStatus exitStatus);
    void onProcessError(QProcess::ProcessError error);
    QString createWorkFolder() const;
    void removeWorkFolder();

    QString m_zipPath;
    QString m_downloadFolder;
    QString m_workFolder;
    QProcess m_process;
};
