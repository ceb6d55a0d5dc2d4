#include "ArchiveExtraction.h"

#include "Debug.h"
#include "InstallerChoice.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

const QString ArchiveExtraction::UNZIP = QStringLiteral("/usr/bin/unzip");
const QString ArchiveExtraction::WORK_FOLDER = QStringLiteral(".velquorin_extract");

QString ArchiveExtraction::createWorkFolder(const QString &downloadFolder)
{
    const QString base = downloadFolder + QLatin1Char('/') + WORK_FOLDER;
    if (!QDir().mkpath(base))
        return QString();
    QTemporaryDir folder(base + QStringLiteral("/job-XXXXXX"));
    if (!folder.isValid())
        return QString();
    folder.setAutoRemove(false);
    return folder.path();
}

void ArchiveExtraction::start(const ExtractionJob &job)
{
    job.process->setProcessChannelMode(QProcess::SeparateChannels);
    job.process->start(UNZIP,
                       {QStringLiteral("-o"), job.zipPath, QStringLiteral("-d"), job.extractDir},
                       QIODevice::ReadWrite);
}

bool ArchiveExtraction::succeeded(const ExtractionJob &job, int exitCode,
                                  QProcess::ExitStatus exitStatus)
{
    // A crashed unzip may report 0 and still have left half an archive behind.
    if (exitCode == 0 && exitStatus == QProcess::NormalExit)
        return true;
    const QString errorText = QString::fromUtf8(job.process->readAllStandardError().trimmed());
    Debug line(0);
    line << "Extract - Failed (exit code " << exitCode << ")";
    if (!errorText.isEmpty())
        line << ": " << errorText;
    return false;
}

void ArchiveExtraction::abandon(const ExtractionJob &job)
{
    Debug(0) << "Extract - Cannot start " << UNZIP << ": " << job.process->errorString();
    removeWorkFolder(job);
}

QString ArchiveExtraction::takeInstaller(const ExtractionJob &job, const QString &architecture)
{
    Debug(2) << "Extract - Done";
    QFile::remove(job.zipPath);

    const QList<InstallerCandidate> candidates
        = InstallerChoice(architecture).candidates(job.extractDir);
    QString installerPath;
    if (candidates.isEmpty()) {
        Debug(1) << "Extract - No installable file found in archive";
    } else {
        Debug(2) << "Extract - " << candidates.size() << " candidate(s) found:";
        for (const InstallerCandidate &candidate : candidates)
            Debug(2) << "  " << InstallerChoice::mark(candidate.score) << " [score "
                     << candidate.score << "] " << candidate.fileName;

        const InstallerCandidate &best = candidates.first();
        Debug(2) << "Extract - Selected: " << best.fileName;
        const QString destination = freePath(job.downloadFolder, best.fileName);
        if (QDir().rename(best.path, destination))
            installerPath = destination;
        else
            Debug(0) << "Extract - Cannot move: " << best.fileName << " \u2192 " << destination;
    }
    removeWorkFolder(job);
    return installerPath;
}

QString ArchiveExtraction::freePath(const QString &folder, const QString &fileName)
{
    const QString path = folder + QLatin1Char('/') + fileName;
    // exists() is false for a link that points nowhere, yet the link still holds the name.
    const auto taken = [](const QString &candidate) {
        return QFileInfo::exists(candidate) || QFileInfo(candidate).isSymLink();
    };
    if (!taken(path))
        return path;

    const QFileInfo info(fileName);
    const QString suffix = info.suffix();
    const QString stem
        = suffix.isEmpty() ? fileName : fileName.left(fileName.size() - suffix.size() - 1);
    for (int n = 1;; ++n) {
        QString name = stem + QStringLiteral(" (%1)").arg(n);
        if (!suffix.isEmpty())
            name += QLatin1Char('.') + suffix;
        const QString candidate = folder + QLatin1Char('/') + name;
        if (!taken(candidate))
            return candidate;
    }
}

void ArchiveExtraction::removeWorkFolder(const ExtractionJob &job)
{
    QDir(job.extractDir).removeRecursively();
    // The shared parent goes too once no other extraction uses it; rmdir leaves a folder in use.
    QDir(job.downloadFolder).rmdir(WORK_FOLDER);
}
