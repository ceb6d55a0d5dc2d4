/*
 * Takes a download from the request to the opened installer. startDownload creates a
 * DownloadTransfer, whose signals lead to onDownloadProgress and onDownloadFinished; a saved zip
 * goes through startExtraction and onExtractionFinished before launchInstaller, other files go
 * there directly. m_downloads holds the running transfers by entry name, and rows are looked up
 * from the name whenever something has to be shown, because the table can be rebuilt meanwhile. A
 * transfer is taken out of m_downloads before it is finished or cancelled, and m_downloadQueue is
 * told once its rows are idle again.
 */
#include "MainWindow.h"

#include "ArchiveExtraction.h"
#include "Debug.h"
#include "DownloadTransfer.h"
#include "Identity.h"
#include "Printable.h"
#include "Redact.h"
#include "SoftwareTableModel.h"
#include "System.h"
#include "WaitDialog.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QLinearGradient>
#include <QMessageBox>
#include <QNetworkReply>
#include <QTableView>
#include <QUrl>

#include <algorithm>

#include "ui_MainWindow.h"

namespace {

const QColor PROGRESS_COLOR(127, 214, 127);
// The gap between the last done and the first pending stop: a hard edge instead of a blend.
constexpr double EDGE = 0.001;
} // namespace

bool MainWindow::table_hasDownload(int row) const
{
    return row >= 0 && row < m_apps.size() && m_downloads.contains(m_apps.at(row).getName());
}

QList<int> MainWindow::table_rowsOf(const QString &entryName) const
{
    // Rows whose record is gone, as during a catalogue reload, show no entry.
    QList<int> rows = m_tableModel->rowsOf(entryName);
    // If the model names rows 3 and 7 but m_apps has five records, 7 is dropped, and 3 stays only
    // if record 3 still bears the name.
    rows.removeIf([this, &entryName](int row) {
        return row >= m_apps.size() || m_apps.at(row).getName() != entryName;
    });
    return rows;
}

void MainWindow::table_showIdle(int row)
{
    m_tableModel->setDownloading(row, false);
    table_setRowColor(row, table_rowColor(row));
}

// Shows the running transfers again from their own byte counts, without waiting for the next
// progress signal.
void MainWindow::table_showDownloads()
{
    for (auto it = m_downloads.cbegin(); it != m_downloads.cend(); ++it) {
        for (int row : table_rowsOf(it.key()))
            onDownloadProgress(row, it.value()->bytesReceived(), it.value()->bytesTotal());
    }
}

void MainWindow::startDownload(int row)
{
    // The name is the key of m_downloads, so there is one transfer per entry: a second request for
    // it ends here, even from another row.
    if (row < 0 || row >= m_apps.size() || m_downloads.contains(m_apps.at(row).getName()))
        return;
    const Application &app = m_apps.at(row);
    // Collected before the question below: its message box runs an event loop, in which m_apps can
    // change. From there on the function works with entry and url, not with app.
    const DownloadTransfer::Entry entry{
        app.getName(), app.getFilename(), app.getWebVersion(),
        m_profiler.getWebValue(app.getName(), QStringLiteral("SHA256"))};
    const QUrl url = app.getUrlToFile();

    // The name comes from the server and is joined to the download folder: it must stay inside.
    if (!DownloadTransfer::isPlainFileName(entry.fileName)) {
        Debug(0) << "Download - Refused file name: '" << printable(entry.fileName) << "'";
        QMessageBox::warning(this, QStringLiteral("Download Error"),
                             QStringLiteral("Refused file name: ") + printable(entry.fileName),
                             QMessageBox::Ok);
        return;
    }

    if (DownloadTransfer::isSelfUpdate(entry.name)) {
        const QMessageBox::StandardButton answer = QMessageBox::warning(
            this, QStringLiteral("Restart required"),
            QStringLiteral("Installing a new version of ") + QLatin1String(Identity::NAME)
                + QStringLiteral(
                    " requires restarting the application.\n\nDo you want to continue?"),
            QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::NoButton);
        // m_downloads is checked a second time because the same download may have been started
        // while the question was open.
        if (answer != QMessageBox::Ok || m_downloads.contains(entry.name))
            return;
    }

    const QString folder = DownloadTransfer::resolveFolder(
        m_config.getParameter(QStringLiteral("localconfig"), QStringLiteral("downloadFolder")));
    auto *transfer = new DownloadTransfer(entry, folder, this);
    // Opened before it is registered: on failure there is no entry in m_downloads to remove and no
    // signal connected, so the transfer can be deleted on the spot, after its path has been shown.
    if (!transfer->open()) {
        QMessageBox::warning(this, QStringLiteral("File Error"),
                             QStringLiteral("Cannot write to: ") + transfer->destinationPath(),
                             QMessageBox::Ok);
        delete transfer;
        return;
    }

    Debug(2) << "Download - '" << entry.name << "' \u2192 " << Redact::url(url);
    transfer->start(m_networkManager, url);
    m_downloads.insert(entry.name, transfer);
    for (int shown : table_rowsOf(entry.name))
        m_tableModel->setDownloading(shown, true);

    // The lambdas hold the name instead of a row and look the rows up at each signal. They are
    // connected after the insertion, so onDownloadFinished can find the transfer in m_downloads.
    connect(transfer, &DownloadTransfer::progress, this,
            [this, name = entry.name](qint64 received, qint64 total) {
                for (int shown : table_rowsOf(name))
                    onDownloadProgress(shown, received, total);
            });
    connect(transfer, &DownloadTransfer::finished, this,
            [this, name = entry.name] { onDownloadFinished(name); });
}

