/*
 * Keeps the table's rows and derives from them the texts, colours and states that views ask for by
 * role. setEntries builds the rows and the name lookup together, so their row numbers agree. The
 * row setters drop calls that change nothing, store the value and report through rowChanged, which
 * signals at once or, between beginChanges and endChanges, only notes that something changed. Text
 * colour is computed from the background, so whatever changes one must announce both. Row numbers
 * passed to the getters and setters are not checked and must lie within rowCount.
 */
#include "SoftwareTableModel.h"

#include <QFont>
#include <QGradient>

#include <array>
#include <cmath>

namespace {

// In the order of the Column enum, since headerData uses the section number as the position here.
const std::array<QString, SoftwareTableModel::COLUMN_COUNT> HEADERS = {
    QStringLiteral("Applications"), QStringLiteral("Version Locale"),
    QStringLiteral("Version Internet")};

// sRGB channel to linear light, as the relative luminance formula takes it.
double linear(double channel)
{
    // Both ends keep their value, 0 and 1, while the middle drops: 0.5 becomes about 0.21.
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

double relativeLuminance(const QColor &color)
{
    // The weights add up to 1, so black gives 0, white 1 and pure red 0.2126.
    return 0.2126 * linear(color.redF()) + 0.7152 * linear(color.greenF())
           + 0.0722 * linear(color.blueF());
}

// The colour a brush shows in the middle of its cell: a gradient's stop at or before half way.
QColor shownColor(const QBrush &brush)
{
    const QGradient *gradient = brush.gradient();
    if (!gradient || gradient->stops().isEmpty())
        return brush.color();
    // Starting from the first stop gives a colour even when every stop lies past the middle. With
    // stops at 0, 0.3 and 0.7, the loop ends on the one at 0.3; it relies on QGradient keeping
    // stops in ascending order.
    QColor color = gradient->stops().first().second;
    for (const QGradientStop &stop : gradient->stops()) {
        if (stop.first > 0.5)
            break;
        color = stop.second;
    }
    return color;
}

QString stateText(SoftwareTableModel::State state)
{
    switch (state) {
    case SoftwareTableModel::State::Older:
        return QStringLiteral("update available");
    case SoftwareTableModel::State::Equal:
        return QStringLiteral("up to date");
    case SoftwareTableModel::State::Newer:
        return QStringLiteral("newer than the catalogue");
    case SoftwareTableModel::State::Skipped:
        return QStringLiteral("update skipped");
    case SoftwareTableModel::State::NotInstalled:
        break;
    }
    return QStringLiteral("not installed");
}

// Without a plural the word stays the same: "1 update" and "0 updates", but "1 newer" and "3
// newer".
QString counted(qsizetype count, const char *one, const char *many = nullptr)
{
    return QString::number(count) + QLatin1Char(' ')
           + QLatin1String(count == 1 || !many ? one : many);
}

} // namespace

SoftwareTableModel::SoftwareTableModel(QObject *parent)
    : QAbstractTableModel(parent)
{
}

void SoftwareTableModel::setSysVersionToolTip(ToolTipSource source)
{
    m_sysVersionToolTip = std::move(source);
}

int SoftwareTableModel::rowCount(const QModelIndex &parent) const
{
    // A table's cells have no children, so any valid parent has no rows.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int SoftwareTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : COLUMN_COUNT;
}

QVariant SoftwareTableModel::data(const QModelIndex &index, int role) const
{
    // Turns away invalid, out-of-range and other models' indexes, which the unchecked row access
    // below could not take.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row &row = m_rows.at(index.row());
    const int column = index.column();

    switch (role) {
    case Qt::DisplayRole:
        if (column == NameColumn)
            return row.entry.name;
        if (column == SysVersionColumn)
            return row.sysVersion;
        return label(row);
    case Qt::BackgroundRole:
        return background(row, column);
    case Qt::ForegroundRole: {
        // Depends on the brush shown in this very cell, so while a progress bar crosses the row,
        // neighbouring cells can have different text colours.
        const QColor text = textColorOn(shownColor(background(row, column)));
        // A skipped version is there, but set back: grey on either text colour's background.
        if (column == SysVersionColumn && row.state == State::Skipped)
            return QBrush(text == QColor(Qt::black) ? QColor(0x66, 0x66, 0x66) : QColor(0xbb, 0xbb, 0xbb));
        return QBrush(text);
    }
    case Qt::FontRole:
        if (column == SysVersionColumn && row.state == State::Skipped) {
            // Only the italics are set; QStyledItemDelegate fills in the remaining properties from
            // the view's own font.
            QFont font;
            font.setItalic(true);
            return font;
        }
        return {};
    case Qt::TextAlignmentRole:
        if (column == NameColumn)
            return {};
        return int(Qt::AlignCenter);
    case Qt::ToolTipRole:
        // With no source set, this column falls through to the next test and has no tool tip.
        if (column == SysVersionColumn && m_sysVersionToolTip)
            return m_sysVersionToolTip(index.row());
        if (column != WebVersionColumn)
            return {};
        return QStringLiteral("Filename: ") + row.entry.fileName
               + QStringLiteral("\nRelease Date: ") + row.entry.releaseDate;
    case Qt::AccessibleTextRole:
        return accessibleText(row, column);
    case StateRole:
        return int(row.state);
    case DownloadingRole:
        return row.downloading;
    case ButtonToolTipRole:
        return row.downloading ? QStringLiteral("Cancel download")
                               : QStringLiteral("Download & install:\n") + row.entry.fileName;
    default:
        return {};
    }
}

QVariant SoftwareTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Row headers and other roles get Qt's defaults, such as row numbers down the side.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0
        || section >= COLUMN_COUNT)
        return QAbstractTableModel::headerData(section, orientation, role);
    return HEADERS.at(section);
}

