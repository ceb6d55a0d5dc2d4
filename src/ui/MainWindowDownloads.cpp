#include "MainWindow.h"

#include "ArchiveExtraction.h"
#include "Debug.h"
#include "DownloadTransfer.h"
#include "Identity.h"
#include "Redact.h"
#include "System.h"
#include "WaitDialog.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QLinearGradient>
#include <QMessageBox>
#include <QNetworkReply>
#include <QPushButton>
#include <QTableWidget>
#include <QUrl>

#include "ui_MainWindow.h"

namespace {

const QColor PROGRESS_COLOR(127, 214, 127);
// The gap between the last done and the first pending stop: a hard edge instead of a blend.
constexpr double EDGE = 0.001;
constexpr int BAR_COLUMNS = 3;
constexpr int WEB_VERSION_COLUMN = 2;

// The row still shows the catalogue entry that the transfer was started for.
bool showsEntry(const QList<Application> &apps, int row, const DownloadTransfer::Entry &entry)
{
    if (row < 0 || row >= apps.size())
        return false;
    const Application &app = apps.at(row);
    return app.getName() == entry.name && app.getFilename() == entry.fileName
           && app.getWebVersion() == entry.version;
}

void setCellLabel(QTableWidget *table, int row, const QString &text)
{
    if (QWidget *cell = table->cellWidget(row, WEB_VERSION_COLUMN)) {
        if (auto *label = cell->findChild<QLabel *>())
            label->setText(text);
    }
}

void setCellDownloading(QTableWidget *table, int row, bool downloading)
{
    QWidget *cell = table->cellWidget(row, WEB_VERSION_COLUMN);
    if (!cell)
        return;
    if (auto *button = cell->findChild<QPushButton *>(QStringLiteral("downloadBtn")))
        button->setVisible(!downloading);
    if (auto *button = cell->findChild<QPushButton *>(QStringLiteral("cancelBtn")))
        button->setVisible(downloading);
}

// Control characters of a refused name, written out so that the log keeps one line per entry.
QString printable(const QString &text)
{
    QString result;
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control)
            result += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            result += c;
    }
    return result;
}

} // namespace

bool MainWindow::table_hasDownload(int row) const
{
    const DownloadTransfer *transfer = m_downloads.value(row);
    return transfer && showsEntry(m_apps, row, transfer->entry());
}

void MainWindow::startDownload(int row)
{
    if (m_downloads.contains(row) || row < 0 || row >= m_apps.size())
        return;
    const Application &app = m_apps.at(row);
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
        if (answer != QMessageBox::Ok)
            return;
    }

    const QString folder = DownloadTransfer::resolveFolder(
        m_config.getParameter(QStringLiteral("localconfig"), QStringLiteral("downloadFolder")));
    auto *transfer = new DownloadTransfer(entry, folder, this);
    if (!transfer->open()) {
        QMessageBox::warning(this, QStringLiteral("File Error"),
                             QStringLiteral("Cannot write to: ") + transfer->destinationPath(),
                             QMessageBox::Ok);
        delete transfer;
        return;
    }

    Debug(2) << "Download - '" << entry.name << "' \u2192 " << Redact::url(url);
    QNetworkReply *reply = transfer->start(m_networkManager, url);
    m_downloads.insert(row, transfer);
    setCellDownloading(ui->tableWidget, row, true);
    setCellLabel(ui->tableWidget, row, QStringLiteral("0%"));

    connect(
        transfer, &DownloadTransfer::progress, this,
        [this, row](qint64 received, qint64 total) { onDownloadProgress(row, received, total); });
    connect(reply, &QNetworkReply::finished, this, [this, row] { onDownloadFinished(row); });
}

void MainWindow::cancelDownload(int row)
{
    DownloadTransfer *transfer = m_downloads.take(row);
    if (!transfer)
        return;
    // Out of m_downloads before the abort: the finished signal that the abort sends finds nothing.
    transfer->cancel();
    transfer->deleteLater();

    if (row >= m_apps.size())
        return;
    if (showsEntry(m_apps, row, transfer->entry())) {
        setCellLabel(ui->tableWidget, row, transfer->entry().version);
        setCellDownloading(ui->tableWidget, row, false);
    }
    table_setRowColor(row, table_rowColor(row));
}