void MainWindow::cancelDownload(int row)
{
    if (row >= 0 && row < m_apps.size())
        cancelEntryDownload(m_apps.at(row).getName());
}

void MainWindow::cancelEntryDownload(const QString &name)
{
    // take() removes the transfer and returns it, or returns null when the name has no running
    // download.
    DownloadTransfer *transfer = m_downloads.take(name);
    if (!transfer)
        return;
    // Out of m_downloads before the abort: the finished signal that the abort sends finds nothing.
    transfer->cancel();
    transfer->deleteLater();
    for (int shown : table_rowsOf(name))
        table_showIdle(shown);
    // Comes last, when the name is free in m_downloads and its rows are idle, so the queue can go
    // on from a settled state.
    m_downloadQueue.finished(name);
}

// Paints the row as one progress bar that runs across its cells. Every column gets a gradient of
// its own, holding the part of the bar that falls within that column.
void MainWindow::onDownloadProgress(int row, qint64 bytesReceived, qint64 bytesTotal)
{
    if (row < 0 || row >= m_apps.size())
        return;
    // m_apps and the model can differ in length during a reload, so the row has to exist in both.
    if (row >= m_tableModel->rowCount())
        return;
    // An unknown total is reported as zero or less and counts as 0 percent, which also avoids
    // dividing by zero. The division rounds down: 999 of 1000 bytes gives 99.
    const qint64 percent = bytesTotal > 0 ? bytesReceived * 100 / bytesTotal : 0;
    QTableView *table = ui->tableWidget;
    // A rebuilt row starts idle; it shows its cancel button again.
    if (table_hasDownload(row))
        m_tableModel->setDownloading(row, true);
    m_tableModel->setPercent(row, int(percent));

    int total = 0;
    for (int column = 0; column < SoftwareTableModel::COLUMN_COUNT; ++column)
        total += table->columnWidth(column);
    // With no visible width there is nothing to share out; the percentage has been set by then.
    if (total <= 0)
        return;
    const double done = percent / 100.0;
    const QColor base = m_colorTable.value(QString());
    QList<QBrush> bar;
    int x0 = 0;
    for (int column = 0; column < SoftwareTableModel::COLUMN_COUNT; ++column) {
        const int width = table->columnWidth(column);
        // Start and end of the column as fractions of the whole row. Columns 100 and 300 wide give
        // 0 to 0.25 and 0.25 to 1.
        const double start = double(x0) / total;
        const double end = double(x0 + width) / total;
        x0 += width;

        QLinearGradient gradient(0, 0, width, 0);
        // The last branch is reached only when start < done < end, so its division is by more than
        // zero. A hidden column, where start equals end, is caught by one of the first two.
        if (done >= end) {
            gradient.setColorAt(0, PROGRESS_COLOR);
            gradient.setColorAt(1, PROGRESS_COLOR);
        } else if (start >= done) {
            gradient.setColorAt(0, base);
            gradient.setColorAt(1, base);
        } else {
            // Turns the progress of the row into a position within this column. At 50 percent, a
            // column from 0.25 to 1 gives 0.25 / 0.75, so a third of it is filled.
            const double t = (done - start) / (end - start);
            gradient.setStops({{0, PROGRESS_COLOR},
                               {qBound(0.0, t, 1.0), PROGRESS_COLOR},
                               {qBound(0.0, t + EDGE, 1.0), base},
                               {1, base}});
        }
        bar.append(QBrush(gradient));
    }
    m_tableModel->setRowBar(row, bar);
}