Qt::ItemFlags SoftwareTableModel::flags(const QModelIndex &index) const
{
    // Nothing to edit or select; a row can still be current, for the keyboard.
    return index.isValid() ? Qt::ItemIsEnabled : Qt::NoItemFlags;
}

void SoftwareTableModel::setEntries(const QList<Entry> &entries)
{
    // The reset makes views drop their indexes, persistent ones included, so nothing goes on
    // pointing at a row that now holds another entry.
    beginResetModel();
    m_rows.clear();
    m_rowsByName.clear();
    m_rows.reserve(entries.size());
    for (const Entry &entry : entries) {
        // Taken before the append, the size is the number the new row will get. Names A, B, A give
        // A the rows 0 and 2, and B row 1.
        m_rowsByName[entry.name].append(int(m_rows.size()));
        Row row;
        row.entry = entry;
        // Folded once here, because filtering and sorting read it again for row after row.
        row.foldedName = folded(entry.name);
        m_rows.append(row);
    }
    endResetModel();
}

void SoftwareTableModel::clear()
{
    setEntries({});
}

const SoftwareTableModel::Entry &SoftwareTableModel::entry(int row) const
{
    // The reference is good only until setEntries or clear replaces the rows.
    return m_rows.at(row).entry;
}

QString SoftwareTableModel::foldedName(int row) const
{
    return m_rows.at(row).foldedName;
}

QList<int> SoftwareTableModel::rowsOf(const QString &name) const
{
    // An unknown name gives an empty list.
    return m_rowsByName.value(name);
}

SoftwareTableModel::State SoftwareTableModel::state(int row) const
{
    return m_rows.at(row).state;
}

QString SoftwareTableModel::sysVersion(int row) const
{
    return m_rows.at(row).sysVersion;
}

void SoftwareTableModel::beginChanges()
{
    // A single flag, so pairs do not nest: a second call would forget the changes noted so far,
    // and the first endChanges would end the batch.
    m_changing = true;
    m_changed = false;
}

void SoftwareTableModel::endChanges()
{
    m_changing = false;
    // An empty table has no first or last cell to name. The signal lists no roles, which tells
    // views that any of them may have changed.
    if (m_changed && !m_rows.isEmpty())
        emit dataChanged(index(0, 0), index(int(m_rows.size()) - 1, COLUMN_COUNT - 1));
}

void SoftwareTableModel::setSysVersion(int row, const QString &version)
{
    Row &r = m_rows[row];
    if (r.sysVersion == version)
        return;
    r.sysVersion = version;
    rowChanged(row, SysVersionColumn, SysVersionColumn, {Qt::DisplayRole, Qt::AccessibleTextRole});
}

void SoftwareTableModel::setState(int row, State state)
{
    Row &r = m_rows[row];
    if (r.state == state)
        return;
    r.state = state;
    // The state shows in the name cell's accessible text and in the local version's colour and
    // font, hence these two columns. The row's background is not derived from it; setRowColor sets
    // that separately.
    rowChanged(row, NameColumn, SysVersionColumn,
               {StateRole, Qt::AccessibleTextRole, Qt::ForegroundRole, Qt::FontRole});
}

void SoftwareTableModel::setRowColor(int row, const QColor &color)
{
    Row &r = m_rows[row];
    // The same colour still has work to do while a bar covers it, because the bar has to go.
    if (r.color == color && r.bar.isEmpty())
        return;
    r.color = color;
    r.bar.clear();
    rowChanged(row, NameColumn, WebVersionColumn, {Qt::BackgroundRole, Qt::ForegroundRole});
}

void SoftwareTableModel::setRowBar(int row, const QList<QBrush> &brushes)
{
    Row &r = m_rows[row];
    // Progress arrives far more often than the bar moves.
    if (r.bar == brushes)
        return;
    // The solid colour stays stored underneath: an empty list brings it back, and a list shorter
    // than the columns leaves it on the remaining cells.
    r.bar = brushes;
    rowChanged(row, NameColumn, WebVersionColumn, {Qt::BackgroundRole, Qt::ForegroundRole});
}