void MainWindow::onDownloadProgress(int row, qint64 bytesReceived, qint64 bytesTotal)
{
    if (row < 0 || row >= m_apps.size())
        return;
    // After a catalogue reload the row may show another entry: that row is not this transfer's.
    const DownloadTransfer *transfer = m_downloads.value(row);
    if (transfer && !showsEntry(m_apps, row, transfer->entry()))
        return;

    const qint64 percent = bytesTotal > 0 ? bytesReceived * 100 / bytesTotal : 0;
    QTableWidget *table = ui->tableWidget;
    setCellLabel(table, row, QString::number(int(percent)) + QLatin1Char('%'));
    // A rebuilt row starts idle; it shows its cancel button again.
    if (transfer)
        setCellDownloading(table, row, true);

    int total = 0;
    for (int column = 0; column < BAR_COLUMNS; ++column)
        total += table->columnWidth(column);
    if (total <= 0)
        return;
    const double done = percent / 100.0;
    const QColor base = m_colorTable.value(QString());
    int x0 = 0;
    for (int column = 0; column < BAR_COLUMNS; ++column) {
        const int width = table->columnWidth(column);
        const double start = double(x0) / total;
        const double end = double(x0 + width) / total;
        x0 += width;

        QLinearGradient gradient(0, 0, width, 0);
        if (done >= end) {
            gradient.setColorAt(0, PROGRESS_COLOR);
            gradient.setColorAt(1, PROGRESS_COLOR);
        } else if (start >= done) {
            gradient.setColorAt(0, base);
            gradient.setColorAt(1, base);
        } else {
            const double t = (done - start) / (end - start);
            gradient.setStops({{0, PROGRESS_COLOR},
                               {qBound(0.0, t, 1.0), PROGRESS_COLOR},
                               {qBound(0.0, t + EDGE, 1.0), base},
                               {1, base}});
        }
        if (QTableWidgetItem *item = table->item(row, column))
            item->setBackground(QBrush(gradient));
    }
}

void MainWindow::onDownloadFinished(int row)
{
    DownloadTransfer *transfer = m_downloads.take(row);
    if (!transfer)
        return;
    transfer->deleteLater();
    const DownloadTransfer::Entry entry = transfer->entry();
    const QString path = transfer->destinationPath();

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
        // A row that lost its record to a failed reload keeps its file but opens nothing.
        if (row >= m_apps.size()) {
            Debug(1) << "Download - Row gone, not opened: " << path;
            break;
        }
        const bool isSelfUpdate = DownloadTransfer::isSelfUpdate(entry.name);
        if (entry.fileName.endsWith(QLatin1String(".zip"), Qt::CaseInsensitive)) {
            startExtraction(path, transfer->folder(), entry.fileName, isSelfUpdate);
        } else {
            launchInstaller(path, isSelfUpdate);
            action_loadSysData();
        }
        break;
    }
    }

    if (row >= m_apps.size())
        return;
    if (showsEntry(m_apps, row, entry)) {
        setCellLabel(ui->tableWidget, row, entry.version);
        setCellDownloading(ui->tableWidget, row, false);
    }
    // Another entry now on this row was left uncoloured while the transfer held it.
    table_setRowColor(row, table_rowColor(row));
}

void MainWindow::startExtraction(const QString &zipPath, const QString &downloadFolder,
                                 const QString &fileName, bool isSelfUpdate)
{
    ExtractionJob job;
    job.window = this;
    job.zipPath = zipPath;
    job.downloadFolder = downloadFolder;
    job.isSelfUpdate = isSelfUpdate;
    job.extractDir = ArchiveExtraction::createWorkFolder(downloadFolder);
    if (job.extractDir.isEmpty()) {
        Debug(0) << "Extract - Cannot create a work folder in: " << downloadFolder;
        return;
    }
    Debug(2) << "Extract - Starting: " << fileName << " \u2192 " << job.extractDir;

    if (!m_waitDialog)
        m_waitDialog = new WaitDialog(this);
    m_waitDialog->setMessage(QStringLiteral("Extraction en cours..."));
    m_waitDialog->show();

    job.process = new QProcess(this);
    connect(job.process, &QProcess::finished, &m_extractionReceiver,
            [job](int exitCode, QProcess::ExitStatus exitStatus) {
                job.window->onExtractionFinished(job, exitCode, exitStatus);
            });
    // No finished signal follows a start that failed; the wait dialog must not stay up.
    connect(job.process, &QProcess::errorOccurred, &m_extractionReceiver,
            [this, job](QProcess::ProcessError error) {
                if (error != QProcess::FailedToStart)
                    return;
                job.process->deleteLater();
                ArchiveExtraction::abandon(job);
                if (m_waitDialog)
                    m_waitDialog->close();
            });
    ArchiveExtraction::start(job);
}

void MainWindow::onExtractionFinished(const ExtractionJob &job, int exitCode,
                                      QProcess::ExitStatus exitStatus)
{
    job.process->deleteLater();
    if (m_waitDialog)
        m_waitDialog->close();
    if (!ArchiveExtraction::succeeded(job, exitCode, exitStatus))
        return;

    const QString installerPath = ArchiveExtraction::takeInstaller(job, System::cpuArchitecture());
    if (!installerPath.isEmpty())
        launchInstaller(installerPath, job.isSelfUpdate);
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
    if (answer != QMessageBox::Yes)
        return;
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    QCoreApplication::quit();
}
