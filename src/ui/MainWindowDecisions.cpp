/*
 * Gives table rows a menu of their own and carries out what the user picks in it. An event filter
 * on the view turns a right click or a menu key into a call of table_openRowMenu, which builds the
 * menu to suit the row's state. The handlers receive the entry's name and find its current data
 * again by that name. The two skip handlers change m_skips and then refresh the table, while the
 * tooltip and the explanation dialog both draw on Explanation::lines.
 */
#include "MainWindow.h"

#include "Explanation.h"
#include "ExplanationDialog.h"

#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QUrl>

#include "ui_MainWindow.h"

namespace {

// Right click on a row, the menu key or Shift+F10 on the current row: the row's own menu.
class RowMenuFilter : public QObject
{
public:
    // The view is the parent, so it deletes the filter along with itself and nobody has to keep a
    // pointer to it.
    RowMenuFilter(MainWindow *window, QAbstractItemView *view)
        : QObject(view)
        , m_window(window)
        , m_view(view)
        , m_viewObject(view)
        , m_viewport(view->viewport())
    {
        // Keys go to the view, which has the focus, but mouse events go to the viewport inside it,
        // so the filter sits on both.
        view->installEventFilter(this);
        view->viewport()->installEventFilter(this);
    }

protected:
    // Returning true ends the event here; false hands it on to the view as usual.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The view's own destruction sends events too: the view is touched only for a menu's.
        if (event->type() != QEvent::ContextMenu && event->type() != QEvent::KeyPress)
            return false;
        if (watched == m_viewport && event->type() == QEvent::ContextMenu) {
            auto *menuEvent = static_cast<QContextMenuEvent *>(event);
            if (menuEvent->reason() == QContextMenuEvent::Mouse) {
                // The event's position is relative to the viewport, which is what indexAt expects.
                // A click beside the rows gives an invalid index: no menu opens, but the event is
                // still consumed.
                const QModelIndex index = m_view->indexAt(menuEvent->pos());
                if (index.isValid())
                    m_window->table_openRowMenu(index, menuEvent->globalPos());
                return true;
            }
        }
        const bool keyboard
            = (event->type() == QEvent::ContextMenu
               && static_cast<QContextMenuEvent *>(event)->reason() != QContextMenuEvent::Mouse)
              || (event->type() == QEvent::KeyPress && isMenuKey(static_cast<QKeyEvent *>(event)));
        if (watched == m_viewObject && keyboard) {
            const QModelIndex current = m_view->currentIndex();
            if (current.isValid()) {
                // visualRect is in viewport coordinates, so the viewport does the mapping; the
                // menu then opens at the lower left corner of the current cell.
                const QRect rect = m_view->visualRect(current);
                m_window->table_openRowMenu(current,
                                            m_view->viewport()->mapToGlobal(rect.bottomLeft()));
            }
            return true;
        }
        return false;
    }

private:
    static bool isMenuKey(const QKeyEvent *event)
    {
        // The modifiers must be exactly Shift: Ctrl+Shift+F10 does not count, while the Menu key
        // counts with whatever modifiers are held.
        return event->key() == Qt::Key_Menu
               || (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier);
    }

    MainWindow *m_window;
    QAbstractItemView *m_view;
    // Compared with the watched object, never called through.
    const QObject *m_viewObject;
    const QObject *m_viewport;
};

} // namespace

void MainWindow::ui_initRowMenu()
{
    new RowMenuFilter(this, ui->tableWidget);
    // The model gets a function instead of a text, so the lines are built from the data as it
    // stands when the function is called.
    m_tableModel->setSysVersionToolTip([this](int row) { return table_sysVersionToolTip(row); });
    connect(&m_downloadQueue, &DownloadQueue::progressChanged, this, &MainWindow::table_updateCounts);
}

QString MainWindow::table_sysVersionToolTip(int row)
{
    if (row < 0 || row >= m_apps.size() || !m_profiler.sysData_hasData())
        return {};
    const QString name = m_apps.at(row).getName();
    // At most the first two lines are kept; with a skipped version the tooltip has up to three,
    // joined by line breaks.
    QStringList lines = Explanation::lines(m_profiler, name).mid(0, 2);
    if (table_isSkipped(row))
        lines << QStringLiteral("Version ") + m_skips.skippedVersion(name) + QStringLiteral(" skipped");
    return lines.join(QLatin1Char('\n'));
}

