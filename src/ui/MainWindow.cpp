#include "MainWindow.h"

#include "Debug.h"
#include "Identity.h"
#include "PreferenceDialog.h"
#include "Redact.h"
#include "WaitDialog.h"
#include "aboutDialog.h"

#include <QBrush>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidgetItem>
#include <QUrl>

#include <algorithm>

#include "ui_MainWindow.h"

namespace {

// Colour key of a row -> its key in the configuration's "color" section.
struct ColorKey
{
    const char *rowKey;
    const char *configKey;
};
constexpr ColorKey COLOR_KEYS[] = {{"", "base"}, {"-1", "down"}, {"0", "equal"}, {"1", "up"}};

const QString WEB_CELL_STYLE = QStringLiteral(
    "QLabel { color: black; }"
    "QPushButton { color: black; background-color: #d0d0d0; border: 1px solid #a0a0a0; "
    "border-radius: 3px; }"
    "QPushButton:hover { background-color: #c0c0c0; }"
    "QPushButton:pressed { background-color: #b0b0b0; }"
    "QPushButton#cancelBtn { color: red; }");

constexpr int COLUMN_WIDTHS[] = {211, 174, 174};
constexpr int WINDOW_WIDTH = 630;
constexpr int CELL_BUTTON_SIZE = 24;

QString webParameter(const ConfigManager &config, const char *key)
{
    return config.getParameter(QStringLiteral("webconfig"), QLatin1String(key));
}

} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , m_config(QStringLiteral("config.xml"), QStringLiteral(":/resources/default-config.xml"))
    , ui(std::make_unique<Ui::MainWindow>())
    , m_profiler(webParameter(m_config, "baseURL"), webParameter(m_config, "csvPath"),
                 webParameter(m_config, "csvSeparator"), webParameter(m_config, "softPath"))
{
    m_profiler.webData_setPublicKey(webParameter(m_config, "publicKey"));
    m_profiler.webData_setCopyPath(Identity::programFolder() + QStringLiteral("catalogue.copy"));
    Debug(2) << "Config - Base URL: " << Redact::address(webParameter(m_config, "baseURL"));
    Debug(2) << "Config - CSV: " << Redact::address(webParameter(m_config, "csvPath"));
    const QString downloadFolder =
        m_config.getParameter(QStringLiteral("localconfig"), QStringLiteral("downloadFolder"));
    Debug(2) << "Config - Download folder: "
             << (downloadFolder.isEmpty() ? QStringLiteral("(default: ~/Downloads)")
                                          : Redact::address(downloadFolder));

    ui_init();
}

MainWindow::~MainWindow() = default;

ConfigManager &MainWindow::config()
{
    return m_config;
}

void MainWindow::ui_init()
{
    ui->setupUi(this);
    setWindowTitle(QLatin1String(Identity::NAME) + QStringLiteral(" v")
                   + QLatin1String(Identity::VERSION));
    setFixedWidth(WINDOW_WIDTH);
    for (int column = 0; column < 3; ++column)
        ui->tableWidget->setColumnWidth(column, COLUMN_WIDTHS[column]);

    ui_loadColor();
    ui_connect();
    ui_shortcut();
}

void MainWindow::ui_loadColor()
{
    for (const ColorKey &key : COLOR_KEYS) {
        const QString value = m_config.getParameter(QStringLiteral("color"),
                                                    QLatin1String(key.configKey));
        m_colorTable.insert(QLatin1String(key.rowKey), QColor::fromString(value));
    }
}

void MainWindow::ui_resetColor()
{
    m_colorTable.clear();
    ui_loadColor();
    m_config.print();
}

void MainWindow::ui_connect()
{
    connect(ui->actionAbout, &QAction::triggered, this, &MainWindow::openAbout);
    connect(ui->actionPreferences, &QAction::triggered, this, &MainWindow::openPreferences);
    connect(ui->actionReloadWebData, &QAction::triggered, this, &MainWindow::action_loadWebData);
    connect(ui->actionReloadSystemData, &QAction::triggered, this, &MainWindow::action_loadSysData);
    connect(ui->actionOpenLog, &QAction::triggered, this, &MainWindow::openLogFile);
    connect(ui->LoadButton, &QPushButton::clicked, this, &MainWindow::action_loadSysData);
    connect(&m_profiler, &Profiler::workFinished, this, &MainWindow::onSysDataLoaded);
}

