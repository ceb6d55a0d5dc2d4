/*
 * Runs unzip in the background on one archive and then picks one file out of the result. start()
 * makes a job folder and launches the process; its end comes back through onProcessFinished, or
 * through onProcessError when it never started, and both lead to the finished signal. After a
 * success, takeInstaller() lets InstallerChoice rank the unpacked files, moves the first to a free
 * name in the download folder and removes the work folder. m_workFolder links these steps, so
 * start() must have returned true before takeInstaller() is called.
 */
#include "ArchiveExtraction.h"

#include "Debug.h"
#include "InstallerChoice.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

const QString ArchiveExtraction::UNZIP = QStringLiteral("/usr/bin/unzip");
const QString ArchiveExtraction::WORK_FOLDER = QStringLiteral(".velquorin_extract");

namespace {

constexpr int KILL_WAIT_MS = 5000;

} // namespace

ArchiveExtraction::ArchiveExtraction(const QString &zipPath, const QString &downloadFolder,
                                     QObject *parent)
    : QObject(parent)
    , m_zipPath(zipPath)
    , m_downloadFolder(downloadFolder)
{
    connect(&m_process, &QProcess::finished, this, &ArchiveExtraction::onProcessFinished);
    connect(&m_process, &QProcess::errorOccurred, this, &ArchiveExtraction::onProcessError);
}

ArchiveExtraction::~ArchiveExtraction()
{
    // The kill's own end must not reach a receiver that is going away with this object.
    m_process.disconnect(this);
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(KILL_WAIT_MS);
    }
}

bool ArchiveExtraction::start()
{
    m_workFolder = createWorkFolder();
    if (m_workFolder.isEmpty()) {
        Debug(0) << "Extract - Cannot create a work folder in: " << m_downloadFolder;
        return false;
    }
    Debug(2) << "Extract - Starting: " << QFileInfo(m_zipPath).fileName() << " \u2192 "
             << m_workFolder;

    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    // The arguments go as a list without a shell, so spaces in a path need no quoting. -o
    // overwrites without asking, since nothing here would answer a prompt.
    m_process.start(UNZIP, {QStringLiteral("-o"), m_zipPath, QStringLiteral("-d"), m_workFolder},
                    QIODevice::ReadWrite);
    return true;
}

QString ArchiveExtraction::workFolder() const
{
    return m_workFolder;
}

QString ArchiveExtraction::createWorkFolder() const
{
    // A folder of its own below the shared one, so that extractions that overlap never search or
    // delete each other's files.
    const QString base = m_downloadFolder + QLatin1Char('/') + WORK_FOLDER;
    if (!QDir().mkpath(base))
        return QString();
    QTemporaryDir folder(base + QStringLiteral("/job-XXXXXX"));
    if (!folder.isValid())
        return QString();
    // The local object would otherwise delete the folder as it goes out of scope on return.
    folder.setAutoRemove(false);
    return folder.path();
}

void ArchiveExtraction::onProcessFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    // A crashed unzip may report 0 and still have left half an archive behind.
    const bool succeeded = exitCode == 0 && exitStatus == QProcess::NormalExit;
    if (!succeeded) {
        const QString errorText = QString::fromUtf8(m_process.readAllStandardError().trimmed());
        Debug line(0);
        line << "Extract - Failed (exit code " << exitCode << ")";
        if (!errorText.isEmpty())
            line << ": " << errorText;
    }
    emit finished(succeeded);
}

// A crash is reported here and through onProcessFinished as well, so passing it on from both would
// emit finished twice.
void ArchiveExtraction::onProcessError(QProcess::ProcessError error)
{
    // No finished signal follows a start that failed.
    if (error != QProcess::FailedToStart)
        return;
    Debug(0) << "Extract - Cannot start " << UNZIP << ": " << m_process.errorString();
    removeWorkFolder();
    emit finished(false);
}

QString ArchiveExtraction::takeInstaller(const QString &architecture)
{
    Debug(2) << "Extract - Done";
    QFile::remove(m_zipPath);

    const QList<InstallerCandidate> candidates
        = InstallerChoice(architecture).candidates(m_workFolder);
    QString installerPath;
    if (candidates.isEmpty()) {
        Debug(1) << "Extract - No installable file found in archive";
    } else {
        Debug(2) << "Extract - " << candidates.size() << " candidate(s) found:";
        for (const InstallerCandidate &candidate : candidates)
            Debug(2) << "  " << InstallerChoice::mark(candidate.score) << " [score "
                     << candidate.score << "] " << candidate.fileName;

        // The first candidate is taken as the best, so this relies on InstallerChoice returning
        // its list in that order.
        const InstallerCandidate &best = candidates.first();
        Debug(2) << "Extract - Selected: " << best.fileName;
        // The move has to come before removeWorkFolder(), which would delete the installer along
        // with the rest. A failed move leaves installerPath empty, as when nothing was found.
        const QString destination = freePath(m_downloadFolder, best.fileName);
        if (QDir().rename(best.path, destination))
            installerPath = destination;
        else
            Debug(0) << "Extract - Cannot move: " << best.fileName << " \u2192 " << destination;
    }
    removeWorkFolder();
    return installerPath;
}

// Counts n up from 1 until a name is free. With "Tool-1.2.dmg" taken, the suffix is "dmg" and the
// stem "Tool-1.2" (12 - 3 - 1 = 8 characters), which gives "Tool-1.2 (1).dmg". Just the last
// extension is split off: "a.tar.gz" becomes "a.tar (1).gz". The name is checked, not reserved.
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

// Needs the folder that start() has set, because QDir takes an empty path for the current
// directory.
void ArchiveExtraction::removeWorkFolder()
{
    QDir(m_workFolder).removeRecursively();
    // The shared parent goes too once no other extraction uses it; rmdir leaves a folder in use.
    QDir(m_downloadFolder).rmdir(WORK_FOLDER);
}
