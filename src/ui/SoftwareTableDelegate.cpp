/*
 * Draws the web-version cell by hand and turns raw mouse and key events on the view into click
 * signals. Painting and hit testing share buttonRect, so the spot that reacts is the spot that was
 * drawn. Pointer events pass through eventFilter, which keeps m_hovered and m_pressed; drawButton
 * reads both, and updateCell schedules the repaint when they change. Key events arrive through the
 * same filter and go on to keyPress. A mouse click and an activation key both end in press, which
 * picks the signal from the row's download state at that moment.
 */
#include "SoftwareTableDelegate.h"

#include "SoftwareTableModel.h"

#include <QAbstractItemView>
#include <QCursor>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QStyleOptionButton>
#include <QToolTip>

namespace {

// The cell's box: margins left and right, the label, then the button.
constexpr int MARGIN = 4;
constexpr int SPACING = 4;
constexpr int BUTTON_SIZE = 24;

// An invalid index yields an empty QVariant and so counts as not downloading.
bool isDownloading(const QModelIndex &index)
{
    return index.data(SoftwareTableModel::DownloadingRole).toBool();
}

} // namespace

// The #cancelBtn rule matches the object name given in the constructor and, being more specific,
// overrides the black text of the general QPushButton rule.
const QString SoftwareTableDelegate::CELL_STYLE = QStringLiteral(
    "QLabel { color: black; }"
    "QPushButton { color: black; background-color: #d0d0d0; border: 1px solid #a0a0a0; "
    "border-radius: 3px; }"
    "QPushButton:hover { background-color: #c0c0c0; }"
    "QPushButton:pressed { background-color: #b0b0b0; }"
    "QPushButton#cancelBtn { color: red; }");

SoftwareTableDelegate::SoftwareTableDelegate(QAbstractItemView *view)
    : QStyledItemDelegate(view)
    , m_view(view)
    , m_viewport(view->viewport())
    , m_cell(new QWidget(view->viewport()))
    , m_label(new QLabel(m_cell))
    , m_downloadButton(new QPushButton(QStringLiteral("⤓"), m_cell))
    , m_cancelButton(new QPushButton(QStringLiteral("✕"), m_cell))
{
    // Set on the parent, the sheet also applies to the label and both buttons inside it.
    m_cell->setStyleSheet(CELL_STYLE);
    // As a child of the viewport, the template would otherwise appear on top of the table when the
    // view is shown.
    m_cell->hide();
    m_downloadButton->setObjectName(QStringLiteral("downloadBtn"));
    m_cancelButton->setObjectName(QStringLiteral("cancelBtn"));
    // Widgets are normally polished when first shown, which never happens here. Without this call
    // the label and buttons would lack the fonts and palettes that painting reads from them. The
    // object names are set by now, so the rules that use them match.
    m_cell->ensurePolished();

    // Without tracking, move events arrive only while a mouse button is held, and hovering would
    // go unnoticed.
    view->viewport()->setMouseTracking(true);
    // Two filters are needed: mouse events go to the viewport, key events to the view itself.
    view->viewport()->installEventFilter(this);
    view->installEventFilter(this);
    // Rows that move under a resting pointer bring another button under it.
    connect(view->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &SoftwareTableDelegate::updateHovered);
    // The model is looked up once, here; one set on the view later would not refresh the hover
    // when its rows move.
    if (QAbstractItemModel *model = view->model()) {
        connect(model, &QAbstractItemModel::layoutChanged, this, &SoftwareTableDelegate::updateHovered);
        connect(model, &QAbstractItemModel::rowsInserted, this, &SoftwareTableDelegate::updateHovered);
        connect(model, &QAbstractItemModel::rowsRemoved, this, &SoftwareTableDelegate::updateHovered);
        connect(model, &QAbstractItemModel::modelReset, this, &SoftwareTableDelegate::updateHovered);
    }
}

// Asks for the cursor's position because scrolling and model changes bring no mouse event to read
// it from.
void SoftwareTableDelegate::updateHovered()
{
    QWidget *viewport = m_view->viewport();
    setHovered(viewport->underMouse() ? buttonAt(viewport->mapFromGlobal(QCursor::pos()))
                                      : QModelIndex());
}