void MainWindow::ui_shortcut()
{
    // Control is the Command key on macOS.
    ui->actionReloadWebData->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R));
    ui->actionReloadSystemData->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
}

bool MainWindow::action_loadWebData()
{
    // Asked again from an event delivered while the catalogue is fetched: the running load fetches
    // once more when its first fetch ends and builds the table from that; reading the half-built
    // catalogue here would report a failure that did not happen.
    if (m_webDataLoading) {
        m_profiler.webData_update();
        return false;
    }

    m_sysVersionItems.clear();
    m_apps.clear();
    m_webAppList.clear();

    m_webDataLoading = true;
    m_profiler.webData_update();
    m_webDataLoading = false;
    m_webAppList = m_profiler.getWebAppList();
    // A catalogue that could not be had is reported even when its last good copy stands in.
    const bool fromCopy = m_profiler.webData_copyTime().isValid();

    if (m_webAppList.isEmpty() || fromCopy) {
        // The rows of an earlier load have lost their records: none is left on screen.
        table_clear();
        QString message = QStringLiteral("Ressources internet inaccessibles");
        const QString error = m_profiler.webData_lastError();
        if (!error.isEmpty())
            message += QStringLiteral("\n\n") + error;
        QMessageBox::critical(this, QStringLiteral("File Error"), message, QMessageBox::Ok);
        if (!fromCopy)
            return false;
    }

    m_apps.reserve(m_webAppList.size());
    for (const QString &name : std::as_const(m_webAppList))
        m_apps.append(Application(name, &m_profiler));

    table_init();
    table_update();
    return true;
}

void MainWindow::action_loadSysData()
{
    if (m_quitting)
        return;
    ui->LoadButton->setEnabled(false);
    waitDialog()->begin(&m_profiler, QStringLiteral("Opération en cours..."));
    m_profiler.sysData_update_thread();
}

void MainWindow::onSysDataLoaded()
{
    for (Application &app : m_apps)
        app.update();
    table_update();
    ui->LoadButton->setEnabled(true);
    if (m_waitDialog)
        m_waitDialog->end(&m_profiler);
}

WaitDialog *MainWindow::waitDialog()
{
    if (!m_waitDialog)
        m_waitDialog = new WaitDialog(this);
    return m_waitDialog;
}

void MainWindow::openAbout()
{
    aboutDialog dialog(this);
    dialog.exec();
}

void MainWindow::openPreferences()
{
    PreferenceDialog dialog(m_config, this);
    if (dialog.exec() != QDialog::Accepted)
        return;

    ui_resetColor();
    m_profiler.webData_setConfig(webParameter(m_config, "baseURL"), webParameter(m_config, "csvPath"),
                                 webParameter(m_config, "csvSeparator"),
                                 webParameter(m_config, "softPath"));
    m_profiler.webData_setPublicKey(webParameter(m_config, "publicKey"));
    action_loadWebData();
    action_loadSysData();
}

