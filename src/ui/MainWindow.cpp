#include "MainWindow.h"

#include "Debug.h"
#include "Identity.h"
#include "PreferenceDialog.h"
#include "Redact.h"
#include "SoftwareTableDelegate.h"
#include "SoftwareTableFilter.h"
#include "SoftwareTableModel.h"
#include "WaitDialog.h"
#include "aboutDialog.h"

#include <QAction>
#include <QDesktopServices>
#include <QHeaderView>
#include <QGuiApplication>
#include <QKeySequence>
#include <QLocale>
#include <QMessageBox>
#include <QShortcut>
#include <QUrl>
#include <QWindow>

#include <algorithm>

#include "ui_MainWindow.h"

namespace {

// The window's note while the catalogue shown is the last good copy.
QString copyNote(const QDateTime &time)
{
    return MainWindow::tr("The catalogue could not be loaded: this is its last good copy, from %1.")
        .arg(QLocale().toString(time, QLocale::ShortFormat));
}

// Colour key of a row -> its key in the configuration's "color" section.
struct ColorKey
{
    const char *rowKey;
    const char *configKey;
};
constexpr ColorKey COLOR_KEYS[] = {{"", "base"}, {"-1", "down"}, {"0", "equal"}, {"1", "up"}};

constexpr int COLUMN_WIDTHS[] = {211, 174, 174};
constexpr int WINDOW_WIDTH = 630;

// The "Show" choice in config.xml, by its place in the list.
const QString VIEW_SECTION = QStringLiteral("view");
const QString SHOW_KEY = QStringLiteral("show");
const QStringList SHOW_VALUES = {QStringLiteral("all"), QStringLiteral("installed"),
                                 QStringLiteral("updates")};
// Where the scan lists the installed applications, and where a first install lands.
const QString APPLICATIONS_FOLDER = QStringLiteral("/Applications");

QString webParameter(const ConfigManager &config, const char *key)
{
    return config.getParameter(QStringLiteral("webconfig"), QLatin1String(key));
}

// The record's colour key as a state: not installed, or how its versions compare.
SoftwareTableModel::State stateOf(const Application &app)
{
    if (!app.isInstall())
        return SoftwareTableModel::State::NotInstalled;
    const int match = app.versionsMatch();
    if (match < 0)
        return SoftwareTableModel::State::Older;
    return match == 0 ? SoftwareTableModel::State::Equal : SoftwareTableModel::State::Newer;
}

// The colour table's key of a state: empty, or the comparison's result.
QString colorKey(SoftwareTableModel::State state)
{
    switch (state) {
    case SoftwareTableModel::State::Older:
        return QStringLiteral("-1");
    case SoftwareTableModel::State::Equal:
        return QStringLiteral("0");
    case SoftwareTableModel::State::Newer:
        return QStringLiteral("1");
    case SoftwareTableModel::State::Skipped:
    case SoftwareTableModel::State::NotInstalled:
        break;
    }
    return QString();
}

} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , m_config(QStringLiteral("config.xml"), QStringLiteral(":/resources/default-config.xml"))
    , ui(std::make_unique<Ui::MainWindow>())
    , m_profiler(webParameter(m_config, "baseURL"), webParameter(m_config, "csvPath"),
                 webParameter(m_config, "csvSeparator"), webParameter(m_config, "softPath"))
    , m_skips(Identity::programFolder() + QLatin1String(SkipStore::FILE_NAME), &m_profiler)
    , m_installWatcher(m_profiler, APPLICATIONS_FOLDER)
    , m_downloadQueue([this](const QString &entryName) {
        const QList<int> rows = table_rowsOf(entryName);
        if (rows.isEmpty())
            return false;
        startDownload(rows.first());
        return m_downloads.contains(entryName);
    })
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
    ui_initTable();
    ui_initRowMenu();
    ui->copyNoteLabel->hide();
    for (int column = 0; column < SoftwareTableModel::COLUMN_COUNT; ++column)
        ui->tableWidget->setColumnWidth(column, COLUMN_WIDTHS[column]);

    ui_loadColor();
    ui_connect();
    ui_shortcut();
}