// For a cell at x 100, 120 wide and 30 high, the button starts at 100 + 120 - 4 - 24 = 192, and 3
// pixels below the cell's top.
QRect SoftwareTableDelegate::buttonRect(const QRect &cell)
{
    // Centred in the height as a box layout centres a fixed-size widget.
    return QRect(cell.x() + cell.width() - MARGIN - BUTTON_SIZE,
                 cell.y() + (cell.height() - BUTTON_SIZE) / 2, BUTTON_SIZE, BUTTON_SIZE);
}

// Takes what the button leaves: in a cell at x 100 and 120 wide, the label runs from 104 for 120 -
// 8 - 4 - 24 = 84 pixels and ends SPACING before the button at 192.
QRect SoftwareTableDelegate::labelRect(const QRect &cell)
{
    return QRect(cell.x() + MARGIN, cell.y(), cell.width() - 2 * MARGIN - SPACING - BUTTON_SIZE,
                 cell.height());
}

void SoftwareTableDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                  const QModelIndex &index) const
{
    if (index.column() != SoftwareTableModel::WebVersionColumn) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }

    // The item itself shows no text: its background (and focus) under the label and button.
    QStyleOptionViewItem item = option;
    initStyleOption(&item, index);
    // Has to follow initStyleOption, which fills the text in from the model; left there, the style
    // would draw it under the label.
    item.text.clear();
    const QWidget *widget = option.widget;
    QStyle *itemStyle = widget ? widget->style() : m_view->style();
    itemStyle->drawControl(QStyle::CE_ItemViewItem, &item, painter, widget);

    const QRect label = labelRect(option.rect);
    // A copy of the template's palette, recoloured per cell, so the text follows the row's
    // background instead of the black in CELL_STYLE.
    QPalette palette = m_label->palette();
    palette.setColor(QPalette::WindowText,
                     index.data(Qt::ForegroundRole).value<QBrush>().color());
    painter->save();
    // A long version text is cut off at the label's edge instead of running under the button.
    painter->setClipRect(label);
    painter->setFont(m_label->font());
    m_label->style()->drawItemText(painter, label, Qt::AlignCenter, palette, true,
                                   index.data(Qt::DisplayRole).toString(),
                                   QPalette::WindowText);
    painter->restore();

    drawButton(painter, buttonRect(option.rect), index);
}

void SoftwareTableDelegate::drawButton(QPainter *painter, const QRect &rect,
                                       const QModelIndex &index) const
{
    QPushButton *button = isDownloading(index) ? m_cancelButton : m_downloadButton;
    QStyleOptionButton option;
    // Copies the template's palette, font metrics and enabled state, but also its rectangle, which
    // is therefore replaced on the next line.
    option.initFrom(button);
    option.rect = QRect(QPoint(0, 0), rect.size());
    option.text = button->text();
    option.iconSize = button->iconSize();
    const bool hovered = m_hovered == index;
    // Down while pressed with the pointer still on it, as a push button is.
    if (hovered && m_pressed == index)
        option.state |= QStyle::State_Sunken;
    else
        option.state |= QStyle::State_Raised;
    // These state flags select the :hover and :pressed rules of CELL_STYLE; when both are set,
    // :pressed wins because it comes later in the sheet.
    if (hovered)
        option.state |= QStyle::State_MouseOver;

    // Drawn where the button's own widget would have been, clipped to it like a widget.
    painter->save();
    painter->translate(rect.topLeft());
    painter->setClipRect(option.rect);
    painter->setFont(button->font());
    // The template is passed along as the widget so that the style sheet rules, including the one
    // by object name, are found for it.
    button->style()->drawControl(QStyle::CE_PushButton, &option, painter, button);
    painter->restore();
}