void MainWindow::onDownloadFinished(const QString &entryName)
{
    // Null means that the download was cancelled: cancelEntryDownload had already taken it out.
    DownloadTransfer *transfer = m_downloads.take(entryName);
    if (!transfer)
        return;
    // Not deleted at once: this runs from the transfer's own finished signal, and its entry, path
    // and result are still read below.
    transfer->deleteLater();
    // Decided from the transfer's own entry: the catalogue may be reloading and the table show
    // other rows, or none, by now.
    const DownloadTransfer::Entry entry = transfer->entry();
    const QString path = transfer->destinationPath();

    // The failures show a message and stop there; Saved goes on to the installation. All outcomes
    // then reach the end of the function, where the rows become idle and the queue is told.
    switch (transfer->finish()) {
    case DownloadTransfer::Outcome::NetworkError:
        Debug(0) << "Download - Error: " << transfer->errorString();
        QMessageBox::warning(this, QStringLiteral("Download Error"), transfer->errorString(),
                             QMessageBox::Ok);
        break;
    case DownloadTransfer::Outcome::WriteError:
        QMessageBox::warning(this, QStringLiteral("File Error"),
                             QStringLiteral("Cannot write to: ") + path, QMessageBox::Ok);
        break;
    case DownloadTransfer::Outcome::ChecksumMismatch:
        Debug(0) << "Download - Checksum mismatch: " << entry.fileName;
        QMessageBox::warning(this, QStringLiteral("Download Error"),
                             QStringLiteral("Checksum mismatch: ") + entry.fileName,
                             QMessageBox::Ok);
        break;
    case DownloadTransfer::Outcome::Saved: {
        Debug(2) << "Download - Saved: " << path;
        const bool isSelfUpdate = DownloadTransfer::isSelfUpdate(entry.name);
        // Case is ignored, so Tool.ZIP is unpacked too. The extraction ends later, which is why
        // launching, watching and rescanning are left to onExtractionFinished in this branch.
        if (entry.fileName.endsWith(QLatin1String(".zip"), Qt::CaseInsensitive)) {
            startExtraction(path, transfer->folder(), isSelfUpdate, entry);
        } else {
            launchInstaller(path, isSelfUpdate);
            // The application's own update is not watched; launchInstaller asks for a restart
            // instead.
            if (!isSelfUpdate)
                watchInstall(entry);
            action_loadSysData();
        }
        break;
    }
    }

    // Looked up only now, since the table may have changed while a message box was open.
    for (int row : table_rowsOf(entryName))
        table_showIdle(row);
    m_downloadQueue.finished(entryName);
}

void MainWindow::startExtraction(const QString &zipPath, const QString &downloadFolder,
                                 bool isSelfUpdate, const DownloadTransfer::Entry &entry)
{
    // The dialog before the extraction: a child made earlier is destroyed earlier with the window,
    // so an extraction never ends into a dialog that is gone.
    WaitDialog *wait = waitDialog();
    auto *extraction = new ArchiveExtraction(zipPath, downloadFolder, this);
    // The entry is captured by value: the caller's copy is gone by the time the extraction ends.
    connect(extraction, &ArchiveExtraction::finished, this,
            [this, entry, extraction, isSelfUpdate](bool succeeded) {
                onExtractionFinished(extraction, succeeded, isSelfUpdate, entry);
            });
    // Shown before the start: unzip that cannot start reports from inside it.
    wait->begin(extraction, QStringLiteral("Extraction en cours..."));
    if (!extraction->start())
        delete extraction;
}

