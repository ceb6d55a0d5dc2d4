#pragma once

#include <QPersistentModelIndex>
#include <QStyledItemDelegate>

class QAbstractItemView;
class QLabel;
class QPushButton;
class QStyleOptionButton;

// Paints the software table's web-version cell as a label beside a small button ("⤓" to download,
// "✕" to cancel while the row downloads) and makes that button work by mouse and keyboard: Return
// or Space on the current row presses it, Escape cancels a running download. The looks come from
// hidden template widgets that carry the cell's style sheet, so hover and pressed follow its rules.
class SoftwareTableDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    // Set on a view that has its model already.
    explicit SoftwareTableDelegate(QAbstractItemView *view);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;

    // Where the button of a web-version cell sits, and where its label.
    static QRect buttonRect(const QRect &cell);
    static QRect labelRect(const QRect &cell);

    static const QString CELL_STYLE;

signals:
    // The button of the cell at index (the view's index) was clicked, or its key pressed.
    void downloadClicked(const QModelIndex &index);
    void cancelClicked(const QModelIndex &index);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The web-version cell whose button is under pos, or an invalid index.
    QModelIndex buttonAt(const QPoint &pos) const;
    void setHovered(const QModelIndex &index);
    // The button under the pointer where it rests now.
    void updateHovered();
    void updateCell(const QModelIndex &index) const;
    void press(const QModelIndex &index);
    bool keyPress(QKeyEvent *event);
    void drawButton(QPainter *painter, const QRect &rect, const QModelIndex &index) const;

    QAbstractItemView *m_view;
    // The view's viewport, to compare watched objects with: while the view is destroyed it still
    // sends events, and nothing may be called through it then.
    const QObject *m_viewport;
    // Hidden templates: their style sheet rules, palette and font give the painted look.
    QWidget *m_cell;
    QLabel *m_label;
    QPushButton *m_downloadButton;
    QPushButton *m_cancelButton;
    QPersistentModelIndex m_hovered;
    QPersistentModelIndex m_pressed;
};