void MainWindow::openLogFile()
{
    const QString path = Debug::logFilePath();
    if (!path.isEmpty())
        QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void MainWindow::table_init()
{
    QTableWidget *table = ui->tableWidget;
    // Dropping the rows deletes their items, so no pointer into them may survive.
    table->setRowCount(0);
    m_sysVersionItems.clear();

    const int rows = int(std::min(m_webAppList.size(), m_apps.size()));
    // All rows at once: inserting them one by one moves every cell widget below each new row.
    table->setRowCount(rows);
    for (int row = 0; row < rows; ++row) {

        auto *nameItem = new QTableWidgetItem(m_webAppList.at(row));
        table->setItem(row, 0, nameItem);
        nameItem->setForeground(QBrush(Qt::black));

        auto *sysVersionItem = new QTableWidgetItem(QString());
        m_sysVersionItems.append(sysVersionItem);
        table->setItem(row, 1, sysVersionItem);
        sysVersionItem->setForeground(QBrush(Qt::black));
        sysVersionItem->setTextAlignment(Qt::AlignCenter);

        QWidget *cell = table_webVersionCell(row);
        auto *webItem = new QTableWidgetItem(QString());
        table->setItem(row, 2, webItem);
        table->setCellWidget(row, 2, cell);
        const Application &app = m_apps.at(row);
        webItem->setToolTip(QStringLiteral("Filename: ") + app.getFilename()
                            + QStringLiteral("\nRelease Date: ") + app.getReleaseDate());
    }

    table_showDownloads();
    table_setColor();
}

QWidget *MainWindow::table_webVersionCell(int row)
{
    const Application &app = m_apps.at(row);

    auto *cell = new QWidget;
    cell->setStyleSheet(WEB_CELL_STYLE);
    auto *layout = new QHBoxLayout(cell);
    layout->setContentsMargins(4, 0, 4, 0);
    layout->setSpacing(4);

    auto *versionLabel = new QLabel(app.getWebVersion());
    versionLabel->setAlignment(Qt::AlignCenter);

    auto *cancelButton = new QPushButton(QStringLiteral("✕"));
    cancelButton->setObjectName(QStringLiteral("cancelBtn"));
    cancelButton->setFixedSize(CELL_BUTTON_SIZE, CELL_BUTTON_SIZE);
    cancelButton->setToolTip(QStringLiteral("Cancel download"));
    cancelButton->hide();

    auto *downloadButton = new QPushButton(QStringLiteral("⤓"));
    downloadButton->setObjectName(QStringLiteral("downloadBtn"));
    downloadButton->setFixedSize(CELL_BUTTON_SIZE, CELL_BUTTON_SIZE);
    downloadButton->setToolTip(QStringLiteral("Download & install:\n") + app.getFilename());

    layout->addWidget(versionLabel, 1);
    layout->addWidget(cancelButton);
    layout->addWidget(downloadButton);

    connect(downloadButton, &QPushButton::clicked, this, [this, row] { startDownload(row); });
    connect(cancelButton, &QPushButton::clicked, this, [this, row] { cancelDownload(row); });
    return cell;
}

void MainWindow::table_clear()
{
    ui->tableWidget->setRowCount(0);
}

void MainWindow::table_update()
{
    QTableWidget *table = ui->tableWidget;
    if (m_profiler.sysData_hasData() && table->rowCount() > 0) {
        const qsizetype rows = std::min({qsizetype(table->rowCount()), m_apps.size(),
                                         m_sysVersionItems.size()});
        for (qsizetype row = 0; row < rows; ++row) {
            const Application &app = m_apps.at(row);
            // A version written by an earlier scan stays when the entry is no longer found.
            if (app.isInstall())
                m_sysVersionItems.at(row)->setText(app.getSysVersion());
        }
    }
    table_setColor();
    table->show();
}

QColor MainWindow::table_rowColor(int row) const
{
    const Application &app = m_apps.at(row);
    const QString key = app.isInstall() ? QString::number(app.versionsMatch()) : QString();
    return m_colorTable.value(key);
}

void MainWindow::table_setColor()
{
    const int rows = int(std::min(m_webAppList.size(), m_apps.size()));
    for (int row = 0; row < rows; ++row) {
        // A running download paints its progress there.
        if (table_hasDownload(row))
            continue;
        table_setRowColor(row, table_rowColor(row));
    }
}

void MainWindow::table_setRowColor(int row, const QColor &color)
{
    for (int column = 0; column < 3; ++column) {
        // A row dropped by a failed reload has no items left to paint.
        if (QTableWidgetItem *item = ui->tableWidget->item(row, column))
            item->setBackground(QBrush(color, Qt::SolidPattern));
    }
}
