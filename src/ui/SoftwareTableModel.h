#pragma once

#include <QAbstractTableModel>
#include <QBrush>
#include <QColor>
#include <QHash>
#include <QList>
#include <QString>

#include <functional>

// The software table's rows: one per catalogue entry in catalogue order, with what each cell shows
// and the row's download state. The window writes it; views read it through the roles.
class SoftwareTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column { NameColumn, SysVersionColumn, WebVersionColumn, COLUMN_COUNT };

    // How the installed copy compares with the catalogue; an entry not installed has no version.
    // Skipped: older, but the user skipped the catalogue's version; not an update anywhere.
    enum class State { NotInstalled, Older, Equal, Newer, Skipped };
    static constexpr int STATE_COUNT = 5;
    // The local-version cell's tool tip of a row, composed only when it is shown.
    using ToolTipSource = std::function<QString(int row)>;

    enum Role {
        // State as an int.
        StateRole = Qt::UserRole + 1,
        // True while the row's download runs: the web-version cell shows the cancel button.
        DownloadingRole,
        // The tool tip of the button the web-version cell shows.
        ButtonToolTipRole,
    };

    // What a row is built from; the rest of its state starts idle, not installed, uncoloured.
    struct Entry
    {
        QString name;
        QString webVersion;
        QString fileName;
        QString releaseDate;
    };

    explicit SoftwareTableModel(QObject *parent = nullptr);

    void setSysVersionToolTip(ToolTipSource source);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // Replaces every row.
    void setEntries(const QList<Entry> &entries);
    void clear();

    const Entry &entry(int row) const;
    // The rows of an entry name in ascending order (a name listed twice has two).
    QList<int> rowsOf(const QString &name) const;
    // The name without case and accents, as the filter and the name order compare it.
    QString foldedName(int row) const;
    State state(int row) const;
    QString sysVersion(int row) const;

    // Row changes made between the two calls reach the views as one change of every row, which
    // costs far less than one signal a cell when a scan refreshes them all.
    void beginChanges();
    void endChanges();

    void setSysVersion(int row, const QString &version);
    void setState(int row, State state);
    // A solid background on the row's three cells.
    void setRowColor(int row, const QColor &color);
    // One background brush per cell, the download's progress across the row.
    void setRowBar(int row, const QList<QBrush> &brushes);
    // The web-version cell shows the cancel button while downloading, from "0%" on, and the download
    // button with the catalogue version otherwise.
    void setDownloading(int row, bool downloading);
    // The web-version cell's label shows the percentage.
    void setPercent(int row, qint64 percent);

    // The counts of the whole catalogue, "14 applications · 4 updates · …"; the states only count
    // once a scan has said what is installed.
    QString countsText(bool scanned) const;

    // Text without case and accents: "Écrin" and "ecrin" fold alike.
    static QString folded(const QString &text);
    // Black or white, whichever reads better on the colour, by its relative luminance.
    static QColor textColorOn(const QColor &background);

private:
    struct Row
    {
        Entry entry;
        QString foldedName;
        QString sysVersion;
        QColor color;
        // Empty unless a download paints its progress there.
        QList<QBrush> bar;
        // Shown instead of the catalogue version when not negative.
        qint64 percent = -1;
        State state = State::NotInstalled;
        bool downloading = false;
    };

    void rowChanged(int row, int firstColumn, int lastColumn, const QList<int> &roles);
    static QString label(const Row &row);
    QString accessibleText(const Row &row, int column) const;
    QBrush background(const Row &row, int column) const;

    QList<Row> m_rows;
    // Looked up on every download progress: a walk of every row would cost as much each time.
    QHash<QString, QList<int>> m_rowsByName;
    ToolTipSource m_sysVersionToolTip;
    bool m_changing = false;
    bool m_changed = false;
};