void MainWindow::onExtractionFinished(ArchiveExtraction *extraction, bool succeeded,
                                      bool isSelfUpdate, const DownloadTransfer::Entry &entry)
{
    // Deferred because the call comes from the extraction's own signal and the object is still
    // needed below.
    extraction->deleteLater();
    // The processor architecture is passed along to choose the installer. The path stays empty
    // after a failed extraction.
    const QString installerPath
        = succeeded ? extraction->takeInstaller(System::cpuArchitecture()) : QString();
    // Comes before the early return, so the wait dialog is released after a failure as well.
    if (m_waitDialog)
        m_waitDialog->end(extraction);
    if (!succeeded)
        return;
    // An archive that yields no installer opens nothing and sets no watch, but the system data is
    // still read again.
    if (!installerPath.isEmpty()) {
        launchInstaller(installerPath, isSelfUpdate);
        if (!isSelfUpdate)
            watchInstall(entry);
    }
    action_loadSysData();
}

void MainWindow::launchInstaller(const QString &path, bool isSelfUpdate)
{
    Debug(2) << "Install - Launching: " << path;
    if (!isSelfUpdate) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(path));
        return;
    }
    const QMessageBox::StandardButton answer = QMessageBox::question(
        this, QStringLiteral("Restart?"),
        QStringLiteral("The new version of ") + QLatin1String(Identity::NAME)
            + QStringLiteral(" is ready.\nThe application will close to proceed with the "
                             "installation.\n\nRestart now?"),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton);
    // Declining leaves the saved file where it is, and the application keeps running.
    if (answer != QMessageBox::Yes)
        return;
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    // Set before quit(), so that code running during the shutdown can already see it.
    m_quitting = true;
    QCoreApplication::quit();
}

void MainWindow::watchInstall(const DownloadTransfer::Entry &entry)
{
    const InstallWatcher::Installed installed = installedCopy(entry.name);
    // An installed copy that is already as new as the download has nothing to confirm.
    if (!installed.version.isEmpty() && m_profiler.versionCompare(installed.version, entry.version) >= 0)
        return;
    m_installWatcher.watch({entry.name, installed.bundlePath, installed.version, entry.version});
}

InstallWatcher::Installed MainWindow::installedCopy(const QString &entryName)
{
    // The installed software may go by another name than the catalogue entry, so the match is
    // resolved first. Without an installed copy the result is empty, which watchInstall recognizes
    // by the empty version.
    const QString realName = m_profiler.match(entryName).chosenName();
    if (!m_profiler.isInstall(realName))
        return {};
    return {m_profiler.getSysVersion(realName), m_profiler.getLocation(realName)};
}

QStringList MainWindow::table_updatesToDownload() const
{
    QStringList names;
    // The two lists can differ in length, so the loop stops at the shorter: 12 records and 10
    // catalogue entries give rows 0 to 9. std::min needs both sizes to be of one type, hence the
    // conversion.
    const int rows = int(std::min(m_apps.size(), qsizetype(m_webAppList.size())));
    for (int row = 0; row < rows; ++row) {
        const QString name = m_apps.at(row).getName();
        // Skipped versions have a state of their own and so stay out. The application's own update
        // is left out, as it needs questions answered and a restart, and a name shown in several
        // rows is taken once.
        if (table_state(row) == SoftwareTableModel::State::Older
            && !DownloadTransfer::isSelfUpdate(name) && !m_downloads.contains(name)
            && !names.contains(name))
            names.append(name);
    }
    return names;
}

void MainWindow::action_downloadAllUpdates()
{
    m_downloadQueue.enqueue(table_updatesToDownload());
}

void MainWindow::action_cancelAllDownloads()
{
    // The batch's waiting entries go first, so that no cancel below starts one of them.
    m_downloadQueue.cancelAll();
    // keys() returns a separate list, so the loop is not disturbed when cancelEntryDownload
    // removes entries from m_downloads.
    for (const QString &name : m_downloads.keys())
        cancelEntryDownload(name);
}