bool SoftwareTableDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view,
                                      const QStyleOptionViewItem &option, const QModelIndex &index)
{
    if (event->type() == QEvent::ToolTip && index.column() == SoftwareTableModel::WebVersionColumn) {
        const QRect button = buttonRect(option.rect);
        if (button.contains(event->pos())) {
            // Given the button's rectangle, the tip disappears once the pointer leaves the button,
            // even within the same cell.
            QToolTip::showText(event->globalPos(),
                               index.data(SoftwareTableModel::ButtonToolTipRole).toString(),
                               view->viewport(), button);
            return true;
        }
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

QModelIndex SoftwareTableDelegate::buttonAt(const QPoint &pos) const
{
    const QModelIndex index = m_view->indexAt(pos);
    // Over empty space indexAt returns an invalid index, whose column is -1, so it fails this
    // first test.
    if (index.column() != SoftwareTableModel::WebVersionColumn
        || !buttonRect(m_view->visualRect(index)).contains(pos))
        return {};
    return index;
}

void SoftwareTableDelegate::updateCell(const QModelIndex &index) const
{
    if (index.isValid())
        m_view->viewport()->update(m_view->visualRect(index));
}

void SoftwareTableDelegate::setHovered(const QModelIndex &index)
{
    if (index == m_hovered)
        return;
    // The old cell is scheduled before m_hovered is overwritten, since afterwards it could no
    // longer be found; both cells then repaint with the new value.
    updateCell(m_hovered);
    m_hovered = index;
    updateCell(m_hovered);
}

void SoftwareTableDelegate::press(const QModelIndex &index)
{
    if (isDownloading(index))
        emit cancelClicked(index);
    else
        emit downloadClicked(index);
}

bool SoftwareTableDelegate::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_view) {
        if (event->type() == QEvent::KeyPress)
            return keyPress(static_cast<QKeyEvent *>(event));
        return false;
    }
    if (watched != m_viewport)
        return false;

    switch (event->type()) {
    case QEvent::MouseMove: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        setHovered(buttonAt(mouse->position().toPoint()));
        // A press on a button owns the pointer until its release, as a push button does.
        return m_pressed.isValid();
    }
    case QEvent::Leave:
        // Only the hover ends; a press stays pending until its release.
        setHovered({});
        return false;
    case QEvent::MouseButtonPress:
    // Qt sends a double click in place of the second press, so without this case the second of two
    // quick clicks would be lost.
    case QEvent::MouseButtonDblClick: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        const QModelIndex index = buttonAt(mouse->position().toPoint());
        if (!index.isValid() || mouse->button() != Qt::LeftButton)
            return false;
        // A press may come without a move before it, and drawButton shows a button as down only
        // when it is hovered too.
        setHovered(index);
        m_pressed = index;
        updateCell(index);
        return true;
    }
    case QEvent::MouseButtonRelease: {
        // Also the way out when the pressed row was removed meanwhile: the persistent index has
        // then become invalid and nothing is clicked.
        if (!m_pressed.isValid())
            return false;
        auto *mouse = static_cast<QMouseEvent *>(event);
        const QModelIndex pressed = m_pressed;
        // Cleared before press emits, so that a slot which runs its own event loop finds no press
        // pending.
        m_pressed = QPersistentModelIndex();
        updateCell(pressed);
        // Releasing any mouse button ends the press, but only the left one, still over the same
        // cell's button, counts as a click.
        if (mouse->button() == Qt::LeftButton && buttonAt(mouse->position().toPoint()) == pressed)
            press(pressed);
        return true;
    }
    default:
        return false;
    }
}

bool SoftwareTableDelegate::keyPress(QKeyEvent *event)
{
    const QModelIndex current = m_view->currentIndex();
    if (!current.isValid())
        return false;
    // The current cell may be in any column; the row's button belongs to this one.
    const QModelIndex cell = current.siblingAtColumn(SoftwareTableModel::WebVersionColumn);
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        // Held down, the key would start and cancel by turns.
        if (!event->isAutoRepeat())
            press(cell);
        return true;
    case Qt::Key_Escape:
        // With no download to cancel, Escape is left to the view.
        if (!isDownloading(cell))
            return false;
        emit cancelClicked(cell);
        return true;
    default:
        return false;
    }
}
