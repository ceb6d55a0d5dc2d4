#pragma once

#include "Application.h"
#include "ConfigManager.h"
#include "Profiler.h"

#include <QColor>
#include <QHash>
#include <QList>
#include <QMainWindow>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QStringList>

class QTableWidgetItem;
class WaitDialog;
class DownloadTransfer;
struct ExtractionJob;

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

    // Software table.
    void table_init();
    void table_clear();
    void table_update();
    void table_setColor();
    void table_setRowColor(int row, const QColor &color);
    // The colour row r shows when idle: by its record's colour key.
    QColor table_rowColor(int row) const;
    // Row r shows the entry that a running download was started for, and so its progress.
    bool table_hasDownload(int row) const;

    // Downloads, extraction and install.
    void startDownload(int row);
    void cancelDownload(int row);
    void onDownloadProgress(int row, qint64 bytesReceived, qint64 bytesTotal);
    void onDownloadFinished(int row);
    void startExtraction(const QString &zipPath, const QString &downloadFolder,
                         const QString &fileName, bool isSelfUpdate);
    void onExtractionFinished(const ExtractionJob &job, int exitCode, QProcess::ExitStatus exitStatus);
    void launchInstaller(const QString &path, bool isSelfUpdate);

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
    QWidget *table_webVersionCell(int row);

    ConfigManager m_config;
    Ui::MainWindow *ui;
    Profiler m_profiler;
    QHash<QString, QColor> m_colorTable;
    QStringList m_webAppList;
    QList<Application> m_apps;
    QList<QTableWidgetItem *> m_sysVersionItems;
    WaitDialog *m_waitDialog = nullptr;
    QNetworkAccessManager m_networkManager;
    // Running downloads by table row; each transfer holds its reply and owns its partial file.
    QHash<int, DownloadTransfer *> m_downloads;
    // A catalogue load is waiting for the server; a reload asked for meanwhile joins it.
    bool m_webDataLoading = false;
    // Receives the unzip processes' signals for the window. Declared last, it goes first when the
    // window is destroyed, so a process killed with the window reports to nobody.
    QObject m_extractionReceiver;
};