void SoftwareTableModel::setDownloading(int row, bool downloading)
{
    Row &r = m_rows[row];
    if (r.downloading == downloading)
        return;
    r.downloading = downloading;
    // Starting sets the label to "0%", stopping returns it to the catalogue version. This comes
    // before any setPercent of the download, as it would overwrite that value.
    r.percent = downloading ? 0 : -1;
    rowChanged(row, WebVersionColumn, WebVersionColumn,
               {Qt::DisplayRole, DownloadingRole, ButtonToolTipRole, Qt::AccessibleTextRole});
}

void SoftwareTableModel::setPercent(int row, qint64 percent)
{
    Row &r = m_rows[row];
    // Many progress reports fall within the same whole percent and need no repaint. A negative
    // value brings back the catalogue version.
    if (r.percent == percent)
        return;
    r.percent = percent;
    rowChanged(row, WebVersionColumn, WebVersionColumn, {Qt::DisplayRole, Qt::AccessibleTextRole});
}

QString SoftwareTableModel::countsText(bool scanned) const
{
    const QString total = counted(m_rows.size(), "application", "applications");
    if (!scanned)
        return total;
    std::array<qsizetype, STATE_COUNT> counts{};
    // The state's number is the position in the array, so STATE_COUNT must grow with the enum;
    // at() throws on a state beyond it.
    for (const Row &row : m_rows)
        ++counts.at(size_t(row.state));
    const QString separator = QStringLiteral(" \u00b7 ");
    // One outdated and two current rows give "3 applications · 1 update · 2 up to date · 0 newer ·
    // 0 not installed". These parts appear even at zero, the skipped one only when there are some.
    QString text = total + separator + counted(counts.at(size_t(State::Older)), "update", "updates")
                   + separator + counted(counts.at(size_t(State::Equal)), "up to date") + separator
                   + counted(counts.at(size_t(State::Newer)), "newer") + separator
                   + counted(counts.at(size_t(State::NotInstalled)), "not installed");
    if (const qsizetype skipped = counts.at(size_t(State::Skipped)))
        text += separator + counted(skipped, "skipped");
    return text;
}

QString SoftwareTableModel::folded(const QString &text)
{
    // Compatibility decomposition splits a letter from its accents, which are then dropped.
    const QString decomposed = text.normalized(QString::NormalizationForm_KD);
    QString bare;
    bare.reserve(decomposed.size());
    for (const QChar c : decomposed) {
        // "Écrin" arrives as E, a combining accent and "crin"; the accent is left out here and
        // case folding then gives "ecrin".
        if (c.category() != QChar::Mark_NonSpacing)
            bare.append(c);
    }
    return bare.toCaseFolded();
}

QColor SoftwareTableModel::textColorOn(const QColor &background)
{
    // Black has the higher contrast ratio (L + 0.05) / 0.05 above the luminance where both meet.
    const double luminance = relativeLuminance(background.toRgb());
    const double blackContrast = (luminance + 0.05) / 0.05;
    const double whiteContrast = 1.05 / (luminance + 0.05);
    // The two meet at a luminance of about 0.179. Pure red, at 0.2126, gives black 5.25 against
    // white 4.0 and gets black text; pure blue, at 0.0722, gives 2.4 against 8.6 and gets white.
    return blackContrast >= whiteContrast ? QColor(Qt::black) : QColor(Qt::white);
}

void SoftwareTableModel::rowChanged(int row, int firstColumn, int lastColumn,
                                    const QList<int> &roles)
{
    // The setter has stored its value already, so data returns it even during a batch; only the
    // signal waits.
    if (m_changing) {
        m_changed = true;
        return;
    }
    emit dataChanged(index(row, firstColumn), index(row, lastColumn), roles);
}

QString SoftwareTableModel::accessibleText(const Row &row, int column) const
{
    switch (column) {
    case NameColumn:
        return row.entry.name + QStringLiteral(", ") + stateText(row.state);
    case SysVersionColumn:
        return row.sysVersion.isEmpty() ? QStringLiteral("Installed version: none")
                                        : QStringLiteral("Installed version: ") + row.sysVersion;
    // The web-version cell. Its button is painted and not a widget of its own, so a screen reader
    // learns of it only through this text.
    default:
        if (row.downloading)
            return QStringLiteral("Downloading: ") + label(row)
                   + QStringLiteral(", button: Cancel download");
        return QStringLiteral("Latest version: ") + row.entry.webVersion
               + QStringLiteral(", button: Download & install ") + row.entry.fileName;
    }
}

QString SoftwareTableModel::label(const Row &row)
{
    // Zero counts as progress and shows "0%"; only a negative percent means there is none to show.
    return row.percent < 0 ? row.entry.webVersion : QString::number(row.percent) + QLatin1Char('%');
}

QBrush SoftwareTableModel::background(const Row &row, int column) const
{
    // Without a bar the size is 0, so every column takes the row's solid colour.
    if (column < row.bar.size())
        return row.bar.at(column);
    return QBrush(row.color, Qt::SolidPattern);
}