void MainWindow::ui_initTable()
{
    m_tableModel = new SoftwareTableModel(this);
    m_tableFilter = new SoftwareTableFilter(
        m_tableModel,
        [this](const QString &a, const QString &b) { return m_profiler.versionCompare(a, b); },
        this);
    ui->tableWidget->setModel(m_tableFilter);
    auto *delegate = new SoftwareTableDelegate(ui->tableWidget);
    ui->tableWidget->setItemDelegate(delegate);
    connect(delegate, &SoftwareTableDelegate::downloadClicked, this,
            [this](const QModelIndex &index) { startDownload(table_sourceRow(index)); });
    connect(delegate, &SoftwareTableDelegate::cancelClicked, this,
            [this](const QModelIndex &index) { cancelDownload(table_sourceRow(index)); });
    connect(ui->tableWidget->horizontalHeader(), &QHeaderView::sectionClicked, this,
            &MainWindow::table_sortByColumn);

    connect(ui->filterEdit, &QLineEdit::textChanged, m_tableFilter, &SoftwareTableFilter::setText);
    auto *clearFilter = new QAction(ui->filterEdit);
    clearFilter->setShortcut(QKeySequence(Qt::Key_Escape));
    clearFilter->setShortcutContext(Qt::WidgetShortcut);
    ui->filterEdit->addAction(clearFilter);
    connect(clearFilter, &QAction::triggered, ui->filterEdit, &QLineEdit::clear);

    const qsizetype show = SHOW_VALUES.indexOf(m_config.getParameter(VIEW_SECTION, SHOW_KEY));
    ui->showBox->setCurrentIndex(int(std::max<qsizetype>(show, 0)));
    m_tableFilter->setShow(SoftwareTableFilter::Show(ui->showBox->currentIndex()));
    connect(ui->showBox, &QComboBox::currentIndexChanged, this, &MainWindow::table_setShow);

    table_updateCounts();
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
    connect(ui->actionSortByState, &QAction::triggered, this, [this] { table_sortByMenu(true); });
    connect(ui->actionCatalogueOrder, &QAction::triggered, this,
            [this] { table_sortByMenu(false); });
    connect(&m_profiler, &Profiler::workFinished, this, &MainWindow::onSysDataLoaded);
    connect(ui->actionDownloadAllUpdates, &QAction::triggered, this,
            &MainWindow::action_downloadAllUpdates);
    connect(ui->actionCancelAllDownloads, &QAction::triggered, this,
            &MainWindow::action_cancelAllDownloads);
    connect(ui->menuTools, &QMenu::aboutToShow, this, [this] {
        ui->actionDownloadAllUpdates->setEnabled(!table_updatesToDownload().isEmpty());
        ui->actionCancelAllDownloads->setEnabled(!m_downloads.isEmpty() || m_downloadQueue.isActive());
    });
    connect(&m_installWatcher, &InstallWatcher::rescanRequested, this,
            &MainWindow::sysData_rescanQuietly);
    // Back from the installer, the user may expect the table to show what it did; back from one
    // of the window's own dialogs, nothing changed outside.
    connect(qApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow *window) {
        // No focus window: the application itself lost the focus, and where it was still counts.
        if (!window)
            return;
        if (window == windowHandle() && !m_focusWasInDialog)
            m_installWatcher.onWindowActivated();
        m_focusWasInDialog = window != windowHandle() && window->transientParent() == windowHandle();
    });
}

void MainWindow::ui_shortcut()
{
    // Control is the Command key on macOS.
    ui->actionReloadWebData->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R));
    ui->actionReloadSystemData->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    auto *find = new QShortcut(QKeySequence::Find, this);
    connect(find, &QShortcut::activated, this, [this] {
        ui->filterEdit->setFocus(Qt::ShortcutFocusReason);
        ui->filterEdit->selectAll();
    });
}

bool MainWindow::action_loadWebData()
{
    if (!loadCatalogue())
        return false;
    table_init();
    table_update();
    return true;
}

void MainWindow::action_loadAll()
{
    // The scan starts as soon as the records exist, so it runs while the table is built.
    const bool loaded = loadCatalogue();
    action_loadSysData();
    if (loaded) {
        table_init();
        table_update();
    }
}

