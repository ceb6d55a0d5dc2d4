#pragma once

#include "Application.h"
#include "ConfigManager.h"
#include "DownloadQueue.h"
#include "DownloadTransfer.h"
#include "InstallWatcher.h"
#include "Profiler.h"
#include "SkipStore.h"
#include "SoftwareTableModel.h"

#include <QColor>
#include <QHash>
#include <QList>
#include <QMainWindow>
#include <QNetworkAccessManager>
#include <QStringList>

#include <memory>

class ArchiveExtraction;
class QModelIndex;
class QPoint;
class SoftwareTableFilter;
class WaitDialog;

namespace Ui {
class MainWindow;
}

// The program's one window: catalogue and scan, the software table, downloads and installs.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    ConfigManager &config();

    bool action_loadWebData();
    // The catalogue, then a scan: what the start and accepted preferences load.
    void action_loadAll();

    // Software table.
    void table_init();
    void table_clear();
    void table_update();
    void table_setColor();
    void table_setRowColor(int row, const QColor &color);
    // The colour row r shows when idle: by its record's colour key.
    QColor table_rowColor(int row) const;
    // Row r shows an entry that is being downloaded, and so its progress.
    bool table_hasDownload(int row) const;
    // Row r would show an update, and the user skipped the catalogue's version.
    bool table_isSkipped(int row) const;
    // What row r shows: not installed, how its versions compare, or an update skipped.
    SoftwareTableModel::State table_state(int row) const;

    // Downloads, extraction and install. A download belongs to its catalogue entry, whatever row
    // shows that entry when it moves or ends.
    void startDownload(int row);
    void cancelDownload(int row);
    void onDownloadProgress(int row, qint64 bytesReceived, qint64 bytesTotal);
    void onDownloadFinished(const QString &entryName);
    // entry: the download the archive came with, whose install is then watched.
    void startExtraction(const QString &zipPath, const QString &downloadFolder, bool isSelfUpdate,
                         const DownloadTransfer::Entry &entry = {});
    void onExtractionFinished(ArchiveExtraction *extraction, bool succeeded, bool isSelfUpdate,
                              const DownloadTransfer::Entry &entry);
    void launchInstaller(const QString &path, bool isSelfUpdate);

    // Every row that shows an update, a few at a time, as if each button had been clicked.
    void action_downloadAllUpdates();
    void action_cancelAllDownloads();
    // The entries "Download All Updates" takes: updates shown, not skipped, not the program's own,
    // not downloading already.
    QStringList table_updatesToDownload() const;

    // The row's own menu (right click, the menu key, Shift+F10) and what its entries do, by entry.
    void table_openRowMenu(const QModelIndex &viewIndex, const QPoint &globalPos);
    void action_downloadEntry(const QString &name);
    void action_skipVersion(const QString &name);
    void action_stopSkipping(const QString &name);
    void action_explain(const QString &name);
    void action_showInFinder(const QString &name);

public slots:
    void action_loadSysData();
    void openAbout();
    void openPreferences();
    void openLogFile();

private slots:
    void onSysDataLoaded();

private:
    void ui_init();
    void ui_loadColor();
    void ui_resetColor();
    void ui_connect();
    void ui_shortcut();
    void ui_initRowMenu();
    // The explanation's first two lines, and the skip when there is one.
    QString table_sysVersionToolTip(int row);
    void ui_initTable();
    // Fetches the catalogue and makes its records; on failure says so and empties the table.
    bool loadCatalogue();
    // The rows whose record is this catalogue entry (a name listed twice has two).
    QList<int> table_rowsOf(const QString &entryName) const;
    void table_showIdle(int row);
    // Rebuilt rows of entries being downloaded show their transfer again.
    void table_showDownloads();
    WaitDialog *waitDialog();
    // The software table's rows as the view shows them, sorted and filtered, and back.
    int table_sourceRow(const QModelIndex &viewIndex) const;
    void table_sortByColumn(int column);
    // The View menu's orders: by state, or the catalogue's.
    void table_sortByMenu(bool byState);
    void table_setShow(int choice);
    void table_updateCounts();
    // Also for an entry that no row shows any more.
    void cancelEntryDownload(const QString &name);
    // An installer for the entry was opened: its bundle is watched until the version arrives.
    void watchInstall(const DownloadTransfer::Entry &entry);
    // Read from the scan, not from m_apps: a catalogue reload may have emptied the records.
    InstallWatcher::Installed installedCopy(const QString &entryName);
    // A rescan that the user did not ask for shows no wait dialog.
    void sysData_rescanQuietly();

    // m_profiler is built from the settings, so m_config must come before it.
    ConfigManager m_config;
    std::unique_ptr<Ui::MainWindow> ui;
    Profiler m_profiler;
    SkipStore m_skips;
    InstallWatcher m_installWatcher;
    QHash<QString, QColor> m_colorTable;
    QStringList m_webAppList;
    QList<Application> m_apps;
    // The table's rows, one per record, and the view's sorted and filtered order of them.
    SoftwareTableModel *m_tableModel = nullptr;
    SoftwareTableFilter *m_tableFilter = nullptr;
    // The header's sort: a column, or -1 for catalogue or state order.
    int m_sortColumn = -1;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
    WaitDialog *m_waitDialog = nullptr;
    QNetworkAccessManager m_networkManager;
    // Running downloads by catalogue entry name, the catalogue's own key; each transfer holds its
    // reply and owns its partial file.
    QHash<QString, DownloadTransfer *> m_downloads;
    // "Download All Updates": the batch of entries, started as the limit allows.
    DownloadQueue m_downloadQueue;
    // A catalogue load is waiting for the server; a reload asked for meanwhile joins it.
    bool m_webDataLoading = false;
    // The user agreed to quit for a self-update: no scan may start that the window's end would
    // have to wait for.
    bool m_quitting = false;
    // The focus was last in one of the window's own dialogs, message boxes or menus.
    bool m_focusWasInDialog = false;
};
