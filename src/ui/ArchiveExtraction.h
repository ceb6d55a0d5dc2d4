#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

class MainWindow;

// What the end of one archive's unpacking needs, fixed when it starts.
struct ExtractionJob
{
    MainWindow *window = nullptr;
    QString zipPath;
    QString extractDir;
    QString downloadFolder;
    QProcess *process = nullptr;
    bool isSelfUpdate = false;
};

// Unpacks a downloaded ZIP archive with the system's unzip and takes out the installer that fits.
class ArchiveExtraction
{
public:
    ArchiveExtraction() = delete;

    static const QString UNZIP;
    static const QString WORK_FOLDER;

    // A work folder of the job's own below downloadFolder/WORK_FOLDER, so that extractions that
    // overlap never search or delete each other's files. Empty when it cannot be made.
    static QString createWorkFolder(const QString &downloadFolder);
    // Starts unzip on job.process; its end arrives as the process's finished or errorOccurred.
    static void start(const ExtractionJob &job);
    // Logs why the unpacking failed; on failure the ZIP and the work folder stay for inspection.
    static bool succeeded(const ExtractionJob &job, int exitCode, QProcess::ExitStatus exitStatus);
    // unzip could not be started: logs it and removes the still empty work folder; the ZIP stays.
    static void abandon(const ExtractionJob &job);
    // After a good unpacking: removes the ZIP, moves the best installer into the download folder
    // and removes the work folder. Returns the installer's new path, empty when there is none.
    static QString takeInstaller(const ExtractionJob &job, const QString &architecture);

    // folder/fileName, or the first free "name (n).ext" beside it when that is taken.
    static QString freePath(const QString &folder, const QString &fileName);

private:
    static void removeWorkFolder(const ExtractionJob &job);
};