bool MainWindow::loadCatalogue()
{
    // Asked again from an event delivered while the catalogue is fetched: the running load fetches
    // once more when its first fetch ends and builds the table from that; reading the half-built
    // catalogue here would report a failure that did not happen.
    if (m_webDataLoading) {
        m_profiler.webData_update();
        return false;
    }

    m_apps.clear();
    m_webAppList.clear();

    m_webDataLoading = true;
    m_profiler.webData_update();
    m_webDataLoading = false;
    m_webAppList = m_profiler.getWebAppList();
    // A catalogue that could not be had is reported even when its last good copy stands in; the
    // note says so until a load succeeds.
    const QDateTime copyTime = m_profiler.webData_copyTime();
    const bool fromCopy = copyTime.isValid();
    ui->copyNoteLabel->setVisible(fromCopy);
    if (fromCopy)
        ui->copyNoteLabel->setText(copyNote(copyTime));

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
    for (const Application &app : std::as_const(m_apps))
        m_skips.dropOutdated(app.getName(), app.getWebVersion());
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

void MainWindow::sysData_rescanQuietly()
{
    if (m_quitting)
        return;
    ui->LoadButton->setEnabled(false);
    m_profiler.sysData_update_thread();
}

void MainWindow::onSysDataLoaded()
{
    // A scan asked for after this one ended but before its news came here has emptied the table
    // again: its own news follows.
    if (m_profiler.sysData_isScanning())
        return;
    // Matching asks for the version of every entry's installed candidates: read the property lists
    // side by side first.
    m_profiler.sysData_readVersions(m_webAppList);
    for (Application &app : m_apps)
        app.update();
    m_installWatcher.onScanFinished([this](const QString &entryName) { return installedCopy(entryName); });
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
    action_loadAll();
}

void MainWindow::openLogFile()
{
    const QString path = Debug::logFilePath();
    if (!path.isEmpty())
        QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void MainWindow::table_init()
{
    QList<SoftwareTableModel::Entry> entries;
    const qsizetype rows = std::min(m_webAppList.size(), m_apps.size());
    entries.reserve(rows);
    for (qsizetype row = 0; row < rows; ++row) {
        const Application &app = m_apps.at(row);
        entries.append({m_webAppList.at(row), app.getWebVersion(), app.getFilename(),
                        app.getReleaseDate()});
    }
    m_tableModel->setEntries(entries);
    // No row is current until the user picks one: focus alone, such as a click on a row's button
    // that activates the window, marks none.
    ui->tableWidget->setCurrentIndex(QModelIndex());
    table_showDownloads();
    table_setColor();
}

void MainWindow::table_clear()
{
    m_tableModel->clear();
    table_updateCounts();
}

void MainWindow::table_update()
{
    m_tableModel->beginChanges();
    if (m_profiler.sysData_hasData() && m_tableModel->rowCount() > 0) {
        const qsizetype rows = std::min(qsizetype(m_tableModel->rowCount()), m_apps.size());
        for (qsizetype row = 0; row < rows; ++row) {
            const Application &app = m_apps.at(row);
            // A version written by an earlier scan stays when the entry is no longer found.
            if (app.isInstall())
                m_tableModel->setSysVersion(int(row), app.getSysVersion());
        }
    }
    table_setColor();
    m_tableModel->endChanges();
    // States and versions changed: the rows take their places in the order and filter again.
    m_tableFilter->invalidate();
    table_updateCounts();
    ui->tableWidget->show();
}

QColor MainWindow::table_rowColor(int row) const
{
    return m_colorTable.value(colorKey(table_state(row)));
}

SoftwareTableModel::State MainWindow::table_state(int row) const
{
    const Application &app = m_apps.at(row);
    const SoftwareTableModel::State state = stateOf(app);
    if (state == SoftwareTableModel::State::Older
        && m_skips.isSkipped(app.getName(), app.getWebVersion()))
        return SoftwareTableModel::State::Skipped;
    return state;
}

bool MainWindow::table_isSkipped(int row) const
{
    return row >= 0 && row < m_apps.size() && table_state(row) == SoftwareTableModel::State::Skipped;
}

void MainWindow::table_setColor()
{
    const int rows = int(std::min({m_webAppList.size(), m_apps.size(),
                                   qsizetype(m_tableModel->rowCount())}));
    for (int row = 0; row < rows; ++row) {
        const SoftwareTableModel::State state = table_state(row);
        m_tableModel->setState(row, state);
        // A running download paints its progress there.
        if (!table_hasDownload(row))
            table_setRowColor(row, m_colorTable.value(colorKey(state)));
    }
}

void MainWindow::table_setRowColor(int row, const QColor &color)
{
    // A row dropped by a failed reload has nothing left to paint.
    if (row >= 0 && row < m_tableModel->rowCount())
        m_tableModel->setRowColor(row, color);
}

int MainWindow::table_sourceRow(const QModelIndex &viewIndex) const
{
    return m_tableFilter->mapToSource(viewIndex).row();
}

void MainWindow::table_sortByColumn(int column)
{
    // The same header again sorts the other way.
    m_sortOrder = column == m_sortColumn && m_sortOrder == Qt::AscendingOrder
                      ? Qt::DescendingOrder
                      : Qt::AscendingOrder;
    m_sortColumn = column;
    QHeaderView *header = ui->tableWidget->horizontalHeader();
    header->setSortIndicator(column, m_sortOrder);
    header->setSortIndicatorShown(true);
    m_tableFilter->sortBy(column, m_sortOrder);
}

void MainWindow::table_sortByMenu(bool byState)
{
    // No column's order: the header shows none.
    m_sortColumn = -1;
    ui->tableWidget->horizontalHeader()->setSortIndicatorShown(false);
    if (byState)
        m_tableFilter->sortByState();
    else
        m_tableFilter->sortByCatalogue();
}

void MainWindow::table_setShow(int choice)
{
    m_tableFilter->setShow(SoftwareTableFilter::Show(choice));
    m_config.addParameter(VIEW_SECTION, SHOW_KEY, SHOW_VALUES.value(choice));
    m_config.save();
}

void MainWindow::table_updateCounts()
{
    QString text = m_tableModel->countsText(m_profiler.sysData_hasData());
    if (m_downloadQueue.isActive())
        text += QStringLiteral(" \u00b7 ") + m_downloadQueue.progressText();
    ui->countsLabel->setText(text);
}