void MainWindow::table_openRowMenu(const QModelIndex &viewIndex, const QPoint &globalPos)
{
    const int row = table_sourceRow(viewIndex);
    if (row < 0 || row >= m_apps.size())
        return;
    const Application &app = m_apps.at(row);
    // The menu stays open while scans and reloads go on: it acts on the entry, not on a row number.
    const QString name = app.getName();

    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("rowMenu"));
    // popup() returns at once, so the menu has to live on the heap and delete itself when it
    // closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Adds one action that calls the given member function with the name, which is captured by
    // value. The action is returned so that the caller can still adjust it, as the download entry
    // does.
    const auto addEntry = [this, menu, name](const char *objectName, const QString &text,
                                            void (MainWindow::*slot)(const QString &)) {
        // A menu reads "&" as the mark of a shortcut letter; these texts mean it as it is.
        QAction *action = menu->addAction(QString(text).replace(QLatin1Char('&'), QStringLiteral("&&")));
        action->setObjectName(QLatin1String(objectName));
        connect(action, &QAction::triggered, this, [this, name, slot] { (this->*slot)(name); });
        return action;
    };

    QAction *download = addEntry("actionRowDownload", QStringLiteral("Download & Install"),
                                 &MainWindow::action_downloadEntry);
    // startDownload ignores an entry that is already being downloaded, so the menu does not offer
    // it.
    download->setEnabled(!m_downloads.contains(name));
    // An entry is either older or skipped, so at most one of the two skip actions appears; other
    // states get neither.
    const SoftwareTableModel::State state = table_state(row);
    if (state == SoftwareTableModel::State::Older)
        addEntry("actionRowSkip", QStringLiteral("Skip Version ") + app.getWebVersion(),
                 &MainWindow::action_skipVersion);
    else if (state == SoftwareTableModel::State::Skipped)
        addEntry("actionRowStopSkipping", QStringLiteral("Stop Skipping"),
                 &MainWindow::action_stopSkipping);
    addEntry("actionRowExplain", QStringLiteral("Why This Result\u2026"), &MainWindow::action_explain);
    if (app.isInstall())
        addEntry("actionRowShowInFinder", QStringLiteral("Show in Finder"),
                 &MainWindow::action_showInFinder);
    menu->popup(globalPos);
}

void MainWindow::action_downloadEntry(const QString &name)
{
    // Several rows can show the same entry: the first stands for them. If the entry has gone since
    // the menu opened, nothing happens.
    const QList<int> rows = table_rowsOf(name);
    if (!rows.isEmpty())
        startDownload(rows.first());
}

void MainWindow::action_skipVersion(const QString &name)
{
    const QList<int> rows = table_rowsOf(name);
    if (rows.isEmpty())
        return;
    if (!m_skips.skip(name, m_apps.at(rows.first()).getWebVersion()))
        QMessageBox::warning(this, QStringLiteral("File Error"),
                             QStringLiteral("Cannot write to: ") + m_skips.filePath(), QMessageBox::Ok);
    // Runs after a failed write too, so the table shows whatever m_skips holds now.
    table_update();
}

void MainWindow::action_stopSkipping(const QString &name)
{
    // Works from the name alone, so it needs no row and also does its job while the table is being
    // rebuilt.
    if (!m_skips.stopSkipping(name))
        QMessageBox::warning(this, QStringLiteral("File Error"),
                             QStringLiteral("Cannot write to: ") + m_skips.filePath(), QMessageBox::Ok);
    table_update();
}

void MainWindow::action_explain(const QString &name)
{
    // The skipped version is passed on only while the entry has a row that counts as skipped;
    // otherwise the explanation gets an empty string.
    const QList<int> rows = table_rowsOf(name);
    const QString skipped
        = !rows.isEmpty() && table_isSkipped(rows.first()) ? m_skips.skippedVersion(name) : QString();
    ExplanationDialog dialog(name, Explanation::lines(m_profiler, name, skipped), this);
    dialog.exec();
}

void MainWindow::action_showInFinder(const QString &name)
{
    // More than one record can bear the name, so those that are not installed are passed over and
    // the first installed one is used.
    for (const Application &app : std::as_const(m_apps)) {
        if (app.getName() != name || !app.isInstall())
            continue;
        // The folder that holds the bundle: opening the bundle itself would start the application.
        const QString location = m_profiler.getLocation(app.getRealName());
        // For a bundle at /Applications/Tool.app, absolutePath() gives /Applications.
        QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(location).absolutePath()));
        return;
    }
}
