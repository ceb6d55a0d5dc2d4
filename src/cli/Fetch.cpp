/*
 * Turns an event-driven download into a call that blocks: run() calls download(), which checks the
 * file name and folder, then waits in a local event loop until the transfer ends. A path ending in
 * .zip goes on to unpack(), which waits the same way and hands back the installer taken out of the
 * archive. Each step returns a path, or an empty string after setting m_error. The progress fields
 * are filled by showProgress() during the loop and read by download() afterwards.
 */
#include "Fetch.h"

#include "ArchiveExtraction.h"
#include "Debug.h"
#include "DownloadTransfer.h"
#include "Profiler.h"
#include "Redact.h"
#include "System.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <cstdio>

namespace {

// "3.2 MB", in the units a person reads a download in.
QString sizeText(double bytes)
{
    static const char *const UNITS[] = {"B", "KB", "MB", "GB", "TB"};
    int unit = 0;
    // Steps of 1000, not 1024: 3200000 becomes 3200, then 3.2 with unit 2, giving "3.2 MB". The
    // bound of 4 keeps the index on the last unit, so larger sizes stay in TB.
    while (bytes >= 1000 && unit < 4) {
        bytes /= 1000;
        ++unit;
    }
    return QString::number(bytes, 'f', unit == 0 ? 0 : 1) + QLatin1Char(' ') + QLatin1String(UNITS[unit]);
}

} // namespace

Fetch::Fetch(Profiler &profiler, const QString &name, const QString &folder, bool showProgress)
    : m_profiler(profiler)
    , m_name(name)
    , m_folder(folder)
    , m_showProgress(showProgress)
{
}

QString Fetch::error() const
{
    return m_error;
}

QString Fetch::run()
{
    const QString path = download();
    // An empty path means download() failed and has already set m_error, so it is passed on as it
    // is. A file that is not a ZIP is itself the result.
    if (path.isEmpty() || !path.endsWith(QLatin1String(".zip"), Qt::CaseInsensitive))
        return path;
    return unpack(path);
}

QString Fetch::download()
{
    const DownloadTransfer::Entry entry{m_name, m_profiler.getFilename(m_name), m_profiler.getWebVersion(m_name),
                                        m_profiler.getWebValue(m_name, QStringLiteral("SHA256"))};
    // The name comes from the server and is joined to the folder: it must stay inside.
    if (!DownloadTransfer::isPlainFileName(entry.fileName)) {
        m_error = QStringLiteral("refused file name '%1'").arg(entry.fileName);
        return {};
    }
    // The folder must already exist; it is not created here.
    if (!QFileInfo(m_folder).isDir()) {
        m_error = QStringLiteral("no such folder %1").arg(m_folder);
        return {};
    }

    DownloadTransfer transfer(entry, m_folder);
    // Opened before the request is sent, so an unwritable folder is reported without starting a
    // download.
    if (!transfer.open()) {
        m_error = QStringLiteral("cannot write to %1").arg(transfer.destinationPath());
        return {};
    }
    const QUrl url(m_profiler.getUrlToFile(m_name));
    Debug(2) << "Download - '" << entry.name << "' \u2192 " << Redact::url(url);
    m_clock.start();
    QEventLoop loop;
    // The transfer's own end: when the kept part cannot be continued, it sends a second request.
    connect(&transfer, &DownloadTransfer::finished, &loop, &QEventLoop::quit);
    transfer.start(m_manager, url);
    if (m_showProgress)
        connect(&transfer, &DownloadTransfer::progress, this, &Fetch::showProgress);
    loop.exec();

    const DownloadTransfer::Outcome outcome = transfer.finish();
    if (m_progressShown) {
        // The last bytes are written when the reply ends: the line ends on the whole size.
        if (outcome == DownloadTransfer::Outcome::Saved) {
            // Without a known total the file's own size stands in for it: 3200000 bytes saved and
            // a total of -1 still end the line on "100%  3.2 MB of 3.2 MB".
            const qint64 size = QFileInfo(transfer.destinationPath()).size();
            showProgress(size, m_shownTotal > 0 ? m_shownTotal : size);
        }
        // The progress line has no line break of its own, so it is closed here on failure too,
        // before anything else is printed.
        std::fputc('\n', stderr);
    }
    // Saved is the one case that returns a path; the others set m_error and leave the switch for
    // the shared log line and empty result.
    switch (outcome) {
    case DownloadTransfer::Outcome::Saved:
        Debug(2) << "Download - Saved: " << transfer.destinationPath();
        return transfer.destinationPath();
    case DownloadTransfer::Outcome::NetworkError:
        m_error = QStringLiteral("download failed: ") + transfer.errorString();
        break;
    case DownloadTransfer::Outcome::WriteError:
        m_error = QStringLiteral("cannot write to %1").arg(transfer.destinationPath());
        break;
    case DownloadTransfer::Outcome::ChecksumMismatch:
        m_error = QStringLiteral("checksum mismatch: %1 is not the file the catalogue describes").arg(entry.fileName);
        break;
    }
    Debug(0) << "Download - Error: " << m_error;
    return {};
}

QString Fetch::unpack(const QString &zipPath)
{
    ArchiveExtraction extraction(zipPath, m_folder);
    QEventLoop loop;
    bool succeeded = false;
    // The lambda holds references to loop and succeeded; both live until loop.exec() has returned.
    connect(&extraction, &ArchiveExtraction::finished, &loop, [&](bool ok) {
        succeeded = ok;
        loop.quit();
    });
    if (!extraction.start()) {
        QFile::remove(zipPath);
        m_error = QStringLiteral("cannot unpack %1: no work folder in %2").arg(QFileInfo(zipPath).fileName(), m_folder);
        return {};
    }
    loop.exec();
    if (!succeeded) {
        // The window keeps them for a look; a script is told that nothing is left.
        QDir(extraction.workFolder()).removeRecursively();
        // rmdir removes only an empty folder, so anything else still in it is kept.
        QDir(m_folder).rmdir(ArchiveExtraction::WORK_FOLDER);
        QFile::remove(zipPath);
        m_error = QStringLiteral("cannot unpack %1 (see the log)").arg(QFileInfo(zipPath).fileName());
        return {};
    }
    // Unpacking can succeed and still yield nothing for this processor; that counts as a failure,
    // with its own message.
    const QString installer = extraction.takeInstaller(System::cpuArchitecture());
    if (installer.isEmpty())
        m_error = QStringLiteral("no installable item in %1").arg(QFileInfo(zipPath).fileName());
    return installer;
}

void Fetch::showProgress(qint64 received, qint64 total)
{
    // At least one millisecond is counted, so an update that arrives at once does not divide by
    // zero. 3200000 of 6400000 bytes after two seconds reads " 50%  3.2 MB of 6.4 MB  1.6 MB/s".
    const double seconds = qMax<qint64>(m_clock.elapsed(), 1) / 1000.0;
    QString line = QStringLiteral("\r");
    if (total > 0)
        line += QStringLiteral("%1%  %2 of %3").arg(received * 100 / total, 3).arg(sizeText(received), sizeText(total));
    else
        line += sizeText(received);
    line += QStringLiteral("  ") + sizeText(received / seconds) + QStringLiteral("/s");
    // Spaces cover what a longer line before left behind.
    const QByteArray bytes = line.leftJustified(60).toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
    m_progressShown = true;
    // Kept for download(), which draws the line a last time once the file is saved.
    m_shownTotal = total;
}
